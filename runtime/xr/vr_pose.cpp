// Headset pose math (see vr_pose.h).
//
// R = S * E^T * O * S and T = units * S * E^T * (obj_p - eye_p), where E and
// O are the eye's and the object's rotations. The limits keep every
// fixed-point term inside its 32-bit field: translation within 65536 game
// units, the principal point within 32767 pixels, and a field of view no
// narrower than 0.05 in tangent so fx and fy stay below 2^15 in Q16.
#include "runtime/xr/vr_pose.h"

#include <cmath>
#include <cstring>

namespace {

// Both public entry points go through pose_terms, which turns the two quaternions into matrices,
// rejects bad input and builds R and T in doubles. vr_pose_to_view then adds the projection and
// rounds to fixed point, while vr_pose_to_transform hands back the doubles. Results are built in
// locals and copied out after the last check, so a return of 0 leaves the caller's output
// untouched.
constexpr double kMaxTranslationUnits = 65536.0;
constexpr double kMaxPrincipalPx = 32767.0;
// Just under pi/2, so each tangent stays finite and keeps the sign of its angle.
constexpr double kMaxFovRad = 1.56;
constexpr double kMinFovTanSpan = 0.05;

bool finite3(const float p[3]) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// R = S * E^T * O * S and T = units * S * E^T * d.
int pose_terms(const float eye_q[4], const float eye_p[3], const float obj_q[4], const float obj_p[3],
               double units, double R[9], double T[3]) {
  double E[9], O[9];
  if (!matrix(eye_q, E) || !matrix(obj_q, O)) return 0;
  if (!std::isfinite(units) || units < 1.0 || units > 65536.0) return 0;
  if (!finite3(eye_p) || !finite3(obj_p)) return 0;
  static const double kFlip[3] = {1.0, -1.0, -1.0};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      // E is indexed [k][r], down its column, which applies E^T without building a transpose.
      for (int k = 0; k < 3; ++k) s += E[k * 3 + r] * O[k * 3 + c];
      // The two flips negate just the entries where either the row or the column, but not both, is
      // 0.
      R[r * 3 + c] = kFlip[r] * s * kFlip[c];
    }
  const double d[3] = {double(obj_p[0]) - eye_p[0], double(obj_p[1]) - eye_p[1], double(obj_p[2]) - eye_p[2]};
  for (int r = 0; r < 3; ++r) {
    // With an unrotated eye, units 100 and an object 2 m ahead, d is (0, 0, -2) and T[2] = 100 *
    // -1 * -2 = 200, positive in front.
    const double t = units * kFlip[r] * (E[0 * 3 + r] * d[0] + E[1 * 3 + r] * d[1] + E[2 * 3 + r] * d[2]);
    // Failing here can leave T partly written, so T counts only on a return of 1.
    if (!(std::fabs(t) <= kMaxTranslationUnits)) return 0;
    T[r] = t;
  }
  return 1;
}

int32_t round_i32(double v) { return int32_t(std::llround(v)); }

}  // namespace

int matrix(const float q[4], double out[9]) {
  double x = q[0], y = q[1], z = q[2], w = q[3];
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w)) return 0;
  const double n = x * x + y * y + z * z + w * w;
  // Rejects the zero quaternion before the division below; smaller drift is normalised away.
  if (n < 0.5 || n > 1.5) return 0;
  const double inv = 1.0 / std::sqrt(n);
  x *= inv, y *= inv, z *= inv, w *= inv;
  out[0] = 1 - 2 * (y * y + z * z), out[1] = 2 * (x * y - w * z), out[2] = 2 * (x * z + w * y);
  out[3] = 2 * (x * y + w * z), out[4] = 1 - 2 * (x * x + z * z), out[5] = 2 * (y * z - w * x);
  out[6] = 2 * (x * z - w * y), out[7] = 2 * (y * z + w * x), out[8] = 1 - 2 * (x * x + y * y);
  return 1;
}

int vr_pose_to_view(const float eye_q[4], const float eye_p[3], const float obj_q[4], const float obj_p[3],
                    const float fov[4], double units_per_meter, int width, int height, VrViewRecord* out) {
  if (!out || !eye_q || !eye_p || !obj_q || !obj_p || !fov) return 0;
  if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(fov[i]) || !(std::fabs(fov[i]) < kMaxFovRad)) return 0;
  const double tl = std::tan(double(fov[0])), tr = std::tan(double(fov[1]));
  const double tu = std::tan(double(fov[2])), td = std::tan(double(fov[3]));
  // Also refuses swapped edges, whose span is negative, and a zero span that would divide by zero
  // below.
  if (!(tr - tl > kMinFovTanSpan) || !(tu - td > kMinFovTanSpan)) return 0;
  double R[9], T[3];
  if (!pose_terms(eye_q, eye_p, obj_q, obj_p, units_per_meter, R, T)) return 0;
  const double fx = width / (tr - tl), fy = height / (tu - td);
  // The principal point is an offset from the picture's centre: width 320 with tangents -1 and 0.6
  // gives fx = 200 and cx = 200 - 160 = 40.
  const double cx = -tl * fx - width / 2.0, cy = tu * fy - height / 2.0;
  if (!(std::fabs(cx) <= kMaxPrincipalPx) || !(std::fabs(cy) <= kMaxPrincipalPx)) return 0;

  VrViewRecord v;
  std::memset(&v, 0, sizeof v);
  v.size = sizeof v;
  for (int i = 0; i < 9; ++i) v.rotation_q12[i] = round_i32(R[i] * 4096.0), v.rotation[i] = R[i];
  // translation_f keeps the fraction that rounding drops.
  for (int i = 0; i < 3; ++i) v.translation[i] = round_i32(T[i]), v.translation_f[i] = T[i];
  v.rotation_valid = 1;
  v.projection_q16[0] = round_i32(fx * 65536.0);
  v.projection_q16[1] = round_i32(fy * 65536.0);
  v.projection_q16[2] = round_i32(cx * 65536.0);
  v.projection_q16[3] = round_i32(cy * 65536.0);
  v.projection_valid = 1;
  *out = v;
  return 1;
}

int vr_pose_to_transform(const float obj_q[4], const float obj_p[3], const float eye_q[4], const float eye_p[3],
                         double units_per_meter, double R_out[9], double T_out[3]) {
  if (!R_out || !T_out || !obj_q || !obj_p || !eye_q || !eye_p) return 0;
  double R[9], T[3];
  // pose_terms takes the eye first, the reverse of this function's order; the types match, so a
  // mix-up would still compile.
  if (!pose_terms(eye_q, eye_p, obj_q, obj_p, units_per_meter, R, T)) return 0;
  std::memcpy(R_out, R, sizeof R);
  std::memcpy(T_out, T, sizeof T);
  return 1;
}
