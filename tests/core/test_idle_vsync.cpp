// Idle-loop skipping and the VSync-query replacement, driven the way the
// interrupt check and the dispatcher drive them. Loops are modelled by their
// iterations: each one charges its cycles, changes the registers the loop
// changes and notes the loop head. The next observable event is the VBlank
// (nothing else is enabled in I_MASK), placed at a chosen distance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/core/dispatch.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/vsync_query_hle.h"
#include "runtime/disc/cdrom.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/psx_precise_slice.h"
#include "tests/core/core_fixture.h"
#include "tests/disc/disc_fixtures.h"

namespace {

constexpr uint32_t kHead = 0x80012000;
constexpr uint32_t kT0 = 8;

// Brings the devices to now and puts the VBlank d cycles ahead (the second
// sync moves the service deadline onto it).
void event_in(uint32_t d) {
  psx_devices_mmio_sync();
  interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - d);
  psx_devices_mmio_sync();
}

struct Idle : ::testing::Test {
  CPUState c{};
  void SetUp() override {
    boot_core(&c);
    setenv("PSX_IDLE_SKIP", "1", 1);
    unsetenv("PSX_IDLE_SKIP_EXT");
    psx_idle_skip_reload_env();
    psx_idle_skip_set_host_writer(nullptr);
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    psx_idle_skip_set_store_counter_sites(nullptr, 0);
    psx_idle_skip_set_audited_only(0);
    psx_idle_skip_reset_tracker();
    g_precise_mode = 0;
    g_psx_call_bail = 0;
    g_idle_skip_count = 0;
    g_idle_skip_cycles = 0;
  }
  void TearDown() override {
    g_psx_track_last_store = 0;
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    unsetenv("PSX_IDLE_SKIP");
    unsetenv("PSX_IDLE_SKIP_EXT");
    psx_idle_skip_reload_env();
  }
  // One iteration of q cycles: the counter register (0 = none) counts down,
  // a device register is read when asked, then the backward branch is noted.
  void iterate(uint32_t q, uint32_t reg = kT0, bool device = false, uint32_t head = kHead) {
    psx_cycles_charge_raw(q);
    psx_devices_mmio_sync();
    if (reg) c.r[reg]--;
    if (device) psx_read_word(0x1F801074);
    psx_idle_note_check(&c, head);
  }
};

}  // namespace

TEST_F(Idle, CountdownLoopSkipsToTheEventOnItsFourthIdenticalIteration) {
  // 7 cycles an iteration, the event 1000 cycles away at the fifth note:
  // ceil(1000 / 7) = 143 iterations, or the counter's value - 1 if smaller.
  struct Case {
    uint32_t reg, start, want_k;
  } cases[] = {{kT0, 10005, 143}, {kT0, 55, 49}, {0, 0, 143}};
  for (const Case& k : cases) {
    SetUp();
    c.r[kT0] = k.start;
    event_in(1000 + 5 * 7);
    uint64_t t0 = psx_get_cycle_count();
    psx_idle_note_check(&c, kHead);
    for (int i = 0; i < 4; i++) iterate(7, k.reg);
    EXPECT_EQ(g_idle_skip_count, 0u) << "three identical iterations are not enough";
    iterate(7, k.reg);
    EXPECT_EQ(g_idle_skip_count, 1u) << "reg " << k.reg << " start " << k.start;
    EXPECT_EQ(g_idle_skip_cycles, 7u * k.want_k);
    EXPECT_EQ(psx_get_cycle_count() - t0, 35u + 7u * k.want_k);
    if (k.reg) EXPECT_EQ(c.r[kT0], k.start - 5 - k.want_k);
    EXPECT_EQ(g_idle_skip_last_pc, kHead);
  }
}

TEST_F(Idle, SkipsStopAtTheLimits) {
  struct Case {
    const char* what;
    uint32_t vblank, distance;
    bool skips;
  } cases[] = {
      {"event within one iteration", 564480, 7, false},
      {"skip of exactly 1,199,996 cycles", 2000000, 1199996, true},
      {"skip that would reach 1,200,003 cycles", 2000000, 1199997, false},
  };
  for (const Case& k : cases) {
    SetUp();
    g_psx_vblank_cycles = k.vblank;
    c.r[kT0] = 10000000;
    event_in(k.distance + 5 * 7);
    uint64_t t0 = psx_get_cycle_count();
    psx_idle_note_check(&c, kHead);
    for (int i = 0; i < 5; i++) iterate(7);
    EXPECT_EQ(g_idle_skip_count, k.skips ? 1u : 0u) << k.what;
    if (k.skips) EXPECT_EQ(psx_get_cycle_count() - t0, 35u + k.distance) << k.what;
    psx_video_timing_set_pal(1);
    psx_video_timing_set_pal(0);
  }
}

TEST_F(Idle, NothingIsSkippedWhereTimeIsObservedOrModesForbidIt) {
  struct Case {
    const char* what;
    int* flag;
    bool device;
  } cases[] = {
      {"device register read each iteration", nullptr, true},
      {"lockstep record", &g_ls_mode, false},
      {"precise slicing", &g_precise_mode, false},
  };
  for (const Case& k : cases) {
    SetUp();
    if (k.flag) *k.flag = 1;
    c.r[kT0] = 100000;
    event_in(1000);
    psx_idle_note_check(&c, kHead);
    for (int i = 0; i < 20; i++) iterate(7, kT0, k.device);
    EXPECT_EQ(g_idle_skip_count, 0u) << k.what;
    if (k.flag) *k.flag = 0;
  }
  SetUp();
  g_psx_call_bail = 1;
  event_in(1000);
  for (int i = 0; i < 20; i++) iterate(7);
  EXPECT_EQ(g_idle_skip_count, 0u) << "call bail";
  g_psx_call_bail = 0;

  SetUp();
  unsetenv("PSX_IDLE_SKIP");
  psx_idle_skip_reload_env();
  EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
  event_in(1000);
  for (int i = 0; i < 20; i++) iterate(7);
  EXPECT_EQ(g_idle_skip_count, 0u) << "switch off";
}

TEST_F(Idle, AuditedOnlyModeSkipsListedHeadsOnly) {
  const uint32_t listed = kHead + 0x40;
  psx_idle_skip_set_store_counter_sites(&listed, 1);
  psx_idle_skip_set_audited_only(1);
  c.r[kT0] = 100000;
  event_in(1000);
  for (int i = 0; i < 20; i++) iterate(7);
  EXPECT_EQ(g_idle_skip_count, 0u);
  for (int i = 0; i < 6; i++) iterate(7, kT0, false, listed);
  EXPECT_EQ(g_idle_skip_count, 1u);
}

TEST_F(Idle, MemoryCountdownIsAdvancedThroughTheHostWriter) {
  // The loop stores value - 1 to a RAM word each iteration and changes no
  // register; the skip stops one short of the count reaching zero.
  constexpr uint32_t kCounter = 0x80030000;
  setenv("PSX_IDLE_SKIP_EXT", "1", 1);
  psx_idle_skip_reload_env();
  psx_idle_skip_set_host_writer(psx_host_write_word);
  psx_idle_skip_set_store_tracker(reinterpret_cast<uint32_t*>(&g_psx_track_last_store), &g_guest_last_store_addr,
                                  &g_guest_last_store_val);
  psx_idle_skip_set_store_counter_sites(&kHead, 1);
  struct Case {
    uint32_t start, want_k;
  } cases[] = {{5000, 143}, {60, 54}};
  for (const Case& k : cases) {
    psx_idle_skip_reset_tracker();
    g_idle_skip_count = 0;
    uint32_t v = k.start;
    psx_write_word(kCounter, v);
    event_in(1000 + 5 * 7);
    psx_idle_note_check(&c, kHead);
    for (int i = 0; i < 5; i++) {
      psx_cycles_charge_raw(7);
      psx_devices_mmio_sync();
      psx_write_word(kCounter, --v);
      psx_idle_note_check(&c, kHead);
    }
    ASSERT_EQ(g_idle_skip_count, 1u) << k.start;
    EXPECT_EQ(g_idle_skip_last_quantum, 7u);
    EXPECT_EQ(psx_read_word(kCounter), k.start - 5 - k.want_k);
  }
}

TEST_F(Idle, StateLoadForgetsTheTrackedLoop) {
  c.r[kT0] = 100000;
  event_in(1000);
  psx_idle_note_check(&c, kHead);
  for (int i = 0; i < 4; i++) iterate(7);
  psx_cycles_resync_after_restore(&c);
  iterate(7);
  EXPECT_EQ(g_idle_skip_count, 0u);
}

namespace {

// A countdown loop run by the interpreter at base (its segment decides
// whether fetches are cached): addiu t0, zero, n / loop: addiu t0, t0, -1 /
// bne t0, zero, loop / nop / j base + 0x1000 / nop.
uint64_t run_countdown(CPUState* c, uint32_t n, uint32_t base = 0x80010000) {
  const uint32_t end = base + 0x1000;
  const uint32_t words[] = {0x24080000u | n, 0x2508FFFFu, 0x1500FFFEu, 0, 0x08000000u | ((end >> 2) & 0x3FFFFFF), 0};
  for (uint32_t i = 0; i < 6; i++) psx_write_word(base + 4 * i, words[i]);
  psx_icache_reload_env();
  psx_icache_reset();
  psx_cyc_batch_flush();
  uint64_t t0 = psx_get_cycle_count();
  EXPECT_EQ(dirty_ram_dispatch(c, base, end), kDirtyRamHandled);
  psx_cyc_batch_flush();
  EXPECT_EQ(c->pc, end);
  EXPECT_EQ(c->r[kT0], 0u);
  return psx_get_cycle_count() - t0;
}

}  // namespace

TEST_F(Idle, InterpretedCountdownSkipsWithoutChangingItsCycleCount) {
  // One cycle an instruction, 3 an iteration; the two cached lines the code
  // occupies refill from word 0 at 7 cycles each. Skipped iterations are
  // charged as if they ran, so the total is the same either way.
  constexpr uint32_t n = 2000;
  constexpr uint64_t total = 1 + 3 * n + 2 + 2 * 7;
  unsetenv("PSX_IDLE_SKIP");
  psx_idle_skip_reload_env();
  EXPECT_EQ(run_countdown(&c, n), total);
  EXPECT_EQ(g_idle_skip_count, 0u);
  EXPECT_EQ(run_countdown(&c, n, 0xA0010000), 5 * (1 + 3 * n + 2)) << "uncached: 4 more for every fetch";

  // The branch target is noted after each taken branch. At the sixth note
  // (t0 = n - 6) the devices were last stepped when the event was placed
  // 1026 cycles ahead, so the skip sees that distance: ceil(1026 / 3) = 342
  // iterations. The next streak meets a far VBlank and stops one short of
  // the count: n - 6 - 342 - 4 - 1 iterations.
  setenv("PSX_IDLE_SKIP", "1", 1);
  psx_idle_skip_reload_env();
  psx_idle_skip_reset_tracker();
  event_in(1 + 7 + 6 * 3 + 1000);
  EXPECT_EQ(run_countdown(&c, n), total);
  EXPECT_EQ(g_idle_skip_count, 2u);
  EXPECT_EQ(g_idle_skip_cycles, 3u * (342 + (n - 6 - 342 - 4 - 1)));
  EXPECT_EQ(g_idle_skip_last_quantum, 3u);
}

// --- VSync query ---

namespace {

constexpr uint32_t kFn = 0x80050000;
constexpr uint32_t kCounterVar = 0x80090010, kGpuPtrVar = 0x80090014, kT1PtrVar = 0x80090018,
                   kCachedVar = 0x8009001C;
constexpr uint32_t kCaller = 0x80012340;
constexpr uint32_t kSp = 0x801FFF00;

uint64_t stat(const char* key) {
  char buf[1024];
  psx_vsync_query_hle_stats_json(buf, sizeof buf);
  std::string k = std::string("\"") + key + "\":";
  const char* p = strstr(buf, k.c_str());
  return p ? strtoull(p + k.size(), nullptr, 10) : ~0ull;
}

struct Vsync : ::testing::Test {
  CPUState c{};
  void SetUp() override {
    boot_core(&c);
    unsetenv("PSX_IDLE_SKIP");
    psx_idle_skip_reload_env();
    unsetenv("PSX_ICACHE");
    psx_icache_reload_env();
    psx_icache_reset();
    g_psx_load_delay = 0;  // loads of plain RAM cost nothing: the count is steps and fetches
    g_precise_mode = 0;
    psx_vsync_query_hle_configure(kFn, kCounterVar, kGpuPtrVar, kT1PtrVar, kCachedVar);
    psx_vsync_query_hle_set_enabled(1);
    psx_vsync_query_hle_set_horizon_enabled(1);
    psx_vsync_query_hle_set_extra_horizon_enabled(1);
    psx_vsync_query_hle_set_horizon_any(0);
    psx_write_word(kCounterVar, 1234);
    psx_write_word(kGpuPtrVar, 0x1F801814);
    psx_write_word(kT1PtrVar, 0x1F801110);
    psx_write_word(kCachedVar, 1200);
    prime();
  }
  void TearDown() override { g_psx_load_delay = -1; }
  void prime(uint32_t caller = kCaller) {
    c.r[4] = 0xFFFFFFFF;
    c.r[16] = 0x1111;
    c.r[17] = 0x2222;
    c.r[29] = kSp;
    c.r[31] = caller;
    c.pc = 0;
  }
  uint64_t call_cost(int* handled, uint32_t caller = kCaller) {
    prime(caller);
    psx_cyc_batch_flush();
    uint64_t t0 = psx_get_cycle_count();
    *handled = psx_vsync_query_hle_try(&c, kFn);
    psx_cyc_batch_flush();
    return psx_get_cycle_count() - t0;
  }
};

}  // namespace

TEST_F(Vsync, QueryRunsTheRoutinePathWithItsCyclesAndResults) {
  int handled = 0;
  // 17 one-cycle steps; cold, the seven fetched lines refill from word 0 at
  // 7 cycles each; warm they hit.
  EXPECT_EQ(call_cost(&handled), 17u + 7u * 7u);
  ASSERT_EQ(handled, 1);
  EXPECT_EQ(c.r[2], 1234u);
  EXPECT_EQ(c.r[3], 1200u);
  EXPECT_EQ(c.r[16], 0x1111u);
  EXPECT_EQ(c.r[17], 0x2222u);
  EXPECT_EQ(c.r[29], kSp);
  EXPECT_EQ(c.pc, kCaller);
  EXPECT_EQ(psx_read_word(kSp - 32 + 24), kCaller) << "the routine's frame holds ra";
  EXPECT_EQ(psx_read_word(kSp - 32 + 16), 0x1111u);
  EXPECT_EQ(call_cost(&handled), 17u);
}

TEST_F(Vsync, GateFallsBackToTheTranslatedRoutine) {
  uint64_t calls = stat("calls"), mode = stat("fallback_mode"), layout = stat("fallback_layout"),
           diag = stat("fallback_diagnostic");
  c.r[4] = 0;
  EXPECT_EQ(psx_vsync_query_hle_try(&c, kFn), 0);
  EXPECT_EQ(stat("fallback_mode"), mode + 1);
  prime();
  EXPECT_EQ(psx_vsync_query_hle_try(&c, kFn + 4), 0);
  EXPECT_EQ(stat("calls"), calls + 1) << "another target is not a call of the routine";
  g_precise_mode = 1;
  EXPECT_EQ(psx_vsync_query_hle_try(&c, kFn), 0);
  EXPECT_EQ(stat("fallback_diagnostic"), diag + 1);
  g_precise_mode = 0;
  psx_write_word(kGpuPtrVar, 0x1F801810);
  uint64_t t0 = psx_get_cycle_count();
  EXPECT_EQ(psx_vsync_query_hle_try(&c, kFn), 0);
  EXPECT_EQ(stat("fallback_layout"), layout + 1);
  EXPECT_EQ(psx_get_cycle_count(), t0);
  EXPECT_EQ(c.r[29], kSp);
  psx_vsync_query_hle_set_enabled(0);
  psx_write_word(kGpuPtrVar, 0x1F801814);
  EXPECT_EQ(psx_vsync_query_hle_try(&c, kFn), 0);
  EXPECT_EQ(stat("fallback_mode"), mode + 2);
}

namespace {

// A mounted disc with a ReadN running: the drive is loading.
struct VsyncLoading : Vsync {
  static std::unique_ptr<fixtures::TempDir> dir;
  static void SetUpTestSuite() {
    using namespace fixtures;
    dir = std::make_unique<TempDir>();
    write_file(*dir / "d.bin", raw_bytes(build_data_track("LOAD", {{"SYSTEM.CNF", "", pattern(100, 1)}}, 200)));
    write_text(*dir / "d.cue", "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  }
  static void TearDownTestSuite() {
    cdrom_init(static_cast<const char*>(nullptr));
    dir.reset();
  }
  void SetUp() override {
    Vsync::SetUp();
    cdrom_init((*dir / "d.cue").string().c_str());
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801801, 0x06);
    psx_irq_set_mask_raw(1);  // only the VBlank counts as the next event
    int handled;
    call_cost(&handled);  // warm the cache: the path itself is 17 cycles
  }
  // Clock advance of one query from caller with the next event h away.
  uint64_t query_with_event(uint32_t h, uint32_t caller = kCaller) {
    event_in(h);
    int handled = 0;
    uint64_t d = call_cost(&handled, caller);
    EXPECT_EQ(handled, 1);
    return d;
  }
};
std::unique_ptr<fixtures::TempDir> VsyncLoading::dir;

}  // namespace

TEST_F(VsyncLoading, HorizonJumpsToTheNextEventFromAHorizonSite) {
  ASSERT_EQ(cdrom_load_in_progress(), 1);
  psx_vsync_query_hle_add_event_horizon_site(kCaller);
  uint64_t hits = 0, cycles = 0;
  psx_vsync_query_hle_horizon_totals(&hits, &cycles);
  EXPECT_EQ(query_with_event(10000), 10000u + 17u);
  uint64_t hits2 = 0, cycles2 = 0;
  psx_vsync_query_hle_horizon_totals(&hits2, &cycles2);
  EXPECT_EQ(hits2, hits + 1);
  EXPECT_EQ(cycles2, cycles + 10000);

  struct Case {
    uint32_t vblank, h, caller;
    uint64_t want;
  } cases[] = {
      {564480, 65, kCaller, 65 + 17},
      {2000000, 1200000, kCaller, 1200000 + 17},
      {2000000, 1200001, kCaller, 17},
      {564480, 10000, kCaller + 8, 17},  // not a listed caller
  };
  for (const Case& k : cases) {
    g_psx_vblank_cycles = k.vblank;
    EXPECT_EQ(query_with_event(k.h, k.caller), k.want) << k.h;
    psx_video_timing_set_pal(1);
    psx_video_timing_set_pal(0);
  }
  psx_irq_set_mask_raw(0);  // nothing enabled: no event at all
  EXPECT_EQ(query_with_event(10000), 17u);
}

TEST_F(VsyncLoading, ExtraSitesAndAnyCallerFollowTheirSwitches) {
  const uint32_t extra = kCaller + 0x100, other = kCaller + 0x200;
  psx_vsync_query_hle_add_extra_event_horizon_site(extra);
  uint64_t extra_hits = stat("extra_horizon_hits");
  EXPECT_EQ(query_with_event(5000, extra), 5000u + 17u);
  EXPECT_EQ(stat("extra_horizon_hits"), extra_hits + 1);
  psx_vsync_query_hle_set_extra_horizon_enabled(0);
  EXPECT_EQ(query_with_event(5000, extra), 17u);
  psx_vsync_query_hle_set_horizon_any(1);
  EXPECT_EQ(query_with_event(5000, other), 5000u + 17u);
  psx_vsync_query_hle_set_horizon_enabled(0);
  EXPECT_EQ(query_with_event(5000, other), 17u);
}

TEST_F(VsyncLoading, SiteListsIgnoreTheFortyNinthCaller) {
  for (uint32_t a = 0x80100000; stat("horizon_sites") < 48; a += 4) psx_vsync_query_hle_add_event_horizon_site(a);
  const uint32_t last = 0x80200000;
  psx_vsync_query_hle_add_event_horizon_site(last);
  psx_vsync_query_hle_add_event_horizon_site(0);
  EXPECT_EQ(stat("horizon_sites"), 48u);
  EXPECT_EQ(query_with_event(10000, last), 17u);
}
