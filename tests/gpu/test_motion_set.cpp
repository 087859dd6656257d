// Motion sets on a booted machine core: rotations blended through
// quaternions (and element by element when not orthonormal), mirror pairs
// refused, angles taking the short way round, repeated recordings folded,
// and pairing limits by frame distance, tag and movement.
#include "runtime/core/memory.h"
#include "runtime/gpu/motion_set.h"
#include "runtime/mods/mod_memory.h"
#include "tests/core/core_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks matrix blending first on plain values, then the recording set against guest memory.
// Values are written to guest addresses, psx_motion_begin opens a numbered frame, and
// psx_motion_track captures what lies at an address at that moment. psx_motion_prepare pairs the
// two newest frames, after which psx_motion_blend_at returns in-between values and
// psx_motion_apply writes them back. The matrices here are the shared inputs and expected results,
// in fixed point with 4096 as 1.0.
constexpr PsxGuestMatrix kIdentity = {{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, 0, {0, 0, 0}};
constexpr PsxGuestMatrix kQuarterTurnZ = {{0, -4096, 0, 4096, 0, 0, 0, 0, 4096}, 0, {10, -3, 7}};
// Halfway from kIdentity to kQuarterTurnZ: 4096 x cos 45 degrees is about 2896, and the
// translation halves -1.5 and 3.5 round away from zero to -2 and 4.
constexpr PsxGuestMatrix kEighthTurnZ = {{2896, -2896, 0, 2896, 2896, 0, 0, 0, 4096}, 0, {5, -2, 4}};
constexpr PsxGuestMatrix kMirror = {{4096, 0, 0, 0, 4096, 0, 0, 0, -4096}, 0, {0, 0, 0}};

// The member between m and t is not compared.
bool same(const PsxGuestMatrix& a, const PsxGuestMatrix& b) {
  for (int i = 0; i < 9; i++)
    if (a.m[i] != b.m[i]) return false;
  return a.t[0] == b.t[0] && a.t[1] == b.t[1] && a.t[2] == b.t[2];
}

TEST(MotionSet, MatrixBlendsThroughQuaternionsWithinTheAngleLimit) {
  struct Case {
    const char* what;
    PsxGuestMatrix older, newer;
    // In radians: a quarter turn is about 1.571, so 1.6 admits it and 1.2 does not. Zero selects
    // the default limit.
    double max_angle;
    int ok;
    // Checked for refused blends as well: out must then hold the newer matrix.
    PsxGuestMatrix want;
  };
  // Rows 5 % too long: not orthonormal, so blended element by element.
  const PsxGuestMatrix long_a = {{4300, 0, 0, 0, 4300, 0, 0, 0, 4300}, 0, {0, 0, 0}};
  const PsxGuestMatrix long_b = {{4300, 1000, 0, 0, 4300, 0, 0, 0, 4300}, 0, {0, 0, 0}};
  const PsxGuestMatrix long_mid = {{4300, 500, 0, 0, 4300, 0, 0, 0, 4300}, 0, {0, 0, 0}};
  const PsxGuestMatrix long_far = {{4300, 5000, 0, 0, 4300, 0, 0, 0, 4300}, 0, {0, 0, 0}};
  const Case cases[] = {
      {"90 degrees, limit 1.6", kIdentity, kQuarterTurnZ, 1.6, 1, kEighthTurnZ},
      {"90 degrees, default limit", kIdentity, kQuarterTurnZ, 0, 1, kEighthTurnZ},
      {"90 degrees, limit 1.2", kIdentity, kQuarterTurnZ, 1.2, 0, kQuarterTurnZ},
      {"mirror against proper", kIdentity, kMirror, 0, 0, kMirror},
      {"not orthonormal", long_a, long_b, 0, 1, long_mid},
      {"not orthonormal, too far apart", long_a, long_far, 0, 0, long_far},
  };
  for (const Case& c : cases) {
    PsxGuestMatrix out{};
    EXPECT_EQ(psx_motion_blend_matrix(&c.older, &c.newer, 0.5, c.max_angle, &out), c.ok) << c.what;
    EXPECT_TRUE(same(out, c.want)) << c.what << ": " << out.m[0] << "," << out.m[1] << " t " << out.t[0] << ","
                                   << out.t[1];
  }
  // Two mirrors blend, and the result stays a mirror.
  PsxGuestMatrix m2 = kQuarterTurnZ, out{};
  // Negating the third row flips the sign of the determinant, which turns the rotation into a
  // mirror like m1.
  for (int i = 6; i < 9; i++) m2.m[i] = int16_t(-m2.m[i]);
  PsxGuestMatrix m1 = kMirror;
  ASSERT_EQ(psx_motion_blend_matrix(&m1, &m2, 0.5, 0, &out), 1);
  EXPECT_EQ(out.m[0], 2896);
  EXPECT_EQ(out.m[8], -4096);
}

TEST(MotionSet, IdentityKeyIsFnv1aOfTheTwelveBytes) {
  // Xor with a zero byte changes nothing in FNV-1a, so this value comes from the start value and
  // twelve multiplications alone.
  EXPECT_EQ(psx_motion_identity(0, 0, 0), 0xE23C62B5u);
  EXPECT_NE(psx_motion_identity(1, 0, 0), psx_motion_identity(0, 1, 0));
}

class MotionSetGuest : public ::testing::Test {
 protected:
  // Runs before each test, because the psx_mod and psx_motion calls below need guest memory to
  // exist.
  void SetUp() override { boot_core(&ctx); }
  static void put_matrix(uint32_t a, const PsxGuestMatrix& m) { psx_motion_write_matrix(a, &m, 1); }
  // Three consecutive halfwords, with 4096 units to a full turn.
  static void put_angles(uint32_t a, uint16_t x, uint16_t y, uint16_t z) {
    psx_mod_write_half(a, x);
    psx_mod_write_half(a + 2, y);
    psx_mod_write_half(a + 4, z);
  }
  CPUState ctx{};
};

TEST_F(MotionSetGuest, PairedFramesBlendBackIntoGuestMemory) {
  MotionSet* s = psx_motion_set_create(16);
  ASSERT_NE(s, nullptr);
  const uint32_t kMat = 0x80010000, kAng = 0x80010100, kWord = 0x80010200, kVec = 0x80010300;
  EXPECT_EQ(psx_motion_track(s, kMotionMatrix, kMat, 1), 0);  // no frame begun
  put_matrix(kMat, kIdentity);
  put_angles(kAng, 4090, 100, 0);
  psx_mod_write_word(kVec, 0);
  psx_motion_begin(s, 10);
  EXPECT_EQ(psx_motion_track(s, kMotionMatrix, kMat, 1), 1);
  EXPECT_EQ(psx_motion_track(s, kMotionAngles, kAng, 1), 1);
  psx_mod_write_word(kWord, 100);
  EXPECT_EQ(psx_motion_track(s, kMotionWord, kWord, 1), 1);
  EXPECT_EQ(psx_motion_track(s, kMotionVector32, kVec, 7), 1);
  // Kinds 8 and 0 are refused and leave no entry, so the count below stays at four.
  EXPECT_EQ(psx_motion_track(s, 8, kVec, 7), 0);
  EXPECT_EQ(psx_motion_track(s, 0, kVec, 7), 0);

  put_matrix(kMat, kQuarterTurnZ);
  put_angles(kAng, 6, 50, 0);
  psx_motion_begin(s, 11);
  psx_motion_track(s, kMotionMatrix, kMat, 1);
  psx_motion_track(s, kMotionAngles, kAng, 1);
  // The older frame keeps its 100 although the word is overwritten here, since tracking took a
  // copy.
  psx_mod_write_word(kWord, 999);
  psx_motion_track(s, kMotionWord, kWord, 1);
  psx_mod_write_word(kWord, 300);  // recorded again: only this value counts
  psx_motion_track(s, kMotionWord, kWord, 1);
  psx_motion_track(s, kMotionVector32, kVec, 8);  // another tag: no counterpart
  int32_t word = 0;
  EXPECT_EQ(psx_motion_blend_at(s, kMotionWord, kWord, 0.5, &word), 0);  // unsorted: newest value
  EXPECT_EQ(word, 300);

  MotionPrepareStats st{};
  // Matrix, angles and word pair up. The vector's tag went from 7 to 8, so it is the one unmatched
  // entry, and the twice recorded word counts once.
  EXPECT_EQ(psx_motion_prepare(s, nullptr, &st), 3u);
  EXPECT_EQ(st.entries, 4u);
  EXPECT_EQ(st.pairs, 3u);
  EXPECT_EQ(st.unmatched, 1u);
  EXPECT_EQ(st.rejected, 0u);
  EXPECT_EQ(st.frame_distance, 1u);
  EXPECT_EQ(psx_motion_blend_at(s, kMotionWord, kWord, 0.5, &word), 1);
  EXPECT_EQ(word, 200);
  int32_t vec[3];
  // 0 means recorded but without a partner; -1 means that this kind was not recorded at the
  // address.
  EXPECT_EQ(psx_motion_blend_at(s, kMotionVector32, kVec, 0.5, vec), 0);
  EXPECT_EQ(psx_motion_blend_at(s, kMotionVector16, kVec, 0.5, vec), -1);

  psx_motion_apply(s, 0.5);
  PsxGuestMatrix m{};
  psx_motion_read_matrix(kMat, &m);
  EXPECT_TRUE(same(m, kEighthTurnZ)) << m.m[0] << "," << m.m[1] << " t " << m.t[0];
  // The step is +12, so half of it lands on 4096, which wraps to 0.
  EXPECT_EQ(psx_mod_read_half(kAng), 0u);  // 4090 to 6 forward through 4096
  EXPECT_EQ(psx_mod_read_half(kAng + 2), 75u);
  EXPECT_EQ(psx_mod_read_word(kWord), 200u);
  psx_motion_set_destroy(s);
}

TEST_F(MotionSetGuest, PairingRefusesDistantFramesAndFarMoves) {
  MotionSet* s = psx_motion_set_create(4);
  const uint32_t kVec = 0x80020000;
  auto frame = [&](uint32_t n, int32_t x) {
    psx_mod_write_word(kVec, uint32_t(x));
    psx_motion_begin(s, n);
    psx_motion_track(s, kMotionVector32, kVec, 0);
  };
  MotionPrepareStats st{};
  frame(1, 0);
  frame(10, 5);  // nine frames apart
  EXPECT_EQ(psx_motion_prepare(s, nullptr, &st), 0u);
  // Too large a gap counts as unmatched, not as rejected; rejection is for partners that moved too
  // far.
  EXPECT_EQ(st.unmatched, 1u);
  EXPECT_EQ(st.frame_distance, 0u);
  frame(12, 30);  // two frames, 25 units: within 2 x 20, not within 2 x 10
  MotionLimits wide{20, 0}, tight{10, 0};
  // The same recording can be prepared again with other limits. The move from 5 to 30 passes 2 x
  // 20 = 40 but not 2 x 10 = 20.
  EXPECT_EQ(psx_motion_prepare(s, &wide, &st), 1u);
  EXPECT_EQ(psx_motion_prepare(s, &tight, &st), 0u);
  EXPECT_EQ(st.rejected, 1u);
  // The buffer is full at its capacity.
  psx_motion_begin(s, 13);
  // Four different addresses, so nothing is folded and the capacity of 4 is used up.
  for (int i = 0; i < 4; i++) EXPECT_EQ(psx_motion_track(s, kMotionWord, kVec + 4u * uint32_t(i), 0), 1);
  EXPECT_EQ(psx_motion_track(s, kMotionWord, kVec + 16, 0), 0);
  psx_motion_invalidate(s);
  EXPECT_EQ(psx_motion_prepare(s, nullptr, &st), 0u);
  EXPECT_EQ(st.entries, 0u);
  EXPECT_EQ(psx_motion_set_create(0), nullptr);
  psx_motion_set_destroy(s);
}

}  // namespace
