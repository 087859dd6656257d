// BIOS threads: TCB save and restore, ChangeThread in the HLE scheduler mode
// (long jump to the scheduler) and in fiber mode (two fibers round trip).
#include <cstdlib>

#include "machine_fixture.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/traps.h"

using namespace fixture;

namespace {

constexpr uint32_t kCurPtr = 0x80000200u;  // word holding the current TCB
constexpr uint32_t kTcbBase = 0x80001000u;
// The three TCBs lie back to back, so the table written at 0x114 in SetUp can be given as one size
// of 3 * kTcbBytes.
constexpr uint32_t kTcbA = kTcbBase, kTcbB = kTcbBase + kTcbBytes, kTcbC = kTcbBase + 2 * kTcbBytes;

void thread_a(CPUState* ctx);
void thread_a_back(CPUState* ctx);
void thread_b(CPUState* ctx);

const PsxBiosDispatchRow kRows[] = {
    {0x10000, 0, thread_a},
    {0x10100, 0, thread_a_back},
    {0x20000, 0, thread_b},
};

// Issues system call 3 with the target TCB in r5. The value in r31 becomes the caller's saved
// resume pc, so in HLE scheduler mode it must be an address with a row in kRows, as 0x80010100 is
// for thread A. In that mode the call does not return; in fiber mode it returns once something
// switches back.
void change_thread(CPUState* ctx, uint32_t to, uint32_t ret) {
  ctx->r[4] = 3;
  ctx->r[5] = to;
  ctx->r[31] = ret;
  psx_syscall(ctx);
}

// Thread A switches to B; when it is resumed it runs from its return address.
void thread_a(CPUState* ctx) {
  g_log += "A1 ";
  ctx->r[16] = 0xAAAA;
  change_thread(ctx, kTcbB, 0x80010100u);
  // Only fiber mode gets here: the switch came back to this host frame.
  g_log += "A2 ";
  EXPECT_EQ(ctx->r[16], 0xAAAAu);
  // B continues after its own switch and ends, and control then comes back here. That is why the
  // expected log has B2 between A2 and A3.
  change_thread(ctx, kTcbB, 0x80010100u);
  g_log += "A3 ";
  ctx->pc = 0;
}
// Reached only in HLE mode, by dispatching the resume pc 0x80010100. The r16 check proves that the
// value came through the TCB, since B has put 0xBBBB there meanwhile.
void thread_a_back(CPUState* ctx) {
  g_log += "A-resumed ";
  EXPECT_EQ(ctx->r[16], 0xAAAAu);
  ctx->pc = 0;
}
void thread_b(CPUState* ctx) {
  g_log += "B1 ";
  ctx->r[16] = 0xBBBB;
  // The address 0x80020100 has no row in kRows, so B can only be continued on its own host stack.
  // In HLE mode it therefore skips the switch and simply ends.
  if (!psx_hle_scheduler_enabled()) {
    change_thread(ctx, kTcbA, 0x80020100u);
    g_log += "B2 ";
    EXPECT_EQ(ctx->r[16], 0xBBBBu);
  }
  ctx->pc = 0;
}

class Threads : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    psx_dispatch_install_bios_table(kRows, sizeof kRows / sizeof kRows[0]);
    wr32(0x108, kCurPtr);
    wr32(0x110, kTcbBase);
    wr32(0x114, 3 * kTcbBytes);
    wr32(kCurPtr, kTcbA);
    wr32(kTcbA, kTcbStatusInUse);
    wr32(kTcbB, kTcbStatusInUse);
    wr32(kTcbC, kTcbStatusFree);
    wr32(kTcbA + kTcbOffResumePc, 0x80010000u);  // where the scheduler starts A
    wr32(kTcbB + kTcbOffResumePc, 0x80020000u);
    wr32(kTcbB + kTcbOffSr, 0x00000404u);  // as pushed by the exception entry
    unsetenv("PSX_HLE_SCHEDULER");
    // Has to follow the unsetenv: a cached setting would otherwise outrank the default chosen on
    // the next line.
    psx_traps_reset_env_cache();
    psx_hle_scheduler_set_default(1);
  }
  void TearDown() override {
    psx_hle_scheduler_set_default(1);
    psx_host_threads_reset();
    Machine::TearDown();
  }
};

TEST_F(Threads, SaveAndRestoreRoundTripThroughTheTcb) {
  for (uint32_t i = 1; i < 32; i++) ctx.r[i] = 0x1000 + i;
  ctx.hi = 0x11;
  ctx.lo = 0x22;
  ctx.cop0[kCop0Sr] = 0x40000401u;
  ctx.cop0[kCop0Cause] = 0x400u;
  wr32(kTcbB + 0x08 + 4 * 26, 0xDEAD);  // the k0 slot is never written
  psx_save_context_to_tcb(&ctx, kTcbB, 0x80030000u);
  // General registers are stored from offset 0x08, four bytes each: r1 is at 0x0C and r31 at 0x08
  // + 4 * 31 = 0x84.
  EXPECT_EQ(rd32(kTcbB + 0x0C), 0x1001u);
  EXPECT_EQ(rd32(kTcbB + 0x84), 0x101Fu);
  EXPECT_EQ(rd32(kTcbB + 0x08 + 4 * 26), 0xDEADu);
  EXPECT_EQ(rd32(kTcbB + kTcbOffResumePc), 0x80030000u);
  EXPECT_EQ(rd32(kTcbB + kTcbOffSr), 0x40000404u);  // interrupt/mode stack pushed

  // The copy's registers are cleared so that the values checked below can only have come from the
  // TCB.
  CPUState other = ctx;
  for (uint32_t i = 1; i < 32; i++) other.r[i] = 0;
  other.hi = other.lo = 0;
  EXPECT_EQ(psx_restore_context_from_tcb(&other, kTcbB), 0x80030000u);
  for (uint32_t i = 1; i < 32; i++)
    if (i != 26) {
      EXPECT_EQ(other.r[i], 0x1000 + i) << i;
    }
  EXPECT_EQ(other.r[26], 0x80030000u);  // the resume pc goes to k0
  EXPECT_EQ(other.hi, 0x11u);
  EXPECT_EQ(other.lo, 0x22u);
  EXPECT_EQ(other.cop0[kCop0Sr], 0x40000401u);
  // The sequence number is one past the newest entry, and the mask wraps it into a ring of 256.
  EXPECT_EQ(g_thread_ctx_ring[(g_thread_ctx_ring_seq - 1) & 0xFF].kind, 1);
}

TEST_F(Threads, HleModeRunsTheNewThreadFromTheSchedulerThenResumesTheOldOne) {
  ctx.pc = 0x80010000u;
  EXPECT_EQ(psx_scheduler_run(&ctx), 0);
  EXPECT_EQ(g_log, "A1 B1 A-resumed ");
  EXPECT_EQ(rd32(kCurPtr), kTcbA);
  EXPECT_EQ(rd32(kTcbA + kTcbOffResumePc), 0x80010100u);
}

TEST_F(Threads, FiberModeKeepsEachThreadsHostStackAcrossSwitches) {
  psx_hle_scheduler_set_default(0);
  ASSERT_FALSE(psx_hle_scheduler_enabled());
  psx_dispatch(&ctx, 0x80010000u);
  EXPECT_EQ(g_log, "A1 B1 A2 B2 A3 ");
  EXPECT_EQ(rd32(kCurPtr), kTcbA);
}

TEST_F(Threads, SwitchToSelfReturnsWithPcZeroInBothModes) {
  for (int hle : {1, 0}) {
    psx_hle_scheduler_set_default(hle);
    ctx.pc = 0x1234;
    ctx.r[4] = 3;
    ctx.r[5] = kTcbA;
    EXPECT_EQ(psx_syscall(&ctx), 0) << hle;
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(rd32(kCurPtr), kTcbA);
  }
}

// With the target not in use, no switch takes place: the state already stored in A's TCB is
// loaded, not overwritten by the live registers. The status word is popped on the way, 0x404
// becoming 0x401.
TEST_F(Threads, SwitchToAFreeTcbReturnsThroughTheExceptionReturnPath) {
  wr32(kTcbA + kTcbOffResumePc, 0x80015550u);
  wr32(kTcbA + 0x08 + 4 * 16, 0x5151);
  wr32(kTcbA + kTcbOffSr, 0x404);
  ctx.r[4] = 3;
  ctx.r[5] = kTcbC;
  EXPECT_EQ(psx_syscall(&ctx), 1);
  EXPECT_EQ(ctx.pc, 0x80015550u);
  EXPECT_EQ(ctx.r[16], 0x5151u);
  EXPECT_EQ(ctx.cop0[kCop0Sr], 0x401u);
  EXPECT_EQ(rd32(kCurPtr), kTcbA);
}

TEST(ThreadFibers, StackSizeHasAFloorOf256Kb) {
  setenv("PSX_FIBER_STACK_KB", "100", 1);
  // The stack size is cached, so each change of the variable needs this reset before it is seen.
  psx_fiber_reset_env_cache();
  EXPECT_EQ(psx_fiber_stack_bytes(), 256u * 1024);
  unsetenv("PSX_FIBER_STACK_KB");
  psx_fiber_reset_env_cache();
  EXPECT_EQ(psx_fiber_stack_bytes(), 1024u * 1024);
}

}  // namespace
