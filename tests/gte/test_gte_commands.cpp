// GTE commands against results worked out by hand from the published
// arithmetic (44-bit accumulators, IR/colour/SZ/SXY saturation, the unsigned
// Newton-Raphson division and its table). Each case lists the registers it
// sets, the command word, and every register value it checks, FLAG included.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/core/psx_cpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_internal.h"

namespace {

struct Reg {
  char kind;  // 'd' data register, 'c' control register
  uint32_t n;
  uint32_t v;
};

Reg D(uint32_t n, uint32_t v) { return {'d', n, v}; }
Reg C(uint32_t n, uint32_t v) { return {'c', n, v}; }

struct Case {
  const char* name;
  std::vector<Reg> in;
  uint32_t cmd;
  std::vector<Reg> out;
};

// The published command words already carry the usual sf/lm bits (RTPS
// 0x0180001 has sf set, for example); cases add or strip them explicitly.
constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t kLm = 1u << 10;

// Identity rotation (4096 = 1.0 on the diagonal).
const std::vector<Reg> kIdentityRt = {C(0, 0x1000), C(1, 0), C(2, 0x1000), C(3, 0), C(4, 0x1000)};
const std::vector<Reg> kIdentityLlm = {C(8, 0x1000), C(9, 0), C(10, 0x1000), C(11, 0),
                                       C(12, 0x1000)};
const std::vector<Reg> kIdentityLcm = {C(16, 0x1000), C(17, 0), C(18, 0x1000), C(19, 0),
                                       C(20, 0x1000)};

std::vector<Reg> cat(std::initializer_list<std::vector<Reg>> parts) {
  std::vector<Reg> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

void apply(CPUState* ctx, const std::vector<Reg>& regs) {
  for (const Reg& r : regs) {
    if (r.kind == 'd') gte_write_data(ctx, r.n, r.v);
    else gte_write_ctrl(ctx, r.n, r.v);
  }
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPUState ctx;
    std::memset(&ctx, 0, sizeof ctx);
    apply(&ctx, c.in);
    gte_execute(&ctx, c.cmd);
    for (const Reg& r : c.out) {
      const uint32_t got = r.kind == 'd' ? gte_read_data(&ctx, r.n) : gte_read_ctrl(&ctx, r.n);
      EXPECT_EQ(hex(got), hex(r.v)) << (r.kind == 'd' ? "data " : "ctrl ") << r.n;
    }
  }
}

TEST(GteCommands, PerspectiveTransform) {
  run_cases({
      // d = 500/1000 = 0x8000; SX = 160 + 50, SY = 120 - 25; IR0 = (-100*0x8000 + 1.0) >> 12.
      {"rtps plain",
       cat({kIdentityRt,
            {D(0, 0xFFCE0064), D(1, 1000), C(24, 160 << 16), C(25, 120 << 16), C(26, 500),
             C(27, 0xFF9C), C(28, 0x01000000)}}),
       0x0180001,
       {D(12, 0), D(13, 0), D(14, 0x005F00D2), D(15, 0x005F00D2), D(16, 0), D(19, 1000),
        D(25, 100), D(26, 0xFFFFFFCE), D(27, 1000), D(9, 100), D(10, 0xFFFFFFCE), D(11, 1000),
        D(24, 0x00CE0000), D(8, 0xCE0), C(31, 0)}},
      // Behind the camera: SZ3 clamps to 0 (bit 18), the division overflows
      // (bit 17), both screen coordinates saturate (bits 14, 13).
      {"rtps behind camera",
       cat({kIdentityRt, {D(0, 0xF448'07D0), D(1, 0xFFF6), C(26, 200)}}),
       0x0180001,
       {D(19, 0), D(14, 0xFC0003FF), D(9, 2000), D(10, 0xFFFFF448), D(11, 0xFFFFFFF6),
        D(24, 0), D(8, 0), C(31, 0x80066000)}},
      // lm: IR2 and IR3 clamp at 0; IR2's flag is raised, IR3's is not (its
      // flag tests the depth against -0x8000..0x7FFF whatever lm says).
      {"rtps lm",
       cat({kIdentityRt, {D(0, 0xF448'07D0), D(1, 0xFFF6), C(26, 200)}}),
       0x0180001 | kLm,
       {D(9, 2000), D(10, 0), D(11, 0), D(14, 0x000003FF), C(31, 0x80864000)}},
      // sf = 0: MAC3 = 0x100000 saturates IR3 silently because the flag
      // looks at MAC3 >> 12 = 0x100; SZ3 is that depth.
      {"rtps sf0 depth",
       cat({kIdentityRt, {D(1, 0x100), C(26, 0x80)}}),
       0x0100001,
       {D(27, 0x100000), D(11, 0x7FFF), D(19, 0x100), D(24, 0), C(31, 0)}},
      // The divisor where the table gives 0x20000: saturated to 0x1FFFF
      // without the overflow flag (a plain rounded division gives 0x1FFFE).
      // H = 0xFE3F reads back sign-extended but divides as unsigned.
      {"rtps unr saturation",
       cat({kIdentityRt, {D(1, 0x7F20), C(26, 0xFE3F), C(27, 1)}}),
       0x0180001,
       {D(19, 0x7F20), D(24, 0x1FFFF), D(8, 31), C(26, 0xFFFFFE3F), C(31, 0)}},
      // Just inside the overflow limit: 0x1000 / 0x801 = 0x1FFC0.
      {"rtps division near limit",
       cat({kIdentityRt, {D(1, 0x801), C(26, 0x1000), C(27, 1)}}),
       0x0180001,
       {D(24, 0x1FFC0), C(31, 0)}},
      // H = 2 * SZ3 overflows: d = 0x1FFFF with bit 17; IR0 clamps to 0x1000.
      {"rtps division overflow",
       cat({kIdentityRt, {D(1, 0x80), C(26, 0x100), C(27, 1), C(28, 0x7FFF0000)}}),
       0x0180001,
       {D(24, 0x8000FFFF), D(8, 0x1000), C(31, 0x80031000)}},
      // H = 0x8000 is used as 32768: 0x8000 / 0x8000 = 1.0, no overflow. The
      // depth 0x8000 saturates IR3 with bit 22, which is outside the summary.
      {"rtps h 0x8000",
       cat({kIdentityRt, {C(7, 0x8000), C(26, 0x8000), C(27, 1)}}),
       0x0180001,
       {C(26, 0xFFFF8000), D(19, 0x8000), D(11, 0x7FFF), D(24, 0x10000), D(8, 16),
        C(31, 0x00400000)}},
      // DQA * d + DQB = -1: IR0 = 0 with bit 12, MAC0 = 0xFFFFFFFF.
      {"rtps depth cue negative",
       cat({kIdentityRt, {D(1, 0x7F20), C(26, 0xFE3F), C(27, 0), C(28, 0xFFFFFFFF)}}),
       0x0180001,
       {D(24, 0xFFFFFFFF), D(8, 0), C(31, 0x00001000)}},
      // d = 1 (1 / 0xFFFF) on OFX = 0x7FFFFFFF puts X' at exactly 2^31:
      // bit 16, and SX2 saturates with bit 14.
      {"rtps screen value overflow",
       cat({kIdentityRt, {D(0, 1), C(7, 0xFFFF), C(24, 0x7FFFFFFF), C(26, 1)}}),
       0x0180001,
       {D(19, 0xFFFF), D(14, 0x000003FF), C(31, 0x80414000)}},
      // The same below the range on the vertical side: Y' = -1 + OFY is
      // -2^31 - 1, so bit 15, and SY2 saturates to -0x400 with bit 13.
      {"rtps screen value underflow",
       cat({kIdentityRt, {D(0, 0xFFFF0000), C(7, 0xFFFF), C(25, 0x80000000), C(26, 1)}}),
       0x0180001,
       {D(10, 0xFFFFFFFF), D(14, 0xFC000000), D(24, 0), D(8, 0), C(31, 0x8040A000)}},
      // RTPT pushes three vertices through both FIFOs; IR0 comes from the last.
      {"rtpt fifo",
       cat({kIdentityRt,
            {D(0, 0x0014000A), D(1, 1000), D(2, 0x0028FFE2), D(3, 1000), D(4, 0xFFC40032),
             D(5, 2000), D(16, 1), D(17, 2), D(18, 3), D(19, 4), D(12, 0x11111111),
             D(13, 0x22222222), D(14, 0x33333333), C(26, 1000), C(27, 0x100)}}),
       0x0280030,
       {D(12, 0x0014000A), D(13, 0x0028FFE2), D(14, 0xFFE20019), D(15, 0xFFE20019), D(16, 4),
        D(17, 1000), D(18, 1000), D(19, 2000), D(25, 50), D(26, 0xFFFFFFC4), D(27, 2000),
        D(24, 0x800000), D(8, 0x800), D(29, 0x3C00), C(31, 0)}},
      // FLAG is cleared once per command, not per vertex: V0 behind the
      // camera leaves bits 18, 17, 14 and 13 although V1 (d = 0x8000) and
      // V2 (d = 1.0) project cleanly afterwards.
      {"rtpt flag collects every vertex",
       cat({kIdentityRt,
            {D(0, 0xF44807D0), D(1, 0xFFF6), D(2, 0xFFCE0064), D(3, 1000), D(4, 0x003C0028),
             D(5, 500), C(26, 500)}}),
       0x0280030,
       {D(12, 0xFC0003FF), D(13, 0xFFE70032), D(14, 0x003C0028), D(16, 0), D(17, 0),
        D(18, 1000), D(19, 500), D(25, 40), D(26, 60), D(27, 500), D(24, 0), D(8, 0),
        C(31, 0x80066000)}},
  });
}

TEST(GteCommands, ClipAndAverage) {
  run_cases({
      {"nclip", {D(12, 0), D(13, 10), D(14, 10 << 16)}, 0x1400006, {D(24, 100), C(31, 0)}},
      // Area beyond 2^31: bit 16, which the summary includes.
      {"nclip overflow",
       {D(12, 0x80008000), D(13, 0x80007FFF), D(14, 0x7FFF8000)},
       0x1400006,
       {D(24, 0xFFFE0001), C(31, 0x80010000)}},
      // The last two vertices swapped: the area is -(2^32 - 0x1FFFF), below
      // -2^31, so bit 15; MAC0 keeps the low 32 bits.
      {"nclip underflow",
       {D(12, 0x80008000), D(13, 0x7FFF8000), D(14, 0x80007FFF)},
       0x1400006,
       {D(24, 0x0001FFFF), C(31, 0x80008000)}},
      {"avsz3",
       {C(29, 0x155), D(17, 100), D(18, 200), D(19, 300), D(16, 0xFFFF)},
       0x158002D,
       {D(24, 204600), D(7, 49), C(31, 0)}},
      {"avsz3 negative factor",
       {C(29, 0xFFFF), D(17, 1), D(18, 1), D(19, 1)},
       0x158002D,
       {D(24, 0xFFFFFFFD), D(7, 0), C(31, 0x80040000)}},
      // -0x8000 * 3 * 0xFFFF = -0x17FFE8000: bit 15 with OTZ 0 (bit 18).
      {"avsz3 mac0 underflow",
       {C(29, 0x8000), D(17, 0xFFFF), D(18, 0xFFFF), D(19, 0xFFFF), D(7, 0x1234)},
       0x158002D,
       {D(24, 0x80018000), D(7, 0), C(31, 0x80048000)}},
      // -0x8000 * 4 * 0x4000 is exactly -2^31, still in range: no bit 15,
      // only the OTZ clamp.
      {"avsz4 mac0 at minimum",
       {C(30, 0x8000), D(16, 0x4000), D(17, 0x4000), D(18, 0x4000), D(19, 0x4000), D(7, 0x1234)},
       0x168002E,
       {D(24, 0x80000000), D(7, 0), C(31, 0x80040000)}},
      {"avsz4 mac0 overflow",
       {C(30, 0x7FFF), D(16, 0xFFFF), D(17, 0xFFFF), D(18, 0xFFFF), D(19, 0xFFFF)},
       0x168002E,
       {D(24, 0xFFFA0004), D(7, 0xFFFF), C(31, 0x80050000)}},
      {"avsz4 otz saturation",
       {C(30, 0x1000), D(16, 0xFFFF), D(17, 0xFFFF), D(18, 0xFFFF), D(19, 0xFFFF)},
       0x168002E,
       {D(24, 0x3FFFC000), D(7, 0xFFFF), C(31, 0x80040000)}},
  });
}

TEST(GteCommands, VectorArithmetic) {
  run_cases({
      {"sqr sf0",
       {D(9, 0x8000), D(10, 3), D(11, 0x100)},
       0x0A00428,
       {D(25, 0x40000000), D(26, 9), D(27, 0x10000), D(9, 0x7FFF), D(10, 9), D(11, 0x7FFF),
        C(31, 0x81400000)}},
      {"sqr sf1",
       {D(9, 0x8000), D(10, 3), D(11, 0x100)},
       0x0A00428 | kSf,
       {D(25, 0x40000), D(26, 0), D(27, 16), D(9, 0x7FFF), D(11, 16), C(31, 0x81000000)}},
      // Cross product of (RT11, RT22, RT33) and IR; lm clamps the negatives.
      {"op lm",
       {C(0, 2), C(2, 3), C(4, 4), D(9, 5), D(10, 6), D(11, 7)},
       0x170000C | kLm,
       {D(25, 0xFFFFFFFD), D(26, 6), D(27, 0xFFFFFFFD), D(9, 0), D(10, 6), D(11, 0),
        C(31, 0x81400000)}},
      {"mvmva rt v1 tr",
       {C(0, 0x1000), C(1, 0), C(2, 0x800), C(3, 0), C(4, 0xF000), C(5, 1), C(6, 2), C(7, 3),
        D(2, 0x00C80064), D(3, 300)},
       0x0400012 | kSf | (1u << 15),
       {D(25, 101), D(26, 102), D(27, 0xFFFFFED7), D(9, 101), D(10, 102), D(11, 0xFFFFFED7),
        C(31, 0)}},
      // Far-colour translation: only the last two products reach MAC1, yet
      // FC1 << 12 + L11 * VX0 = 33024 << 12 raises IR1's flag.
      {"mvmva fc bug",
       {C(8, 0x08001000), C(9, 0x0400), C(21, 0x8000), D(0, 0x00100100), D(1, 0x20)},
       0x0400012 | kSf | (1u << 17) | (2u << 13),
       {D(25, 16), D(9, 16), D(26, 0), D(27, 0), C(31, 0x81000000)}},
      // The dropped first step is checked as if lm were clear: FC1 << 12 +
      // L11 * VX0 = -0x10 after the shift raises no flag although lm is set.
      {"mvmva fc bug lm",
       {C(8, 0x10001000), D(0, 0x0020FFF0)},
       0x0400012 | kSf | kLm | (1u << 17) | (2u << 13),
       {D(25, 0x20), D(9, 0x20), D(26, 0), D(27, 0), C(31, 0)}},
      // The reserved matrix: rows (-R*16, R*16, IR0), (RT13 x3), (RT22 x3).
      {"mvmva garbage matrix",
       {D(6, 0x00000010), D(8, 0x200), D(9, 1), D(10, 2), D(11, 3), C(1, 5), C(2, 0xFFF9)},
       0x0400012 | (3u << 17) | (3u << 15) | (3u << 13),
       {D(25, 1792), D(26, 30), D(27, 0xFFFFFFD6), D(9, 1792), D(10, 30), D(11, 0xFFFFFFD6),
        C(31, 0)}},
      // 44-bit overflow after the first product; the sum wraps and continues.
      {"mvmva mac positive overflow",
       {C(0, 0x7FFF7FFF), C(1, 0x7FFF), C(5, 0x7FFFFFFF), D(0, 0x7FFF7FFF), D(1, 0x7FFF)},
       0x0400012 | kSf,
       {D(25, 0x800BFFCF), D(9, 0xFFFF8000), C(31, 0xC1000000)}},
      {"mvmva mac negative overflow",
       {C(0, 0x7FFF), C(5, 0x80000000), D(0, 0x8000)},
       0x0400012 | kSf,
       {D(25, 0x7FFC0008), D(9, 0x7FFF), C(31, 0x89000000)}},
      {"gpf",
       {D(8, 0x800), D(9, 0x1000), D(10, 0xF000), D(11, 0x100), D(6, 0x77000000)},
       0x190003D | kSf,
       {D(25, 0x800), D(26, 0xFFFFF800), D(27, 0x80), D(22, 0x77080080), C(31, 0x00100000)}},
      // GPL with sf = 0 adds onto the previous MAC values unshifted.
      {"gpl sf0",
       {D(25, 10), D(26, 20), D(27, 30), D(8, 2), D(9, 1), D(10, 2), D(11, 3)},
       0x1A0003E & ~kSf,
       {D(25, 12), D(26, 24), D(27, 36), D(9, 12), D(10, 24), D(11, 36), D(22, 0x00020100),
        C(31, 0)}},
      {"gpl sf1",
       {D(25, 0x10), D(8, 0x1000), D(9, 0x1000)},
       0x1A0003E | kSf,
       {D(25, 0x1010), D(9, 0x1010), D(22, 0x000000FF), C(31, 0x00200000)}},
  });
}

// Every matrix, vector and translation selection of MVMVA. The matrices are
// diagonal with distinct scales (RT 1.0, LLM 2.0, LCM 3.0) and every vector
// and translation has distinct components, so a wrong selection or a crossed
// field shows in the result: MACi = Ti + k * Vi. The far-colour selection
// keeps only the last two products of each row, which for a diagonal matrix
// leaves (0, k * Vy, k * Vz).
TEST(GteCommands, MvmvaSelectsEachMatrixVectorAndTranslation) {
  const std::vector<Reg> scene = {
      C(0, 0x1000), C(1, 0), C(2, 0x1000), C(3, 0), C(4, 0x1000),
      C(8, 0x2000), C(9, 0), C(10, 0x2000), C(11, 0), C(12, 0x2000),
      C(16, 0x3000), C(17, 0), C(18, 0x3000), C(19, 0), C(20, 0x3000),
      C(5, 100), C(6, 200), C(7, 300), C(13, 1000), C(14, 2000), C(15, 3000),
      C(21, 10000), C(22, 20000), C(23, 30000),
      D(0, 0x00020001), D(1, 3), D(2, 0x00050004), D(3, 6), D(4, 0x00080007), D(5, 9),
      D(9, 10), D(10, 11), D(11, 12)};
  const int32_t vec[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  const int32_t tr[4][3] = {{100, 200, 300}, {1000, 2000, 3000}, {0, 0, 0}, {0, 0, 0}};
  std::vector<Case> cases;
  std::vector<std::string> names;
  for (uint32_t mx = 0; mx < 3; mx++) {
    for (uint32_t v = 0; v < 4; v++) {
      for (uint32_t cv = 0; cv < 4; cv++) {
        const int32_t k = int32_t(mx) + 1;
        const int32_t* x = vec[v];
        int32_t mac[3];
        for (int i = 0; i < 3; i++) mac[i] = tr[cv][i] + k * x[i];
        if (cv == 2) {
          mac[0] = 0;
          mac[1] = k * x[1];
          mac[2] = k * x[2];
        }
        names.push_back("mx " + std::to_string(mx) + " v " + std::to_string(v) + " cv " +
                        std::to_string(cv));
        cases.push_back({nullptr, scene,
                         0x0400012 | kSf | (mx << 17) | (v << 15) | (cv << 13),
                         {D(25, uint32_t(mac[0])), D(26, uint32_t(mac[1])), D(27, uint32_t(mac[2])),
                          D(9, uint32_t(mac[0])), D(10, uint32_t(mac[1])), D(11, uint32_t(mac[2])),
                          C(31, 0)}});
      }
    }
  }
  for (size_t i = 0; i < cases.size(); i++) cases[i].name = names[i].c_str();
  run_cases(cases);
}

// The second and third accumulators overflow 44 bits through each kind of
// accumulation: a translation (MVMVA), the background colour (CC), GPL's
// shifted MAC base and the far colour of a depth cue (INTPL). The sum wraps
// from one end of the 44-bit range to the other, so the result has the
// opposite sign; bits 29/28 and 26/25 each raise the summary bit.
TEST(GteCommands, SecondAndThirdAccumulatorsFlagAndWrap) {
  run_cases({
      // TRY << 12 = 2^43 - 2^12 plus RT22 * VY = 2^24 overflows (bit 29):
      // MAC2 = -2^31 + 0xFFF. TRZ << 12 = -2^43 plus RT33 * VZ = -2^24
      // underflows (bit 25): MAC3 = 2^31 - 2^12. IR2 and IR3 saturate.
      {"mvmva tr rows 2 and 3",
       {C(2, 0x1000), C(4, 0xF000), C(6, 0x7FFFFFFF), C(7, 0x80000000), D(0, 0x10000000),
        D(1, 0x1000)},
       0x0400012 | kSf,
       {D(25, 0), D(26, 0x80000FFF), D(27, 0x7FFFF000), D(9, 0), D(10, 0xFFFF8000),
        D(11, 0x7FFF), C(31, 0xA2C00000)}},
      // BK2 = -2^31 with LCM22 * IR2 = -2^24 underflows (bit 26) to
      // MAC2 = 0x7FFFF000; BK3 = 2^31 - 1 with +2^24 overflows (bit 28) to
      // MAC3 = 0x80000FFF, which lm clamps to 0. The colour multiply then
      // gives G = 0x20 * 0x7FFF * 16 >> 12 = 0xFFF, exactly 0xFF.
      {"cc bk rows 2 and 3",
       cat({kIdentityLcm,
            {C(14, 0x80000000), C(15, 0x7FFFFFFF), D(10, 0xF000), D(11, 0x1000),
             D(6, 0x00102030)}}),
       0x138041C,
       {D(25, 0), D(26, 0xFFF), D(27, 0), D(9, 0), D(10, 0xFFF), D(11, 0),
        D(22, 0x0000FF00), C(31, 0x94C00000)}},
      // MAC2 = -2^31 shifted up is -2^43; IR0 * IR2 = -2^16 takes it below
      // (bit 26). MAC3 = 2^31 - 1 shifted up plus 2^16 goes above (bit 28).
      // The shift back leaves MAC2 = 2^31 - 0x10 and MAC3 = -2^31 + 0xF.
      {"gpl shifted base rows 2 and 3",
       {D(26, 0x80000000), D(27, 0x7FFFFFFF), D(8, 0x1000), D(10, 0xFFF0), D(11, 0x10),
        D(6, 0x5A000000)},
       0x1A0003E | kSf,
       {D(25, 0), D(26, 0x7FFFFFF0), D(27, 0x8000000F), D(9, 0), D(10, 0x7FFF),
        D(11, 0xFFFF8000), D(22, 0x5A00FF00), C(31, 0x94D80000)}},
      // GFC << 12 = 2^43 - 2^12 minus IR2 << 12 = -2^16 overflows (bit 29),
      // BFC << 12 = -2^43 minus 2^16 underflows (bit 25); the wrapped
      // differences saturate IR2 to -0x8000 and IR3 to 0x7FFF. Then with
      // IR0 = 0.5: MAC2 = (-0x10000 - 0x4000000) >> 12 = -0x4010 and
      // MAC3 = (0x10000 + 0x3FFF800) >> 12 = 0x400F.
      {"intpl far colour rows 2 and 3",
       {C(22, 0x7FFFFFFF), C(23, 0x80000000), D(8, 0x800), D(10, 0xFFF0), D(11, 0x10),
        D(6, 0x3C000000)},
       0x0980011,
       {D(25, 0), D(26, 0xFFFFBFF0), D(27, 0x400F), D(9, 0), D(10, 0xFFFFBFF0), D(11, 0x400F),
        D(22, 0x3CFF0000), C(31, 0xA2D80000)}},
  });
}

TEST(GteCommands, ColourCommands) {
  const std::vector<Reg> scene =
      cat({kIdentityLlm, kIdentityLcm,
           {C(13, 0x10), C(14, 0x20), C(15, 0x30), D(0, 0x04000800), D(1, 0xFE00),
            D(6, 0x30808080)}});
  run_cases({
      // Light stage gives (0x800, 0x400, -0x200): lm clamps IR3 with bit 22,
      // which is outside the summary.
      {"ncs", scene, 0x0C8041E,
       {D(25, 0x810), D(26, 0x420), D(27, 0x30), D(22, 0x30034281), C(31, 0x00400000)}},
      {"nccs", scene, 0x108041B,
       {D(25, 0x408), D(26, 0x210), D(27, 0x18), D(22, 0x30012140), C(31, 0x00400000)}},
      {"ncds",
       cat({scene, {C(21, 0x100), C(22, 0x200), C(23, 0x300), D(8, 0x800)}}),
       0x0E80413,
       {D(25, 0x284), D(26, 0x208), D(27, 0x18C), D(9, 0x284), D(22, 0x30182028),
        C(31, 0x00400000)}},
      // Three normals, the last saturating all three colour channels.
      {"nct",
       cat({scene, {D(2, 0), D(3, 0x100), D(4, 0x10001000), D(5, 0x1000)}}),
       0x0D80420,
       {D(20, 0x30034281), D(21, 0x30130201), D(22, 0x30FFFFFF), D(25, 0x1010), D(26, 0x1020),
        D(27, 0x1030), C(31, 0x00780000)}},
      {"cc",
       cat({kIdentityLcm, {D(9, 0x800), D(10, 0x400), D(11, 0x200), D(6, 0x20FF8040)}}),
       0x138041C,
       {D(25, 0x200), D(26, 0x200), D(27, 0x1FE), D(22, 0x201F2020), C(31, 0)}},
      {"cdp",
       cat({kIdentityLcm,
            {D(9, 0x1000), D(10, 0x1000), D(11, 0x1000), D(6, 0x10202020), D(8, 0x800),
             C(21, 0x400)}}),
       0x1280414,
       {D(25, 0x300), D(26, 0x100), D(27, 0x100), D(22, 0x10101030), C(31, 0)}},
      // The first depth-cue step clamps as if lm were 0: IR2 stays -0x400
      // there, so MAC2 ends at 0 without any IR flag.
      {"dpcs lm",
       {D(6, 0x2A804020), C(21, 0x1000), C(23, 0xFF0), D(8, 0x1000)},
       0x0780010 | kLm,
       {D(25, 0x1000), D(26, 0), D(27, 0xFF0), D(9, 0x1000), D(10, 0), D(11, 0xFF0),
        D(22, 0x2AFF00FF), C(31, 0x00200000)}},
      {"intpl",
       {D(9, 0x100), D(10, 0xFF00), D(11, 0x7FFF), D(8, 0x800)},
       0x0980011,
       {D(25, 0x80), D(26, 0xFFFFFF80), D(27, 0x3FFF), D(9, 0x80), D(10, 0xFFFFFF80),
        D(11, 0x3FFF), D(22, 0x00FF0008), C(31, 0x00180000)}},
      // DPCT reads the bottom of the colour FIFO three times, so it consumes
      // the three entries present at the start; CODE comes from RGBC.
      {"dpct",
       {D(20, 0x10), D(21, 0x20), D(22, 0x30), D(6, 0x55000000), D(8, 0x800), C(21, 0x100)},
       0x0F8002A,
       {D(20, 0x55000010), D(21, 0x55000018), D(22, 0x55000020), D(25, 0x200), C(31, 0)}},
      {"dcpl",
       {D(6, 0x60808080), D(9, 0x1000), D(10, 0x800), D(8, 0x400), C(23, 0x10)},
       0x0680029,
       {D(25, 0x600), D(26, 0x300), D(27, 4), D(22, 0x60003060), C(31, 0)}},
  });
}

// NCDT and NCCT run the single-vector form on V0, V1 and V2 in turn: each
// normal lights on its own, the three results replace the whole colour FIFO
// in order, MAC and IR are left by the last normal, and FLAG collects the
// bits of all three. The light matrix has L12 = 0.5 (control word 8, high
// half) so a transposed row would move light between channels.
//   normal                     light (LLM * V)          colour (BK + LCM * IR)
//   V0 (0x800, 0x400, -0x200)  (0xA00, 0x400, 0 *)      (0xA10, 0x420, 0x30)
//   V1 (0, 0x1000, 0x2000)     (0x800, 0x1000, 0x2000)  (0x810, 0x1020, 0x2030)
//   V2 (0x7FFF, 0, 0)          (0x7FFF, 0, 0)           (0x7FFF *, 0x20, 0x30)
// (* saturated: IR3 from -0x200 to 0 by lm, bit 22; IR1 from 0x800F, bit 24.)
// Both stages are exact here (BK + IR with the identity colour matrix).
TEST(GteCommands, TripleColourCommandsLightEachNormalInTurn) {
  const std::vector<Reg> scene =
      cat({kIdentityLcm,
           {C(8, 0x08001000), C(9, 0), C(10, 0x1000), C(11, 0), C(12, 0x1000), C(13, 0x10),
            C(14, 0x20), C(15, 0x30), D(0, 0x04000800), D(1, 0xFE00), D(2, 0x10000000),
            D(3, 0x2000), D(4, 0x7FFF), D(5, 0), D(6, 0x20C08040), D(20, 0x11111111),
            D(21, 0x22222222), D(22, 0x33333333)}});
  run_cases({
      // Colour multiply by (R, G, B) = (0x40, 0x80, 0xC0) of RGBC:
      // MAC = m >> 12 with m = C * IR * 16.
      // V0: (0x284, 0x210, 0x24). V1: (0x204, 0x810, 0x1824), blue saturates
      // (bit 19). V2: (0x1FFF, 0x10, 0x24), red saturates (bit 21).
      {"ncct", scene, 0x118043F,
       {D(20, 0x20022128), D(21, 0x20FF8120), D(22, 0x200201FF), D(25, 0x1FFF), D(26, 0x10),
        D(27, 0x24), D(9, 0x1FFF), D(10, 0x10), D(11, 0x24), C(31, 0x81680000)}},
      // Depth cue of the same m towards FC = (0x100, 0x200, 0x300) by
      // IR0 = 0.5: IR = ((FC << 12) - m) >> 12, kept negative although lm is
      // set, then MAC = (m + IR0 * IR) >> 12.
      // V0: IR = (-0x184, -0x10, 0x2DC), MAC = (0x1C2, 0x208, 0x192).
      // V1: IR = (-0x104, -0x610, -0x1524), MAC = (0x182, 0x508, 0xD92).
      // V2: IR = (-0x1F00, 0x1F0, 0x2DC), MAC = (0x107F, 0x108, 0x192); red
      // saturates (bit 21).
      {"ncdt",
       cat({scene, {C(21, 0x100), C(22, 0x200), C(23, 0x300), D(8, 0x800)}}),
       0x0F80416,
       {D(20, 0x2019201C), D(21, 0x20D95018), D(22, 0x201910FF), D(25, 0x107F), D(26, 0x108),
        D(27, 0x192), D(9, 0x107F), D(10, 0x108), D(11, 0x192), D(8, 0x800),
        C(31, 0x81600000)}},
  });
}

// The published words fix sf and lm for most commands, but every command
// honours both bits. With sf clear nothing is shifted, so the colour stages
// work on values 4096 times larger and the saturations show where they act.
TEST(GteCommands, ShiftAndLimitBitsOfEachCommand) {
  // Unit matrices (1, not 1.0) so that sf = 0 keeps the sums small.
  const std::vector<Reg> unit_llm = {C(8, 1), C(9, 0), C(10, 1), C(11, 0), C(12, 1)};
  const std::vector<Reg> unit_lcm = {C(16, 1), C(17, 0), C(18, 1), C(19, 0), C(20, 1)};
  // Normal (0x100, 0x80, -0x40), colour R 0x40, G 0x80, B 0x80, CODE 0x30.
  const std::vector<Reg> lit =
      cat({unit_llm, unit_lcm, {D(0, 0x00800100), D(1, 0xFFC0), D(6, 0x30808040)}});
  run_cases({
      // RTPS sf = 0: MAC = TR << 12 + V unshifted; lm clamps IR2 with its
      // flag; SZ3 is still the depth >> 12 (1), not MAC3.
      {"rtps sf0 lm",
       {C(0, 1), C(2, 1), C(4, 1), C(7, 1), D(0, 0xFFE00010), D(1, 0x100), C(24, 5 << 16),
        C(25, 7 << 16), C(28, 0x1000)},
       (0x0180001 & ~kSf) | kLm,
       {D(25, 0x10), D(26, 0xFFFFFFE0), D(27, 0x1100), D(9, 0x10), D(10, 0), D(11, 0x1100),
        D(19, 1), D(14, 0x00070005), D(24, 0x1000), D(8, 1), C(31, 0x80800000)}},
      // Light stage (0x100, 0x80, -0x40), lm clamps IR3 (bit 22); BK = 0.
      {"ncs sf0", lit, 0x0C8041E & ~kSf,
       {D(25, 0x100), D(26, 0x80), D(27, 0), D(9, 0x100), D(10, 0x80), D(11, 0),
        D(22, 0x30000810), C(31, 0x00400000)}},
      // Colour multiply R * IR * 16 unshifted: 0x40000, 0x40000, 0.
      {"nccs sf0", lit, 0x108041B & ~kSf,
       {D(25, 0x40000), D(26, 0x40000), D(27, 0), D(9, 0x7FFF), D(10, 0x7FFF), D(11, 0),
        D(22, 0x3000FFFF), C(31, 0x81F00000)}},
      // Depth cue towards FC << 12 = (0x44000, 0x42000, 0x1000) by IR0 = 1:
      // the first step leaves IR (0x4000, 0x2000, 0x1000), the second
      // MAC = m + IR.
      {"ncds sf0",
       cat({lit, {C(21, 0x44), C(22, 0x42), C(23, 1), D(8, 1)}}),
       0x0E80413 & ~kSf,
       {D(25, 0x44000), D(26, 0x42000), D(27, 0x1000), D(9, 0x7FFF), D(10, 0x7FFF),
        D(11, 0x1000), D(22, 0x30FFFFFF), C(31, 0x81F80000)}},
      {"cc sf0",
       cat({unit_lcm, {D(9, 0x100), D(10, 0x80), D(11, 0x40), D(6, 0x20018040)}}),
       0x138041C & ~kSf,
       {D(25, 0x40000), D(26, 0x40000), D(27, 0x400), D(9, 0x7FFF), D(10, 0x7FFF),
        D(11, 0x400), D(22, 0x2040FFFF), C(31, 0x81B00000)}},
      {"cdp sf0",
       cat({unit_lcm,
            {D(9, 0x100), D(10, 0x80), D(11, 0x40), D(6, 0x20018040), C(21, 0x41), C(22, 0x40),
             C(23, 1), D(8, 2)}}),
       0x1280414 & ~kSf,
       {D(25, 0x42000), D(26, 0x40000), D(27, 0x1C00), D(9, 0x7FFF), D(10, 0x7FFF),
        D(11, 0x1C00), D(22, 0x20FFFFFF), C(31, 0x81B80000)}},
      // R << 16 against FC << 12 = (0x201000, 0x402000, 0x7FF000): first
      // step (0x1000, 0x2000, -0x1000), then m + 0x10 * IR.
      {"dpcs sf0",
       {D(6, 0x2A804020), C(21, 0x201), C(22, 0x402), C(23, 0x7FF), D(8, 0x10)},
       0x0780010 & ~kSf,
       {D(25, 0x210000), D(26, 0x420000), D(27, 0x7F0000), D(9, 0x7FFF), D(10, 0x7FFF),
        D(11, 0x7FFF), D(22, 0x2AFFFFFF), C(31, 0x81F80000)}},
      // The first step saturates as if lm were clear (IR -0x8000, 0x7FFF,
      // -0x8000), the second with lm.
      {"intpl sf0 lm",
       {D(9, 0x10), D(10, 0xFFF0), D(11, 0x20), D(8, 0x100), C(21, 1)},
       (0x0980011 & ~kSf) | kLm,
       {D(25, 0xFF810000), D(26, 0x007EFF00), D(27, 0xFF820000), D(9, 0), D(10, 0x7FFF),
        D(11, 0), D(22, 0x0000FF00), C(31, 0x81F80000)}},
      // m = (0x300, 0x400, -0x300) towards FC = 0 by IR0 = 4.
      {"dcpl sf0 lm",
       {D(6, 0x60010203), D(9, 0x10), D(10, 0x20), D(11, 0xFFD0), D(8, 4)},
       (0x0680029 & ~kSf) | kLm,
       {D(25, 0xFFFFF700), D(26, 0xFFFFF400), D(27, 0x900), D(9, 0), D(10, 0), D(11, 0x900),
        D(22, 0x60900000), C(31, 0x81B00000)}},
      {"gpf lm",
       {D(8, 0x800), D(9, 0x1000), D(10, 0xF000), D(11, 0x100), D(6, 0x77000000)},
       0x190003D | kSf | kLm,
       {D(25, 0x800), D(26, 0xFFFFF800), D(27, 0x80), D(9, 0x800), D(10, 0), D(11, 0x80),
        D(22, 0x77080080), C(31, 0x80900000)}},
      // A square is never negative: lm changes nothing.
      {"sqr lm",
       {D(9, 0xFFFD), D(10, 4), D(11, 0x8000)},
       0x0A00428 | kLm,
       {D(25, 9), D(26, 16), D(27, 0x40000000), D(9, 9), D(10, 16), D(11, 0x7FFF),
        C(31, 0x00400000)}},
      {"op sf1",
       {C(0, 0x1000), C(2, 0x2000), C(4, 0x3000), D(9, 0x100), D(10, 0x200), D(11, 0xFD00)},
       0x170000C | kSf,
       {D(25, 0xFFFFF400), D(26, 0x600), D(27, 0), D(9, 0xFFFFF400), D(10, 0x600), D(11, 0),
        C(31, 0)}},
      // Far-colour MVMVA with sf = 0: FC2 << 12 = 0x8000 alone raises IR2's
      // flag, yet MAC2 is 0; row 1 keeps 3 * 0x20 + 4 * 0x30.
      {"mvmva fc bug sf0",
       {C(0, 0x00030002), C(1, 4), C(21, 1), C(22, 8), D(0, 0x00200010), D(1, 0x30)},
       0x0400012 | (2u << 13),
       {D(25, 0x120), D(26, 0), D(27, 0), D(9, 0x120), D(10, 0), D(11, 0), C(31, 0x80800000)}},
  });
}

// A command changes only the registers it writes: FLAG among the control
// registers, and among the data registers its results (MAC, IR with ORGB,
// the colour, screen and depth FIFOs, OTZ) by kind. Vectors, RGBC, RES1,
// LZCS/LZCR and every other control register read back as they were.
TEST(GteCommands, EachCommandWritesOnlyItsOwnRegisters) {
  const uint32_t kProjection = (1u << 8) | (0xFu << 9) | (0xFu << 12) | (0xFu << 16) |
                               (0xFu << 24) | (3u << 28);  // IR0-3, SXY, SZ, MAC, ORGB
  const uint32_t kVector = (7u << 9) | (0x7u << 25) | (3u << 28);  // IR1-3, MAC1-3, ORGB
  const uint32_t kColour = kVector | (7u << 20);                  // plus the colour FIFO
  const struct {
    uint32_t cmd;
    uint32_t writes;  // data registers that may change
  } commands[] = {
      {0x0180001, kProjection}, {0x0280030, kProjection}, {0x1400006, 1u << 24},
      {0x170000C, kVector},     {0x0A00428, kVector},     {0x04A6012, kVector},
      {0x0780010, kColour},     {0x0F8002A, kColour},     {0x0980011, kColour},
      {0x0680029, kColour},     {0x0E80413, kColour},     {0x0F80416, kColour},
      {0x1280414, kColour},     {0x108041B, kColour},     {0x118043F, kColour},
      {0x138041C, kColour},     {0x0C8041E, kColour},     {0x0D80420, kColour},
      {0x190003D, kColour},     {0x1A0003E, kColour},     {0x158002D, (1u << 7) | (1u << 24)},
      {0x168002E, (1u << 7) | (1u << 24)},
  };
  for (const auto& k : commands) {
    SCOPED_TRACE(hex(k.cmd));
    CPUState ctx;
    std::memset(&ctx, 0, sizeof ctx);
    for (uint32_t r = 0; r < 32; r++) {
      gte_write_data(&ctx, r, 0x01234567u * (r + 1) ^ 0x00F000F0u);
      gte_write_ctrl(&ctx, r, 0x89ABCDEFu * (r + 3) ^ 0x00700070u);
    }
    gte_write_ctrl(&ctx, 26, 0x100);  // a plain H: SZ3 > H / 2 for most depths
    uint32_t data[32], ctrl[32];
    for (uint32_t r = 0; r < 32; r++) {
      data[r] = gte_read_data(&ctx, r);
      ctrl[r] = gte_read_ctrl(&ctx, r);
    }
    gte_execute(&ctx, k.cmd);
    int changed = 0;
    for (uint32_t r = 0; r < 32; r++) {
      const uint32_t now = gte_read_data(&ctx, r);
      if (now != data[r]) changed++;
      if (!(k.writes & (1u << r))) EXPECT_EQ(hex(now), hex(data[r])) << "data " << r;
      if (r != 31) EXPECT_EQ(hex(gte_read_ctrl(&ctx, r)), hex(ctrl[r])) << "ctrl " << r;
    }
    EXPECT_GT(changed, 0);  // the inputs are busy enough for every command to leave a result
  }
}

TEST(GteCommands, FlagHoldsOnlyTheLastCommand) {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof ctx);
  gte_write_ctrl(&ctx, 31, 0x7FFFF000);
  gte_write_data(&ctx, 9, 3);
  gte_execute(&ctx, 0x0A00428);
  EXPECT_EQ(gte_read_ctrl(&ctx, 31), 0u);
  EXPECT_EQ(gte_read_data(&ctx, 25), 9u);
}

TEST(GteCommands, StrayHighBitsInBackingWordsAreIgnored) {
  // Translated code may store straight into the words; the command sees the
  // register's own width only.
  CPUState ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.gte_data[9] = 0x00010005;
  ctx.gte_ctrl[26] = 0x12340000 | 500;
  gte_execute(&ctx, 0x0A00428);
  EXPECT_EQ(gte_read_data(&ctx, 25), 25u);
  EXPECT_EQ(ctx.gte_data[9], 25u);
  EXPECT_EQ(ctx.gte_ctrl[26], 500u);
}

TEST(GteDivision, TableMatchesHardware) {
  const uint8_t* t = Tolvane::GTE::gte_unr_table();
  const struct {
    int index;
    uint8_t value;
  } rows[] = {{0x00, 0xFF}, {0x0F, 0xE3}, {0x40, 0x99}, {0x76, 0x5D}, {0x80, 0x54},
              {0x99, 0x3F}, {0xC0, 0x24}, {0xF4, 0x05}, {0xFE, 0x00}, {0x100, 0x00}};
  for (const auto& r : rows) EXPECT_EQ(t[r.index], r.value) << r.index;
}

// The whole reciprocal table as the hardware holds it, entry 0x100 included.
TEST(GteDivision, WholeTableMatchesTheHardwareListing) {
  static const uint8_t kListing[257] = {
      0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1, 0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3,
      0xE1, 0xDF, 0xDD, 0xDC, 0xDA, 0xD8, 0xD6, 0xD5, 0xD3, 0xD1, 0xD0, 0xCE, 0xCD, 0xCB, 0xC9, 0xC8,
      0xC6, 0xC5, 0xC3, 0xC1, 0xC0, 0xBE, 0xBD, 0xBB, 0xBA, 0xB8, 0xB7, 0xB5, 0xB4, 0xB2, 0xB1, 0xB0,
      0xAE, 0xAD, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA4, 0xA3, 0xA2, 0xA0, 0x9F, 0x9E, 0x9C, 0x9B, 0x9A,
      0x99, 0x97, 0x96, 0x95, 0x94, 0x92, 0x91, 0x90, 0x8F, 0x8D, 0x8C, 0x8B, 0x8A, 0x89, 0x87, 0x86,
      0x85, 0x84, 0x83, 0x82, 0x81, 0x7F, 0x7E, 0x7D, 0x7C, 0x7B, 0x7A, 0x79, 0x78, 0x77, 0x75, 0x74,
      0x73, 0x72, 0x71, 0x70, 0x6F, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x68, 0x67, 0x66, 0x65, 0x64,
      0x63, 0x62, 0x61, 0x60, 0x5F, 0x5E, 0x5D, 0x5D, 0x5C, 0x5B, 0x5A, 0x59, 0x58, 0x57, 0x56, 0x55,
      0x54, 0x53, 0x53, 0x52, 0x51, 0x50, 0x4F, 0x4E, 0x4D, 0x4D, 0x4C, 0x4B, 0x4A, 0x49, 0x48, 0x48,
      0x47, 0x46, 0x45, 0x44, 0x43, 0x43, 0x42, 0x41, 0x40, 0x3F, 0x3F, 0x3E, 0x3D, 0x3C, 0x3C, 0x3B,
      0x3A, 0x39, 0x39, 0x38, 0x37, 0x36, 0x36, 0x35, 0x34, 0x33, 0x33, 0x32, 0x31, 0x31, 0x30, 0x2F,
      0x2E, 0x2E, 0x2D, 0x2C, 0x2C, 0x2B, 0x2A, 0x2A, 0x29, 0x28, 0x28, 0x27, 0x26, 0x26, 0x25, 0x24,
      0x24, 0x23, 0x22, 0x22, 0x21, 0x20, 0x20, 0x1F, 0x1E, 0x1E, 0x1D, 0x1D, 0x1C, 0x1B, 0x1B, 0x1A,
      0x19, 0x19, 0x18, 0x18, 0x17, 0x16, 0x16, 0x15, 0x15, 0x14, 0x14, 0x13, 0x12, 0x12, 0x11, 0x11,
      0x10, 0x0F, 0x0F, 0x0E, 0x0E, 0x0D, 0x0D, 0x0C, 0x0C, 0x0B, 0x0A, 0x0A, 0x09, 0x09, 0x08, 0x08,
      0x07, 0x07, 0x06, 0x06, 0x05, 0x05, 0x04, 0x04, 0x03, 0x03, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00,
      0x00,
  };
  const uint8_t* t = Tolvane::GTE::gte_unr_table();
  for (int i = 0; i < 257; i++) EXPECT_EQ(t[i], kListing[i]) << "entry " << i;
}

TEST(GteDivision, ResultsNearTheLimits) {
  using Tolvane::GTE::gte_unr_divide;
  EXPECT_EQ(gte_unr_divide(0, 1), 0u);
  EXPECT_EQ(gte_unr_divide(1, 1), 0x10000u);
  EXPECT_EQ(gte_unr_divide(500, 1000), 0x8000u);
  EXPECT_EQ(gte_unr_divide(409, 409), 0x10000u);
  EXPECT_EQ(gte_unr_divide(450, 899), 32804u);
  EXPECT_EQ(gte_unr_divide(0x1000, 0x801), 0x1FFC0u);
  EXPECT_EQ(gte_unr_divide(0xFE3F, 0x7F20), 0x1FFFFu);
  EXPECT_EQ(gte_unr_divide(0xF015, 0x780B), 0x1FFFFu);
}

TEST(GteCommandsDeathTest, UndefinedFunctionHaltsWithReport) {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof ctx);
  EXPECT_EXIT(gte_execute(&ctx, 0x00), testing::ExitedWithCode(1), "GTE undefined command");
  EXPECT_EXIT(gte_execute(&ctx, 0x4A), testing::ExitedWithCode(1), "0x0A");
}

}  // namespace
