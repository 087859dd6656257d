// OpenGL render-thread status, dynamic resolution and the renderer's
// diagnostics: the GPU/CPU VRAM comparison, GL VRAM read-back, the
// widescreen debugging switch and the frame figures.
#include <chrono>
#include <cstdlib>
#include <string>

#include "runtime/checksum/fnv1a.h"
#include "runtime/debug/debug_host_hooks.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/gl/gl_vram_diff.h"
#include "runtime/gpu/gpu.h"

namespace {

void cmd_render_thread(int id, const char*) {
  char buf[8192];
  const int n = gl_renderer_render_thread_json(buf, sizeof buf);
  // The renderer fills the buffer with bare JSON members that are spliced in after "ok", so an
  // empty fragment would leave a trailing comma and a cut one would break the syntax. A length of
  // 8192 or more cannot have fitted with its terminator. Both cases answer active 0 instead.
  if (n <= 0 || n >= static_cast<int>(sizeof buf))
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
  else
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

void cmd_gl_vram_diff(int id, const char*) {
  GlVramDiff d{};
  if (!gl_renderer_vram_diff(&d)) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"GL pipeline inactive\"}", id);
    return;
  }
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"mismatches\":%llu,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                "\"samples_xy_fbo_cpu\":[",
                id, static_cast<unsigned long long>(d.mismatches), d.bbox[0], d.bbox[1], d.bbox[2], d.bbox[3],
                d.gpu_dirty);
  // The reply lists nsamples entries, each as x, y, the GL value and the CPU value, while
  // "mismatches" carries its own count. Do not take the length of the list for the number of
  // differing pixels.
  for (int i = 0; i < d.nsamples; i++)
    debug_appendf(out, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", d.samples[i][0], d.samples[i][1],
                  d.samples[i][2], d.samples[i][3]);
  out += "]}";
  debug_server_send_line(out.c_str());
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void cmd_gl_fbo_peek(int id, const char* req) {
  const int x = json_get_int(req, "x", 0), y = json_get_int(req, "y", 0);
  // The clamp bounds the work below: at most 128 * 128 pixels, so 32768 bytes of buffer and 65536
  // hex digits in the reply. x and y pass unclamped, and a rectangle that the renderer refuses
  // ends in the error reply.
  const int w = clamp(json_get_int(req, "w", 8), 1, 128), h = clamp(json_get_int(req, "h", 1), 1, 128);
  int ahead = 0, up[5] = {0, 0, 0, 0, 0}, pack[5] = {0, 0, 0, 0, 0};
  // Taken before the peek, so the dirty flag and the counters describe the state that the read
  // started from.
  gl_renderer_diag(&ahead, up, pack);
  uint16_t* px = static_cast<uint16_t*>(std::malloc(size_t(w) * size_t(h) * 2));
  if (!px) return debug_reply_error(id, "alloc failed");
  if (!gl_renderer_fbo_peek(x, y, w, h, px)) {
    // px is a plain malloc block, so each way out after the allocation has to free it.
    std::free(px);
    return debug_reply_error(id, "GL pipeline inactive or rect out of range");
  }
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
                "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
                id, x, y, w, h, ahead, up[0], up[1], up[2], up[3], up[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
  // Four digits per pixel without separators, so pixel i starts at digit 4 * i and row r at digit
  // 4 * w * r.
  for (int i = 0; i < w * h; i++) debug_appendf(out, "%04x", px[i]);
  std::free(px);
  out += "\"}";
  debug_server_send_line(out.c_str());
}

void cmd_gl_ws_ablate(int id, const char* req) {
  // The presence of the field decides, since 0 is a mode of its own and cannot stand for "absent".
  // A request without it just reads the mode, which the reply takes from the renderer and not from
  // the request.
  if (debug_has_field(req, "mode")) gl_renderer_set_ws_ablate(json_get_int(req, "mode", 0));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

// Appends one named object with a leading comma, so it must follow another member of an open
// object.
void perf_group(std::string& out, const char* name, const GlFramePerfGroup& g) {
  // GPU sums have their own frame count: with 60 frames of which 58 have GPU times, total_ms_sum
  // is divided by 60 and gpu_ms_sum by 58. A count of 0 divides by 1, because 0 / 0 would print a
  // NaN, which JSON does not allow.
  const double n = g.frames ? double(g.frames) : 1.0, ng = g.gpu_frames ? double(g.gpu_frames) : 1.0;
  debug_appendf(out,
                ",\"%s\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
                "\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
                "\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.1f}",
                name, g.total_ms_sum / n, g.total_ms_max, g.cpu_ms_sum / n, g.swap_ms_sum / n, g.gpu_ms_sum / ng,
                g.gpu_ms_max, 0.0, 0.0, g.prims_sum / n);
}

void cmd_frame_perf(int id, const char*) {
  // The figures come from the render thread's frame measurement; asking for
  // them starts it.
  if (gl_renderer_render_thread_active()) gl_renderer_render_thread_measure(1);
  GlFramePerf p{};
  gl_renderer_frame_perf(&p);
  // Measurement may have been switched on only by this request, in which case a later one can find
  // samples. Past this check only the wide or the narrow group can still be empty.
  if (!p.all.frames)
    return debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
  double tex = 0.0;
  gl_renderer_perf_prim_split(&tex);
  // The size must match both what gl_renderer_batch_diag writes and the loop that prints it.
  uint64_t bd[9];
  gl_renderer_batch_diag(bd);
  std::string out;
  debug_appendf(out,
                "{\"id\":%d,\"ok\":true,\"samples\":%llu,\"wide_frames\":%llu,\"frames_4_3\":%llu,"
                "\"tex_frac\":%.4f,\"ws_ablate\":%d,\"batch_diag\":[",
                id, (unsigned long long)p.all.frames, (unsigned long long)p.wide.frames,
                (unsigned long long)p.narrow.frames, tex, gl_renderer_get_ws_ablate());
  for (int i = 0; i < 9; i++) debug_appendf(out, "%s%llu", i ? "," : "", (unsigned long long)bd[i]);
  out += "]";
  perf_group(out, "all", p.all);
  perf_group(out, "wide_16_9", p.wide);
  perf_group(out, "4_3", p.narrow);
  out += "}";
  debug_server_send_line(out.c_str());
}

void cmd_dynres(int id, const char*) {
  char buf[4096];
  // A host without the hook counts as length 0 and so gets the same "enabled":0 reply as one that
  // reports nothing.
  const int n = g_debug_host_hooks.dynres_status_json ? g_debug_host_hooks.dynres_status_json(buf, sizeof buf) : 0;
  if (n <= 0 || n >= int(sizeof buf))
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
  else
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

void cmd_dynres_force(int id, const char* req) {
  // Scale 0 is a request to release, so a missing field must be refused here and not fall back to
  // the default of 0.
  if (!debug_has_field(req, "scale")) return debug_reply_error(id, "need scale (0 releases)");
  const int scale = json_get_int(req, "scale", 0);
  const int level = g_debug_host_hooks.dynres_force ? g_debug_host_hooks.dynres_force(scale) : -1;
  if (level < 0) return debug_reply_error(id, "dynamic resolution is not on");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale > 0 ? 1 : 0);
}

uint64_t vram_hash() {
  // The hash reads the CPU copy, so what the GPU drew has to be brought there first, or a stale
  // picture would be compared. It covers 1024 * 512 pixels of 2 bytes, 1048576 bytes; without VRAM
  // the result is 0.
  gl_renderer_sync_cpu();
  const uint16_t* v = gpu_get_vram();
  return v ? fnv1a64(0x14650FB0739D0383ull, v, 1024 * 512 * 2) : 0;
}

int renderer_level() {
  DynStats st{};
  gl_renderer_dynres_stats(&st);
  return st.level;
}

void cmd_dynres_check(int id, const char* req) {
  char seq[512];
  if (!json_get_str(req, "seq", seq, sizeof seq) || !seq[0]) return debug_reply_error(id, "need seq");
  if (gl_renderer_dynamic_resolution_ceiling() < 2)
    return debug_reply_error(id, "runtime scale steps are not available");
  // Level and hash are taken before the first step: one is the level to return to, the other the
  // reference for each later comparison.
  const int first = renderer_level();
  const uint64_t hash0 = vram_hash();
  int mismatches = 0;
  std::string steps;
  // No further step starts once the text has reached 3936 bytes, but the last record is always
  // whole.
  for (char* p = seq; *p && steps.size() < 3936;) {
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and octal with a leading 0, so "010" is 8. Where no number
    // starts, one character is skipped: "2,4 1" runs 2, 4 and 1.
    const long to = std::strtol(p, &end, 0);
    if (end == p) {
      p++;
      continue;
    }
    p = end;
    const auto t0 = std::chrono::steady_clock::now();
    const int ok = gl_renderer_step_internal_scale_now(int(to));
    // The time is read before the hash, so the VRAM sync and the hashing do not count towards the
    // step.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const int same = vram_hash() == hash0;
    if (!same) mismatches++;
    DynStats st{};
    gl_renderer_dynres_stats(&st);
    debug_appendf(steps, "%s{\"to\":%ld,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%llu}",
                  steps.empty() ? "" : ",", to, ok, st.level, same, ms, (unsigned long long)st.kept_rects);
  }
  // The way back is checked like a step but has no record, so mismatches can be one more than the
  // entries with "same":0.
  gl_renderer_step_internal_scale_now(first);
  if (vram_hash() != hash0) mismatches++;
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[",
                id, (unsigned long long)hash0, mismatches, renderer_level());
  out += steps;
  out += "]}";
  debug_server_send_line(out.c_str());
}

}  // namespace

// The null pair marks the end of the table; new commands go above it.
const DebugCommand g_debug_gl_rth_commands[] = {
    {"render_thread", cmd_render_thread},
    {"gl_vram_diff", cmd_gl_vram_diff},
    {"gl_fbo_peek", cmd_gl_fbo_peek},
    {"gl_ws_ablate", cmd_gl_ws_ablate},
    {"frame_perf", cmd_frame_perf},
    {"dynres", cmd_dynres},
    {"dynres_force", cmd_dynres_force},
    {"dynres_check", cmd_dynres_check},
    {nullptr, nullptr},
};
