// Donor media load: load_mod_media of a 64 MiB generated Mode-2 BIN/CUE
// (read raw sector by sector, kept as 2336-byte sectors, checked by
// SHA-256) against psx_sha256_compute over 64 MiB already in memory, the
// floor any load must pay. Printed, from one run:
//   load_over_sha: the load's time over the in-memory hash's; the goal is
//     at most 2.5.
//   peak_over_budget: the most heap the load held at once beyond what was
//     held before it, over the declared size plus 16 MiB; the goal is at
//     most 1. Counted by this program's own operator new, so only the
//     program's allocations count (the page cache does not).
#include "runtime/checksum/sha256.h"
#include "runtime/mods/mod_media.h"
#include "tools/testdisc.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

namespace fs = std::filesystem;

// ---- Heap accounting ---------------------------------------------------------------

namespace {
constexpr size_t kHeader = 16;  // keeps the caller's block 16-byte aligned
std::atomic<int64_t> g_live{0}, g_peak{0};

void* counted_alloc(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  const int64_t now = g_live.fetch_add(int64_t(n)) + int64_t(n);
  for (int64_t peak = g_peak.load(); now > peak && !g_peak.compare_exchange_weak(peak, now);) {
  }
  return static_cast<char*>(p) + kHeader;
}
void counted_free(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(int64_t(*reinterpret_cast<size_t*>(block)));
  std::free(block);
}
}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace {

constexpr size_t kImageBytes = size_t(64) << 20;
constexpr size_t kSlackBytes = size_t(16) << 20;

struct Image {
  fs::path dir, cue;
  int64_t size = 0;  // the canonical 2336-byte-sector form
  std::string sha256;
};

// One file filling a raw image of 64 MiB; the canonical form's hash taken
// from the raw sectors themselves.
const Image& image() {
  static Image im = [] {
    Image im;
    im.dir = fs::temp_directory_path() / ("kestrova_bench_mods_media_" + std::to_string(::getpid()));
    fs::create_directories(im.dir);
    const size_t sectors = kImageBytes / kSectorRawBytes;
    TestdiscLayout layout;
    std::vector<uint8_t> data((sectors - kTestdiscRootLba - 2) * kSectorUserBytes);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 2654435761u >> 13);
    layout.files = {{"DATA.BIN", std::move(data)}};
    std::string err;
    std::vector<uint8_t> raw;
    if (!testdisc_build_data_track(layout, &raw, &err) ||
        !testdisc_write(layout, im.dir.string(), "donor", &err)) {
      std::fprintf(stderr, "bench_mods_media: %s\n", err.c_str());
      std::exit(1);
    }
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    for (size_t off = 0; off < raw.size(); off += kSectorRawBytes)
      psx_sha256_update(&ctx, raw.data() + off + 16, kSectorRawBytes - 16);
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    im.sha256 = psx_sha256_hex(digest);
    im.size = int64_t(raw.size() / kSectorRawBytes * TolvaneV4::kModMode2SectorBytes);
    im.cue = im.dir / "donor.cue";
    return im;
  }();
  return im;
}

struct RemoveImage {
  ~RemoveImage() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("kestrova_bench_mods_media_" + std::to_string(::getpid())), ec);
  }
} g_remove_image;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LoadModMedia64MiBMode2(benchmark::State& state) {
  const Image& im = image();
  std::vector<uint8_t> memory(kImageBytes);
  for (size_t i = 0; i < memory.size(); i++) memory[i] = uint8_t(i * 40503u >> 7);
  double load_s = 0, sha_s = 0;
  int64_t peak_extra = 0;
  for (auto _ : state) {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::string error;
    const int64_t before = g_live.load();
    g_peak.store(before);
    auto t0 = std::chrono::steady_clock::now();
    if (!TolvaneV4::load_mod_media(im.cue, "psx-mode2", im.size, im.sha256, bytes, &error))
      state.SkipWithError(error.c_str());
    load_s += seconds_since(t0);
    peak_extra = std::max(peak_extra, g_peak.load() - before);
    bytes.reset();
    uint8_t digest[32];
    t0 = std::chrono::steady_clock::now();
    psx_sha256_compute(memory.data(), memory.size(), digest);
    sha_s += seconds_since(t0);
    benchmark::DoNotOptimize(digest);
  }
  state.counters["load_over_sha"] = load_s / sha_s;
  state.counters["peak_over_budget"] = double(peak_extra) / double(uint64_t(im.size) + kSlackBytes);
}
BENCHMARK(BM_LoadModMedia64MiBMode2)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
