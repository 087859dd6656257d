// The R3000 interpreter on a freshly booted machine core. Every case places
// code in RAM, runs it through the dispatcher entry with an expected return
// address and checks registers, memory and COP0.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/core/psx_runtime.h"
#include "tests/core/core_fixture.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/psx_icache.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/overlay/psx_precise_slice.h"
#include "tests/overlay/guest_asm.h"

namespace {

uint32_t rd32(uint32_t a) { return psx_read_word(a); }

using namespace guest_asm;

constexpr uint32_t kCode = 0x80010000;
constexpr uint32_t kEnd = 0x80011000;  // expected return address: the run stops here
constexpr uint32_t kData = 0x80020000;

struct Machine : ::testing::Test {
  CPUState c{};
  void SetUp() override {
    boot_core(&c);
    // Exception handler: jump to the end address so the run stops with the
    // COP0 state the exception left.
    put(0x80000080, {I(0x0F, k0, 0, kEnd >> 16), I(0x0D, k0, k0, kEnd & 0xFFFF), R(0x08, 0, k0, 0), NOP});
  }
  // Runs code at kCode; the zeroed RAM after it is NOPs falling through to kEnd.
  int run(std::initializer_list<uint32_t> words) {
    put(kCode, words);
    return dirty_ram_dispatch(&c, kCode, kEnd);
  }
  uint32_t code() const { return (c.cop0[kCop0Cause] >> 2) & 31; }
};

TEST_F(Machine, AluAndImmediateResults) {
  struct Case {
    uint32_t insn, s, t, want;
  } cases[] = {
      {R(0x21, v0, a0, a1), 0xFFFFFFFF, 2, 1},                    // ADDU wraps
      {R(0x23, v0, a0, a1), 1, 2, 0xFFFFFFFF},                    // SUBU
      {R(0x24, v0, a0, a1), 0xF0F0, 0xFF00, 0xF000},              // AND
      {R(0x25, v0, a0, a1), 0xF0F0, 0x0F00, 0xFFF0},              // OR
      {R(0x26, v0, a0, a1), 0xFF, 0x0F, 0xF0},                    // XOR
      {R(0x27, v0, a0, a1), 0xFFFF0000, 0x0000FF00, 0x000000FF},  // NOR
      {R(0x2A, v0, a0, a1), 0xFFFFFFFF, 1, 1},                    // SLT signed
      {R(0x2B, v0, a0, a1), 0xFFFFFFFF, 1, 0},                    // SLTU unsigned
      {R(0x00, v0, 0, a1, 4), 0, 0x8000000F, 0x000000F0},         // SLL
      {R(0x02, v0, 0, a1, 4), 0, 0x800000F0, 0x0800000F},         // SRL
      {R(0x03, v0, 0, a1, 4), 0, 0x800000F0, 0xF800000F},         // SRA
      {R(0x04, v0, a0, a1), 33, 1, 2},                            // SLLV uses rs & 31
      {R(0x06, v0, a0, a1), 36, 0x80000000, 0x08000000},          // SRLV
      {R(0x07, v0, a0, a1), 4, 0x80000000, 0xF8000000},           // SRAV
      {I(0x09, v0, a0, 0xFFFF), 0, 0, 0xFFFFFFFF},                // ADDIU sign-extends
      {I(0x0A, v0, a0, 0xFFFF), 0xFFFFFFFE, 0, 1},                // SLTI -2 < -1
      {I(0x0B, v0, a0, 0xFFFF), 5, 0, 1},                         // SLTIU 5 < 0xFFFFFFFF
      {I(0x0C, v0, a0, 0xFFFF), 0xFFFFFFFF, 0, 0xFFFF},           // ANDI zero-extends
      {I(0x0D, v0, a0, 0x8000), 0x10000, 0, 0x18000},             // ORI
      {I(0x0E, v0, a0, 0xFFFF), 0xFFFF0F0F, 0, 0xFFFFF0F0},       // XORI
      {I(0x0F, v0, 0, 0x8001), 0, 0, 0x80010000},                 // LUI
      {I(0x08, v0, a0, 0xFFFF), 0, 0, 0xFFFFFFFF},                // ADDI without overflow
      {R(0x20, v0, a0, a1), 0x7FFFFFFE, 1, 0x7FFFFFFF},           // ADD without overflow
  };
  for (const Case& k : cases) {
    SetUp();
    c.r[a0] = k.s;
    c.r[a1] = k.t;
    ASSERT_EQ(run({k.insn}), kDirtyRamHandled);
    EXPECT_EQ(c.r[v0], k.want) << std::hex << "insn " << k.insn;
    EXPECT_EQ(c.pc, kEnd);
  }
  SetUp();
  run({I(0x09, zero, zero, 5)});
  EXPECT_EQ(c.r[0], 0u) << "r0 stays zero";
}

TEST_F(Machine, OverflowTrapsLeaveTheDestinationAlone) {
  struct Case {
    uint32_t insn, s, t;
  } cases[] = {
      {R(0x20, v0, a0, a1), 0x7FFFFFFF, 1},           // ADD
      {R(0x22, v0, a0, a1), 0x80000000, 1},           // SUB
      {I(0x08, v0, a0, 0x0001), 0x7FFFFFFF, 0},       // ADDI
      {I(0x08, v0, a0, 0xFFFF), 0x80000000, 0},       // ADDI negative
  };
  for (const Case& k : cases) {
    SetUp();
    c.r[a0] = k.s;
    c.r[a1] = k.t;
    c.r[v0] = 0x1234;
    run({NOP, k.insn});
    EXPECT_EQ(code(), 12u) << std::hex << k.insn;
    EXPECT_EQ(c.cop0[kCop0Epc], kCode + 4);
    EXPECT_EQ(c.r[v0], 0x1234u);
  }
}

TEST_F(Machine, MultiplyAndDivideIncludingTheUndefinedCases) {
  struct Case {
    uint32_t f, s, t, hi, lo;
  } cases[] = {
      {0x18, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1},                    // MULT -1 * -1
      {0x18, 0x80000000, 2, 0xFFFFFFFF, 0},                    // MULT sign into hi
      {0x19, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 1},           // MULTU
      {0x1A, (uint32_t)-7, 2, (uint32_t)-1, (uint32_t)-3},     // DIV truncates toward zero
      {0x1A, (uint32_t)-5, 0, (uint32_t)-5, 1},                // DIV by zero, negative dividend
      {0x1A, 5, 0, 5, 0xFFFFFFFF},                             // DIV by zero, positive dividend
      {0x1A, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},           // INT_MIN / -1
      {0x1B, 7, 0, 7, 0xFFFFFFFF},                             // DIVU by zero
      {0x1B, 0xFFFFFFFF, 16, 15, 0x0FFFFFFF},                  // DIVU
  };
  for (const Case& k : cases) {
    SetUp();
    c.r[a0] = k.s;
    c.r[a1] = k.t;
    run({R(k.f, 0, a0, a1), R(0x10, v0, 0, 0), R(0x12, v1, 0, 0)});
    EXPECT_EQ(c.r[v0], k.hi) << "f " << k.f << " s " << k.s;
    EXPECT_EQ(c.r[v1], k.lo) << "f " << k.f << " s " << k.s;
  }
  SetUp();
  c.r[a0] = 3;
  c.r[a1] = 4;
  run({R(0x11, 0, a0, 0), R(0x13, 0, a1, 0)});  // MTHI, MTLO
  EXPECT_EQ(c.hi, 3u);
  EXPECT_EQ(c.lo, 4u);
}

TEST_F(Machine, ReadingHiLoWaitsForTheMultiplyUnit) {
  c.r[a0] = 0x7FFFFFFF;  // slow operand
  uint64_t t0 = psx_cycle_count;
  run({R(0x18, 0, a0, a0), R(0x12, v0, 0, 0)});
  uint64_t slow = psx_cycle_count - t0;
  SetUp();
  c.r[a0] = 3;
  t0 = psx_cycle_count;
  run({R(0x18, 0, a0, a0), R(0x12, v0, 0, 0)});
  EXPECT_GT(slow, psx_cycle_count - t0);
}

TEST_F(Machine, LoadsExtendBySizeAndSign) {
  wr32(kData, 0x8081F2F1);
  c.r[a0] = kData;
  run({I(0x20, t0, a0, 0), I(0x24, t1, a0, 0), I(0x21, t2, a0, 2), I(0x25, t3, a0, 2), I(0x23, v0, a0, 0), NOP});
  EXPECT_EQ(c.r[t0], 0xFFFFFFF1u);  // LB
  EXPECT_EQ(c.r[t1], 0xF1u);        // LBU
  EXPECT_EQ(c.r[t2], 0xFFFF8081u);  // LH
  EXPECT_EQ(c.r[t3], 0x8081u);      // LHU
  EXPECT_EQ(c.r[v0], 0x8081F2F1u);  // LW
}

// Expansion region 1 with nothing in it reads as all ones at every width;
// the loaded register still gets the load's own width, with or without the
// load-delay timing.
TEST_F(Machine, NarrowLoadsOfTheAllOnesBusKeepTheirWidth) {
  for (int timed = 0; timed < 2; timed++) {
    SetUp();
    g_psx_load_delay = timed;
    c.r[a0] = 0x1F000000;
    run({I(0x20, t0, a0, 1), I(0x24, t1, a0, 1), I(0x21, t2, a0, 2), I(0x25, t3, a0, 2), I(0x23, v0, a0, 0), NOP});
    EXPECT_EQ(c.r[t0], 0xFFFFFFFFu) << "LB, timed " << timed;
    EXPECT_EQ(c.r[t1], 0xFFu) << "LBU, timed " << timed;
    EXPECT_EQ(c.r[t2], 0xFFFFFFFFu) << "LH, timed " << timed;
    EXPECT_EQ(c.r[t3], 0xFFFFu) << "LHU, timed " << timed;
    EXPECT_EQ(c.r[v0], 0xFFFFFFFFu) << "LW, timed " << timed;
  }
  g_psx_load_delay = -1;
}

TEST_F(Machine, UnalignedWordLoadsAndStoresAtEveryAlignment) {
  const uint32_t mem = 0x44332211, reg = 0xAABBCCDD;
  const uint32_t lwl[4] = {0x11BBCCDD, 0x2211CCDD, 0x332211DD, 0x44332211};
  const uint32_t lwr[4] = {0x44332211, 0xAA443322, 0xAABB4433, 0xAABBCC44};
  const uint32_t swl[4] = {0x443322AA, 0x4433AABB, 0x44AABBCC, 0xAABBCCDD};
  const uint32_t swr[4] = {0xAABBCCDD, 0xBBCCDD11, 0xCCDD2211, 0xDD332211};
  for (uint32_t k = 0; k < 4; k++) {
    SetUp();
    wr32(kData, mem);
    c.r[a0] = kData;
    c.r[t0] = reg;
    c.r[t1] = reg;
    run({I(0x22, t0, a0, k), I(0x26, t1, a0, k), NOP});
    EXPECT_EQ(c.r[t0], lwl[k]) << "LWL +" << k;
    EXPECT_EQ(c.r[t1], lwr[k]) << "LWR +" << k;
    SetUp();
    wr32(kData, mem);
    wr32(kData + 4, mem);
    c.r[a0] = kData;
    c.r[t0] = reg;
    run({I(0x2A, t0, a0, k), I(0x2E, t0, a0, 4 + k)});
    EXPECT_EQ(rd32(kData), swl[k]) << "SWL +" << k;
    EXPECT_EQ(rd32(kData + 4), swr[k]) << "SWR +" << k;
  }
}

TEST_F(Machine, LoadDelaySlot) {
  wr32(kData, 99);
  wr32(kData + 4, 0x33221100);
  wr32(kData + 8, 0x77665544);
  c.r[a0] = kData;
  c.r[t0] = 7;
  // The next instruction still reads the old value; the one after the new.
  run({I(0x23, t0, a0, 0), R(0x21, t1, t0, zero), R(0x21, t2, t0, zero)});
  EXPECT_EQ(c.r[t1], 7u);
  EXPECT_EQ(c.r[t2], 99u);

  // A write in the delay slot wins over the load.
  SetUp();
  wr32(kData, 99);
  c.r[a0] = kData;
  run({I(0x23, t0, a0, 0), I(0x09, t0, zero, 5), R(0x21, t1, t0, zero)});
  EXPECT_EQ(c.r[t0], 5u);
  EXPECT_EQ(c.r[t1], 5u);

  // LWL/LWR back to back merge the in-flight value (unaligned word at +1);
  // the LWL's value lands when the LWR starts, so the LWR's delay slot
  // reads it.
  SetUp();
  wr32(kData, 0x33221100);
  wr32(kData + 4, 0x77665544);
  c.r[a0] = kData;
  c.r[t0] = 0xDEADBEEF;
  run({I(0x22, t0, a0, 4), I(0x26, t0, a0, 1), R(0x21, t1, t0, zero), R(0x21, t2, t0, zero)});
  EXPECT_EQ(c.r[t1], 0x44ADBEEFu);
  EXPECT_EQ(c.r[t2], 0x44332211u);

  // A branch in the load delay slot compares the old value; its delay slot sees the new one.
  SetUp();
  wr32(kData, 1);
  c.r[a0] = kData;
  run({I(0x23, t0, a0, 0), B(0x05, t0, zero, 2), R(0x21, t1, t0, zero), I(0x09, t2, zero, 9), NOP});
  EXPECT_EQ(c.r[t1], 1u);
  EXPECT_EQ(c.r[t2], 9u) << "bne on the old value 0 is not taken";

  // MFC0 has the same one-instruction delay.
  SetUp();
  c.cop0[kCop0Sr] = 0x1234;
  run({COP0(0, t0, kCop0Sr), R(0x21, t1, t0, zero), R(0x21, t2, t0, zero)});
  EXPECT_EQ(c.r[t1], 0u);
  EXPECT_EQ(c.r[t2], 0x1234u);
}

TEST_F(Machine, BranchesRunTheirDelaySlot) {
  struct Case {
    uint32_t insn;
    uint32_t s;
    bool taken;
  } cases[] = {
      {B(0x04, a0, a1, 2), 5, true},         // BEQ 5 == 5
      {B(0x05, a0, a1, 2), 5, false},        // BNE
      {B(0x06, a0, 0, 2), 0, true},          // BLEZ 0
      {B(0x07, a0, 0, 2), 0, false},         // BGTZ 0
      {B(0x07, a0, 0, 2), 1, true},          // BGTZ 1
      {I(0x01, 0, a0, 2), 0x80000000, true}, // BLTZ
      {I(0x01, 1, a0, 2), 0x80000000, false},// BGEZ
      {I(0x01, 1, a0, 2), 0, true},          // BGEZ 0
  };
  for (const Case& k : cases) {
    SetUp();
    c.r[a0] = k.s;
    c.r[a1] = 5;
    // branch; slot t0=1; skipped t1=1 (when taken); target t2=1
    run({k.insn, I(0x09, t0, zero, 1), I(0x09, t1, zero, 1), I(0x09, t2, zero, 1)});
    EXPECT_EQ(c.r[t0], 1u) << std::hex << k.insn;
    EXPECT_EQ(c.r[t1], k.taken ? 0u : 1u) << std::hex << k.insn;
    EXPECT_EQ(c.r[t2], 1u);
  }
}

TEST_F(Machine, JumpsAndLinks) {
  // JAL to a routine that returns with JR ra.
  put(kCode + 0x100, {R(0x08, 0, ra, 0), I(0x09, t1, zero, 2)});
  run({Jt(0x03, kCode + 0x100), I(0x09, t0, zero, 1), I(0x09, t2, zero, 3)});
  EXPECT_EQ(c.r[ra], kCode + 8);
  EXPECT_EQ(c.r[t0] + c.r[t1] + c.r[t2], 6u);

  // JALR links into rd.
  SetUp();
  put(kCode + 0x100, {R(0x08, 0, v1, 0), NOP});
  c.r[a0] = kCode + 0x100;
  run({R(0x09, v1, a0, 0), NOP, I(0x09, t2, zero, 3)});
  EXPECT_EQ(c.r[v1], kCode + 8);
  EXPECT_EQ(c.r[t2], 3u);

  // BLTZAL links even when not taken; BGEZAL on ra compares ra before the link.
  SetUp();
  c.r[a0] = 1;
  run({I(0x01, 16, a0, 4), NOP});
  EXPECT_EQ(c.r[ra], kCode + 8);
  SetUp();
  c.r[ra] = 0x80000000;  // negative: not taken
  run({I(0x01, 17, ra, 4), NOP, I(0x09, t0, zero, 1)});
  EXPECT_EQ(c.r[t0], 1u);
  EXPECT_EQ(c.r[ra], kCode + 8);

  // J keeps the top four bits of the delay-slot address.
  SetUp();
  run({Jt(0x02, kCode + 0x10), NOP, I(0x09, t0, zero, 1), NOP, I(0x09, t1, zero, 1)});
  EXPECT_EQ(c.r[t0], 0u);
  EXPECT_EQ(c.r[t1], 1u);
}

TEST_F(Machine, ExceptionsSetEpcCauseAndBadVaddr) {
  struct Case {
    std::vector<uint32_t> code;
    uint32_t exc, epc;
    uint32_t badv;  // 0: not checked
  } cases[] = {
      {{NOP, I(0x23, t0, a0, 1)}, 4, kCode + 4, kData + 1},      // LW misaligned
      {{NOP, I(0x21, t0, a0, 3)}, 4, kCode + 4, kData + 3},      // LH misaligned
      {{NOP, I(0x2B, t0, a0, 2)}, 5, kCode + 4, kData + 2},      // SW misaligned
      {{NOP, I(0x29, t0, a0, 1)}, 5, kCode + 4, kData + 1},      // SH misaligned
      {{NOP, 0x0000000C | (0x12345u << 6)}, 8, kCode + 4, 0},     // SYSCALL
      {{NOP, 0x0000000D}, 9, kCode + 4, 0},                       // BREAK
      {{NOP, 0xFC000000}, 10, kCode + 4, 0},                      // reserved primary opcode
      {{NOP, R(0x01, 0, 0, 0)}, 10, kCode + 4, 0},                // reserved SPECIAL function
      {{NOP, (0x12u << 26) | (1u << 25) | 1}, 11, kCode + 4, 0},  // COP2 with CU2 clear
      {{R(0x08, 0, a1, 0), NOP}, 4, kData + 2, kData + 2},        // JR to a misaligned target faults on fetch
  };
  for (const Case& k : cases) {
    SetUp();
    c.r[a0] = kData;
    c.r[a1] = kData + 2;
    c.r[t0] = 0x5555;
    c.cop0[kCop0Sr] = 0x0000000D;  // IEp KUp IEc
    put(kCode, {});
    for (size_t i = 0; i < k.code.size(); i++) wr32(kCode + 4 * (uint32_t)i, k.code[i]);
    ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
    EXPECT_EQ(code(), k.exc) << std::hex << k.code.back();
    EXPECT_EQ(c.cop0[kCop0Epc], k.epc) << std::hex << k.code.back();
    EXPECT_EQ(c.cop0[kCop0Cause] >> 31, 0u);
    if (k.badv) {
      EXPECT_EQ(c.cop0[kCop0BadVaddr], k.badv);
    }
    EXPECT_EQ(c.cop0[kCop0Sr] & 0x3F, 0x34u) << "mode stack pushed";
    if (k.exc == 4 && k.code.size() == 2 && k.code[1] != NOP) {
      EXPECT_EQ(c.r[t0], 0x5555u) << "faulting load leaves rt";
    }
  }
  // COP2 unusable reports coprocessor 2.
  SetUp();
  run({(0x12u << 26) | (1u << 25) | 1});
  EXPECT_EQ((c.cop0[kCop0Cause] >> 28) & 3, 2u);
}

TEST_F(Machine, ExceptionInDelaySlotReportsTheBranch) {
  c.r[a0] = kData;
  run({NOP, B(0x04, zero, zero, 4), I(0x23, t0, a0, 2)});
  EXPECT_EQ(code(), 4u);
  EXPECT_EQ(c.cop0[kCop0Epc], kCode + 4);
  EXPECT_EQ(c.cop0[kCop0Cause] >> 31, 1u) << "BD";
  EXPECT_EQ((c.cop0[kCop0Cause] >> 30) & 1, 1u) << "BT";
  EXPECT_EQ(c.cop0[6], kCode + 4 + 4 + 16) << "TAR holds the branch target";

  SetUp();
  run({NOP, NOP, 0x0000000C});
  EXPECT_EQ(c.cop0[kCop0Cause] >> 31, 0u);

  // In user mode the slot of a branch at 0x7FFFFFFC lies outside KUSEG: its
  // fetch faults as the slot's, taken or not.
  for (bool taken : {true, false}) {
    SetUp();
    c.cop0[kCop0Sr] = 0x2;  // KUc
    c.r[t0] = 0x5555;
    uint32_t next;
    EXPECT_EQ(exec_one_fetched(&c, 0x7FFFFFFC, B(taken ? 0x04 : 0x05, zero, zero, 4), &next), 1);
    EXPECT_EQ(c.pc, 0x80000080u) << taken;
    EXPECT_EQ(code(), 4u) << taken;
    EXPECT_EQ(c.cop0[kCop0Epc], 0x7FFFFFFCu) << taken;
    EXPECT_EQ(c.cop0[kCop0BadVaddr], 0x80000000u) << taken;
    EXPECT_EQ(c.cop0[kCop0Cause] >> 30, taken ? 3u : 2u) << "BD, and BT when taken";
    EXPECT_EQ(c.cop0[kCop0Sr] & 0x3F, 0x08u) << "user mode pushed to KUp";
  }

  // A slot run on its own, for a translated branch, names the branch word
  // before it.
  SetUp();
  c.r[a0] = kData;
  put(kCode + 0x200, {I(0x23, t0, a0, 2)});
  EXPECT_EQ(exec_delay_slot(&c, kCode + 0x200), 1);
  EXPECT_EQ(code(), 4u);
  EXPECT_EQ(c.cop0[kCop0Epc], kCode + 0x1FC);
  EXPECT_EQ(c.cop0[kCop0BadVaddr], kData + 2);
  EXPECT_EQ(c.cop0[kCop0Cause] >> 31, 1u) << "BD";
}

TEST_F(Machine, BootVectorsWithBev) {
  c.cop0[kCop0Sr] = 1u << 22;
  uint32_t next;
  exec_one_fetched(&c, kCode, 0x0000000C, &next);
  EXPECT_EQ(c.pc, 0xBFC00180u);
}

TEST_F(Machine, SoftwareInterruptAndRfe) {
  // Enable IM0 and IEc, then raise CAUSE bit 8: taken before the next instruction.
  c.r[a0] = (1u << 8) | 1;
  c.r[a1] = 1u << 8;
  run({COP0(4, a0, kCop0Sr), COP0(4, a1, kCop0Cause), I(0x09, t0, zero, 1)});
  EXPECT_EQ(code(), 0u);
  EXPECT_EQ(c.cop0[kCop0Epc], kCode + 8);
  EXPECT_EQ(c.r[t0], 0u) << "the interrupted instruction did not run";
  EXPECT_EQ(c.cop0[kCop0Sr] & 0x3F, 0x04u) << "IEc pushed to IEp";

  // RFE pops the mode stack (bits 4-5 stay), KUp into KUc too: the code
  // runs in KUSEG, which user mode still fetches from.
  SetUp();
  c.cop0[kCop0Sr] = 0x38;  // KUo, IEo, KUp
  put(kCode, {RFE});
  ASSERT_EQ(dirty_ram_dispatch(&c, kCode & 0x1FFFFFFF, kEnd & 0x1FFFFFFF), kDirtyRamHandled);
  EXPECT_EQ(c.pc, kEnd & 0x1FFFFFFF) << "user mode ran on to the end";
  EXPECT_EQ(c.cop0[kCop0Sr] & 0x3F, 0x3Eu) << "KUc from KUp, KUp and IEp from the old pair";
  SetUp();
  c.cop0[kCop0Sr] = 0x34;
  run({RFE});
  EXPECT_EQ(c.cop0[kCop0Sr] & 0x3F, 0x3Du);
}

TEST_F(Machine, InterruptOnAGteCommandLetsTheCommandRun) {
  c.cop0[kCop0Sr] = (1u << 30) | (1u << 8) | 1;  // CU2, IM0, IEc
  c.r[a1] = 1u << 8;
  c.gte_data[9] = 3;  // IR1
  put(kCode + 0x40, {0x4A000028});  // SQR: MAC1 = IR1 * IR1
  // The software interrupt is raised in the jump's delay slot, so it is
  // taken at the jump target: the command.
  run({Jt(0x02, kCode + 0x40), COP0(4, a1, kCop0Cause)});
  EXPECT_EQ(code(), 0u);
  EXPECT_EQ(c.cop0[kCop0Epc], kCode + 0x40) << "EPC points at the command";
  EXPECT_EQ(c.gte_data[25], 9u) << "and the command ran";
}

TEST_F(Machine, ControllerInterruptIsTakenAtTheNextBoundary) {
  psx_irq_set_mask_raw(1u << kIrqVblank);
  psx_irq_raise(kIrqVblank);
  c.r[a0] = (1u << 10) | 1;  // IM2 and IEc
  run({I(0x09, t1, zero, 1), COP0(4, a0, kCop0Sr), I(0x09, t0, zero, 1)});
  EXPECT_EQ(code(), 0u);
  EXPECT_EQ(c.cop0[kCop0Epc], kCode + 8);
  EXPECT_NE(c.cop0[kCop0Cause] & (1u << 10), 0u) << "IP2 follows I_STAT AND I_MASK";
  EXPECT_EQ(c.r[t1], 1u);
  EXPECT_EQ(c.r[t0], 0u);
}

TEST_F(Machine, RootCounterInterruptReachesTheGuestHandler) {
  // Timer 0: system clock, IRQ and reset at target 200, repeating.
  psx_write_word(0x1F801108, 200);
  psx_write_word(0x1F801104, 0x0058);
  psx_irq_set_mask_raw(1u << kIrqTimer0);
  c.cop0[kCop0Sr] = (1u << 10) | 1;
  // A spin loop that only the interrupt leaves.
  put(kCode, {I(0x09, t0, t0, 1), Jt(0x02, kCode), NOP});
  int rounds = 0;
  c.pc = kCode;
  while (c.pc != kEnd && rounds++ < 8) ASSERT_EQ(dirty_ram_dispatch(&c, c.pc, kEnd), kDirtyRamHandled);
  ASSERT_EQ(c.pc, kEnd);
  EXPECT_EQ(code(), 0u);
  EXPECT_NE(psx_irq_stat() & (1u << kIrqTimer0), 0u);
  EXPECT_GT(c.r[t0], 10u);
  EXPECT_GE(c.cop0[kCop0Epc], kCode);
  EXPECT_LE(c.cop0[kCop0Epc], kCode + 4);
}

TEST_F(Machine, Cop0MovesAndGteMoves) {
  c.r[a0] = 0xFFFFFFFF;
  c.r[a1] = 0x40000000;  // CU2
  run({COP0(4, a0, kCop0Cause), COP0(4, a1, kCop0Sr), I(0x09, t1, zero, 0x77),
       (0x12u << 26) | (4u << 21) | (t1 << 16) | (9u << 11),   // MTC2 t1 -> data 9
       (0x12u << 26) | (0u << 21) | (t2 << 16) | (9u << 11), NOP,  // MFC2 t2 <- data 9
       (0x12u << 26) | (6u << 21) | (t1 << 16) | (3u << 11),   // CTC2 t1 -> ctrl 3
       I(0x3A, 9, zero, (kData & 0xFFFF)) | (0 << 21)});        // SWC2 data 9 -> [kData low]
  EXPECT_EQ(c.cop0[kCop0Cause] & 0xFFFFFCFFu, 0u) << "only CAUSE bits 8-9 are writable";
  EXPECT_EQ(c.gte_data[9], 0x77u);
  EXPECT_EQ(c.gte_ctrl[3], 0x77u);
  EXPECT_EQ(c.r[t2], 0x77u);
  EXPECT_EQ(rd32(kData & 0xFFFF), 0x77u);
}

TEST_F(Machine, ControlTransferInDelaySlotIsRefused) {
  EXPECT_EQ(run({R(0x08, 0, a0, 0), R(0x08, 0, a0, 0)}), kDirtyRamNotHandled);
  EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
  SetUp();
  uint64_t mid = g_dirty_ram_unsupported_midblock;
  EXPECT_EQ(run({NOP, Jt(0x02, kCode), Jt(0x02, kCode)}), kDirtyRamRefused);
  EXPECT_EQ(c.pc, kCode + 4);
  EXPECT_EQ(g_dirty_ram_unsupported_midblock, mid + 1);
}

TEST_F(Machine, RunawayNestingStopsThroughTheFatalHalt) {
  g_psx_dispatch_depth = 1000;  // beyond the default limit of 256
  EXPECT_EXIT(run({NOP}), ::testing::ExitedWithCode(1), "FATAL: dispatch recursion guard tripped");
  g_psx_dispatch_depth = 0;
}

TEST_F(Machine, SlicerTakesAPendingInterruptAtTheFirstBoundary) {
  g_psx_precise_slice = 1;
  put(kCode, {NOP, NOP});
  EXPECT_EQ(psx_slice_block_impl(&c, kCode, 4, 0), 0) << "nothing pending, no event inside the block";
  c.cop0[kCop0Sr] = (1u << 8) | 1;
  c.cop0[kCop0Cause] = 1u << 8;
  ASSERT_EQ(psx_slice_block_impl(&c, kCode, 4, 0), 1);
  EXPECT_EQ(c.pc, 0x80000080u);
  EXPECT_EQ(c.cop0[kCop0Epc], kCode);
  EXPECT_EQ(g_slice_exit_reason, (uint32_t)kSliceExitDispatchable);
  EXPECT_EQ(g_slice_entry_deliverable, 1);
  g_psx_precise_slice = 0;
}

TEST_F(Machine, SlicerWaitsForInterruptEnableInsideTheBlock) {
  g_psx_precise_slice = 1;
  c.cop0[kCop0Cause] = 1u << 8;       // software interrupt pending
  c.cop0[kCop0Sr] = 1u << 8;          // IM0, but IEc clear
  c.r[a0] = (1u << 8) | 1;
  put(kCode, {NOP, COP0(4, a0, kCop0Sr), NOP, NOP, Jt(0x02, kEnd), NOP});
  EXPECT_EQ(psx_slice_block_impl(&c, kCode, 6, 0), 0) << "not deliverable and no event inside the block";
  ASSERT_EQ(psx_slice_block_impl(&c, kCode, 6, 1), 1);
  EXPECT_EQ(c.pc, 0x80000080u);
  EXPECT_EQ(c.cop0[kCop0Epc], kCode + 8) << "taken right after the MTC0 that set IEc";
  EXPECT_EQ(g_slice_exit_reason, (uint32_t)kSliceExitDispatchable);
  g_psx_precise_slice = 0;
}

// A backend with translated kernel code: the interpreter then only takes
// code outside the translation and hands the rest back.
uint32_t g_kernel_calls;
uint32_t fake_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret) {
  g_kernel_calls++;
  ctx->r[v0] = addr;
  ctx->pc = 0;  // plain return
  return 0;
}
const BiosKernelBody kFakeBody[1] = {{0x500, 0x500, 0x600}};
const BiosImageDesc kFakeImage = {0, 0, 0, 0, 0, 524288, 0, 0, "", "FAKE", 0, 0};
BiosBackendDesc g_fake_backend = {&kFakeImage, nullptr, fake_dispatch_call, kFakeBody, 1, nullptr, 0};

struct TranslatedMachine : Machine {
  void SetUp() override {
    Machine::SetUp();
    dirty_ram_reset_for_boot();
    psx_bios_activate(&g_fake_backend);
  }
  void TearDown() override {
    psx_bios_active = nullptr;
    psx_bios_kernel_body_count = 0;
  }
};

constexpr uint32_t kOverlay = 0x800A0000;  // above the overlay floor: code outside the translation

TEST_F(TranslatedMachine, LoadDelayOnlyInKernelCode) {
  ASSERT_FALSE(dirty_ram_translation_empty());
  wr32(kData, 99);
  c.r[a0] = kData;
  c.r[t0] = 7;
  put(kOverlay, {I(0x23, t0, a0, 0), R(0x21, t1, t0, zero), Jt(0x02, kEnd), NOP});
  ASSERT_EQ(dirty_ram_dispatch(&c, kOverlay, kEnd), kDirtyRamHandled);
  EXPECT_EQ(c.r[t1], 99u) << "ordinary RAM: visible at once";

  c.r[t0] = 7;
  put(0x80001000, {I(0x23, t0, a0, 0), R(0x21, t1, t0, zero), Jt(0x02, kEnd), NOP});
  dirty_ram_mark_executable_range(0x1000, 16);
  ASSERT_EQ(dirty_ram_dispatch(&c, 0x80001000, kEnd), kDirtyRamHandled);
  EXPECT_EQ(c.r[t1], 7u) << "kernel code: the slot still sees the old value";
}

TEST_F(TranslatedMachine, KernelCallsGoThroughTheBackendAndReturnInPlace) {
  c.r[sp] = 0x801FF000;
  put(kOverlay, {Jt(0x03, 0x80000500), NOP, I(0x09, t0, zero, 1), Jt(0x02, kEnd), NOP});
  uint32_t calls = g_kernel_calls;
  ASSERT_EQ(dirty_ram_dispatch(&c, kOverlay, kEnd), kDirtyRamHandled);
  EXPECT_EQ(g_kernel_calls, calls + 1);
  EXPECT_EQ(c.r[v0], 0x80000500u);
  EXPECT_EQ(c.r[t0], 1u) << "interpretation went on after the call";
  EXPECT_EQ(c.pc, kEnd);
}

TEST_F(TranslatedMachine, ExceptionReturnSentinelAndUnknownTargets) {
  ASSERT_EQ(dirty_ram_dispatch(&c, 0x80000048, 0), kDirtyRamHandled);
  EXPECT_EQ(c.pc, 0u);
  // Untouched kernel RAM is not code this interpreter takes.
  EXPECT_EQ(dirty_ram_dispatch(&c, 0x80002000, 0), kDirtyRamNotHandled);
  // Nor is a word that does not decode, even where overlays live.
  wr32(kOverlay + 0x100, 0xFFFFFFFF);
  EXPECT_EQ(dirty_ram_dispatch(&c, kOverlay + 0x100, 0), kDirtyRamNotHandled);
}

// An interrupt handler as the BIOS kernels write it: acknowledge, step over
// a GTE command at EPC (it ran when the interrupt came), and return from the
// exception. The core runs it for interrupts it delivers.
uint32_t g_handler_entries;
uint32_t bios_like_handler(CPUState* ctx, uint32_t) {
  g_handler_entries++;
  psx_write_word(0x1F801070, 0);
  uint32_t epc = ctx->cop0[kCop0Epc];
  if ((psx_read_word(epc) & 0xFE000000u) == 0x4A000000u) epc += 4;
  uint32_t& sr = ctx->cop0[kCop0Sr];
  sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
  psx_rfe_mark_escape();
  ctx->pc = epc;
  return epc;
}

struct TranslatedIrqMachine : TranslatedMachine {
  void SetUp() override {
    TranslatedMachine::SetUp();
    psx_interrupts_set_handler_runner(bios_like_handler);
    g_handler_entries = 0;
  }
  void TearDown() override {
    psx_interrupts_set_handler_runner(nullptr);
    TranslatedMachine::TearDown();
  }
};

// Interpreted code beside translated kernel code: an interrupt the core
// delivers with EPC at a GTE command still lets the command run, once with
// a handler that steps over it, whether the interrupt comes at a transfer's
// target or right after an MTC0 enables it.
TEST_F(TranslatedIrqMachine, InterruptOnAGteCommandLetsTheCommandRun) {
  constexpr uint32_t kGte = kOverlay + 0x40;
  struct Case {
    const char* name;
    uint32_t sr;                 // SR.IEc before the run (CU2 and IM2 always set)
    uint32_t mask;               // I_MASK before the run
    std::vector<uint32_t> code;  // the words right before the command
  } cases[] = {
      // I_MASK unmasks the pending VBlank; the jump's target is the command.
      {"at a transfer's target", 1, 0, {SW(t3, t2, 4), Jt(0x02, kGte), NOP}},
      // SR enables the pending VBlank right before the command.
      {"right after an MTC0", 0, 1u << kIrqVblank, {COP0(4, a0, kCop0Sr)}},
  };
  for (const Case& k : cases) {
    TearDown();
    SetUp();
    c.cop0[kCop0Sr] = (1u << 30) | (1u << 10) | k.sr;
    c.r[a0] = (1u << 30) | (1u << 10) | 1;  // CU2, IM2, IEc
    c.r[t2] = 0x1F801070;
    c.r[t3] = 1u << kIrqVblank;
    c.gte_data[9] = 3;  // IR1
    psx_irq_set_mask_raw(k.mask);
    psx_irq_raise(kIrqVblank);
    for (uint32_t a = kOverlay; a < kGte; a += 4) wr32(a, NOP);
    for (size_t i = 0; i < k.code.size(); i++) wr32(kGte - 4 * (uint32_t)(k.code.size() - i), k.code[i]);
    // SQR (MAC1 = IR1 * IR1), then on to the end.
    put(kGte, {0x4A000028, NOP, Jt(0x02, kEnd), NOP});
    c.pc = kOverlay;
    for (int round = 0; c.pc != kEnd && round < 8; round++)
      ASSERT_EQ(dirty_ram_dispatch(&c, c.pc, kEnd), kDirtyRamHandled) << k.name;
    EXPECT_EQ(c.pc, kEnd) << k.name;
    ASSERT_EQ(g_handler_entries, 1u) << k.name;
    EXPECT_EQ(g_irqctx_ring[(g_irqctx_seq - 1) % kIrqCtxRingRecords].epc, kGte) << k.name;
    EXPECT_EQ(c.gte_data[25], 9u) << k.name << ": the command ran";
  }
}

TEST_F(Machine, SpanRunsReachTheirEndOrSayWhyNot) {
  // A routine outside the span, called from inside it.
  put(kCode + 0x200, {R(0x08, 0, ra, 0), I(0x09, t1, zero, 2)});
  put(kCode, {Jt(0x03, kCode + 0x200), NOP, I(0x09, t0, zero, 1), NOP});
  ASSERT_EQ(dirty_ram_run_span(&c, kCode, kCode + 16, 1000), 1);
  EXPECT_EQ(c.pc, kCode + 16);
  EXPECT_EQ(c.r[t0] + c.r[t1], 3u);
  uint32_t lo, hi;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(hi, 0u) << "the window is closed again";

  DirtyRamSpanFailure f;
  EXPECT_EQ(dirty_ram_run_span(&c, kCode + 2, kCode + 16, 1000), 0);
  dirty_ram_span_last_failure(&f);
  EXPECT_EQ(f.reason, 6u);
  // A loop that never reaches the end runs out of budget.
  put(kCode + 0x100, {Jt(0x02, kCode + 0x100), NOP});
  EXPECT_EQ(dirty_ram_run_span(&c, kCode + 0x100, kCode + 0x180, 5000), 0);
  dirty_ram_span_last_failure(&f);
  EXPECT_EQ(f.reason, 4u);
  EXPECT_GT(f.insns, 5000u);
}

TEST(SiteStatistics, JsonListsFinishedFramesOldestFirstAndStopsShort) {
  DirtyRamSiteStats st{};
  st.cur_frame = 9;
  st.cur_count = 2;
  st.max_per_frame = 7;
  st.history_count = 34;  // two frames fell out of the ring
  for (uint32_t i = 0; i < 34; i++) st.history[i % 32] = DirtyRamSiteFrame{i, i + 1, 100u * i};
  char buf[8192];
  int n = site_json(buf, sizeof buf, "dispatch_8001A954", &st);
  std::string j(buf, (size_t)n);
  EXPECT_EQ(j.rfind("  \"dispatch_8001A954\": {\"max_per_frame\":7,\"cur_frame\":9,\"cur_count\":2,\"history\":[{\"f\":2,", 0), 0u)
      << j;
  EXPECT_NE(j.find(",{\"f\":33,\"n\":34,\"cyc\":3300}]},\n"), std::string::npos) << j;
  // With little room the records stop while at least 96 bytes remain.
  char small[300];
  n = site_json(small, sizeof small, "x", &st);
  std::string s2(small, (size_t)n);
  EXPECT_NE(s2.find("]},\n"), std::string::npos) << s2;
  EXPECT_LT(n, 300);
}


// --- Decoded instructions and the batched step ---

constexpr uint32_t a2 = 6, s0 = 16, s1 = 17, s2 = 18, t4 = 12, t5 = 13, t6 = 14, t7 = 15, k1 = 27;

// Both executor paths, each from a fresh boot, give the same results.
struct BothPaths : Machine {
  void TearDown() override { dirty_ram_set_fast_path(1); }
};

TEST_F(BothPaths, ACodeWordChangedAfterItRanIsDecodedAgain) {
  // The routine at kCode adds 1 to v0; the change makes it set v0 to 16.
  // Each way of writing RAM must reach the decoded form of the word.
  constexpr uint32_t kAdd1 = 0x24420001, kAdd16 = 0x34020010;  // ADDIU v0, v0, 1; ORI v0, zero, 16
  struct Way {
    const char* name;
    void (*change)(Machine*);
  } ways[] = {
      {"CPU store", [](Machine* m) { psx_write_word(kCode, kAdd16); }},
      {"CPU store through the uncached mirror", [](Machine* m) { psx_write_word(kCode | 0x20000000u, kAdd16); }},
      {"CPU store through the user-segment mirror", [](Machine* m) { psx_write_word(kCode & 0x1FFFFFFFu, kAdd16); }},
      {"CPU store through the 2 MB RAM mirror", [](Machine* m) { psx_write_word(kCode + 0x200000u, kAdd16); }},
      {"host copy into RAM (a loader)", [](Machine* m) { wr32(kCode, kAdd16); }},
      {"guest store from interpreted code", [](Machine* m) {
         put(kData, {LUI(t0, kAdd16), ORI(t0, t0, kAdd16), LUI(t1, kCode), ORI(t1, t1, kCode), SW(t0, t1, 0),
                        R(0x08, 0, ra, 0), NOP});
         m->c.r[ra] = kEnd;
         dirty_ram_dispatch(&m->c, kData, kEnd);
       }},
  };
  for (int fast = 0; fast < 2; fast++) {
    for (const Way& w : ways) {
      SetUp();
      dirty_ram_set_fast_path(fast);
      c.r[v0] = 0;
      run({kAdd1});
      ASSERT_EQ(c.r[v0], 1u) << w.name;
      w.change(this);
      c.r[v0] = 100;
      ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled) << w.name;
      EXPECT_EQ(c.r[v0], 16u) << w.name << " fast " << fast;
    }
  }
}

TEST_F(BothPaths, ADmaTransferOverCodeThatRanIsSeen) {
  // The ordering-table clear (DMA channel 6) writes 0x00FFFFFF, a reserved
  // SPECIAL function, over the word the first run executed.
  for (int fast = 0; fast < 2; fast++) {
    SetUp();
    dirty_ram_set_fast_path(fast);
    run({ADDIU(v0, 0, 7)});
    ASSERT_EQ(c.r[v0], 7u);
    psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | (8u << 24));  // DPCR: channel 6 on
    psx_write_word(0x1F8010E0, kCode);
    psx_write_word(0x1F8010E4, 1);
    psx_write_word(0x1F8010E8, 0x11000002);
    ASSERT_EQ(rd32(kCode), 0x00FFFFFFu);
    c.r[v0] = 0;
    dirty_ram_dispatch(&c, kCode, kEnd);
    EXPECT_EQ(code(), 10u) << "fast " << fast;  // reserved instruction
    EXPECT_EQ(c.cop0[kCop0Epc], kCode) << "fast " << fast;
    EXPECT_EQ(c.r[v0], 0u);
  }
}

// Four rounds of a loop that stores ADDIU v0, v0, 1 (the first two rounds)
// or ADDIU v0, v0, 16 (from the third on) at word `at` of the code, then
// runs tail, which closes the loop (round count in t0). Cycles of the run
// in *cycles.
constexpr uint32_t kRoundAdd1 = 0x24420001, kRoundAdd16 = 0x24420010;
int run_rewriting_loop(Machine* m, uint32_t at, std::initializer_list<uint32_t> tail, uint64_t* cycles) {
  m->c.r[s0] = kRoundAdd1;
  m->c.r[s1] = kRoundAdd16;
  m->c.r[t2] = kCode + at * 4;
  put(kCode + 10 * 4, tail);
  uint64_t c0 = psx_cycle_count;
  int r = m->run({ADDIU(t0, 0, 0), ADDIU(v0, 0, 0),
                  ADDIU(t0, t0, 1),    // loop:
                  I(0x0A, t4, t0, 3),  // SLTI t4 = round < 3
                  R(0x23, t5, 0, t4),  // SUBU t5 = -t4
                  R(0x24, t6, s0, t5), R(0x27, t7, t5, 0), R(0x24, t7, s1, t7),
                  R(0x25, t6, t6, t7),  // the word for this round
                  SW(t6, t2, 0)});
  *cycles = psx_cycle_count - c0;
  return r;
}

TEST_F(BothPaths, ALoopThatRewritesItsOwnDelaySlotRunsTheNewWord) {
  // The word written is the loop branch's delay slot: 1 + 1 + 16 + 16.
  for (int fast = 0; fast < 2; fast++) {
    SetUp();
    dirty_ram_set_fast_path(fast);
    uint64_t cycles;
    ASSERT_EQ(run_rewriting_loop(this, 12, {I(0x0A, t3, t0, 4), B(0x05, t3, 0, -10), kRoundAdd1}, &cycles),
              kDirtyRamHandled);
    EXPECT_EQ(c.r[v0], 34u) << "fast " << fast;
    EXPECT_EQ(c.r[t0], 4u);
  }
}

TEST_F(BothPaths, ALoopThatRewritesAWordAheadOfItRunsTheNewWordInTheSameCycles) {
  // The word written stands right after the store, inside the straight-line
  // run the loop has already run twice: 1 + 1 + 16 + 16.
  uint64_t cycles[2] = {};
  for (int pass = 0; pass < 3; pass++) {
    const int fast = pass == 2;  // (the first run settles the settings read on first use)
    SetUp();
    dirty_ram_set_fast_path(fast);
    ASSERT_EQ(
        run_rewriting_loop(this, 10, {kRoundAdd1, I(0x0A, t3, t0, 4), B(0x05, t3, 0, -11), NOP}, &cycles[fast]),
        kDirtyRamHandled);
    EXPECT_EQ(c.r[v0], 34u) << "fast " << fast;
    EXPECT_EQ(c.r[t0], 4u);
  }
  EXPECT_EQ(cycles[1], cycles[0]);
}

TEST_F(BothPaths, LoadsAndStoresThroughMirrorsAndTheScratchpad) {
  // Stored through one address, loaded through another naming the same byte.
  struct Case {
    uint32_t store, load;
  } cases[] = {
      {0x80030000, 0xA0030000}, {0x00030004, 0x80030004}, {0x80230008, 0x80030008},
      {0xA003000C, 0x0023000C}, {0x1F800010, 0x9F800010}, {0x9F800014, 0x1F800014},
  };
  for (int fast = 0; fast < 2; fast++) {
    for (const Case& k : cases) {
      SetUp();
      dirty_ram_set_fast_path(fast);
      c.r[a0] = k.store;
      c.r[a1] = k.load;
      c.r[t0] = 0x12345678;
      run({SW(t0, a0, 0), LW(v0, a1, 0), NOP, I(0x21, v1, a1, 2), I(0x20, t1, a1, 3), NOP});
      EXPECT_EQ(c.r[v0], 0x12345678u) << std::hex << k.store << " " << k.load << " fast " << fast;
      EXPECT_EQ(c.r[v1], 0x1234u) << std::hex << k.load;
      EXPECT_EQ(c.r[t1], 0x12u) << std::hex << k.load;
    }
  }
}

// A loop that calls a routine 8 KB further on: the two share the
// instruction cache's lines, so every call and return refills them, and the
// routine stores the loop's own compare word back over itself (the same
// value), which drops that word's executed mark while the loop runs.
struct EvictRun {
  uint64_t cycles, insns;
  uint32_t regs[32];
};

// The cycles and instructions of a run that began at cycle c0 and
// instruction count i0, with the registers it left.
EvictRun run_figures(const Machine* m, uint64_t c0, uint64_t i0) {
  EvictRun out{};
  out.cycles = psx_cycle_count - c0;
  out.insns = g_dirty_ram_insns_run - i0;
  memcpy(out.regs, m->c.r, sizeof out.regs);
  return out;
}

void expect_same_figures(const EvictRun& fast, const EvictRun& slow) {
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.insns, slow.insns);
  for (int i = 0; i < 32; i++) EXPECT_EQ(fast.regs[i], slow.regs[i]) << "r" << i;
}

EvictRun run_evicting_program(Machine* m, int fast) {
  m->SetUp();
  dirty_ram_set_fast_path(fast);
  constexpr uint32_t kSub = kCode + 0x2000;  // past kEnd, on the same cache lines
  const uint32_t cmp = I(0x0A, t5, t0, 20);  // SLTI t5 = count < 20
  put(kSub, {LW(t1, a0, 0), ADDIU(t2, t2, 3), R(0x21, t3, t3, t1), SW(t3, a0, 4), SW(s0, s1, 0),
                R(0x08, 0, ra, 0), ADDIU(t4, t4, 1)});
  m->c.r[s0] = cmp;
  m->c.r[s1] = kCode + 16;
  wr32(kData, 7);
  uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run;
  EXPECT_EQ(m->run({LUI(a0, kData), ADDIU(t0, 0, 0),
                    Jt(3, kSub), ADDIU(t0, t0, 1),  // loop: call, count in the slot
                    cmp, B(0x05, t5, 0, -4), NOP}),
            kDirtyRamHandled);
  return run_figures(m, c0, i0);
}

TEST_F(BothPaths, CodeThatEvictsItsOwnCacheLinesTakesTheSameCycles) {
  run_evicting_program(this, 0);  // settles the settings read on first use
  EvictRun slow = run_evicting_program(this, 0);
  EvictRun fast = run_evicting_program(this, 1);
  EXPECT_EQ(slow.regs[t0], 20u);
  EXPECT_EQ(slow.regs[t4], 20u);
  EXPECT_EQ(slow.regs[t3], 140u);
  expect_same_figures(fast, slow);
}

// The executed marks of the words [kCode, kEnd), one entry a word.
std::vector<uint32_t> exec_marks() {
  std::vector<uint32_t> out;
  for (uint32_t w = (kCode & 0x1FFFFFu) / 4; w < (kEnd & 0x1FFFFFu) / 4; w++)
    out.push_back((g_dirty_ram_exec_pc_bitmap[w >> 5] >> (w & 31)) & 1);
  return out;
}

TEST_F(BothPaths, RewrittenCodeRunsAndIsMarkedExecutedAsItIsNow) {
  // Over code that ran: a store of the word it holds (its mark and decoded
  // form are dropped), a word changed and written back, and a host copy of
  // 0xFFFFFFFF (the word a dropped decoded form reads as) after a store.
  std::vector<uint32_t> marks[2];
  for (int fast = 0; fast < 2; fast++) {
    SetUp();
    dirty_ram_set_fast_path(fast);
    c.r[v0] = 0;
    ASSERT_EQ(run({ADDIU(v0, v0, 1), ADDIU(v0, v0, 1), ADDIU(v0, v0, 1)}), kDirtyRamHandled);
    ASSERT_EQ(c.r[v0], 3u);
    psx_write_word(kCode, ADDIU(v0, v0, 1));
    psx_write_word(kCode + 4, ORI(v0, 0, 16));
    psx_write_word(kCode + 4, ADDIU(v0, v0, 1));
    EXPECT_EQ(exec_marks()[0], 0u) << "a store drops the mark";
    c.r[v0] = 0;
    ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
    EXPECT_EQ(c.r[v0], 3u) << "fast " << fast;
    marks[fast] = exec_marks();
    EXPECT_EQ(marks[fast][0] & marks[fast][1] & marks[fast][2], 1u) << "fast " << fast;
    psx_write_word(kCode + 8, ORI(v0, 0, 7));
    wr32(kCode + 8, 0xFFFFFFFF);
    c.r[v0] = 0;
    dirty_ram_dispatch(&c, kCode, kEnd);
    EXPECT_EQ(code(), 10u) << "fast " << fast;  // reserved instruction
    EXPECT_EQ(c.cop0[kCop0Epc], kCode + 8) << "fast " << fast;
    EXPECT_EQ(c.r[v0], 2u) << "fast " << fast;
  }
  EXPECT_EQ(marks[1], marks[0]);
}

TEST_F(BothPaths, StoresOfEverySizeBesideAndOverCodeThatRanReachTheWordsRunNext) {
  // The first run executes two words and jumps out, so the page holds words
  // that ran (kCode, kCode + 4) and words that never did (from kCode + 0x40).
  // Each store writes ORI v0, zero, 16 as one word, two halves or four bytes
  // into one of them; the word then runs as written, and both paths leave
  // the same executed marks.
  constexpr uint32_t kJumpEnd = (2u << 26) | ((kEnd >> 2) & 0x03FFFFFFu);
  const uint32_t kSet16 = ORI(v0, 0, 16);
  struct Case {
    const char* name;
    uint32_t at;
    int size;
  } cases[] = {
      {"word over a word that ran", kCode, 4},      {"halves over a word that ran", kCode, 2},
      {"bytes over a word that ran", kCode, 1},     {"word beside code that ran", kCode + 0x40, 4},
      {"halves beside code that ran", kCode + 0x40, 2}, {"bytes beside code that ran", kCode + 0x40, 1},
  };
  std::vector<uint32_t> marks[2];
  for (int fast = 0; fast < 2; fast++) {
    for (const Case& k : cases) {
      SetUp();
      dirty_ram_set_fast_path(fast);
      put(kCode + 0x44, {kJumpEnd, NOP});
      c.r[v0] = 0;
      ASSERT_EQ(run({ADDIU(v0, v0, 1), kJumpEnd, NOP}), kDirtyRamHandled);
      ASSERT_EQ(c.r[v0], 1u);
      for (int i = 0; i < 4; i += k.size) {
        uint32_t part = kSet16 >> (8 * i);
        if (k.size == 4) psx_write_word(k.at, part);
        else if (k.size == 2) psx_write_half(k.at + i, part & 0xFFFF);
        else psx_write_byte(k.at + i, part & 0xFF);
      }
      ASSERT_EQ(rd32(k.at), kSet16) << k.name;
      const uint32_t word = (k.at - kCode) / 4;
      EXPECT_EQ(exec_marks()[word], 0u) << k.name << " fast " << fast;
      EXPECT_EQ(exec_marks()[1], 1u) << "the word after keeps its mark";
      c.r[v0] = 100;
      ASSERT_EQ(dirty_ram_dispatch(&c, k.at, kEnd), kDirtyRamHandled) << k.name;
      EXPECT_EQ(c.r[v0], 16u) << k.name << " fast " << fast;
      EXPECT_EQ(exec_marks()[word], 1u) << k.name << " fast " << fast;
      std::vector<uint32_t> m = exec_marks();
      marks[fast].insert(marks[fast].end(), m.begin(), m.end());
    }
  }
  EXPECT_EQ(marks[1], marks[0]);
}

// Interpreted stores beside code that ran leave the same records on both
// paths: one over a dispatch target that never ran drops its dispatch bits,
// those into a watched overlay page count in its generation, and plain ones
// (beside code, or far from it) change no record.
TEST_F(BothPaths, InterpretedStoresBesideCodeThatRanDropTheRecordsTheyHit) {
  constexpr uint32_t kTarget = kCode + 0x100, kWatched = kData + 0x3000;
  const uint32_t tw = (kTarget & 0x1FFFFFu) / 4, tpage = (kTarget & 0x1FFFFFu) >> 12;
  auto bit = [](const uint32_t* bm, uint32_t i) { return (bm[i >> 5] >> (i & 31)) & 1; };
  std::vector<uint32_t> seen[2];
  for (int fast = 0; fast < 2; fast++) {
    SetUp();
    dirty_ram_set_fast_path(fast);
    // The target as a dispatch through KSEG0 leaves it (its word never runs).
    g_dirty_ram_dispatch_pc_bitmap[tw >> 5] |= 1u << (tw & 31);
    g_dirty_ram_dispatch_seg_bitmap[1][tw >> 5] |= 1u << (tw & 31);
    g_dirty_ram_dispatch_page_bitmap[tpage >> 5] |= 1u << (tpage & 31);
    overlay_watch_set_range(kWatched & 0x1FFFFFu, 0x1000);
    const int gen0 = overlay_watch_pagegen_sum(kWatched & 0x1FFFFFu, 0x1000);
    const int other0 = overlay_watch_pagegen_sum(kData & 0x1FFFFFu, 0x1000);
    c.r[t0] = 0x11223344;
    c.r[t1] = kCode;
    c.r[t2] = kWatched;
    c.r[t3] = kData;
    c.r[ra] = kEnd;
    const uint32_t kSb = 0x28, kSh = 0x29;
    put(kCode, {SW(t0, t1, 0x100), I(kSh, t0, t1, 0x106), I(kSb, t0, t2, 1), SW(t0, t2, 8), SW(t0, t3, 0),
                R(0x08, 0, ra, 0), NOP});
    ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
    seen[fast] = {bit(g_dirty_ram_dispatch_pc_bitmap, tw), bit(g_dirty_ram_dispatch_seg_bitmap[1], tw),
                  bit(g_dirty_ram_exec_pc_bitmap, tw),
                  (uint32_t)(overlay_watch_pagegen_sum(kWatched & 0x1FFFFFu, 0x1000) - gen0),
                  (uint32_t)(overlay_watch_pagegen_sum(kData & 0x1FFFFFu, 0x1000) - other0),
                  rd32(kTarget), rd32(kTarget + 4), rd32(kWatched), rd32(kWatched + 8), rd32(kData)};
    std::vector<uint32_t> m = exec_marks();
    seen[fast].insert(seen[fast].end(), m.begin(), m.end());
    overlay_watch_clear_range(kWatched & 0x1FFFFFu, 0x1000);
    EXPECT_EQ(seen[fast][0] | seen[fast][1], 0u) << "the dispatch bits drop, fast " << fast;
    EXPECT_EQ(seen[fast][3], 2u) << "both stores count, fast " << fast;
    EXPECT_EQ(seen[fast][4], 0u) << "fast " << fast;
  }
  EXPECT_EQ(seen[1], seen[0]);
}

// Interpreted stores of every size, with nothing watching stores and with
// the store path's watchers (the last-store note, the card write watch, the
// parity trace, the debug server's store note, an isolated cache): both
// paths give the same RAM, store count and watcher records, and an isolated
// cache keeps RAM as it was.
std::vector<uint32_t> g_watched;
int note_watched(uint32_t off, uint32_t value, int size) {
  g_watched.insert(g_watched.end(), {off, value, (uint32_t)size});
  return 0;
}
void note_parity(uint32_t off, int size, uint32_t) { note_watched(off, 0, size); }
void note_fp_ram(uint32_t, uint32_t off, uint32_t value, int size, int) { note_watched(off, value, size); }
void note_fp_store(uint32_t, uint32_t, int) {}
void note_fp_dispatch(uint32_t) {}
void note_fp_mmio(uint32_t, uint32_t, int, int) {}

TEST_F(BothPaths, InterpretedStoresReachTheStorePathsWatchers) {
  enum Watch { kNone, kLastStore, kCardWatch, kParity, kDebugNote, kIsolated };
  const uint32_t kSb = 0x28, kSh = 0x29;
  for (Watch watch : {kNone, kLastStore, kCardWatch, kParity, kDebugNote, kIsolated}) {
    std::vector<uint32_t> seen[2];
    for (int fast = 0; fast < 2; fast++) {
      SetUp();
      dirty_ram_set_fast_path(fast);
      uint32_t* const sr_before = g_psx_store_sr;
      g_watched.clear();
      g_guest_last_store_addr = g_guest_last_store_val = 0;
      if (watch == kLastStore) g_psx_track_last_store = 1;
      if (watch == kCardWatch) {
        g_psx_card_write_watch_hook = note_watched;
        g_psx_card_write_watch_armed = 1;
      }
      if (watch == kIsolated) g_psx_store_sr = &c.cop0[kCop0Sr];
      const PsxFingerprintHooks fp_before = g_psx_fp_hooks;
      if (watch == kParity) {
        g_parity_write_hook = note_parity;
        g_parity_write_watch = 1;
      }
      if (watch == kDebugNote) {
        g_psx_fp_hooks = PsxFingerprintHooks{note_fp_store, note_fp_ram, note_fp_dispatch, note_fp_mmio};
        g_debug_fp_on = 1;
      }
      c.r[t0] = 0x11223344;
      c.r[t1] = kData;
      // (The code is in place before the cache is isolated.)
      put(kCode, {SW(t0, t1, 0), I(kSh, t0, t1, 6), I(kSb, t0, t1, 9), SW(t0, t1, 0x40), R(0x08, 0, ra, 0), NOP});
      if (watch == kIsolated) c.cop0[kCop0Sr] |= 0x10000u;
      c.r[ra] = kEnd;
      const uint64_t stores0 = g_guest_store_count;
      EXPECT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
      c.cop0[kCop0Sr] &= ~0x10000u;
      seen[fast] = {rd32(kData), rd32(kData + 4), rd32(kData + 8), rd32(kData + 0x40),
                    (uint32_t)(g_guest_store_count - stores0), g_guest_last_store_addr, g_guest_last_store_val};
      seen[fast].insert(seen[fast].end(), g_watched.begin(), g_watched.end());
      g_psx_track_last_store = 0;
      g_parity_write_watch = 0;
      g_debug_fp_on = 0;
      g_psx_fp_hooks = fp_before;
      g_psx_card_write_watch_armed = 0;
      g_psx_card_write_watch_hook = nullptr;
      g_psx_store_sr = sr_before;
      EXPECT_EQ(seen[fast][4], 4u) << "watch " << watch << " fast " << fast;
      if (watch == kIsolated) {
        EXPECT_EQ(seen[fast][0], 0u);
        EXPECT_EQ(seen[fast][3], 0u);
      } else {
        EXPECT_EQ(seen[fast][0], 0x11223344u);
        EXPECT_EQ(seen[fast][1], 0x33440000u);
        EXPECT_EQ(seen[fast][2], 0x4400u);
        EXPECT_EQ(seen[fast][3], 0x11223344u);
      }
      if (watch == kLastStore) {
        EXPECT_EQ(seen[fast][5], kData + 0x40);
        EXPECT_EQ(seen[fast][6], 0x11223344u);
      }
      if (watch == kCardWatch || watch == kParity || watch == kDebugNote) EXPECT_EQ(g_watched.size(), 12u);
    }
    EXPECT_EQ(seen[1], seen[0]) << "watch " << watch;
  }
}

// A word stored over the kernel word the store path logs, and one over the
// first 16 bytes (which the path may drop), take the whole path on both
// paths: the log records the first, and both land.
TEST_F(BothPaths, InterpretedStoresOverTheWordsThePathLogsOrDropsTakeTheWholePath) {
  for (int fast = 0; fast < 2; fast++) {
    SetUp();
    dirty_ram_set_fast_path(fast);
    c.r[t0] = 0x0BADF00D;
    c.r[t1] = 0x80000000u + kPsxD44RamOffset;
    c.r[t2] = 0x80000008u;
    put(kCode, {SW(t0, t1, 0), SW(t0, t2, 0), R(0x08, 0, ra, 0), NOP});
    c.r[ra] = kEnd;
    const uint64_t logged0 = g_d44_seq;
    EXPECT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
    EXPECT_EQ(g_d44_seq, logged0 + 1) << "fast " << fast;
    EXPECT_EQ(g_d44_ring[logged0 % kPsxD44RingRecords].value, 0x0BADF00Du) << "fast " << fast;
    EXPECT_EQ(rd32(0x80000000u + kPsxD44RamOffset), 0x0BADF00Du);
    EXPECT_EQ(rd32(0x80000008u), 0x0BADF00Du);
  }
}

// A program whose store to CHCR starts the ordering-table clear (DMA channel
// 6) over code that ran before, just ahead of the jump after the store: the
// list entries there read as ADD and AND into r0, so v0 keeps 0 and v1 is set
// by the word after them (the entry 0x00FFFFFF lands on the word before the
// jump target).
struct DmaOverRun {
  EvictRun figures;
  std::vector<uint32_t> marks;
};

DmaOverRun run_dma_over_code(Machine* m, int fast) {
  m->SetUp();
  dirty_ram_set_fast_path(fast);
  constexpr uint32_t kList = kCode + 0x60;  // entry words 0x00FFFFFF, ADD, AND
  m->c.r[t3] = 0x1F800000;
  m->c.r[t0] = 0x11000002;
  m->c.r[t1] = kList + 8;
  m->c.r[t2] = 3;
  put(kCode, {SW(t1, t3, 0x10E0), SW(t2, t3, 0x10E4), SW(t0, t3, 0x10E8), Jt(0x02, kList + 4), NOP});
  put(kList + 4, {ADDIU(v0, 0, 1), ADDIU(v0, v0, 1), ADDIU(v1, 0, 9)});
  // The first run has channel 6 off: the code runs as written.
  EXPECT_EQ(dirty_ram_dispatch(&m->c, kCode, kEnd), kDirtyRamHandled);
  EXPECT_EQ(m->c.r[v0], 2u);
  psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | (8u << 24));
  m->c.r[v0] = m->c.r[v1] = 0;
  uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run;
  EXPECT_EQ(dirty_ram_dispatch(&m->c, kCode, kEnd), kDirtyRamHandled);
  EXPECT_EQ(rd32(kList), 0x00FFFFFFu);
  EXPECT_EQ(rd32(kList + 4), kList & 0xFFFFFFu);
  return DmaOverRun{run_figures(m, c0, i0), exec_marks()};
}

TEST_F(BothPaths, ADmaStartedByAStoreOverCodeThatRanRunsTheWordsItWrote) {
  run_dma_over_code(this, 0);  // settles the settings read on first use
  DmaOverRun slow = run_dma_over_code(this, 0);
  DmaOverRun fast = run_dma_over_code(this, 1);
  EXPECT_EQ(slow.figures.regs[v0], 0u);
  EXPECT_EQ(slow.figures.regs[v1], 9u);
  expect_same_figures(fast.figures, slow.figures);
  EXPECT_EQ(fast.marks, slow.marks);
}

// A store to CHCR that starts the ordering-table clear (DMA channel 6) over
// its own word or the words after it. The store completes once and the run
// goes on with the next instruction as RAM holds it after the transfer: the
// word at the store is not fetched again. Each block runs from a fresh
// instruction cache: in KSEG1 every fetch reads RAM; in KSEG0 the word after
// the store is read from RAM when it starts a new cache line (the store's
// own line was filled from the store's word on). Run a second time, the
// block's store word is what the transfer left there (read from RAM in
// KSEG1), the end marker 0x00FFFFFF, a reserved instruction.
struct DmaOwnWordCase {
  const char* name;
  uint32_t seg;    // 0x80000000 (KSEG0) or 0xA0000000 (KSEG1)
  uint32_t store;  // offset of the CHCR store in the block
  uint32_t madr;   // offset of the table's first (highest) word
  uint32_t words;
  bool faults;     // the word after the store became 0x00FFFFFF: reserved instruction there
  int passes;      // 2: the block runs again over what the transfer left
};

struct DmaOwnWordRun {
  EvictRun figures;
  uint64_t exceptions;
  uint32_t epc, code;
  std::vector<uint8_t> ram;
};

DmaOwnWordRun run_dma_own_word(Machine* m, const DmaOwnWordCase& k, int fast) {
  m->SetUp();
  psx_icache_reset();
  dirty_ram_set_fast_path(fast);
  constexpr uint32_t kBlock = 0x00010000;  // physical
  const uint32_t base = k.seg | kBlock, s = base + k.store;
  psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | (8u << 24));  // DPCR: channel 6 on
  m->c.r[t3] = 0x1F800000;
  m->c.r[t0] = 0x11000002;
  m->c.r[t1] = base + k.madr;
  m->c.r[t2] = k.words;
  m->c.r[s2] = kEnd;
  m->c.r[v0] = m->c.r[v1] = 0;
  m->c.cop0[kCop0Epc] = 0;
  put(base, {ADDIU(v0, v0, 1)});
  put(s - 8, {SW(t1, t3, 0x10E0), SW(t2, t3, 0x10E4), SW(t0, t3, 0x10E8),  // MADR, BCR, CHCR
                 ADDIU(v0, v0, 16), ADDIU(v1, 0, 9), R(0x08, 0, s2, 0), NOP});
  uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run, e0 = g_dirty_exceptions_entered;
  EXPECT_EQ(dirty_ram_dispatch(&m->c, base, kEnd), kDirtyRamHandled) << k.name;
  if (k.passes == 2) {
    m->c.r[v0] = m->c.r[v1] = 0;
    e0 = g_dirty_exceptions_entered;
    EXPECT_EQ(dirty_ram_dispatch(&m->c, base, kEnd), kDirtyRamHandled) << k.name;
  }
  DmaOwnWordRun out{run_figures(m, c0, i0), g_dirty_exceptions_entered - e0, m->c.cop0[kCop0Epc], m->code(), {}};
  out.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_size());
  return out;
}

TEST_F(BothPaths, AStoreThatStartsADmaOverItsOwnWordRunsOnceAndGoesOn) {
  // The list's pointer entry (address & 0xFFFFFF) at the block's address
  // decodes as ADD r0, r0, r1: it changes nothing.
  const DmaOwnWordCase cases[] = {
      {"own word, KSEG0", 0x80000000u, 0x20, 0x20, 1, false, 1},
      {"own word, KSEG1", 0xA0000000u, 0x20, 0x20, 1, false, 1},
      {"own word and the next, KSEG1", 0xA0000000u, 0x20, 0x24, 2, false, 1},
      {"the next word, KSEG1", 0xA0000000u, 0x20, 0x24, 1, true, 1},
      {"the next word on a new line, KSEG0", 0x80000000u, 0x2C, 0x30, 1, true, 1},
      {"own word, run again, KSEG1", 0xA0000000u, 0x20, 0x20, 1, true, 2},
  };
  run_dma_own_word(this, cases[0], 0);  // settles the settings read on first use
  for (const DmaOwnWordCase& k : cases) {
    DmaOwnWordRun slow = run_dma_own_word(this, k, 0);
    DmaOwnWordRun fast = run_dma_own_word(this, k, 1);
    const uint32_t s = k.seg | (0x00010000 + k.store), top = k.seg | (0x00010000 + k.madr);
    for (uint32_t i = 0; i < k.words; i++) {
      const uint32_t at = top - 4 * i;
      EXPECT_EQ(rd32(at), i + 1 == k.words ? 0x00FFFFFFu : (at - 4) & 0xFFFFFFu) << k.name << " word " << i;
    }
    if (k.faults) {
      EXPECT_EQ(slow.exceptions, 1u) << k.name;
      EXPECT_EQ(slow.code, 10u) << k.name;  // reserved instruction
      EXPECT_EQ(slow.epc, k.passes == 2 ? s : s + 4) << k.name;
      EXPECT_EQ(slow.figures.regs[v0], 1u) << k.name;
      EXPECT_EQ(slow.figures.regs[v1], 0u) << k.name;
    } else {
      EXPECT_EQ(slow.exceptions, 0u) << k.name << ": epc " << std::hex << slow.epc;
      EXPECT_EQ(slow.figures.regs[v0], k.words == 1 ? 17u : 1u) << k.name;
      EXPECT_EQ(slow.figures.regs[v1], 9u) << k.name;
    }
    expect_same_figures(fast.figures, slow.figures);
    EXPECT_EQ(fast.exceptions, slow.exceptions) << k.name;
    EXPECT_EQ(fast.epc, slow.epc) << k.name;
    EXPECT_TRUE(fast.ram == slow.ram) << k.name << ": RAM differs";
  }
}

// A program that takes three VBlank interrupts while it runs a loop of
// straight-line code with loads, stores and a multiply. The handler records
// the interrupted pc, the loop count and root counter 2 (the system clock)
// for each interrupt.
struct IrqRun {
  uint64_t cycles, insns;
  uint32_t regs[32];
  uint32_t record[12];
  std::vector<uint8_t> ram;
};

IrqRun run_vblank_program(Machine* m, int fast) {
  m->SetUp();
  dirty_ram_set_fast_path(fast);
  constexpr uint32_t kRec = 0x80000200;
  put(0x80000080, {LUI(k0, 0x1F800000), SW(0, k0, 0x1070),  // acknowledge I_STAT
                      LW(k1, 0, 0x100), NOP, R(0x00, k1, 0, k1, 4),  // count * 16
                      ADDIU(k1, k1, kRec & 0xFFFF), LUI(k0, 0x80000000), R(0x21, k1, k1, k0),
                      COP0(0, k0, kCop0Epc), NOP, SW(k0, k1, 0), SW(t5, k1, 4), LUI(k0, 0x1F800000),
                      LW(k0, k0, 0x1120), NOP, SW(k0, k1, 8),
                      LW(k1, 0, 0x100), NOP, ADDIU(k1, k1, 1), SW(k1, 0, 0x100),
                      COP0(0, k0, kCop0Epc), NOP, R(0x08, 0, k0, 0), RFE});
  m->c.r[a0] = kData;
  put(kCode, {LUI(t3, 0x1F800000), ADDIU(t0, 0, 1), SW(t0, t3, 0x1074),  // I_MASK: VBlank
                 ORI(t0, 0, 0x401), COP0(4, t0, kCop0Sr),                   // IEc, IM2
                 LW(t1, a0, 0), R(0x21, t2, t2, t1), R(0x00, t4, t2, 0, 3),  // loop:
                 R(0x26, t2, t2, t4), SW(t2, a0, 4), LW(t6, a0, 4), R(0x18, 0, t6, t2),
                 ADDIU(t5, t5, 1), R(0x12, t7, 0, 0), R(0x21, t2, t2, t7), SW(t5, a0, 8),
                 LW(t6, 0, 0x100), NOP, I(0x0A, t7, t6, 3), B(0x05, t7, 0, -15), NOP});
  wr32(kData, 0x9E3779B9);
  m->c.cop0[kCop0Sr] = 0;
  uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run;
  for (int round = 0; round < 64 && m->c.pc != kEnd; round++) {
    int r = dirty_ram_dispatch(&m->c, round ? m->c.pc : kCode, kEnd);
    EXPECT_EQ(r, kDirtyRamHandled);
    if (r != kDirtyRamHandled) break;
  }
  IrqRun out{};
  out.cycles = psx_cycle_count - c0;
  out.insns = g_dirty_ram_insns_run - i0;
  memcpy(out.regs, m->c.r, sizeof out.regs);
  for (int i = 0; i < 12; i++) out.record[i] = rd32(kRec + 16 * (i / 3) + 4 * (i % 3));
  out.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_size());
  return out;
}

TEST_F(BothPaths, InterruptsLandOnTheSameInstructionAndCycle) {
  // The first run of a process settles settings read on first use (the
  // instruction-cache model decides at its first fetch); it is not compared.
  run_vblank_program(this, 0);
  IrqRun slow = run_vblank_program(this, 0);
  IrqRun fast = run_vblank_program(this, 1);
  ASSERT_EQ(c.pc, kEnd) << "the program must end after three interrupts";
  EXPECT_EQ(rd32(0x100), 3u);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.insns, slow.insns);
  for (int i = 0; i < 32; i++) EXPECT_EQ(fast.regs[i], slow.regs[i]) << "r" << i;
  for (int i = 0; i < 12; i++) EXPECT_EQ(fast.record[i], slow.record[i]) << "record word " << i;
  EXPECT_TRUE(fast.ram == slow.ram) << "RAM differs";
  // Each interrupt was taken inside the loop, at a different point.
  EXPECT_GE(slow.record[0], kCode + 5 * 4);
  EXPECT_NE(slow.record[1], slow.record[4]);
}

// A program that waits four times for VBlank the way compiled polling code
// does: a counted loop that reads a word (I_STAT, or a RAM word that never
// changes) until the VBlank bit is set or the count reaches its bound. After
// each wait it records the count and root counter 2 (the system clock) and
// acknowledges VBlank.
struct PollRun {
  uint64_t cycles, insns, counted;
  uint32_t regs[32];
  std::vector<uint8_t> ram;
};

// Runs the program at kCode to kEnd and collects what the comparisons
// look at; counting is switched back on afterwards.
PollRun run_to_end(Machine* m) {
  uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run, k0 = g_dirty_ram_spin_iterations;
  for (int round = 0; round < 64 && m->c.pc != kEnd; round++) {
    int r = dirty_ram_dispatch(&m->c, round ? m->c.pc : kCode, kEnd);
    EXPECT_EQ(r, kDirtyRamHandled);
    if (r != kDirtyRamHandled) break;
  }
  EXPECT_EQ(m->c.pc, kEnd);
  PollRun out{};
  out.cycles = psx_cycle_count - c0;
  out.insns = g_dirty_ram_insns_run - i0;
  out.counted = g_dirty_ram_spin_iterations - k0;
  memcpy(out.regs, m->c.r, sizeof out.regs);
  out.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_size());
  dirty_ram_set_spin(1);
  return out;
}

PollRun run_poll_program(Machine* m, int spin, bool ram_word, uint32_t bound, uint32_t sr, uint32_t imask) {
  m->SetUp();
  dirty_ram_set_spin(spin);
  put(kCode, {LUI(t3, 0x1F800000), ADDIU(t0, 0, imask), SW(t0, t3, 0x1074),  // I_MASK
                 ADDIU(t0, 0, 0xFFFE), SW(t0, t3, 0x1070),                    // acknowledge it
                 LUI(s1, kData), ADDIU(s0, 0, 0),
                 LUI(a1, bound), ORI(a1, a1, bound), ADDIU(v1, 0, 0), ADDIU(a0, 0, 1),  // round:
                 ram_word ? ADDIU(a2, s1, 0x100) : ADDIU(a2, t3, 0), B(0x04, 0, 0, 3), NOP,
                 B(0x04, a1, v1, 6), NOP,                                       // check: count at bound?
                 LW(v0, a2, 0x1070), NOP, R(0x24, v0, a0, v0), B(0x04, v0, 0, -6),  // wait: VBlank yet?
                 ADDIU(v1, v1, 1),
                 SW(v1, s1, 0), LW(t1, t3, 0x1120), NOP, SW(t1, s1, 4), ADDIU(s1, s1, 8),
                 ADDIU(t0, 0, 0xFFFE), SW(t0, t3, 0x1070), ADDIU(s0, s0, 1), I(0x0A, t2, s0, 4),
                 B(0x05, t2, 0, -24), NOP});
  m->c.cop0[kCop0Sr] = sr;
  return run_to_end(m);
}

// The usual wait for VBlank with interrupts on: a loop that counts while a
// RAM word stays the same, and an interrupt handler that acknowledges VBlank
// and changes the word. Three waits; each records its count.
PollRun run_vblank_counter_wait(Machine* m, int spin) {
  m->SetUp();
  dirty_ram_set_spin(spin);
  put(0x80000080, {LUI(k0, 0x1F800000), SW(0, k0, 0x1070),  // acknowledge I_STAT
                      LW(k1, 0, 0x100), NOP, ADDIU(k1, k1, 1), SW(k1, 0, 0x100),
                      COP0(0, k0, kCop0Epc), NOP, R(0x08, 0, k0, 0), RFE});
  put(kCode, {LUI(t3, 0x1F800000), ADDIU(t0, 0, 1), SW(t0, t3, 0x1074),  // I_MASK: VBlank
                 ORI(t0, 0, 0x401), COP0(4, t0, kCop0Sr),                   // IEc, IM2
                 LUI(s1, kData), ADDIU(s0, 0, 0),
                 LW(s2, 0, 0x100), ADDIU(v1, 0, 0),                          // wait:
                 LW(v0, 0, 0x100), NOP, B(0x04, v0, s2, -3), ADDIU(v1, v1, 1),  // poll
                 SW(v1, s1, 0), ADDIU(s1, s1, 4), ADDIU(s0, s0, 1), I(0x0A, t2, s0, 3),
                 B(0x05, t2, 0, -11), NOP});
  m->c.cop0[kCop0Sr] = 0;
  return run_to_end(m);
}

TEST_F(BothPaths, CountedRoundsOfAWaitForAnInterruptEndOnTheSameInstruction) {
  run_vblank_counter_wait(this, 0);  // settles the settings read on first use
  PollRun slow = run_vblank_counter_wait(this, 0);
  PollRun fast = run_vblank_counter_wait(this, 1);
  EXPECT_EQ(rd32(0x100), 3u) << "three VBlank interrupts";
  EXPECT_GT(fast.counted, 1000u) << "the rounds were not counted";
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.insns, slow.insns);
  for (int i = 0; i < 32; i++) EXPECT_EQ(fast.regs[i], slow.regs[i]) << "r" << i;
  EXPECT_TRUE(fast.ram == slow.ram) << "RAM differs";
  // The first wait starts anywhere in a frame; the other two wait a whole one.
  EXPECT_GT(rd32(kData + 4), 10000u);
  EXPECT_GT(rd32(kData + 8), 10000u);
}

TEST_F(BothPaths, CountedPollingRoundsEndOnTheSameRoundAndCycle) {
  // (A round of the RAM loop charges its cycles in batches, so it repeats
  // only every few rounds; with interrupts on, each round pumps them.)
  struct Case {
    const char* name;
    bool ram_word;
    uint32_t bound, sr, imask;
  } cases[] = {
      {"I_STAT until VBlank", false, 0x7FFFFF, 0, 1},
      {"I_STAT until the count runs out first", false, 9000, 0, 1},
      {"RAM word until the count runs out", true, 30000, 0, 1},
      {"I_STAT until VBlank, interrupts on but none unmasked", false, 0x7FFFFF, 0x401, 0},
      {"RAM word, interrupts on but none unmasked", true, 30000, 0x401, 0},
  };
  run_poll_program(this, 0, false, 10, 0, 1);  // settles the settings read on first use
  for (const Case& k : cases) {
    PollRun slow = run_poll_program(this, 0, k.ram_word, k.bound, k.sr, k.imask);
    PollRun fast = run_poll_program(this, 1, k.ram_word, k.bound, k.sr, k.imask);
    EXPECT_EQ(slow.counted, 0u) << k.name;
    EXPECT_GT(fast.counted, 1000u) << k.name << ": the rounds were not counted";
    EXPECT_EQ(fast.cycles, slow.cycles) << k.name;
    EXPECT_EQ(fast.insns, slow.insns) << k.name;
    for (int i = 0; i < 32; i++) EXPECT_EQ(fast.regs[i], slow.regs[i]) << k.name << " r" << i;
    EXPECT_TRUE(fast.ram == slow.ram) << k.name << ": RAM differs";
    // The count, then the clock, of each wait.
    for (int w = 0; w < 4; w++) {
      uint32_t n = rd32(kData + 8 * w);
      if (k.ram_word) EXPECT_EQ(n, k.bound) << k.name << " wait " << w;
      else EXPECT_LE(n, k.bound) << k.name << " wait " << w;
    }
  }
}

// A counted loop entered at the third word of its cache line: the jump in
// fills only the words from there on, so the head word misses once, in the
// second round. Counted rounds must not take that refill again.
TEST_F(BothPaths, CountedRoundsTakeALineRefillOfTheirFirstRoundsOnce) {
  PollRun runs[2];
  for (int pass = 0; pass < 3; pass++) {
    const int spin = pass == 2;  // (the first run settles the settings read on first use)
    SetUp();
    psx_icache_reset();
    dirty_ram_set_spin(spin);
    put(kCode, {ORI(t0, 0, 30000), LW(t1, 0, 0x100), Jt(0x02, kCode + 0x18), NOP,
                NOP, NOP, ADDIU(t0, t0, 0xFFFF), B(0x05, t0, 0, -4),  // one line: the loop
                NOP});                                                // its delay slot, on the next
    runs[spin] = run_to_end(this);
  }
  const PollRun &slow = runs[0], &fast = runs[1];
  EXPECT_EQ(slow.counted, 0u);
  EXPECT_GT(fast.counted, 1000u) << "the rounds were not counted";
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.insns, slow.insns);
  EXPECT_EQ(fast.regs[t0], 0u);
}

// Loads in every interlock state the decoded path knows the steps of: the
// loaded register used at once, later, never, by a branch, a link or the
// multiply unit; a load into r0, loads back to back, a load in a delay slot.
// Each body is laid out twice after two words of setup in a cold
// instruction cache, so the misses of its new lines fall at different
// places after a load.
TEST_F(BothPaths, LoadsTakeTheSameCyclesWhereverTheirRegisterIsUsed) {
  const uint32_t use = R(0x21, t2, t1, t1);  // ADDU t2, t1, t1
  struct Case {
    const char* name;
    std::initializer_list<uint32_t> body;
  } cases[] = {
      {"used after the slot", {LW(t1, a0, 0), NOP, use, ADDIU(t3, t3, 1)}},
      {"used in the slot", {LW(t1, a0, 0), use, ADDIU(t3, t3, 1), NOP}},
      {"used three later", {LW(t1, a0, 0), ADDIU(t3, t3, 1), ADDIU(t4, t4, 1), ADDIU(t5, t5, 1), use}},
      {"never used", {LW(t1, a0, 0), ADDIU(t3, t3, 1), ADDIU(t4, t4, 1), ADDIU(t5, t5, 1), ADDIU(t6, t6, 1),
                      ADDIU(t7, t7, 1), ADDIU(t3, t3, 1)}},
      {"into r0", {LW(zero, a0, 0), ADDIU(t3, t3, 1), ADDIU(t4, t4, 1), ADDIU(t5, t5, 1), ADDIU(t6, t6, 1)}},
      {"back to back", {LW(t1, a0, 0), LW(t5, a0, 4), use, R(0x21, t6, t5, t1), LW(t1, a0, 8), LW(t1, a0, 0), use}},
      {"written before it is read", {LW(t1, a0, 0), ADDIU(t1, 0, 5), ADDIU(t3, t3, 1), use}},
      {"named by a branch", {LW(t1, a0, 0), NOP, B(0x05, t1, zero, 1), ADDIU(t3, t3, 1), ADDIU(t4, t4, 1)}},
      {"named by a link", {LW(ra, a0, 0), NOP, I(0x01, 17, zero, 1), ADDIU(t3, t3, 1), ADDIU(t4, t4, 1)}},
      {"in a delay slot", {B(0x04, zero, zero, 1), LW(t1, a0, 4), ADDIU(t3, t3, 1), use, NOP}},
      {"then a store of it", {LW(t1, a0, 0), ADDIU(t3, t3, 1), SW(t1, a0, 12), use}},
      {"by the multiply unit", {LW(t1, a0, 4), R(0x18, 0, t1, t1), R(0x12, t2, 0, 0), LW(t5, a0, 0),
                                R(0x1A, 0, t2, t5), R(0x10, t1, 0, 0), R(0x1B, 0, t5, zero), R(0x12, t6, 0, 0)}},
  };
  auto run_case = [this](const Case& k, int fast) {
    SetUp();
    dirty_ram_set_fast_path(fast);
    std::vector<uint32_t> words(k.body);
    words.insert(words.end(), k.body);
    for (size_t i = 0; i < words.size(); i++) wr32(kCode + 8 + 4 * (uint32_t)i, words[i]);
    put(kCode, {LUI(a0, kData), ORI(a0, a0, kData)});
    put(kData, {7, 9, 11});
    uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled) << k.name;
    return run_figures(this, c0, i0);
  };
  run_case(cases[0], 0);  // settles the settings read on first use
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EvictRun slow = run_case(k, 0);
    expect_same_figures(run_case(k, 1), slow);
  }
}

// A load with a NOP after it, in loops (the NOP decoded by the first round):
// both paths take the same cycles, instructions and registers, also where the
// NOP opens a cache line, is the expected return, lies in the record gate,
// follows a device-register load, or where the instruction guard falls right
// after the load or right after the NOP.
TEST_F(BothPaths, ALoadWithANopAfterItRunsTheSameInLoops) {
  const uint32_t kLb = 0x20, kLhu = 0x25;
  struct Case {
    const char* name;
    std::vector<uint32_t> setup, load;  // the loop: load, NOP, add, count down
    uint32_t rounds;
    int ret_at_nop = 0, gate = 0;
  } cases[] = {
      {"word", {LUI(a0, kData), ORI(a0, a0, kData)}, {LW(t1, a0, 0)}, 6},
      {"NOP opening a cache line", {LUI(a0, kData), ORI(a0, a0, kData), NOP, NOP}, {LW(t1, a0, 4)}, 6},
      {"byte", {LUI(a0, kData), ORI(a0, a0, kData)}, {I(kLb, t1, a0, 3)}, 4},
      {"half", {LUI(a0, kData), ORI(a0, a0, kData)}, {I(kLhu, t1, a0, 6)}, 4},
      {"into r0", {LUI(a0, kData), ORI(a0, a0, kData)}, {LW(zero, a0, 0)}, 4},
      {"interrupt status", {LUI(a0, 0x1F80), ORI(a0, a0, 0x1070)}, {LW(t1, a0, 0)}, 5},
      {"expected return on the NOP", {LUI(a0, kData), ORI(a0, a0, kData)}, {LW(t1, a0, 0)}, 3, 1},
      {"NOP in the record gate", {LUI(a0, kData), ORI(a0, a0, kData)}, {LW(t1, a0, 0)}, 3, 0, 1},
      // Six dispatches a round after the setup's and the counter's: the
      // guard falls right after the NOP, then right after the load.
      {"guard after the NOP", {LUI(a0, kData), ORI(a0, a0, kData), NOP, NOP, NOP}, {LW(t1, a0, 0)}, 200010},
      {"guard on the NOP", {LUI(a0, kData), ORI(a0, a0, kData), NOP, NOP, NOP, NOP}, {LW(t1, a0, 0)}, 200010},
  };
  auto run_case = [this](const Case& k, int fast) {
    SetUp();
    psx_icache_reset();  // (a boot keeps the cache's tags)
    dirty_ram_set_fast_path(fast);
    std::vector<uint32_t> code = k.setup;
    code.push_back(ORI(t3, 0, 0));
    code.push_back(LUI(t3, k.rounds & 0xFFFF0000u));
    code.push_back(ORI(t3, t3, k.rounds & 0xFFFF));
    const uint32_t loop = kCode + 4 * (uint32_t)code.size();
    code.insert(code.end(), k.load.begin(), k.load.end());
    const uint32_t nop_at = kCode + 4 * (uint32_t)code.size();
    code.push_back(NOP);
    code.push_back(R(0x21, t2, t2, t1));
    code.push_back(ADDIU(t1, t1, 1));  // (so a load that lands late shows)
    code.push_back(ADDIU(t3, t3, 0xFFFF));
    code.push_back(B(0x05, t3, zero, (int)(loop - (kCode + 4 * (uint32_t)code.size() + 4)) / 4));
    code.push_back(NOP);
    code.push_back(R(0x08, 0, ra, 0));
    code.push_back(NOP);
    for (size_t i = 0; i < code.size(); i++) wr32(kCode + 4 * (uint32_t)i, code[i]);
    put(kData, {0x01020304, 0x05060708});
    c.r[ra] = kEnd;
    if (k.gate) {
      // A first run decodes the NOP; the gate is set for the second.
      EXPECT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
      c.pc = 0;
      dirty_insn_gate_set(nop_at, nop_at + 4);
    }
    const uint64_t records0 = g_dirty_insn_total;
    uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run;
    std::vector<uint32_t> stops;
    const uint32_t ret = k.ret_at_nop ? nop_at : kEnd;
    for (int round = 0; round < 8 && c.pc != ret; round++) {
      EXPECT_EQ(dirty_ram_dispatch(&c, round ? c.pc : kCode, ret), kDirtyRamHandled) << k.name;
      stops.push_back(c.pc);
    }
    if (k.ret_at_nop) {
      // The first round ran the NOP before; now it is the return.
      EXPECT_EQ(c.pc, nop_at);
      EXPECT_EQ(dirty_ram_dispatch(&c, nop_at, nop_at + 24), kDirtyRamHandled);  // up to the JR
      EXPECT_EQ(dirty_ram_dispatch(&c, loop, nop_at), kDirtyRamHandled);
      stops.push_back(c.pc);
    }
    if (k.gate) {
      // Each round's NOP was recorded.
      dirty_insn_gate_set(0, 0);
      EXPECT_EQ(g_dirty_insn_total - records0, k.rounds);
      EXPECT_EQ(g_dirty_insn_rec.pc, nop_at);
    }
    EvictRun fig = run_figures(this, c0, i0);
    return std::make_pair(fig, stops);
  };
  run_case(cases[0], 0);  // settles the settings read on first use
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto slow = run_case(k, 0);
    auto fast = run_case(k, 1);
    expect_same_figures(fast.first, slow.first);
    EXPECT_EQ(fast.second, slow.second);
    if (k.rounds > 1000) {
      // The guard handed back where the name says.
      ASSERT_GE(slow.second.size(), 2u);
      const uint32_t loop = kCode + 4 * (uint32_t)(k.setup.size() + 3);
      EXPECT_EQ(slow.second[0], loop + (strstr(k.name, "on the NOP") ? 4u : 8u));
    }
  }
}

// An interrupt that an MTC0 or RFE makes deliverable in a branch's delay
// slot is taken before the next instruction: at the target when the branch
// is taken, right after the slot when it is not.
TEST_F(BothPaths, AnInterruptEnabledInADelaySlotIsTakenBeforeTheNextInstruction) {
  const uint32_t kSoft = 1u << 8;
  struct Case {
    const char* name;
    uint32_t branch, slot, sr, cause, epc;
  } cases[] = {
      {"CAUSE write, branch not taken", B(0x05, zero, zero, 4), COP0(4, a1, kCop0Cause), kSoft | 1, 0, kCode + 8},
      {"CAUSE write, branch taken", B(0x04, zero, zero, 4), COP0(4, a1, kCop0Cause), kSoft | 1, 0, kCode + 20},
      {"SR write, branch not taken", B(0x05, zero, zero, 4), COP0(4, a0, kCop0Sr), 0, kSoft, kCode + 8},
      {"RFE, branch not taken", B(0x05, zero, zero, 4), RFE, kSoft | 4, kSoft, kCode + 8},
      {"RFE, branch taken", B(0x04, zero, zero, 4), RFE, kSoft | 4, kSoft, kCode + 20},
  };
  for (const Case& k : cases) {
    for (int fast = 0; fast < 2; fast++) {
      SetUp();
      dirty_ram_set_fast_path(fast);
      c.cop0[kCop0Sr] = k.sr;
      c.cop0[kCop0Cause] = k.cause;
      c.r[a0] = kSoft | 1;
      c.r[a1] = kSoft;
      // branch; slot; t0 = 1; t1 = 1; NOP; target: t2 = 1
      run({k.branch, k.slot, ADDIU(t0, zero, 1), ADDIU(t1, zero, 1), NOP, ADDIU(t2, zero, 1)});
      EXPECT_EQ(code(), 0u) << k.name << " fast " << fast;
      EXPECT_EQ(c.cop0[kCop0Epc], k.epc) << k.name << " fast " << fast;
      EXPECT_EQ(c.cop0[kCop0Cause] >> 30, 0u) << k.name << ": not in a delay slot";
      EXPECT_EQ(c.r[t0] | c.r[t1] | c.r[t2], 0u) << k.name << " fast " << fast << ": nothing after the slot ran";
    }
  }
}

}  // namespace

// Mod instruction hooks: a callback at a marked site runs before the
// instruction (in a delay slot too) and may change what it reads, on both
// executor paths, also for words decoded before the site was marked.
namespace {
int g_mod_hook_calls, g_mod_slot_calls;
void mod_hook(CPUState* ctx, uint32_t pc, uint32_t word) {
  if (pc == kCode + 4 && word == 0x05800002u) {
    g_mod_hook_calls++;
    ctx->r[t4] &= 0x7FFFFFFFu;  // the branch is not taken
  }
  if (pc == kCode + 8) g_mod_slot_calls++;
}
void mark_mod_site(uint32_t pc, bool on) {
  const uint32_t w = (pc & 0x7FFFFFu) >> 2;
  if (on) g_psx_mod_site_bits[w >> 5] |= 1u << (w & 31);
  else g_psx_mod_site_bits[w >> 5] &= ~(1u << (w & 31));
  dirty_ram_decoded_forget(w, 1);
}
}  // namespace

TEST_F(BothPaths, ModInstructionHooksRunBeforeTheirSites) {
  // t4 = -1; BLTZ t4 over "v0 = 1"; its delay slot a NOP.
  const std::initializer_list<uint32_t> code = {0x240CFFFFu, 0x05800002u, NOP, 0x24020001u, 0x24030002u};
  for (int fast = 0; fast < 2; fast++) {
    SetUp();
    dirty_ram_set_fast_path(fast);
    g_mod_hook_calls = g_mod_slot_calls = 0;
    c.r[v0] = 0;
    ASSERT_EQ(run(code), kDirtyRamHandled);
    EXPECT_EQ(c.r[v0], 0u) << "fast " << fast;  // taken: the console's answer
    EXPECT_EQ(c.r[v1], 2u);
    // Marked after the words were decoded.
    g_psx_mod_instruction_fn = mod_hook;
    g_psx_mod_instruction_hooks = 1;
    mark_mod_site(kCode + 4, true);
    mark_mod_site(kCode + 8, true);
    for (int round = 1; round <= 2; round++) {
      c.r[v0] = 0;
      ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
      EXPECT_EQ(c.r[v0], 1u) << "fast " << fast;
      EXPECT_EQ(g_mod_hook_calls, round);
      EXPECT_EQ(g_mod_slot_calls, round);
    }
    // Cleared: the console's answer again, no calls.
    g_psx_mod_instruction_hooks = 0;
    mark_mod_site(kCode + 4, false);
    mark_mod_site(kCode + 8, false);
    c.r[v0] = 0;
    ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
    EXPECT_EQ(c.r[v0], 0u);
    EXPECT_EQ(g_mod_hook_calls, 2);
    g_psx_mod_instruction_fn = nullptr;
  }
}

namespace {
uint32_t patch_immediate(uint32_t pc, uint32_t word) {
  return pc == kCode + 4 && word == 0x24020005u ? 0x24020016u : word;
}
}  // namespace

// An immediate patch gives the word that runs at a marked site, on both
// paths, and only while the flag is set.
TEST_F(BothPaths, ModImmediatePatchesRunAtTheirSites) {
  // v1 = 2; v0 = 5 (the site); v1 = v1 + v0.
  const std::initializer_list<uint32_t> code = {0x24030002u, 0x24020005u, 0x00621821u};
  for (int fast = 0; fast < 2; fast++) {
    SetUp();
    dirty_ram_set_fast_path(fast);
    ASSERT_EQ(run(code), kDirtyRamHandled);
    EXPECT_EQ(c.r[v1], 7u) << "fast " << fast;
    g_psx_mod_immediate_patch_fn = patch_immediate;
    g_psx_mod_immediate_live = 1;
    mark_mod_site(kCode + 4, true);
    ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
    EXPECT_EQ(c.r[v0], 0x16u) << "fast " << fast;
    EXPECT_EQ(c.r[v1], 0x18u) << "fast " << fast;
    g_psx_mod_immediate_live = 0;
    mark_mod_site(kCode + 4, false);
    ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
    EXPECT_EQ(c.r[v0], 5u);
    g_psx_mod_immediate_patch_fn = nullptr;
  }
}
