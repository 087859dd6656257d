// The CPU test program (guest/tests/cpu.c), built with the guest toolchain,
// loaded into RAM from its PS-X EXE and run by the interpreter alone on a
// booted machine core with no BIOS: every check it prints must pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/guest_tty.h"
#include "runtime/core/psx_runtime.h"
#include "tests/core/core_fixture.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v;
  memcpy(&v, b.data() + off, 4);
  return v;
}

// Loads a PS-X EXE the way a direct start does: text at its address, pc, gp
// and sp from the header.
bool load_exe(const std::string& path, CPUState* c) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 2048 || memcmp(b.data(), "PS-X EXE", 8) != 0) return false;
  uint32_t addr = le32(b, 0x18), size = le32(b, 0x1C);
  if (size > b.size() - 2048 || (addr & 0x1FFFFFFF) + size > memory_get_ram_size()) return false;
  memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFFF), b.data() + 2048, size);
  c->pc = le32(b, 0x10);
  c->r[28] = le32(b, 0x14);
  uint32_t sp = le32(b, 0x30) + le32(b, 0x34);
  c->r[29] = c->r[30] = sp ? sp : 0x801FFF00;
  return true;
}

std::string tty_text() {
  static uint8_t buf[1 << 16];
  uint64_t total = 0;
  uint64_t n = psx_guest_tty_snapshot(buf, sizeof buf, &total);
  return std::string((const char*)buf, (size_t)n);
}

TEST(GuestCpuProgram, EveryCheckPassesUnderTheInterpreter) {
  const char* data = getenv("KESTROVA_TEST_DATA");
  std::string exe = std::string(data ? data : ".") + "/guest/cpu.exe";
  if (!std::ifstream(exe).good()) GTEST_SKIP() << "guest toolchain not available: " << exe;
  CPUState c;
  boot_core(&c);
  psx_guest_tty_reset();
  ASSERT_TRUE(load_exe(exe, &c));
  std::string out;
  for (int round = 0; round < 400; round++) {
    ASSERT_EQ(dirty_ram_dispatch(&c, c.pc, 0), kDirtyRamHandled) << g_unsupported_reason << "\n" << tty_text();
    out = tty_text();
    if (out.find("DONE") != std::string::npos) break;
  }
  EXPECT_NE(out.find("DONE pass="), std::string::npos) << out;
  EXPECT_NE(out.find(" fail=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
}

}  // namespace
