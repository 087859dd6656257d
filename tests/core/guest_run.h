// Guest programs run in process: a PS-X EXE loaded into the RAM of a freshly
// booted machine core (tests/core/core_fixture.h) the way a direct start
// loads it, and run by the interpreter alone, with no BIOS, until it prints
// DONE. Shared by the programs that compare such runs.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/core/psx_runtime.h"

// Text at its address, pc, gp and sp from the header; false for a file that
// is no PS-X EXE or does not fit in RAM.
bool guest_load_exe(const std::string& path, CPUState* c);
// What the guest printed since the last psx_guest_tty_reset.
std::string guest_tty_text();

// What a run leaves: guest time and instructions from the load on, the
// registers, a CRC-32 of RAM, and the printed text.
struct GuestRun {
  bool loaded = false;
  int handled = 0;  // 1 while every dispatch was handled
  uint64_t cycles = 0, insns = 0;
  uint32_t regs[32] = {}, pc = 0, hi = 0, lo = 0;
  uint32_t ram_crc = 0;
  std::string out;
};
// Boots the core, loads exe and dispatches until the program prints DONE,
// at most max_rounds times.
GuestRun guest_run_program(const std::string& exe, int max_rounds);
// The run as one line of text (its name first), for comparing runs of
// different programs.
std::string guest_run_line(const char* name, const GuestRun& r);

// Which of the core's upward hooks are filled, as one line: the safe-point
// slots in their order, then the trace, state, netplay and mod hooks (1
// filled, 0 empty).
std::string guest_hooks_line();
