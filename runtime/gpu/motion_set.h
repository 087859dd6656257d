// Motion sets: the values of motion-bearing guest data (transforms, position
// vectors, angle triples, single words) recorded for one guest frame, paired
// with those of the previous frame, and blended back into guest memory so
// that re-running the guest's drawing code draws an in-between frame.
// Rotations blend through unit quaternions, angles along the shorter way
// round the 4096-unit circle, everything else linearly. A set belongs to the
// thread that runs the guest; guest memory is reached through the mod
// memory accessors.
#pragma once
#include <cstdint>

// The guest's own 32-byte transform layout.
struct PsxGuestMatrix {
  int16_t m[9];  // rotation row by row, 4096 = 1.0
  int16_t pad;   // never written
  int32_t t[3];  // translation
};
static_assert(sizeof(PsxGuestMatrix) == 32, "guest matrix layout");

enum MotionKind : uint8_t {
  kMotionMatrix = 1,       // rotation by quaternion, translation linear
  kMotionTranslation = 2,  // whole matrix read; newer rotation kept, translation written
  kMotionVector32 = 3,
  kMotionVector16 = 4,
  kMotionAngles = 5,  // three 16-bit angles, 4096 per turn
  kMotionWord = 6,
  kMotionRotation = 7,  // 9 signed 16-bit values only
};

struct MotionEntry {
  uint32_t addr;
  uint32_t tag;  // entries pair only when their tags are equal
  uint32_t seq;  // order of recording within the frame
  uint8_t kind;
  int32_t v[12];  // rotation elements then translation, or the kind's values
};

struct MotionBuffer {
  MotionEntry* entries;
  uint32_t count;
  uint32_t frame;
  uint8_t valid;
  uint8_t sorted;
};

struct MotionPair {
  uint32_t prev, cur;
};

struct MotionSet {
  uint32_t capacity;
  MotionBuffer buf[2];
  uint32_t current;          // index into buf
  uint8_t prev_valid_at_begin;
  MotionPair* pairs;
  uint32_t pair_count;
  uint32_t frame_distance;
};

struct MotionPrepareStats {
  uint32_t entries;  // current entries after duplicates are folded
  uint32_t pairs;
  uint32_t rejected;   // a counterpart existed but moved too far
  uint32_t unmatched;  // no counterpart with the same address, kind and tag
  uint32_t frame_distance;
};

struct MotionLimits {
  double max_distance;  // per frame; 0 or less: no limit
  double max_angle;     // radians; 0 or less: π for rotations, no limit for angles
};

MotionSet* psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(MotionSet* set);
void psx_motion_invalidate(MotionSet* set);
void psx_motion_begin(MotionSet* set, uint32_t frame);
int psx_motion_track(MotionSet* set, int kind, uint32_t addr, uint32_t tag);
uint32_t psx_motion_prepare(MotionSet* set, const MotionLimits* limits, MotionPrepareStats* stats);
void psx_motion_apply(MotionSet* set, double phase);
// out: a PsxGuestMatrix for kinds 1, 2 and 7, one int32 for kind 6, three int32 otherwise.
int psx_motion_blend_at(MotionSet* set, int kind, uint32_t addr, double phase, void* out);
void psx_motion_read_matrix(uint32_t addr, PsxGuestMatrix* out);
void psx_motion_write_matrix(uint32_t addr, const PsxGuestMatrix* m, int write_rotation);
// 1 when the rotation blended (translation then interpolated); 0 gives the newer matrix.
int psx_motion_blend_matrix(const PsxGuestMatrix* older, const PsxGuestMatrix* newer, double phase,
                            double max_angle, PsxGuestMatrix* out);
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
