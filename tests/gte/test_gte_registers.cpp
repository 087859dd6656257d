// Register moves: what each data and control register returns after a write,
// the FIFO and conversion registers, and canonicalisation of words that
// translated code stored directly.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/psx_cpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_internal.h"

namespace {

struct Gte : ::testing::Test {
  CPUState ctx;
  void SetUp() override { std::memset(&ctx, 0, sizeof ctx); }
  uint32_t d(uint32_t r) { return gte_read_data(&ctx, r); }
  uint32_t c(uint32_t r) { return gte_read_ctrl(&ctx, r); }
};

TEST_F(Gte, DataRegisterReadBack) {
  const struct {
    uint32_t reg, write, read;
  } cases[] = {
      {0, 0x80008000, 0x80008000},  // VXY0 as is
      {1, 0x12348000, 0xFFFF8000},  // VZ0 sign-extended
      {5, 0x00017FFF, 0x00007FFF},
      {6, 0xDEADBEEF, 0xDEADBEEF},  // RGBC
      {7, 0xFFFF1234, 0x00001234},  // OTZ zero-extended
      {8, 0x0000F000, 0xFFFFF000},  // IR0 sign-extended
      {9, 0x00008000, 0xFFFF8000},
      {17, 0x12345678, 0x00005678},  // SZ1 zero-extended
      {20, 0x89ABCDEF, 0x89ABCDEF},  // RGB0
      {23, 0x01020304, 0x01020304},  // RES1
      {24, 0x80000000, 0x80000000},  // MAC0
      {27, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& k : cases) {
    gte_write_data(&ctx, k.reg, k.write);
    EXPECT_EQ(d(k.reg), k.read) << "data " << k.reg;
  }
}

TEST_F(Gte, ControlRegisterReadBack) {
  const struct {
    uint32_t reg, write, read;
  } cases[] = {
      {0, 0x80017FFF, 0x80017FFF},  // RT11/RT12 pair as is
      {4, 0x00018000, 0xFFFF8000},  // RT33 sign-extended
      {5, 0x80000000, 0x80000000},  // TRX 32 bits
      {12, 0x0000FFFF, 0xFFFFFFFF}, {20, 0x12347FFF, 0x00007FFF},
      {26, 0x00008000, 0xFFFF8000},  // H reads back sign-extended
      {27, 0x0000FFFF, 0xFFFFFFFF}, {28, 0x80000001, 0x80000001},
      {29, 0x00009000, 0xFFFF9000}, {30, 0x00001000, 0x00001000},
      {31, 0xFFFFFFFF, 0xFFFFF000},  // FLAG: bits 12-30 kept, summary set
      {31, 0x00001000, 0x00001000},  // bit 12 is not part of the summary
      {31, 0x00400000, 0x00400000},  // nor is bit 22
      {31, 0x00002000, 0x80002000},
      {31, 0x00000FFF, 0x00000000},
  };
  for (const auto& k : cases) {
    gte_write_ctrl(&ctx, k.reg, k.write);
    EXPECT_EQ(c(k.reg), k.read) << "ctrl " << k.reg << " write " << std::hex << k.write;
  }
}

TEST_F(Gte, ScreenFifoPushThroughSxyp) {
  gte_write_data(&ctx, 15, 0x00010001);
  gte_write_data(&ctx, 15, 0x00020002);
  gte_write_data(&ctx, 15, 0x00030003);
  EXPECT_EQ(d(12), 0x00010001u);
  EXPECT_EQ(d(13), 0x00020002u);
  EXPECT_EQ(d(14), 0x00030003u);
  EXPECT_EQ(d(15), 0x00030003u);
  // SXY2 written directly replaces the top without moving the FIFO.
  gte_write_data(&ctx, 14, 0x00040004);
  EXPECT_EQ(d(12), 0x00010001u);
  EXPECT_EQ(d(13), 0x00020002u);
  EXPECT_EQ(d(15), 0x00040004u);
}

// Only SXYP moves a FIFO on write: SXY0, SXY1 and SZ0-SZ3 change just the
// register written, and RES1 neither mirrors RGB2 nor pushes the colour FIFO.
TEST_F(Gte, FifoRegistersWrittenDirectlyStayInPlace) {
  for (uint32_t r = 12; r <= 14; r++) gte_write_data(&ctx, r, 0x00010001u * r);
  for (uint32_t r = 16; r <= 22; r++) gte_write_data(&ctx, r, 0x100u + r);
  gte_write_data(&ctx, 12, 0x0AAA0AAA);
  gte_write_data(&ctx, 13, 0x0BBB0BBB);
  gte_write_data(&ctx, 17, 0x7777);
  gte_write_data(&ctx, 23, 0xCAFEF00D);
  EXPECT_EQ(d(12), 0x0AAA0AAAu);
  EXPECT_EQ(d(13), 0x0BBB0BBBu);
  EXPECT_EQ(d(14), 0x000E000Eu);
  EXPECT_EQ(d(15), 0x000E000Eu);
  EXPECT_EQ(d(16), 0x110u);
  EXPECT_EQ(d(17), 0x7777u);
  EXPECT_EQ(d(18), 0x112u);
  EXPECT_EQ(d(19), 0x113u);
  EXPECT_EQ(d(20), 0x114u);
  EXPECT_EQ(d(21), 0x115u);
  EXPECT_EQ(d(22), 0x116u);
  EXPECT_EQ(d(23), 0xCAFEF00Du);
}

TEST_F(Gte, ColourConversion) {
  gte_write_data(&ctx, 28, 0xFFFF7FFF);
  EXPECT_EQ(d(9), 0xF80u);
  EXPECT_EQ(d(10), 0xF80u);
  EXPECT_EQ(d(11), 0xF80u);
  EXPECT_EQ(d(28), 0x7FFFu);
  EXPECT_EQ(d(29), 0x7FFFu);

  // ORGB from IR: >> 7, negatives to 0, large values to 31.
  gte_write_data(&ctx, 9, 0x1000);
  gte_write_data(&ctx, 10, 0xFF00);
  gte_write_data(&ctx, 11, 0x017F);
  EXPECT_EQ(d(29), 31u | (0u << 5) | (2u << 10));
  EXPECT_EQ(d(28), d(29));
  gte_write_data(&ctx, 9, 0x8000);
  EXPECT_EQ(d(29) & 0x1F, 0u);

  // ORGB is read-only.
  const uint32_t before = d(29);
  gte_write_data(&ctx, 29, 0x1234);
  EXPECT_EQ(d(29), before);
  EXPECT_EQ(d(9), 0xFFFF8000u);
}

TEST_F(Gte, LeadingCount) {
  const struct {
    uint32_t lzcs, lzcr;
  } cases[] = {{0, 32},          {0xFFFFFFFF, 32}, {1, 31},          {0x80000000, 1},
               {0x7FFFFFFF, 1},  {0xDFFFFFFF, 2},  {0x00FFFFFF, 8},  {0xFF000000, 8},
               {0xFFFF0000, 16}, {0x40000000, 1},  {0xFFFFFFFE, 31}};
  for (const auto& k : cases) {
    gte_write_data(&ctx, 30, k.lzcs);
    EXPECT_EQ(d(31), k.lzcr) << std::hex << k.lzcs;
    EXPECT_EQ(d(30), k.lzcs);
  }
  gte_write_data(&ctx, 31, 5);  // LZCR is read-only
  EXPECT_EQ(d(31), 31u);
}

TEST_F(Gte, OutOfRangeRegisters) {
  gte_write_data(&ctx, 1, 7);
  CPUState before = ctx;
  gte_write_data(&ctx, 40, 0xFFFFFFFF);
  gte_write_ctrl(&ctx, 40, 0xFFFFFFFF);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
  EXPECT_EQ(d(40), 0u);
  EXPECT_EQ(c(32), 0u);
  // Only the low 8 bits select the register: 0x101 is VZ0.
  EXPECT_EQ(d(0x101), 7u);
}

TEST_F(Gte, CanonicaliseDirectStores) {
  ctx.gte_data[1] = 0x12348000;
  ctx.gte_data[7] = 0xABCD0001;
  ctx.gte_data[10] = 0x00010080;
  ctx.gte_data[14] = 0x00050006;
  ctx.gte_data[15] = 0xDEADBEEF;
  ctx.gte_data[18] = 0xFFFF0010;
  ctx.gte_data[28] = ctx.gte_data[29] = 0xDEADBEEF;
  ctx.gte_data[30] = 0x0000FFFF;
  ctx.gte_data[31] = 0xDEADBEEF;
  ctx.gte_ctrl[26] = 0x00018000;
  ctx.gte_ctrl[31] = 0xFFFFFFFF;
  gte_canonicalize_cpu_state(&ctx);
  EXPECT_EQ(ctx.gte_data[1], 0xFFFF8000u);
  EXPECT_EQ(ctx.gte_data[7], 0x0001u);
  EXPECT_EQ(ctx.gte_data[10], 0x0080u);
  EXPECT_EQ(ctx.gte_data[15], 0x00050006u);
  EXPECT_EQ(ctx.gte_data[18], 0x0010u);
  EXPECT_EQ(ctx.gte_data[28], 1u << 5);
  EXPECT_EQ(ctx.gte_data[29], 1u << 5);
  EXPECT_EQ(ctx.gte_data[31], 16u);
  EXPECT_EQ(ctx.gte_ctrl[26], 0xFFFF8000u);
  EXPECT_EQ(ctx.gte_ctrl[31], 0xFFFFFFFFu);  // FLAG is left as it is
}

TEST_F(Gte, StructuredMovesAgreeWithTheEntryPoints) {
  using namespace Tolvane::GTE;
  const uint32_t values[] = {0x00000000, 0x12348765, 0xFFFF7FFF, 0x80000001, 0x00008000};
  for (uint32_t reg = 0; reg < 34; reg++) {
    for (uint32_t v : values) {
      CPUState a;
      std::memset(&a, 0, sizeof a);
      GTEState s;
      std::memset(&s, 0, sizeof s);
      gte_write_data(&a, 30, 0x00F00000);  // a non-trivial LZCS on both sides
      gte_mtc2(&s, 30, 0x00F00000);
      gte_write_data(&a, reg, v);
      gte_mtc2(&s, reg, v);
      for (uint32_t k = 0; k < 34; k++) {
        EXPECT_EQ(gte_read_data(&a, k), gte_mfc2(&s, k)) << "mtc2 " << reg << " read " << k;
      }
      CPUState b;
      std::memset(&b, 0, sizeof b);
      GTEState t;
      std::memset(&t, 0, sizeof t);
      gte_write_ctrl(&b, reg, v);
      gte_ctc2(&t, reg, v);
      for (uint32_t k = 0; k < 34; k++) {
        EXPECT_EQ(gte_read_ctrl(&b, k), gte_cfc2(&t, k)) << "ctc2 " << reg << " read " << k;
      }
    }
  }
}

// The structured moves select the register by the low 8 bits, as the entry
// points do: a number with higher bits set names the same register and never
// reaches past the fields.
TEST_F(Gte, StructuredMovesUseTheLowEightBitsOfTheNumber) {
  using namespace Tolvane::GTE;
  const uint32_t regs[] = {0, 1, 9, 12, 15, 16, 20, 24, 28, 30};
  for (uint32_t reg : regs) {
    GTEState low, high;
    std::memset(&low, 0, sizeof low);
    std::memset(&high, 0, sizeof high);
    gte_mtc2(&low, reg, 0x12348765);
    gte_mtc2(&high, reg | 0x300, 0x12348765);
    EXPECT_EQ(std::memcmp(&low, &high, sizeof low), 0) << "mtc2 " << reg;
    EXPECT_EQ(gte_mfc2(&high, reg | 0x100), gte_mfc2(&low, reg)) << "mfc2 " << reg;
  }
}

}  // namespace
