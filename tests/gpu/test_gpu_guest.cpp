// Bare-metal guest programs that drive the GPU through its registers and
// through DMA, run instruction by instruction in the interpreter on a booted
// machine core. The programs report their own checks on the guest TTY; the
// test reads the DONE line and looks at what the display shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/guest_tty.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"
#include "tests/guest_run.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return (uint32_t)b[off] | (uint32_t)b[off + 1] << 8 | (uint32_t)b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}

std::string tty_text() {
  std::vector<uint8_t> buf(kGuestTtyRingBytes);
  uint64_t n = psx_guest_tty_snapshot(buf.data(), buf.size(), nullptr);
  return std::string(buf.begin(), buf.begin() + (long)n);
}

// Loads a PS-X EXE and runs it until it prints its DONE line (or the step
// budget runs out). Returns the guest's console output.
std::string run_guest(const char* name, uint64_t max_steps) {
  const char* dir = getenv("KESTROVA_TEST_DATA");
  if (!dir) return "no KESTROVA_TEST_DATA";
  std::ifstream f(std::string(dir) + "/guest/" + name + ".exe", std::ios::binary);
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (exe.size() < 2048) return "missing exe";
  CPUState c;
  boot_core(&c);
  psx_guest_tty_reset();
  gpu_init();
  uint32_t text = le32(exe, 0x18), size = le32(exe, 0x1C);
  if (size > exe.size() - 2048) return "truncated exe";
  uint8_t* ram = memory_get_ram_ptr();
  memcpy(ram + (text & 0x1FFFFF), exe.data() + 2048, size);
  c.r[28] = le32(exe, 0x14);
  uint32_t sp = le32(exe, 0x30) + le32(exe, 0x34);
  c.r[29] = c.r[30] = sp ? sp : 0x801FFF00u;
  uint32_t pc = le32(exe, 0x10);
  for (uint64_t i = 0; i < max_steps; i++) {
    uint32_t next = 0;
    pc = dirty_ram_exec_at(&c, pc, &next) ? c.pc : next;
    if ((i & 0xFFF) == 0 && tty_text().find("DONE") != std::string::npos) break;
  }
  return tty_text();
}

TEST(GpuGuest, RegisterDrivenDrawingReadsBackExpectedPixels) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  std::string out = run_guest("gpu_draw", 5000000);
  EXPECT_NE(out.find("DONE pass=12 fail=0"), std::string::npos) << out;
}

TEST(GpuGuest, InterpolationLineRoundingFlipsAndClutCacheAreExact) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  std::string out = run_guest("gpu_exact", 20000000);
  EXPECT_NE(out.find("DONE pass=30 fail=0"), std::string::npos) << out;
}

TEST(GpuGuest, DmaListsAndBlockTransfersDrawExpectedPixels) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not available";
#endif
  std::string out = run_guest("gpu_dma", 20000000);
  EXPECT_NE(out.find("DONE pass=45 fail=0"), std::string::npos) << out;
  // The program ends showing two 24-bit pixels at (512, 256).
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  EXPECT_EQ(info.x, 512);
  EXPECT_EQ(info.y, 256);
  EXPECT_EQ(info.depth24, 1);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF123456u);
  EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF9ABCDEu);
}

// The same program under the whole program's loop, where list walks and
// block completions advance with the scheduler's device service.
TEST(GpuGuest, DmaProgramPassesUnderTheProgramLoop) {
  std::string exe = kestrova_testdata("guest/gpu_dma.exe");
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "guest toolchain not available";
  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, exe, {}, {});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("DONE pass=45 fail=0"), std::string::npos) << r.output;
}

}  // namespace
