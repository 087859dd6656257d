// OpenGL renderer switches and diagnostics: texture level of detail,
// accurate blending, dithering, texture-window batching, the native-wide fast path and the batch
// flush sites, the VRAM coherence event ring, the frame-generation and the temporal-blending status. Each switch is a getter and a setter in one: without its field it
// reports the current value; with a field of 0 or more it sets the value
// through the renderer and reports what the renderer read back. With another
// renderer running the values are stored for when OpenGL starts.
#include <string>

#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/gl/gl_wide.h"

namespace {

void cmd_texture_lod(int id, const char* req) {
  int mode = json_get_int(req, "mode", -1);
  int aniso = json_get_int(req, "aniso", -1);
  if (mode >= 0 || aniso >= 0) {
    if (mode < 0) mode = gl_renderer_texture_lod();
    if (aniso < 0) aniso = gl_renderer_anisotropy();
    gl_renderer_set_texture_lod(mode, aniso);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                        gl_renderer_anisotropy());
}

void cmd_accurate_blending(int id, const char* req) {
  const int on = json_get_int(req, "on", -1);
  if (on >= 0) gl_renderer_set_accurate_blending(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_accurate_blending());
}

void cmd_dithering(int id, const char* req) {
  const int mode = json_get_int(req, "mode", -1);
  if (mode >= 0) gl_renderer_set_dithering(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_dithering());
}

void cmd_gl_texwin_batch(int id, const char* req) {
  const int on = json_get_int(req, "on", -1);
  if (on >= 0) gl_renderer_set_texture_window_batching(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_texture_window_batching());
}

void cmd_gl_wide_fast(int id, const char* req) {
  const int on = json_get_int(req, "on", -1);
  if (on >= 0) gl_renderer_set_wide_fast(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void append_sites(std::string& out, int table) {
  int32_t codes[128];
  uint64_t counts[128];
  const int n = gl_renderer_batch_sites(table, codes, counts, 128);
  out += '[';
  for (int i = 0; i < n; i++)
    debug_appendf(out, "%s[%d,%llu]", i ? "," : "", codes[i], static_cast<unsigned long long>(counts[i]));
  out += ']';
}

void cmd_batch_sites(int id, const char*) {
  std::string out;
  if (!debug_reserve(out, 2 * 128 * 32 + 64)) return debug_reply_oom(id);
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"tex\":", id);
  append_sites(out, 0);
  out += ",\"flat\":";
  append_sites(out, 1);
  out += '}';
  debug_server_send_line(out.c_str());
}

const char* coh_kind_name(int kind) {
  static const char* const kNames[] = {"flush", "fill",   "copy_src", "copy", "draw", "pack",
                                       "ensure", "present", "upload",  "peek", "diff"};
  return kind >= 1 && kind <= 11 ? kNames[kind - 1] : "?";
}

// The last n coherence events (only those of frames at or after frame_min
// when it is given), oldest first.
void cmd_gl_coh_ring(int id, const char* req) {
  int n = json_get_int(req, "n", 200);
  n = n < 1 ? 1 : (n > 8192 ? 8192 : n);
  const bool filter = debug_has_field(req, "frame_min");
  const uint32_t frame_min = static_cast<uint32_t>(debug_field_u64(req, "frame_min", 0));
  const size_t cap = static_cast<size_t>(n) * 64 + 128;
  std::string out;
  if (!debug_reserve(out, cap)) return debug_reply_error(id, "alloc failed");
  const uint64_t total = gl_renderer_coh_total();
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                static_cast<unsigned long long>(total));
  bool first = true;
  for (uint64_t i = total > static_cast<uint64_t>(n) ? total - n : 0; i < total; i++) {
    if (out.size() + 64 > cap) break;
    CohEvent e;
    if (!gl_renderer_coh_get(i, &e)) continue;  // overwritten meanwhile
    if (filter && e.frame < frame_min) continue;
    debug_appendf(out, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", static_cast<unsigned long long>(i), e.frame,
                  coh_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// The frame-generation status fragment. A fragment the buffer cut (or one
// that failed) reads as generation off rather than broken JSON.
void cmd_frame_gen(int id, const char*) {
  char frag[4096];
  const int n = gl_renderer_frame_gen_json(frag, sizeof frag);
  const bool whole = n > 0 && size_t(n) < sizeof frag;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, whole ? frag : "\"enabled\":0");
}

// Temporal blending: whether it runs, its rates, history and counters.
void cmd_gl_interp(int id, const char*) {
  int enabled = 0, suspended = 0, history = 0, source = 0;
  double host_hz = 0.0, target_hz = 0.0;
  uint64_t swaps = 0, captures = 0, duplicates = 0;
  uint32_t flips = 0;
  gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
  gl_renderer_interpolation_source_diag(&source, &flips, &captures, &duplicates);
  const uint32_t period = s_interp_flip.cadence ? s_interp_flip.cadence : 1;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_hz\":%.3f,"
      "\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,\"duplicates\":%llu}",
      id, enabled, suspended, history, host_hz, target_hz, static_cast<unsigned long long>(swaps),
      source == 1 ? "flip" : "vblank", period, static_cast<unsigned long long>(captures),
      static_cast<unsigned long long>(duplicates));
}

}  // namespace

const DebugCommand g_debug_gl_commands[] = {
    {"texture_lod", cmd_texture_lod},
    {"accurate_blending", cmd_accurate_blending},
    {"dithering", cmd_dithering},
    {"gl_texwin_batch", cmd_gl_texwin_batch},
    {"gl_wide_fast", cmd_gl_wide_fast},
    {"batch_sites", cmd_batch_sites},
    {"gl_coh_ring", cmd_gl_coh_ring},
    {"frame_gen", cmd_frame_gen},
    {"gl_interp", cmd_gl_interp},
    {nullptr, nullptr},
};
