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
//
// An archive install that expands to 64 MiB in 64 members:
// install_vs_inflate is install_archive's time over expanding the same
// members in memory with the same decoder, both measured in the same run
// (goal: at most 3); peak_vs_budget is the install's peak resident memory
// over the archive's size plus its largest member plus 16 MiB (goal: at
// most 1), with peak_mib and budget_mib beside it.
//
// Resolution as the launcher runs it after every change: 50 packages with
// 10 patches each (500 writes), one 64 KiB file overlay each (read and
// hashed per resolution) and a requirement chain through all of them, so
// the one selected feature switches the other 49 on. resolve_vs_frame is
// one resolve over the 16.68 ms frame; the goal is at most 0.5.
//
// Sector reads under a committed plan: 10,000 2048-byte reads of a test
// disc with a plan of 2,000 disc writes (one every fifth sector) installed,
// against the same reads with no plan, alternating in one run:
// reads_vs_stock is their time ratio; the goal is at most 1.1.
#include "runtime/disc/iso_disc.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/checksum/sha256.h"
#include "runtime/mods/mod_archive.h"
#include "runtime/mods/mod_packages.h"
#include "runtime/mods/mod_plan.h"
#include "tests/mods/zip_writer.h"
#include "tools/testdisc.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Writes made-up packages, an archive and a disc image to the temporary folder and times the mod
// manager and the disc reader on them. The scan, overlay and install benchmarks share the root
// from build_tree, which is written on first use and deleted by g_remove_tree at process exit; the
// overlay package and the archive are likewise built once and kept in statics. The resolve and
// sector-read benchmarks have folders of their own. Where a time ratio is reported, both sides are
// timed in the same iteration and summed, so the iteration count cancels out.
constexpr double kStartupBudgetSeconds = 1.0;
constexpr int kPackages = 20, kVersionsEach = 10, kFeatures = 20, kOptions = 40;

// Builds the manifest text from the id and version alone. The blocks added at the end refer by
// name to features and options made in the two loops, so changing the counts or the type pattern
// can break those references.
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
    // Options are dealt out in turn, two per feature: feature-0 owns option-0 and option-20.
    const std::string feature = "feature-" + std::to_string(o % kFeatures);
    m += "[[option]]\nfeature = \"" + feature + "\"\nid = \"option-" + std::to_string(o) + "\"\nlabel = \"Option " +
         std::to_string(o) + "\"\n";
    // The 40 options come out as 14 booleans, 13 choices and 13 integers. The integer default is
    // written bare, the other two as quoted strings.
    switch (o % 3) {
      case 0: m += "type = \"boolean\"\ndefault = \"true\"\n"; break;
      case 1:
        m += "type = \"choice\"\ndefault = \"b\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
             "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n[[option.choice]]\nvalue = \"c\"\nlabel = \"C\"\n";
        break;
      default: m += "type = \"integer\"\nmin = 0\nmax = 100\nstep = 5\ndefault = 50\n"; break;
    }
  }
  // The conditions rely on the loops above: option-0 is a boolean of feature-0 (0 % 3 is 0), so
  // "true" is a possible value, and option-20 is an integer of the same feature (20 % 3 is 2), for
  // which 50 fits the range and step. The package "base" is not among pkg-0 to pkg-19, yet the
  // benchmark expects a scan without messages.
  m += "[[resource]]\nfeature = \"feature-0\"\nid = \"disc\"\nlabel = \"Source disc\"\nformat = \"psx-disc\"\n"
       "size = 471859200\nsha256 = \"" + std::string(64, 'a') + "\"\nrequired = true\nwhen = { option-0 = \"true\" }\n"
       "[[constraint]]\nfeature = \"feature-1\"\nkind = \"requires_feature\"\nrequires_feature = \"feature-0\"\n"
       "requires_option = \"option-0\"\nrequires_value = \"true\"\n"
       "[[requirement]]\nfeature = \"feature-0\"\npackage = \"base\"\nversion = \"^1.0.0\"\n"
       "requires_feature = \"core\"\nwhen_option = \"option-20\"\nwhen_value = \"50\"\n";
  return m;
}

// The first call writes installed/<id>/<version>/manifest.toml for all 200 versions; later calls
// return the same path without writing. Callers can therefore ask for the root freely and put
// their own folders beside installed.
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

// Deletes the shared tree during static destruction. The path is worked out again because calling
// build_tree here could create the tree just to delete it, and its static root, constructed after
// this object, is already destroyed by then. The error_code overload keeps a failed removal from
// throwing out of the destructor.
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
    // The manager is reused, so each iteration scans again over the previous result. The expected
    // size is 20, not 200, since the versions of one package share an entry, and a single message
    // counts as failure.
    if (!manager.scan(&error) || manager.packages.size() != size_t(kPackages) || !manager.messages.empty())
      state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(manager.packages);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["startup_share"] = seconds / double(state.iterations()) / kStartupBudgetSeconds;
}
BENCHMARK(BM_CatalogScan200Versions)->Unit(benchmark::kMillisecond);

constexpr size_t kOverlayBytes = size_t(64) << 20;

// The same payload is held in memory for the plain hash and lies on disk beside the manifest for
// read_manifest.
struct OverlayPackage {
  fs::path manifest;
  std::string payload;
};

// Built once because of its size; a filled manifest path marks it as done. The digest is taken
// from the bytes in memory and written into the manifest, so the file must hold exactly those
// bytes.
const OverlayPackage& overlay_package() {
  static OverlayPackage pkg;
  if (!pkg.manifest.empty()) return pkg;
  pkg.payload.resize(kOverlayBytes);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < pkg.payload.size(); i++) {
    // A xorshift step, of which the low byte is kept. The start value must not be zero, since zero
    // would repeat for ever; being fixed, it gives the same payload in each run.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    pkg.payload[i] = char(x);
  }
  uint8_t digest[32];
  psx_sha256_compute(pkg.payload.data(), pkg.payload.size(), digest);
  // Outside the scanned roots: the scan benchmark counts its packages.
  const fs::path dir = build_tree() / "overlay-bench" / "overlay" / "1.0.0";
  fs::create_directories(dir / "data");
  // The temporary stream closes at the end of the statement, so the payload is written out before
  // anything reads the manifest that names it.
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
    // The size check makes sure the overlay was really measured at 64 MiB; otherwise a quick early
    // return could pass for a good ratio.
    if (!ok || package.overlays.size() != 1 || package.overlays[0].size != int64_t(kOverlayBytes))
      state.SkipWithError(("read_manifest failed: " + error).c_str());
    read_seconds += std::chrono::duration<double>(t1 - t0).count();
    hash_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["overlay_vs_hash"] = read_seconds / hash_seconds;
}
BENCHMARK(BM_ManifestWith64MiBOverlay)->Unit(benchmark::kMillisecond)->MinTime(1.0);
constexpr int kArchiveMembers = 64;
constexpr size_t kMemberBytes = size_t(1) << 20;

// The archive is kept twice: as a file for install_archive and as bytes for the in-memory
// expansion. The members hold header offsets into those bytes.
struct InstallArchive {
  fs::path path;
  std::string bytes;
  std::vector<TolvaneV4::ModZipMember> members;
};

// Members of text with runs and noise mixed in, so that every block type
// and a realistic ratio (about 3:1) come out of zlib's level 6.
std::string member_data(int index) {
  static const char* words[] = {"kestrova ", "package ", "overlay ", "sector ", "texture ", "the ", "of ", "\n"};
  std::string s;
  s.reserve(kMemberBytes);
  // Each member starts from its own value, so their contents differ. The + 1 keeps member 0 from
  // starting at zero, where the generator would stand still.
  uint64_t x = 0x9E3779B97F4A7C15ull * uint64_t(index + 1);
  while (s.size() < kMemberBytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // About one step in eleven adds 24 characters of noise, cut from x at shifts 0, 2, 4 up to 46;
    // the other steps add a word from the list.
    if (x % 11 == 0)
      for (int i = 0; i < 24; i++) s += char(x >> (i * 2));
    else
      s += words[x % 8];
  }
  // The last piece can run up to 23 characters past the limit, so the text is cut to exactly 1
  // MiB.
  s.resize(kMemberBytes);
  return s;
}

// Builds the zip once: the manifest first, then 64 data members. The directory is parsed from the
// finished bytes to learn where each member lies. There is no benchmark state here to report to,
// so a failed parse ends the process.
const InstallArchive& install_archive_file() {
  static InstallArchive a;
  if (!a.path.empty()) return a;
  std::vector<zip_test::Member> members(1);
  members[0].name = "manifest.toml";
  members[0].data = "format_version = 11\nid = \"bulk\"\nversion = \"1.0.0\"\nname = \"Bulk\"\n"
                    "[[target]]\ngame_id = \"GAME_000.01\"\n";
  for (int i = 0; i < kArchiveMembers; i++) {
    zip_test::Member m;
    m.name = "data/member-" + std::to_string(i) + ".bin";
    m.data = member_data(i);
    members.push_back(std::move(m));
  }
  a.bytes = zip_test::archive(members);
  a.path = build_tree() / "bulk.zip";
  std::ofstream(a.path, std::ios::binary).write(a.bytes.data(), std::streamsize(a.bytes.size()));
  std::string error;
  if (!TolvaneV4::mod_zip_read_directory(reinterpret_cast<const uint8_t*>(a.bytes.data()), a.bytes.size(), a.members,
                                         &error))
    std::abort();
  return a;
}

// Resident memory of this process in KiB: the current size, or its peak
// since the last reset_peak_rss.
long status_kib(const char* key) {
  // Finds the line that starts with key and reads the number after it; the key must include the
  // colon, since atol skips blanks but not punctuation. "VmRSS:   5120 kB" gives 5120, and a
  // missing key gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}
// Writing 5 to clear_refs makes Linux set the peak back to the current resident size. The text
// goes out when the temporary stream closes, before the function returns. False means that the
// file could not be opened, and then no peak is taken.
bool reset_peak_rss() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }

void BM_Install64MiBIn64Members(benchmark::State& state) {
  const InstallArchive& a = install_archive_file();
  const fs::path root = build_tree() / "install-bench";
  const uint8_t* data = reinterpret_cast<const uint8_t*>(a.bytes.data());
  double install_seconds = 0, inflate_seconds = 0;
  double peak_mib = 0;
  for (auto _ : state) {
    std::error_code ec;
    // Each iteration installs into an absent root with a new manager, so no install finds the
    // result of an earlier one.
    fs::remove_all(root, ec);
    TolvaneV4::ModPackageManager manager(root);
    std::string error;
    // Once a nonzero peak is stored, the first test fails and the reset is not called again. A
    // later iteration would start from a process that has already run the expansion below.
    const bool measure_peak = peak_mib == 0 && reset_peak_rss();
    const long before_kib = status_kib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = manager.install_archive(a.path, nullptr, nullptr, &error);
    const auto t1 = std::chrono::steady_clock::now();
    // Read before the in-memory expansion, which would raise the mark. Subtracting the earlier
    // resident size leaves only the growth, so the archive copy held by this process is not
    // counted: 100,000 KiB before and a peak of 120,480 KiB give 20 MiB.
    if (measure_peak) peak_mib = double(status_kib("VmHWM:") - before_kib) / 1024.0;
    if (!ok) state.SkipWithError(("install failed: " + error).c_str());
    // The same members expanded in memory, one buffer at a time.
    const auto t2 = std::chrono::steady_clock::now();
    for (const TolvaneV4::ModZipMember& m : a.members) {
      // Method 8 is deflate; members stored in any other way have nothing for mod_inflate to do.
      if (m.method != 8) continue;
      const uint64_t local = m.local_header_offset;
      // The name and extra lengths are little-endian 16-bit values at offsets 26 and 28 of the
      // local header, whose fixed part is 30 bytes. They are read here because the local extra
      // field may differ in length from the one in the central directory. With the 17-character
      // name data/member-0.bin and no extra field, the data starts 47 bytes after the header's
      // start.
      const uint64_t name_and_extra =
          uint64_t(data[local + 26] | data[local + 27] << 8) + uint64_t(data[local + 28] | data[local + 29] << 8);
      const uint64_t payload = local + 30 + name_and_extra;
      // Left uninitialised, so the expansion is not charged for clearing a buffer that it fills
      // anyway.
      auto out = std::make_unique_for_overwrite<uint8_t[]>(size_t(m.uncompressed_size) + 1);
      if (TolvaneV4::mod_inflate(data + payload, size_t(m.compressed_size), out.get(), size_t(m.uncompressed_size)) !=
          TolvaneV4::DeflateResult::ok)
        state.SkipWithError("inflate failed");
      benchmark::DoNotOptimize(out.get());
    }
    const auto t3 = std::chrono::steady_clock::now();
    install_seconds += std::chrono::duration<double>(t1 - t0).count();
    inflate_seconds += std::chrono::duration<double>(t3 - t2).count();
  }
  // Archive size plus one member plus 16 MiB: an archive of 21 MiB would give a budget of 38.
  const double budget_mib = double(a.bytes.size() + kMemberBytes) / 1048576.0 + 16.0;
  state.counters["install_vs_inflate"] = install_seconds / inflate_seconds;
  state.counters["peak_mib"] = peak_mib;
  state.counters["budget_mib"] = budget_mib;
  state.counters["peak_vs_budget"] = peak_mib / budget_mib;
}
BENCHMARK(BM_Install64MiBIn64Members)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Resolve50Packages(benchmark::State& state) {
  constexpr int kChain = 50, kPatchesEach = 10;
  // Hides the 64 MiB constant of the same name; inside this function an overlay is 64 KiB.
  constexpr size_t kOverlayBytes = 64 * 1024;
  constexpr double kFrameSeconds = 0.01668;
  const fs::path root = fs::temp_directory_path() / ("kestrova_bench_resolve_" + std::to_string(getpid()));
  fs::remove_all(root);
  const std::string disc(64, 'd');
  for (int i = 0; i < kChain; i++) {
    // Counting from 100 keeps the ids at three digits, so chain-100 to chain-149 sort in chain
    // order.
    const std::string id = "chain-" + std::to_string(100 + i);
    const fs::path folder = root / "installed" / id / "1.0.0";
    fs::create_directories(folder);
    std::string payload(kOverlayBytes, char('a' + i % 26));
    std::ofstream(folder / "overlay.bin", std::ios::binary) << payload;
    uint8_t digest[32];
    psx_sha256_compute(payload.data(), payload.size(), digest);
    std::string m = "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                    "\"\n[[target]]\ngame_id = \"GAME_000.01\"\ndisc_sha256 = \"" + disc +
                    "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    // Each package requires the one before it: i = 1 names chain-100. The first has no requirement
    // and ends the chain.
    if (i > 0)
      m += "[[requirement]]\nfeature = \"f\"\npackage = \"chain-" + std::to_string(99 + i) +
           "\"\nrequires_feature = \"f\"\n";
    for (int k = 0; k < kPatchesEach; k++) {
      char hex[16];
      // For k = 0 the expected bytes are 11223344 and the replacement is ff223344, as only the
      // first two hex digits change. The addresses lie 8 bytes apart over all packages, so the
      // four-byte writes do not overlap: package 0 starts at 2147549184 and package 1 starts 80
      // bytes later.
      std::snprintf(hex, sizeof hex, "%08x", 0x11223344u + unsigned(k));
      m += "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " +
           std::to_string(0x80010000 + (i * kPatchesEach + k) * 8) + "\nexpected = \"" + hex + "\"\nreplace = \"" +
           std::string(hex).replace(0, 2, "ff") + "\"\n";
    }
    // Overlays start at twice their size from one another, leaving a 64 KiB gap: package 1 begins
    // at 131072.
    m += "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(i * 2 * kOverlayBytes) +
         "\nfile = \"overlay.bin\"\nsha256 = \"" + psx_sha256_hex(digest) + "\"\n";
    std::ofstream(folder / "manifest.toml", std::ios::binary) << m;
  }
  TolvaneV4::ModPackageManager manager(root);
  std::string error;
  if (!manager.scan(&error) || !manager.messages.empty()) {
    state.SkipWithError(("scan failed: " + error + (manager.messages.empty() ? "" : manager.messages[0])).c_str());
    return;
  }
  // Only chain-149, the far end of the chain, is chosen by hand; the others have to be switched on
  // through the requirements.
  auto& last = manager.selections["chain-" + std::to_string(99 + kChain)].features["f"];
  last.enabled = true;
  last.explicit_choice = true;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    TolvaneV4::ModResolution plan = manager.resolve("GAME_000.01", "", disc, false);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // All 500 writes and 50 overlays must be there. A chain that stopped early would give a
    // smaller plan and a time that looks too good.
    if (!plan.ok || plan.writes.size() != kChain * kPatchesEach || plan.overlays.size() != kChain)
      state.SkipWithError(plan.errors.empty() ? "the plan misses contributions" : plan.errors[0].c_str());
    benchmark::DoNotOptimize(plan.fingerprint.data());
  }
  fs::remove_all(root);
  state.counters["resolve_vs_frame"] = seconds / double(state.iterations()) / kFrameSeconds;
}
BENCHMARK(BM_Resolve50Packages)->Unit(benchmark::kMillisecond);

void BM_SectorReadsUnder2000Writes(benchmark::State& state) {
  constexpr uint32_t kReads = 10000, kWrites = 2000, kFirstLba = 30;
  const fs::path dir = fs::temp_directory_path() / ("kestrova_bench_disc_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  TestdiscLayout layout;
  // The file alone spans 10,030 sectors, so the last sector read, 30 + 9,999 = 10,029, lies inside
  // the image.
  layout.files.push_back({"BIG.BIN", std::vector<uint8_t>(size_t(kReads + kFirstLba) * 2048, 0x5A)});
  std::string error;
  if (!testdisc_write(layout, dir.string(), "bench", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string bin = (dir / "bench.bin").string();
  TolvaneV4::ModResolution plan;
  plan.ok = true;
  {
    PS1::ISOReader reader;
    reader.Open(bin);
    uint8_t sector[2048];
    for (uint32_t i = 0; i < kWrites; i++) {
      // The last write lands on sector 30 + 1,999 * 5 = 10,025, so all the writes fall in the
      // range that is read, and one read in five meets one.
      const uint32_t lba = kFirstLba + i * 5;
      reader.ReadSector(lba, sector);
      TolvaneV4::ModResolution::Write w;
      w.target = TolvaneV4::ModPatchTarget::disc_user;
      // The address counts bytes over 2048-byte sectors: sector 30 gives 61,540. The 16 bytes
      // cover offsets 100 to 115 and stay within their sector.
      w.address = uint64_t(lba) * 2048 + 100;
      // The expected bytes are copied from the disc itself, at the same offsets, so that the plan
      // agrees with what lies there.
      w.expected.assign(sector + 100, sector + 116);
      w.data.assign(16, uint8_t(i));
      w.package = "bench";
      w.feature = "f";
      plan.writes.push_back(std::move(w));
    }
  }
  TolvaneV4::PreparedPlanInputs inputs;
  inputs.disc_path = bin;
  // Opened once, before any plan is installed, so both kinds of reads go through the same handle.
  IsoDisc* disc = iso_open(bin.c_str());
  std::vector<uint8_t> buffer(2048);
  const auto reads = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kReads; i++) iso_read_sector(disc, kFirstLba + i, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double with_plan = 0, stock = 0;
  for (auto _ : state) {
    // Removes the plan left by the iteration before, so that the stock reads really are without
    // one. Neither this nor the install is timed.
    TolvaneV4::uninstall_plan();
    stock += reads();
    if (!TolvaneV4::install_plan(plan, inputs, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    with_plan += reads();
  }
  // The plan is not tied to the disc handle, so it is taken down before the disc closes and its
  // file is deleted, and no later benchmark runs under it.
  TolvaneV4::uninstall_plan();
  iso_close(disc);
  fs::remove_all(dir);
  state.counters["reads_vs_stock"] = with_plan / stock;
}
BENCHMARK(BM_SectorReadsUnder2000Writes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
