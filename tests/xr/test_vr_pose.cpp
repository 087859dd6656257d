// Headset pose math: quaternion checks, the axis flip into camera space and
// the limits that keep the fixed-point terms inside their fields.
#include "runtime/xr/vr_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Quaternions are laid out x, y, z, w, so the real part comes last.
const float kIdentity[4] = {0, 0, 0, 1};
const float kOrigin[3] = {0, 0, 0};
// Angles in radians, in the order left, right, up, down; left and down are negative.
const float kFov90[4] = {-0.785398f, 0.785398f, 0.785398f, -0.785398f};

// The band is judged on the squared norm n: 4 and 0.49 fall outside it, 1.21 falls inside, and a
// NaN must fail rather than slip through a comparison.
TEST(VrPose, QuaternionsOutsideTheNormBandAreRefusedAndOthersNormalised) {
  double m[9];
  const float too_long[4] = {0, 0, 0, 2};
  EXPECT_EQ(matrix(too_long, m), 0);
  const float too_short[4] = {0, 0, 0, 0.7f};  // n = 0.49
  EXPECT_EQ(matrix(too_short, m), 0);
  const float nan_q[4] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 1};
  EXPECT_EQ(matrix(nan_q, m), 0);
  const float long_identity[4] = {0, 0, 0, 1.1f};
  ASSERT_EQ(matrix(long_identity, m), 1);
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], id[i], 1e-12) << i;
  // 90 degrees about y turns x into -z.
  const float yaw[4] = {0, 0.70710678f, 0, 0.70710678f};
  // Matrices are row-major and act on column vectors, so the image of x is column 0 and its z part
  // is m[6].
  ASSERT_EQ(matrix(yaw, m), 1);
  EXPECT_NEAR(m[2], 1.0, 1e-6);  // row 0, column 2
  EXPECT_NEAR(m[6], -1.0, 1e-6);
  EXPECT_NEAR(m[0], 0.0, 1e-6);
}

// Camera space has x right, y down and z forward, so the flip negates y and z. One metre along -z
// at 1000 units per metre gives a depth of +1000.
TEST(VrPose, AnObjectAheadOfTheEyeLiesAtPositiveZ) {
  const float ahead[3] = {0, 0, -1};
  VrViewRecord v;
  ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, ahead, kFov90, 1000.0, 512, 240, &v), 1);
  EXPECT_EQ(v.size, 176u);
  EXPECT_EQ(v.translation[0], 0);
  EXPECT_EQ(v.translation[1], 0);
  EXPECT_EQ(v.translation[2], 1000);
  // In Q12, 4096 stands for 1.0. The flip acts on both sides of the rotation, which is why
  // identity stays identity instead of becoming diag(1, -1, -1).
  const int32_t id_q12[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v.rotation_q12[i], id_q12[i]) << i;
  EXPECT_EQ(v.rotation_valid, 1u);
  EXPECT_EQ(v.reserved, 0u);
  EXPECT_EQ(v.projection_valid, 1u);
  // A symmetric 90-degree field: fx = width / 2, fy = height / 2, centred.
  EXPECT_NEAR(v.projection_q16[0], 256 * 65536, 64);
  EXPECT_NEAR(v.projection_q16[1], 120 * 65536, 64);
  EXPECT_NEAR(v.projection_q16[2], 0, 64);
  EXPECT_NEAR(v.projection_q16[3], 0, 64);

  // Above the eye in the headset's space (y up) is negative y on the console.
  const float above[3] = {0.5f, 0.25f, -1};
  ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, above, kFov90, 1000.0, 512, 240, &v), 1);
  EXPECT_EQ(v.translation[0], 500);
  EXPECT_EQ(v.translation[1], -250);
  // The eye turned 90 degrees left sees the object on its right.
  const float yaw_left[4] = {0, 0.70710678f, 0, 0.70710678f};
  // vr_pose_to_transform takes the object's pose first and the eye's second, the reverse of
  // vr_pose_to_view. With the pairs swapped, T would come out as (0, 0, -1000).
  double R[9], T[3];
  ASSERT_EQ(vr_pose_to_transform(kIdentity, ahead, yaw_left, kOrigin, 1000.0, R, T), 1);
  EXPECT_NEAR(T[0], 1000.0, 1e-3);
  EXPECT_NEAR(T[2], 0.0, 1e-3);
}

TEST(VrPose, OutOfRangeInputsAreRefused) {
  const float ahead[3] = {0, 0, -1};
  const float far_away[3] = {0, 0, -70};  // 70000 units at 1000 per metre
  const float narrow[4] = {-0.02f, 0.02f, 0.785398f, -0.785398f};
  const float flat_v[4] = {-0.785398f, 0.785398f, 0.02f, -0.02f};
  const float wide[4] = {-1.5601f, 0.785398f, 0.785398f, -0.785398f};
  const float nan_fov[4] = {-0.785398f, std::numeric_limits<float>::quiet_NaN(), 0.785398f, -0.785398f};
  // Both edges lie left of the axis and only 0.0005 rad apart, so at width 1024 the centre term is
  // about 512 * 28.1 / 0.099, roughly 145000 pixels.
  const float off_axis[4] = {-1.5f, -1.4995f, 0.785398f, -0.785398f};  // principal point far outside
  const float inf_pos[3] = {std::numeric_limits<float>::infinity(), 0, -1};
  struct Case {
    const char* what;
    const float* obj_p;
    const float* fov;
    double units;
    int width, height;
  };
  const Case cases[] = {
      {"translation beyond 65536 units", far_away, kFov90, 1000.0, 512, 240},
      {"horizontal field too narrow", ahead, narrow, 1000.0, 512, 240},
      {"vertical field too narrow", ahead, flat_v, 1000.0, 512, 240},
      {"angle beyond 1.56 rad", ahead, wide, 1000.0, 512, 240},
      {"angle not finite", ahead, nan_fov, 1000.0, 512, 240},
      {"principal point beyond 32767", ahead, off_axis, 1000.0, 1024, 240},
      {"units below 1", ahead, kFov90, 0.5, 512, 240},
      {"units above 65536", ahead, kFov90, 65537.0, 512, 240},
      {"width 0", ahead, kFov90, 1000.0, 0, 240},
      {"width 1025", ahead, kFov90, 1000.0, 1025, 240},
      {"height 513", ahead, kFov90, 1000.0, 512, 513},
      {"position not finite", inf_pos, kFov90, 1000.0, 512, 240},
  };
  // Each row departs from an accepted call, so the refusal is due to the input named in what. The
  // off-axis row also uses width 1024, which is accepted by itself below.
  for (const Case& c : cases) {
    VrViewRecord v;
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, c.obj_p, c.fov, c.units, c.width, c.height, &v), 0)
        << c.what;
  }
  VrViewRecord v;
  // 1024 by 512 is the largest accepted size, the counterpart of the 1025 and 513 rows.
  EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, ahead, kFov90, 1000.0, 1024, 512, &v), 1);
  EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, ahead, kFov90, 1000.0, 512, 240, nullptr), 0);
  double R[9], T[3];
  EXPECT_EQ(vr_pose_to_transform(kIdentity, ahead, kIdentity, kOrigin, 1000.0, nullptr, T), 0);
  // The distance limit holds for the plain transform too, not just for the packed record.
  EXPECT_EQ(vr_pose_to_transform(kIdentity, far_away, kIdentity, kOrigin, 1000.0, R, T), 0);
}

}  // namespace
