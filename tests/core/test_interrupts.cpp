#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/core_hooks.h"
#include "runtime/core/interrupts_neighbours.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/sio.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/gpu/gpu.h"
#include "tests/core/core_fixture.h"

namespace {

constexpr uint32_t kSr = 0x401;  // IEc and IM2
constexpr uint32_t kHandler = 0x80001234;
constexpr uint32_t kResume = 0x80010000;

// The guest handler each test installs; the default acknowledges everything
// and returns from the exception to EPC.
std::function<void(CPUState*, uint32_t)> g_handler;
std::vector<uint32_t> g_entries;

void rfe(CPUState* ctx) {
  uint32_t& sr = ctx->cop0[kCop0Sr];
  sr = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
  psx_rfe_mark_escape();
}

uint32_t run_handler(CPUState* ctx, uint32_t addr) {
  g_entries.push_back(addr);
  if (g_handler) g_handler(ctx, addr);
  return ctx->pc;
}

void ack_all_and_return(CPUState* ctx, uint32_t) {
  psx_write_word(0x1F801070, 0);
  ctx->r[4] = 0xDEAD;
  ctx->r[26] = 0x1111;
  ctx->hi = 77;
  rfe(ctx);
  ctx->pc = ctx->cop0[kCop0Epc];
}

class Irq : public ::testing::Test {
 protected:
  CPUState ctx;
  void SetUp() override {
    boot_core(&ctx);
    psx_write_word(0x80000080, 0x3C1A8000);  // lui k0, 0x8000
    psx_write_word(0x80000084, 0x275A1234);  // addiu k0, k0, 0x1234
    ctx.cop0[kCop0Sr] = kSr;
    for (uint32_t i = 1; i < 32; i++) ctx.r[i] = 0x100 + i;
    ctx.hi = 1;
    psx_interrupts_set_handler_runner(run_handler);
    g_handler = ack_all_and_return;
    g_entries.clear();
    psx_irq_set_mask_raw(1);
  }
  void TearDown() override { psx_interrupts_set_handler_runner(nullptr); }
};

TEST_F(Irq, CauseLineFollowsStatAndMask) {
  psx_irq_set_mask_raw(0);
  psx_irq_raise(kIrqGpu);
  EXPECT_EQ(ctx.cop0[kCop0Cause] & kCauseIp2Bit, 0u);
  psx_write_word(0x1F801074, 1u << kIrqGpu);
  EXPECT_NE(ctx.cop0[kCop0Cause] & kCauseIp2Bit, 0u);
  psx_write_word(0x1F801070, ~(1u << kIrqGpu));
  EXPECT_EQ(ctx.cop0[kCop0Cause] & kCauseIp2Bit, 0u);
}

TEST_F(Irq, NothingPendingChangesNoGuestState) {
  CPUState before = ctx;
  uint32_t fast = psx_interrupt_fast_maintenance();
  psx_check_interrupts_at(&ctx, kResume);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
  EXPECT_EQ(psx_interrupt_fast_maintenance(), fast + 1);
  EXPECT_TRUE(g_entries.empty());
}

TEST_F(Irq, DeliveryNeedsIecAndIm2) {
  psx_irq_raise(kIrqVblank);
  for (uint32_t sr : {0x400u, 0x001u}) {
    ctx.cop0[kCop0Sr] = sr;
    CPUState before = ctx;
    psx_check_interrupts_at(&ctx, kResume);
    EXPECT_TRUE(g_entries.empty());
    EXPECT_EQ(ctx.cop0[kCop0Sr], before.cop0[kCop0Sr]);
    EXPECT_EQ(ctx.cop0[kCop0Epc], before.cop0[kCop0Epc]);
    EXPECT_EQ(ctx.cop0[kCop0Cause], before.cop0[kCop0Cause]);
  }
  ctx.cop0[kCop0Sr] = kSr;
  psx_check_interrupts_at(&ctx, kResume);
  ASSERT_EQ(g_entries.size(), 1u);
  EXPECT_EQ(g_entries[0], kHandler);
}

TEST_F(Irq, DeliveryEntersHandlerAndPutsTheContextBack) {
  uint32_t seen_sr = 0, seen_k0 = 0, seen_epc = 0;
  g_handler = [&](CPUState* c, uint32_t a) {
    seen_sr = c->cop0[kCop0Sr];
    seen_k0 = c->r[26];
    seen_epc = c->cop0[kCop0Epc];
    EXPECT_EQ(psx_get_in_exception(), 1u);
    ack_all_and_return(c, a);
  };
  psx_irq_raise(kIrqVblank);
  psx_check_interrupts_at(&ctx, kResume);
  ASSERT_EQ(g_entries.size(), 1u);
  EXPECT_EQ(seen_sr, 0x404u);  // interrupt-enable stack pushed
  EXPECT_EQ(seen_k0, kHandler);
  EXPECT_EQ(seen_epc, kResume);
  // Returned to EPC (mode 1): the interrupted registers are back.
  EXPECT_EQ(ctx.r[4], 0x104u);
  EXPECT_EQ(ctx.r[26], 0x11Au);
  EXPECT_EQ(ctx.hi, 1u);
  EXPECT_EQ(ctx.cop0[kCop0Sr], kSr);
  EXPECT_EQ(psx_get_in_exception(), 0u);
  const IrqContextRecord& r = g_irqctx_ring[(g_irqctx_seq - 1) % kIrqCtxRingRecords];
  EXPECT_EQ(r.epc, kResume);
  EXPECT_EQ(r.restored, 1u);
  EXPECT_EQ(r.vblank_pending, 1u);
  EXPECT_EQ(r.v0_saved, 0x102u);
  EXPECT_EQ(psx_interrupt_last_gate(), 0x100u);
}

TEST_F(Irq, BevSelectsTheRomHandler) {
  ctx.cop0[kCop0Sr] = kSr | (1u << 22);
  psx_irq_raise(kIrqVblank);
  psx_check_interrupts_at(&ctx, kResume);
  ASSERT_EQ(g_entries.size(), 1u);
  EXPECT_EQ(g_entries[0], 0xBFC00180u);
}

TEST_F(Irq, UndispatchableResumeFallsBackToExceptionReturn) {
  g_handler = [](CPUState* c, uint32_t) {
    psx_write_word(0x1F801070, 0);
    c->r[5] = 0;
    c->pc = 0x12345;  // anywhere: the registers are always put back after a fallback
  };
  psx_irq_raise(kIrqVblank);
  psx_check_interrupts_at(&ctx, 0);
  ASSERT_EQ(g_entries.size(), 1u);
  const IrqContextRecord& r = g_irqctx_ring[(g_irqctx_seq - 1) % kIrqCtxRingRecords];
  EXPECT_EQ(r.epc, kPsxExceptionReturnAddr);
  EXPECT_EQ(r.reason, 3u);
  EXPECT_EQ(ctx.r[5], 0x105u);
  EXPECT_EQ(ctx.cop0[kCop0Sr], kSr);  // popped on the handler's behalf
}

TEST_F(Irq, CooldownAfterAHandler) {
  struct Case {
    const char* name;
    uint32_t bits;  // raised before the delivery
    uint32_t ack;   // acknowledged by the handler (written as zeros)
    uint64_t cooldown;
  };
  const Case cases[] = {
      {"acknowledged", 1u, 1u, 128},
      {"nothing acknowledged", 1u, 0u, 8192},
      {"port acknowledged", 1u | 0x80u, 0x80u, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    psx_irq_set_mask_raw(0x81);
    g_handler = [&](CPUState* cx, uint32_t) {
      psx_write_word(0x1F801070, ~c.ack);
      rfe(cx);
      cx->pc = cx->cop0[kCop0Epc];
    };
    for (uint32_t b = 0; b < 11; b++)
      if (c.bits & (1u << b)) psx_irq_raise(b);
    psx_check_interrupts_at(&ctx, kResume);
    uint64_t remaining = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, &remaining, nullptr, nullptr);
    EXPECT_EQ(remaining, c.cooldown) << c.name;
    psx_irq_raise(kIrqVblank);
    psx_check_interrupts_at(&ctx, kResume);
    EXPECT_EQ(g_entries.size(), c.cooldown ? 1u : 2u) << c.name;
    if (c.cooldown) {
      EXPECT_EQ(psx_interrupt_last_gate(), 0x202u) << c.name;
      psx_cycles_charge_raw(c.cooldown);
      psx_check_interrupts_at(&ctx, kResume);
      EXPECT_EQ(g_entries.size(), 2u) << c.name;
    }
  }
}

TEST_F(Irq, NestingIsLimitedToOneLevel) {
  int depth = 0;
  uint32_t inner_gate = 0;
  g_handler = [&](CPUState* c, uint32_t) {
    depth++;
    psx_write_word(0x1F801070, 0);
    c->cop0[kCop0Sr] |= kSr;  // the handler re-enables interrupts
    psx_irq_set_mask_raw(0x7FF);
    psx_irq_raise(depth == 1 ? kIrqGpu : kIrqCdrom);
    psx_check_interrupts_at(c, 0x80020000);
    if (depth == 2) inner_gate = psx_interrupt_last_gate();
    psx_write_word(0x1F801070, 0);
    rfe(c);
    c->pc = c->cop0[kCop0Epc];
  };
  psx_irq_raise(kIrqVblank);
  psx_check_interrupts_at(&ctx, kResume);
  EXPECT_EQ(g_entries.size(), 2u);  // outer and one nested delivery
  EXPECT_EQ(inner_gate, 0x201u);
  EXPECT_EQ(psx_get_in_exception(), 0u);
}

TEST_F(Irq, EscapesEndTheHandler) {
  // Outside an exception nothing escapes.
  EXPECT_EQ(psx_restore_state_escape(), 0);
  EXPECT_EQ(psx_rfe_mark_escape(), 0u);
  EXPECT_EQ(g_rfe_escape_pending, 0u);

  bool after_escape = false;
  uint32_t reason_seen = 99;
  g_handler = [&](CPUState* c, uint32_t) {
    psx_write_word(0x1F801070, 0);
    EXPECT_EQ(psx_rfe_mark_escape(), 1u);
    EXPECT_EQ(g_rfe_escape_pending, 1u);
    c->pc = kPsxExceptionReturnAddr;
    psx_rfe_escape_check(c);  // at the exception-return address: no escape
    reason_seen = g_exc_escape_reason;
    c->pc = 0x80030000;
    psx_rfe_escape_check(c);
    after_escape = true;
  };
  psx_irq_raise(kIrqVblank);
  psx_check_interrupts_at(&ctx, kResume);
  EXPECT_EQ(g_entries.size(), 1u);
  EXPECT_FALSE(after_escape);
  EXPECT_EQ(reason_seen, 1u);
  EXPECT_EQ(g_rfe_escape_pending, 0u);
  EXPECT_EQ(psx_get_in_exception(), 0u);

  // A state restored inside the handler dispatches again at the restored pc.
  SetUp();
  g_handler = [&](CPUState* c, uint32_t addr) {
    if (addr == kHandler) {
      c->pc = 0x80040000;
      psx_restore_state_escape();
      ADD_FAILURE() << "restore escape returned";
    }
    psx_write_word(0x1F801070, 0);
    c->pc = kPsxExceptionReturnAddr;
    psx_exception_longjmp();
  };
  psx_irq_raise(kIrqVblank);
  psx_check_interrupts_at(&ctx, kResume);
  ASSERT_EQ(g_entries.size(), 2u);
  EXPECT_EQ(g_entries[1], 0x80040000u);
  EXPECT_EQ(g_irqctx_ring[(g_irqctx_seq - 1) % kIrqCtxRingRecords].restore_count, 1u);
}

TEST_F(Irq, DispatchEntryChecksOncePerCycleAndPc) {
  // A handler that acknowledges nothing leaves the interrupt pending behind a cooldown,
  // so the next checks are full checks that end at the cooldown gate.
  g_handler = [](CPUState* c, uint32_t) {
    rfe(c);
    c->pc = c->cop0[kCop0Epc];
  };
  psx_irq_raise(kIrqVblank);
  psx_check_interrupts_at(&ctx, kResume);
  ASSERT_EQ(g_entries.size(), 1u);
  uint64_t e0, e1, e2;
  psx_interrupt_check_path_diag(&e0, nullptr, nullptr, nullptr, nullptr, nullptr);
  psx_check_interrupts_dispatch_entry(&ctx, 0x80050000);
  psx_interrupt_check_path_diag(&e1, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(e1, e0 + 1);
  EXPECT_EQ(psx_interrupt_last_gate(), 0x202u);
  EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(0xA0050000));
  psx_check_interrupts_dispatch_entry(&ctx, 0x80050000);
  psx_interrupt_check_path_diag(&e2, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(e2, e1);
  psx_check_interrupts_dispatch_entry(&ctx, 0x80050004);  // another pc checks again
  psx_interrupt_check_path_diag(&e2, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(e2, e1 + 1);
}

TEST_F(Irq, LatchesAndHostCalls) {
  psx_irq_arm_compiled_resume_pc(0x80010002);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
  psx_irq_arm_compiled_resume_pc(0x80010004);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80010004u);
  EXPECT_EQ(psx_last_irq_check_pc(), 0x80010004u);
  psx_irq_clear_resume_latches();
  EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull);
  psx_snapshot_host_call_end();
  EXPECT_EQ(psx_snapshot_host_call_depth(), 0);
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x1235), 1);  // site 0: any pc
  psx_snapshot_host_call_begin();
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x1234), 0);
  psx_snapshot_host_call_end();
  g_cosim_dirty_pump_site = 2;
  g_dirty_safe_resume_pc = 0x80011000;
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0xA0011000), 1);
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80011004), 0);
  g_cosim_dirty_pump_site = 5;
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe(), 0);
  g_cosim_dirty_pump_site = 0;
  g_dirty_safe_resume_pc = 0;
}

TEST_F(Irq, VblankLogLineAndHash) {
  if (g_irqctx_seq == 0) {  // an empty ring prints nothing
    testing::internal::CaptureStderr();
    interrupts_log_last_vblank_irqctx("x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  psx_irq_raise(kIrqVblank);
  psx_check_interrupts_at(&ctx, kResume);
  testing::internal::CaptureStderr();
  interrupts_log_last_vblank_irqctx(nullptr);
  std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("tolvane: rb irqctx ? vb seq=", 0), 0u) << line;
  EXPECT_NE(interrupts_cosim_hash(1), interrupts_cosim_hash(2));
}

// --- VBlank, sample events, root counters ---

TEST_F(Irq, VblankPeriodAndHoldInsideExceptions) {
  for (int pal : {0, 1}) {
    SetUp();
    psx_video_timing_set_pal(pal);
    uint32_t frame = g_psx_vblank_cycles;
    EXPECT_EQ(frame, pal ? 677376u : 564480u);
    uint64_t raised = interrupts_vblank_raise_count();
    interrupts_advance_cycles(2 * frame + 5);
    EXPECT_EQ(interrupts_vblank_raise_count(), raised + 2);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
    EXPECT_TRUE(psx_irq_stat() & 1u);
  }
  psx_video_timing_set_pal(0);

  // A 480-line interlaced mode keeps the frame period; each raised VBlank
  // flips the GPU's interlace field (GPUSTAT bit 13; bit 31 reads 0 in the
  // blank) once.
  SetUp();
  gpu_write_gp1(0x08000025u);
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
  uint32_t field = gpu_read_gpustat() & (1u << 13);
  interrupts_advance_cycles(g_psx_vblank_cycles - 1);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 13), field);
  interrupts_advance_cycles(1);
  EXPECT_NE(gpu_read_gpustat() & (1u << 13), field);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 31), 0u);
  interrupts_advance_cycles(g_psx_vblank_cycles);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 13), field);
  gpu_write_gp1(0x08000001u);

  EXPECT_EQ(psx_video_timing_set_pal(1), 1);
  EXPECT_EQ(psx_video_timing_set_pal(1), 0);
  psx_video_timing_set_pal(0);

  // Inside a handler the frame waits until the handler has returned.
  SetUp();
  uint64_t inside = 0;
  g_handler = [&](CPUState* c, uint32_t a) {
    psx_write_word(0x1F801070, 0);
    interrupts_advance_cycles(g_psx_vblank_cycles);
    inside = interrupts_vblank_raise_count();
    ack_all_and_return(c, a);
  };
  psx_irq_raise(kIrqGpu);
  psx_irq_set_mask_raw(2);
  uint64_t before = interrupts_vblank_raise_count();
  psx_check_interrupts_at(&ctx, kResume);
  EXPECT_EQ(inside, before);
  interrupts_service_scheduled_events();
  EXPECT_EQ(interrupts_vblank_raise_count(), before + 1);
}

TEST_F(Irq, EventDistances) {
  psx_write_word(0x1F801074, 0);
  EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
  psx_write_word(0x1F801074, 1);
  EXPECT_EQ(cycles_to_next_event(), g_psx_vblank_cycles - interrupts_get_cycles_since_vblank());
  // No audio pump registered: the sample event is off.
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
}

uint32_t mode_of(int n) {
  uint32_t mode;
  timers_get_debug(n, nullptr, nullptr, &mode, nullptr);
  return mode;
}
uint64_t fired_of(int n) {
  uint64_t fired;
  timers_get_debug(n, nullptr, nullptr, nullptr, &fired);
  return fired;
}

TEST_F(Irq, RootCounterModes) {
  // One-shot pulse: fires once, clears its interrupt bits, sets "reached".
  timers_write(0x1F801108, 0x1000);
  timers_write(0x1F801104, 0x18);
  psx_irq_set_state(0, 0);
  timers_advance(0x1000);
  EXPECT_TRUE(psx_irq_stat() & (1u << kIrqTimer0));
  EXPECT_EQ(timers_read(0x1F801100), 0u);
  EXPECT_EQ(mode_of(0) & 0x30, 0u);
  EXPECT_TRUE(mode_of(0) & 0x800);
  EXPECT_TRUE(timers_read(0x1F801104) & 0x800);
  EXPECT_FALSE(timers_read(0x1F801104) & 0x800);  // the read cleared it
  timers_advance(0x3000);
  EXPECT_EQ(fired_of(0), 1u);

  // A mode write restarts the count and raises the interrupt line bit.
  timers_write(0x1F801100, 0x1234);
  timers_write(0x1F801104, 0x18);
  EXPECT_EQ(timers_read(0x1F801100), 0u);
  EXPECT_EQ(timers_read(0x1F801104), 0x418u);

  // Repeat: one interrupt per target period.
  timers_write(0x1F801104, 0x58);
  timers_advance(0x3000);
  EXPECT_EQ(fired_of(0), 4u);

  // Toggle: the request line rises on the first, third, fifth hit.
  timers_write(0x1F801118, 10);
  timers_write(0x1F801114, 0xD8);
  std::vector<int> raised;
  for (int i = 0; i < 5; i++) {
    psx_irq_set_state(0, 0);
    timers_advance(10);
    raised.push_back((psx_irq_stat() >> kIrqTimer1) & 1);
    EXPECT_EQ((mode_of(1) >> 10) & 1, (uint32_t)!raised.back()) << i;
  }
  EXPECT_EQ(raised, (std::vector<int>{1, 0, 1, 0, 1}));

  // Clock sources.
  timers_write(0x1F801104, 0x100);  // dot clock: 5 cycles per tick
  timers_advance(7);
  timers_advance(7);
  EXPECT_EQ(timers_read(0x1F801100), 2u);
  timers_write(0x1F801124, 0x200);  // system clock / 8
  timers_advance(20);
  EXPECT_EQ(timers_read(0x1F801120), 2u);
  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counts, modes, targets, toggles, fracs);
  EXPECT_EQ(fracs[0], 4u);
  EXPECT_EQ(fracs[2], 4u);
  timers_write(0x1F801114, 0x100);  // lines
  timers_advance(g_psx_hblank_cycles * 3 + 1);
  EXPECT_EQ(timers_read(0x1F801110), 3u);

  // Interrupt at the wrap from 0xFFFF to 0.
  psx_irq_set_state(0, 0);
  timers_write(0x1F801124, 0x60);
  timers_write(0x1F801120, 0xFFF0);
  timers_advance(0x10);
  EXPECT_TRUE(psx_irq_stat() & (1u << kIrqTimer2));
  EXPECT_EQ(timers_read(0x1F801120), 0u);
  EXPECT_TRUE(timers_read(0x1F801124) & 0x1000);

  // A target equal to the count is hit again only after a full wrap.
  timers_write(0x1F801124, 0x10);
  timers_write(0x1F801120, 5);
  timers_write(0x1F801128, 5);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x10000u);
  EXPECT_EQ(timers_read(0x1F80110C), 0u);
  EXPECT_EQ(timers_read(0x1F801130), 0u);
}

// A snapshot taken mid-count and put back later makes the counters go on exactly
// as they did from the moment it was taken: counts, modes, targets, toggles and
// the fractional clock all come back.
TEST_F(Irq, RootCounterSnapshotRoundTrip) {
  timers_write(0x1F801104, 0x1D8);  // dot clock, repeat at target, toggle
  timers_write(0x1F801108, 9);
  timers_write(0x1F801114, 0x010);  // system clock, interrupt at target
  timers_write(0x1F801118, 300);
  timers_write(0x1F801124, 0x200);  // system clock / 8
  timers_write(0x1F801120, 0xFFF0);
  timers_advance(61);

  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counts, modes, targets, toggles, fracs);

  auto run = [] {
    std::vector<uint32_t> seen;
    for (int step = 0; step < 12; ++step) {
      timers_advance(37);
      for (uint32_t base : {0x1F801100u, 0x1F801110u, 0x1F801120u}) {
        seen.push_back(timers_read(base));
        seen.push_back(timers_read(base + 4) & 0x1C00);
      }
      seen.push_back(psx_irq_stat() & 0x70);
    }
    return seen;
  };
  psx_irq_set_state(0, 0);
  const std::vector<uint32_t> first = run();

  // Scramble every counter, then put the snapshot back.
  for (uint32_t base : {0x1F801100u, 0x1F801110u, 0x1F801120u}) {
    timers_write(base + 4, 0x300);
    timers_write(base + 8, 7);
    timers_write(base, 3);
  }
  timers_advance(1000);
  timers_set_snapshot(counts, modes, targets, toggles, fracs);
  uint16_t counts2[3], targets2[3];
  uint32_t modes2[3], toggles2[3], fracs2[3];
  timers_get_snapshot(counts2, modes2, targets2, toggles2, fracs2);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(counts2[n], counts[n]) << n;
    EXPECT_EQ(modes2[n], modes[n]) << n;
    EXPECT_EQ(targets2[n], targets[n]) << n;
    EXPECT_EQ(toggles2[n], toggles[n]) << n;
    EXPECT_EQ(fracs2[n], fracs[n]) << n;
  }
  psx_irq_set_state(0, 0);
  EXPECT_EQ(run(), first);
}

}  // namespace

// --- thread switches made by a handler ---

namespace {

constexpr uint32_t kProcess = 0x80000200, kT0 = 0x80001000, kT1 = 0x80001100;
int g_escapes;

class IrqSwitch : public Irq {
 protected:
  void SetUp() override {
    Irq::SetUp();
    psx_hle_scheduler_set_default(1);
    psx_write_word(0x108, kProcess);
    psx_write_word(kProcess, kT0);
    psx_write_word(kT1, 0x4000);
    g_handler = [](CPUState* c, uint32_t) {
      psx_write_word(0x1F801070, 0);
      psx_write_word(kProcess, kT1);  // the handler switched threads
      rfe(c);
      c->pc = c->cop0[kCop0Epc];
    };
    g_escapes = 0;
  }
  void TearDown() override {
    psx_hle_scheduler_set_default(0);
    g_psx_dispatch_depth = 0;
    Irq::TearDown();
  }
  // Runs a check; true when it escaped to the scheduler.
  bool check_escapes(uint32_t pc) {
    if (setjmp(g_scheduler_jmpbuf) == 0) {
      psx_check_interrupts_at(&ctx, pc);
      return false;
    }
    g_escapes++;
    return true;
  }
};

}  // namespace

TEST_F(IrqSwitch, SwitchAtOnceEscapesToTheScheduler) {
  psx_irq_raise(kIrqVblank);
  ASSERT_TRUE(check_escapes(kResume));
  EXPECT_EQ(g_sched_escape.kind, 1);
  EXPECT_EQ(g_sched_escape.new_tcb, kT1);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
  EXPECT_EQ(psx_get_in_exception(), 0u);
}

TEST_F(IrqSwitch, NestedGuestCallDefersTheSwitch) {
  g_psx_dispatch_depth = 1;
  psx_irq_raise(kIrqVblank);
  ctx.r[7] = 0x777;
  ASSERT_FALSE(check_escapes(kResume));
  EXPECT_EQ(psx_read_word(kProcess), kT0);  // current thread put back
  EXPECT_EQ(ctx.pc, kResume);
  EXPECT_EQ(ctx.r[7], 0x777u);
  EXPECT_EQ(ctx.cop0[kCop0Sr], kSr);
  EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
  // The next full check outside the nested call performs it.
  g_psx_dispatch_depth = 0;
  ASSERT_TRUE(check_escapes(0x80010100));
  EXPECT_EQ(g_sched_escape.new_tcb, kT1);
  EXPECT_EQ(psx_read_word(kProcess), kT1);
  EXPECT_EQ(psx_read_word(kT0 + 0x88), 0x80010100u);  // resume pc saved in the old thread's TCB
}

TEST_F(IrqSwitch, DeferredSwitchIsDroppedWhenTheThreadChanged) {
  g_psx_dispatch_depth = 1;
  psx_irq_raise(kIrqVblank);
  ASSERT_FALSE(check_escapes(kResume));
  g_psx_dispatch_depth = 0;
  psx_write_word(kProcess, 0x80001200);  // another thread is current now
  EXPECT_FALSE(check_escapes(0x80010100));
  EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0);
}

namespace {
int g_pumps;
void count_pump() { g_pumps++; }


TEST_F(Irq, SampleEventFollowsTheSpuInterruptEnable) {
  psx_set_midframe_audio_pump(count_pump);
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // SPU interrupt enable clear
  psx_write_half(0x1F801DAA, 0x8040);
  psx_cycle_count = 1536;
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);
  psx_cycle_count = 1537;
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 767u);
  g_pumps = 0;
  psx_spu_sample_event_service();
  EXPECT_EQ(g_pumps, 0);
  psx_cycle_count = 2304;
  psx_spu_sample_event_service();
  EXPECT_EQ(g_pumps, 1);
  psx_set_midframe_audio_pump(nullptr);
}

// A VBlank is held back while a memory-card exchange makes progress, and
// raised once the exchange has stalled for 10 frames.
TEST_F(Irq, VblankWaitsForAnActiveCardExchange) {
  auto dir = std::filesystem::temp_directory_path() / ("kestrova_core_cards_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  sio_init();
  memcard_init_slots(dir.string().c_str(), nullptr);
  const uint32_t kData = 0x1F801040, kCtrl = 0x1F80104A;
  sio_write(kCtrl, 0x0001 | 0x0002 | 0x1000);
  for (uint8_t b : {0x81, 0x52, 0x00, 0x00}) {  // a sector read, stopped part way
    sio_write(kData, b);
    sio_advance(1088 + 170);
    sio_write(kCtrl, 0x0001 | 0x0002 | 0x1000 | 0x0010);
  }
  ASSERT_TRUE(sio_card_protocol_active());
  interrupts_service_scheduled_events();  // notes the progress at this cycle
  uint64_t raised = interrupts_vblank_raise_count();
  interrupts_set_cycles_since_vblank(g_psx_vblank_cycles);
  interrupts_service_scheduled_events();
  EXPECT_EQ(interrupts_vblank_raise_count(), raised);
  psx_cycle_count += 10ull * g_psx_vblank_cycles;
  interrupts_service_scheduled_events();
  EXPECT_EQ(interrupts_vblank_raise_count(), raised + 1);
  sio_write(kCtrl, 0);
  std::filesystem::remove_all(dir);
}

// The safe-point sites: each runs the filled services in its own order with
// the resume pc it was given, skips an empty slot, and the interpreter's
// resume points ask rewind only while it has something due.
std::string g_served;
uint32_t g_served_pc;
template <char kName>
void served(CPUState*, uint32_t pc) {
  g_served += kName;
  g_served_pc = pc;
}

TEST(SafePoints, EachSiteRunsItsServicesInItsOrder) {
  PsxSafePointFn saved[kSafePointServices];
  memcpy(saved, g_psx_safe_points, sizeof saved);
  const uint32_t saved_rewind = g_psx_rewind_pending;
  const PsxSafePointFn all[kSafePointServices] = {served<'S'>, served<'N'>, served<'C'>, served<'R'>, served<'D'>};
  struct Case {
    PsxSafePointSite site;
    uint32_t rewind_pending;
    int empty;  // a slot left empty, or -1
    const char* order;
  } cases[] = {
      {kSafePointSiteQueued, 1, -1, "S"},
      {kSafePointSiteCheck, 0, -1, "SNCR"},
      {kSafePointSiteCheck, 0, kSafePointNetplay, "SCR"},
      {kSafePointSiteMaintenance, 0, -1, "SNCRD"},
      {kSafePointSiteDebug, 1, -1, "D"},
      {kSafePointSiteResume, 0, -1, "SC"},
      {kSafePointSiteResume, 1, -1, "RSC"},
      {kSafePointSiteResume, 1, kSafePointSavestate, "RC"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < kSafePointServices; i++)
      psx_safe_point_register(PsxSafePointService(i), i == c.empty ? nullptr : all[i]);
    g_psx_rewind_pending = c.rewind_pending;
    g_served.clear();
    g_served_pc = 0;
    psx_safe_point_run(nullptr, 0x80012340u, c.site);
    EXPECT_EQ(g_served, c.order) << "site " << c.site << " empty " << c.empty;
    EXPECT_EQ(g_served_pc, 0x80012340u) << "site " << c.site;
  }
  memcpy(g_psx_safe_points, saved, sizeof saved);
  g_psx_rewind_pending = saved_rewind;
}

}  // namespace
