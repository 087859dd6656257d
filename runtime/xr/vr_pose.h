// Headset pose math: turns eye and object poses (metres, unit quaternions
// x, y, z, w) into the fixed-point camera terms of the geometry engine.
//
// The headset's space has y up and looks along -z; the console's camera
// space has y down and +z in front, so every result passes through the
// axis flip S = diag(1, -1, -1). Pure functions, any thread.
#pragma once
#include <cstdint>

// One eye's camera terms, 176 bytes, as kept in the stereo status record.
struct VrViewRecord {
  uint32_t size;              // 176
  int32_t rotation_q12[9];    // row by row, 4096 = 1.0
  int32_t translation[3];     // game units
  uint32_t rotation_valid;    // 1
  uint32_t reserved;          // 0
  int32_t projection_q16[4];  // fx, fy, cx, cy; 65536 = 1.0
  uint32_t projection_valid;  // 1
  double rotation[9];
  double translation_f[3];
};
static_assert(sizeof(VrViewRecord) == 176, "view record is 176 bytes");

// Row-major rotation of q (normalised first). 0 when a component is not
// finite or the squared norm lies outside [0.5, 1.5].
int matrix(const float q[4], double out[9]);

// Camera terms of an object seen from one eye. fov is left, right, up, down
// in radians. 1 with out filled, 0 when any input is out of range.
int vr_pose_to_view(const float eye_q[4], const float eye_p[3], const float obj_q[4], const float obj_p[3],
                    const float fov[4], double units_per_meter, int width, int height, VrViewRecord* out);

// The same rotation and translation without the projection.
int vr_pose_to_transform(const float obj_q[4], const float obj_p[3], const float eye_q[4], const float eye_p[3],
                         double units_per_meter, double R_out[9], double T_out[3]);
