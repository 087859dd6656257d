// The GPU core's helper rules where they cost time: building a display
// colour table against the 16.7 ms of a real NTSC frame (frame_ratio below 1
// means a screen-kind change costs less than a frame), and the GTE's RTPT
// with the projection capture hook armed against the same commands without
// it (armed_ratio: capture's cost per command as a multiple of the plain one).
#include "runtime/core/psx_cpu.h"
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/projection_capture.h"
#include "runtime/gte/gte.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;
constexpr uint32_t kCommands = 4096;
constexpr uint32_t kRtpt = 0x0280030;

void BM_ColorLutBuild(benchmark::State& state) {
  const ColorLutConfig crt{1, -1.0, kSrgb};
  for (auto _ : state) {
    ColorLut* lut = color_lut_create(&crt);
    benchmark::DoNotOptimize(lut->rgb[3 * 0x7FFF]);
    color_lut_destroy(lut);
  }
  state.counters["frame_ratio"] = benchmark::Counter(kFrameSeconds * (double)state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void setup_camera(CPUState* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  const uint32_t ctrl[][2] = {{0, 0x01000F80}, {1, 0xFF000100}, {2, 0x00800F00}, {3, 0x0100FF80}, {4, 0x0F00},
                              {7, 2000},       {24, 160 << 16}, {25, 120 << 16}, {26, 300}};
  for (const auto& c : ctrl) gte_write_ctrl(ctx, c[0], c[1]);
  ctx->r[31] = 0x80012340u;
}

// kCommands RTPTs over distinct vertices; seconds taken.
double run_rtpts(CPUState* ctx) {
  auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kCommands; i++) {
    gte_write_data(ctx, 0, 0x00400080u + i);
    gte_write_data(ctx, 2, 0xFF800040u + i);
    gte_write_data(ctx, 4, 0x00C0FF40u + i);
    gte_execute(ctx, kRtpt);
  }
  benchmark::DoNotOptimize(ctx->gte_data[14]);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RtptCaptureHook(benchmark::State& state) {
  CPUState ctx;
  setup_camera(&ctx);
  ProjectionHistory* h = psx_projection_create(kCommands);
  double plain = 0, armed = 0;
  for (auto _ : state) {
    plain += run_rtpts(&ctx);
    psx_projection_capture_begin(h);
    armed += run_rtpts(&ctx);
    state.PauseTiming();
    psx_projection_capture_end(h, 1, 1e9);
    state.ResumeTiming();
  }
  psx_projection_destroy(h);
  state.counters["armed_ratio"] = armed / plain;
  state.counters["plain_ns_per_rtpt"] = plain * 1e9 / ((double)state.iterations() * kCommands);
}

}  // namespace

BENCHMARK(BM_ColorLutBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtptCaptureHook)->Unit(benchmark::kMillisecond);
