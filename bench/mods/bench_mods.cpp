// Catalogue scan at start-up: 200 installed package versions (20 packages
// of 10 versions), each manifest with 20 features, 40 options of every
// type, a conditional verified-media resource, a requires_feature
// constraint on an option value and a cross-package requirement.
// startup_share is one whole scan (listing, reading and checking every
// manifest) as a share of a 1 s start-up budget; the goal is at most 0.1.
//
// A manifest with a 64 MiB file overlay, whose payload is read and hashed
// while the manifest is read: overlay_vs_hash is read_manifest's time over
// psx_sha256_compute's on the same bytes already in memory, both measured
// in the same run; the goal is at most 1.5.
#include "runtime/disc/sha256.h"
#include "runtime/mods/mod_packages.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr double kStartupBudgetSeconds = 1.0;
constexpr int kPackages = 20, kVersionsEach = 10, kFeatures = 20, kOptions = 40;

std::string manifest(const std::string& id, const std::string& version) {
  std::string m = "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"Package " + id +
                  "\"\nauthor = \"Bench\"\ndescription = \"A package of the scan benchmark.\"\n"
                  "source_url = \"https://example.org/" + id + "\"\n"
                  "[[target]]\ngame_id = \"GAME_000.01\"\n[[dependency]]\nid = \"base\"\nversion = \">=1.0.0\"\n";
  for (int f = 0; f < kFeatures; f++)
    m += "[[feature]]\nid = \"feature-" + std::to_string(f) + "\"\nname = \"Feature " + std::to_string(f) +
         "\"\ngroup = \"Group " + std::to_string(f % 4) + "\"\ndefault_enabled = " + (f % 2 ? "true" : "false") +
         "\ndescription = \"What feature " + std::to_string(f) + " changes.\"\n";
  for (int o = 0; o < kOptions; o++) {
    const std::string feature = "feature-" + std::to_string(o % kFeatures);
    m += "[[option]]\nfeature = \"" + feature + "\"\nid = \"option-" + std::to_string(o) + "\"\nlabel = \"Option " +
         std::to_string(o) + "\"\n";
    switch (o % 3) {
      case 0: m += "type = \"boolean\"\ndefault = \"true\"\n"; break;
      case 1:
        m += "type = \"choice\"\ndefault = \"b\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
             "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n[[option.choice]]\nvalue = \"c\"\nlabel = \"C\"\n";
        break;
      default: m += "type = \"integer\"\nmin = 0\nmax = 100\nstep = 5\ndefault = 50\n"; break;
    }
  }
  m += "[[resource]]\nfeature = \"feature-0\"\nid = \"disc\"\nlabel = \"Source disc\"\nformat = \"psx-disc\"\n"
       "size = 471859200\nsha256 = \"" + std::string(64, 'a') + "\"\nrequired = true\nwhen = { option-0 = \"true\" }\n"
       "[[constraint]]\nfeature = \"feature-1\"\nkind = \"requires_feature\"\nrequires_feature = \"feature-0\"\n"
       "requires_option = \"option-0\"\nrequires_value = \"true\"\n"
       "[[requirement]]\nfeature = \"feature-0\"\npackage = \"base\"\nversion = \"^1.0.0\"\n"
       "requires_feature = \"core\"\nwhen_option = \"option-20\"\nwhen_value = \"50\"\n";
  return m;
}

fs::path build_tree() {
  static fs::path root;
  if (!root.empty()) return root;
  root = fs::temp_directory_path() / ("kestrova_bench_mods_" + std::to_string(::getpid()));
  for (int p = 0; p < kPackages; p++)
    for (int v = 0; v < kVersionsEach; v++) {
      const std::string id = "pkg-" + std::to_string(p), version = "1." + std::to_string(v) + ".0";
      const fs::path dir = root / "installed" / id / version;
      fs::create_directories(dir);
      std::ofstream(dir / "manifest.toml") << manifest(id, version);
    }
  return root;
}

struct RemoveTree {
  ~RemoveTree() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("kestrova_bench_mods_" + std::to_string(::getpid())), ec);
  }
} g_remove_tree;

void BM_CatalogScan200Versions(benchmark::State& state) {
  TolvaneV4::ModPackageManager manager(build_tree());
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string error;
    if (!manager.scan(&error) || manager.packages.size() != size_t(kPackages) || !manager.messages.empty())
      state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(manager.packages);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["startup_share"] = seconds / double(state.iterations()) / kStartupBudgetSeconds;
}
BENCHMARK(BM_CatalogScan200Versions)->Unit(benchmark::kMillisecond);

constexpr size_t kOverlayBytes = size_t(64) << 20;

struct OverlayPackage {
  fs::path manifest;
  std::string payload;
};

const OverlayPackage& overlay_package() {
  static OverlayPackage pkg;
  if (!pkg.manifest.empty()) return pkg;
  pkg.payload.resize(kOverlayBytes);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < pkg.payload.size(); i++) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    pkg.payload[i] = char(x);
  }
  uint8_t digest[32];
  psx_sha256_compute(pkg.payload.data(), pkg.payload.size(), digest);
  // Outside the scanned roots: the scan benchmark counts its packages.
  const fs::path dir = build_tree() / "overlay-bench" / "overlay" / "1.0.0";
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "track.bin", std::ios::binary).write(pkg.payload.data(), std::streamsize(pkg.payload.size()));
  pkg.manifest = dir / "manifest.toml";
  std::ofstream(pkg.manifest) << "format_version = 11\nid = \"overlay\"\nversion = \"1.0.0\"\nname = \"Overlay\"\n"
                                 "[[target]]\ngame_id = \"GAME_000.01\"\ndisc_sha256 = \"" + std::string(64, 'a') + "\"\n"
                                 "[[feature]]\nid = \"track\"\nname = \"Track\"\n"
                                 "[[overlay]]\nfeature = \"track\"\ntarget = \"disc_raw\"\noffset = 0\n"
                                 "file = \"data/track.bin\"\nsha256 = \"" + psx_sha256_hex(digest) + "\"\n";
  return pkg;
}

void BM_ManifestWith64MiBOverlay(benchmark::State& state) {
  const OverlayPackage& pkg = overlay_package();
  double read_seconds = 0, hash_seconds = 0;
  for (auto _ : state) {
    TolvaneV4::ModPackage package;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = TolvaneV4::ModPackageManager::read_manifest(pkg.manifest, package, &error);
    const auto t1 = std::chrono::steady_clock::now();
    uint8_t digest[32];
    psx_sha256_compute(pkg.payload.data(), pkg.payload.size(), digest);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(digest);
    if (!ok || package.overlays.size() != 1 || package.overlays[0].size != int64_t(kOverlayBytes))
      state.SkipWithError(("read_manifest failed: " + error).c_str());
    read_seconds += std::chrono::duration<double>(t1 - t0).count();
    hash_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["overlay_vs_hash"] = read_seconds / hash_seconds;
}
BENCHMARK(BM_ManifestWith64MiBOverlay)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
