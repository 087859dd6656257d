// The OpenGL renderer's context on the game window: start-up, shutdown and
// the swap interval (see gl_renderer.h). The drawing pipeline itself is
// built by gl_renderer_init_on_context on the context made here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_settings.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/gl/gl_rth_control.h"
#include "runtime/gte/gte.h"
#include "runtime/platform/sdl3_layer.h"

uint64_t s_vram_budget = 0;
int s_scale_clamp_reason = 0;
int s_scale_alloc_retries = 0;

static SDL_Window* s_win = nullptr;
static sdl3::GLContext s_ctx = nullptr;
static int s_vendor_nvidia = 0;

// A test may name one entry point the driver is to lack
// (PSX_TEST_GL_MASK_ENTRY), to see the start-up fall back.
static char s_masked[64];

// ...and one scale (PSX_TEST_GL_FAIL_SURFACE) from which the full-VRAM
// surface fails to allocate, to see the retry at the next scale down and,
// at 1x, the fall-back.
static int s_fail_surface_from = 0;

int gl_test_surface_fails(int scale) { return s_fail_surface_from > 0 && scale >= s_fail_surface_from; }

static void* window_lookup(const char* name) {
  if (s_masked[0] && std::strcmp(name, s_masked) == 0) return nullptr;
  return sdl3::GL_GetProcAddress(name);
}

static void destroy_context() {
  if (s_ctx) {
    sdl3::GL_MakeCurrent(s_win, nullptr);
    sdl3::GL_DestroyContext(s_ctx);
  }
  s_ctx = nullptr;
  gl_present_set_window(nullptr, nullptr);
}

int gl_renderer_init_context(SDL_Window* window) {
  if (s_ctx) gl_renderer_shutdown();
  gl_present_paths_reset();
  s_win = window;
  const char* mask = std::getenv("PSX_TEST_GL_MASK_ENTRY");
  std::snprintf(s_masked, sizeof s_masked, "%s", mask ? mask : "");
  const char* fail = std::getenv("PSX_TEST_GL_FAIL_SURFACE");
  s_fail_surface_from = fail && fail[0] >= '1' && fail[0] <= '9' && !fail[1] ? fail[0] - '0' : 0;
  sdl3::GL_SetCoreAttributes();
  s_ctx = window ? sdl3::GL_CreateContext(window, false) : nullptr;
  if (!s_ctx) {
    std::printf("tolvane: GL context creation failed (%s)\n", sdl3::GetError());
    return 0;
  }
  if (!sdl3::GL_MakeCurrent(window, s_ctx)) {
    std::printf("tolvane: MakeCurrent failed (%s)\n", sdl3::GetError());
    sdl3::GL_DestroyContext(s_ctx);
    s_ctx = nullptr;
    return 0;
  }
  if (!sdl3::GL_SetSwapInterval(s_swap_interval) && s_swap_interval < 0) {
    sdl3::GL_SetSwapInterval(1);
    s_swap_interval = 1;
  }
  auto get_string = reinterpret_cast<PFNGLGETSTRINGPROC>(sdl3::GL_GetProcAddress("glGetString"));
  auto disable = reinterpret_cast<PFNGLDISABLEPROC>(sdl3::GL_GetProcAddress("glDisable"));
  if (disable) {
    disable(GL_DEPTH_TEST);
    disable(GL_CULL_FACE);
  }
  const char* version = get_string ? reinterpret_cast<const char*>(get_string(GL_VERSION)) : nullptr;
  const char* renderer = get_string ? reinterpret_cast<const char*>(get_string(GL_RENDERER)) : nullptr;
  const char* vendor = get_string ? reinterpret_cast<const char*>(get_string(GL_VENDOR)) : nullptr;
  std::printf("tolvane: OpenGL context created (%s; %s)\n", version ? version : "?", renderer ? renderer : "?");
  s_vendor_nvidia = vendor && std::strstr(vendor, "NVIDIA") ? 1 : 0;
  gl_present_set_window(window, s_ctx);
  if (gl_renderer_init_on_context(window_lookup) < 1) {
    std::printf("tolvane: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    gl_clear_entry_points();
    destroy_context();
    s_raster_ok = 0;
    return 0;
  }
  return 1;
}

void gl_renderer_shutdown() {
  gl_renderer_render_thread_stop();
  pt_end();
  if (g_gpu_host_hooks.clear_hud_draw) g_gpu_host_hooks.clear_hud_draw();
  if (s_ctx) {
    gl_renderer_clear_hd_texture_cache();
    // What GL drew reaches the CPU VRAM before the surfaces go.
    ensure_cpu();
    gl_present_paths_release();
    gl_renderer_release_context();
    gl_clear_entry_points();
    destroy_context();
  }
  gl_present_paths_reset();
  s_raster_ok = 0;
  gte_postfx_projection_enable(0);
}

int gl_renderer_has_context() { return gl_entry_points_loaded(); }

int gl_renderer_get_swap_interval() {
  gl_renderer_render_thread_sync("get_swap_interval");
  if (!s_ctx) return -2;
  if (gl_renderer_present_thread_active()) return s_swap_interval;
  int interval = 0;
  if (!sdl3::GL_GetSwapInterval(&interval)) return -2;
  return interval;
}

int gl_renderer_vendor_is_nvidia() { return s_vendor_nvidia; }
