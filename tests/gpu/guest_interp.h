// Runs a bare-metal guest test program in the interpreter on a booted
// machine core, in this process, until it prints its DONE line.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/guest_tty.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"

inline uint32_t guest_le32(const std::vector<uint8_t>& b, size_t off) {
  return (uint32_t)b[off] | (uint32_t)b[off + 1] << 8 | (uint32_t)b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}

inline std::string guest_tty_text() {
  std::vector<uint8_t> buf(kGuestTtyRingBytes);
  uint64_t n = psx_guest_tty_snapshot(buf.data(), buf.size(), nullptr);
  return std::string(buf.begin(), buf.begin() + (long)n);
}

// Loads a PS-X EXE and runs it until it prints its DONE line (or the step
// budget runs out). Returns the guest's console output.
inline std::string run_guest(const char* name, uint64_t max_steps) {
  const char* dir = getenv("KESTROVA_TEST_DATA");
  if (!dir) return "no KESTROVA_TEST_DATA";
  std::ifstream f(std::string(dir) + "/guest/" + name + ".exe", std::ios::binary);
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (exe.size() < 2048) return "missing exe";
  CPUState c;
  boot_core(&c);
  psx_guest_tty_reset();
  gpu_init();
  uint32_t text = guest_le32(exe, 0x18), size = guest_le32(exe, 0x1C);
  if (size > exe.size() - 2048) return "truncated exe";
  uint8_t* ram = memory_get_ram_ptr();
  memcpy(ram + (text & 0x1FFFFF), exe.data() + 2048, size);
  c.r[28] = guest_le32(exe, 0x14);
  uint32_t sp = guest_le32(exe, 0x30) + guest_le32(exe, 0x34);
  c.r[29] = c.r[30] = sp ? sp : 0x801FFF00u;
  uint32_t pc = guest_le32(exe, 0x10);
  for (uint64_t i = 0; i < max_steps; i++) {
    uint32_t next = 0;
    pc = dirty_ram_exec_at(&c, pc, &next) ? c.pc : next;
    if ((i & 0xFFF) == 0 && guest_tty_text().find("DONE") != std::string::npos) break;
  }
  return guest_tty_text();
}
