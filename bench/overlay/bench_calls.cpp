// Interpreter speed on a call-heavy guest program (one call in every eleven
// instructions: guest/bench/call_bench.S) with the function-entry hooks
// idle and with every recorder armed (the debug server running, all
// targets armed for the function-entry ring, the entry and exit rings
// recording through the shadow stack). Both are timed in the same run,
// alternately; the figures are guest MIPS of each and their ratio. The idle
// figure should stay at or above 100 guest MIPS.
//
// Measured on the development machine (15 shared cores, load average 12 to
// 18): idle 100-152 guest MIPS, armed 74-92, ratio 1.1-1.9; under a load
// average near 28 the idle figure fell to 67-81.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "bench/overlay/bench_guest.h"
#include "tests/core/core_fixture.h"

namespace {

std::vector<uint8_t> g_exe;
CPUState g_ctx;

// Runs main once; guest seconds and instructions, false when it did not finish.
bool run_once(double* seconds, uint64_t* insns) {
  return bench_run_guest_main("call_bench.exe", &g_exe, &g_ctx, seconds, insns);
}

void arm_all(bool on) {
  if (on) {
    for (int i = 0; i < 200; ++i) {
      debug_server_init(20000 + int((::getpid() * 17 + i * 113) % 30000));
      int listening = 0;
      debug_server_get_status(&listening, nullptr, nullptr);
      if (listening) break;
    }
    fntrace_arm(0xFFFFFFFFu);
    s_fn.active = 1;
  } else {
    s_fn.active = 0;
    fntrace_arm_clear();
    debug_server_shutdown();
  }
}

void BM_CallHeavy(benchmark::State& st) {
  double idle_s = 0, armed_s = 0;
  uint64_t idle_n = 0, armed_n = 0;
  for (auto _ : st) {
    for (int armed = 0; armed < 2; ++armed) {
      st.PauseTiming();
      arm_all(armed);
      if (armed != (g_fntrace_hooks != 0)) {
        st.SkipWithError("the hooks did not follow the arming");
        return;
      }
      st.ResumeTiming();
      double s;
      uint64_t n;
      const uint64_t seq0 = g_fntrace_seq;
      bool ok = run_once(&s, &n);
      st.PauseTiming();
      // Armed, every call of the two million is in both rings.
      if (ok && armed && (g_fntrace_seq - seq0 < 2000000 || s_trace_rings[kRingFnEntry].total < 2000000 ||
                          s_trace_rings[kRingFnExit].total < 2000000)) {
        st.SkipWithError("the armed run did not record every call");
        return;
      }
      if (armed) arm_all(false);
      st.ResumeTiming();
      if (!ok) {
        st.SkipWithError("call_bench.exe not built or did not return from main");
        return;
      }
      (armed ? armed_s : idle_s) += s;
      (armed ? armed_n : idle_n) += n;
    }
  }
  double idle = idle_n / idle_s / 1e6, armed = armed_n / armed_s / 1e6;
  st.counters["idle_MIPS"] = idle;
  st.counters["armed_MIPS"] = armed;
  st.counters["idle_over_armed"] = idle / armed;
  fprintf(stderr, "call-heavy guest: hooks idle %.1f MIPS, all recording armed %.1f MIPS, ratio %.2f\n", idle, armed,
          idle / armed);
}
BENCHMARK(BM_CallHeavy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
