// The host side of the OpenGL render thread (see host_render_thread.h).
#include "runtime/host/host_render_thread.h"

#include <cstdio>

#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_video.h"

// Starts the OpenGL render thread at most once and then marks a frame boundary for it at every
// VBlank while the thread is requested. The settings must therefore hold their final values before
// the first such VBlank. Frame generation is switched on only after a successful start, but its
// refresh rates are passed on at each VBlank.
int g_render_thread = 0;
int g_present_thread = 0;
int g_present_thread_slots = 3;
int g_render_thread_frames = 2;

static int s_render_thread_tried = 0;

void host_render_thread_vblank() {
  if (!g_render_thread) return;
  if (!s_render_thread_tried) {
    // Set before the attempt, so a failed start is neither retried nor reported again at the next
    // VBlank.
    s_render_thread_tried = 1;
    gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
    if (g_gl_active && gr_backend() == kGrBackendOpenGl && gl_renderer_render_thread_start(g_render_thread_frames)) {
      std::printf("tolvane: render thread on (OpenGL, %d frame(s) in flight)\n", gl_renderer_render_thread_frames());
      if (g_frame_generation) {
        gl_renderer_set_frame_generation_method(g_frame_generation_method);
        gl_renderer_set_frame_generation(1);
        std::printf("tolvane: Smooth motion (frame generation) on (render thread, from surplus only)\n");
      }
    } else {
      std::printf(
          "tolvane: render thread requested but not started (needs the OpenGL backend without netplay, frame "
          "interpolation or a 24-bit display)\n");
      if (g_frame_generation) std::printf("tolvane: Smooth motion (frame generation) needs the render thread; off\n");
    }
    std::fflush(stdout);
  }
  if (g_frame_generation) {
    // A 20 ms guest period gives 50 Hz; an unknown period gives 0 instead of a division by zero.
    const double guest = g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
    const double host = g_video_vsync == 2 && g_host_refresh_max_hz > 0 ? g_host_refresh_max_hz : g_host_refresh_hz;
    gl_renderer_frame_gen_configure(host, guest);
  }
  gl_renderer_render_thread_frame_boundary();
}
