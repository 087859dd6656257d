// Widescreen engine: the cull margin and the evaluators that widen the
// title's own on-screen decisions. Every evaluator rests on one number, the
// margin M (pixels the picture extends beyond each 4:3 edge); with M = 0 each
// gives the guest's own answer. Nothing is cached: M follows the
// configuration, the display and the scene from call to call.
#include <algorithm>
#include <climits>

#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

namespace {

inline int32_t s16(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }

// n / d rounded half away from zero (d > 0).
int64_t div_round(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

int32_t clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int ws_display_width_by_registers() {
  GpuDisplayRegs r{};
  gpu_get_display_regs(&r);
  if (r.h_start >= r.h_end) return std::min(r.nominal_width, 640);
  // Adding 2 and clearing two bits rounds to the nearest multiple of 4: 318 becomes 320 and 317
  // becomes 316.
  int w = ((r.h_end - r.h_start) / r.cycles_per_pixel + 2) & ~3;
  if (w == 0) w = 4;
  return std::min(w, 640);
}

int ws_cull_half_width() {
  if (ws_local_split_active()) {
    const int W = ws_display_width_by_registers();
    // Each split view has half the width, so its half-width is a quarter: 320 gives 80. Views
    // narrower than 64 fall back to 160.
    return W / 2 < 64 ? 160 : W / 4;
  }
  GpuDisplayRegs r{};
  gpu_get_display_regs(&r);
  if (r.h_start >= r.h_end) return r.nominal_width / 2;
  int w = ((r.h_end - r.h_start) / r.cycles_per_pixel + 2) & ~3;
  if (w == 0) return 160;
  w = std::min(w, 640);
  if (w < 64) return 160;
  return w / 2;
}

// The order of the tests sets their priority: the local-view scope can veto even the override, and
// the override is returned as given, without guard pixels.
int32_t psx_ws_x_margin(uint32_t, uint32_t) {
  const WsConfig& c = g_ws;
  if (c.local_view_only && !c.local_view_scope) return 0;
  if (c.margin_override >= 0) return c.margin_override;
  if (c.mode == 2 && ws_wider(c.cfg_num, c.cfg_den)) {
    const int off = ws_nw_configured_offset();
    // A one-sided view can put the whole extra width at one edge, hence twice the offset.
    return (ws_view_one_sided() ? 2 * off : off) + c.cull_guard_pixels;
  }
  if (c.xnum == c.xden) return 0;
  if (c.mode != 0 && ((c.native_scene && c.native_scene() != 0) || gpu_ws_present_native_43())) return 0;
  const int64_t H = ws_cull_half_width();
  // Rounded H * (xden / xnum - 1): with 3/4 and H = 160 this is 161 / 3 = 53, plus the guard.
  return int32_t(((int64_t(c.xden) - c.xnum) * H + c.xnum / 2) / c.xnum) + c.cull_guard_pixels;
}

int32_t ws_margin_to_320(int32_t m) {
  GpuDisplayRegs r{};
  gpu_get_display_regs(&r);
  // This mode has a half-width of 184, so a margin of 61 becomes 9852 / 184 = 53.
  if (r.mode368 && !ws_local_split_active()) return int32_t((int64_t(m) * 160 + 92) / 184);
  const int H = ws_cull_half_width();
  if (H == 160 || H <= 0) return m;
  return int32_t((int64_t(m) * 160 + H / 2) / H);
}

int32_t psx_ws_x_margin_320(uint32_t, uint32_t) { return ws_margin_to_320(psx_ws_x_margin()); }

int32_t psx_ws_activation_margin() {
  const int32_t m = psx_ws_x_margin();
  // The extra guard is added to a positive margin alone, so a 4:3 picture keeps its activation
  // distance.
  return m > 0 ? m + g_ws.activation_guard_pixels : 0;
}

// Moves a right edge outward: with M = 53, x = 340 passes against 320 because the limit is 373.
// The immediate is zero-extended here, but sign-extended in the lower-edge form.
uint32_t psx_ws_cull_slti(uint32_t x, uint32_t imm) {
  return int64_t(int32_t(x)) < int64_t(imm & 0xFFFF) + psx_ws_x_margin() ? 1 : 0;
}

uint32_t psx_ws_cull_slti_lower(uint32_t x, uint32_t imm) {
  return int64_t(int32_t(x)) < int64_t(s16(imm)) - psx_ws_x_margin() ? 1 : 0;
}

// One unsigned compare covers both edges, -M <= x < imm + M. With 320 and M = 53, -53 maps to 0
// and passes, 373 maps to 426 and fails, and -54 wraps to a huge value and fails.
uint32_t psx_ws_cull_sltiu(uint32_t x, uint32_t imm) {
  const int32_t m = psx_ws_x_margin();
  return uint32_t(s16(x) + m) < uint32_t((imm & 0xFFFF) + 2 * m) ? 1 : 0;
}

// The sum is cut to 16 bits before the compare, so a halfword such as 0xFFCB (-53) plus 53 wraps
// to 0 and passes.
uint32_t psx_ws_cull_vxrange(uint32_t x, uint32_t imm) {
  const int32_t m = psx_ws_x_margin();
  return ((x + uint32_t(m)) & 0xFFFFu) < uint32_t(s16(imm) + 2 * m) ? 1 : 0;
}

uint32_t psx_ws_cull_bltz(uint32_t x) { return int64_t(int32_t(x)) < -int64_t(psx_ws_x_margin()) ? 1 : 0; }

uint32_t psx_ws_cull_bgez(uint32_t x) {
  return int64_t(int32_t(x)) >= -int64_t(std::max(psx_ws_x_margin(), 0)) ? 1 : 0;
}

// The pixel sits in the upper half of x, so the margin is shifted by 16 to match.
uint32_t psx_ws_cull_bltz_hi(uint32_t x) {
  return int64_t(int32_t(x)) < -(int64_t(std::max(psx_ws_x_margin(), 0)) << 16) ? 1 : 0;
}

// The left limit moves out by four margins, -212 for M = 53, while the right limit rt stays.
uint32_t psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt) {
  const int32_t m = psx_ws_x_margin();
  if (m <= 0) return rs < rt ? 1 : 0;
  const int32_t s = s16(rs);
  return -4 * int64_t(m) <= s && s < int32_t(rt) ? 1 : 0;
}

// Builds the whole LUI result with the bound moved away from zero: 320 becomes 373 and -320
// becomes -373, both in the upper half. Zero has no side and stays.
uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
  const int32_t m = psx_ws_x_margin();
  if (m <= 0) return (imm & 0xFFFF) << 16;
  const int32_t v = s16(imm);
  if (v > 0) return uint32_t(v + m) << 16;
  if (v < 0) return uint32_t(v - m) << 16;
  return 0;
}

uint32_t psx_ws_screen_x_bound(uint32_t v) {
  const int32_t m = psx_ws_x_margin(), s = int32_t(v);
  if (s < 0) return uint32_t(s - m);
  if (s == 0) return 0;
  return uint32_t(s + m);
}

// Scales instead of adding, so inner bounds move in proportion: with a margin of 53, 160 becomes
// 213 and 80 becomes 106.
uint32_t psx_ws_player_x_bound(uint32_t v) {
  const int32_t m = psx_ws_x_margin_320();
  if (m <= 0) return v;
  return uint32_t(int64_t(2 * int64_t(m) + 320) * int32_t(v) / 320);
}

// The largest positive signed value stands in for the bound while the margin is positive.
uint32_t psx_ws_xclip_bound(uint32_t v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : v; }

// Values that are exactly 0 or edge_width count as screen edges and move; interior coordinates
// pass unchanged.
uint32_t psx_ws_clip_edge_x(uint32_t v, uint32_t edge_width) {
  const int32_t m = psx_ws_x_margin();
  if (m <= 0) return v;
  if (v == 0) return uint32_t(-m);
  if (v == edge_width) return edge_width + uint32_t(m);
  return v;
}

// Scales by the aspect over 4:3: at 16:9 a bound of 3000 becomes 4000.
uint32_t psx_ws_depth_bound(uint32_t b) {
  if (psx_ws_x_margin() <= 0 || g_ws.cfg_den <= 0) return b;
  return uint32_t(div_round(int64_t(int32_t(b)) * g_ws.cfg_num * 3, int64_t(g_ws.cfg_den) * 4));
}

// The inverse of the depth scaling: at 16:9 a component of 4096 becomes 3072, which tilts the side
// plane outward. An active local viewport supplies its own ratio instead.
uint32_t psx_ws_plane_nx(uint32_t v) {
  if (psx_ws_x_margin() <= 0) return v;
  int half = 0, wide = 0;
  if (ws_local_viewport_layout(nullptr, &half, &wide, nullptr) && wide > 0)
    return uint32_t(div_round(int64_t(int32_t(v)) * half, wide));
  if (g_ws.cfg_num <= 0) return v;
  return uint32_t(div_round(int64_t(int32_t(v)) * g_ws.cfg_den * 4, int64_t(g_ws.cfg_num) * 3));
}

// Multiplies by (base + m) / base: 1000 with base 160 and m = 53 gives 1331. The product is taken
// in 64 bits and clamped, so a large v saturates instead of changing sign.
uint32_t psx_ws_cull_scale(uint32_t v, uint32_t base) {
  const int32_t m = psx_ws_x_margin_320(), b = int32_t(base);
  if (m <= 0 || b <= 0) return v;
  return uint32_t(clamp32(int64_t(int32_t(v)) * (int64_t(b) + m) / b));
}

uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t keep) {
  if (psx_ws_x_margin() > 0) return keep != 0 ? 1 : 0;
  return vanilla;
}

// With a margin, only the bits in mask still reject: value 1 with mask 4 gives 0, but 1 without a
// margin.
uint32_t psx_ws_masked_reject(uint32_t value, uint32_t mask) {
  if (psx_ws_x_margin() > 0) return (value & mask) != 0 ? 1 : 0;
  return value != 0 ? 1 : 0;
}

uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t sxy) {
  uint32_t r = other & sxy;
  const int32_t m = psx_ws_x_margin();
  // Bit 15 is the sign of x in a packed vertex, so it survives the AND when the vertices are all
  // left of 0. One vertex at -32 with M = 53 is inside the widened picture and clears it; the y
  // sign in bit 31 is untouched.
  if (m > 0 && (r & 0x8000u) && s16(sxy) >= -m) r &= ~0x8000u;
  return r;
}

int gpu_ws_precise_nclip_enabled() { return g_ws.precise_nclip && psx_ws_x_margin() > 0 ? 1 : 0; }

// ---- auto screen-cull detection ---------------------------------------------------------------

namespace {

// SLTI or SLTIU whose immediate is in the width (1) or height (2) table.
int imm_class(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op != 10 && op != 11) return 0;
  const int32_t imm = int32_t(w & 0xFFFF);
  // The width table is asked first, so an immediate found in both tables counts as a width.
  if (psx_ws_is_cull_w_imm(imm)) return 1;
  const int32_t* h = nullptr;
  const int n = ws_cull_h_imms(&h);
  for (int i = 0; i < n; i++)
    if (h[i] == imm) return 2;
  return 0;
}

bool width_compare(uint32_t w) { return imm_class(w) == 1; }

}  // namespace

// Requires both a width and a height compare, since a lone matching constant is weaker evidence of
// a screen test.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
  if (!words) return 0;
  bool wide = false, high = false;
  for (int i = 0; i < count && !(wide && high); i++) {
    const int c = imm_class(words[i]);
    wide |= c == 1;
    high |= c == 2;
  }
  return wide && high ? 1 : 0;
}

// Accepts a BLTZ in two shapes: a width compare in the next word, its delay slot, or an ADDU just
// before it that forms the tested sum, followed by a SUBU of the same operands and a width
// compare. The second is a right edge tested against 0 and a left edge against the width.
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index) {
  if (!words || index < 0 || index >= count) return 0;
  const uint32_t b = words[index];
  if ((b >> 26) != 1 || ((b >> 16) & 31) != 0) return 0;
  if (index + 1 < count && width_compare(words[index + 1])) return 1;
  if (index < 1) return 0;
  const uint32_t a = words[index - 1];
  const uint32_t brs = (b >> 21) & 31;
  if ((a >> 26) != 0 || (a & 63) != 0x21 || ((a >> 11) & 31) != brs) return 0;
  const uint32_t ars = (a >> 21) & 31, art = (a >> 16) & 31;
  for (int j = index + 1; j <= index + 4 && j < count; j++) {
    const uint32_t s = words[j];
    // Both operands must match in the same order as in the ADDU. The SUBU may lie up to four words
    // past the branch, and its compare up to two words further.
    if ((s >> 26) != 0 || (s & 63) != 0x23 || ((s >> 21) & 31) != ars || ((s >> 16) & 31) != art) continue;
    for (int k = j + 1; k <= j + 2 && k < count; k++)
      if (width_compare(words[k])) return 1;
  }
  return 0;
}
