// PGXP precision shadow: the GPU's vertex lookup. For each polygon vertex
// fetched from guest memory the GPU asks for the precise position of the
// vertex word: from the memory shadow when it still records that word, else
// from the geometry-correction table, else the plain integer position. A
// precise position must agree with the plain one (so a vertex the GPU reads
// differently, or one moved by the title after projection, falls back) and
// lie within the tolerance.
//
// On the path of every drawn polygon vertex: one table index, a few integer
// compares and at most two float compares; no allocation. Emulation thread.
#include <cmath>
#include <cstring>

#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_internal.h"

using namespace pgxp;

namespace {

constexpr uint16_t kXY = PGXP_X_VALID | PGXP_Y_VALID;

// The GPU's reading of one halfword of a vertex word: 11 bits sign-extended.
inline int32_t gpu11(uint32_t half) { return int32_t(half << 21) >> 21; }

// Moves a precise coordinate with the GPU's 11-bit reading of its halfword,
// unless the halfword's bits 11-15 are plain sign copies.
inline int32_t follow_11bit(int32_t p, int32_t v, uint32_t half) {
  const int32_t s11 = gpu11(half), s16 = int32_t(int16_t(half));
  const uint32_t top = (half >> 11) & 0x1Fu;
  const uint32_t copies = (half & 0x8000u) ? 0x1Fu : 0u;
  if (v == s11 && s11 != s16 && top != copies) return int32_t(uint32_t(p) + (uint32_t(s11 - s16) << 16));
  return p;
}

inline bool agrees(int32_t p, int32_t v, uint32_t half, bool loose) {
  const int64_t d = int64_t(p) - int64_t(v) * 65536;
  if (loose) return d >= -65535 && d <= 131071;
  const uint32_t sign = v < 0 ? 3u : 0u;
  if (s_preserve_projection && v >= -1023 && v <= 1022 && ((half >> 11) & 3u) == sign)
    return d >= -262143 && d <= 327679;
  return (p >> 16) == v;
}

inline bool within_tolerance(int32_t p, int32_t v, bool loose) {
  const float d = float(int64_t(p) - int64_t(v) * 65536) / 65536.0f;
  float off = std::fabs(d);
  if (loose) off = d < 0 ? -d : d > 1 ? d - 1 : 0;
  return off <= s_tolerance;
}

int lookup(uint32_t addr, uint32_t word, int32_t vx, int32_t vy, int32_t* ox, int32_t* oy, uint16_t* oz,
           bool record) {
  if (record) s_stats.lookups++;
  int kind = 0;
  int32_t x = 0, y = 0;
  uint16_t z = 0, fl = 0;
  if (s_enabled && addr != 0xFFFFFFFFu) {
    uint64_t bit;
    const PGXPValue* m = mem_word(addr, &bit);
    if (m && live(*m) && (m->flags & kXY)) {
      if (m->value == word && (m->flags & kXY) == kXY) {
        kind = 2;
        x = m->x;
        y = m->y;
        fl = m->flags & (PGXP_X_LOOSE | PGXP_Y_LOOSE | PGXP_UNCLAMPED);
        z = (m->flags & PGXP_Z_VALID) ? m->z : 0;
      } else if (record) {
        s_stats.value_mismatch++;
      }
    }
  }
  if (!kind && s_position_fallback &&
      (record ? gte_geometry_correction_lookup(word, &x, &y) : gte_geometry_correction_lookup_probe(word, &x, &y)))
    kind = 1;
  auto plain = [&](uint16_t depth) {
    if (ox) *ox = vx * 65536;
    if (oy) *oy = vy * 65536;
    if (oz) *oz = depth;
    return 0;
  };
  if (!kind) {
    if (record) s_stats.native++;
    return plain(0);
  }
  const uint32_t lo = word & 0xFFFFu, hi = word >> 16;
  x = follow_11bit(x, vx, lo);
  y = follow_11bit(y, vy, hi);
  if (!(s_preserve_projection && (fl & PGXP_UNCLAMPED))) {
    if (!agrees(x, vx, lo, fl & PGXP_X_LOOSE) || !agrees(y, vy, hi, fl & PGXP_Y_LOOSE)) {
      if (record) s_stats.trunc_reject++, s_stats.native++;
      return plain(0);
    }
  }
  if (s_tolerance >= 0 && (!within_tolerance(x, vx, fl & PGXP_X_LOOSE) || !within_tolerance(y, vy, fl & PGXP_Y_LOOSE))) {
    if (record) {
      s_stats.tolerance_reject++;
      s_stats.native++;
      if (kind == 2 && z) s_stats.depth_only++;
    }
    return plain(kind == 2 ? z : 0);
  }
  if (record) {
    if (kind == 2) s_stats.dataflow_hit++;
    else s_stats.fallback_hit++;
    if (z) s_stats.w_valid++;
  }
  if (ox) *ox = x;
  if (oy) *oy = y;
  if (oz) *oz = z;
  return kind;
}

}  // namespace

int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int32_t vx, int32_t vy, int32_t* x, int32_t* y,
                            uint16_t* z) {
  return lookup(addr, word, vx, vy, x, y, z, true);
}

int pgxp_probe_precise_vertex(uint32_t addr, uint32_t word, int32_t vx, int32_t vy) {
  return lookup(addr, word, vx, vy, nullptr, nullptr, nullptr, false);
}

float pgxp_get_unclamped_depth(uint32_t addr, uint32_t word) {
  if (!g_pgxp_active || !s_preserve_projection) return 0;
  uint64_t bit;
  const PGXPValue* m = mem_word(addr, &bit);
  if (!m || !live(*m) || m->value != word) return 0;
  if ((m->flags & (PGXP_Z_VALID | PGXP_UNCLAMPED)) != (PGXP_Z_VALID | PGXP_UNCLAMPED)) return 0;
  return m->proj[2];
}

int pgxp_load_projection(uint32_t addr, uint32_t word, float out[4]) {
  if (!s_enabled || !s_projection_tracking) return 0;
  uint64_t bit;
  const PGXPValue* m = mem_word(addr, &bit);
  if (!m || !live(*m) || m->value != word) return 0;
  if ((m->flags & (kXY | PGXP_HAS_PROJECTION)) != (kXY | PGXP_HAS_PROJECTION)) return 0;
  if (out) std::memcpy(out, m->proj, sizeof m->proj);
  return 1;
}

int pgxp_store_flagged_gte_sxy(uint32_t addr, uint32_t reg, uint32_t regword, uint32_t stored) {
  if (!g_pgxp_active || reg < 12 || reg > 15 || (addr & 3)) return 0;
  if (((regword ^ stored) & 0x07FF07FFu) != 0) return 0;
  const PGXPValue& r = s_gte[reg];
  if (!live(r) || r.value != regword || !r.z || (r.flags & (kXY | PGXP_Z_VALID)) != (kXY | PGXP_Z_VALID)) return 0;
  const int64_t nx = int64_t(r.x) + (int64_t(int16_t(stored)) - int16_t(regword)) * 65536;
  const int64_t ny = int64_t(r.y) + (int64_t(int16_t(stored >> 16)) - int16_t(regword >> 16)) * 65536;
  if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX) return 0;
  uint64_t bit;
  PGXPValue* m = mem_word(addr, &bit);
  if (!m) return 0;
  ck_note(m, bit);
  *m = r;
  m->value = stored;
  m->x = int32_t(nx);
  m->y = int32_t(ny);
  return 1;
}
