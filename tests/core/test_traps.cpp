// Scheduler escapes, system calls, fatal traps with psx_crash.txt, and the
// decoding of simple RAM trampolines for targets without a function.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "machine_fixture.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/traps.h"

using namespace fixture;

namespace {

std::string read_file(const char* path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void boot_fn(CPUState* ctx);
void lobby_fn(CPUState* ctx);
void resumed_fn(CPUState* ctx);
void handler_fn(CPUState* ctx);
void bev_handler_fn(CPUState* ctx);
void fatal_escape_fn(CPUState* ctx);

uint32_t g_seen_epc, g_seen_cause, g_seen_sr;

// Rows hold physical addresses, so 0x7000 serves 0x80007000. The entries at 0x80 and 0x1FC00180
// are the exception vectors in RAM and in the BIOS ROM.
const PsxBiosDispatchRow kRows[] = {
    {0x80, 0, handler_fn},        {0x7000, 0, boot_fn},           {0x7100, 0, lobby_fn},
    {0x7200, 0, resumed_fn},      {0x7300, 0, fatal_escape_fn},   {0x1FC00180, 0, bev_handler_fn},
};

void boot_fn(CPUState* ctx) {
  g_log += "boot ";
  ctx->pc = 0;
}
void lobby_fn(CPUState* ctx) {
  g_log += "lobby ";
  g_psx_cyc_bb_defer = 3;  // state a long jump must not leave behind
  // Ends the test with a failure instead of looping forever if the run loop keeps dispatching this
  // function. Each pass adds 6 characters, so the seventh stops it.
  if (g_log.size() < 40) {
    // Leaves by a long jump, so the lobby request below is made only when the variable is unset.
    if (getenv("KESTROVA_RESUME")) psx_scheduler_resume_at(0x80007200u);
    psx_request_return_to_lobby();
  }
  ADD_FAILURE() << "escape returned";
}
void resumed_fn(CPUState* ctx) {
  g_log += "resumed ";
  ctx->pc = 0;
}
void handler_fn(CPUState* ctx) {
  g_log += "handler ";
  g_seen_epc = ctx->cop0[kCop0Epc];
  g_seen_cause = ctx->cop0[kCop0Cause];
  g_seen_sr = ctx->cop0[kCop0Sr];
  ctx->pc = 0;
}
void bev_handler_fn(CPUState* ctx) {
  g_log += "bev ";
  ctx->pc = 0;
}
// Escapes to the run loop the way the other escapes do, with the fatal kind.
void fatal_escape_fn(CPUState*) {
  // The record must be filled in before the jump, because the run loop learns the kind of escape
  // from it.
  g_sched_escape = PsxSchedEscape{kSchedEscapeFatal, 0, 0};
  longjmp(g_scheduler_jmpbuf, 1);
}

class Traps : public Machine {
 protected:
  // Tests also call this directly to start over between cases. It therefore resets all that an
  // earlier case can leave behind: environment variables, their cached values and a lobby request.
  void SetUp() override {
    Machine::SetUp();
    psx_dispatch_install_bios_table(kRows, sizeof kRows / sizeof kRows[0]);
    // The process id keeps test processes that run side by side from sharing one report file.
    crash_path = ::testing::TempDir() + "kestrova_crash_" + std::to_string(getpid()) + ".txt";
    psx_crash_set_path(crash_path.c_str());
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    unsetenv("KESTROVA_RESUME");
    psx_traps_reset_env_cache();
    psx_clear_return_to_lobby();
  }
  void TearDown() override {
    remove(crash_path.c_str());
    Machine::TearDown();
  }
  std::string crash_path;
};

// A guest that returns with pc 0 ends the run with 0, while a lobby request ends it with its own
// code. A long jump skips the normal unwinding of host frames, so the dispatch depth, the deferral
// count and the running flag have to be reset by the run loop itself.
TEST_F(Traps, SchedulerEndsWhenTheGuestReturnsAndEscapesResetTheFramesState) {
  ctx.pc = 0x80007000u;
  EXPECT_EQ(psx_scheduler_run(&ctx), 0);
  EXPECT_EQ(g_log, "boot ");

  SetUp();
  ctx.pc = 0x80007100u;
  EXPECT_EQ(psx_scheduler_run(&ctx), kSchedEscapeReturnToLobby);
  EXPECT_EQ(g_log, "lobby ");
  EXPECT_TRUE(psx_return_to_lobby_requested());
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_in_scheduler_run, 0);

  SetUp();
  // Must come after SetUp, which removes the variable.
  setenv("KESTROVA_RESUME", "1", 1);
  ctx.pc = 0x80007100u;
  // The resume escape does not end the run: the loop continues at 0x80007200 and finishes with 0
  // when that function returns.
  EXPECT_EQ(psx_scheduler_run(&ctx), 0);
  EXPECT_EQ(g_log, "lobby resumed ");
  EXPECT_TRUE(psx_scheduler_top_level_resume_active());
  psx_scheduler_top_level_resume_clear();
}

TEST_F(Traps, SyscallEntersTheGuestExceptionVector) {
  struct Case {
    uint32_t sr;
    const char* log;
  } cases[] = {{0x00000401u, "handler "}, {0x00400401u, "bev "}};
  for (const Case& c : cases) {
    SetUp();
    // A nonzero word at the vector is what makes the system call enter the guest's handler.
    // Without it the same call is fatal, as the first row of kFatal shows.
    wr32(0x80, 0x3C1A0000u);  // a handler is installed
    ctx.r[4] = 7;
    ctx.pc = 0x80012344u;
    // Bit 22 of the status register selects the vector: clear leads to 0x80 in RAM, set to the one
    // in the BIOS ROM.
    ctx.cop0[kCop0Sr] = c.sr;
    ctx.cop0[kCop0Cause] = 0x7C;
    EXPECT_EQ(psx_syscall(&ctx), 1);
    EXPECT_EQ(g_log, c.log);
    EXPECT_EQ(ctx.cop0[kCop0Epc], 0x80012344u);
    // Exception code 8, a system call, sits in bits 2 to 6, giving 0x20. The 0x7C written before
    // shows that the old code is replaced, not merged.
    EXPECT_EQ(ctx.cop0[kCop0Cause], 0x20u);
    EXPECT_EQ(ctx.cop0[kCop0Sr], (c.sr & ~0x3Fu) | 0x04u);  // IEc pushed to IEp
  }
}

// Call 1 clears the interrupt enable bit and returns 1 in r2, since interrupts were on before.
// Call 2 sets the bit again. Both are served without entering the guest's handler, and pc 0 means
// a return to the caller.
TEST_F(Traps, CriticalSectionCallsReturnWithPcZero) {
  ctx.cop0[kCop0Sr] = 0x401;
  ctx.r[4] = 1;
  ctx.pc = 0x1234;
  EXPECT_EQ(psx_syscall(&ctx), 0);
  EXPECT_EQ(ctx.r[2], 1u);
  EXPECT_EQ(ctx.cop0[kCop0Sr], 0x400u);
  EXPECT_EQ(ctx.pc, 0u);
  ctx.r[4] = 2;
  EXPECT_EQ(psx_syscall(&ctx), 0);
  EXPECT_EQ(ctx.cop0[kCop0Sr], 0x401u);
  EXPECT_EQ(g_pc0_reason, kPc0ReasonCriticalSection);
}

using TrapFn = void (*)(CPUState*);
// One way to stop the program. The trap is a plain function pointer, so the lambdas in the table
// cannot capture anything and get the CPU state as an argument.
struct FatalCase {
  const char* name;
  TrapFn trap;
  const char* crash_text;  // expected start of psx_crash.txt
};

const FatalCase kFatal[] = {
    {"syscall without handler",
     [](CPUState* c) {
       c->r[4] = 7;
       c->pc = 0x80010000u;
       psx_syscall(c);
     },
     "SYSCALL 7 with no handler @ PC=0x80010000\n"},
    {"break", [](CPUState* c) { psx_break(c, 0x1C00, 0x80010004u); }, "BREAK @ PC=0x80010004, code=0x01C00\n"},
    {"overflow",
     [](CPUState* c) {
       c->pc = 0x80010008u;
       psx_arith_overflow(c);
     },
     "OVERFLOW @ PC=0x80010008\n"},
    {"misaligned load",
     [](CPUState* c) {
       c->r[31] = 0x80011111u;
       psx_unaligned_access(c, 0x80100001u, 0x8001000Cu);
     },
     "ADEL: addr=0x80100001 PC=0x8001000C ra=0x80011111 v0=0x00000000 a0=0x00000000 t9=0x00000000 (hit #1)\n"
     "  Callback table at 0x800DFEE0: [0]=0x00000000"},
    {"resume at 0", [](CPUState*) { psx_scheduler_resume_at(0); }, "savestate restore: non-dispatchable resume PC 0x00000000\n"},
    {"resume at sentinel", [](CPUState*) { psx_scheduler_resume_at(0x80000048u); },
     "savestate restore: non-dispatchable resume PC 0x80000048\n"},
    {"unknown target", [](CPUState* c) { psx_unknown_dispatch(c, 0x80100000u, 0x100000u); },
     "FAIL-FAST unknown dispatch: addr=0x80100000 phys=0x00100000"},
    {"misaligned target", [](CPUState* c) { psx_unknown_dispatch(c, 0x80100002u, 0x100002u); },
     "DISPATCH FATAL: misaligned target 0x80100002\n  aligned form: 0x80100000\n"},
};

TEST_F(Traps, FatalTrapsWriteTheirReportAndExitWithStatusOne) {
  for (const FatalCase& c : kFatal) {
    // Without this, a report left by the previous case could be read in place of a missing one.
    remove(crash_path.c_str());
    // The trap ends the process, so it runs in a child. Changes to memory are lost with the child,
    // but the report file remains for the parent to read.
    EXPECT_EXIT(c.trap(&ctx), ::testing::ExitedWithCode(1), "") << c.name;
    std::string text = read_file(crash_path.c_str());
    EXPECT_EQ(text.substr(0, strlen(c.crash_text)), c.crash_text) << c.name;
  }
}

// The run loop's own fatals: a fatal escape, and a current thread whose saved
// resume pc cannot be dispatched (the exception sentinel is refused earlier,
// by the TCB restore).
TEST_F(Traps, SchedulerRunStopsOnAFatalEscapeOrAnUndispatchableThread) {
  constexpr uint32_t kCurPtr = 0x80000200u, kTcb = 0x80001000u;
  struct Case {
    const char* name;
    // If false, no thread table is set up and the run starts at ctx.pc, which leads to
    // fatal_escape_fn. If true, the saved resume pc is used instead and ctx.pc plays no part.
    bool thread;  // a current TCB with this resume pc
    uint32_t resume_pc;
    const char* message;  // on stderr after "FATAL: ", and the line of psx_crash.txt
  } cases[] = {
      {"fatal escape", false, 0, "scheduler: structured FATAL escape"},
      {"resume pc 0", true, 0, "scheduler: TCB 0x80001000 has non-dispatchable resume PC 0x00000000"},
      {"resume pc sentinel", true, 0x80000048u,
       "fatal: exception sentinel 0x80000048 persisted in TCB 0x80001000 resume PC (restore_context_from_tcb)"},
  };
  for (const Case& c : cases) {
    SetUp();
    remove(crash_path.c_str());
    if (c.thread) {
      wr32(0x108, kCurPtr);
      wr32(0x110, kTcb);
      wr32(0x114, kTcbBytes);
      wr32(kCurPtr, kTcb);
      wr32(kTcb + kTcbOffResumePc, c.resume_pc);
    }
    ctx.pc = 0x80007300u;  // reached only without a thread
    std::string re = "FATAL: ";
    // The expected stderr text is a regular expression, so parentheses and dots in the message are
    // escaped to match literally.
    for (const char* m = c.message; *m; m++) re += strchr("().", *m) ? std::string("\\") + *m : std::string(1, *m);
    EXPECT_EXIT(psx_scheduler_run(&ctx), ::testing::ExitedWithCode(1), re) << c.name;
    EXPECT_EQ(read_file(crash_path.c_str()), std::string(c.message) + "\n") << c.name;
  }
}

// The instruction words are placed at the unknown target, and pc is where decoding them must lead.
struct TrampolineCase {
  const char* name;
  std::initializer_list<uint32_t> words;
  uint32_t pc;
};

TEST_F(Traps, UnknownTargetsDecodeSimpleTrampolines) {
  const uint32_t at = 0x80100000u;
  // The two lui pairs differ only in how the low half is extended. 0xFFF0 is negative for addiu,
  // giving 0x80020000 - 0x10 = 0x8001FFF0, but unsigned for ori, giving 0x8002FFF0. The two jump
  // tables differ in the order of the add's operands and in an optional nop before the jump.
  const TrampolineCase cases[] = {
      {"j", {0x08004000u}, 0x80010000u},
      {"jr t1", {0x01200008u}, 0x80055550u},
      {"addiu+jr with delay-slot addiu", {0x2408A000u, 0x01000008u, 0x2409002Au}, 0xFFFFA000u},
      {"lui+addiu+jr", {0x3C088002u, 0x2508FFF0u, 0x01000008u}, 0x8001FFF0u},
      {"lui+ori+jr", {0x3C088002u, 0x3508FFF0u, 0x01000008u}, 0x8002FFF0u},
      {"jump table", {0x3C088003u, 0x25080000u, 0x00055080u, 0x010A4021u, 0x8D080004u, 0x01000008u}, 0x80044444u},
      {"jump table with nop", {0x3C088003u, 0x35080000u, 0x00055080u, 0x01484020u, 0x8D080004u, 0, 0x01000008u},
       0x80044444u},
  };
  for (const TrampolineCase& c : cases) {
    SetUp();
    uint32_t a = at;
    for (uint32_t w : c.words) {
      wr32(a, w);
      a += 4;
    }
    ctx.r[9] = 0x80055550u;
    ctx.r[5] = 2;                  // jump-table index
    // The index 2 is shifted left by two to 8 and the load adds an offset of 4, so the target is
    // read from 0x8003000C.
    wr32(0x80030000u + 8 + 4, 0x80044444u);
    psx_unknown_dispatch(&ctx, at, at & 0x1FFFFFFFu);
    EXPECT_EQ(ctx.pc, c.pc) << c.name;
  }
  // The last case does not write r9, so it must still hold the value set above. The next block
  // decodes a trampoline whose delay slot does write it.
  EXPECT_EQ(ctx.r[9], 0x80055550u);
  SetUp();
  wr32(at, 0x2408A000u);
  wr32(at + 4, 0x01000008u);
  wr32(at + 8, 0x2409002Au);
  psx_unknown_dispatch(&ctx, at, at & 0x1FFFFFFFu);
  EXPECT_EQ(ctx.r[9], 0x2Au);  // the delay slot's constant is loaded
}

TEST_F(Traps, WithoutFailFastAnUnknownTargetReturnsToTheCaller) {
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  // The setting is cached, so the changed variable is not seen until this call.
  psx_traps_reset_env_cache();
  ctx.pc = 0x1234;
  psx_unknown_dispatch(&ctx, 0x80100000u, 0x100000u);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_pc0_reason, kPc0ReasonUnknownTarget);
  unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
}

TEST_F(Traps, BailLedgerCountsRepeatsPerSiteAndPc) {
  psx_bail_ledger_reset();
  uint32_t site = 9;
  // The nonzero start value of site shows that an empty ledger writes 0 to its outputs. Outputs
  // that are not wanted may be null.
  EXPECT_EQ(psx_bail_ledger_top(&site, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(site, 0u);
  psx_bail_record(0x80010000u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
  psx_bail_record(0x80010100u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
  psx_bail_record(0x80010100u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
  uint32_t pc;
  uint64_t count;
  // Returns the number of distinct entries, 2, and describes the most frequent one, although three
  // bails were recorded.
  EXPECT_EQ(psx_bail_ledger_top(&site, &pc, nullptr, nullptr, &count), 2u);
  EXPECT_EQ(site, 0x80010100u);
  EXPECT_EQ(pc, 0x80020000u);
  EXPECT_EQ(count, 2u);
  // Keeps the site of the very first bail, which need not be the most frequent one.
  EXPECT_EQ(g_bail_first_site_ra, 0x80010000u);
}

}  // namespace
