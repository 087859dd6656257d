// Guest code driving the GTE the way title code does, run through the R3000
// interpreter: a hand-assembled routine (CTC2 the camera, LWC2 three
// vertices, RTPT, SWC2/MFC2/CFC2 the results out to memory), and a guest
// program built by the cross compiler that checks its own results and
// reports them on the TTY.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/overlay/dirty_ram_interp.h"

namespace {

// Masking drops the segment bits, so 0x80010000 becomes 0x00010000. The low 8 MB mirror RAM, which
// needs a power-of-two RAM size. Elsewhere the result is null: the read helpers then return 0 and
// the write helpers store nothing.
uint8_t* at(uint32_t a) {
  const uint32_t p = a & 0x1FFFFFFF;
  if (p < 0x800000) return memory_get_ram_ptr() + (p & (memory_get_ram_size() - 1));
  return nullptr;
}
uint32_t rd32(uint32_t a) {
  uint32_t v = 0;
  if (uint8_t* m = at(a)) std::memcpy(&v, m, 4);
  return v;
}
uint32_t rd16(uint32_t a) {
  uint16_t v = 0;
  if (uint8_t* m = at(a)) std::memcpy(&v, m, 2);
  return v;
}
uint32_t rd8(uint32_t a) {
  uint8_t* m = at(a);
  return m ? *m : 0;
}
void wr32(uint32_t a, uint32_t v) {
  if (uint8_t* m = at(a)) std::memcpy(m, &v, 4);
}
void wr16(uint32_t a, uint32_t v) {
  const uint16_t h = uint16_t(v);
  if (uint8_t* m = at(a)) std::memcpy(m, &h, 2);
}
std::string g_tty;
void wr8(uint32_t a, uint32_t v) {
  // This address lies above the RAM window, so at() returns null for it and the byte goes only to
  // g_tty.
  if ((a & 0x1FFFFFFF) == 0x1F802023) g_tty.push_back(char(v));
  if (uint8_t* m = at(a)) *m = uint8_t(v);
}

CPUState fresh_context() {
  CPUState c{};
  c.read32 = rd32;
  c.read16 = rd16;
  c.read8 = rd8;
  c.write32 = wr32;
  c.write16 = wr16;
  c.write8 = wr8;
  // 32 is outside the register numbers 0 to 31; the zero initialisation alone would leave this
  // naming register 0.
  c.ld_pending_reg = 32;
  return c;
}

enum : uint32_t { zero = 0, t0 = 8, t1 = 9, t2 = 10, t3 = 11 };
// The target register comes before the base here, unlike in the encoded word: LW(t1, t2, 4) gives
// 0x8D490004.
uint32_t I(uint32_t op, uint32_t t, uint32_t s, uint32_t imm) {
  return (op << 26) | (s << 21) | (t << 16) | (imm & 0xFFFF);
}
uint32_t LW(uint32_t t, uint32_t base, uint32_t off) { return I(0x23, t, base, off); }
uint32_t SW(uint32_t t, uint32_t base, uint32_t off) { return I(0x2B, t, base, off); }
uint32_t LWC2(uint32_t reg, uint32_t base, uint32_t off) { return I(0x32, reg, base, off); }
uint32_t SWC2(uint32_t reg, uint32_t base, uint32_t off) { return I(0x3A, reg, base, off); }
// rs selects the kind of move (0 MFC2, 2 CFC2, 6 CTC2), t is the CPU register and d the GTE
// register.
uint32_t COP2MOVE(uint32_t rs, uint32_t t, uint32_t d) {
  return (0x12u << 26) | (rs << 21) | (t << 16) | (d << 11);
}
uint32_t CTC2(uint32_t t, uint32_t d) { return COP2MOVE(6, t, d); }
uint32_t CFC2(uint32_t t, uint32_t d) { return COP2MOVE(2, t, d); }
uint32_t MFC2(uint32_t t, uint32_t d) { return COP2MOVE(0, t, d); }
// Bit 25 marks a GTE command as opposed to a register move; the low 25 bits carry the command.
uint32_t COP2(uint32_t command) { return 0x4A000000u | (command & 0x1FFFFFF); }
constexpr uint32_t NOP = 0;

constexpr uint32_t kCode = 0x80010000;
constexpr uint32_t kEnd = 0x80011000;
constexpr uint32_t kVerts = 0x80020000;
constexpr uint32_t kCam = 0x80020100;
constexpr uint32_t kOut = 0x80020200;

TEST(GteThroughInterpreter, RtptOnKnownVertices) {
  std::memset(memory_get_ram_ptr(), 0, memory_get_ram_size());
  CPUState c = fresh_context();
  c.cop0[kCop0Sr] = 0x40000000;  // COP2 usable

  // Identity rotation, screen centre (160, 120), H = 1000, DQA = 0x100.
  const uint32_t cam[][2] = {{0, 0x1000}, {2, 0x1000}, {4, 0x1000},   {24, 160u << 16},
                             {25, 120u << 16}, {26, 1000}, {27, 0x100}};
  // (10, 20, 1000), (-30, 40, 1000), (50, -60, 2000).
  const uint32_t verts[] = {0x0014000A, 1000, 0x0028FFE2, 1000, 0xFFC40032, 2000};
  // Each vertex takes two words, y above x and then z: 0x0028FFE2 is y = 40, x = -30.
  for (size_t i = 0; i < sizeof verts / 4; i++) wr32(kVerts + 4 * uint32_t(i), verts[i]);
  for (size_t i = 0; i < sizeof cam / sizeof cam[0]; i++) wr32(kCam + 4 * uint32_t(i), cam[i][1]);

  // LUI and ORI build the addresses. t0 needs no ORI because the low half of kVerts is zero.
  std::vector<uint32_t> code = {I(0x0F, t0, zero, kVerts >> 16), I(0x0F, t2, zero, kCam >> 16),
                                I(0x0D, t2, t2, kCam & 0xFFFF), I(0x0F, t3, zero, kOut >> 16),
                                I(0x0D, t3, t3, kOut & 0xFFFF)};
  for (size_t i = 0; i < sizeof cam / sizeof cam[0]; i++) {
    code.push_back(LW(t1, t2, 4 * uint32_t(i)));
    // Load delay slot: without it CTC2 would still read the old t1.
    code.push_back(NOP);
    code.push_back(CTC2(t1, cam[i][0]));
  }
  for (uint32_t r = 0; r < 6; r++) code.push_back(LWC2(r, t0, 4 * r));
  code.push_back(NOP);
  code.push_back(COP2(0x0280030));  // RTPT
  // SXY0 to SXY2, SZ1 to SZ3, MAC0 and IR0, in the order of the expected words.
  const uint32_t stored[] = {12, 13, 14, 17, 18, 19, 24, 8};
  for (uint32_t k = 0; k < 8; k++) code.push_back(SWC2(stored[k], t3, 4 * k));
  code.push_back(MFC2(t1, 15));
  // t2 can be overwritten because the camera table has been read; the NOP covers the move's delay
  // before t2 is stored.
  code.push_back(CFC2(t2, 31));
  code.push_back(NOP);
  code.push_back(SW(t1, t3, 32));
  code.push_back(SW(t2, t3, 36));
  for (size_t i = 0; i < code.size(); i++) wr32(kCode + 4 * uint32_t(i), code[i]);

  // The routine ends without a jump. RAM was cleared first, so the words after it up to kEnd are
  // NOPs.
  dirty_ram_dispatch(&c, kCode, kEnd);

  // The third vertex has H / SZ = 1000 / 2000 = 0.5, so x = 160 + 25 = 185 (0xB9) and y = 120 - 30
  // = 90 (0x5A). MAC0 is 0x100 * 0x8000, and shifted right by 12 it gives IR0 = 0x800.
  const uint32_t want[] = {0x008C00AA,  // SXY0 (170, 140)
                           0x00A00082,  // SXY1 (130, 160)
                           0x005A00B9,  // SXY2 (185, 90)
                           1000,       1000, 2000,
                           0x800000,    // MAC0 = DQA * 0x8000
                           0x800,       // IR0
                           0x005A00B9,  // SXYP reads SXY2
                           0};          // FLAG
  for (uint32_t k = 0; k < 10; k++) EXPECT_EQ(rd32(kOut + 4 * k), want[k]) << "word " << k;
}

// Assembles bytes, so neither alignment nor host byte order matters. The caller must ensure that
// off + 3 is inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}

TEST(GteThroughInterpreter, GuestProgramChecksRtpt) {
#ifndef KESTROVA_GUEST_ENABLED
  GTEST_SKIP() << "guest toolchain not installed";
#else
  const char* data = std::getenv("KESTROVA_TEST_DATA");
  ASSERT_NE(data, nullptr);
  std::ifstream f(std::string(data) + "/guest/gte_rtpt.exe", std::ios::binary);
  ASSERT_TRUE(f) << "gte_rtpt.exe not built";
  const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(f)), {});
  // The program text starts after a 2048-byte header; this check also keeps the le32 reads in
  // bounds.
  ASSERT_GT(exe.size(), 2048u);
  const uint32_t pc0 = le32(exe, 0x10), text = le32(exe, 0x18), size = le32(exe, 0x1C);
  // Keeps the copy below from reading past the end of the file.
  ASSERT_LE(size_t(size) + 2048, exe.size());

  std::memset(memory_get_ram_ptr(), 0, memory_get_ram_size());
  std::memcpy(at(text), exe.data() + 2048, size);
  CPUState c = fresh_context();
  // Register 29 is the stack pointer, taken from the header.
  c.r[29] = le32(exe, 0x30);
  g_tty.clear();
  uint32_t pc = pc0;
  // The step limit turns a hung guest into a failed expectation that prints its TTY output.
  for (int steps = 0; steps < 2000000; steps++) {
    uint32_t next = 0;
    pc = dirty_ram_exec_at(&c, pc, &next) ? c.pc : next;
    // Output arrives byte by byte, so stopping at "DONE " alone would cut off the counts; wait for
    // the newline too.
    const size_t done = g_tty.find("DONE ");
    if (done != std::string::npos && g_tty.find('\n', done) != std::string::npos) break;
  }
  EXPECT_NE(g_tty.find("DONE pass=14 fail=0\n"), std::string::npos) << g_tty;
#endif
}

}  // namespace
