// OpenGL render-thread status and the GPU/CPU VRAM comparison.
#include <string>

#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gl/gl_vram_diff.h"

namespace {

void cmd_render_thread(int id, const char*) {
  char buf[8192];
  const int n = gl_renderer_render_thread_json(buf, sizeof buf);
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
  for (int i = 0; i < d.nsamples; i++)
    debug_appendf(out, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", d.samples[i][0], d.samples[i][1],
                  d.samples[i][2], d.samples[i][3]);
  out += "]}";
  debug_server_send_line(out.c_str());
}

}  // namespace

const DebugCommand g_debug_gl_rth_commands[] = {
    {"render_thread", cmd_render_thread},
    {"gl_vram_diff", cmd_gl_vram_diff},
    {nullptr, nullptr},
};
