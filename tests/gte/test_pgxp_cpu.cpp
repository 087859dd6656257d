// The precision shadow's CPU hooks, driven by hand-assembled guest code in
// the R3000 interpreter on a booted machine core. Shadows are seeded into the
// SXY registers with the test hook, moved into registers and memory by the
// guest code itself (MFC2, SWC2, ...) and read back with the debug reader.
// Every case runs twice: through the decoded fast path and through the
// general executor.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"

namespace {

enum : uint32_t { zero = 0, a0 = 4, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13 };
uint32_t R(uint32_t f, uint32_t d, uint32_t s, uint32_t t, uint32_t sa = 0) {
  return (s << 21) | (t << 16) | (d << 11) | (sa << 6) | f;
}
uint32_t I(uint32_t op, uint32_t t, uint32_t s, uint32_t imm) { return (op << 26) | (s << 21) | (t << 16) | (imm & 0xFFFF); }
uint32_t COP2MOVE(uint32_t rs, uint32_t t, uint32_t d) { return (0x12u << 26) | (rs << 21) | (t << 16) | (d << 11); }
uint32_t MFC2(uint32_t t, uint32_t d) { return COP2MOVE(0, t, d); }
uint32_t CFC2(uint32_t t, uint32_t d) { return COP2MOVE(2, t, d); }
uint32_t MTC2(uint32_t t, uint32_t d) { return COP2MOVE(4, t, d); }
uint32_t LW(uint32_t t, uint32_t off) { return I(0x23, t, a0, off); }
uint32_t SW(uint32_t t, uint32_t off) { return I(0x2B, t, a0, off); }
uint32_t LWC2(uint32_t r, uint32_t off) { return I(0x32, r, a0, off); }
uint32_t SWC2(uint32_t r, uint32_t off) { return I(0x3A, r, a0, off); }
constexpr uint32_t NOP = 0;

constexpr uint32_t kCode = 0x80010000;
constexpr uint32_t kEnd = 0x80011000;
constexpr uint32_t kData = 0x80020000;

constexpr int32_t fx(double v) { return int32_t(v * 65536.0); }
constexpr uint32_t sxy(int x, int y) { return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16); }

// The vertex the cases move around: (100.25, 50.75) at depth 0x1234.
constexpr uint32_t kWord = sxy(100, 50);
constexpr int32_t kX = fx(100.25), kY = fx(50.75);
constexpr uint32_t kZ = 0x1234;

struct Shadow {
  int live = 0;
  uint32_t value = 0, flags = 0;
  int32_t x = 0, y = 0;
  uint32_t z = 0;
};
Shadow gpr(uint32_t r) {
  Shadow s;
  EXPECT_EQ(pgxp_debug_shadow(1, r, &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z), 1);
  return s;
}
Shadow gte(uint32_t r) {
  Shadow s;
  EXPECT_EQ(pgxp_debug_shadow(2, r, &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z), 1);
  return s;
}
Shadow mem(uint32_t a) {
  Shadow s;
  EXPECT_EQ(pgxp_debug_shadow(0, a, &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z), 1);
  return s;
}

struct PgxpCpu : ::testing::TestWithParam<bool> {
  CPUState c{};
  void SetUp() override {
    boot_core(&c);
    c.cop0[kCop0Sr] |= 1u << 30;  // COP2 usable
    dirty_ram_set_fast_path(GetParam());
    pgxp_set_enabled(1);
    ASSERT_TRUE(pgxp_active());
    pgxp_invalidate_all();
    pgxp_set_cpu_mode(0);
    pgxp_set_preserve_projection(0);
    c.r[a0] = kData;
  }
  void TearDown() override { dirty_ram_set_fast_path(1); }
  static void wr32(uint32_t a, uint32_t v) { memcpy(memory_get_ram_ptr() + (a & g_psx_ram_mask), &v, 4); }
  static uint32_t rd32(uint32_t a) {
    uint32_t v;
    memcpy(&v, memory_get_ram_ptr() + (a & g_psx_ram_mask), 4);
    return v;
  }
  // SXY register 12 + i holds word with the given shadow.
  void seed(int i, uint32_t word, int32_t x, int32_t y, uint32_t z) {
    c.gte_data[12 + i] = word;
    pgxp_test_seed_gte_sxy(i, word, x, y, z, 1);
  }
  void run(std::initializer_list<uint32_t> words) {
    std::vector<uint32_t> code(words);
    for (int i = 0; i < 4; i++) code.push_back(NOP);  // the last load lands before the end
    uint32_t a = kCode;
    for (uint32_t w : code) wr32(a, w), a += 4;
    for (; a < kCode + 0x100; a += 4) wr32(a, NOP);
    ASSERT_EQ(dirty_ram_dispatch(&c, kCode, kEnd), kDirtyRamHandled);
    ASSERT_EQ(c.pc, kEnd);
  }
};

INSTANTIATE_TEST_SUITE_P(BothPaths, PgxpCpu, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Decoded" : "General"; });

TEST_P(PgxpCpu, WordMovesCarryTheWholeRecord) {
  seed(2, kWord, kX, kY, kZ);
  run({MFC2(t0, 14), SWC2(14, 0), NOP, LW(t1, 0), I(0x22, t2, a0, 3), I(0x26, t3, a0, 0), I(0x22, t4, a0, 1),
       I(0x26, t5, a0, 2)});
  for (uint32_t r : {t0, t1, t2, t3}) {
    Shadow s = gpr(r);
    EXPECT_EQ(s.live, 1) << r;
    EXPECT_EQ(s.value, kWord) << r;
    EXPECT_EQ(s.x, kX) << r;
    EXPECT_EQ(s.y, kY) << r;
    EXPECT_EQ(s.z, kZ) << r;
    EXPECT_EQ(s.flags, 7u) << r;
  }
  Shadow m = mem(kData);
  EXPECT_EQ(m.x, kX);
  EXPECT_EQ(m.flags, 7u);
  // LWL at an offset other than 3 (LWR other than 0) merges only part of the
  // word: no precision.
  for (uint32_t r : {t4, t5}) {
    Shadow partial = gpr(r);
    EXPECT_EQ(partial.live, 1) << r;
    EXPECT_EQ(partial.flags, 0u) << r;
  }
}

TEST_P(PgxpCpu, HalfwordLoadsTakeTheAddressedHalf) {
  seed(2, kWord, kX, kY, kZ);
  run({SWC2(14, 0), NOP, I(0x21, t0, a0, 0), I(0x21, t1, a0, 2), I(0x25, t2, a0, 2)});
  Shadow lo = gpr(t0), hi = gpr(t1), hu = gpr(t2);
  EXPECT_EQ(lo.x, kX);
  EXPECT_EQ(lo.y, 0);
  EXPECT_EQ(lo.flags, 3u);
  EXPECT_EQ(hi.x, kY);
  EXPECT_EQ(hi.y, 0) << "the high half of LH 50 is the exact sign extension";
  EXPECT_EQ(hi.flags, 3u);
  EXPECT_EQ(hu.x, kY);
  EXPECT_EQ(hu.value, 50u);
}

TEST_P(PgxpCpu, StoresOfPartsDropOnlyTheHalvesTheyTouch) {
  seed(2, kWord, kX, kY, kZ);
  c.r[t2] = 0x77;
  run({MFC2(t0, 14), SWC2(14, 0), SWC2(14, 4), SWC2(14, 8), NOP,
       I(0x28, t2, a0, 0),   // SB into the low byte of word 0
       I(0x29, t0, a0, 12),  // SH of the precise low half into a fresh word
       I(0x29, t0, a0, 14),  // and into its high half
       I(0x2A, t0, a0, 5)}); // SWL at offset 1: partial, the word loses its shadow
  Shadow b = mem(kData);
  EXPECT_EQ(b.value, (kWord & ~0xFFu) | 0x77u);
  EXPECT_EQ(b.flags, uint32_t(PGXP_Y_VALID));
  EXPECT_EQ(b.y, kY);
  EXPECT_EQ(b.z, 0u);
  Shadow h = mem(kData + 12);
  EXPECT_EQ(h.live, 1);
  EXPECT_EQ(h.value, 100u | (100u << 16));
  EXPECT_EQ(h.x, kX);
  EXPECT_EQ(h.y, kX);
  EXPECT_EQ(h.flags, 3u);
  EXPECT_EQ(mem(kData + 4).live, 0);
  EXPECT_EQ(mem(kData + 8).flags, 7u) << "untouched neighbour";
}

TEST_P(PgxpCpu, AluRulesOutsideCpuMode) {
  seed(2, kWord, kX, kY, kZ);
  c.r[t2] = 1;  // an operand without a shadow
  run({MFC2(t0, 14), NOP,
       R(0x25, t1, t0, zero),        // OR with $zero: a move
       R(0x25, t2, zero, zero),      // OR $zero, $zero: invalid
       I(0x0F, t3, zero, 0x1234),    // LUI
       I(0x0C, t4, t0, 0x7FF)});     // ANDI 0x7FF keeps x, y becomes an exact 0
  Shadow mv = gpr(t1);
  EXPECT_EQ(mv.x, kX);
  EXPECT_EQ(mv.y, kY);
  EXPECT_EQ(mv.flags, 7u);
  EXPECT_EQ(gpr(t2).flags, 0u);
  Shadow lui = gpr(t3);
  EXPECT_EQ(lui.value, 0x12340000u);
  EXPECT_EQ(lui.y, 0x12340000);
  EXPECT_EQ(lui.flags, 3u);
  Shadow an = gpr(t4);
  EXPECT_EQ(an.value, 100u);
  EXPECT_EQ(an.x, kX);
  EXPECT_EQ(an.y, 0);
  EXPECT_EQ(an.flags, 3u) << "no depth: one operand did not supply both halves";
  // Arithmetic is tracked in CPU mode only.
  run({I(0x09, t1, t0, 1), R(0x00, t2, zero, t0, 16)});
  EXPECT_EQ(gpr(t1).flags, 0u);
  EXPECT_EQ(gpr(t2).flags, 0u);
}

TEST_P(PgxpCpu, AluRulesInCpuMode) {
  pgxp_set_cpu_mode(1);
  seed(2, kWord, kX, kY, kZ);
  seed(1, sxy(-1, 50), fx(-0.75), kY, 0);  // low halfword 0xFFFF
  run({MFC2(t0, 14), MFC2(t3, 13), NOP,
       I(0x09, t1, t0, 1),            // ADDIU +1: x moves by one pixel
       I(0x09, t4, t3, 1),            // ADDIU +1 carries out of 0xFFFF: invalid
       R(0x00, t2, zero, t0, 16)});   // SLL 16: y = old x, x = exact 0
  Shadow add = gpr(t1);
  EXPECT_EQ(add.x, kX + 65536);
  EXPECT_EQ(add.y, kY);
  EXPECT_EQ(add.z, kZ);
  EXPECT_EQ(add.flags, 7u);
  EXPECT_EQ(gpr(t4).flags, 0u);
  Shadow sll = gpr(t2);
  EXPECT_EQ(sll.value, 100u << 16);
  EXPECT_EQ(sll.x, 0);
  EXPECT_EQ(sll.y, kX);
  EXPECT_EQ(sll.flags, 3u);
  run({R(0x03, t3, zero, t0, 16), R(0x21, t4, t0, t0)});  // SRA 16; ADDU of two shadows
  Shadow sra = gpr(t3);
  EXPECT_EQ(sra.x, kY);
  EXPECT_EQ(sra.y, 0);
  EXPECT_EQ(sra.flags, 3u);
  Shadow sum = gpr(t4);
  EXPECT_EQ(sum.x, 2 * kX);
  EXPECT_EQ(sum.y, 2 * kY);
}

TEST_P(PgxpCpu, ScalarsReachMemoryThroughStores) {
  pgxp_set_cpu_mode(1);
  seed(2, 5, fx(5.5), 0, 0);  // a scalar 5.5 riding on a 16-bit value
  c.r[t2] = 3;
  run({MFC2(t0, 14), NOP,
       I(0x09, t1, t0, 1),          // 6.5
       SW(t1, 0),                   // a word store of a 16-bit value takes the scalar
       I(0x29, t1, a0, 4),          // and so does a halfword store
       R(0x18, 0, t0, t2),          // MULT 5.5 * 3 = 16.5 (LO 15)
       R(0x12, t3, 0, 0),           // MFLO
       SW(t3, 8),
       R(0x1A, 0, t0, zero),        // DIV by zero: no scalar
       R(0x12, t4, 0, 0),
       SW(t4, 12)});
  Shadow w = mem(kData);
  EXPECT_EQ(w.value, 6u);
  EXPECT_EQ(w.x, fx(6.5));
  EXPECT_EQ(w.y, 0);
  EXPECT_EQ(w.flags, 3u);
  Shadow h = mem(kData + 4);
  EXPECT_EQ(h.x, fx(6.5));
  EXPECT_EQ(h.flags & PGXP_X_VALID, uint32_t(PGXP_X_VALID));
  Shadow m = mem(kData + 8);
  EXPECT_EQ(m.value, 15u);
  EXPECT_EQ(m.x, fx(16.5));
  EXPECT_EQ(m.flags, uint32_t(3 | PGXP_X_LOOSE)) << "floor(16.5) is not 15";
  Shadow d = mem(kData + 12);
  EXPECT_EQ(d.value, 0xFFFFFFFFu);
  EXPECT_EQ(d.flags, 0u);
  // 0x80000000 / -1 leaves LO plain; HI and LO are always invalid records.
  seed(1, 0xFFFFFFFFu, fx(-1.0), fx(-1.0), 0);  // a scalar -1
  c.r[t2] = 0x80000000u;
  run({MFC2(t3, 13), NOP, R(0x1A, 0, t2, t3), R(0x12, t4, 0, 0), I(0x29, t4, a0, 16)});
  Shadow lo = gpr(33);
  EXPECT_EQ(lo.live, 1);
  EXPECT_EQ(lo.value, 0x80000000u);
  EXPECT_EQ(lo.flags, 0u);
  EXPECT_EQ(mem(kData + 16).flags, 0u);
}

TEST_P(PgxpCpu, Cop2MovesAndTheSxypMirror) {
  seed(2, kWord, kX, kY, kZ);
  run({MFC2(t0, 14), SWC2(14, 0), NOP, MTC2(t0, 14), NOP});
  Shadow s2 = gte(14), sp = gte(15);
  EXPECT_EQ(s2.x, kX);
  EXPECT_EQ(sp.x, kX) << "SXYP mirrors SXY2";
  EXPECT_EQ(sp.flags, 7u);
  run({LWC2(15, 0), NOP});
  EXPECT_EQ(gte(14).y, kY) << "SXY2 mirrors SXYP";
  EXPECT_EQ(gte(15).y, kY);
  // Control registers carry shadows in CPU mode only.
  run({COP2MOVE(6, t0, 0), NOP, CFC2(t1, 0), NOP});
  EXPECT_EQ(gpr(t1).flags, 0u);
}

TEST_P(PgxpCpu, BypassingWritesNeverLeaveStalePrecision) {
  seed(2, kWord, kX, kY, kZ);
  run({MFC2(t0, 14), NOP, SW(t0, 0), SW(t0, 4)});
  // A DMA write invalidates the word.
  const uint32_t dma_word = sxy(7, 8);
  ASSERT_EQ(dma_host_cdrom_write(kData, &dma_word, 4, 0), 1);
  // A write that no hook sees (as a state load does) changes the high half only.
  wr32(kData + 4, sxy(100, 51));
  run({LW(t1, 0), LW(t2, 4)});
  Shadow after_dma = gpr(t1);
  EXPECT_EQ(after_dma.value, dma_word);
  EXPECT_EQ(after_dma.flags, 0u);
  Shadow reconciled = gpr(t2);
  EXPECT_EQ(reconciled.value, sxy(100, 51));
  EXPECT_EQ(reconciled.x, kX);
  EXPECT_EQ(reconciled.flags, uint32_t(PGXP_X_VALID)) << "only the half that still matches";
}

TEST_P(PgxpCpu, UnclampedRecordsAreCopiedButNeverOperands) {
  pgxp_set_cpu_mode(1);
  PgxpWordShadowRecord rec{};
  wr32(kData, kWord);
  pgxp_checkpoint_begin();
  ASSERT_EQ(pgxp_capture_word_shadow(kData, kWord, &rec), 1);
  rec.live = 1;
  rec.x = kX;
  rec.y = kY;
  rec.flags = 3 | PGXP_UNCLAMPED;
  ASSERT_EQ(pgxp_restore_word_shadow(kData, kWord, &rec), 1);
  run({LW(t0, 0), NOP, R(0x25, t1, t0, zero), I(0x0C, t2, t0, 0x7FF), I(0x09, t3, t0, 1),
       I(0x29, t0, a0, 8), I(0x21, t4, a0, 0)});
  Shadow ld = gpr(t0), mv = gpr(t1);
  EXPECT_EQ(ld.flags, uint32_t(3 | PGXP_UNCLAMPED));
  EXPECT_EQ(mv.flags, uint32_t(3 | PGXP_UNCLAMPED)) << "moves copy it";
  EXPECT_EQ(gpr(t2).flags, uint32_t(PGXP_Y_VALID)) << "ANDI: only the exact zero high half";
  EXPECT_EQ(gpr(t3).flags, 0u);
  EXPECT_EQ(mem(kData + 8).flags & PGXP_X_VALID, 0u);
  EXPECT_EQ(gpr(t4).flags, uint32_t(PGXP_Y_VALID));
  pgxp_checkpoint_rollback();
}

TEST(PgxpHooks, ReturnAtOnceWhileInactive) {
  CPUState c{};
  boot_core(&c);
  c.r[a0] = kData;
  c.cop0[kCop0Sr] |= 1u << 30;
  pgxp_test_seed_gte_sxy(2, kWord, kX, kY, kZ, 1);
  c.gte_data[14] = kWord;
  EXPECT_EQ(pgxp_test_active(), 0);
  psx_pgxp_cop2(&c, MFC2(t0, 14), kWord, 0);
  Shadow s = gpr(t0);
  EXPECT_EQ(s.live, 0);
  EXPECT_EQ(s.flags, 0u);
  // Before the first enable only the scratchpad has word shadows.
  int live;
  EXPECT_EQ(pgxp_debug_shadow(0, kData, &live, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pgxp_debug_shadow(0, 0x1F800010, &live, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(pgxp_hooks_table.load, &psx_pgxp_load);
  EXPECT_EQ(pgxp_hooks_table.cop2, &psx_pgxp_cop2);
}

}  // namespace
