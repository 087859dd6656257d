// The debug server's runtime hooks: the environment read at start, the
// display, fingerprint and trace rings, input overrides reaching the serial
// port's pads, and the pc probe and cycle watch on an interpreted loop.
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/platform/platform_time.h"
#include "runtime/sio/sio.h"
#include "tests/core/core_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

CPUState g_ctx;

// Restarts the server with exactly the given variables set; returns what it
// printed on standard output and standard error.
std::string restart(const std::vector<std::pair<const char*, const char*>>& env) {
  static const char* kVars[] = {"PSX_DEBUG_INITIAL_PAD_TYPE", "PSX_ND_INTRO_PROBE", "PSX_PC_PROBE",
                                "PSX_CYC_WATCH", "PSX_CYC_WATCH_N", "PSX_FN_FILTER", "PSX_WTRACE_BOOT_RANGES",
                                "PSX_FNTRACE_ARM"};
  debug_server_shutdown();
  for (const char* v : kVars) unsetenv(v);
  for (auto& [k, v] : env) setenv(k, v, 1);
  s_input = DebugInputOverrides{};
  fntrace_arm_clear();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int listening = 0;
  for (int i = 0; i < 200 && !listening; ++i) {
    debug_server_init(22000 + int((::getpid() * 11 + i * 137) % 28000));
    debug_server_get_status(&listening, nullptr, nullptr);
  }
  std::string out = testing::internal::GetCapturedStdout();
  out += testing::internal::GetCapturedStderr();
  EXPECT_TRUE(listening);
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DebugHooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    memory_init(nullptr);
    gpu_init();
    std::memset(&g_ctx, 0, sizeof g_ctx);
    debug_server_set_cpu(&g_ctx);
  }
  static void TearDownTestSuite() { debug_server_shutdown(); }
};

TEST_F(DebugHooks, StartReadsTheEnvironmentAndBadValuesFallBack) {
  // Pad type: only 0, 1 or 2 arm anything.
  for (const char* bad : {"3", "1x", "", "-1"}) {
    std::string out = restart({{"PSX_DEBUG_INITIAL_PAD_TYPE", bad}});
    EXPECT_TRUE(has(out, std::string("invalid PSX_DEBUG_INITIAL_PAD_TYPE='") + bad + "' (expected 0, 1, or 2)")) << out;
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    EXPECT_EQ(debug_server_get_input_override(), -1);
  }
  std::string out = restart({{"PSX_DEBUG_INITIAL_PAD_TYPE", "0x2"}});
  EXPECT_TRUE(has(out, "tolvane: debug cold-boot pad type=2")) << out;
  EXPECT_EQ(debug_server_get_pad_type_override(), 2);
  uint8_t axes[4];
  ASSERT_EQ(debug_server_get_axis_override(axes), 1);
  EXPECT_EQ(axes[0] & axes[1] & axes[2] & axes[3], 0x80);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);  // held without a frame limit

  // Cycle watch hits: clamped to 1..1024, 16 when absent or not a number.
  struct {
    const char* n;
    uint32_t want;
  } hits[] = {{"5000", 1024}, {"0", 1}, {"7", 7}, {"abc", 16}, {nullptr, 16}};
  for (auto& c : hits) {
    if (c.n)
      restart({{"PSX_CYC_WATCH_N", c.n}});
    else
      restart({});
    EXPECT_EQ(s_cyc_watch.max_hits, c.want) << (c.n ? c.n : "(absent)");
    EXPECT_FALSE(s_cyc_watch.armed);
  }
  out = restart({{"PSX_CYC_WATCH", "0x80010004 - 0x80010020"}, {"PSX_CYC_WATCH_N", "3"}});
  EXPECT_TRUE(has(out, "tolvane: cyc_watch armed from boot pc=0x80010004 end=0x80010020 n=3")) << out;
  EXPECT_TRUE(s_cyc_watch.armed && s_cyc_watch.region);
  EXPECT_EQ(s_cyc_watch.end_phys, 0x00010020u);
  restart({{"PSX_CYC_WATCH", "0x80010004-"}});
  EXPECT_FALSE(s_cyc_watch.armed);

  // Pc probe: the preset first, then the list; 29-bit, no zero, no duplicates, at most 16.
  out = restart({{"PSX_PC_PROBE", "0x80010000, 0x00010000\t0x80010010\n0,junk"}});
  EXPECT_TRUE(has(out, "tolvane: pc_probe armed (2 pcs)")) << out;
  EXPECT_EQ(s_pc_probe.slots[1].pc, 0x00010010u);
  EXPECT_EQ(s_pc_probe.sample_max, 48);
  restart({{"PSX_ND_INTRO_PROBE", "9"},
           {"PSX_PC_PROBE", "0x1000 0x2000 0x3000 0x4000 0x5000 0x6000 0x7000 0x8000 0x9000"}});
  EXPECT_EQ(s_pc_probe.n_pcs, 16);
  EXPECT_EQ(s_pc_probe.slots[0].pc, 0x00044580u);
  EXPECT_EQ(s_pc_probe.slots[15].pc, 0x7000u);
  out = restart({{"PSX_ND_INTRO_PROBE", "0"}});
  EXPECT_FALSE(s_pc_probe.armed);
  EXPECT_FALSE(has(out, "pc_probe armed"));

  // Function filter and function-trace arming.
  restart({{"PSX_FN_FILTER", "0x80010000 : 0x80020000"}, {"PSX_FNTRACE_ARM", "0x80010000;all, zz 0x80010000"}});
  EXPECT_EQ(s_fn_filter_lo, 0x80010000u);
  EXPECT_EQ(s_fn_filter_hi, 0x80020000u);
  EXPECT_EQ(fntrace_arm_count(), 1);
  EXPECT_EQ(fntrace_arm_records_all(), 1);
  restart({{"PSX_FN_FILTER", "0x2-0x1"}});
  EXPECT_EQ(s_fn_filter_lo, 0u);
  EXPECT_EQ(s_fn_filter_hi, 0xFFFFFFFFu);

  // Extra write-trace ranges: a fault refuses the whole list.
  struct {
    const char* text;
    const char* reason;
    int boot_ranges;
  } ranges[] = {
      {"1000-2000, 3000-4000", nullptr, 3},
      {"1000-2000,3000-2000", "range 2: hi must exceed lo (physical)", 1},
      {"80001000-1000", "range 1: hi must exceed lo (physical)", 1},
      {"10x0-2000", "range 1: expected hex lo-hi", 1},
      {"1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2", "more than 8 ranges", 1},
  };
  for (auto& c : ranges) {
    out = restart({{"PSX_WTRACE_BOOT_RANGES", c.text}});
    if (c.reason)
      EXPECT_TRUE(has(out, std::string("tolvane: PSX_WTRACE_BOOT_RANGES refused (") + c.reason +
                               "); no extra write-ring ranges armed"))
          << c.text << ": " << out;
    else
      EXPECT_FALSE(has(out, "refused")) << out;
    EXPECT_EQ(s_wtrace_boot_range_count, c.boot_ranges) << c.text;
    EXPECT_EQ(s_wtrace_trans_range_count, c.boot_ranges) << c.text;
    EXPECT_EQ(s_wtrace_range_count, 22);
  }
  EXPECT_EQ(s_wtrace_ranges[21].lo, 0x7260u);
  EXPECT_EQ(s_mmio_read_ranges[1].hi, 0x1F801078u);
}

// Writes a marker for frame f into VRAM, then records the frame.
void record_marked_frame() {
  uint16_t* vram = gpu_get_vram();
  vram[7] = uint16_t(s_frame_count * 3 + 1);
  debug_server_record_frame();
}

TEST_F(DebugHooks, DisplayAndFingerprintRingsWrapAndKeepOrder) {
  restart({});
  gpu_write_gp1(0x00000000u);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
  gpu_write_gp1(0x07000000u | (0x100u << 10) | 0x010u);
  gpu_write_gp1(0x03000000u);  // display on
  const uint64_t fp_total = s_fp_total;
  for (int i = 0; i < 70; ++i) record_marked_frame();
  // Read once: turning the ring off now changes nothing.
  setenv("PSX_DISPLAY_RING", "0", 1);
  record_marked_frame();
  unsetenv("PSX_DISPLAY_RING");
  const uint64_t last = s_frame_count - 1;
  EXPECT_EQ(debug_disp_ring_get(last - 64), nullptr);  // overwritten
  EXPECT_EQ(debug_disp_ring_get(last + 1), nullptr);   // not yet recorded
  for (uint64_t f = last - 63; f <= last; ++f) {
    const DispRingSlot* s = debug_disp_ring_get(f);
    ASSERT_NE(s, nullptr) << f;
    EXPECT_EQ(s->vram[7], uint16_t(f * 3 + 1)) << f;
    EXPECT_GT(s->disp.width, 0);
  }
  EXPECT_EQ(s_fp_total - fp_total, 71u);
  for (uint64_t k = 1; k <= 71; ++k) {
    const FpRecord& r = s_fp_ring[(s_fp_head - k) % kFpRingSlots];
    EXPECT_EQ(r.frame, uint32_t(last + 1 - k));
    EXPECT_EQ(r.lanes[0], kFpInit);
  }
  // A disabled display leaves its frame's slot invalid.
  gpu_write_gp1(0x03000001u);
  record_marked_frame();
  EXPECT_EQ(debug_disp_ring_get(s_frame_count - 1), nullptr);

  // A reset on state load restarts the fingerprint.
  s_fp[2] = 5;
  s_fp_reset_on_load = 1;
  debug_server_note_savestate_loaded();
  s_fp_reset_on_load = 0;
  EXPECT_EQ(s_fp[2], kFpInit);
  EXPECT_EQ(s_fp_total, 0u);
}

std::string emit(void (*fn)(FILE*, int), int n) {
  char buf[4096] = {};
  FILE* f = fmemopen(buf, sizeof buf - 1, "w");
  fn(f, n);
  std::fclose(f);
  return buf;
}

TEST_F(DebugHooks, TraceRingEmittersGiveTheNewestOldestFirst) {
  restart({});
  for (auto fn : {debug_server_freeze_dump_wtrace_all_json, debug_server_freeze_dump_wtrace_json,
                  debug_server_freeze_dump_fn_entry_json, debug_server_freeze_dump_thread_trace_json,
                  debug_server_freeze_dump_restore_trace_json, debug_server_freeze_dump_sio_pc_json,
                  debug_server_freeze_dump_dirty_block_json})
    EXPECT_EQ(emit(fn, 10), "[]");
  debug_server_freeze_dump_wtrace_all_json(nullptr, 10);  // a null file writes nothing
  // The serial port's register writes: the newest n, oldest first.
  for (uint32_t v : {0x01u, 0x42u, 0x99u}) debug_server_log_sio_write(0x1F801040u, v, 1);
  const std::string sio = emit(debug_server_freeze_dump_sio_pc_json, 2);
  EXPECT_EQ(sio.find("\"value\":\"0x0001\""), std::string::npos) << sio;
  EXPECT_LT(sio.find("{\"seq\":1,"), sio.find("{\"seq\":2,")) << sio;
  EXPECT_LT(sio.find("\"value\":\"0x0042\""), sio.find("\"value\":\"0x0099\"")) << sio;
  EXPECT_NE(sio.find("\"addr\":\"0x1F801040\""), std::string::npos) << sio;
  EXPECT_EQ(s_trace_rings[kRingWtraceAll].capacity, 4194304u);
  EXPECT_EQ(s_trace_rings[kRingGp1].capacity, 524288u);

  // Fill the function-entry ring past its end; one record torn.
  TraceRing& r = s_trace_rings[kRingFnEntry];
  auto* e = static_cast<FnEntryRecord*>(r.buf);
  const uint64_t total = uint64_t(r.capacity) + 3;
  for (uint64_t s : {total - 4, total - 3, total - 2, total - 1}) {
    FnEntryRecord& rec = e[s % r.capacity];
    rec = FnEntryRecord{};
    rec.seq = s;
    rec.func = 0x80010000u + uint32_t(s - (total - 4)) * 4;
  }
  r.total = total;
  std::string out = emit(debug_server_freeze_dump_fn_entry_json, 3);
  EXPECT_EQ(out.find("\"func\":\"0x80010000\""), std::string::npos) << out;
  EXPECT_LT(out.find("0x80010004"), out.find("0x80010008"));
  EXPECT_LT(out.find("0x80010008"), out.find("0x8001000C"));
  e[(total - 2) % r.capacity].seq = 1;  // torn: skipped
  out = emit(debug_server_freeze_dump_fn_entry_json, 3);
  EXPECT_EQ(out.find("0x80010008"), std::string::npos) << out;
  EXPECT_EQ(out.front(), '[');
  EXPECT_EQ(out.back(), ']');
  EXPECT_TRUE(has(out, "},{\"seq\"")) << out;
  restart({});  // counters reset on start
  EXPECT_EQ(emit(debug_server_freeze_dump_fn_entry_json, 3), "[]");
}

TEST_F(DebugHooks, InputOverridesAndRouteReachThePadWords) {
  restart({});
  sio_set_pad_connected(1, 0);
  // The host samples first (no buttons), then the overrides apply.
  auto frame = [] {
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
    debug_server_apply_input_overrides();
    uint32_t words = uint32_t(sio_get_pad_buttons_slot(0)) | uint32_t(sio_get_pad_buttons_slot(1)) << 16;
    ++s_frame_count;
    return words;
  };
  s_input.port1_word = 0xFFBF;  // cross held for two frames
  s_input.port1_frames = 2;
  s_input.port2_word = 0xFFEF;
  s_input.port2_frames = 0;  // held until cleared
  s_input.connected[1] = 1;
  s_input.axis = 0x11223344u;
  s_input.axis_valid = 1;
  EXPECT_EQ(frame(), 0xFFEFFFBFu);
  EXPECT_EQ(sio_get_pad_connected(1), 1);
  uint8_t st[4];
  sio_get_pad_sticks(0, st);
  EXPECT_EQ(st[0], 0x44);
  EXPECT_EQ(st[3], 0x11);
  // Sampled twice in one frame: counts as one frame.
  sio_set_pad_state_slot(0, 0xFFFF);
  debug_server_apply_input_overrides();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBF);
  EXPECT_EQ(frame(), 0xFFEFFFBFu);
  EXPECT_EQ(frame(), 0xFFEFFFFFu);  // port 1 dropped after its two frames
  EXPECT_EQ(s_input.port1_word, -1);

  // A port-1 route waiting for a state load; steps of 0 frames are skipped.
  InputRoute& r = s_input_route;
  r = InputRoute{};
  r.steps[0] = {2, 0xAAAA};
  r.steps[1] = {0, 0x1111};
  r.steps[2] = {1, 0xBBBB};
  r.count = 3;
  r.port = 1;
  r.active = 1;
  r.wait_load = 1;
  s_input.port1_word = 0xCCCC;
  EXPECT_EQ(frame() & 0xFFFF, 0xCCCCu);
  debug_server_note_savestate_loaded();
  std::vector<uint32_t> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(frame() & 0xFFFF);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0xAAAA, 0xAAAA, 0xBBBB, 0xCCCC, 0xCCCC}));
  EXPECT_FALSE(r.active);
  EXPECT_EQ(frame() >> 16, 0xFFEFu);  // port 2 untouched by the route

  EXPECT_EQ(debug_server_get_pad_connected_override(2), -1);
  s_input = DebugInputOverrides{};
}

// A small interpreted loop: t0 counts 5 down to 0 at `loop`, then a jump to
// `done`, then NOPs up to the return address.
constexpr uint32_t kCode = 0x80010000, kLoop = 0x80010004, kDone = 0x80010020, kEnd = 0x80011000;

class DebugWatch : public ::testing::Test {
 protected:
  CPUState c{};
  void SetUp() override {
    boot_core(&c);
    const uint32_t t0 = 8;
    const uint32_t words[] = {
        (0x09u << 26) | (t0 << 16) | 5,                 // addiu t0, zero, 5
        (0x09u << 26) | (t0 << 21) | (t0 << 16) | 0xFFFF,  // loop: addiu t0, t0, -1
        (0x05u << 26) | (t0 << 21) | 0xFFFE,            // bne t0, zero, loop
        0,
        (0x02u << 26) | ((kDone >> 2) & 0x03FFFFFF),   // j done
        0,
    };
    uint8_t* ram = memory_get_ram_ptr();
    std::memset(ram + (kCode & g_psx_ram_mask), 0, kEnd - kCode + 16);
    std::memcpy(ram + (kCode & g_psx_ram_mask), words, sizeof words);
    std::memset(&s_pc_probe, 0, sizeof s_pc_probe);
    std::memset(&s_cyc_watch, 0, sizeof s_cyc_watch);
  }
  void TearDown() override {
    std::memset(&s_pc_probe, 0, sizeof s_pc_probe);
    std::memset(&s_cyc_watch, 0, sizeof s_cyc_watch);
    debug_dispatch_watch_refresh();
  }
  void run() { ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled); }
};

TEST_F(DebugWatch, PcProbeSamplesEachEntryOfTheLoop) {
  s_pc_probe.sample_max = 3;
  pc_probe_add(kLoop);
  pc_probe_add(0x80013000);  // never reached
  s_pc_probe.armed = 1;
  debug_dispatch_watch_refresh();
  run();
  const PcProbeSlot& s = s_pc_probe.slots[0];
  EXPECT_EQ(s.count, 4u);  // the taken branches back to the loop head
  EXPECT_EQ(s.t0_nonzero, 4u);
  EXPECT_EQ(s.last_t0, 1u);
  EXPECT_EQ(s_pc_probe.slots[1].count, 0u);
  ASSERT_EQ(s_pc_probe.samples_n, 3);  // the sample list is full
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s_pc_probe.samples[i].pc, kLoop);
    EXPECT_EQ(s_pc_probe.samples[i].t0, uint32_t(4 - i));
  }
  EXPECT_EQ(c.r[8], 0u);
}

TEST_F(DebugWatch, CycleWatchCountsAnchorEntriesAndSpans) {
  // Anchor only: the cycle count at each entry, disarmed when n are held.
  cyc_watch_arm(kLoop, 0, 3);
  run();
  EXPECT_FALSE(s_cyc_watch.armed);
  ASSERT_EQ(s_cyc_watch.hits, 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(s_cyc_watch.entries[i].pc, kLoop);
  const uint64_t step = s_cyc_watch.entries[1].cycles - s_cyc_watch.entries[0].cycles;
  EXPECT_GE(step, 3u);  // addiu, bne and its delay slot at least
  EXPECT_EQ(s_cyc_watch.entries[2].cycles - s_cyc_watch.entries[1].cycles, step);

  // Anchor and end: the cycles from the code's entry to the jump's target.
  cyc_watch_arm(kCode, kDone, 16);
  const uint64_t before = psx_get_cycle_count();
  run();
  ASSERT_EQ(s_cyc_watch.hits, 1u);
  EXPECT_TRUE(s_cyc_watch.armed);
  EXPECT_EQ(s_cyc_watch.entries[0].pc, kDone);
  EXPECT_GE(s_cyc_watch.entries[0].cycles, 18u);  // 18 instructions
  EXPECT_LE(s_cyc_watch.entries[0].cycles, psx_get_cycle_count() - before);
}

TEST_F(DebugWatch, DirtyBreakLatchesTheFirstTargetInItsRange) {
  s_dirty_break = DirtyBreak{};
  s_dirty_break.lo = kLoop;
  s_dirty_break.hi = kLoop + 4;
  s_dirty_break.active = 1;
  debug_dispatch_watch_refresh();
  c.r[4] = 0x1234;
  run();
  EXPECT_EQ(s_dirty_break.hits, 1u);  // latched once, then disarmed
  EXPECT_FALSE(s_dirty_break.active);
  EXPECT_EQ(s_dirty_break.target, kLoop);
  EXPECT_EQ(s_dirty_break.a0, 0x1234u);
  EXPECT_EQ(c.r[8], 0u);  // the run went on to its end
  s_dirty_break = DirtyBreak{};
}

TEST_F(DebugWatch, GameStartLatchesWhenTheTitleEntryIsFirstEntered) {
  // The interpreter's own jump reaches the entry: latched there, with the
  // low boot scratch cleared. Start-up's call clears the latch again.
  uint8_t* ram = memory_get_ram_ptr();
  std::memset(ram, 0xAB, 16);
  fntrace_set_game_range(kDone, 0);
  EXPECT_FALSE(fntrace_is_game_started());
  run();
  EXPECT_TRUE(fntrace_is_game_started());
  EXPECT_EQ(ram[0] | ram[15], 0);

  // Never entered: no latch. A dispatch to any mirror of the entry latches.
  fntrace_set_game_range(0x80013000, 0);
  run();
  EXPECT_FALSE(fntrace_is_game_started());
  fntrace_record(&c, 0xA0013000);
  EXPECT_TRUE(fntrace_is_game_started());

  // A state load sets the latch as the state had it; no entry, no latch.
  fntrace_restore_game_started(0);
  EXPECT_FALSE(fntrace_is_game_started());
  fntrace_set_game_range(0, 0);
  fntrace_record(&c, 0);
  EXPECT_FALSE(fntrace_is_game_started());
}

}  // namespace

namespace {

TEST_F(DebugHooks, PhaseSamplerCountsThePhaseEveryMillisecond) {
  restart({});  // the sampler runs from the first start on, also after a shutdown
  debug_server_shutdown();
  PhaseCounters before, after;
  debug_phase_counters(&before);
  const int saved = g_exec_phase;
  g_exec_phase = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A sampler thread kept waiting by a busy machine takes longer to count
  // ten samples (10 s at most).
  for (int i = 0; i < 1000; ++i) {
    debug_phase_counters(&after);
    if (after.samples_all - before.samples_all >= 10u && after.interp_all - before.interp_all >= 10u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_exec_phase = saved;
  debug_phase_counters(&after);
  EXPECT_GE(after.samples_all - before.samples_all, 10u);
  EXPECT_GE(after.interp_all - before.interp_all, 10u);
  uint32_t bucket[6];
  const uint64_t now_s = plat_time_ns() / 1000000000u;
  if (debug_phase_bucket(now_s, bucket)) EXPECT_GE(bucket[0], bucket[1]);

  // Translated-code hot table: seventeen addresses on one probe run; the last drops.
  const uint64_t tick = plat_time_ns() / 1000000u;
  for (uint32_t k = 0; k < 17; ++k)
    for (uint32_t rep = 0; rep <= k; ++rep) debug_phase_sample(tick, 3, 0, 0, 0x80400000u + k * 16384u);
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(debug_phase_hot_count(1, 0x80400000u + k * 16384u), k + 1) << k;
  EXPECT_EQ(debug_phase_hot_count(1, 0x80400000u + 16 * 16384u), 0u);
  debug_phase_counters(&after);
  EXPECT_EQ(after.static_drops - before.static_drops, 17u);
}

}  // namespace
