// Interpreter speed on a CPU-bound guest program (checksum loop, insertion
// sort, branchy integer code: guest/bench/workload.h) loaded into RAM and
// run with no BIOS. Reports guest MIPS, the guest clock reached against
// real time (1.0 = the console's 33.8688 MHz) and the slowdown against the
// same C code compiled for the host, both measured in the same run. Target:
// at most 60 times slower than the host build.
//
// The guest run is timed over the call the host build times: main's first
// call, the workload's round (found through the first JAL of the start-up
// code, which calls main, and then the first JAL of main), from its entry
// until it returns, its result checked against the host build's digest.
// The start-up code's clearing of .bss, main's printing of the digest and
// the closed loop the program spins in after its DONE line are not counted.
//
// Measured on the development machine (15 cores shared with other builds,
// load average about 11; both builds run alternately in the same minutes):
//   before the decoded path: 58-65 guest MIPS, 144-154 times slower than
//     the host build;
//   after: 95-100 guest MIPS, 95-99 times slower.
// Timed the old way (including the spin up to the instruction guard) the
// same builds gave 68-71 MIPS, 238-268 times, and 107-111 MIPS, 142-161
// times.
// With the interrupt-controller loads' known latency and the libraries
// compiled as executable code (load average 20-28, five alternating runs
// each): 97-101 MIPS, 106-121 times before; 94-110 MIPS (median 109),
// 87-92 times after. The host build timed in the same binary also took
// longer after (about 112 us a round against 99), so the ratio moved more
// than the guest rate did.
// With the interlock steps after a main-RAM load worked out from the quiet
// state, the multiply unit on the decoded path and a store's dirty-RAM note
// that saves no registers (load average 21-26, six alternating runs each):
// 112.6-117.2 MIPS (median 116.6), 89.5-102.6 times slower before;
// 126.6-129.1 MIPS (median 127.0), 87.6-91.8 times after. Callgrind for the
// guest run: 140.2 M -> 121.7 M host instructions (about 132 -> 115 a guest
// instruction).
// With the plain RAM store inline, a transfer's condition in the kind
// dispatch and a load's NOP run in the load's step (load average 1.3, seven
// runs): 140.8-143.2 MIPS (median 142.6), 72.8-84.7 times slower (median
// 82.3), against 118.5-121.3 MIPS on the same machine before. Callgrind for
// the guest run: 121.6 M -> 115.5 M host instructions.
// With the widescreen copy chosen per run, fall-throughs checked only for
// the window's end, delay-slot marks taken from the decoded table and the
// timed load's two charges tested once (load average 1-1.5, seven runs):
// 147.2-150.9 MIPS, 65.3-79.0 times slower (median 76.8). Callgrind for the
// guest run: 115.5 M -> 108.6 M host instructions.
// With the interpreter's file built at -O2 instead of -O3 (the run loop 20 KB
// against 27 KB; load average 1, alternating runs): 149.8-151.0 MIPS before,
// 155.7-158.0 after.
// (At -O3:) with a decoded store comparing only its own write slot and the store's
// dirty-RAM note tested inline for the outcomes that change nothing (load
// average 5.5, eight alternating runs each): 137.1-141.9 MIPS (median
// 140.3), 66.0-74.8 times slower (median 73.1) before; 145.4-152.2 MIPS
// (median 149.7), 62.2-70.3 times (median 68.0) after. Callgrind for the
// guest run: 108.9 M -> 105.3 M host instructions.
// With the instruction-cache check one compare against a tag table chosen
// with the mode (load average 3-5, twelve alternating runs each):
// 139.2-152.0 MIPS (median 148.1), 61.0-72.4 times slower (median 68.6)
// before; 144.5-154.5 MIPS (median 151.4), 40.0-70.9 times (median 66.7)
// after. Callgrind for the guest run: 105.3 M -> 103.3 M host instructions.
// With the run's instruction count kept in a register and added to the
// global only before anything can read it (load average 1.3-3.5, five
// alternating runs each, both at -O2): 154.4-155.3 MIPS, 67.8-76.3 times
// slower before; 165.1-167.9 MIPS, 60.7-71.9 times after (the host build's
// own time varies by a fifth between runs).
// With a delay slot's decoded form read from its table entry after one
// compare (a NOP's too), its load or store address kept out of the common
// path and its register forms computed in one dispatch (load average 3.5-5.5,
// five alternating runs each): 142.5-150.8 MIPS (median 150.4), 68.4-81.3
// times slower before; 162.3-163.1 MIPS (median 163.0), 61.4-73.0 times
// after. Callgrind for the guest run: 108.9 M -> 106.4 M host instructions.
// (Moving the run loop's code by 16 or 40 bytes alone moves these figures by
// 2-3%: later figures are the mean over the three placements, fast_run as
// built and shifted by 16 and 40 bytes; by that measure the change above is
// 151.4 -> 159.7 MIPS.)
// With the last rejected polling loop answered from a copy instead of the
// table (load average 1-7, five rounds of the three placements each):
// 155.1-163.3 MIPS (mean 159.5) before, 158.0-163.9 MIPS (mean 160.1) after.
// Callgrind for the guest run: 106.4 M -> 105.3 M host instructions.
// The two together over eight placements (fast_run shifted by 0 to 56 bytes
// in steps of 8, two rounds each, load average 1-2): 149.0-153.7 MIPS (mean
// 151.3) before, 158.1-164.2 MIPS (mean 160.7) after, faster at every
// placement. Tried and dropped, as slower (mean MIPS against about 160 for
// the same placements): the hand-over's rare flags, debugger watch and
// title-start test joined in one test (104.7 M host instructions; 153-157);
// the slot's mark taken out of line (105.0 M; 158); the transfer's and its
// slot's cache tags compared at once (106.8 M; 153); the pending load's
// register as a mask instead of a branch (106.6 M; 142 at one placement).
// With the delay-slot and polling-loop work above merged over the register
// count (three placements, two runs each, load average 1-2): 172.6 MIPS mean;
// with a register form writing r0 only with 0 (no store to r0 every step for
// later reads of r0 to wait on): 174.5. Keeping the quiet interlock step's
// cycle in a register too gave nothing more (174.7) and was dropped.
// Later tries against 174.9 MIPS (same three placements, load average
// under 1; callgrind 98.7 M host instructions), all dropped: the decoded
// entry addressed as twice the RAM offset, one shift less a fetch (97.7 M;
// 164.0); the last register result kept for the next instruction's
// operands (166.9); a profile-guided build of the interpreter's file
// (167.4); position-dependent code (about 171); other alignments of loops,
// jumps and labels (162.9-177.0, none above the run-to-run spread); the
// next instruction's fetch and dispatch copied into the end of each
// register form, through a table of code addresses, so each form's jump to
// the next has its own prediction (170.7 with the copies kept; 172 when
// the compiler folds them back into one jump). Taking
// the hand-over's rare tests out altogether (not correct, only to measure
// them) gave 174.6: those 3 M host instructions cost no time. So the run
// loop is not bound by its instruction count; this machine exposes no
// processor counters to tell what bounds it, and a change that only moves
// code inside the run loop moves the figure by up to 7%.
// The host build's own time depends on where the loader puts the code: as
// position-independent code (the default) the ratio varies from about 57 to
// 78 between runs of the same binary; built position-dependent it gave
// 70-72 in four runs.
// Timed over the workload's round alone (as the host build is) instead of
// from the program's entry to main's return: 1.050 M guest instructions a
// run instead of 1.067 M (the start-up code's clearing of .bss and the
// digest's printing were in the old window), 5.92 ms instead of 6.06;
// fifteen runs: 174.7-177.8 MIPS, 57.9-76.4 times slower (median 65.9),
// against 175.3-176.9 MIPS, 59.5-68.9 times (median 65.8) timed the old way
// in the fifteen runs before.
// A timed load made from the states after a load (its delay slot, a load a
// few instructions after one) went through the general interlock step and
// left the state unknown, so in code that loads every few instructions every
// instruction took the general step. Those loads now take their steps worked
// out from the known state (and a load from an unknown state is looked at
// one instruction later for the loaded state): BM_LoadDense 97.5 -> 134.5
// guest MIPS; BM_GuestWorkload, whose loads nearly all come from the quiet
// state, unchanged (175.9 mean over the three placements, against 174.9 and
// 176.6 before); the headless demo 18.6x -> 19.4x real time.
// Costs of single kinds, from small guest loops of hand-placed instructions
// run pinned to one core (not kept): a register form 3.3 ns, a main-RAM
// store 10.5 (3.3 of it the plain-store tests and the code-page note), a
// word load with a NOP after it and a use 15-19 (5 of it the load-delay
// interlock steps), a branch not taken with a NOP slot 7.6, a taken backward
// branch with a register form in its slot about 14 (2 of it the look for a
// polling loop). The round spends 3.6 of its 5.8 ms in the insertion sort
// (five kinds of those in nine instructions, about 53 ns an iteration),
// 80-100 times the host build's 36-45 us for it (the branchy code: 1.8 ms,
// 63 times its 28.5 us). Twenty-four NOPs added to one of those
// paths cost 1.7-1.9 ns there, so the loop runs near the width the core
// issues at; but two changes that took instructions out of the hot paths
// gave them back to the register allocator as spills elsewhere and were
// dropped: the hand-over's rare flags tested as one OR (99.3 M -> 99.5 M
// host instructions, 175.2 -> 171.5 MIPS mean over four builds with other
// loop and jump alignments) and the fall-through tests replaced by one
// compare with the end of the page, the expected return or the record gate
// (99.7 M, 175.7). The interpreter's file built with clang 14 at -O2 or
// -O3 gave 162-164 MIPS against 178 with GCC 12.
// On a 2 GHz AMD EPYC of the first Zen generation (15 cores, load about 1,
// pinned, three builds with other loop and jump alignments, three runs
// each), where the same build gave 86.5-94.9 MIPS and 76-82 times slower
// than the host build: the quiet interlock step's cycle kept in the run's
// register with its instruction count and added to s_cyc_acc at the same
// points, 98.0-103.3 MIPS (mean 101.3 against 90.6), 73-78 times. Dropped
// there, as slower by 10-20% over the same three builds: the instruction
// count derived from the run's step count (one counter less a step; 85-90),
// and the step count kept in 32 bits (87). Dropped there too, each at the
// landed alignment against 98.6: the step count counted down to the guard
// (89); a load's counts added only before it can serve a device (80-90 over
// the three builds); the decoded entry read as one word, its fields taken
// from a register (81); the hand-over's rare tests taken out (not correct,
// to measure them: 92.5); a second copy of the fetch and dispatch for the
// instruction after a fall-through (a 45 KB run loop; 78); the charge of
// the gathered cycles forced inline (94.5); -O3 (84.5); clang 14 (80); -Os
// (44); GCC's register-allocation and scheduling options (79-99); block
// ordering and label alignment options (84-103, none above the spread).
// A profile-guided build of the interpreter's file there: trained on the
// demo disc (1800 frames) and the repo's other guest programs and discs
// (120-240 frames each), 94 MIPS (the headless demo 10.8x -> 12.2x real
// time); trained on the demo alone, 97; trained on this benchmark's own
// program, 133 MIPS and 56-57 times slower than the host build. Not built
// into the project: the first two leave this figure where it is, and the
// third would measure its training rather than the interpreter. Most of
// that third build's gain is GCC's trace duplication along the profiled
// paths (with -fno-tracer it gives 102; -ftracer without a profile, 81-97):
// copies of the run loop specialised for the program's own sequences of
// instruction kinds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest/bench/workload.h"
#include "runtime/core/guest_tty.h"
#include "bench/overlay/bench_guest.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/guest_cycle_profile.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/func_override.h"
#include "tests/core/core_fixture.h"

// Bytes asked of calloc while g_count_calloc is set (the precision shadow's
// arrays are calloc'ed); everything else goes straight to the C library.
extern "C" void* __libc_calloc(size_t, size_t);
static bool g_count_calloc = false;
static uint64_t g_calloc_bytes = 0;
extern "C" void* calloc(size_t n, size_t size) {
  if (g_count_calloc) g_calloc_bytes += uint64_t(n) * size;
  return __libc_calloc(n, size);
}

namespace {

std::vector<uint8_t> g_exe;
CPUState g_ctx;

bool load() { return bench_load_guest("cpu_bench.exe", &g_exe, &g_ctx); }

// Whether the guest printed the digest the host build computes.
bool digest_matches() {
  static uint32_t buf[WORKLOAD_WORDS];
  char want[32];
  snprintf(want, sizeof want, "digest 0x%08X", workload_round(buf, 12345u));
  static uint8_t out[4096];
  uint64_t total;
  uint64_t n = psx_guest_tty_snapshot(out, sizeof out, &total);
  return std::string((const char*)out, n).find(want) != std::string::npos;
}

double host_seconds() {
  static uint32_t buf[WORKLOAD_WORDS];
  auto t0 = std::chrono::steady_clock::now();
  uint32_t d = workload_round(buf, 12345u);
  benchmark::DoNotOptimize(d);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One run of the workload's main for the alternating cost benchmarks: loads
// the program, calls setup, times main and adds its seconds and guest
// instructions. False (the error set on st) when it cannot run, or, with
// check_digest, when it ends with another digest than the host build's.
template <class Setup>
bool timed_main(benchmark::State& st, Setup setup, double* secs, uint64_t* insns, bool check_digest = true) {
  if (!load()) {
    st.SkipWithError("cpu_bench.exe not built (guest toolchain missing)");
    return false;
  }
  setup();
  uint32_t ret = bench_main_return(g_ctx.pc);
  if (!ret) {
    st.SkipWithError("no call of main in the start-up code");
    return false;
  }
  uint64_t i0 = g_dirty_ram_insns_run;
  auto t0 = std::chrono::steady_clock::now();
  bench_run_to(&g_ctx, ret);
  *secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *insns += g_dirty_ram_insns_run - i0;
  if (check_digest && (g_ctx.pc != ret || !digest_matches())) {
    st.SkipWithError("the guest program did not finish with the host build's digest");
    return false;
  }
  return true;
}

void BM_GuestWorkload(benchmark::State& st) {
  uint64_t insns = 0, cycles = 0;
  double guest_s = 0, host_s = 0;
  static uint32_t want_buf[WORKLOAD_WORDS];
  const uint32_t want = workload_round(want_buf, 12345u);
  for (auto _ : st) {
    st.PauseTiming();
    if (!load()) {
      st.SkipWithError("cpu_bench.exe not built (guest toolchain missing)");
      return;
    }
    const BenchCall main_call = bench_first_call(g_ctx.pc);
    if (!main_call.ret || !bench_run_to(&g_ctx, main_call.target)) {
      st.SkipWithError("no call of main in the start-up code");
      return;
    }
    const BenchCall round_call = bench_first_call(main_call.target);
    if (!round_call.ret || !bench_run_to(&g_ctx, round_call.target)) {
      st.SkipWithError("no call of the workload in main");
      return;
    }
    const uint32_t ret = round_call.ret;
    uint64_t i0 = g_dirty_ram_insns_run, c0 = psx_get_cycle_count();
    st.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    bench_run_to(&g_ctx, ret);
    guest_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (g_ctx.pc != ret || g_ctx.r[2] != want) {
      st.SkipWithError("the guest's workload did not return the host build's digest");
      return;
    }
    insns += g_dirty_ram_insns_run - i0;
    cycles += psx_get_cycle_count() - c0;
    st.PauseTiming();
    host_s += host_seconds();
    st.ResumeTiming();
  }
  double mips = insns / guest_s / 1e6;
  st.counters["guest_MIPS"] = mips;
  st.counters["x_realtime"] = (double)cycles / kPsxCpuClockHz / guest_s;
  st.counters["slowdown_vs_host"] = guest_s / host_s;
  fprintf(stderr, "guest %.1f MIPS, %.2fx the console's 33.8688 MHz, %.1fx slower than the host build\n", mips,
          (double)cycles / kPsxCpuClockHz / guest_s, guest_s / host_s);
}
BENCHMARK(BM_GuestWorkload)->Unit(benchmark::kMillisecond);

// Guest MIPS on load-dense code (guest/bench/load_bench.c: loads back to
// back, in each other's delay slots and a few instructions apart), whose
// interlock steps follow each other without the state turning quiet.
void BM_LoadDense(benchmark::State& st) {
  static std::vector<uint8_t> exe;
  static CPUState ctx;
  double secs = 0;
  uint64_t insns = 0;
  for (auto _ : st) {
    double s;
    uint64_t n;
    if (!bench_run_guest_main("load_bench.exe", &exe, &ctx, &s, &n)) {
      st.SkipWithError("load_bench.exe not built or main did not return");
      return;
    }
    st.SetIterationTime(s);
    secs += s;
    insns += n;
  }
  st.counters["guest_MIPS"] = insns / secs / 1e6;
}
BENCHMARK(BM_LoadDense)->UseManualTime()->Unit(benchmark::kMillisecond);

// Cost of the guest cycle profile: guest MIPS with the profile off and
// sampling at period 4096, in alternating runs of the same workload, as a
// ratio (profile on / off; the aim is at least 0.97).
void BM_CycleProfileCost(benchmark::State& st) {
  uint64_t insns[2] = {}, samples = 0;
  double secs[2] = {};
  for (auto _ : st) {
    for (int on = 0; on < 2; on++) {
      const uint64_t s0 = guest_cycle_profile_total();
      if (!timed_main(st, [&] {
        psx_cycle_sample_hook = nullptr;
        psx_cycle_sample_period = 0;
        if (on) {
          setenv("PSX_GCP_PERIOD", "4096", 1);
          guest_cycle_profile_install();
        }
      }, &secs[on], &insns[on], false))
        return;
      samples += guest_cycle_profile_total() - s0;
    }
  }
  psx_cycle_sample_hook = nullptr;
  psx_cycle_sample_period = 0;
  double off = insns[0] / secs[0] / 1e6, on = insns[1] / secs[1] / 1e6;
  st.counters["MIPS_off"] = off;
  st.counters["MIPS_profile_4096"] = on;
  st.counters["ratio"] = on / off;
  fprintf(stderr, "guest %.1f MIPS with the cycle profile off, %.1f MIPS at period 4096 (%llu samples): ratio %.3f\n",
          off, on, (unsigned long long)samples, on / off);
}
BENCHMARK(BM_CycleProfileCost)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Cost of the precision shadow's CPU hooks: guest MIPS with the shadow
// inactive, active with CPU mode off and active with CPU mode on, in
// alternating runs of the same workload, as ratios against inactive
// (targets: at least 0.6 with CPU mode off, 0.4 with it on; the inactive
// figure itself must not drop against BM_GuestWorkload before the hooks
// existed: 98-104 MIPS on the development machine). Also the bytes the
// first enable allocates (the memory shadow, 160,432,128 bytes, and the
// store ring) and what was allocated before it (nothing).
// Measured on the development machine (shared, load about 12): inactive
// 101-109 MIPS, active 0.60-0.64, active in CPU mode 0.53-0.56; the first
// enable allocates 170,917,888 bytes, a second one none.
void BM_PgxpShadowCost(benchmark::State& st) {
  // The framework calls this function more than once: the first call measures.
  static bool measured = false;
  static uint32_t ring_before = 0;
  static uint64_t first_enable = 0, second_enable = 0;
  if (!measured) {
    measured = true;
    const PgxpStoreRecord* ring = nullptr;
    pgxp_store_ring(&ring, &ring_before);
    g_calloc_bytes = 0;
    g_count_calloc = true;
    pgxp_set_enabled(1);
    g_count_calloc = false;
    first_enable = g_calloc_bytes;
    pgxp_set_enabled(0);
    g_calloc_bytes = 0;
    g_count_calloc = true;
    pgxp_set_enabled(1);
    g_count_calloc = false;
    second_enable = g_calloc_bytes;
    pgxp_set_enabled(0);
  }

  uint64_t insns[3] = {};
  double secs[3] = {};
  for (auto _ : st) {
    for (int mode = 0; mode < 3; mode++) {
      if (!timed_main(st, [&] {
        pgxp_set_enabled(mode != 0);
        pgxp_set_cpu_mode(mode == 2);
      }, &secs[mode], &insns[mode]))
        return;
    }
  }
  pgxp_set_enabled(0);
  pgxp_set_cpu_mode(0);
  const double off = insns[0] / secs[0] / 1e6, on = insns[1] / secs[1] / 1e6, cpu = insns[2] / secs[2] / 1e6;
  st.counters["MIPS_inactive"] = off;
  st.counters["ratio_active"] = on / off;
  st.counters["ratio_active_cpu_mode"] = cpu / off;
  st.counters["first_enable_bytes"] = double(first_enable);
  fprintf(stderr,
          "guest %.1f MIPS with the precision shadow inactive, %.1f active (ratio %.3f), %.1f active in CPU mode "
          "(ratio %.3f)\n",
          off, on, on / off, cpu, cpu / off);
  fprintf(stderr,
          "first enable allocates %llu bytes (memory shadow %llu + store ring %llu); a second enable %llu; "
          "store ring entries before it: %u\n",
          (unsigned long long)first_enable, 0x440000ull * sizeof(PGXPValue),
          0x40000ull * sizeof(PgxpStoreRecord), (unsigned long long)second_enable, ring_before);
}
BENCHMARK(BM_PgxpShadowCost)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Cost of the debug server's memory traces: guest MIPS with the server off,
// on and idle (its fingerprint, the all-writes trace and the 22 built-in
// write ranges record; nothing else armed), and on with one write range and
// one read range armed over all of RAM (every store and load recorded), in
// alternating runs of the same workload, as ratios to off (idle should stay
// at 0.95 or above).
//
// Measured (load average 10-20, medians of 7-9 alternated runs): idle 0.92
// while the server let the all-writes ring's 128 MiB fault in page by page
// under the guest's stores; 0.955-0.96 with the ring committed at start.
// Of what remains, the store and RAM-write fingerprint lanes take about 1.5
// points, the all-writes record about 2 and the hook call about 1.5.
void BM_DebugTraceCost(benchmark::State& st) {
  static int port = 0;
  if (!port) {
    for (int i = 0; i < 200 && !port; ++i) {
      debug_server_init(23000 + (i * 131) % 20000);
      int listening = 0;
      debug_server_get_status(&listening, &port, nullptr);
      if (!listening) port = 0;
    }
  }
  if (!port) {
    st.SkipWithError("the debug server could not listen");
    return;
  }
  const int builtin_ranges = s_wtrace_range_count;
  uint64_t insns[3] = {};
  double secs[3] = {};
  for (auto _ : st) {
    for (int mode = 0; mode < 3; mode++) {
      if (!timed_main(st, [&] {
        g_debug_fp_on = mode > 0;
        s_wtrace_range_count = builtin_ranges;
        s_rtrace_range_count = 0;
        if (mode == 2) {
          s_wtrace_ranges[s_wtrace_range_count++] = DebugTraceRange{0, 0x200000};
          s_rtrace_ranges[s_rtrace_range_count++] = DebugTraceRange{0, 0x200000};
        }
        mem_trace_ranges_changed();
      }, &secs[mode], &insns[mode], false))
        return;
    }
  }
  g_debug_fp_on = 0;
  s_wtrace_range_count = builtin_ranges;
  s_rtrace_range_count = 0;
  mem_trace_ranges_changed();
  const double off = insns[0] / secs[0] / 1e6, idle = insns[1] / secs[1] / 1e6, armed = insns[2] / secs[2] / 1e6;
  st.counters["MIPS_off"] = off;
  st.counters["MIPS_idle"] = idle;
  st.counters["MIPS_ranges"] = armed;
  st.counters["ratio_idle"] = idle / off;
  st.counters["ratio_ranges"] = armed / off;
  fprintf(stderr,
          "guest %.1f MIPS with the debug server off, %.1f on and idle (ratio %.3f), %.1f with a write and a read "
          "range over all of RAM (ratio %.3f)\n",
          off, idle, idle / off, armed, armed / off);
}
BENCHMARK(BM_DebugTraceCost)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Cost of an installed override table that names none of the functions the
// workload calls (every call then asks the hook): guest MIPS without and
// with the table, in alternating runs of the same workload, as a ratio
// (with / without; the aim is at least 0.95).
int never_called(CPUState*) { return 1; }

void BM_OverrideTableCost(benchmark::State& st) {
  uint64_t insns[2] = {};
  double secs[2] = {};
  for (auto _ : st) {
    for (int on = 0; on < 2; on++) {
      if (!timed_main(st, [&] {
        func_override_reset_package_armed();
        if (on) func_override_add_package("bench", 0x801FFFF0u, never_called, nullptr, 0, 0);
        func_override_install();
      }, &secs[on], &insns[on]))
        return;
    }
  }
  func_override_reset_package_armed();
  double off = insns[0] / secs[0] / 1e6, on = insns[1] / secs[1] / 1e6;
  st.counters["MIPS_plain"] = off;
  st.counters["MIPS_override_table"] = on;
  st.counters["ratio"] = on / off;
  fprintf(stderr,
          "guest %.1f MIPS plain, %.1f MIPS with an override table naming none of the called functions: %.3fx of "
          "the plain run\n",
          off, on, on / off);
}
BENCHMARK(BM_OverrideTableCost)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Cost of the widescreen engine's cull sites on code that hits none of them:
// guest MIPS with widescreen off against on (16:9 projection, a margin of
// 53), with 256 sites in every binary-searched site list (none in the
// workload) and automatic culling on, in alternating runs of the same
// workload, as a ratio (on / off; the target is at least 0.8).
void ws_sites(bool on) {
  static uint32_t far[256];
  for (int i = 0; i < 256; i++) far[i] = 0x801C0000u + 4u * uint32_t(i);
  const uint32_t* a = on ? far : nullptr;
  const int n = on ? 256 : 0;
  gpu_ws_set_cull_screen_x_sites(a, n);
  gpu_ws_set_explicit_cull_sites(a, n, a, n, a, n);
  gpu_ws_set_bias_lower_cull_sites(a, n);
  gpu_ws_set_slti_lower_cull_sites(a, n);
  gpu_ws_set_negsub_cull_sites(a, n);
  gpu_ws_set_vxrange_cull_sites(a, n);
  gpu_ws_set_depth_cull_sites(a, n);
  gpu_ws_set_plane_nx_sites(a, n);
  gpu_ws_set_xclip_load_sites(a, n);
  gpu_ws_set_branch_cull_sites(a, n, a, n, a, n);
  gpu_ws_set_clip_edge_x_load_sites(a, n, 320);
  gpu_ws_set_auto_hooks(on, 0);
  gpu_ws_set_full_2d(on);
  gpu_ws_configure(on ? 16 : 4, on ? 9 : 3, 0, 0, on ? 1 : 0);
}

void BM_WidescreenSitesCost(benchmark::State& st) {
  uint64_t insns[2] = {};
  double secs[2] = {};
  for (auto _ : st) {
    for (int on = 0; on < 2; on++) {
      if (!timed_main(st, [&] { ws_sites(on != 0); }, &secs[on], &insns[on])) return;
    }
  }
  const int32_t margin = psx_ws_x_margin();
  ws_sites(false);
  const double off = insns[0] / secs[0] / 1e6, on = insns[1] / secs[1] / 1e6;
  st.counters["MIPS_off"] = off;
  st.counters["MIPS_sites"] = on;
  st.counters["ratio"] = on / off;
  fprintf(stderr,
          "guest %.1f MIPS with widescreen off, %.1f with 256 sites in every list and auto cull on (margin %d): "
          "ratio %.3f\n",
          off, on, margin, on / off);
}
BENCHMARK(BM_WidescreenSitesCost)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Cost of a mod plugin's instruction hooks at four sites the workload never
// reaches: guest MIPS without and with the plugin active for the session,
// in alternating runs of the same workload, as a ratio (with / without; the
// aim is at least 0.95).
void never_reached(CPUState*, uint32_t) {}

void mod_sites(bool on) {
  static const bool registered = [] {
    for (uint32_t i = 0; i < 4; i++)
      psx_mod_register_instruction_plugin("bench.sites", 0x801C0000u + 0x100u * i, 0x0580FFC9u, never_reached);
    return true;
  }();
  (void)registered;
  TolvaneV4::ModResolution::Plugin p;
  p.id = "bench.sites";
  p.package = "bench";
  p.feature = "sites";
  mod_plugins_install(on ? std::vector<TolvaneV4::ModResolution::Plugin>{p}
                         : std::vector<TolvaneV4::ModResolution::Plugin>{},
                      nullptr);
  mod_runtime_activate_plugins();
}

void BM_ModInstructionHooksCost(benchmark::State& st) {
  uint64_t insns[2] = {};
  double secs[2] = {};
  for (auto _ : st) {
    for (int on = 0; on < 2; on++) {
      if (!timed_main(st, [&] { mod_sites(on != 0); }, &secs[on], &insns[on])) return;
    }
  }
  mod_sites(false);
  const double off = insns[0] / secs[0] / 1e6, on = insns[1] / secs[1] / 1e6;
  st.counters["MIPS_off"] = off;
  st.counters["MIPS_hooks"] = on;
  st.counters["ratio"] = on / off;
  fprintf(stderr, "guest %.1f MIPS without mod instruction hooks, %.1f with 4 unreached sites: ratio %.3f\n", off, on,
          on / off);
}
BENCHMARK(BM_ModInstructionHooksCost)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Cost of a mod immediate site and a mod function-entry hook at addresses the
// workload never reaches: guest MIPS without and with the plugin active for
// the session (its activation chooses the site's value), in alternating
// runs of the same workload, as a ratio (with / without; the aim is at
// least 0.95). With the hook active every call the workload makes goes to
// the general executor, which offers the callee to the hooks. Measured on
// the development machine (load average 8-28, seven runs): 0.988-1.018,
// median 1.00.
int never_entered(CPUState*, uint32_t) { return 1; }
void choose_site_value(int on) {
  if (on) psx_mod_immediate_choose(0, 0);
}

void mod_entry_and_immediate(bool on) {
  static const bool registered = [] {
    psx_mod_register_function_entry_plugin("bench.entry", 0x801C1000u, never_entered);
    psx_mod_register_activation_plugin("bench.entry", choose_site_value);
    return true;
  }();
  (void)registered;
  static const TolvaneV4::ModImmediateSite site{0x801C2000u, 0x24020005u, 0, {7}};
  psx_mod_immediate_set_sites(on ? &site : nullptr, on ? 1 : 0);
  TolvaneV4::ModResolution::Plugin p;
  p.id = "bench.entry";
  p.package = "bench";
  p.feature = "entry";
  mod_plugins_install(on ? std::vector<TolvaneV4::ModResolution::Plugin>{p}
                         : std::vector<TolvaneV4::ModResolution::Plugin>{},
                      nullptr);
  mod_runtime_activate_plugins();
}

void BM_ModEntryAndImmediateCost(benchmark::State& st) {
  uint64_t insns[2] = {};
  double secs[2] = {};
  for (auto _ : st) {
    for (int on = 0; on < 2; on++) {
      if (!timed_main(st, [&] { mod_entry_and_immediate(on != 0); }, &secs[on], &insns[on])) return;
    }
  }
  const bool live = g_psx_mod_immediate_live && g_psx_mod_function_entry_hooks;
  mod_entry_and_immediate(false);
  if (!live) {
    st.SkipWithError("the plugin's site and hook were not live");
    return;
  }
  const double off = insns[0] / secs[0] / 1e6, on = insns[1] / secs[1] / 1e6;
  st.counters["MIPS_off"] = off;
  st.counters["MIPS_entry_immediate"] = on;
  st.counters["ratio"] = on / off;
  fprintf(stderr,
          "guest %.1f MIPS without mod hooks, %.1f with an unreached immediate site and function-entry hook: ratio "
          "%.3f\n",
          off, on, on / off);
}
BENCHMARK(BM_ModEntryAndImmediateCost)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
