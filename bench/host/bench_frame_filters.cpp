// The two optional frame filters on a 640 x 480 frame. frame_ratio is the
// filter's time as a share of the 16.683 ms of a 59.94 Hz frame; the target
// is at most 0.05 each. Frame blend blends every frame; flash guard is run
// on alternating black and white frames, so every other frame is limited
// (its most expensive path).
#include "runtime/ui/frame_filters.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr double kFrameSeconds = 0.016683;
constexpr int kW = 640, kH = 480;

void BM_FrameBlend640x480(benchmark::State& state) {
    VelmorFrameBlend* s = velmor_frame_blend_create();
    std::vector<uint32_t> a(kW * kH), px(kW * kH);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint32_t(i * 2654435761u);
    px = a;
    velmor_frame_blend_apply(s, px.data(), kW, kH, kW * 4);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor_frame_blend_apply(s, px.data(), kW, kH, kW * 4));
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    velmor_frame_blend_destroy(s);
    state.counters["frame_ratio"] = seconds / double(state.iterations()) / kFrameSeconds;
}

void BM_FlashGuard640x480(benchmark::State& state) {
    VelmorFlashGuard* g = velmor_flash_guard_create();
    std::vector<uint32_t> black(kW * kH, 0xFF000000u), white(kW * kH, 0xFFFFFFFFu), px(kW * kH);
    px = black;
    velmor_flash_guard_apply(g, px.data(), kW, kH, kW * 4);
    bool odd = false;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        px = odd ? white : black;
        odd = !odd;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(velmor_flash_guard_apply(g, px.data(), kW, kH, kW * 4));
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    velmor_flash_guard_destroy(g);
    state.counters["frame_ratio"] = seconds / double(state.iterations()) / kFrameSeconds;
}

BENCHMARK(BM_FrameBlend640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlashGuard640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
