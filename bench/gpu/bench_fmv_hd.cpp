// HD movie frames where they cost time or memory, each as a ratio in one run:
//   full_search: a lookup that searches 16 movies of 1800 entries with
//     16 x 16 signatures (no match, so every lookup is a full pass), as a
//     share of the 16.7 ms frame; the goal is at most 0.25.
//   tracking: a lookup that the tracking pass answers (20 entries at one
//     offset), as a share of the 16.7 ms frame; the goal is at most 0.01.
//   decode: six workers decoding 1280 x 960 JPEG frames, as frames a second
//     against the 30 a movie needs; the goal is at least 2. peak_budget: the
//     most decoded bytes held meanwhile against the 256 MiB budget; the
//     goal is at most 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/gpu/gl/gl_fmv_hd.h"
#include "tests/gpu/textures/texture_fixtures.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// An index in the older layout (no sector gate: every entry is compared).
Bytes index_file(uint32_t n, uint32_t t, uint32_t seed, const std::vector<uint8_t>* first_sig) {
  const size_t sig = size_t(n) * 256;
  Bytes b(56 + sig, 0);
  std::memcpy(b.data(), "FMVHD002", 8);
  const uint32_t f[] = {n, 16, 16, t, 30, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; i++) put32(b, 8 + 4 * i, f[i]);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < sig; i++) {
    x = x * 1664525u + 1013904223u;
    b[56 + i] = uint8_t(x >> 24);
  }
  if (first_sig) std::memcpy(b.data() + 56, first_sig->data(), 256);
  return b;
}

// A 320 x 240 grey frame (every cell's value v).
std::vector<uint32_t> grey(int v) { return std::vector<uint32_t>(320 * 240, uint32_t(v) * 0x010101u); }

FmvHdTimeline at(uint64_t cycle, uint32_t decode) { return FmvHdTimeline{cycle, cycle / 564480, 1, 1, 0, 0, decode}; }

void movie_folder(const TempDir& dir, int movies, uint32_t entries, uint32_t t, const std::vector<uint8_t>* first_sig) {
  std::string list;
  for (int m = 0; m < movies; m++) {
    const std::string name = "m" + std::to_string(m);
    std::filesystem::create_directories(dir.file(name + "/frames"));
    write_file(dir.file(name + "/index.bin"), index_file(entries, t, uint32_t(m), m == 0 ? first_sig : nullptr));
    list += name + "\n";
  }
  write_text(dir.file("liste.txt"), list);
}

void BM_FmvHdFullSearch(benchmark::State& state) {
  setenv("PSX_FMV_HD_LEGACY", "1", 1);
  TempDir dir;
  movie_folder(dir, 16, 1800, 1, nullptr);
  setenv("PSX_FMV_HD_DIR", dir.path.c_str(), 1);
  gpu_fmv_hd_shutdown();
  const std::vector<uint32_t> px = grey(128);
  FmvHdFrame f{};
  uint32_t decode = 0;
  uint64_t misses0 = 0;
  gpu_fmv_hd_stats(nullptr, nullptr, &misses0);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const FmvHdTimeline t = at(1000 + decode, decode);
    decode++;
    benchmark::DoNotOptimize(gpu_fmv_hd_lookup(px.data(), 320, 240, 320, &t, &f));
  }
  uint64_t misses = 0;
  gpu_fmv_hd_stats(nullptr, nullptr, &misses);
  if (misses - misses0 < uint64_t(state.iterations())) state.SkipWithError("a lookup matched");
  gpu_fmv_hd_shutdown();
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["frame_ratio"] = spent / double(state.iterations()) / kFrameSeconds;
}
BENCHMARK(BM_FmvHdFullSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FmvHdTracking(benchmark::State& state) {
  TempDir dir;
  const std::vector<uint8_t> sig(256, 100);
  movie_folder(dir, 16, 1800, 1, &sig);
  setenv("PSX_FMV_HD_DIR", dir.path.c_str(), 1);
  gpu_fmv_hd_shutdown();
  const std::vector<uint32_t> px = grey(100);
  FmvHdFrame f{};
  uint64_t misses0 = 0;
  gpu_fmv_hd_stats(nullptr, nullptr, &misses0);
  const FmvHdTimeline first = at(1000, 1);
  gpu_fmv_hd_lookup(px.data(), 320, 240, 320, &first, &f);  // found by a full pass
  uint64_t cycle = 2000;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const FmvHdTimeline t = at(cycle++, 1);
    benchmark::DoNotOptimize(gpu_fmv_hd_lookup(px.data(), 320, 240, 320, &t, &f));
  }
  uint64_t misses = 0;
  gpu_fmv_hd_stats(nullptr, nullptr, &misses);
  if (misses != misses0) state.SkipWithError("the tracking pass lost the movie");
  gpu_fmv_hd_shutdown();
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["frame_ratio"] = spent / double(state.iterations()) / kFrameSeconds;
}
BENCHMARK(BM_FmvHdTracking)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FmvHdDecode(benchmark::State& state) {
  constexpr int kFrames = 90;
  TempDir dir;
  const std::vector<uint8_t> sig(256, 100);
  movie_folder(dir, 1, kFrames, 1, &sig);
  // Entry e has the signature of a grey e + 10 frame.
  {
    Bytes ix = index_file(kFrames, 1, 0, nullptr);
    for (int e = 0; e < kFrames; e++) std::memset(ix.data() + 56 + size_t(e) * 256, e * 2 + 10, 256);
    write_file(dir.file("m0/index.bin"), ix);
  }
  Bytes rgb(1280 * 960 * 3);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t((i * 7) ^ (i >> 11));
  const Bytes jpeg = jpeg_encode(1280, 960, rgb);
  for (int n = 0; n < kFrames; n++) {
    char name[64];
    std::snprintf(name, sizeof name, "m0/frames/%06d.jpg", n);
    write_file(dir.file(name), jpeg);
  }
  setenv("PSX_FMV_HD_DIR", dir.path.c_str(), 1);
  double frames = 0, seconds = 0;
  uint64_t peak = 0;
  for (auto _ : state) {
    gpu_fmv_hd_shutdown();
    const auto t0 = std::chrono::steady_clock::now();
    FmvHdFrame f{};
    uint64_t last = ~0ull;
    for (int e = 0; e < kFrames; e++) {
      const std::vector<uint32_t> px = grey(e * 2 + 10);
      for (int tries = 0; tries < 100000; tries++) {
        const FmvHdTimeline t = at(1000 + uint64_t(e) * 10, uint32_t(e));
        if (gpu_fmv_hd_lookup(px.data(), 320, 240, 320, &t, &f) && f.serial != last) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      last = f.serial;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    frames += kFrames;
    const uint64_t p = gpu_fmv_hd_decoded_peak();
    if (p > peak) peak = p;
  }
  gpu_fmv_hd_shutdown();
  state.counters["speed_ratio"] = seconds > 0 ? frames / seconds / 30.0 : 0.0;
  state.counters["peak_budget"] = double(peak) / 268435456.0;
}
BENCHMARK(BM_FmvHdDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
