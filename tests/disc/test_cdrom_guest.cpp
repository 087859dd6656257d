// A bare-metal guest program drives the CD-ROM drive through the R3000
// interpreter on a disc built by the repo's disc writer: GetStat, Setloc,
// SeekL, ReadN, Pause, Init, GetID, GetTN/GetTD, with the sectors moved by
// DMA channel 3 and checked by the guest against the disc's content.
//
// The machine here is small and test-side: RAM, the drive's ports, DMA
// channel 3 as a block copy from cdrom_dma_read, I_STAT and the guest TTY;
// every instruction advances guest time by two cycles.
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/disc/cdrom.h"
#include "runtime/overlay/dirty_ram_interp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string g_tty;
uint32_t g_dma3[3], g_dpcr;

uint8_t* ram_at(uint32_t a) {
  uint32_t p = a & 0x1FFFFFFF;
  if (p < 0x800000) return memory_get_ram_ptr() + (p & (memory_get_ram_size() - 1));
  return nullptr;
}

void dma3_run() {
  uint32_t words = (g_dma3[1] & 0xFFFF) * std::max<uint32_t>(g_dma3[1] >> 16, 1);
  uint32_t madr = g_dma3[0] & 0x1FFFFC;
  for (uint32_t i = 0; i < words; i++, madr += 4) {
    uint32_t w = cdrom_dma_ready() ? cdrom_dma_read() : 0;
    std::memcpy(ram_at(madr), &w, 4);
  }
  g_dma3[2] &= ~0x11000000u;
}

uint32_t io_read(uint32_t a, int size) {
  uint32_t p = a & 0x1FFFFFFF;
  if (uint8_t* m = ram_at(a)) {
    uint32_t v = 0;
    std::memcpy(&v, m, size_t(size));
    return v;
  }
  if (p >= 0x1F801800 && p <= 0x1F801803) return cdrom_read(p);
  if (p >= 0x1F8010B0 && p <= 0x1F8010B8) return g_dma3[(p - 0x1F8010B0) / 4];
  if (p == 0x1F8010F0) return g_dpcr;
  if (p == 0x1F801070) return psx_irq_stat();
  return 0;
}

void io_write(uint32_t a, uint32_t v, int size) {
  uint32_t p = a & 0x1FFFFFFF;
  if (uint8_t* m = ram_at(a)) return void(std::memcpy(m, &v, size_t(size)));
  if (p >= 0x1F801800 && p <= 0x1F801803) return cdrom_write(p, v & 0xFF);
  if (p >= 0x1F8010B0 && p <= 0x1F8010B8) {
    g_dma3[(p - 0x1F8010B0) / 4] = v;
    if (p == 0x1F8010B8 && (v & 0x01000000)) dma3_run();
    return;
  }
  if (p == 0x1F8010F0) g_dpcr = v;
  if (p == 0x1F802023) g_tty.push_back(char(v));
}

uint32_t r32(uint32_t a) { return io_read(a, 4); }
uint32_t r16(uint32_t a) { return io_read(a, 2); }
uint32_t r8(uint32_t a) { return io_read(a, 1); }
void w32(uint32_t a, uint32_t v) { io_write(a, v, 4); }
void w16(uint32_t a, uint32_t v) { io_write(a, v, 2); }
void w8(uint32_t a, uint32_t v) { io_write(a, v, 1); }

std::string testdata(const std::string& rel) {
  const char* root = std::getenv("KESTROVA_TEST_DATA");
  return std::string(root ? root : "testdata") + "/" + rel;
}

}  // namespace

TEST(CdromGuest, BareMetalProgramReadsItsDiscThroughTheDrive) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "built without the mipsel cross compiler";
#endif
  std::ifstream f(testdata("guest/cdrom_drive.exe"), std::ios::binary);
  ASSERT_TRUE(f) << "guest program missing";
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(f)), {});
  ASSERT_GE(exe.size(), 2048u);
  ASSERT_EQ(0, std::memcmp(exe.data(), "PS-X EXE", 8));
  auto le = [&](size_t o) { return uint32_t(exe[o]) | uint32_t(exe[o + 1]) << 8 | uint32_t(exe[o + 2]) << 16 | uint32_t(exe[o + 3]) << 24; };
  uint32_t pc0 = le(0x10), gp0 = le(0x14), t_addr = le(0x18), t_size = le(0x1C), sp = le(0x30) + le(0x34);
  std::memset(memory_get_ram_ptr(), 0, memory_get_ram_size());
  ASSERT_LE(size_t(t_size) + 2048, exe.size());
  std::memcpy(ram_at(t_addr), exe.data() + 2048, t_size);

  psx_cycle_count = 0;
  psx_irq_set_state(0, 0);
  cdrom_set_speed(1);
  cdrom_init(testdata("cdrom_disc/cdrom_disc.cue").c_str());
  ASSERT_EQ(cdrom_has_disc(), 1);

  CPUState c{};
  c.read32 = r32, c.read16 = r16, c.read8 = r8, c.write32 = w32, c.write16 = w16, c.write8 = w8;
  c.ld_pending_reg = 32;
  c.r[28] = gp0;
  c.r[29] = sp ? sp : 0x801FFF00;
  c.r[31] = 0;
  uint32_t pc = pc0;
  g_tty.clear();
  for (uint64_t steps = 0; steps < 60000000 && g_tty.find("DONE") == std::string::npos; steps++) {
    uint32_t next = 0;
    if (dirty_ram_exec_at(&c, pc, &next) == 0) pc = next;
    else pc = c.pc;
    if ((steps & 7) == 7) {
      psx_cycle_count += 16;
      cdrom_advance(16);
    }
  }
  // Let the DONE line finish.
  for (int i = 0; i < 20000 && g_tty.find('\n', g_tty.find("DONE")) == std::string::npos; i++) {
    uint32_t next = 0;
    pc = dirty_ram_exec_at(&c, pc, &next) == 0 ? next : c.pc;
  }
  if (std::getenv("KESTROVA_SHOW_TTY")) std::fputs(g_tty.c_str(), stdout);
  EXPECT_NE(g_tty.find("DONE pass="), std::string::npos) << g_tty;
  EXPECT_NE(g_tty.find(" fail=0"), std::string::npos) << g_tty;
  EXPECT_EQ(g_tty.find("FAIL"), std::string::npos) << g_tty;
}
