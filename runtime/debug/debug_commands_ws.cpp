// Widescreen engine commands: tune the dome and far-geometry thresholds, the
// backdrop stretch and margin, native-wide drawing, the x margin and the
// HUD tagging mode, and read the engine's counters, rings,
// UI groups and primitive census; plus the background-layer column refresh
// switch. Settings last until changed again or the process ends. The
// display aspect (ws_aspect) answers from runtime/host.
#include "runtime/debug/debug_host_hooks.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/widescreen/widescreen.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Stands for "field not sent" where negative values carry a meaning, so the usual -1 default would
// hide a real setting: a backdrop margin of -1 or -2 is valid. A request that sends exactly this
// number is treated as a plain query.
constexpr int kAbsent = -123456789;

// There is no read-only form: missing fields take their defaults, so a bare ws_dome switches the
// expansion on at 16:9. The reply echoes the request's numbers, with on reduced to 0 or 1, and
// does not read them back from the engine.
void cmd_ws_dome(int id, const char* req) {
  const int on = json_get_int(req, "on", 1), num = json_get_int(req, "num", 16), den = json_get_int(req, "den", 9);
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

void cmd_ws_dome_probe(int id, const char* req) {
  const int on = json_get_int(req, "on", -1), thr = json_get_int(req, "thr", -1);
  // The probe is touched only when on is sent. A thr sent without on is ignored, and on without
  // thr passes -1 as the threshold.
  if (on >= 0) gte_dome_probe(on, thr);
  // Bounds all three stack arrays and is passed to the dump as its limit, so a reply lists at most
  // 256 functions. Raise it here and the arrays and the limit stay in step.
  constexpr int kMax = 256;
  uint32_t addr[kMax];
  int counts[kMax], max_sz[kMax];
  const int n = gte_dome_probe_dump(addr, counts, max_sz, kMax);
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  for (int i = 0; i < n; i++)
    debug_appendf(out, "%s{\"ra\":\"0x%08X\",\"n\":%d,\"max_sz\":%d}", i ? "," : "", addr[i], counts[i], max_sz[i]);
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_ws_far_threshold(int id, const char* req) {
  const int t = json_get_int(req, "t", kAbsent);
  // Runs before the stats and the threshold are read, so the reply shows the value the engine
  // holds after the change. Without t the command only reports.
  if (t != kAbsent) gte_ws_set_far_threshold(t);
  int mn = 0, mx = 0, n = 0, far = 0;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}",
                        id, gte_ws_get_far_threshold(), mn, mx, n, far);
}

// Each field is optional and a bare call only reports. The pct written here is the same global
// that ws_backdrop_stretch sets, so either command changes the other's result. The on flag is
// reported but can only be changed through ws_backdrop_stretch.
void cmd_ws_dbg_stretch(int id, const char* req) {
  const int mode = json_get_int(req, "mode", -1), pct = json_get_int(req, "pct", -1);
  uint32_t v = 0;
  if (mode >= 0) g_dbg_mode = mode;
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  // For lo, hi and clut the return value tells whether the field was read, not a reserved number,
  // so 0 can be set like any other value. The shared v is copied only after a successful read,
  // which keeps one field's value from leaking into the next.
  if (debug_read_addr(req, "lo", &v)) g_dbg_lo = v;
  if (debug_read_addr(req, "hi", &v)) g_dbg_hi = v;
  if (debug_read_addr(req, "clut", &v)) g_dbg_clut = v;
  uint32_t matched = 0, tagged = 0;
  ws_dbg_gate_last_frame(&matched, &tagged);
  GlWideBackdropDebug gl{};
  gl_renderer_wide_backdrop_debug(&gl);
  // Only the low 16 bits of clut are printed, while the global keeps all 32: a clut of 0x12345678
  // is reported as 5678.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                        "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%llu}",
                        id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi,
                        g_dbg_clut & 0xFFFFu, matched, tagged, (unsigned long long)gl.applied);
}

// Negative means "leave alone" for all four fields, so none of them can be set below zero from
// here, and a bare call is a pure query. The dbg part of the reply comes from the GL renderer and
// from the backdrop range globals.
void cmd_ws_backdrop_stretch(int id, const char* req) {
  const int on = json_get_int(req, "on", -1), pct = json_get_int(req, "pct", -1);
  const int thresh = json_get_int(req, "thresh", -1), mode = json_get_int(req, "mode", -1);
  if (on >= 0) g_ws_bd_stretch_on = on ? 1 : 0;
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
  if (mode >= 0) g_ws_bd_phase_mode = mode;
  GlWideBackdropDebug gl{};
  gl_renderer_wide_backdrop_debug(&gl);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%llu,"
      "\"prims\":%llu,\"wide_cur\":%u,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"0x%08X\",\"bd_hi\":\"0x%08X\","
      "\"src_lo\":\"0x%08X\",\"src_hi\":\"0x%08X\"}}",
      id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
      (unsigned long long)gl.applied, (unsigned long long)gl.prims, gl.wide_cur, gl.base, gl.wide_w, gl.off,
      g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void cmd_ws_backdrop_margin(int id, const char* req) {
  const int m = json_get_int(req, "m", kAbsent);
  if (m != kAbsent) g_ws_bd_margin = m;
  const int g = g_ws_bd_margin;
  // The test for -2 must come before the one for negative numbers, or adaptive would be reported
  // as whole-row. So -2 gives adaptive, -1 whole-row, 0 off and 8 widen-cols.
  const char* mode = g == -2 ? "adaptive" : g < 0 ? "whole-row" : g > 0 ? "widen-cols" : "off";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g, mode);
}

void cmd_ws_backdrop_ring(int id, const char*) {
  constexpr int kSize = 512 * 200 + 64;
  // About 100 KB, so it goes on the heap. The nothrow form returns null when memory runs out,
  // which lets the command answer with an error instead of throwing out of the handler.
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kSize]);
  if (!buf) return debug_reply_error(id, "alloc failed");
  const int n = psx_ws_backdrop_ring_json(buf.get(), kSize);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%.*s}", id, n, buf.get());
}

void cmd_ws_nw(int id, const char* req) {
  const int on = json_get_int(req, "on", -1), pc = json_get_int(req, "projection_correction", -1);
  // The host may leave either hook unset. Without the setter the request is skipped, and without
  // the getter native_wide is reported as 0, so a 0 can mean "off" or "no hook". The projection
  // correction does not go through the hooks and is set independently.
  if (on >= 0 && g_debug_host_hooks.set_native_wide) g_debug_host_hooks.set_native_wide(on);
  if (pc >= 0) psx_mod_set_native_wide_projection_correction(pc);
  uint64_t vertices = 0;
  const int corr = gpu_ws_native_wide_projection_correction(&vertices);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                        "\"projection_correction\":%d,\"projection_vertices\":%llu,\"nclip_rescues\":%llu,"
                        "\"oversize_triangles\":%llu}",
                        id, g_debug_host_hooks.native_wide ? g_debug_host_hooks.native_wide() : 0, gpu_ws_mode(), ws_nw_extra(), corr,
                        (unsigned long long)vertices, (unsigned long long)gpu_ws_native_wide_nclip_rescues(),
                        (unsigned long long)gl_renderer_wide_triangle_recovery_count());
}

// Starts with a comma and leaves the outer object open, so the caller must already have written a
// field and must add the closing brace itself.
void append_tag_stats(std::string& out, const char* name, const WsTagStats& s) {
  debug_appendf(out,
                ",\"%s\":{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                name, (unsigned long long)s.tag_calls, (unsigned long long)s.tag_rejected,
                (unsigned long long)s.hit, (unsigned long long)s.stale, (unsigned long long)s.guard_mismatch,
                s.last_tag_frame, s.last_hit_frame);
}

void cmd_ws_tag_stats(int id, const char*) {
  WsTagStats hud{}, bg{}, hud_roles{}, world_roles{};
  gpu_ws_get_tag_stats(&hud, &bg);
  gpu_ws_get_role_stats(&hud_roles, &world_roles);
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"frame\":%llu", id, (unsigned long long)s_frame_count);
  append_tag_stats(out, "hud", hud);
  append_tag_stats(out, "background", bg);
  append_tag_stats(out, "hud_roles", hud_roles);
  append_tag_stats(out, "world_roles", world_roles);
  out += "}";
  debug_server_send_line(out.c_str());
}

void cmd_ws_census(int id, const char* req) {
  char action[16];
  // Any other action, or none, falls through to the dump form below, which then asks for start and
  // end.
  if (json_get_str(req, "action", action, sizeof action) && (!std::strcmp(action, "on") || !std::strcmp(action, "off"))) {
    // The second letter is enough because the test above lets only "on" and "off" through. A
    // further action word would need a full comparison here.
    const int on = gpu_ws_census_set(action[1] == 'n');
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                                 (unsigned long long)gpu_ws_census_seq());
  }
  char start[32], end[32];
  // These strings serve only to check that both fields are present; the values are parsed
  // separately by debug_field_u64.
  if (!json_get_str(req, "start", start, sizeof start) || !json_get_str(req, "end", end, sizeof end))
    return debug_reply_error(id, "missing start/end (or action on|off)");
  // Both bounds are cut to 32 bits, so a start of 0x100000005 becomes 5. The reply gives the
  // bounds as used.
  const uint32_t lo = uint32_t(debug_field_u64(req, "start", 0)), hi = uint32_t(debug_field_u64(req, "end", 0));
  char out[512];
  // A missing or empty out selects the default name, which is relative to the working directory of
  // the process.
  if (!json_get_str(req, "out", out, sizeof out) || !out[0]) std::strcpy(out, "psx_census.csv");
  const uint32_t rows = gpu_ws_census_dump(lo, hi, out);
  // All bits set marks a file that could not be opened, so 0 rows is still a successful dump.
  if (rows == 0xFFFFFFFFu) return debug_reply_error(id, "census dump: cannot open file");
  char esc[1024];
  // A backslash or quote in the path, as in a Windows path, would otherwise break the JSON reply.
  json_escape_string(esc, sizeof esc, out);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%u,\"start\":%u,\"end\":%u,\"out\":\"%s\",\"seq\":%llu}", id,
                        rows, lo, hi, esc, (unsigned long long)gpu_ws_census_seq());
}

void cmd_ws_aspect_cone_site(int id, const char* req) {
  uint32_t addr = 0;
  if (!debug_read_addr(req, "address", &addr)) return debug_reply_error(id, "missing address");
  WsAspectConeSiteDebug d{};
  if (!gpu_ws_get_aspect_cone_site_debug(addr, &d)) return debug_reply_error(id, "aspect-cone site not configured");
  // The counters have no names here: their position alone ties them to the reply keys, from calls
  // at index 0 to queue_reject at index 7. A change to the order in the engine must be repeated in
  // the format string.
  const uint64_t* c = d.counters;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                        "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                        "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                        id, d.address, (unsigned long long)c[0], (unsigned long long)c[1], (unsigned long long)c[2],
                        (unsigned long long)c[3], (unsigned long long)c[4], (unsigned long long)c[5],
                        (unsigned long long)c[6], (unsigned long long)c[7]);
}

void cmd_ws_margin(int id, const char* req) {
  // Here -2 means the value was not sent, because -1 is a real request that clears the override.
  const int v = json_get_int(req, "value", -2);
  if (v == -2) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
  gpu_ws_set_margin_override(v);
  WsDebugInfo w{};
  gpu_ws_get_debug(&w);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                        "\"active\":%d}",
                        id, gpu_ws_margin_override(), w.x_margin, w.activation_margin, w.active);
}

void cmd_ws_hud_mode(int id, const char* req) {
  const int v = json_get_int(req, "tag_rects", -1);
  // A missing field reads as -1 and fails the same test as a bad value, so this command cannot be
  // used as a query.
  if (v != 0 && v != 1) return debug_reply_error(id, "missing tag_rects (0|1)");
  gpu_ws_set_nw_hud_tag_rects(v);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, gpu_ws_nw_hud_tag_rects());
}

void cmd_ws_ui_groups(int id, const char*) {
  constexpr int kSize = 2048 * 240 + 8 * 130 + 1024;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kSize]);
  if (!buf) return debug_reply_error(id, "alloc failed");
  const int n = psx_ws_ui_groups_json(buf.get(), kSize);
  // The text goes straight into the outer object, so it must bring its own keys, unlike the ring
  // text in ws_backdrop_ring, which is the value of one key.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%.*s}", id, n, buf.get());
}

void cmd_qzv6_freshfix(int id, const char* req) {
  const int on = json_get_int(req, "on", -1), validate = json_get_int(req, "validate", 0);
  if (on >= 0) gpu_ws_qzv6_set_freshfix(on);
  // Without a positive validate no check runs, and the reply carries a total of 0 and a bad of -1.
  // When both fields are sent, the check runs after the switch has been set.
  int total = 0, bad = -1;
  if (validate > 0) total = gpu_ws_qzv6_validate(&bad);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
                        "\"validate_bad\":%d}",
                        id, gpu_ws_qzv6_freshfix_get(), gpu_ws_qzv6_refill_cols(), total, bad);
}

}  // namespace

// The null pair ends the table, so new commands go above it. In C++ a const array at namespace
// scope is private to its file unless already declared extern, so the other files can link to this
// one only through such a declaration in an included header.
const DebugCommand g_debug_ws_commands[] = {
    {"ws_dome", cmd_ws_dome},
    {"ws_dome_probe", cmd_ws_dome_probe},
    {"ws_far_threshold", cmd_ws_far_threshold},
    {"ws_dbg_stretch", cmd_ws_dbg_stretch},
    {"ws_backdrop_stretch", cmd_ws_backdrop_stretch},
    {"ws_backdrop_margin", cmd_ws_backdrop_margin},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring},
    {"ws_nw", cmd_ws_nw},
    {"ws_tag_stats", cmd_ws_tag_stats},
    {"ws_census", cmd_ws_census},
    {"ws_aspect_cone_site", cmd_ws_aspect_cone_site},
    {"ws_margin", cmd_ws_margin},
    {"ws_hud_mode", cmd_ws_hud_mode},
    {"ws_ui_groups", cmd_ws_ui_groups},
    {"qzv6_freshfix", cmd_qzv6_freshfix},
    {nullptr, nullptr},
};
