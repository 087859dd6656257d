// PGXP precision shadow, the GTE's side: every perspective transform pushes
// the vertex's precise screen position into the shadow of the SXY FIFO
// (s_gte 12-14, with 15 mirroring 14), optionally with an unclamped depth or
// a projection record; MVMVA computes precise results in CPU mode; register
// writes of translated code and the end of every command keep the GTE
// shadows honest; SWC2 of translated code copies register shadows into
// memory. The readers the GTE itself uses (precise NCLIP, SXY positions and
// projections, precise memory words) are here too; the GPU's vertex lookup
// is in pgxp_vertex.cpp.
//
// Kept apart from pgxp.cpp so that a test which supplies its own GTE-side
// shadow calls still links against the real switches and hooks. Emulation
// thread only.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_internal.h"

using namespace pgxp;

namespace {

// Both coordinate flags together; readers here require the pair, since one precise coordinate
// alone gives no usable position.
constexpr uint16_t kXY = PGXP_X_VALID | PGXP_Y_VALID;

// Sign-extends the low halfword and ignores the upper one, so a whole SXY word can be passed for X
// and the word shifted right by 16 for Y.
inline int32_t s16(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }
inline void mirror_sxyp() { s_gte[15] = s_gte[14]; }
// The end values -1024 and 1023 of the SXY range are left out because a coordinate there may be
// the result of saturation, which says little about the true position.
inline bool in_screen(int32_t v) { return v >= -1023 && v <= 1022; }

// A precise coordinate against the plain one of an SXY register word.
bool sxy_agrees(int32_t p, int32_t n, bool loose) {
  // The subtraction is done in 64 bits because two 16.16 values of opposite sign can differ by
  // more than 32 bits hold.
  const int64_t d = int64_t(p) - int64_t(n) * 65536;
  // With n = 100, a loose p must lie strictly between 99.0 and 102.0.
  if (loose) return d >= -65535 && d <= 131071;
  // Wider window of under 4 pixels below and under 5 above: n = 100 accepts p strictly between
  // 96.0 and 105.0.
  if (s_preserve_projection && in_screen(n)) return d >= -262143 && d <= 327679;
  // The arithmetic shift floors, so -0.5 belongs to plain -1, not 0.
  return (p >> 16) == n;
}

// Distance of a precise coordinate from the plain one, in pixels, outside
// the interval n..n+1 when the coordinate is loose.
double pixel_distance(int32_t p, int32_t n, bool loose) {
  const double d = (double(p) - double(n) * 65536.0) / 65536.0;
  if (!loose) return std::fabs(d);
  return d < 0 ? -d : d > 1 ? d - 1 : 0;
}

// The precise value of a 16-bit element held in one half of a register
// shadow, or the plain element.
double element(const PGXPValue& r, bool high, int16_t e, bool* precise) {
  const uint16_t valid = high ? PGXP_Y_VALID : PGXP_X_VALID, loose = high ? PGXP_Y_LOOSE : PGXP_X_LOOSE;
  const uint32_t half = high ? r.value >> 16 : r.value & 0xFFFFu;
  // Only the half in question is compared with the element, so a stale shadow is refused while a
  // change in the other half does no harm. The precise flag is set but never cleared, which lets a
  // caller share one flag across many elements.
  if (live(r) && (r.flags & valid) && uint16_t(half) == uint16_t(e)) {
    const double p = (high ? r.y : r.x) / 65536.0;
    const bool ok = (r.flags & loose) ? (p - e > -1.0 && p - e < 2.0) : std::floor(p) == double(e);
    if (ok) {
      *precise = true;
      return p;
    }
  }
  return e;
}

// The scalar of a 16-bit value from a vector shadow (as the CPU hooks read it).
bool scalar_from_vector(const PGXPValue& p, uint32_t v, double* out) {
  // The value must be a zero- or sign-extended halfword, and the shadow's Y must equal the upper
  // half as 16.16: 0 or -1.0.
  const bool fits16 = v <= 0xFFFFu || v >= 0xFFFF8000u;
  if (live(p) && p.value == v && (p.flags & kXY) == kXY && fits16 && p.y == int32_t(v & 0xFFFF0000u)) {
    *out = p.x / 65536.0 + ((v >= 0x8000u && v <= 0xFFFFu) ? 65536.0 : 0.0);
    return true;
  }
  return false;
}

int32_t clamp_fixed(double v) {
  // The limits, about 4096 pixels either way in 16.16, are applied before the cast, because
  // converting an out-of-range double to int32_t is undefined.
  if (v < -268435456.0) return -0x10000000;
  return int32_t(std::floor(v > 268435455.0 ? 268435455.0 : v));
}

}  // namespace

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
  if (s_suppress || reg > 31) return;
  if (reg == 15) {
    // A write to register 15 pushes the FIFO: the two older vertices move down with their
    // precision intact, and only the new entry becomes invalid.
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
    make_invalid(s_gte[14], value);
    mirror_sxyp();
    return;
  }
  make_invalid(s_gte[reg], value);
  if (reg == 14) mirror_sxyp();
}

void pgxp_gte_op_end(uint32_t function) {
  // Generation 0 takes a scalar shadow out of use without touching its value.
  s_gte_s[24].gen = 0;
  if (function == 0x06 || function == 0x12 || function == 0x2D || function == 0x2E) return;
  // Scalars 9-11 and 25-27 are the ones pgxp_gte_mvmva records; after a function that is not
  // excepted above, they would describe results since replaced.
  for (uint32_t r : {8u, 9u, 10u, 11u, 25u, 26u, 27u}) s_gte_s[r].gen = 0;
}

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t sz, uint32_t sxy) {
  if (!g_pgxp_active) return;
  s_stats.produced++;
  s_gte[12] = s_gte[13];
  s_gte[13] = s_gte[14];
  PGXPValue& r = s_gte[14];
  r.x = x;
  r.y = y;
  r.z = uint16_t(sz);
  // The flags are assigned, not merged, because entry 14 still holds the previous vertex here.
  // Marks such as PGXP_UNCLAMPED must therefore be added after the push. A depth whose low 16 bits
  // are zero gets the smaller flag set.
  r.flags = sz & 0xFFFFu ? 7 : 3;
  r.value = sxy;
  r.gen = s_gen;
  mirror_sxyp();
}

void pgxp_gte_mark_unclamped(int32_t z) {
  if (!g_pgxp_active) return;
  // Applies to the newest FIFO entry, so it must follow that vertex's push. The depth shares
  // proj[2] with the projection record, so a later pgxp_gte_set_projection replaces it.
  s_gte[14].flags |= PGXP_UNCLAMPED;
  s_gte[14].proj[2] = float(uint32_t(z));
  mirror_sxyp();
}

void pgxp_gte_set_projection(float x, float y, float z, float w) {
  if (!g_pgxp_active || !s_projection_tracking) return;
  s_gte[14].flags |= PGXP_HAS_PROJECTION;
  s_gte[14].proj[0] = x;
  s_gte[14].proj[1] = y;
  s_gte[14].proj[2] = z;
  s_gte[14].proj[3] = w;
  mirror_sxyp();
}

// Returns 0 when no precise position can be given, 1 for an unsaturated transform and 2 for a
// saturated one accepted in preserve-projection mode. The outputs are written only on a nonzero
// result.
int pgxp_project_precise(int64_t x, int64_t y, int64_t z, int shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t hs, int32_t ofx, int32_t ofy, int64_t factor_num, int64_t factor_den, int32_t* px,
                         int32_t* py) {
  if (shift != 12 || factor_den < 1 || (z >> 12) < 1) return 0;
  const int64_t sz = z >> 12;
  const bool saturated = int64_t(ir1) != (x >> 12) || int64_t(ir2) != (y >> 12);
  int64_t expect;
  int kind;
  if (!saturated && sz <= 0xFFFF) {
    expect = sz;
    kind = 1;
  } else {
    if (!s_preserve_projection) return 0;
    constexpr int64_t k43 = int64_t(1) << 43, k44 = int64_t(1) << 44;
    // Accepts -2^43 to 2^43 - 1, the signed 44-bit range; beyond it the wide sum no longer matches
    // what the hardware accumulator holds.
    auto within = [&](int64_t v) { return v >= -k43 && v + k43 < k44; };
    auto clamp16 = [](int64_t v) { return v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v; };
    if (saturated && !(within(x) && within(y))) return 0;
    // The registers must hold exactly the clamped forms of the wide sums, or the sums do not
    // belong to this transform.
    if (clamp16(x >> 12) != ir1 || !within(z) || clamp16(y >> 12) != ir2) return 0;
    expect = sz > 0xFFFF ? 0xFFFF : sz;
    kind = 2;
  }
  // The divide limit is tested against the unclamped depth: with sz = 100, hs = 199 passes and 200
  // is refused.
  if (int64_t(sz3) != expect || !(int64_t(hs) < 2 * sz)) return 0;
  // x and z both carry 12 fraction bits, which cancel, leaving 16.16. For x = 100 << 12, z = 1000
  // << 12 and hs = 500, s is 8.0 and x * s is 3276800, or 50.0 pixels before factor and offset.
  const double s = double(hs) * 65536.0 / double(z);
  const double fx = double(x) * s * double(factor_num) / double(factor_den) + double(ofx);
  const double fy = double(y) * s + double(ofy);
  if (px) *px = clamp_fixed(fx);
  if (py) *py = clamp_fixed(fy);
  return kind;
}

int pgxp_ppp_accept(int32_t px, int32_t py, uint32_t sxy) {
  const int32_t sx = s16(sxy), sy = s16(sxy >> 16);
  auto ok = [](int32_t p, int32_t n) {
    // At the ends of the range the wide window is not used, and the whole pixel must match
    // exactly.
    if (!s_preserve_projection || !in_screen(n)) return (p >> 16) == n;
    const int64_t d = int64_t(p) - int64_t(n) * 65536;
    return d >= -262143 && d <= 327679;
  };
  const bool accept = ok(px, sx) && ok(py, sy);
  if (accept) s_stats.ppp_produced++;
  else s_stats.ppp_window_fallback++;
  return accept ? 1 : 0;
}

void pgxp_gte_mvmva(const PgxpMvmvaRecord* mv) {
  if (!g_pgxp_active || !mv) return;
  auto reset = [&] {
    for (int k = 0; k < 3; k++) {
      make_invalid(s_gte[9 + k], uint32_t(mv->ir[k]));
      make_invalid(s_gte[25 + k], uint32_t(mv->mac[k]));
      s_gte_s[9 + k].gen = 0;
      s_gte_s[25 + k].gen = 0;
    }
  };
  // Only three matrix selections have a base register in kBase, so mx 3 would index past its end.
  if (!s_cpu_mode || mv->mx == 3 || mv->cv == 2) {
    reset();
    return;
  }
  static constexpr uint32_t kBase[3] = {0, 8, 16};
  bool any = false;
  double m[9], v[3], t[3];
  // Each control register packs two elements, the even index in the low half: mx = 1, i = 5 reads
  // the high half of register 10.
  for (int i = 0; i < 9; i++) m[i] = element(s_gtc[kBase[mv->mx] + i / 2], i & 1, mv->matrix[i], &any);
  if (mv->v < 3) {
    const uint32_t n = uint32_t(mv->v);
    v[0] = element(s_gte[2 * n], false, mv->vector[0], &any);
    v[1] = element(s_gte[2 * n], true, mv->vector[1], &any);
    v[2] = element(s_gte[2 * n + 1], false, mv->vector[2], &any);
  } else {
    for (int k = 0; k < 3; k++) {
      const uint32_t value = uint32_t(int32_t(mv->vector[k]));
      const PGXPScalar& sc = s_gte_s[9 + k];
      double p;
      // The scalar shadow is tried first, and counts only while its generation is current and its
      // recorded value equals the register's.
      if (sc.gen == s_gen && sc.value == value) {
        v[k] = sc.precise;
        any = true;
      } else if (scalar_from_vector(s_gte[9 + k], value, &p)) {
        v[k] = p;
        any = true;
      } else {
        v[k] = mv->vector[k];
      }
    }
  }
  for (int k = 0; k < 3; k++) {
    t[k] = double(mv->translation[k]);
    if (mv->cv == 3) continue;
    const uint32_t reg = (mv->cv == 0 ? 5u : 13u) + uint32_t(k);
    // The translation carries 12 fraction bits, so the register value is recovered by the shift
    // and a precise 1.5 re-enters the sum as 6144. With cv 3 the passed translation is used as it
    // is.
    const uint32_t value = uint32_t(mv->translation[k] >> 12);
    const PGXPScalar& sc = s_gtc_s[reg];
    double p;
    if (sc.gen == s_gen && sc.value == value) {
      t[k] = sc.precise * 4096.0;
      any = true;
    } else if (scalar_from_vector(s_gtc[reg], value, &p)) {
      t[k] = p * 4096.0;
      any = true;
    }
  }
  // This must wait until all inputs are read, because the vector may come from shadows 9-11, which
  // are cleared here.
  reset();
  if (!any) return;
  static constexpr uint32_t kMacOverflow[3] = {0x48000000u, 0x24000000u, 0x12000000u};
  static constexpr uint32_t kIrSaturated[3] = {0x1000000u, 0x800000u, 0x400000u};
  for (int r = 0; r < 3; r++) {
    if (mv->flag & kMacOverflow[r]) continue;
    const int16_t* row = mv->matrix + 3 * r;
    // The integer sum is recomputed as a check: if it does not reproduce the MAC result, the
    // precise sum would describe another value, and the row stays without a shadow.
    const int64_t plain = (mv->translation[r] + int64_t(row[0]) * mv->vector[0] + int64_t(row[1]) * mv->vector[1] +
                           int64_t(row[2]) * mv->vector[2]) >>
                          mv->shift;
    if (plain != int64_t(mv->mac[r])) continue;
    double precise = t[r] + m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
    if (mv->shift == 12) precise /= 4096.0;
    PGXPScalar& mac = s_gte_s[25 + r];
    mac = PGXPScalar{precise, uint32_t(mv->mac[r]), s_gen};
    // A saturated IR differs from MAC, so it must not inherit the unsaturated precise value.
    if (!(mv->flag & kIrSaturated[r]) && uint32_t(mv->ir[r]) == uint32_t(mv->mac[r]))
      s_gte_s[9 + r] = PGXPScalar{precise, uint32_t(mv->ir[r]), s_gen};
  }
}

void pgxp_store_gte_reg(uint32_t addr, uint32_t reg) {
  if (!g_pgxp_active) return;
  uint64_t bit;
  PGXPValue* m = mem_word(addr, &bit);
  if (!m) return;
  // Called before the slot is overwritten, and also when the register shadow is not live and the
  // slot is left alone.
  ck_note(m, bit);
  const PGXPValue& r = s_gte[reg & 31];
  if (!live(r)) return;  // readers then see a recorded value that does not match
  *m = r;
  s_stats.swc2_stores++;
}

// All three FIFO entries must pass every test, otherwise 0 is returned and area is left untouched.
int pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* area) {
  if (!g_pgxp_active || !sxy) return 0;
  int64_t x[3], y[3];
  for (int i = 0; i < 3; i++) {
    const PGXPValue& r = s_gte[12 + i];
    if (!live(r) || (r.flags & kXY) != kXY || r.value != sxy[i]) return 0;
    const int32_t sx = s16(sxy[i]), sy = s16(sxy[i] >> 16);
    // An unclamped vertex may lie far from its saturated plain position, so the agreement test is
    // skipped; the tolerance test below still applies unless s_tolerance is negative.
    if (!(s_preserve_projection && (r.flags & PGXP_UNCLAMPED))) {
      if (!sxy_agrees(r.x, sx, r.flags & PGXP_X_LOOSE) || !sxy_agrees(r.y, sy, r.flags & PGXP_Y_LOOSE)) return 0;
    }
    if (s_tolerance >= 0 && (pixel_distance(r.x, sx, r.flags & PGXP_X_LOOSE) > s_tolerance ||
                             pixel_distance(r.y, sy, r.flags & PGXP_Y_LOOSE) > s_tolerance))
      return 0;
    x[i] = r.x;
    y[i] = r.y;
  }
  // Products of 16.16 values have 32 fraction bits: the triangle (0,0), (1,0), (0,1) gives 2^32.
  if (area) *area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
  s_stats.nclip_precise++;
  return 1;
}

// Index 3 reads the mirror of the newest entry. With compare zero, word is ignored and a live
// entry with both coordinates is enough.
int pgxp_get_gte_sxy_checked(int i, uint32_t word, int compare, int32_t* x, int32_t* y) {
  if (i < 0 || i > 3) return 0;
  const PGXPValue& r = s_gte[12 + i];
  if (!live(r) || (r.flags & kXY) != kXY || (compare && r.value != word)) return 0;
  if (x) *x = r.x;
  if (y) *y = r.y;
  return 1;
}

int pgxp_get_gte_sxy(int i, int32_t* x, int32_t* y) { return pgxp_get_gte_sxy_checked(i, 0, 0, x, y); }

int pgxp_get_gte_projection(int i, uint32_t word, float out[4]) {
  if (i < 0 || i > 3 || !s_enabled || !s_projection_tracking) return 0;
  const PGXPValue& r = s_gte[12 + i];
  if (!live(r) || r.value != word || (r.flags & (kXY | PGXP_HAS_PROJECTION)) != (kXY | PGXP_HAS_PROJECTION))
    return 0;
  if (out) std::memcpy(out, r.proj, sizeof r.proj);
  return 1;
}

// The checks run from the most basic to the most specific, so each failed lookup is counted under
// one cause only.
int pgxp_load_precise_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
  if (!s_enabled) return 0;
  s_stats.word.lookups++;
  uint64_t bit;
  const PGXPValue* m = mem_word(addr, &bit);
  if (!m || !live(*m)) {
    s_stats.word.untracked++;
    word_miss_note(addr, word, m ? m->value : 0, m ? m->flags : 0, 0, 1);
    return 0;
  }
  if (m->value != word) {
    s_stats.word.mismatch++;
    word_miss_note(addr, word, m->value, m->flags, 1, 2);
    return 0;
  }
  if ((m->flags & kXY) != kXY) {
    s_stats.word.partial++;
    word_miss_note(addr, word, word, m->flags, 1, 3);
    return 0;
  }
  if (x) *x = m->x;
  if (y) *y = m->y;
  const bool depth = (m->flags & PGXP_Z_VALID) && m->z;
  if (z) *z = (m->flags & PGXP_Z_VALID) ? m->z : 0;
  // A word without usable depth returns 0 although x and y have already been written, so a caller
  // must not take 0 to mean that its outputs are unchanged.
  if (!depth) {
    s_stats.word.no_z++;
    word_miss_note(addr, m->value, m->value, m->flags, 1, 4);
    return 0;
  }
  s_stats.word.hit++;
  return 1;
}
