// The session's own debug commands: what the debug server can ask only of
// the host (its video settings and window, its presents, the on-screen
// text, the fast paths, synthetic keys, buttons and mouse, the pause stack,
// the runtime menu and the disc tray). Each table joins the server's dispatcher from a static
// initialiser of the host file that keeps the state it reads, so a program
// that links that file answers its commands; the replies are the server's
// own format. Emulation thread only, inside debug_server_poll.
#include "runtime/host/host_debug_commands.h"

#include "runtime/core/core_hooks.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_png.h"
#include "runtime/debug/debug_server.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/mdec.h"
#include "runtime/host/host_audio.h"
#include "runtime/host/host_disc_tray.h"
#include "runtime/host/host_dynres.h"
#include "runtime/host/host_events.h"
#include "runtime/host/host_fast_forward.h"
#include "runtime/host/host_menu.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_pause.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_session.h"
#include "runtime/host/host_video.h"
#include "runtime/platform/json_out.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/audio_out.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Each command handler reads its fields from the request's JSON text, calls the host, graphics,
// disc or pad layer, and sends one JSON line that carries the request's id. Replies of a fixed
// shape go out through debug_server_send_fmt, while lists of unknown length are built in a
// std::string and sent whole with debug_server_send_line. A request that cannot be served answers
// either through debug_reply_error or with "ok" false and the current state. The handlers keep
// nothing between calls, and they are file-local, so the dispatcher reaches them through the name
// tables at the end.
constexpr auto appendf = debug_appendf;

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- video settings, window and display aspect (host_video.cpp) ---------------------------

// The host's video resolution, and the OpenGL renderer's scale figures when
// it answers. Dynamic resolution is not part of this build: its fields
// answer off (0).
void cmd_video_info(int id, const char*) {
  // Every output starts at 0, so a figure that the call below does not write is reported as 0.
  int effective = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, px_w = 0, px_h = 0;
  psx_video_resolution_info(&effective, &ref_lines, &requested, &hidpi, &win_w, &win_h, &px_w, &px_h);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // The scale is held to at least 1, so internal_lines never falls below the display height: 240
  // lines at scale 4 report 960, and at scale 0 still 240.
  const int scale = gr_scale() > 1 ? gr_scale() : 1;
  static const char* const kBackends[] = {"software", "opengl", "vulkan"};
  const int be = gr_backend();
  GlScaleInfo gl{};
  // The renderer is asked for its figures only when OpenGL is the active backend, and gl_on is 1
  // only when it also answered.
  const int gl_on = be == kGrBackendOpenGl && gl_renderer_scale_info(&gl) ? 1 : 0;
  // Clears whatever a refused call may have written, so that all the gl fields read 0 together
  // when "gl" is 0.
  if (!gl_on) gl = GlScaleInfo{};
  const int swap = gl_on ? gl_renderer_get_swap_interval() : 0;
  int dyn_on = 0, dyn_level = 0, dyn_floor = 0, dyn_ceiling = 0;
  // These four values become "dynamic", "level", "floor" and "alloc_scale", in that order; the
  // last is the ceiling under another name.
  psx_dynres_summary(&dyn_on, &dyn_level, &dyn_floor, &dyn_ceiling);
  // The arguments pair with the format by position alone, so a new field has to be added at the
  // same place in both lists. A backend number outside 0..2 is shown as "software" instead of
  // indexing past the name table, and hr_scale falls back to the general scale when OpenGL gave no
  // figures.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
      "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
      "\"internal_lines\":%d,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
      "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
      "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,"
      "\"display_x\":%d,\"display_y\":%d,\"display_w\":%d,\"display_h\":%d,\"hr_scale\":%d,\"windowed\":%d,"
      "\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
      "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
      id, dyn_on, dyn_level, dyn_floor, dyn_ceiling, be >= 0 && be < 3 ? kBackends[be] : "software", g_video_internal_res, ref_lines, requested,
      effective, gr_texture_filter(), d.height * scale, gl_on, gl.max_dim, gl.max_scale, swap, gl.clamp_reason,
      gl.alloc_retries, gl.budget_mib, gl.surface_w, gl.surface_h, hidpi, win_w, win_h, px_w, px_h, d.x, d.y,
      d.width, d.height, gl_on ? gl.hr_scale : scale, gl.windowed, gl.window_x, gl.window_width, gl.window_surface_w,
      gl.window_surface_h, gl.window_grows, gl.window_count, gl.window_mib);
}

// Changes the internal resolution and supersampling at once.
void cmd_video_set(int id, const char* req) {
  // The marker for a missing field has to lie outside both accepted ranges; the usual -1 will not
  // do, because -1 and -2 are valid internal resolutions.
  constexpr int kAbsent = -1000000;
  const int ir = json_get_int(req, "internal_resolution", kAbsent);
  const int ss = json_get_int(req, "supersample", kAbsent);
  if (ir == kAbsent && ss == kAbsent)
    return debug_reply_error(id, "video_set needs internal_resolution and/or supersample");
  // Both values are checked before anything is applied, so a request with one good and one bad
  // field changes nothing. Zero is refused along with 8641 and above.
  if (ir != kAbsent && !(ir == 1 || ir == -1 || ir == -2 || (ir >= 2 && ir <= 8640)))
    return debug_reply_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
  // Supersampling is counted in thousandths, so 1500 asks for a factor of 1.5.
  if (ss != kAbsent && (ss < 1000 || ss > 4000))
    return debug_reply_error(id, "invalid supersample (1000..4000 thousandths)");
  // Starts from the settings in use, so a field the request leaves out, and any other member of
  // the record, goes back unchanged.
  PsxHostVideoSettings v{};
  psx_video_current(&v);
  if (ir != kAbsent) v.internal_resolution = ir;
  if (ss != kAbsent) v.supersample = ss;
  const int result = psx_video_apply_live(&v);
  int applied_ir = 0, applied_ss = 0, live_capable = 0, live_failed = 0;
  // Read after the change, so the reply can show the values asked for beside those really in use;
  // the two differ while a restart is pending.
  psx_video_resolution_applied(&applied_ir, &applied_ss, &live_capable, &live_failed);
  // A change the running renderer could not take waits for its restart.
  const int restart = (result & 0x7) ? 1 : 0;
  // "restart" reports on this request alone, whereas "restart_pending" is also 1 when the
  // resolution query reports a failed live change.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"restart\":%d,\"internal_resolution\":%d,\"supersample\":%d,"
      "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,\"restart_pending\":%d}",
      id, restart, v.internal_resolution, v.supersample, applied_ir, applied_ss, live_capable,
      restart || live_failed ? 1 : 0);
}

void cmd_scanline(int id, const char* req) {
  double strength = 0;
  // The present state is the starting value, so a request with neither field sets the scanlines to
  // what they already are and works as a query.
  int on = psx_video_get_scanlines(&strength);
  // A negative or missing "on" keeps the current state; any other non-zero number counts as on.
  const int want = json_get_int(req, "on", -1);
  if (want >= 0) on = want ? 1 : 0;
  const int pct = json_get_int(req, "pct", -1);
  // An out-of-range strength is passed as -1, which keeps the current one.
  psx_video_set_scanlines(on, pct >= 0 && pct <= 100 ? pct / 100.0 : -1.0);
  // Reads the state back so the reply shows what the host kept. Rounding matters in the reply:
  // 0.29 * 100.0 comes out just under 29 in binary floating point, and a plain cast to int would
  // report 28.
  on = psx_video_get_scanlines(&strength);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, on,
                        int(std::lround(strength * 100.0)));
}

void cmd_window_size(int id, const char* req) {
  const int w = json_get_int(req, "w", -1), h = json_get_int(req, "h", -1);
  // The window and size checks are left to the host call, which gives one failure result for
  // either cause; that is why the error text names both conditions.
  if (!psx_debug_window_size(w, h)) return debug_reply_error(id, "need a window and 64<=w,h<=16384");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void cmd_display_aspect(int id, const char* req) {
  // The default of -1 tells a missing term from a given one. With only one term given, the other
  // stays -1 and fails the range check further down, so half a ratio is an error and not a query.
  const int num = json_get_int(req, "num", -1), den = json_get_int(req, "den", -1);
  const int adaptive = json_get_int(req, "adaptive", 0) ? 1 : 0;
  // Neither term given (both at their default): the aspect in use, unchanged.
  if (num == -1 && den == -1)
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id,
                                 g_video_aspect_num, g_video_aspect_den, g_ws_adaptive_view ? 1 : 0);
  // The range test comes first in the chain, so the conversion to unsigned never sees a negative
  // term. The host call has the last word and may still refuse a ratio whose terms are in range.
  if (num < 1 || num > 99 || den < 1 || den > 99 || !psx_debug_display_aspect(unsigned(num), unsigned(den), adaptive))
    return debug_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void cmd_ws_aspect(int id, const char* req) {
  // Unlike display_aspect this command has no query form: a missing term reads as 0 and is
  // refused. The adaptive flag is passed as 0, so a successful call also asks for a fixed view.
  const int num = json_get_int(req, "num", 0), den = json_get_int(req, "den", 0);
  if (num <= 0 || den <= 0 || !psx_debug_display_aspect(unsigned(num), unsigned(den), 0))
    return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
  // Answers with the host's own aspect variables and not with the request's numbers.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, g_video_aspect_num, g_video_aspect_den);
}

// ---- presents, load transitions and the present cadence (host_present.cpp) -----------------

constexpr int kPresentRing = 4096;

void cmd_present_ring(int id, const char* req) {
  // Asks for the newest n entries, 300 by default, held between 1 and the 4096 of kPresentRing.
  const int n = clamp_int(json_get_int(req, "n", 300), 1, kPresentRing);
  const uint64_t total = present_ring_total();
  // Sequence numbers count from 0 over the whole run. With total 1000 and n 300 the list starts at
  // 700; with total 120 the test keeps the unsigned subtraction from wrapping and the list starts
  // at 0.
  const uint64_t first = total > uint64_t(n) ? total - uint64_t(n) : 0;
  std::string out;
  // The list can reach several hundred kilobytes. Running out of memory becomes an error reply
  // here, and since nothing is sent inside the try block the client still gets a single answer.
  try {
    // 96 bytes an entry is only an estimate that saves repeated growth; longer entries still fit,
    // because the string grows as needed.
    out.reserve(64 + size_t(total - first) * 96);
    char head[96];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                  (unsigned long long)total);
    out = head;
    // The comma follows entries actually written and not the sequence number, so a skipped first
    // entry leaves no stray comma in the array.
    bool comma = false;
    for (uint64_t seq = first; seq < total; ++seq) {
      PresentRingEntry e{};
      // An entry the ring cannot supply is left out. Clients can see the gap because each row
      // begins with its own sequence number.
      if (!present_ring_get(seq, &e)) continue;
      char line[192];
      // Each entry is a bare array to keep the reply short, so its reader finds the values by
      // position and the order here is part of the format.
      std::snprintf(line, sizeof line, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%u,%d,%u,%u,%u]", comma ? "," : "",
                    (unsigned long long)seq, e.frame, present_kind_name(e.kind), e.width, e.height,
                    e.presented_width, e.nw_offset, e.wide_fallback, e.game_mode, e.native43, e.frames_since_tag,
                    e.gte_verts_prev, e.overhang_prev, e.backdrop_recent);
      out += line;
      comma = true;
    }
    out += "]}";
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "alloc failed");
  }
  debug_server_send_line(out.c_str());
}

void cmd_load_transitions(int id, const char* req) {
  int count = json_get_int(req, "count", 128);
  // The count is held to 1..512, so a zero or negative request still returns the newest edge, if
  // there is one.
  count = count < 1 ? 1 : count > 512 ? 512 : count;
  const uint64_t total = load_transition_total();
  // The same window as in present_ring: a total of 600 with the default count of 128 starts at
  // 472.
  const uint64_t from = total > uint64_t(count) ? total - uint64_t(count) : 0;
  std::string out =
      "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(total) + ",\"edges\":[";
  bool first = true;
  for (uint64_t s = from; s < total; ++s) {
    LoadTransitionEntry e;
    // Edges that can no longer be read are skipped, and "first" changes only after a written entry
    // so the commas stay right.
    if (!load_transition_get(s, &e)) continue;
    char entry[192];
    std::snprintf(entry, sizeof entry,
                  "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                  first ? "" : ",", (unsigned long long)s, e.frame, e.host_ms, unsigned(e.read), unsigned(e.load),
                  unsigned(e.turbo), unsigned(e.load_run));
    out += entry;
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_perf(int id, const char* req) {
  char fragment[512];
  // An empty fragment is the "no figures" case, so the buffer must hold a valid empty string even
  // if the call writes nothing.
  fragment[0] = 0;
  // Both numbers go to the telemetry as given, 0 when missing; whether the request also resets the
  // figures is decided by its "reset" field.
  psx_video_telemetry_cadence_json(json_get_int(req, "window_ms", 0), json_get_int(req, "reset", 0), fragment,
                                   int(sizeof fragment));
  // The separating comma is printed only with a fragment behind it, since a trailing comma would
  // make the reply invalid JSON.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, fragment[0] ? "," : "", fragment);
}

// ---- display timing (host_pacing.cpp) --------------------------------------------------------

void cmd_display_timing(int id, const char*) {
  char frag[2048];
  frag[0] = 0;
  const int n = psx_display_timing_json(frag, int(sizeof frag));
  // A fragment that failed or did not fit is dropped whole, because JSON cut in the middle would
  // spoil the entire line. A length of 2047 just fits with its terminator; 2048 does not. The
  // reply then still says ok but carries no timing fields.
  if (n <= 0 || size_t(n) >= sizeof frag) frag[0] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, frag[0] ? "," : "", frag);
}

// ---- on-screen text (host_osd.cpp) -----------------------------------------------------------

// The host's on-screen text image: 32-bit pixels whose low 24 bits are
// 0xRRGGBB (the top byte is the presenter's alpha and is dropped).
void cmd_host_osd_shot(int id, const char* req) {
  char buf[512];
  // An empty path is refused just like a missing one, before the image is looked up.
  if (!json_get_str(req, "path", buf, sizeof buf) || !buf[0]) return debug_reply_error(id, "need path");
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  // Checks the pointer and both dimensions as well as the result, so the PNG writer never gets an
  // empty image.
  if (!host_osd_image(&px, &w, &h) || !px || w <= 0 || h <= 0) return debug_reply_error(id, "no host OSD text image");
  // The writer returns null on success and otherwise the error text, which is passed on unchanged.
  if (const char* err = debug_write_xrgb_png(buf, px, w, h, "png write failed")) return debug_reply_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

// The transient message the window shows now ("" when none): what a
// player reads of a failure told in the window.
void cmd_osd_message(int id, const char*) {
  // The message is free text, so quotes and control characters have to be escaped before it is
  // placed inside the JSON string.
  char text[1024];
  json_escape_string(text, sizeof text, host_osd_message());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"text\":\"%s\"}", id, text);
}

// ---- fast forward, load turbo, the sound sink and the movie skip (host_fast_forward.cpp) -----

void cmd_turbo(int id, const char* req) {
  // "enabled" wins when both names are present. Presence is tested separately because json_get_int
  // would turn a missing field into its default of 0, and a malformed request would then switch
  // turbo off.
  const char* key = debug_has_field(req, "enabled") ? "enabled" : debug_has_field(req, "on") ? "on" : nullptr;
  if (!key) return debug_reply_error(id, "missing enabled");
  // Any non-zero number is stored as 1, so the latch and the reply hold only 0 or 1.
  g_manual_turbo_latched = json_get_int(req, key, 0) != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_manual_turbo_latched);
}

void cmd_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_manual_turbo_latched);
}

void cmd_turbo_loads(int id, const char* req) {
  const int n = json_get_int(req, "n", -1);
  // Only 0 and 1 change the setting. Any other number, or none, leaves it alone, which makes the
  // bare command a query.
  if (n == 0 || n == 1) g_turbo_loads_enabled = n;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                        "\"turbo_frames\":%llu}",
                        id, g_turbo_loads_enabled, cdrom_load_in_progress() ? 1 : 0, fntrace_is_game_started() ? 1 : 0,
                        (unsigned long long)g_turbo_loads_frames);
}

void cmd_turbo_audio_sink(int id, const char* req) {
  const int n = json_get_int(req, "n", -1);
  // The same rule as turbo_loads: a value other than 0 or 1 only reports. "enabled" is this
  // setting, while "active" is separate state that the command never writes.
  if (n == 0 || n == 1) g_turbo_audio_sink_enabled = n;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                        g_turbo_audio_sink_enabled, g_turbo_audio_sink_active,
                        (unsigned long long)g_turbo_audio_sink_frames);
}

void cmd_fmv_state(int id, const char*) {
  const char* path = host_game_config_path();
  char shown[1024];
  // The configuration path is escaped because a Windows path contains backslashes; a missing path
  // is shown as the text (null).
  json_escape_string(shown, sizeof shown, path ? path : "(null)");
  MdecDebugState m{};
  mdec_debug_get_state(&m);
  // A negative result means there is no pad word to show and is reported as 0xFFFF. Pad bits are
  // active low on this console, so that value reads as no button held.
  const int pad = sio_get_pad_buttons_slot(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,"
                        "\"fmv_skip_no_xa_hold\":%d,\"fmv_skip_total_table\":%u,\"fmv_skip_movie_id\":%u,"
                        "\"mdec_decode_count\":%u,\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%llu,"
                        "\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,"
                        "\"pad1\":\"0x%04X\"}",
                        id, shown, g_auto_skip_fmv, g_fmv_skip_no_xa_hold, g_fmv_skip_total_table, g_fmv_skip_movie_id,
                        mdec_get_decode_count(), m.decode_macroblocks, (unsigned long long)m.dma_out_words,
                        cdrom_xa_stream_active() ? 1 : 0, (unsigned long long)cdrom_get_dataready_fires(),
                        (unsigned long long)cdrom_get_irq_delivered(), unsigned(pad < 0 ? 0xFFFF : pad));
}

// ---- synthetic host input and the debug toggles (the event pump host_frame.cpp drains) -----

// One event with down 0 or 1, else a press followed by a release.
void host_event(int id, const char* req, int (*push)(const char*, int)) {
  // The name stays empty when the request has none; the push function then decides whether the
  // event is accepted.
  char name[64] = "";
  json_get_str(req, "name", name, sizeof name);
  const int down = json_get_int(req, "down", -1);
  bool ok;
  if (down == 0 || down == 1) {
    ok = push(name, down) != 0;
  } else {
    // Both events are pushed before the results are combined. Joining the two calls with && would
    // skip the release after a refused press.
    const bool pressed = push(name, 1) != 0;
    const bool released = push(name, 0) != 0;
    ok = pressed && released;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

void cmd_host_key(int id, const char* req) { host_event(id, req, psx_debug_push_host_key); }

void cmd_host_button(int id, const char* req) { host_event(id, req, psx_debug_push_host_button); }

void cmd_host_mouse(int id, const char* req) {
  // A missing field counts as 0, so a request with only "wheel" also sends the position 0, 0.
  const int ok = psx_debug_push_host_mouse(json_get_int(req, "x", 0), json_get_int(req, "y", 0),
                                           json_get_int(req, "wheel", 0));
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

void cmd_debug_key(int id, const char* req) {
  // Accepts 0..9, which become the characters '0'..'9', and 110..112, which become 'b'..'d': key
  // 111 gives 'b' + 1, that is "c".
  const int key = json_get_int(req, "key", -1);
  char name[2] = {0, 0};
  if (key >= 0 && key <= 9) name[0] = char('0' + key);
  else if (key >= 110 && key <= 112) name[0] = char('b' + (key - 110));
  // An unknown key is answered with ok false and an empty state, the same shape as a normal reply,
  // instead of an error.
  if (!name[0]) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"state\":\"\"}", id);
  char state[256] = "";
  const int ok = psx_debug_toggle_key(name, state, sizeof state);
  // Makes the state text fit for a JSON string in place. Each character is replaced by exactly one
  // other, so the text cannot outgrow its buffer. The cast to unsigned char keeps bytes of 0x80
  // and above, as in UTF-8 text, from comparing as negative and being blanked.
  for (char* c = state; *c; ++c)
    if (*c == '"' || *c == '\\') *c = '\'';
    else if (static_cast<unsigned char>(*c) < 0x20) *c = ' ';
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok ? "true" : "false", state);
}

// ---- the pause stack (host_pause.cpp) and the runtime menu's host fields (host_menu.cpp) -----

void cmd_host_pause(int id, const char* req) {
  // 1 pushes a pause under the name "debug" and 0 pops one; anything else only reports the depth.
  // Since the pop names no owner, send it only to undo an earlier push from this command.
  const int on = json_get_int(req, "on", -1);
  bool ok = true;
  if (on == 1) ok = psx_host_pause_push("debug") != 0;
  else if (on == 0) psx_host_pause_pop();
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, ok ? "true" : "false", psx_host_pause_depth());
}

void cmd_menu_host(int id, const char*) {
  char fields[768];
  // The call supplies bare members without the outer braces, and at least one is needed because
  // the comma before them is fixed in the format.
  psx_debug_menu_host_json(fields, sizeof fields);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fields);
}

// ---- the disc tray and the fallback disc menu (host_disc_tray.cpp) ---------------------------

const char* json_bool(int v) { return v ? "true" : "false"; }

// The tray's current disc out and back in (origin debug_reinsert).
void cmd_cd_reinsert(int id, const char*) {
  // Disc number 0 asks for the current disc. Only kDiscTrayOk counts as success; has_disc is read
  // afterwards and shows the drive as the cycle left it.
  const int r = psx_disc_tray_cycle(0, kDiscTrayOriginDebugReinsert);
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%d}", id, json_bool(r == kDiscTrayOk), cdrom_has_disc());
}

void cmd_disc_select(int id, const char* req) {
  const int count = psx_disc_tray_disc_count();
  if (count == 0) return debug_reply_error(id, "no multi-disc roster registered");
  // Discs are numbered from 1, which leaves 0, also the default, to mean "only list them".
  const int n = json_get_int(req, "n", 0);
  // Starts as a success so that a plain listing answers ok. A refused swap still sends the full
  // list, with ok false.
  int result = kDiscTrayOk;
  if (n != 0) result = psx_disc_tray_cycle(n, kDiscTrayOriginDebugSelect);
  std::string out;
  // The mounted disc is read after the swap, so "selected" tells what the tray really holds and
  // not what was asked for.
  appendf(out, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, json_bool(result == kDiscTrayOk),
          count, psx_disc_tray_mounted_disc());
  for (int i = 1; i <= count; ++i) {
    const char* path = psx_disc_tray_disc_path(i);
    // The string serves as a zero-filled buffer for the escaped path. It is appended through
    // c_str() so that copying stops at the terminator; adding the string itself would put its zero
    // padding into the reply.
    std::string escaped(2 * 1024 + 8, '\0');
    json_escape_string(escaped.data(), escaped.size(), path ? path : "");
    out += i > 1 ? ",\"" : "\"";
    out += escaped.c_str();
    out += '"';
  }
  appendf(out, "],\"has_disc\":%d,\"sectors\":%d,\"tracks\":%d}", cdrom_has_disc(), cdrom_mounted_sector_count(),
          cdrom_mounted_track_count());
  debug_server_send_line(out.c_str());
}

void cmd_disc_tray_log(int id, const char*) {
  const PsxDiscTrayLogEntry* ring = nullptr;
  // The total counts every event logged so far, and the ring pointer gives direct access to the
  // slots that hold the newest ones.
  const uint64_t total = psx_disc_tray_log(&ring);
  const uint64_t first = debug_ring_first(total, kDiscTrayLogEntries, kDiscTrayLogEntries);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
  bool sep = false;
  for (uint64_t seq = first; seq < total; ++seq) {
    // Event number seq lives in slot seq % kDiscTrayLogEntries; the check that follows skips a
    // slot holding some other event.
    const PsxDiscTrayLogEntry& e = ring[seq % kDiscTrayLogEntries];
    if (e.sequence != seq) continue;
    appendf(out,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
            "\"result\":\"%s\",\"rewind_dropped\":%d}",
            sep ? "," : "", (unsigned long long)e.sequence, (unsigned long long)e.cycle,
            psx_disc_tray_origin_name(e.origin), e.requested, e.previous, e.mounted,
            psx_disc_tray_result_name(e.result), e.discarded);
    sep = true;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_runtime_menu(int id, const char* req) {
  char op[32] = {};
  json_get_str(req, "op", op, sizeof op);
  const std::string o = op;
  bool ok = false;
  // A missing op leaves the string empty and counts as "status". An op matching no branch keeps ok
  // false but still gets the state fields.
  if (o.empty() || o == "status") ok = true;
  else if (o == "open") ok = psx_runtime_menu_open() != 0;
  else if (o == "close") {
    // Closing reports no result, so it answers ok even when the menu was not open.
    psx_runtime_menu_close();
    ok = true;
  } else if (o == "select") ok = psx_runtime_menu_select_disc(json_get_int(req, "n", 0)) != 0;
  else if (o == "insert") ok = psx_runtime_menu_insert() != 0;
  else if (o == "input") {
    const int button = json_get_int(req, "button", -1);
    // The button is checked before the conversion to unsigned, so the default of -1 cannot arrive
    // as a huge number. Here ok means that the button was in range and passed on, not that the
    // menu reacted to it.
    ok = button >= 0 && button <= 6;
    if (ok) psx_runtime_menu_input(unsigned(button), 0);
  }
  const PsxDiscTrayLogEntry* ring = nullptr;
  // Read after the operation, so a tray event that it logged at once is already included.
  const uint64_t total = psx_disc_tray_log(&ring);
  // The newest event is number total - 1. With nothing logged that subtraction would wrap around,
  // so 0 is reported; tray_events tells this case from a real result of 0.
  const int last = total ? ring[(total - 1) % kDiscTrayLogEntries].result : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,\"last_result\":%d}",
      id, json_bool(ok), json_bool(psx_runtime_menu_is_open()), psx_runtime_menu_selected_disc(),
      psx_disc_tray_mounted_disc(), (unsigned long long)total, last);
}

}  // namespace

// The first member is the command name a client sends, and the null pair ends the table, so new
// entries go above it. A const object at namespace scope is normally private to its file; the
// extern declarations in the header are what let other files link to these tables.
const DebugCommand g_host_video_debug_commands[] = {
    {"video_info", cmd_video_info},
    {"video_set", cmd_video_set},
    {"scanline", cmd_scanline},
    {"window_size", cmd_window_size},
    {"display_aspect", cmd_display_aspect},
    {"ws_aspect", cmd_ws_aspect},
    {nullptr, nullptr},
};

// These commands only read the present and load history, except that perf can also pass on a
// reset.
const DebugCommand g_host_present_debug_commands[] = {
    {"present_ring", cmd_present_ring},
    {"load_transitions", cmd_load_transitions},
    {"perf", cmd_perf},
    {nullptr, nullptr},
};

const DebugCommand g_host_pacing_debug_commands[] = {
    {"display_timing", cmd_display_timing},
    {nullptr, nullptr},
};

const DebugCommand g_host_osd_debug_commands[] = {
    {"host_osd_shot", cmd_host_osd_shot},
    {"osd_message", cmd_osd_message},
    {nullptr, nullptr},
};

// turbo_state exists beside turbo because turbo without a field is an error and cannot serve as a
// query.
const DebugCommand g_host_fast_debug_commands[] = {
    {"turbo", cmd_turbo},
    {"turbo_state", cmd_turbo_state},
    {"turbo_loads", cmd_turbo_loads},
    {"turbo_audio_sink", cmd_turbo_audio_sink},
    {"fmv_state", cmd_fmv_state},
    {nullptr, nullptr},
};

// The host commands push events and say only whether they were accepted, whereas debug_key acts at
// once and returns the resulting state.
const DebugCommand g_host_events_debug_commands[] = {
    {"host_key", cmd_host_key},
    {"host_button", cmd_host_button},
    {"host_mouse", cmd_host_mouse},
    {"debug_key", cmd_debug_key},
    {nullptr, nullptr},
};

const DebugCommand g_host_pause_debug_commands[] = {
    {"host_pause", cmd_host_pause},
    {nullptr, nullptr},
};

const DebugCommand g_host_menu_debug_commands[] = {
    {"menu_host", cmd_menu_host},
    {nullptr, nullptr},
};

// Three of these commands can move the disc or the menu; disc_tray_log only reads the record.
const DebugCommand g_host_disc_tray_debug_commands[] = {
    {"cd_reinsert", cmd_cd_reinsert},
    {"disc_select", cmd_disc_select},
    {"disc_tray_log", cmd_disc_tray_log},
    {"runtime_menu", cmd_runtime_menu},
    {nullptr, nullptr},
};
