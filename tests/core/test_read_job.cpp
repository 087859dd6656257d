// The host sector-read routine's state machine, driven with fake BIOS call
// results: which call it issues at each label, the frame it builds and tears
// down, the wait charge and the fall-backs to the translated routine.
#include "machine_fixture.h"
#include "runtime/core/openbios_read_job.h"
#include "runtime/core/psx_cycles.h"

using namespace fixture;

static int g_translated_calls;
void psx_lle_OpenBIOS_func_1FC03A78(CPUState* ctx) {
  g_translated_calls++;
  ctx->pc = 0;
}

namespace {

constexpr uint32_t kSp = 0x801FFF00u;

struct Call {
  uint32_t vector, fn, next;
};

class ReadJob : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    g_translated_calls = 0;
    ctx.r[29] = kSp;
    wr32(0x4BE0, 0xF1000001u);
    wr32(0x4BD4, 0xF1000002u);
    wr32(0x4BD8, 0xF1000003u);
  }
  // Resumes the routine at label with the previous call's result.
  Call step(uint32_t label, uint32_t v0) {
    ctx.pc = label;
    ctx.r[2] = v0;
    OpenBIOS_func_1FC03A78(&ctx);
    return Call{ctx.pc, ctx.r[9], ctx.r[31]};
  }
  void expect_call(const Call& c, uint32_t vector, uint32_t fn, uint32_t next) {
    EXPECT_EQ(c.vector, vector);
    EXPECT_EQ(c.fn, fn);
    EXPECT_EQ(c.next, next);
  }
};

TEST_F(ReadJob, ASuccessfulReadSeeksReadsAndReturnsTheBuffer) {
  for (uint32_t i = 0; i < 8; i++) ctx.r[16 + i] = 0x5000 + i;
  ctx.r[31] = 0x80012340u;
  ctx.r[4] = 0x80100000u;  // buffer
  ctx.r[5] = 16;           // sector
  ctx.r[6] = 0x77;
  uint64_t started = g_psx_openbios_read_jobs[0], finished = g_psx_openbios_read_jobs[1];
  OpenBIOS_func_1FC03A78(&ctx);
  expect_call(Call{ctx.pc, ctx.r[9], ctx.r[31]}, 0xA0, 0x78, 0xBFC03B78u);
  EXPECT_EQ(ctx.r[29], kSp - 64);
  EXPECT_EQ(ctx.r[4], kSp - 48);
  EXPECT_EQ(rd8(kSp - 48), 0x00u);  // 16 + 150 = 00:02:16
  EXPECT_EQ(rd8(kSp - 47), 0x02u);
  EXPECT_EQ(rd8(kSp - 46), 0x16u);

  expect_call(step(0xBFC03B78u, 1), 0xB0, 11, 0xBFC03B9Cu);
  EXPECT_EQ(ctx.r[4], 0xF1000001u);
  expect_call(step(0xBFC03B9Cu, 1), 0xA0, 0x7E, 0xBFC03BC4u);
  EXPECT_EQ(ctx.r[4], 0x80100000u);
  EXPECT_EQ(ctx.r[5], 0x77u);
  EXPECT_EQ(ctx.r[6], 0x80u);
  expect_call(step(0xBFC03BC4u, 1), 0xB0, 11, 0xBFC03BE8u);
  step(0xBFC03BE8u, 1);
  EXPECT_EQ(ctx.r[2], 0x80100000u);
  EXPECT_EQ(ctx.pc, 0x80012340u);
  EXPECT_EQ(ctx.r[29], kSp);
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(ctx.r[16 + i], 0x5000 + i);
  EXPECT_EQ(g_psx_openbios_read_jobs[0] - started, 1u);
  EXPECT_EQ(g_psx_openbios_read_jobs[1] - finished, 1u);
  EXPECT_EQ(g_translated_calls, 0);
}

TEST_F(ReadJob, LabelsIssueTheirNextCallFromTheResult) {
  ctx.r[29] = kSp - 64;
  struct Case {
    uint32_t label, v0, s2;
    Call want;
  } cases[] = {
      {0xBFC03B9Cu, 0, 10, {0xB0, 11, 0xBFC03C78u}},  // seek not done: poll the error event
      {0xBFC03C78u, 1, 10, {0xA0, 0xA1, 0xBFC03C90u}},  // error: report 0x0C
      {0xBFC03BE8u, 0, 10, {0xB0, 11, 0xBFC03BFCu}},
      {0xBFC03BFCu, 0, 10, {0xB0, 11, 0xBFC03C10u}},
      {0xBFC03BFCu, 1, 10, {0xA0, 0xA1, 0xBFC03CD0u}},  // read error: report 0x16, retry
      {0xBFC03CD0u, 0, 3, {0xA0, 0x78, 0xBFC03B78u}},   // retries left: seek again
      {0xBFC03CD0u, 0, 0, {0xA0, 0xA1, 0xBFC03CE4u}},   // none left
  };
  for (const Case& c : cases) {
    ctx.r[18] = c.s2;
    Call got = step(c.label, c.v0);
    EXPECT_EQ(got.vector, c.want.vector) << std::hex << c.label;
    EXPECT_EQ(got.fn, c.want.fn) << std::hex << c.label;
    EXPECT_EQ(got.next, c.want.next) << std::hex << c.label;
  }
  ctx.r[18] = 10;
  step(0xBFC03BFCu, 1);
  EXPECT_EQ(ctx.r[5], 0x16u);
  EXPECT_EQ(ctx.r[18], 9u);
}

TEST_F(ReadJob, AFailedReadFinishesWithAllOnes) {
  ctx.r[29] = kSp - 64;
  wr32(kSp - 4, 0x80012340u);
  uint64_t failed = g_psx_openbios_read_jobs[2];
  step(0xBFC03C90u, 0);
  EXPECT_EQ(ctx.r[2], 0xFFFFFFFFu);
  EXPECT_EQ(ctx.pc, 0x80012340u);
  EXPECT_EQ(g_psx_openbios_read_jobs[2] - failed, 1u);
}

TEST_F(ReadJob, AnUnfamiliarKernelWaitsThirtyTwoCyclesAtTheLoopHead) {
  ctx.r[29] = kSp - 64;
  uint64_t waits = g_psx_openbios_read_jobs[3];
  uint64_t before = psx_cycle_count;
  step(0xBFC03C78u, 0);
  EXPECT_EQ(ctx.pc, 0xBFC03B90u);
  EXPECT_EQ(psx_cycle_count - before, 64u);  // the call's own 32 and the wait's 32
  EXPECT_EQ(g_psx_openbios_read_jobs[3], waits);
  expect_call(step(0xBFC03B90u, 0), 0xB0, 11, 0xBFC03B9Cu);
}

TEST_F(ReadJob, OutOfRangeSectorsAndUnknownLabelsRunTheTranslatedRoutine) {
  ctx.r[5] = 0x7FFFFF6Au;
  OpenBIOS_func_1FC03A78(&ctx);
  EXPECT_EQ(g_translated_calls, 1);
  EXPECT_EQ(ctx.r[29], kSp);  // nothing was written
  step(0xBFC03A80u, 0);
  EXPECT_EQ(g_translated_calls, 2);
  ctx.r[5] = 0x7FFFFF69u;
  ctx.pc = 0;
  OpenBIOS_func_1FC03A78(&ctx);
  EXPECT_EQ(g_translated_calls, 2);
}

}  // namespace

#include "runtime/core/interrupts.h"

namespace {

void irq_handler(CPUState*) {
  fixture::g_log += "irq ";
  psx_exception_longjmp();  // the handler's return from exception
}
const PsxBiosDispatchRow kIrqRows[] = {{0x100, 0, irq_handler}};

TEST_F(ReadJob, WithAnInterruptPendingTheWaitChargesNothingAndTakesItAtTheLoopHead) {
  psx_dispatch_install_bios_table(kIrqRows, 1);
  wr32(0x80, 0x3C1A8000u);  // lui k0, 0x8000
  wr32(0x84, 0x275A0100u);  // addiu k0, k0, 0x100: the handler at 0x80000100
  psx_irq_set_cause_ptr(&ctx.cop0[kCop0Cause]);
  ctx.r[29] = kSp - 64;
  ctx.cop0[kCop0Sr] = 0x401;
  psx_irq_set_state(1, 1);  // VBlank pending and enabled
  ASSERT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
  uint64_t before = psx_cycle_count;
  ctx.pc = 0xBFC03C78u;
  ctx.r[2] = 0;
  OpenBIOS_func_1FC03A78(&ctx);
  EXPECT_EQ(g_log, "irq ");
  EXPECT_EQ(ctx.cop0[kCop0Epc], 0xBFC03B90u);
  EXPECT_LT(psx_cycle_count - before, 64u);  // the call's own 32, no wait charge
  psx_irq_set_state(0, 0);
  psx_irq_set_cause_ptr(nullptr);
}

}  // namespace
