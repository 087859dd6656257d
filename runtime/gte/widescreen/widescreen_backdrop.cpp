// Widescreen engine: backdrops in native-wide mode. Backdrop bounds and x
// stores the title computes in guest code are widened (the interpreter asks
// at backdrop sites and bound instructions), full-screen backdrop quads are
// stretched about the picture's centre, and every drawn primitive is
// classified as backdrop or not for the renderers. A ring of backdrop events
// feeds the debug server. Emulation thread only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

// Keeps scenery covering a picture wider than the title planned for, by moving positions and by
// recognising backdrop primitives. Position helpers scale x about the display centre or push left
// and right bounds outward, while psx_ws_backdrop_kind_at finds such bounds in a window of MIPS
// code. For drawing, gpu_ws_tag_background_prim records a packet's address and hash, and
// psx_ws_prim_in_backdrop later matches the executing command against that table before trying the
// frame's phase flag and other tests. Tags and the phase flag are tied to frame numbers, so old
// state lapses without an explicit clear.
int g_ws_bd_margin = 0;
int g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFFu;
// Tag slot indices are masked with a literal 0xFFF in both the writer and the lookup, so kTagSlots
// cannot change without those masks.
constexpr int kSites = 16, kRing = 512, kTagSlots = 4096, kProbes = 8;

uint32_t s_sites[kSites];
int s_site_n = 0;
int s_nw_backdrop = 0, s_flat = 0, s_phase = 0;
uint32_t s_bg_phase_frame = 0xFFFFFFFFu, s_bg_phase_over = 0;
uint32_t s_last_3d_stamp = 0;
uint32_t s_bdg_src_frame = 0xFFFFFFFFu;
uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;
uint32_t s_dbg_last_match_n = 0, s_dbg_last_match_tagged = 0;
WsPacketTag s_bg_tags[kTagSlots];
int s_bg_tags_used = 0;
uint32_t s_bg_tag_frame = 0;
WsTagStats s_bg_stats = {};
WsBackdropRingEntry s_ring[kRing];
uint32_t s_ring_seq = 0;

bool gate() { return g_ws.mode == 2 && !(g_ws.native_scene && g_ws.native_scene() != 0) && !gpu_ws_present_native_43(); }
bool widened() { return g_ws.mode == 2 && ws_wider(g_ws.cfg_num, g_ws.cfg_den); }
// True for the current frame and the two before it. The unsigned difference makes a stamp ahead of
// the current frame wrap to a huge value and count as old.
bool fresh(uint32_t frame) { return ws_now() - frame < 3; }

// Signed division truncating toward zero, rounding halves away from the
// centre (the bias carries d's sign).
int32_t stretch_about(int32_t x, int32_t c, int32_t half, int32_t wide, int32_t w) {
  // Widened to 64 bits so the product cannot overflow. With c = 160, half = 160, wide = 426 and w
  // = 320, x = 0 gives -68320 / 320 = -213 and so -53, while x = 320 gives 373, the mirror image.
  const int64_t d = int64_t(x) - c;
  return int32_t(c + (int64_t(wide) * d + (d < 0 ? -half : half)) / w);
}

// Called by both the note and the query, so whichever comes first in a frame reopens the backdrop
// phase.
void phase_restart() {
  if (s_bg_phase_frame != ws_now()) {
    s_bg_phase_frame = ws_now();
    s_bg_phase_over = 0;
  }
}

// Polygons carry a texture bit in the command; among the rest, only the variable-size textured
// rectangles 0x64 to 0x67 count as textured.
bool textured_command(const uint32_t* words) {
  const uint32_t w0 = words[0], op = w0 >> 24;
  if (op >= 0x20 && op <= 0x3F) return (w0 & 0x04000000u) != 0;
  return w0 >= 0x64000000u && w0 <= 0x67FFFFFFu;
}

}  // namespace

// ---- backdrop sites and values -------------------------------------------------------------

void psx_ws_set_backdrop_sites(const uint32_t* addrs, int count) {
  // Each call replaces the whole list, and a null pointer or a count of zero leaves it empty.
  // Entries beyond kSites are dropped. Masking the segment bits makes 0x80010000 and 0x00010000
  // the same site.
  s_site_n = 0;
  if (addrs && count > 0)
    for (int i = 0; i < count && s_site_n < kSites; i++) s_sites[s_site_n++] = addrs[i] & 0x1FFFFFFFu;
  // Must follow the update, so that whatever reacts to the change reads the new list.
  ws_sites_changed();
}

int ws_backdrop_mark_sites() {
  for (int i = 0; i < s_site_n; i++) ws_site_bitmap_mark(s_sites[i]);
  return s_site_n;
}

int psx_ws_backdrop_site_count() { return s_site_n; }

int psx_ws_is_backdrop_site(uint32_t pc) {
  const uint32_t p = pc & 0x1FFFFFFFu;
  for (int i = 0; i < s_site_n; i++)
    if (s_sites[i] == p) return 1;
  return 0;
}

// Stretches x for the native-wide picture; otherwise scales it by xnum / xden in mode 0 or in a
// native scene. With a ratio of 3/4 and centre 160, x = 0 becomes 160 - 482 / 4 = 40.
int32_t psx_ws_backdrop_x(int16_t x) {
  const int32_t w = ws_disp_w(), D = ws_disp_x();
  if (gate() && w > 0) {
    const int32_t wide = w + 2 * ws_nw_configured_offset();
    return stretch_about(x, D + w / 2, w / 2, wide, w);
  }
  if (g_ws.xnum != g_ws.xden && g_ws.xden > 0 && (g_ws.mode == 0 || ws_scene_native())) {
    const int32_t c = D + w / 2;
    return stretch_about(x, c, g_ws.xden / 2, g_ws.xnum, g_ws.xden);
  }
  return x;
}

int psx_ws_backdrop_preload() { return g_ws.auto_backdrop && gate() ? 1 : 0; }

// Moves a left bound down or a right bound up according to g_ws_bd_margin: -2 scales the margin to
// the backdrop's width, other negatives open the bound fully, positives are a fixed distance and 0
// changes nothing.
int32_t psx_ws_backdrop_value(int32_t v, int right, int32_t width) {
  if (!g_ws.auto_backdrop || !gate()) return v;
  const int32_t a = std::abs(width);
  int32_t out = v;
  const int m = g_ws_bd_margin;
  if (m == -2) {
    const int32_t margin = psx_ws_x_margin(), dw = ws_disp_w();
    int64_t h = 0;
    // Rounds up so that a partial unit is still covered: width 100, margin 53 and display width
    // 320 give (5300 + 319) / 320 = 17. A right bound of 200 then becomes 217, and a left bound of
    // 10 stops at 0.
    if (margin > 0 && a > 0 && dw > 0) h = std::min<int64_t>((int64_t(a) * margin + dw - 1) / dw, 0x3FFF);
    const int64_t r = right ? int64_t(v) + h : int64_t(v) - h;
    out = int32_t(std::clamp<int64_t>(r, 0, 0x7FFF));
  } else if (m < 0) {
    out = right ? 0x7FFF : 0;
  } else if (m > 0) {
    out = right ? v + m : v - m;
  }
  // The flag is consumed here, so it suppresses the ring entry of one call only. The early return
  // above leaves it set.
  const int from_interp = g_ws_bd_from_interp;
  g_ws_bd_from_interp = 0;
  if (!from_interp) psx_ws_backdrop_ring_note(0, right ? 2 : 1, a, v, out, 0, 0, 0, 0, 0);
  return out;
}

// Selects the width-proportional margin or none, replacing a fixed margin set earlier.
void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int width, int32_t in, int32_t fin, int32_t ext, int32_t cam,
                               int32_t cnt, uint32_t base, uint32_t dl) {
  // The sequence number keeps counting past the ring size; its remainder picks the slot, so the
  // oldest entry is overwritten once 512 are held.
  WsBackdropRingEntry& e = s_ring[s_ring_seq % kRing];
  e = WsBackdropRingEntry{uint32_t(s_frame_count), pc, in, fin, base, dl, kind, width, ext, cam, cnt};
  s_ring_seq++;
}

// Returns the text length, or 0 when the buffer is null or too small for the header. The header's
// n is the number of entries held, which can exceed the number written when space runs out.
int psx_ws_backdrop_ring_json(char* buf, int size) {
  if (!buf || size < 8) return 0;
  const int n = int(std::min<uint32_t>(s_ring_seq, kRing));
  int len = std::snprintf(buf, size_t(size), "{\"seq\":%u,\"n\":%d,\"ents\":[", s_ring_seq, n);
  if (len < 0 || len >= size) return 0;
  for (int i = 0; i < n; i++) {
    // An entry takes fewer than 180 characters even with its widest numbers, so 200 free bytes
    // also leave room for the closing brackets.
    if (size - len < 200) break;
    // Walks from oldest to newest: at sequence 600 with 512 held, the first slot read is 88. A
    // short buffer therefore loses the newest entries.
    const WsBackdropRingEntry& e = s_ring[(s_ring_seq - uint32_t(n) + uint32_t(i)) % kRing];
    const int k = std::snprintf(buf + len, size_t(size - len),
                                "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
                                "\"cam\":%d,\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                                i ? "," : "", e.frame, e.pc, e.kind, e.width, int(int16_t(e.in)),
                                int(int16_t(e.fin)), e.ext, e.cam, e.cnt, e.base, e.dl);
    if (k < 0 || k >= size - len) break;
    len += k;
  }
  if (size - len >= 3) len += std::snprintf(buf + len, size_t(size - len), "]}");
  return len;
}

// ---- switches and renderer queries -----------------------------------------------------------

void gpu_ws_set_nw_backdrop(int on) { s_nw_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { s_flat = on ? 1 : 0; }
void gpu_ws_set_nw_phase_backdrop(int on) { s_phase = on ? 1 : 0; }
int gpu_ws_nw_flat_backdrop_enabled() { return s_flat; }

// Tags count here regardless of age, unlike in gpu_ws_background_stretch_active;
// ws_backdrop_reset_tags is what withdraws them.
int gpu_ws_background_requires_full_composite() {
  return widened() && (s_bg_tags_used || s_phase || s_flat) ? 1 : 0;
}

// ---- the stretch of full-screen quads -------------------------------------------------------

void ws_nw_backdrop_stretch_quad(int32_t x[4], const int32_t y[4]) {
  if (!s_nw_backdrop || !gate()) return;
  int anchor = 0;
  // A primitive with an explicit HUD anchor is placed by that anchor and must not be stretched as
  // scenery.
  if (ws_explicit_hud_anchor_ex(&anchor, nullptr)) return;
  const int32_t off = ws_nw_offset();
  if (off <= 0) return;
  const int32_t L = std::min({x[0], x[1], x[2], x[3]}), R = std::max({x[0], x[1], x[2], x[3]});
  const int32_t T = std::min({y[0], y[1], y[2], y[3]}), B = std::max({y[0], y[1], y[2], y[3]});
  const int32_t D = ws_disp_x(), w = ws_disp_w();
  // The quad must come within 24 pixels of both display sides and be at least 64 tall; for a
  // display from 0 to 320 that means L <= 24 and R >= 296.
  if (w <= 0 || L > D + 24 || R < D + w - 24 || B - T < 64) return;
  for (int i = 0; i < 4; i++) {
    const bool row = y[i] - T <= 24 || B - y[i] <= 24;
    // Every vertex has to lie near a corner of the bounding box, which rejects slanted and rotated
    // shapes. Nothing has been written yet, so a rejected quad keeps its coordinates.
    if (x[i] - L <= 24 ? !row : !(R - x[i] <= 24 && row)) return;
  }
  const int32_t A = w + 2 * off, half = w / 2, c = D + half;
  for (int i = 0; i < 4; i++) x[i] = stretch_about(x[i], c, half, A, w);
}

// ---- classification of the command being executed -------------------------------------------

void ws_bg_phase_note(uint32_t command) {
  // Restart before setting the flag: otherwise the next query would still see the old frame number
  // and clear the flag again.
  phase_restart();
  const uint32_t op = command >> 24;
  // The first Gouraud-shaded polygon ends the backdrop phase for the rest of the frame.
  if (op >= 0x30 && op <= 0x3F) {
    s_bg_phase_over = 1;
    s_last_3d_stamp = ws_now();
  }
}

// Returns 0 for no backdrop, 1 for backdrop and 2 for a textured polygon under the textured-edges
// switch. The tests run in order of precedence, so a matching tag wins even over the debug modes.
int psx_ws_prim_in_backdrop() {
  const uint32_t src = gp0_cmd_source_addr, n = gp0_words_needed;
  const bool known = src != kNoSource;
  phase_restart();
  // Twelve words is also the size of the buffer the tagging side hashes, so longer commands could
  // never match.
  if (s_bg_tags_used && g_ws.mode == 2 && !gpu_ws_present_native_43() && fresh(s_bg_tag_frame) && known && n >= 1 &&
      n <= 12) {
    const uint32_t phys = src & 0x1FFFFFFFu;
    // Only word-aligned addresses in the 2 MB of main RAM are looked up.
    if (phys < 0x200000u && (phys & 3) == 0) {
      const uint32_t home = (phys >> 2) & 0xFFFu;
      for (int k = 0; k < kProbes; k++) {
        const WsPacketTag& e = s_bg_tags[(home + uint32_t(k)) & 0xFFFu];
        if (!e.used || e.key != phys) continue;
        if (!fresh(e.frame)) {
          s_bg_stats.stale++;
          continue;
        }
        // The address alone proves nothing, since the title may have built another packet there
        // after tagging; length and hash must agree too.
        if (e.word_count == n && e.hash == ws_packet_hash(gp0_cmd_buf, n)) {
          s_bg_stats.hit++;
          s_bg_stats.last_hit_frame = ws_now();
          return 1;
        }
        s_bg_stats.guard_mismatch++;
      }
    }
  }
  // Collects the lowest and highest source address of the frame, for commands that no tag matched.
  // Starting hi at 0 lets the max below set it from the first command.
  if (known) {
    if (s_bdg_src_frame != ws_now()) {
      s_bdg_src_frame = ws_now();
      g_bdg_src_lo = src;
      g_bdg_src_hi = 0;
    }
    g_bdg_src_lo = std::min(g_bdg_src_lo, src);
    g_bdg_src_hi = std::max(g_bdg_src_hi, src);
  }
  // The world role is consulted only with debugging off, so the debug selectors can pick world
  // primitives as well.
  if (g_dbg_mode == 0) {
    const WsPrimitiveRole* r = ws_primitive_role();
    if (r && r->world) return 0;
  }
  // A debug mode replaces the normal rules entirely: a command that fails the selector is 0.
  // Commands already accepted by a tag never reach these counters.
  if (g_dbg_mode >= 1 && g_dbg_mode <= 8) {
    const bool tex = textured_command(gp0_cmd_buf);
    const int tagged = psx_ws_prim_is_tagged();
    bool match = false;
    switch (g_dbg_mode) {
      case 1: match = known && g_dbg_lo < g_dbg_hi && (src & 0x1FFFFFFFu) >= g_dbg_lo && (src & 0x1FFFFFFFu) <= g_dbg_hi; break;
      // The upper half of the third word holds the CLUT in textured polygons and rectangles alike.
      case 2: match = tex && (gp0_cmd_buf[2] >> 16) == (g_dbg_clut & 0xFFFFu); break;
      case 3: match = tex && ((gp0_cmd_buf[4] >> 16) & 0x1FFu) == (g_dbg_clut & 0x1FFu); break;
      case 4: match = tagged != 0; break;
      case 5: match = tex && !tagged; break;
      case 6: match = tex; break;
      case 7: match = true; break;
      case 8: match = !tex; break;
    }
    if (!match) return 0;
    s_dbg_match_n++;
    if (tagged) s_dbg_match_tagged++;
    return 1;
  }
  const uint32_t op = gp0_cmd_buf[0] >> 24;
  if (ws_nw_textured_edges_on() && op >= 0x20 && op <= 0x3F && (op & 0x04)) return 2;
  // With the phase switch on, everything before the first Gouraud polygon is backdrop. With it
  // off, a command must come before that point and also be tagged.
  if (s_phase) return s_bg_phase_over ? 0 : 1;
  if (s_bg_phase_over) return 0;
  if (g_ws.mode == 0 || !known) return 0;
  return psx_ws_prim_is_tagged();
}

// Takes the address of the word before the command, hence a + 4 throughout. Tagging the same
// packet again refreshes its entry.
void gpu_ws_tag_background_prim(uint32_t a) {
  s_bg_stats.tag_calls++;
  uint32_t words[12], n = 0;
  // The address 0xFFFFFFFC is refused because adding 4 would wrap to 0.
  if (!widened() || (a & 3) || a == 0xFFFFFFFCu || !ws_hud_command_words(a + 4, words, &n)) {
    s_bg_stats.tag_rejected++;
    return;
  }
  const uint32_t op = words[0] >> 24;
  // Accepts opaque polygons and opaque-or-raw textured rectangles 0x64 and 0x65; bit 1 of the
  // opcode marks semi-transparency.
  if (!((op >= 0x20 && op <= 0x3F && !(op & 0x02)) || op == 0x64 || op == 0x65)) {
    s_bg_stats.tag_rejected++;
    return;
  }
  const uint32_t key = psx_gpu_packet_key(a + 4);
  // Must stay the same formula as in psx_ws_prim_in_backdrop, or the lookup would probe other
  // slots.
  const uint32_t home = (key >> 2) & 0xFFFu;
  WsPacketTag* slot = &s_bg_tags[home];
  for (int k = 0; k < kProbes; k++) {
    WsPacketTag& e = s_bg_tags[(home + uint32_t(k)) & 0xFFFu];
    if (!e.used || e.key == key) {
      slot = &e;
      break;
    }
    // Remembers a stale slot but keeps probing for a free one or the same key. If none of the
    // eight qualifies, the home slot is overwritten, so a crowded table loses a tag instead of
    // growing.
    if (k >= 1 && !fresh(e.frame)) slot = &e;
  }
  *slot = WsPacketTag{key, ws_now(), 0, 1, 0, n, ws_packet_hash(words, n)};
  s_bg_stats.last_tag_frame = ws_now();
  s_bg_tags_used = 1;
  s_bg_tag_frame = ws_now();
}

int gpu_ws_background_stretch_active() { return s_bg_tags_used && gate() && fresh(s_bg_tag_frame) ? 1 : 0; }

void ws_backdrop_reset_tags() {
  // Clearing the used marks is enough, because the lookup skips unused slots before reading their
  // other fields.
  for (WsPacketTag& e : s_bg_tags) e.used = 0;
  s_bg_tags_used = 0;
}

// Moves the running counts aside and restarts them, so ws_dbg_gate_last_frame reports a finished
// interval while ws_backdrop_debug shows the counts still growing.
void psx_ws_dbg_gate_frame_snapshot() {
  s_dbg_last_match_n = s_dbg_match_n;
  s_dbg_last_match_tagged = s_dbg_match_tagged;
  s_dbg_match_n = s_dbg_match_tagged = 0;
}

void ws_dbg_gate_last_frame(uint32_t* matches, uint32_t* tagged) {
  if (matches) *matches = s_dbg_last_match_n;
  if (tagged) *tagged = s_dbg_last_match_tagged;
}

void ws_backdrop_debug(WsBackdropDebug* out) {
  if (!out) return;
  *out = WsBackdropDebug{s_phase, s_flat, s_nw_backdrop, s_bg_phase_over, s_last_3d_stamp, s_dbg_match_n,
                         s_dbg_match_tagged, s_bg_stats};
}

// ---- backdrop kinds found in guest code --------------------------------------------------------
// A title that computes a backdrop's position as camera x / 80 (the high
// word of a multiply by 0x66666667, shifted right by 5) and then adds two bounds to
// the quotient has its two bound instructions found here: the one adding the
// smaller immediate is the left edge (kind 1), the other the right (kind 2),
// the parameter the distance between them. Word indices of a window.

namespace {

// The traced load must compute exactly this address; no segment bits are masked off before the
// comparison.
constexpr uint32_t kCameraAddr = 0x1F800176u;

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline int32_t simm_of(uint32_t w) { return int16_t(w & 0xFFFF); }

// The register an instruction defines (0: none).
uint32_t defined_reg(uint32_t w) {
  // Covers shifts, moves from HI and LO, register and immediate arithmetic, loads, coprocessor
  // moves and JALR. JAL's link register is not reported; find_def ends at a call for that register
  // anyway.
  const uint32_t op = op_of(w), fn = fn_of(w);
  if (op == 0) {
    if (fn <= 7 || fn == 16 || fn == 18 || (fn >= 32 && fn <= 43) || fn == 9) return rd_of(w);
    return 0;
  }
  if ((op >= 8 && op <= 15) || (op >= 32 && op <= 38)) return rt_of(w);
  if ((op == 16 || op == 18) && rs_of(w) <= 2) return rt_of(w);
  return 0;
}

inline bool is_branch(uint32_t w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }
inline bool is_jump_or_branch(uint32_t w) {
  const uint32_t op = op_of(w);
  return op == 2 || op == 3 || is_branch(w) || (op == 0 && (fn_of(w) == 8 || fn_of(w) == 9));
}

// The nearest definition of x before position pos, at or after lo; -1 when
// the trace ends.
int find_def(const uint32_t* w, int n, int pos, uint32_t x, int lo) {
  int cur = pos;
  for (int guard = 0; guard < 2 * n; guard++) {
    if (cur - 1 >= lo && op_of(w[cur - 1]) == 2) {
      // Reached by a jump over the J: continue at the one branch to here.
      int from = -1, count = 0;
      for (int b = lo; b < n; b++)
        if (is_branch(w[b]) && b + 1 + simm_of(w[b]) == cur) from = b, count++;
      // With no branch, or several, arriving here, the path taken is ambiguous and the trace gives
      // up.
      if (count != 1) return -1;
      // Resumes after the branch's delay slot so that the slot itself is examined first: a branch
      // at 10 continues with cur = 12 and looks at word 11.
      cur = from + 2;
      if (cur > pos) return -1;
    }
    const int i = cur - 1;
    if (i < lo) return -1;
    const uint32_t d = defined_reg(w[i]);
    if (d == x && x != 0) return i;
    const bool jal = op_of(w[i]) == 3 || (op_of(w[i]) == 0 && fn_of(w[i]) == 9);
    // Under the MIPS calling convention only s0 to s7 (16 to 23) among these survive a call, so
    // other registers' earlier values cannot be relied on.
    if (jal && !(x >= 16 && x <= 23)) return -1;
    cur = i;
  }
  return -1;
}

// Evaluates a register built from LUI, ADDIU, ORI and plain copies; depth limits how many
// definitions are followed. LUI 0x6666 followed by ORI 0x6667 yields 0x66666667.
bool fold_constant(const uint32_t* w, int n, int pos, uint32_t x, int lo, int depth, uint32_t* out) {
  if (x == 0) {
    *out = 0;
    return true;
  }
  if (depth <= 0) return false;
  const int d = find_def(w, n, pos, x, lo);
  if (d < 0) return false;
  const uint32_t i = w[d], op = op_of(i);
  uint32_t v = 0;
  if (op == 15) {
    *out = (i & 0xFFFF) << 16;
    return true;
  }
  if (op == 9 || op == 13) {
    if (!fold_constant(w, n, d, rs_of(i), lo, depth - 1, &v)) return false;
    *out = op == 9 ? v + uint32_t(simm_of(i)) : v | (i & 0xFFFF);
    return true;
  }
  if (op == 0 && (fn_of(i) == 33 || fn_of(i) == 37) && (rs_of(i) == 0 || rt_of(i) == 0)) {
    const uint32_t other = rs_of(i) == 0 ? rt_of(i) : rs_of(i);
    return fold_constant(w, n, d, other, lo, depth - 1, out);
  }
  return false;
}

// Follows x back through added offsets, sums and copies until a halfword load from the camera
// address; steps bounds the recursion.
bool camera_trace(const uint32_t* w, int n, int pos, uint32_t x, int lo, int steps) {
  if (steps <= 0 || x == 0) return false;
  const int d = find_def(w, n, pos, x, lo);
  if (d < 0) return false;
  const uint32_t i = w[d], op = op_of(i);
  if (op == 33 || op == 37) {
    uint32_t base = 0;
    return fold_constant(w, n, d, rs_of(i), lo, 2, &base) && base + uint32_t(simm_of(i)) == kCameraAddr;
  }
  if (op == 8 || op == 9) return camera_trace(w, n, d, rs_of(i), lo, steps - 1);
  if (op == 0) {
    const uint32_t fn = fn_of(i);
    // Only the minuend is followed, so camera minus something qualifies and something minus camera
    // does not.
    if (fn == 35) return camera_trace(w, n, d, rs_of(i), lo, steps - 1);
    if (fn == 33 || (fn == 37 && (rs_of(i) == 0 || rt_of(i) == 0)))
      return camera_trace(w, n, d, rs_of(i), lo, steps - 1) || camera_trace(w, n, d, rt_of(i), lo, steps - 1);
  }
  return false;
}

// One bound computation: its word index, the immediate added (0 for a plain copy) and the register
// receiving the result.
struct BdUse {
  int at;
  int32_t imm;
  uint32_t dest;
};

// The two uses of the quotient register q after the SRA at s.
int find_uses(const uint32_t* w, int n, int s, uint32_t q, BdUse out[2]) {
  int found = 0, end = std::min(n - 1, s + 8);
  for (int j = s + 1; j <= end && found < 2; j++) {
    const uint32_t i = w[j], op = op_of(i), fn = fn_of(i);
    if (op == 2) {
      // The word after a jump is its delay slot and still executes, so the scan includes it and
      // ends there.
      end = std::min(end, j + 1);
      continue;
    }
    if (op == 1 || op == 3 || (op >= 4 && op <= 7)) break;
    BdUse u{-1, 0, 0};
    if ((op == 8 || op == 9) && rs_of(i) == q) {
      u = BdUse{j, simm_of(i), rt_of(i)};
    } else if (op == 0 && (fn == 33 || fn == 37) && rd_of(i) != q &&
               ((rs_of(i) == q && rt_of(i) == 0) || (rt_of(i) == q && rs_of(i) == 0))) {
      u = BdUse{j, 0, rd_of(i)};
    }
    if (u.at >= 0 && u.dest != 0 && (found == 0 || u.dest != out[0].dest)) {
      out[found++] = u;
      // A copy followed by the sign-fix sequence: skip it and look further.
      if (op == 0 && j + 5 < n) {
        const uint32_t c = u.dest;
        const uint32_t addiu = w[j + 3];
        // These words test the sign of the quotient's low half, zero the copy if it is negative
        // and set q to the copy plus an immediate. Left unskipped, that rewrite of q would end the
        // scan before a second use.
        if (w[j + 1] == ((q << 16) | (q << 11) | (16u << 6)) && w[j + 2] == ((1u << 26) | (q << 21) | (1u << 16) | 3u) &&
            op_of(addiu) == 9 && rt_of(addiu) == q && rs_of(addiu) == c && w[j + 4] == ((c << 11) | 33u) &&
            w[j + 5] == addiu) {
          j += 5;
          end = std::min(n - 1, u.at + 14);
        }
      }
      continue;
    }
    // Before the first use, a sum or difference involving q becomes the new q; division by a
    // constant typically corrects the shifted value by the sign this way.
    if (found == 0 && op == 0 && ((fn == 33 && rs_of(i) != 0 && rt_of(i) != 0 && (rs_of(i) == q || rt_of(i) == q)) ||
                                  (fn == 35 && (rs_of(i) == q || rt_of(i) == q)))) {
      q = rd_of(i);
      continue;
    }
    const uint32_t d = defined_reg(i);
    // Once q or the first result is overwritten, later instructions no longer speak of the same
    // bounds.
    if (d != 0 && (d == q || (found > 0 && d == out[0].dest))) break;
  }
  return found;
}

}  // namespace

// Returns the kind of the instruction at index, or 0, and writes param only on a match. The window
// is scanned afresh on each call, so nothing is cached between windows.
int psx_ws_backdrop_kind_at(const uint32_t* w, int n, int index, int* param) {
  struct Site {
    int at, kind, param;
  } sites[32];
  int ns = 0;
  for (int m = 0; m < n && ns < 32; m++) {
    const uint32_t i = w[m];
    if (op_of(i) != 0 || fn_of(i) != 24 || rs_of(i) == rt_of(i)) continue;
    const int lo = std::max(0, m - 47);
    bool ok = false;
    // The constant may be in either operand of the MULT, so both orders are tried.
    for (int order = 0; order < 2 && !ok; order++) {
      const uint32_t a = order ? rt_of(i) : rs_of(i), b = order ? rs_of(i) : rt_of(i);
      uint32_t k = 0;
      ok = fold_constant(w, n, m, a, lo, 3, &k) && k == 0x66666667u && b != 0 && camera_trace(w, n, m, b, 0, 8);
    }
    if (!ok) continue;
    uint32_t q0 = 0;
    int s = -1;
    uint32_t q = 0;
    for (int j = m + 2; j < n && j <= m + 2 + 16; j++) {
      const uint32_t x = w[j];
      if (is_jump_or_branch(x)) break;
      if (op_of(x) == 0 && fn_of(x) == 16) q0 = rd_of(x);
      // The constant is about 2^33 / 5, so the high word shifted by 5 divides by 80: for 800 the
      // high word is 320 and the result 10.
      if (op_of(x) == 0 && fn_of(x) == 3 && q0 != 0 && rt_of(x) == q0 && ((x >> 6) & 31) == 5) {
        q = rd_of(x);
        s = j;
        break;
      }
    }
    if (s < 0 || q == 0) continue;
    BdUse uses[2];
    if (find_uses(w, n, s, q, uses) != 2) continue;
    const int32_t Q = uses[0].imm, R = uses[1].imm;
    // Equal immediates give no left or right edge to tell apart.
    if (R == Q) continue;
    // Immediates -8 and then 40 make the first use kind 1 and the second kind 2, both with
    // parameter 48.
    const int first = R - Q > 0 ? 1 : 2, p = std::abs(R - Q);
    sites[ns++] = Site{uses[0].at, first, p};
    if (ns < 32) sites[ns++] = Site{uses[1].at, 3 - first, p};
  }
  for (int k = 0; k < ns; k++)
    if (sites[k].at == index) {
      if (param) *param = sites[k].param;
      return sites[k].kind;
    }
  return 0;
}
