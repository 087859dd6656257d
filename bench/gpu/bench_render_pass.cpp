// Render-pass transactions where they cost frame time, each as a ratio in
// one run (the renderer's side stands aside: its begins and ends answer at
// once, so the figures are the transaction's own):
//   plain_pass: one plain pass (checkpoint with 2 MB of RAM, a span of
//     10,000 interpreted instructions, restore) as a share of the 16.7 ms
//     frame; the goal is well below 1.
//   stereo_pair: one stereo pair (two such eyes, the second on the reused
//     baseline) as a share of its 13.3 ms budget (80 % of one frame); the
//     goal is well below 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/render_pass.h"
#include "tests/core/core_fixture.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;
constexpr double kPairBudgetSeconds = 564480.0 / 33868800.0 * 0.8;
constexpr uint32_t kCode = 0x80010000, kLoopCount = 3333;  // 3 instructions a round: 10,000

int s_mask;
int ok_begin(int, int, int, int, int) { return 1; }
const RenderPassRendererOps kOps = [] {
  RenderPassRendererOps o{};
  o.pass_unavailable = o.stereo_unavailable = [] { return 0; };
  o.pass_begin = [](int, int, int, int, int, uint32_t, int) { return 1; };
  o.stereo_begin = ok_begin;
  o.pass_end = [](uint32_t, int) {};
  o.stereo_end = [](int eye, int keep) {
    if (keep) s_mask |= 1 << eye;
    return 1;
  };
  o.stereo_stage_reset = [] { s_mask = 0; };
  o.stereo_publish = [](uint64_t, uint64_t, const int32_t[2][3]) { return s_mask == 3 ? 1 : 0; };
  return o;
}();

CPUState s_cpu;

void put(uint32_t a, uint32_t w) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFF), &w, 4); }

void boot() {
  boot_core(&s_cpu);
  gpu_init();
  render_pass_set_renderer(&kOps);
  render_pass_reset_session();
  psx_mod_stereo_set_budget_ms(999);  // measure every pair; none is shed
  put(kCode + 0, (9u << 26) | (8u << 16) | kLoopCount);     // addiu t0, zero, 3333
  put(kCode + 4, (9u << 26) | (8u << 21) | (8u << 16) | 0xFFFF);  // loop: addiu t0, t0, -1
  put(kCode + 8, (5u << 26) | (8u << 21) | 0xFFFE);         // bne t0, zero, loop
  put(kCode + 12, 0);                                       // nop (delay slot)
  put(kCode + 16, 0);
}

int span(CPUState* cpu, void*, uint32_t) { return psx_mod_run_guest_span(cpu, kCode, kCode + 16); }
int eye_span(CPUState* cpu, void*, int) { return psx_mod_run_guest_span(cpu, kCode, kCode + 16); }

// The mean seconds of one call of run (a transaction: 1 when it completed);
// a failed one ends the benchmark with the error.
template <typename Run>
double mean_seconds(benchmark::State& state, Run run, const char* error) {
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) state.SkipWithError(error);
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return spent / double(state.iterations());
}

void BM_RenderPassPlain(benchmark::State& state) {
  boot();
  RenderPassRequest r{16, 32768, 0, 0, 320, 240};
  const double per_pass = mean_seconds(state, [&] { return psx_mod_render_pass(&s_cpu, &r, span, nullptr); },
                                         "pass failed");
  state.counters["frame_ratio"] = per_pass / kFrameSeconds;
  RenderPassStats s;
  render_pass_get_stats(&s);
  state.counters["span_cycles"] = double(s.last_span_cycles);
  render_pass_set_renderer(nullptr);
}
BENCHMARK(BM_RenderPassPlain)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RenderPassStereoPair(benchmark::State& state) {
  boot();
  RenderPassRequest r{16, 1, 0, 0, 320, 240};
  const double per_pair = mean_seconds(state, [&] { return psx_mod_render_stereo(&s_cpu, &r, eye_span, nullptr); },
                                         "pair failed");
  state.counters["budget_ratio"] = per_pair / kPairBudgetSeconds;
  render_pass_set_renderer(nullptr);
}
BENCHMARK(BM_RenderPassStereoPair)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
