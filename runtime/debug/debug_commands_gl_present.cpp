// OpenGL presentation commands: bloom, post anti-aliasing, the player's
// post-effect preset and movie chroma smoothing (each a getter and a setter
// in one), and the ring of presented frames. With another renderer running
// the settings are stored for when OpenGL starts.
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_fmv_hd.h"
#include "runtime/gpu/gl/gl_postfx.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

// A decimal fraction field; -1 when absent or not a decimal a float holds
// ("inf" is no fraction, and would make the reply invalid JSON).
double field_fraction(const char* req, const char* key) {
  float v;
  return debug_field_float(req, key, &v) == 1 ? v : -1.0;
}

void cmd_bloom(int id, const char* req) {
  const double strength = field_fraction(req, "strength");
  const double threshold = field_fraction(req, "threshold");
  BloomDebugInfo info{};
  gl_renderer_bloom_debug(float(strength), float(threshold), &info);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,\"us_mean\":%.3f,"
      "\"gen_timed\":%llu,\"gen_us_mean\":%.3f,\"reused\":%llu}",
      id, double(info.strength), double(info.threshold), (unsigned long long)info.passes,
      (unsigned long long)info.timed, info.us_mean, (unsigned long long)info.gen_timed, info.gen_us_mean,
      (unsigned long long)info.reused);
}

void cmd_post_aa(int id, const char* req) {
  const int mode = json_get_int(req, "mode", -1);
  if (mode >= 0) gl_renderer_set_post_aa(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                        gl_renderer_post_aa(), (unsigned long long)gl_renderer_post_aa_passes(),
                        gl_renderer_post_aa_gpu_us());
}

// The status value of the diagnostics, when it reports a failed load, cut
// to "not loaded": the reason quotes the file's words (the log has it).
void hide_load_reason(char* diag) {
  static const char kKey[] = "\"status\":\"not loaded";
  char* v = std::strstr(diag, kKey);
  if (!v) return;
  char* from = v + sizeof kKey - 1;
  char* end = from;
  while (*end && *end != '"') end += (*end == '\\' && end[1]) ? 2 : 1;
  std::memmove(from, end, std::strlen(end) + 1);
}

// Presets come only from the shader folders (the program's assets/shaders
// and the title's own); the path is a name inside one of them.
void cmd_post_shader(int id, const char* req) {
  char path[1024];
  if (json_get_str(req, "path", path, sizeof path)) {
    std::string full;
    if (path[0] && !debug_shader_preset_path(path, &full))
      return debug_reply_error(id, "path must name a preset file inside a shader folder");
    gl_renderer_set_post_shader(full.c_str());
  }
  char diag[1536];
  const int n = gl_renderer_post_shader_debug(diag, sizeof diag);
  if (n <= 0) return debug_reply_error(id, "post shader diagnostics exceed response capacity");
  hide_load_reason(diag);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", id, gl_renderer_post_shader_loaded(), diag);
}

// Chroma smoothing of movie frames: on (-1 leaves it) and the frames smoothed.
void cmd_fmv_chroma(int id, const char* req) {
  const int on = json_get_int(req, "on", -1);
  if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                        (unsigned long long)gl_renderer_fmv_chroma_frames());
}

// The HD movie frames' status.
void cmd_fmv_hd(int id, const char*) {
  char frag[512];
  if (gpu_fmv_hd_debug_json(frag, sizeof frag) <= 0) return debug_reply_error(id, "fmv_hd status exceeds its buffer");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, frag);
}

const char* pres_kind_name(int kind) {
  static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
  return kind >= 0 && kind <= 5 ? kNames[kind] : "?";
}

// The last n presented frames, oldest first.
void cmd_gl_present_ring(int id, const char* req) {
  int n = json_get_int(req, "n", 300);
  n = n < 1 ? 1 : (n > kGlPresRingSize ? kGlPresRingSize : n);
  const size_t cap = size_t(n) * 112 + 96;
  std::string out;
  if (!debug_reserve(out, cap)) return debug_reply_error(id, "alloc failed");
  const uint64_t total = gl_renderer_pres_total();
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%llu,\"events\":[", id,
                (unsigned long long)total, (unsigned long long)sdl3::GetTicks());
  bool first = true;
  for (uint64_t i = total > uint64_t(n) ? total - uint64_t(n) : 0; i < total; i++) {
    if (out.size() + 112 > cap) break;
    GlPresRecord r;
    if (!gl_renderer_pres_get(i, &r)) continue;  // overwritten meanwhile
    debug_appendf(out, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                  first ? "" : ",", (unsigned long long)i, r.frame, pres_kind_name(r.kind), r.ms, r.src[0], r.src[1],
                  r.src[2], r.src[3], r.dst[0], r.dst[1], r.dst[2], r.dst[3], r.win_rgb[0], r.win_rgb[1],
                  r.win_rgb[2], unsigned(r.gl_error), r.src_rgb[0], r.src_rgb[1], r.src_rgb[2], r.src_rgb_valid);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

}  // namespace

const DebugCommand g_debug_gl_present_commands[] = {
    {"bloom", cmd_bloom},
    {"post_aa", cmd_post_aa},
    {"post_shader", cmd_post_shader},
    {"gl_present_ring", cmd_gl_present_ring},
    {"fmv_chroma", cmd_fmv_chroma},
    {"fmv_hd", cmd_fmv_hd},
    {nullptr, nullptr},
};
