// Motion set recording, pairing and blending. Each frame's entries are kept
// in recording order until pairing or a lookup needs them sorted by
// (address, kind); sorting folds repeated recordings of one value into the
// last one, so a value the guest rewrites within a frame pairs by its final
// state. Rotations that are not orthonormal (scaled or sheared by the title)
// cannot go through quaternions and are blended element by element when
// close enough; a mirror paired with a proper rotation never blends.
#include "runtime/gpu/motion_set.h"
#include "runtime/checksum/fnv1a.h"

#include "runtime/mods/mod_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A set runs in a fixed cycle per guest frame. psx_motion_begin swaps the two buffers so that the
// last frame becomes the older side, psx_motion_track copies guest values into the current one,
// and psx_motion_prepare sorts both and lists the matching entries as index pairs.
// psx_motion_apply then writes the blend of each pair back to guest memory, while
// psx_motion_blend_at hands a single one to the caller. The pairs are indices into the sorted
// buffers, so the next begin, prepare or invalidate drops them. The three matrix functions near
// the end work without a set.
constexpr double kPi = 3.14159265358979323846;
constexpr double kOne = 4096.0;
// Rows from 3932.16 to 4259.84 long still count as unit length, since elements rounded to 16-bit
// fixed point rarely hit 4096 exactly.
constexpr double kRowLengthTolerance = 163.84;      // 4 % of 4096
constexpr double kRowDotTolerance = 671088.64;      // 4 % of 4096²
constexpr int32_t kElementBlendLimit = 4096;        // element-wise blend of non-orthonormal rotations
// Recordings 1 to 8 frames apart may pair; with a wider gap the older values are ignored.
constexpr uint32_t kMaxFrameDistance = 8;

int64_t round_away(double v) { return (int64_t)std::round(v); }

// The difference is taken in double, so two distant 32-bit values cannot overflow it. Halves round
// away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int32_t lerp_value(int32_t v0, int32_t v1, double t) {
  return (int32_t)round_away(((double)v1 - (double)v0) * t + (double)v0);
}

// Signed step the shorter way round, from -2047 to 2048. From 4000 to 100 the masked difference is
// 196; from 100 to 4000 it is 3900, which becomes -196. An exact half turn comes out as +2048.
int32_t angle_delta(int32_t v0, int32_t v1) {
  int32_t d = (int32_t)((uint32_t)(v1 - v0) & 0xFFFu);
  return d > 2048 ? d - 4096 : d;
}

bool orthonormal(const int32_t* r) {
  for (int i = 0; i < 3; i++) {
    const int32_t* a = r + 3 * i;
    double len = std::sqrt((double)a[0] * a[0] + (double)a[1] * a[1] + (double)a[2] * a[2]);
    if (std::fabs(len - kOne) > kRowLengthTolerance) return false;
  }
  for (int i = 0; i < 3; i++)
    for (int j = i + 1; j < 3; j++) {
      const int32_t *a = r + 3 * i, *b = r + 3 * j;
      double dot = (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2];
      if (std::fabs(dot) > kRowDotTolerance) return false;
    }
  return true;
}

// A negative determinant means the matrix contains a reflection, which a unit quaternion cannot
// express.
bool mirrored(const int32_t* r) {
  double det = (double)r[0] * ((double)r[4] * r[8] - (double)r[5] * r[7]) -
               (double)r[1] * ((double)r[3] * r[8] - (double)r[5] * r[6]) +
               (double)r[2] * ((double)r[3] * r[7] - (double)r[4] * r[6]);
  return det < 0.0;
}

struct Quat {
  double w, x, y, z;
};

// Negating the third row turns a mirrored matrix into a proper rotation; whoever converts back
// must negate that row again. The branches choose a divisor well above zero: the identity has
// trace 3, so s = 4 and w = 1, while a half turn about x has trace -1 and takes the second branch,
// with s = 4 and x = 1.
Quat to_quat(const int32_t* r, bool negate_third_row) {
  double m[9];
  for (int i = 0; i < 9; i++) m[i] = r[i] / kOne;
  if (negate_third_row)
    for (int i = 6; i < 9; i++) m[i] = -m[i];
  Quat q;
  double tr = m[0] + m[4] + m[8];
  if (tr > 0.0) {
    double s = std::sqrt(tr + 1.0) * 2.0;
    q = {0.25 * s, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
  } else if (m[0] > m[4] && m[0] > m[8]) {
    double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2.0;
    q = {(m[7] - m[5]) / s, 0.25 * s, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
  } else if (m[4] > m[8]) {
    double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2.0;
    q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, 0.25 * s, (m[5] + m[7]) / s};
  } else {
    double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2.0;
    q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, 0.25 * s};
  }
  // The input rows may be a few percent off, so the quaternion is brought to unit length; the dot
  // products and acos calls of the callers depend on that.
  double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n > 0.0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
  return q;
}

// Results are stored as signed halfwords, hence the clamp; 1.0 becomes 4096, far inside the range.
int32_t to_element(double v) {
  int64_t e = round_away(v * kOne);
  return (int32_t)std::clamp<int64_t>(e, -32768, 32767);
}

// Angle between the orientations of two orthonormal rotations of the same handedness.
double orientation_angle(const int32_t* r0, const int32_t* r1, bool mirror) {
  Quat a = to_quat(r0, mirror), b = to_quat(r1, mirror);
  // q and -q describe the same orientation, so the sign of the dot product is dropped. The cap at
  // 1.0 keeps a rounding excess from making acos return NaN.
  double dot = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
  return 2.0 * std::acos(std::min(1.0, dot));
}

// Blends rotation r0 towards r1; false (out = r1) when they cannot be blended.
bool blend_rotation(const int32_t* r0, const int32_t* r1, double t, double max_angle, int32_t* out) {
  if (max_angle <= 0.0) max_angle = kPi;
  if (orthonormal(r0) && orthonormal(r1)) {
    bool m0 = mirrored(r0), m1 = mirrored(r1);
    if (m0 != m1) {
      std::memcpy(out, r1, 9 * sizeof(int32_t));
      return false;
    }
    Quat a = to_quat(r0, m0), b = to_quat(r1, m1);
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // Of the two quaternions for the newer orientation, the one nearer to the older is used;
    // otherwise the blend would travel the long way round. Theta is then at most π/2.
    if (dot < 0.0) {
      b = {-b.w, -b.x, -b.y, -b.z};
      dot = -dot;
    }
    double theta = std::acos(std::min(1.0, dot));
    // The angle between quaternions is half the angle of the rotation, hence the doubling. Since
    // theta cannot exceed π/2, a limit of 2π never refuses here.
    if (2.0 * theta > max_angle) {
      std::memcpy(out, r1, 9 * sizeof(int32_t));
      return false;
    }
    double w0 = 1.0 - t, w1 = t;
    // Spherical weights keep the turning speed even. For a quarter turn theta is 45 degrees, and t
    // = 0.5 gives both weights 0.3827 / 0.7071 = 0.541. For nearly equal orientations the division
    // would approach 0 / 0, so the linear weights stay.
    if (theta > 1e-6) {
      double s = std::sin(theta);
      w0 = std::sin((1.0 - t) * theta) / s;
      w1 = std::sin(t * theta) / s;
    }
    Quat q = {w0 * a.w + w1 * b.w, w0 * a.x + w1 * b.x, w0 * a.y + w1 * b.y, w0 * a.z + w1 * b.z};
    const double m[9] = {1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.z * q.w), 2 * (q.x * q.z + q.y * q.w),
                         2 * (q.x * q.y + q.z * q.w), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.x * q.w),
                         2 * (q.x * q.z - q.y * q.w), 2 * (q.y * q.z + q.x * q.w), 1 - 2 * (q.x * q.x + q.y * q.y)};
    for (int i = 0; i < 9; i++) out[i] = to_element(m[i]);
    // Puts back the reflection that to_quat removed from both inputs.
    if (m0)
      for (int i = 6; i < 9; i++) out[i] = -out[i];
    return true;
  }
  // All nine differences are checked before anything is blended, so the result is never a mix of
  // blended and newer elements. A change of exactly 4096 still blends.
  for (int i = 0; i < 9; i++)
    if (std::abs((int64_t)r1[i] - r0[i]) > kElementBlendLimit) {
      std::memcpy(out, r1, 9 * sizeof(int32_t));
      return false;
    }
  for (int i = 0; i < 9; i++) out[i] = lerp_value(r0[i], r1[i], t);
  return true;
}

// Applies the same tests as blend_rotation, with one exception: a limit of 2π or more accepts a
// change of handedness. Such a matrix pair gets the newer rotation from the blend, while its
// translation still interpolates.
bool rotation_pairs(const int32_t* r0, const int32_t* r1, double max_angle) {
  if (orthonormal(r0) && orthonormal(r1)) {
    bool m0 = mirrored(r0), m1 = mirrored(r1);
    if (m0 != m1) return max_angle >= 2.0 * kPi;
    return orientation_angle(r0, r1, m0) <= (max_angle > 0.0 ? max_angle : kPi);
  }
  for (int i = 0; i < 9; i++)
    if (std::abs((int64_t)r1[i] - r0[i]) > kElementBlendLimit) return false;
  return true;
}

double distance3(const int32_t* a, const int32_t* b) {
  double dx = (double)b[0] - a[0], dy = (double)b[1] - a[1], dz = (double)b[2] - a[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Matrix kinds use v[0..8] for the rotation and v[9..11] for the translation; the others fill v
// from index 0, and unused places stay zero. The translation starts at byte 20 because nine
// halfwords take 18 bytes and two bytes of padding follow. Halfwords are sign-extended, so 0xF000
// reads as -4096.
void read_payload(int kind, uint32_t addr, int32_t* v) {
  std::memset(v, 0, 12 * sizeof(int32_t));
  auto half = [](uint32_t a) { return (int32_t)(int16_t)psx_mod_read_half(a); };
  switch (kind) {
    case kMotionMatrix:
    case kMotionTranslation:
      for (int i = 0; i < 9; i++) v[i] = half(addr + 2u * (uint32_t)i);
      for (int i = 0; i < 3; i++) v[9 + i] = (int32_t)psx_mod_read_word(addr + 20u + 4u * (uint32_t)i);
      break;
    case kMotionRotation:
      for (int i = 0; i < 9; i++) v[i] = half(addr + 2u * (uint32_t)i);
      break;
    case kMotionVector32:
      for (int i = 0; i < 3; i++) v[i] = (int32_t)psx_mod_read_word(addr + 4u * (uint32_t)i);
      break;
    case kMotionVector16:
    case kMotionAngles:
      for (int i = 0; i < 3; i++) v[i] = half(addr + 2u * (uint32_t)i);
      break;
    case kMotionWord: v[0] = (int32_t)psx_mod_read_word(addr); break;
  }
}

// The values of `prev` blended towards `cur` at t, in payload layout.
void blend_payload(int kind, const int32_t* p, const int32_t* c, double t, int32_t* out) {
  // Starting from the newer values keeps whatever the kind does not blend, such as the rotation of
  // a translation entry, at its current state.
  std::memcpy(out, c, 12 * sizeof(int32_t));
  switch (kind) {
    case kMotionMatrix:
      // The caller's angle limit was applied during pairing, so a full turn is allowed here. The
      // return value can be dropped because a refusal has already put the newer rotation into out.
      blend_rotation(p, c, t, 2.0 * kPi, out);
      for (int i = 9; i < 12; i++) out[i] = lerp_value(p[i], c[i], t);
      break;
    case kMotionTranslation:
      for (int i = 9; i < 12; i++) out[i] = lerp_value(p[i], c[i], t);
      break;
    case kMotionRotation: blend_rotation(p, c, t, 2.0 * kPi, out); break;
    case kMotionVector32:
    case kMotionVector16:
      for (int i = 0; i < 3; i++) out[i] = lerp_value(p[i], c[i], t);
      break;
    case kMotionAngles:
      // The mask brings a sum past the end of the circle back into 0..4095: from 4000 to 100 at t
      // = 0.5, 196 * 0.5 + 4000 = 4098 is stored as 2.
      for (int i = 0; i < 3; i++)
        out[i] = (int32_t)round_away((double)angle_delta(p[i], c[i]) * t + (double)p[i]) & 0xFFF;
      break;
    case kMotionWord: out[0] = lerp_value(p[0], c[0], t); break;
  }
}

void write_payload(int kind, uint32_t addr, const int32_t* v) {
  switch (kind) {
    case kMotionMatrix:
    case kMotionRotation:
      for (int i = 0; i < 9; i++) psx_mod_write_half(addr + 2u * (uint32_t)i, (uint16_t)v[i]);
      // A rotation entry covers only 18 bytes, and its v[9..11] are zero; falling through would
      // overwrite the guest data at offset 20 with zeros.
      if (kind == kMotionRotation) break;
      [[fallthrough]];
    case kMotionTranslation:
      for (int i = 0; i < 3; i++) psx_mod_write_word(addr + 20u + 4u * (uint32_t)i, (uint32_t)v[9 + i]);
      break;
    case kMotionVector32:
      for (int i = 0; i < 3; i++) psx_mod_write_word(addr + 4u * (uint32_t)i, (uint32_t)v[i]);
      break;
    case kMotionVector16:
      for (int i = 0; i < 3; i++) psx_mod_write_half(addr + 2u * (uint32_t)i, (uint16_t)v[i]);
      break;
    case kMotionAngles:
      for (int i = 0; i < 3; i++) psx_mod_write_half(addr + 2u * (uint32_t)i, (uint16_t)(v[i] & 0xFFF));
      break;
    case kMotionWord: psx_mod_write_word(addr, (uint32_t)v[0]); break;
  }
}

void payload_out(int kind, const int32_t* v, void* out) {
  if (kind == kMotionMatrix || kind == kMotionTranslation || kind == kMotionRotation) {
    PsxGuestMatrix m{};
    for (int i = 0; i < 9; i++) m.m[i] = (int16_t)v[i];
    if (kind != kMotionRotation)
      for (int i = 0; i < 3; i++) m.t[i] = v[9 + i];
    std::memcpy(out, &m, sizeof m);
  } else if (kind == kMotionWord) {
    std::memcpy(out, v, sizeof(int32_t));
  } else {
    std::memcpy(out, v, 3 * sizeof(int32_t));
  }
}

// seq breaks ties because std::sort does not preserve the order of equal elements, and sort_buffer
// relies on the later recording coming last. The tag is not part of the order.
bool entry_less(const MotionEntry& a, const MotionEntry& b) {
  if (a.addr != b.addr) return a.addr < b.addr;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.seq < b.seq;
}

// Compacts in place, which works because out never runs ahead of i. Folding ignores the tag, so
// the surviving entry carries the tag of the recording that won.
void sort_buffer(MotionBuffer* b) {
  if (b->sorted) return;
  std::sort(b->entries, b->entries + b->count, entry_less);
  uint32_t out = 0;
  for (uint32_t i = 0; i < b->count; i++) {
    if (out > 0 && b->entries[out - 1].addr == b->entries[i].addr && b->entries[out - 1].kind == b->entries[i].kind)
      b->entries[out - 1] = b->entries[i];  // the later recording wins
    else
      b->entries[out++] = b->entries[i];
  }
  b->count = out;
  b->sorted = 1;
}

// Index of the entry with the address and kind in a sorted buffer, or -1.
int64_t find_sorted(const MotionBuffer* b, uint32_t addr, uint8_t kind) {
  // Lower-bound search over the half-open range [lo, hi). Folding leaves one entry per address and
  // kind, so the first one not below the key is the only candidate.
  uint32_t lo = 0, hi = b->count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const MotionEntry& e = b->entries[mid];
    if (e.addr < addr || (e.addr == addr && e.kind < kind)) lo = mid + 1;
    else hi = mid;
  }
  if (lo < b->count && b->entries[lo].addr == addr && b->entries[lo].kind == kind) return lo;
  return -1;
}

bool pair_passes(const MotionEntry& p, const MotionEntry& c, uint32_t distance, const MotionLimits* limits) {
  // The distance limit grows with the gap between the recordings: 100 per frame allows 200 across
  // two frames. The angle limit is used as given, whatever the gap. Null limits mean no distance
  // limit and an angle of 0, which rotation_pairs takes as half a turn.
  double max_d = limits && limits->max_distance > 0.0 ? limits->max_distance * distance : 0.0;
  double max_a = limits ? limits->max_angle : 0.0;
  switch (c.kind) {
    case kMotionMatrix:
      if (max_d > 0.0 && distance3(p.v + 9, c.v + 9) > max_d) return false;
      return rotation_pairs(p.v, c.v, max_a);
    case kMotionRotation: return rotation_pairs(p.v, c.v, max_a);
    case kMotionTranslation: return max_d <= 0.0 || distance3(p.v + 9, c.v + 9) <= max_d;
    case kMotionVector32:
    case kMotionVector16: return max_d <= 0.0 || distance3(p.v, c.v) <= max_d;
    case kMotionAngles:
      if (max_a > 0.0) {
        // Converts radians to the 4096-unit circle, so π/2 becomes 1024. Each axis is judged
        // alone, by its shorter way round.
        double lim = max_a * 4096.0 / (2.0 * kPi);
        for (int i = 0; i < 3; i++)
          if (std::abs(angle_delta(p.v[i], c.v[i])) > lim) return false;
      }
      return true;
    case kMotionWord: return max_d <= 0.0 || std::fabs((double)c.v[0] - p.v[0]) <= max_d;
  }
  return false;
}

}  // namespace

MotionSet* psx_motion_set_create(uint32_t capacity) {
  if (capacity == 0) return nullptr;
  MotionSet* s = (MotionSet*)std::calloc(1, sizeof(MotionSet));
  if (!s) return nullptr;
  s->capacity = capacity;
  s->buf[0].entries = (MotionEntry*)std::calloc(capacity, sizeof(MotionEntry));
  s->buf[1].entries = (MotionEntry*)std::calloc(capacity, sizeof(MotionEntry));
  s->pairs = (MotionPair*)std::calloc(capacity, sizeof(MotionPair));
  // calloc cleared the set, so an array that could not be allocated is null and the destroy
  // function can release a partly built set.
  if (!s->buf[0].entries || !s->buf[1].entries || !s->pairs) {
    psx_motion_set_destroy(s);
    return nullptr;
  }
  return s;
}

void psx_motion_set_destroy(MotionSet* s) {
  if (!s) return;
  std::free(s->buf[0].entries);
  std::free(s->buf[1].entries);
  std::free(s->pairs);
  std::free(s);
}

// Recording is refused until the next begin, and the frame started by that begin finds no valid
// older side, so pairing resumes one frame later. The arrays stay allocated.
void psx_motion_invalidate(MotionSet* s) {
  if (!s) return;
  for (MotionBuffer& b : s->buf) {
    b.count = 0;
    b.valid = 0;
    b.sorted = 0;
    b.frame = 0;
  }
  s->prev_valid_at_begin = 0;
  s->pair_count = 0;
  s->frame_distance = 0;
}

void psx_motion_begin(MotionSet* s, uint32_t frame) {
  if (!s) return;
  // Must be read before the swap: it tells whether the buffer about to become the older side holds
  // a recorded frame.
  s->prev_valid_at_begin = s->buf[s->current].valid;
  s->current ^= 1u;
  MotionBuffer& b = s->buf[s->current];
  b.count = 0;
  b.frame = frame;
  b.valid = 1;
  b.sorted = 0;
  s->pair_count = 0;
  s->frame_distance = 0;
}

int psx_motion_track(MotionSet* s, int kind, uint32_t addr, uint32_t tag) {
  if (!s || kind < kMotionMatrix || kind > kMotionRotation) return 0;
  MotionBuffer& b = s->buf[s->current];
  // Refuses when no frame was begun or the array is full. Repeated recordings of one address each
  // take a place until sorting folds them, so they count against the capacity.
  if (!b.valid || b.count >= s->capacity) return 0;
  MotionEntry& e = b.entries[b.count];
  e.addr = addr;
  e.tag = tag;
  e.seq = b.count;
  e.kind = (uint8_t)kind;
  read_payload(kind, addr, e.v);
  b.count++;
  b.sorted = 0;
  return 1;
}

uint32_t psx_motion_prepare(MotionSet* s, const MotionLimits* limits, MotionPrepareStats* stats) {
  MotionPrepareStats st{};
  if (!s || !s->buf[s->current].valid) {
    if (stats) *stats = st;
    return 0;
  }
  MotionBuffer& cur = s->buf[s->current];
  MotionBuffer& prev = s->buf[s->current ^ 1u];
  sort_buffer(&cur);
  s->pair_count = 0;
  s->frame_distance = 0;
  st.entries = cur.count;
  // The subtraction is unsigned, so a frame number that runs backwards, say 5 after 7, wraps to
  // 4294967294 and fails the upper limit. Two recordings with the same number give 0 and fail the
  // lower one. Either way every current entry counts as unmatched.
  const uint32_t distance = cur.frame - prev.frame;
  if (!s->prev_valid_at_begin || !prev.valid || distance < 1 || distance > kMaxFrameDistance) {
    st.unmatched = cur.count;
    if (stats) *stats = st;
    return 0;
  }
  sort_buffer(&prev);
  s->frame_distance = distance;
  uint32_t j = 0;
  for (uint32_t i = 0; i < cur.count; i++) {
    const MotionEntry& c = cur.entries[i];
    // Both buffers have the same order and j never moves back, so one pass over each finds all the
    // counterparts. An equal address and kind with another tag counts as unmatched, not as
    // rejected.
    while (j < prev.count && (prev.entries[j].addr < c.addr ||
                              (prev.entries[j].addr == c.addr && prev.entries[j].kind < c.kind)))
      j++;
    if (j >= prev.count || prev.entries[j].addr != c.addr || prev.entries[j].kind != c.kind ||
        prev.entries[j].tag != c.tag) {
      st.unmatched++;
      continue;
    }
    if (pair_passes(prev.entries[j], c, distance, limits)) s->pairs[s->pair_count++] = {j, i};
    else st.rejected++;
  }
  st.pairs = s->pair_count;
  st.frame_distance = distance;
  if (stats) *stats = st;
  return s->pair_count;
}

// Blends from the recorded values and not from guest memory, so it can run again with another
// phase without accumulating error. Unpaired entries are not written. For linear values, phase 0
// writes the older one and phase 1 the newer.
void psx_motion_apply(MotionSet* s, double phase) {
  if (!s) return;
  const MotionBuffer& cur = s->buf[s->current];
  const MotionBuffer& prev = s->buf[s->current ^ 1u];
  for (uint32_t k = 0; k < s->pair_count; k++) {
    const MotionEntry& p = prev.entries[s->pairs[k].prev];
    const MotionEntry& c = cur.entries[s->pairs[k].cur];
    int32_t v[12];
    blend_payload(c.kind, p.v, c.v, phase, v);
    write_payload(c.kind, c.addr, v);
  }
}

// Returns 1 with a blended value, 0 with the recorded value when it has no pair, and -1 when
// nothing is recorded for the address and kind.
int psx_motion_blend_at(MotionSet* s, int kind, uint32_t addr, double phase, void* out) {
  if (!s || !out || !s->buf[s->current].valid) return -1;
  const MotionBuffer& cur = s->buf[s->current];
  if (!cur.sorted) {
    // An unsorted buffer may hold the key several times; searching backwards finds the latest
    // recording.
    for (uint32_t i = cur.count; i-- > 0;)
      if (cur.entries[i].addr == addr && cur.entries[i].kind == kind) {
        payload_out(kind, cur.entries[i].v, out);
        return 0;
      }
    return -1;
  }
  int64_t idx = find_sorted(&cur, addr, (uint8_t)kind);
  if (idx < 0) return -1;
  for (uint32_t k = 0; k < s->pair_count; k++)
    if (s->pairs[k].cur == (uint32_t)idx) {
      int32_t v[12];
      blend_payload(kind, s->buf[s->current ^ 1u].entries[s->pairs[k].prev].v, cur.entries[idx].v, phase, v);
      payload_out(kind, v, out);
      return 1;
    }
  payload_out(kind, cur.entries[idx].v, out);
  return 0;
}

void psx_motion_read_matrix(uint32_t addr, PsxGuestMatrix* out) {
  if (!out) return;
  for (int i = 0; i < 9; i++) out->m[i] = (int16_t)psx_mod_read_half(addr + 2u * (uint32_t)i);
  out->pad = 0;
  for (int i = 0; i < 3; i++) out->t[i] = (int32_t)psx_mod_read_word(addr + 20u + 4u * (uint32_t)i);
}

// The padding halfword at offset 18 is skipped, so the guest's own bytes survive there.
void psx_motion_write_matrix(uint32_t addr, const PsxGuestMatrix* m, int write_rotation) {
  if (!m) return;
  if (write_rotation)
    for (int i = 0; i < 9; i++) psx_mod_write_half(addr + 2u * (uint32_t)i, (uint16_t)m->m[i]);
  for (int i = 0; i < 3; i++) psx_mod_write_word(addr + 20u + 4u * (uint32_t)i, (uint32_t)m->t[i]);
}

int psx_motion_blend_matrix(const PsxGuestMatrix* older, const PsxGuestMatrix* newer, double phase,
                            double max_angle, PsxGuestMatrix* out) {
  if (!older || !newer || !out) return 0;
  int32_t r0[9], r1[9], r[9];
  for (int i = 0; i < 9; i++) r0[i] = older->m[i], r1[i] = newer->m[i];
  if (!blend_rotation(r0, r1, phase, max_angle, r)) {
    *out = *newer;
    return 0;
  }
  // Building the result in a local lets out point to older or newer: older->t is still read after
  // the rotation is filled in.
  PsxGuestMatrix m = *newer;
  for (int i = 0; i < 9; i++) m.m[i] = (int16_t)r[i];
  for (int i = 0; i < 3; i++) m.t[i] = lerp_value(older->t[i], newer->t[i], phase);
  *out = m;
  return 1;
}

// Each word is hashed on top of the previous result, so the order of the arguments matters.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
  return fnv1a32_word(fnv1a32_word(fnv1a32_word(kFnv1aOffsetBasis, a), b), c);
}
