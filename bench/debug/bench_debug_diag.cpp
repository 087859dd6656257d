// The cost of the presentation diagnostics the host pays per frame: one
// host span record and one present-image thumbnail push of a 640 x 480
// frame. frame_share is the time of one call as a share of the 16.683 ms of
// a 59.94 Hz frame (a span record should stay far below 0.001, a thumbnail
// push of a 640 x 480 frame below 0.03).
#include "runtime/debug/host_span.h"
#include "runtime/debug/present_rings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr double kFrameSeconds = 0.016683;

template <typename F>
void measure(benchmark::State& state, F&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["frame_share"] = seconds / double(state.iterations()) / kFrameSeconds;
}

void BM_HostSpanRecord(benchmark::State& state) {
    uint64_t start = 0;
    measure(state, [&] {
        benchmark::DoNotOptimize(host_span_record(kHostSpanFramePresent, ++start, 60, 0));
    });
}

void BM_HostSpanEndTooShort(benchmark::State& state) {
    measure(state, [&] { benchmark::DoNotOptimize(host_span_end(kHostSpanFramePresent, host_span_begin(), 0)); });
}

void BM_PresentImagePush640x480(benchmark::State& state) {
    std::vector<uint32_t> px(640 * 480);
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    uint32_t frame = 0;
    measure(state, [&] {
        present_image_ring_push_argb(++frame, px.data(), 640, 480, 640);
        benchmark::ClobberMemory();
    });
}

BENCHMARK(BM_HostSpanRecord);
BENCHMARK(BM_HostSpanEndTooShort);
BENCHMARK(BM_PresentImagePush640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
