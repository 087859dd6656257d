// The CPU test program (guest/tests/cpu.c), built with the guest toolchain,
// loaded into RAM from its PS-X EXE and run by the interpreter alone on a
// booted machine core with no BIOS: every check it prints must pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/guest_tty.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/overlay/func_override.h"
#include "tests/core/core_fixture.h"
#include "tests/core/guest_run.h"

namespace {

TEST(GuestCpuProgram, EveryCheckPassesUnderTheInterpreter) {
  // The CPU program, the coprocessor 0 and exception program
  // (guest/tests/cpu_cop0.c), and the program whose stores start DMA over
  // its own code (guest/tests/dma_code.c).
  const char* data = getenv("KESTROVA_TEST_DATA");
  for (const char* name : {"cpu", "cpu_cop0", "dma_code"}) {
    std::string exe = std::string(data ? data : ".") + "/guest/" + name + ".exe";
    if (!std::ifstream(exe).good()) GTEST_SKIP() << "guest toolchain not available: " << exe;
    CPUState c;
    boot_core(&c);
    psx_guest_tty_reset();
    ASSERT_TRUE(guest_load_exe(exe, &c)) << name;
    std::string out;
    for (int round = 0; round < 400; round++) {
      ASSERT_EQ(dirty_ram_dispatch(&c, c.pc, 0), kDirtyRamHandled) << name << ": " << g_unsupported_reason << "\n"
                                                                   << guest_tty_text();
      out = guest_tty_text();
      if (out.find("DONE") != std::string::npos) break;
    }
    EXPECT_NE(out.find("DONE pass="), std::string::npos) << name << ": " << out;
    EXPECT_NE(out.find(" fail=0"), std::string::npos) << name << ": " << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << name << ": " << out;
  }
}

// Each program once through the decoded path and once through the general
// executor alone: the same guest time, instructions, registers, RAM and
// output. A fourth run takes the decoded path with the function-entry
// hooks, the shadow call stack and the instruction record over all of RAM
// armed: they change nothing either. The programs cover the CPU, the GTE, DMA to the GPU, drawing and
// the SPU, with their interrupts (the drawing programs' own checks want a
// renderer, which this machine core lacks; only the equality counts here).
TEST(GuestPrograms, TheDecodedPathRunsThemCycleForCycleAsTheGeneralExecutor) {
  const char* data = getenv("KESTROVA_TEST_DATA");
  std::string dir = std::string(data ? data : ".") + "/guest/";
  if (!std::ifstream(dir + "cpu.exe").good()) GTEST_SKIP() << "guest toolchain not available: " << dir;
  struct Run {
    uint64_t cycles, insns;
    uint32_t regs[32], pc, hi, lo;
    std::vector<uint8_t> ram;
    std::string out;
  };
  for (const char* name : {"cpu", "cpu_cop0", "gte_rtpt", "gpu_dma", "gpu_draw", "spu_tone", "dma_code"}) {
    Run runs[4];
    // The first run settles settings read on first use; it is not compared.
    for (int i = 0; i < 4; i++) {
      dirty_ram_set_fast_path(i >= 2);
      if (i == 3) {
        fntrace_arm(0xFFFFFFFFu);
        s_fn.active = 1;
        dirty_insn_gate_set(0x80000000u, 0x80800000u);
      }
      CPUState c;
      boot_core(&c);
      psx_guest_tty_reset();
      ASSERT_TRUE(guest_load_exe(dir + name + ".exe", &c)) << name;
      uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run;
      for (int round = 0; round < 100; round++) {
        ASSERT_EQ(dirty_ram_dispatch(&c, c.pc, 0), kDirtyRamHandled) << name << ": " << g_unsupported_reason;
        if (guest_tty_text().find("DONE") != std::string::npos) break;
      }
      Run& r = runs[i];
      r.cycles = psx_cycle_count - c0;
      r.insns = g_dirty_ram_insns_run - i0;
      memcpy(r.regs, c.r, sizeof r.regs);
      r.pc = c.pc;
      r.hi = c.hi;
      r.lo = c.lo;
      r.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_size());
      r.out = guest_tty_text();
    }
    dirty_ram_set_fast_path(1);
    EXPECT_GT(g_fntrace_seq, 0u) << name;
    EXPECT_GT(g_dirty_insn_total, 0u) << name;
    fntrace_arm_clear();
    s_fn.active = 0;
    dirty_insn_gate_set(0, 0);
    for (const Run* armed : {&runs[2], &runs[3]}) {
      const Run &slow = runs[1], &fast = *armed;
      EXPECT_NE(fast.out.find("DONE"), std::string::npos) << name << ": " << fast.out;
      EXPECT_EQ(fast.out, slow.out) << name;
      EXPECT_EQ(fast.cycles, slow.cycles) << name;
      EXPECT_EQ(fast.insns, slow.insns) << name;
      EXPECT_EQ(fast.pc, slow.pc) << name;
      EXPECT_EQ(fast.hi, slow.hi) << name;
      EXPECT_EQ(fast.lo, slow.lo) << name;
      for (int i = 0; i < 32; i++) EXPECT_EQ(fast.regs[i], slow.regs[i]) << name << " r" << i;
      EXPECT_TRUE(fast.ram == slow.ram) << name << ": RAM differs";
    }
  }
}
// The override's answer for ovr_target(a, b) of the override test program.
int ovr_target_override(CPUState* ctx) {
  ctx->r[2] = ctx->r[4] * 1000 + ctx->r[5];
  return 1;
}

// The override test program (guest/tests/fn_override.c) run in process with
// and without an override on its target function: with it, every call
// returns the override's result and the program goes on at the return
// address; without it, the guest function runs.
TEST(GuestOverrideProgram, AnOverrideAnswersTheCallsAndTheCallerGoesOn) {
  const char* data = getenv("KESTROVA_TEST_DATA");
  std::string exe = std::string(data ? data : ".") + "/guest/fn_override.exe";
  if (!std::ifstream(exe).good()) GTEST_SKIP() << "guest toolchain not available: " << exe;
  for (uint32_t mode : {1u, 2u}) {
    CPUState c;
    boot_core(&c);
    psx_guest_tty_reset();
    ASSERT_TRUE(guest_load_exe(exe, &c));
    // The first run reaches the program's wait for the host's answer.
    ASSERT_EQ(dirty_ram_dispatch(&c, c.pc, 0), kDirtyRamHandled) << g_unsupported_reason;
    const uint32_t fn = psx_read_word(0x1F800000u);
    ASSERT_NE(fn, 0u) << "the program did not publish its function";
    if (mode == 2) {
      ASSERT_EQ(func_override_add_package("ovr_target", fn, ovr_target_override, nullptr, 0, 0), kFuncOverrideAdded);
      func_override_install();
    }
    psx_write_word(0x1F800004u, mode);
    std::string out;
    for (int round = 0; round < 100; round++) {
      ASSERT_EQ(dirty_ram_dispatch(&c, c.pc, 0), kDirtyRamHandled) << g_unsupported_reason << "\n" << guest_tty_text();
      out = guest_tty_text();
      if (out.find("DONE") != std::string::npos) break;
    }
    EXPECT_NE(out.find("DONE pass="), std::string::npos) << out;
    EXPECT_NE(out.find(" fail=0"), std::string::npos) << mode << ": " << out;
    uint64_t calls = 0;
    func_override_get(0, nullptr, 0, nullptr, &calls);
    EXPECT_EQ(calls, mode == 2 ? 4u : 0u) << mode;
    func_override_reset_package_armed();
  }
}
}  // namespace
