/*
 * Checks the guest clock: how cycles are charged, held back in a batch, scaled and spent on
 * stalls, and when devices are brought up to it. Each test starts from a freshly booted core,
 * notes the clock, makes charges of known size and compares the difference. Tests that look at the
 * raw count often sync the devices first, while the load tests read through psx_get_cycle_count,
 * which includes cycles still in the batch. Many switches used here are globals, so a test that
 * changes one generally puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/timers.h"
#include "tests/core/core_fixture.h"

namespace {

// Turns load delays and register wait states on and the extra polling cost off, the setting that
// the expected numbers of the load tests start from.
class Time : public ::testing::Test {
 protected:
  CPUState ctx;
  void SetUp() override {
    boot_core(&ctx);
    g_psx_load_delay = 1;
    g_psx_mmio_wait = 1;
    g_psx_poll_proof = 0;
  }
};

TEST_F(Time, AdvanceCyclesBatchAndOverflow) {
  psx_devices_mmio_sync();
  uint64_t c0 = psx_cycle_count;
  psx_advance_cycles(0);
  EXPECT_EQ(psx_cycle_count, c0);
  // Advancing by 0 is not a no-op when a batch is open: it still moves the batch into the clock.
  g_psx_cyc_batch = 12;
  psx_advance_cycles(0);
  EXPECT_EQ(psx_cycle_count, c0 + 12);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  // Batch plus n does not fit in 32 bits: both amounts are charged.
  g_psx_cyc_batch = 0xFFFFFFF0u;
  // The sum is 0x100000010, which would wrap to 0x10 in 32 bits and lose almost the whole charge.
  psx_advance_cycles(0x20);
  EXPECT_EQ(psx_cycle_count, c0 + 12 + 0xFFFFFFF0ull + 0x20);
}

TEST_F(Time, IdleDeadlineAndBatchedCharge) {
  psx_devices_mmio_sync();
  EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + kPsxIdleServiceCycles);
  uint64_t c0 = psx_cycle_count;
  psx_cyc_charge(10);
  EXPECT_EQ(g_psx_cyc_batch_limit, kPsxCycBatchMaxCycles);
  EXPECT_EQ(psx_cycle_count, c0);  // held in the batch
  EXPECT_EQ(psx_get_cycle_count(), c0 + 10);
  psx_cyc_charge(60);  // reaches the limit: charged
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, c0 + 70);
  uint32_t acc = 5;
  // While this pointer is set, charges collect in the caller's accumulator instead of the global
  // batch. The full count still includes them: 70 + 8 = 78.
  g_psx_cyc_local_acc = &acc;
  psx_cyc_charge(3);
  EXPECT_EQ(acc, 8u);
  EXPECT_EQ(psx_get_cycle_count(), c0 + 78);
  psx_cyc_batch_flush();
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(psx_cycle_count, c0 + 78);
  // The pointer refers to a local variable, so it must be cleared before the test returns.
  g_psx_cyc_local_acc = nullptr;
}

TEST_F(Time, ServiceStepsOntoTimerEvent) {
  // Timer 0: IRQ at target 100, reset at target, repeat.
  psx_write_word(0x1F801108, 100);
  psx_write_word(0x1F801104, kTimerModeResetAtTarget | kTimerModeIrqAtTarget | kTimerModeRepeat);
  psx_write_word(0x1F801070, 0);
  uint64_t c0 = psx_cycle_count;
  // Writing the timer registers pulls the service deadline in, so that the target at cycle 100
  // cannot be passed unnoticed.
  EXPECT_LE(psx_next_service_cycle, c0 + 100);
  // One charge runs past the event. The service stops at cycle 100, where the interrupt is raised
  // and the counter reset, then covers the remaining 50 cycles, which is what the counter shows.
  psx_cycles_charge_raw(150);
  EXPECT_TRUE(psx_irq_stat() & (1u << kIrqTimer0));
  EXPECT_EQ(psx_read_word(0x1F801100), 50u);
  uint64_t fired;
  timers_get_debug(0, nullptr, nullptr, nullptr, &fired);
  EXPECT_EQ(fired, 1u);
  EXPECT_EQ(psx_cycles_synced_cycle(), c0 + 150);
}

TEST_F(Time, ConservativeSteppingIsExact) {
  psx_write_word(0x1F801108, 100);
  psx_write_word(0x1F801104, kTimerModeResetAtTarget | kTimerModeIrqAtTarget | kTimerModeRepeat);
  g_event_step_conservative = 1;
  uint64_t c0 = psx_cycle_count;
  psx_cyc_charge(30);  // never batched in this mode
  EXPECT_EQ(psx_cycle_count, c0 + 30);
  // With the 30 before it this makes 200 cycles, exactly two periods of 100. The second event
  // falls on the last cycle, so the counter reads 0.
  psx_advance_cycles(170);
  g_event_step_conservative = 0;
  EXPECT_EQ(psx_cycles_synced_cycle(), c0 + 200);
  // A deadline of 0 is already reached at whatever value the clock has, so the next charge cannot
  // skip a service.
  EXPECT_EQ(psx_next_service_cycle, 0u);
  uint64_t fired;
  timers_get_debug(0, nullptr, nullptr, nullptr, &fired);
  EXPECT_EQ(fired, 2u);
  EXPECT_EQ(psx_read_word(0x1F801100), 0u);
}

TEST_F(Time, ChargesDuringServiceOnlyAdd) {
  psx_devices_mmio_sync();
  // Marks a service as running. Charges made by device code then only move the clock: they neither
  // start a nested service nor wait in the batch, and the synced position stays behind.
  psx_in_device_service = 1;
  uint64_t c0 = psx_cycle_count, synced = psx_cycles_synced_cycle();
  psx_cycles_charge_raw(100000);
  psx_cyc_charge(5);
  EXPECT_EQ(psx_cycle_count, c0 + 100005);
  EXPECT_EQ(psx_cycles_synced_cycle(), synced);
  psx_in_device_service = 0;
}

// The hook is a plain function without a context argument, so its results are collected in a
// global.
std::vector<uint32_t> g_sample_periods;
void sample_hook(uint64_t, uint32_t periods, uint64_t) { g_sample_periods.push_back(periods); }

// Samples are taken only when a service runs, so one call may have to report several periods.
// After the first sample the next is due 1000 cycles later. The stall brings the clock to 5500,
// which is 5 whole periods, and they arrive as one call with the count 5.
TEST_F(Time, ProfileHookCountsElapsedPeriods) {
  g_sample_periods.clear();
  psx_cycle_sample_hook = sample_hook;
  psx_cycle_sample_period = 1000;
  // Makes the next charge, however small, run a service.
  psx_next_service_cycle = 0;
  psx_cycles_charge_raw(1);  // the first service arms the due cycle
  psx_cycles_charge_raw(1000);
  psx_in_device_service = 1;  // a long stall with no service
  psx_cycles_charge_raw(5500);
  psx_in_device_service = 0;
  psx_devices_mmio_sync();
  psx_cycle_sample_hook = nullptr;
  psx_cycle_sample_period = 0;
  ASSERT_EQ(g_sample_periods.size(), 2u);
  EXPECT_EQ(g_sample_periods[0], 1u);
  EXPECT_EQ(g_sample_periods[1], 5u);
}

TEST_F(Time, ClockScaleCarriesTheFraction) {
  psx_guest_cycle_scale_set(3);
  // The scale is applied as a 16-bit fixed-point reciprocal, 65536 / 3 rounded down.
  EXPECT_EQ(g_psx_gcs_recip_q16, 21845u);
  psx_devices_mmio_sync();
  uint64_t c0 = psx_cycle_count;
  std::vector<uint64_t> seen;
  for (int i = 0; i < 4; i++) {
    psx_cpu_charge(1);
    seen.push_back(psx_cycle_count - c0);
  }
  // Three charges add up to 3 * 21845 = 65535, one short of a whole cycle. The fourth makes 87380,
  // which yields one cycle and leaves 21844 as the fraction.
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 0, 0, 1}));
  EXPECT_EQ(g_psx_gcs_frac, 21844u);
  // Scales are limited to the range 1 to 64: 100 becomes 64, and 0 becomes 1.
  psx_guest_cycle_scale_set(100);
  EXPECT_EQ(psx_guest_cycle_scale_config(), 64u);
  psx_guest_cycle_scale_set(0);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(g_psx_gcs_recip_q16, kPsxQ16One);
}

TEST_F(Time, ClockScaleGates) {
  psx_guest_cycle_scale_set(4);
  psx_guest_cycle_scale_set_gated(1);
  // Gated with the gate still closed, the clock runs unscaled although 4 stays configured.
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  g_psx_gcs_frac = 123;
  psx_guest_cycle_scale_gate_open(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  // Opening the gate drops the old fraction, so a remainder from before does not leak into the
  // newly scaled time.
  EXPECT_EQ(g_psx_gcs_frac, 0u);
  psx_guest_cycle_scale_set_gated(0);

  // Three refusals: an odd address for a 2-byte value, an address outside main RAM, and a size of
  // 3.
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001001, 2, 0xFFFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1F800000, 4, 1, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000, 3, 1, 1), 0);
  // Reads the whole word and masks it to the requested size. That suffices here because the
  // predicate's address is word aligned.
  psx_guest_cycle_scale_set_ram_reader([](uint64_t a, uint64_t s) {
    uint32_t v = psx_read_word((uint32_t)a);
    return (int)(s == 1 ? (v & 0xFF) : s == 2 ? (v & 0xFFFF) : v);
  });
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000, 2, 0x1FFFF, 7), 1);
  // Adding a predicate closes the gate at once. It is then evaluated at each VBlank, so a write to
  // RAM takes effect only with the next call of psx_guest_cycle_scale_vblank.
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_write_word(0x1000, 0x10007);  // bit 16 is outside the 2-byte predicate
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  psx_write_word(0x1000, 8);
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);

  uint8_t snap[kPsxGcsSnapshotBytes];
  psx_write_word(0x1000, 7);
  psx_guest_cycle_scale_vblank();
  g_psx_gcs_frac = 0x1234;
  psx_guest_cycle_scale_snapshot(snap);
  psx_write_word(0x1000, 8);
  psx_guest_cycle_scale_vblank();
  // RAM still holds 8, which keeps the gate closed, yet the scale is 4 again: the snapshot carries
  // the gate's state and the fraction, and restoring does not evaluate the predicate anew.
  psx_guest_cycle_scale_restore(snap);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  EXPECT_EQ(g_psx_gcs_frac, 0x1234u);
  psx_guest_cycle_scale_ram_gate_clear();
  psx_guest_cycle_scale_set_ram_reader(nullptr);
}

int g_overruns;
void on_overrun() { g_overruns++; }

// Time charged in a frozen span must leave no trace. The open batch of 7 is there to show that the
// save covers cycles not yet in the clock as well as the count and the deadline.
TEST_F(Time, FrozenSpanDiscardsItsTime) {
  psx_write_word(0x1F801104, 0);  // timer 0 free running
  uint32_t t0 = psx_read_word(0x1F801100);
  psx_cyc_charge(7);  // an open batch
  uint64_t count = psx_cycle_count, deadline = psx_next_service_cycle;
  uint32_t batch = g_psx_cyc_batch;
  ASSERT_EQ(batch, 7u);
  PsxCycleSpanSave save;
  g_overruns = 0;
  ASSERT_EQ(psx_cycle_freeze_begin(&save, 50000, on_overrun), 1);
  // The refused call is given the same save, so it must leave the contents from the first call
  // alone for the restore below to work.
  EXPECT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 0);  // already open
  // Charges 200000 cycles against a budget of 50000; the callback still runs only once.
  for (int i = 0; i < 10; i++) psx_cycles_charge_raw(20000);
  EXPECT_EQ(g_overruns, 1);
  EXPECT_EQ(psx_read_word(0x1F801100), t0);  // devices did not move
  psx_cycle_freeze_end(&save);
  EXPECT_EQ(psx_cycle_count, count);
  EXPECT_EQ(psx_next_service_cycle, deadline);
  EXPECT_EQ(g_psx_cyc_batch, batch);
  EXPECT_EQ(g_psx_guest_time_frozen, 0u);
}

// An uncharged span is rolled back only if it stays within its budget. The first span charges 600
// of 1000, so ending it returns 1 and the clock is back at c0. The second goes over, so time
// thaws, all its cycles are kept and ending it returns 0.
TEST_F(Time, UnchargedSpanThawsPastItsBudget) {
  PsxCycleSpanSave save;
  uint64_t c0 = psx_cycle_count;
  ASSERT_EQ(psx_cycle_uncharged_begin(&save, 1000), 1);
  psx_cycles_charge_raw(600);
  EXPECT_EQ(psx_cycle_uncharged_counted(), 600u);
  EXPECT_EQ(psx_cycle_uncharged_end(&save), 1);
  EXPECT_EQ(psx_cycle_count, c0);

  ASSERT_EQ(psx_cycle_uncharged_begin(&save, 1000), 1);
  psx_cycles_charge_raw(0x4000);  // reaches the frozen deadline: budget exceeded
  psx_cycles_charge_raw(10);
  EXPECT_EQ(g_psx_guest_time_frozen, 0u);
  EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);
  EXPECT_EQ(psx_cycle_count, c0 + 0x4000 + 10);
}

// During replay, advances go to a separate clock that starts at the given value, here 5000, and is
// returned at the end as 5100. The real clock never moves.
TEST_F(Time, ReplayClock) {
  uint64_t c0 = psx_cycle_count;
  EXPECT_EQ(psx_cycle_replay_begin(5), 0);  // replay flag not set
  g_ls_replay_active = 1;
  psx_advance_cycles(100);  // dropped without a replay clock
  EXPECT_EQ(psx_cycle_count, c0);
  ASSERT_EQ(psx_cycle_replay_begin(5000), 1);
  psx_advance_cycles(100);
  EXPECT_EQ(psx_cycle_replay_end(), 5100u);
  EXPECT_EQ(psx_cycle_count, c0);
  g_ls_replay_active = 0;
}

// --- timed loads ---

struct LoadCase {
  const char* name;
  uint32_t addr;
  int size;
  int mmio_wait;
  uint64_t first;   // with no load pending before it
  uint64_t second;  // right after another load
};

TEST_F(Time, TimedLoadCharges) {
  // Each sum is one cycle for the instruction plus the cost of the access. Right after another
  // load that cost is two cycles lower, for example 7 and then 5 for RAM. The scratchpad has no
  // access cost, so both of its loads take one cycle. The last row shows the CD-ROM word falling
  // from 28 to 4 without wait states.
  const LoadCase cases[] = {
      {"ram", 0x80001000, 4, 1, 1 + 7, 1 + 5},  {"ram byte", 0x80001001, 1, 1, 1 + 7, 1 + 5},
      {"scratch", 0x1F800010, 4, 1, 1, 1},      {"bios", 0xBFC00000, 4, 1, 1 + 4, 1 + 2},
      {"cdrom", 0x1F801800, 4, 1, 1 + 28, 1 + 26}, {"cdrom half", 0x1F801800, 2, 1, 1 + 16, 1 + 14},
      {"spu half", 0x1F801C00, 2, 1, 1 + 20, 1 + 18}, {"dma", 0x1F8010F0, 4, 1, 1 + 5, 1 + 3},
      {"cdrom no wait", 0x1F801800, 4, 0, 1 + 4, 1 + 2},
  };
  for (const LoadCase& c : cases) {
    // A fresh boot per case, since a load left pending by the previous case would turn the first
    // measurement into a second one.
    boot_core(&ctx);
    g_psx_mmio_wait = c.mmio_wait;
    psx_devices_mmio_sync();
    auto load = [&](uint32_t rt) {
      if (c.size == 4) psx_cyc_load_word_slow(&ctx, c.addr, rt, 1);
      else if (c.size == 2) psx_cyc_load_half_slow(&ctx, c.addr, rt, 1);
      else psx_cyc_load_byte(&ctx, c.addr, rt, 1);
    };
    uint64_t t0 = psx_get_cycle_count();
    load(2);
    uint64_t t1 = psx_get_cycle_count();
    load(3);
    uint64_t t2 = psx_get_cycle_count();
    EXPECT_EQ(t1 - t0, c.first) << c.name;
    EXPECT_EQ(t2 - t1, c.second) << c.name;
    // The register is still recorded as pending, but with no cycles left to wait for.
    if (c.addr == 0x1F800010) {
      EXPECT_EQ(ctx.ld_pending_cycles, 0) << c.name;
    }
    EXPECT_EQ(ctx.ld_pending_reg, 3) << c.name;
  }
  g_psx_mmio_wait = 1;
}

TEST_F(Time, TimedLoadSwitchesAndPollProof) {
  psx_write_word(0x1000, 0x5A5A);
  // With load delays off, the value is still read but nothing is charged and no load is left
  // pending.
  g_psx_load_delay = 0;
  uint64_t t0 = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x80001000, 2, 1), 0x5A5Au);
  EXPECT_EQ(psx_get_cycle_count(), t0);
  EXPECT_EQ(ctx.ld_pending_reg, kPsxLdNoReg);
  g_psx_load_delay = 1;
  g_psx_poll_proof = 3;
  t0 = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x80001000, 2, 1), 0x5A5Au);
  // Polling cost applies to the RAM load, making 1 + 7 + 3 = 11. The BIOS load after it pays only
  // its normal follow-up cost of 1 + 2.
  EXPECT_EQ(psx_get_cycle_count() - t0, 1u + 7 + 3);
  t0 = psx_get_cycle_count();
  psx_cyc_load_word_slow(&ctx, 0xBFC00000, 3, 1);
  EXPECT_EQ(psx_get_cycle_count() - t0, 1u + 2);
  g_psx_poll_proof = 0;
  // A stall counter left by the step is consumed instead of a cycle.
  ctx.ld_stall_reg = 5;
  ctx.ld_stall[5] = 2;
  t0 = psx_get_cycle_count();
  // The scratchpad adds no access cost, so the step is the only thing that could move the clock,
  // and it takes its cycle from the counter, 2 becoming 1.
  psx_cyc_load_word_timing_only(&ctx, 0x1F800000, 6, 1);
  EXPECT_EQ(psx_get_cycle_count(), t0);
  EXPECT_EQ(ctx.ld_stall[5], 1);
}

// Unlike a normal step, this read does not turn the pending load into a stall: the 5 cycles of
// register 9 vanish instead of moving to ld_stall[9].
TEST_F(Time, Lwc2ReadDropsThePendingLoad) {
  psx_write_word(0x2000, 0x77);
  ctx.ld_pending_reg = 9;
  ctx.ld_pending_cycles = 5;
  ctx.ld_last_reg = 4;
  uint64_t t0 = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x80002000), 0x77u);
  EXPECT_EQ(psx_get_cycle_count() - t0, 4u);
  EXPECT_EQ(ctx.ld_pending_reg, kPsxLdNoReg);
  EXPECT_EQ(ctx.ld_stall[9], 0);
}

// A step charges one cycle and moves the pending load's 3 cycles into the counter of its register,
// which becomes the one that later steps draw from.
TEST_F(Time, CycStepRetiresThePendingLoad) {
  ctx.ld_pending_reg = 7;
  ctx.ld_pending_cycles = 3;
  uint64_t t0 = psx_get_cycle_count();
  psx_cyc_step(&ctx, 1u << 7);
  EXPECT_EQ(psx_get_cycle_count() - t0, 1u);
  EXPECT_EQ(ctx.ld_stall[7], 3);
  EXPECT_EQ(ctx.ld_last_reg, 7);
  EXPECT_EQ(ctx.ld_pending_reg, kPsxLdNoReg);
  EXPECT_EQ(ctx.ld_stall_reg, 7);
  psx_cyc_step(&ctx, 1u << 7);  // consumes a stall cycle, then clears register 7's counter
  EXPECT_EQ(psx_get_cycle_count() - t0, 1u);
  EXPECT_EQ(ctx.ld_stall[7], 0);
}

// --- multiply/divide and GTE ---

TEST_F(Time, MultiplyLatencyTable) {
  // The values sit on both sides of each boundary. Negative operands are judged by their
  // significant bits, so -0x800 still counts as short while 0x800 does not.
  const struct {
    int32_t rs;
    uint32_t cycles;
  } s[] = {{-1, 7}, {0x7FF, 7}, {0x800, 10}, {0xFFFFF, 10}, {0x100000, 14}, {-0x800, 7}, {-0x801, 10}};
  for (auto& c : s) EXPECT_EQ(psx_mult_latency_s(c.rs), c.cycles) << c.rs;
  // The same bits as -1, but unsigned they are a full-width operand and take the longest time.
  EXPECT_EQ(psx_mult_latency_u(0xFFFFFFFFu), 14u);
  EXPECT_EQ(psx_mult_latency_u(5), 7u);
}

TEST_F(Time, MulDivReadyCycles) {
  psx_devices_mmio_sync();
  uint64_t now = psx_cycle_count;
  EXPECT_EQ(psx_muldiv_set(&ctx, 10), now + 10);
  psx_cycles_charge_raw(9);
  psx_muldiv_stall(&ctx);  // ready one cycle ahead: nothing charged, pulled back
  EXPECT_EQ(psx_cycle_count, now + 9);
  EXPECT_EQ(ctx.muldiv_ready, now + 9);
  psx_muldiv_set(&ctx, kPsxDivLatencyCycles);
  ctx.ld_stall_reg = 4;
  ctx.ld_stall[4] = 50;
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_cycle_count, now + 9 + 37);
  // Waiting for the divider also runs down the load stall: 50 - 37 = 13.
  EXPECT_EQ(ctx.ld_stall[4], 13);
  // Clock scale 2: a divide takes 18 or 19 cycles depending on the fraction.
  psx_guest_cycle_scale_set(2);
  // 37 / 2 is 18.5. The first divide takes 18 and leaves half a cycle in the fraction, which makes
  // the second take 19.
  uint64_t a = psx_muldiv_set(&ctx, 37) - psx_cycle_count;
  uint64_t b = psx_muldiv_set(&ctx, 37) - psx_cycle_count;
  EXPECT_EQ(a, 18u);
  EXPECT_EQ(b, 19u);
}

TEST_F(Time, GteCommandsQueue) {
  EXPECT_EQ(psx_gte_cmd_latency(0x0180001), 14u);  // RTPS
  EXPECT_EQ(psx_gte_cmd_latency(0x30), 22u);       // RTPT
  EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38u);
  EXPECT_EQ(psx_gte_cmd_latency(0x2E), 4u);
  EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
  psx_devices_mmio_sync();
  uint64_t now = psx_cycle_count;
  psx_gte_set(&ctx, 22);
  psx_gte_set(&ctx, 14);  // waits for the first, then starts
  EXPECT_EQ(psx_cycle_count, now + 22);
  EXPECT_EQ(ctx.gte_ready, now + 36);
  // At now + 22 the second command has 14 cycles left. The read waits them out and also records
  // them as the pending cycles of register 8. The next read finds nothing left to wait for.
  psx_gte_read(&ctx, 8);
  EXPECT_EQ(ctx.ld_pending_cycles, 14);
  EXPECT_EQ(ctx.ld_pending_reg, 8);
  EXPECT_EQ(psx_cycle_count, now + 36);
  psx_gte_read(&ctx, 9);
  EXPECT_EQ(ctx.ld_pending_cycles, 0);
}

}  // namespace
