// NCLIP: the screen triangle's signed area, with the two extensions widened
// views and sub-pixel geometry need. The integer area can be wrong when
// vertices pile up at the clamped screen edges or collapse onto one pixel, so
// the command can repair MAC0 from precise geometry, and it remembers, for
// the last two NCLIPs, the sign computed from the precision shadow's
// sub-pixel vertices with facts about how far that sign can be trusted. The
// culling code that reads MAC0 afterwards asks the sign functions below.
//
// Statistics by guest function and by caller site feed the debug server.
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/overlay/overlay_stubs.h"

namespace Tolvane::GTE {

// Computes the signed area of the screen triangle into MAC0, may correct its sign from more
// precise vertices, and keeps a two-deep history of precise signs. Each NCLIP first shifts the
// last record to the previous one, then fills the last one if all three vertices have precise
// positions. The wide and zero queries and the exact-sign query take the MAC0 the caller holds and
// use a record only if its stored value matches, so a query must come before later NCLIPs push the
// record out. Speculative and replay spans leave no usable record.
static int s_nclip_exact_enabled = 1;
// The MAC0 a record belongs to, taken after the geometry repair; the queries compare against it to
// recognise their triangle.
static int32_t s_nclip_last_native = 0;
bool s_nclip_last_precise_valid = false;
static int8_t s_nclip_last_precise_sign = 0;
// Set when the precise vertices match the screen words and at least one of them lies past the left
// or right clamp.
static bool s_nclip_last_horizontal_saturated = false;
static uint32_t s_nclip_last_generation = 0;
static int32_t s_nclip_previous_native = 0;
bool s_nclip_previous_precise_valid = false;
static int8_t s_nclip_previous_precise_sign = 0;
static bool s_nclip_previous_horizontal_saturated = false;
static uint32_t s_nclip_previous_generation = 0;
static uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;

static constexpr int kStatSlots = 256;
static GteNclipStat s_nclip_func[kStatSlots];
static GteNclipStat s_nclip_site[kStatSlots];
static int s_nclip_func_dropped = 0, s_nclip_site_dropped = 0;

static inline int sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// True while the GTE computes ahead or replays; results are still produced then, but tables,
// counters and precise signs must not change.
static inline bool side_effects_suppressed() {
  return s_speculative_depth != 0 || s_gte_replay_sandbox != 0;
}

// Open addressing keyed by a multiplicative hash; null when the table is full.
// Key 0 marks a free slot, so a zero key is filed under 1.
static GteNclipStat* stat_slot(GteNclipStat* table, int* dropped, uint32_t key) {
  if (key == 0) key = 1;
  // The top 8 bits of the product give a slot from 0 to 255, so this shift has to change together
  // with kStatSlots.
  uint32_t slot = (key * 0x9E3779B1u) >> 24;
  for (int probe = 0; probe < kStatSlots; probe++) {
    GteNclipStat* e = &table[slot];
    if (e->key == key) return e;
    if (e->key == 0) {
      e->key = key;
      return e;
    }
    // The mask wraps the probe to slot 0 and needs a power-of-two table size.
    slot = (slot + 1) & (kStatSlots - 1);
  }
  (*dropped)++;
  return nullptr;
}

// Works in stages on a local mac0: integer area, geometry repair, history, precise sign, then
// projective orientation. MAC0 is stored once at the end.
void gte_nclip(GTEState* s, uint32_t) {
  // Each word holds x in its low half and y in its high half. The 64-bit type keeps the full sum,
  // so the overflow test below can see it.
  const int64_t sx0 = int16_t(s->SXY[0]), sy0 = int16_t(s->SXY[0] >> 16);
  const int64_t sx1 = int16_t(s->SXY[1]), sy1 = int16_t(s->SXY[1] >> 16);
  const int64_t sx2 = int16_t(s->SXY[2]), sy2 = int16_t(s->SXY[2] >> 16);
  // For (0,0), (10,0), (0,10) this gives 10 * (10 - 0) = 100; swapping the last two vertices gives
  // -100.
  const int64_t v = sx0 * (sy1 - sy2) + sx1 * (sy2 - sy0) + sx2 * (sy0 - sy1);
  if (v > INT32_MAX) s->FLAG |= kFlagMac0Pos;
  else if (v < INT32_MIN) s->FLAG |= kFlagMac0Neg;
  // Keeps the low 32 bits on overflow, so the sign can then differ from that of v; only FLAG
  // tells.
  int32_t mac0 = int32_t(uint32_t(uint64_t(v)));

  const bool suppressed = side_effects_suppressed();

  // Geometry repair from the precise area.
  if (s_geom_enabled && !suppressed && !psx_overlay_shadow_diff_active()) {
    int64_t area = 0;
    // A precise area of zero gives no orientation, so the integer result stands.
    if (pgxp_gte_nclip_precise(s->SXY, &area) && area != 0 && sign_of(area) != sign_of(mac0)) {
      const int culling = pgxp_culling();
      if (culling) {
        // Negating as unsigned also holds for the most negative 64-bit value.
        const uint64_t mag = area < 0 ? uint64_t(0) - uint64_t(area) : uint64_t(area);
        // Drops 32 fractional bits with rounding. An area of -1.5 becomes -2, and 0.25 would round
        // to 0, so it is raised to 1 to keep its sign. The upper cap keeps the result within
        // int32_t.
        uint64_t m = (mag + (uint64_t(1) << 31)) >> 32;
        if (m == 0) m = 1;
        if (m >= (uint64_t(1) << 31)) m = 0x7FFFFFFF;
        mac0 = area < 0 ? -int32_t(m) : int32_t(m);
      }
      // The mismatch is noted even when culling is off and MAC0 stays as it was.
      pgxp_note_nclip(1, culling);
    }
  }

  // History: the last record moves down.
  s_nclip_previous_native = s_nclip_last_native;
  // A suppressed NCLIP still shifts the history but leaves both records invalid, so no later query
  // can pair its MAC0 with an older sign.
  s_nclip_previous_precise_valid = s_nclip_last_precise_valid && !suppressed;
  s_nclip_previous_precise_sign = s_nclip_last_precise_sign;
  s_nclip_previous_horizontal_saturated = s_nclip_last_horizontal_saturated;
  s_nclip_previous_generation = s_nclip_last_generation;
  s_nclip_last_native = mac0;
  // Cleared before the precise pass, so that a skipped or failed pass cannot leave the old sign
  // attached to the new MAC0.
  s_nclip_last_precise_valid = false;
  s_nclip_last_horizontal_saturated = false;
  s_nclip_last_zero_safe = false;

  // Precise pass.
  if (gpu_ws_precise_nclip_enabled() && !suppressed) {
    int32_t px[3], py[3];
    bool have = true;
    for (int i = 0; i < 3 && have; i++) {
      have = pgxp_get_gte_sxy_checked(i, s->SXY[i], 1, &px[i], &py[i]) != 0;
    }
    if (have) {
      s_nclip_precise_hits++;
      // The same area taken relative to vertex 0, positive for the same winding as the integer
      // formula; only its sign is kept.
      const int64_t area = (int64_t(px[1]) - px[0]) * (int64_t(py[2]) - py[0]) -
                           (int64_t(px[2]) - px[0]) * (int64_t(py[1]) - py[0]);
      s_nclip_last_precise_sign = int8_t(sign_of(area));
      s_nclip_last_precise_valid = true;
      s_nclip_last_generation = s_geom_generation;

      const uint32_t hs = gte_scaled_h(s->H);
      const int32_t sx[3] = {int16_t(s->SXY[0]), int16_t(s->SXY[1]), int16_t(s->SXY[2])};
      const int32_t sy[3] = {int16_t(s->SXY[0] >> 16), int16_t(s->SXY[1] >> 16),
                             int16_t(s->SXY[2] >> 16)};
      // agree: the precise vertices explain the screen words. safe: no vertex is near a clamp
      // limit or a saturated divide. beyond: some x was clamped from farther out. edge: some
      // coordinate sits on a limit, which only the statistics use.
      bool agree = true, safe = true, beyond = false, edge = false;
      for (int i = 0; i < 3; i++) {
        const int32_t PX = px[i] >> 16, PY = py[i] >> 16;
        // The depth FIFO has four entries, so SXY0 to SXY2 pair with SZ1 to SZ3.
        const uint32_t z = s->SZ[i + 1];
        agree = agree && PY == sy[i] && PX >= -4095 && PX <= 4095 && z != 0 && z >= (hs >> 1);
        if (sx[i] >= -1023 && sx[i] <= 1022) {
          // The projection divide needs H below twice the depth; otherwise it saturates and the
          // position cannot be relied on for a zero area.
          safe = safe && sy[i] >= -1023 && sy[i] <= 1022 && hs < 2 * z;
          agree = agree && sx[i] == PX;
        } else if ((sx[i] == 1023 && PX >= 1024) || (sx[i] == -1024 && PX < -1024)) {
          beyond = true;
          safe = false;
        } else {
          safe = false;
          agree = agree && sx[i] == PX;
        }
        if (sx[i] == -1024 || sx[i] == 1023 || sy[i] == -1024 || sy[i] == 1023) edge = true;
      }
      s_nclip_last_horizontal_saturated = agree && beyond;
      s_nclip_last_zero_safe = agree && mac0 == 0 && !beyond && safe;

      // A MAC0 of zero disagrees with any non-zero precise area, so collapsed triangles count here
      // too.
      const bool disagree = (area > 0 && mac0 <= 0) || (area < 0 && mac0 >= 0);
      if (disagree) s_nclip_disagreements++;
      if (GteNclipStat* e = stat_slot(s_nclip_func, &s_nclip_func_dropped, g_debug_last_store_pc)) {
        // In the function table the second counter holds disagreements and the third triangles
        // touching a clamp limit.
        e->total++;
        if (disagree) e->second++;
        if (edge) e->third++;
        e->frame = uint32_t(s_frame_count);
      }
    } else {
      s_nclip_fallbacks++;
    }
  }

  // Orientation under a projective render pose, from the homogeneous vertices.
  if (s_render_projective && gpu_render_projective_enabled()) {
    float hv[3][4];
    bool have = true;
    for (int i = 0; i < 3 && have; i++) have = pgxp_get_gte_projection(i, s->SXY[i], hv[i]) != 0;
    if (have) {
      const double x0 = hv[0][0], y0 = hv[0][1], w0 = hv[0][2];
      const double x1 = hv[1][0], y1 = hv[1][1], w1 = hv[1][2];
      const double x2 = hv[2][0], y2 = hv[2][1], w2 = hv[2][2];
      // Determinant of the three (x, y, w) rows. With every w at 1 it equals the signed area, and
      // it needs no divide by w.
      const double det = x0 * (y1 * w2 - y2 * w1) - y0 * (x1 * w2 - x2 * w1) +
                         w0 * (x1 * y2 - x2 * y1);
      if (det != 0) {
        const int ds = det > 0 ? 1 : -1;
        // Only the orientation is known here, so a wrong sign is replaced by 1 or -1; a matching
        // one keeps its magnitude.
        if (ds != sign_of(mac0)) mac0 = ds;
      }
    }
  }

  s->MAC[0] = mac0;
}

}  // namespace Tolvane::GTE

using namespace Tolvane::GTE;

// Returns the precise sign if the last record is valid and was made for this mac0, otherwise the
// plain sign of mac0. With mac0 = 0 and a recorded sign of 1 the answer is 1.
int gte_nclip_exact_sign(int32_t mac0, uint32_t site) {
  const int native = sign_of(mac0);
  int result = native;
  const bool used = s_nclip_exact_enabled && s_nclip_last_precise_valid &&
                    mac0 == s_nclip_last_native;
  if (used) result = s_nclip_last_precise_sign;
  if (!side_effects_suppressed()) {
    if (GteNclipStat* e = stat_slot(s_nclip_site, &s_nclip_site_dropped, site)) {
      e->total++;
      // In the site table the third counter means no usable record and the second a changed
      // answer.
      if (!used) e->third++;
      else if (result != native) e->second++;
      e->frame = uint32_t(s_frame_count);
    }
  }
  return result;
}

// The precise sign of one history record, for a triangle whose vertices pile
// up beyond a horizontal screen edge, when that record is the one for mac0.
static int wide_sign(bool valid, bool saturated, int32_t native, uint32_t generation, int8_t sign,
                     int32_t mac0, int* out) {
  if (side_effects_suppressed() || !valid || !saturated || mac0 != native ||
      generation != s_geom_generation) {
    return 0;
  }
  if (out) *out = sign;
  return 1;
}

// Returns 1 and writes the sign to out on a match; on 0 out is untouched and the caller keeps its
// own test.
int gte_nclip_native_wide_sign(int32_t mac0, int* out) {
  return wide_sign(s_nclip_last_precise_valid, s_nclip_last_horizontal_saturated,
                   s_nclip_last_native, s_nclip_last_generation, s_nclip_last_precise_sign, mac0,
                   out);
}

// The same query for a MAC0 read before the most recent NCLIP.
int gte_nclip_native_wide_previous_sign(int32_t mac0, int* out) {
  return wide_sign(s_nclip_previous_precise_valid, s_nclip_previous_horizontal_saturated,
                   s_nclip_previous_native, s_nclip_previous_generation,
                   s_nclip_previous_precise_sign, mac0, out);
}

// Tells whether a zero MAC0 hides a positive area. Vertices at (0,0), (0.5,0) and (0,0.5) share
// one pixel and give an integer area of 0, yet the precise area is 0.25, so the answer can be 1.
int gte_nclip_zero_positive(int32_t mac0, uint32_t site) {
  if (side_effects_suppressed()) return 0;
  const bool usable = s_nclip_last_precise_valid && s_nclip_last_zero_safe &&
                      s_nclip_last_generation == s_geom_generation;
  const bool positive = mac0 == 0 && s_nclip_last_native == 0 && s_nclip_exact_enabled &&
                        gpu_ws_precise_nclip_enabled() && usable &&
                        !psx_overlay_shadow_diff_active() && s_nclip_last_precise_sign > 0;
  // Shares the site table with gte_nclip_exact_sign, so a site that calls both has its counts
  // added together.
  if (GteNclipStat* e = stat_slot(s_nclip_site, &s_nclip_site_dropped, site)) {
    e->total++;
    if (!usable) e->third++;
    if (positive) e->second++;
    e->frame = uint32_t(s_frame_count);
  }
  return positive ? 1 : 0;
}

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = s_nclip_precise_hits;
  if (fallbacks) *fallbacks = s_nclip_fallbacks;
  if (disagreements) *disagreements = s_nclip_disagreements;
}

// Copies used entries in slot order, not by count, so a small n yields an arbitrary part of the
// table.
static int copy_stats(const GteNclipStat* table, GteNclipStat* items, int n) {
  if (!items || n < 1) return 0;
  int out = 0;
  for (int i = 0; i < kStatSlots && out < n; i++) {
    if (table[i].key != 0) items[out++] = table[i];
  }
  return out;
}

int gte_nclip_func_stats(GteNclipStat* items, int n) { return copy_stats(s_nclip_func, items, n); }
int gte_nclip_site_stats(GteNclipStat* items, int n) { return copy_stats(s_nclip_site, items, n); }

// Zeroed keys mark every slot free again. The sign history is not touched, so queries go on
// working.
void gte_nclip_stats_reset() {
  std::memset(s_nclip_func, 0, sizeof s_nclip_func);
  std::memset(s_nclip_site, 0, sizeof s_nclip_site);
  s_nclip_func_dropped = s_nclip_site_dropped = 0;
  s_nclip_precise_hits = s_nclip_fallbacks = s_nclip_disagreements = 0;
}

void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on ? 1 : 0; }
int gte_nclip_exact_enabled() { return s_nclip_exact_enabled; }

int gte_nclip_stats_dropped(int* func_dropped, int* site_dropped) {
  if (func_dropped) *func_dropped = s_nclip_func_dropped;
  if (site_dropped) *site_dropped = s_nclip_site_dropped;
  return s_nclip_func_dropped + s_nclip_site_dropped;
}
