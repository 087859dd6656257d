// The host side of the OpenGL render thread (see host_render_thread.h).
#include "runtime/host/host_render_thread.h"

#include <cstdio>

#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/host/host_video.h"

int g_render_thread = 0;
int g_present_thread = 0;
int g_present_thread_slots = 3;
int g_render_thread_frames = 2;

static int s_render_thread_tried = 0;

void host_render_thread_vblank() {
  if (!g_render_thread) return;
  if (!s_render_thread_tried) {
    s_render_thread_tried = 1;
    gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
    if (g_gl_active && gr_backend() == kGrBackendOpenGl && gl_renderer_render_thread_start(g_render_thread_frames)) {
      std::printf("tolvane: render thread on (OpenGL, %d frame(s) in flight)\n", gl_renderer_render_thread_frames());
    } else {
      std::printf(
          "tolvane: render thread requested but not started (needs the OpenGL backend without netplay, frame "
          "interpolation or a 24-bit display)\n");
      if (g_frame_generation) std::printf("tolvane: Smooth motion (frame generation) needs the render thread; off\n");
    }
    std::fflush(stdout);
  }
  gl_renderer_render_thread_frame_boundary();
}
