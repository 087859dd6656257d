// EGL surfaceless context for tests (see gl_test_context.h).
#include "tests/gpu/gl_test_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <cstdlib>

// Creates one EGL context on first use, then only attaches it to or detaches it from the calling
// thread. s_made is 0 before the first try, 1 once made and -1 after a failure, which is not
// retried. s_current is one flag for the whole process, so the thread holding the context must
// release it before another thread makes it current.
static int s_made = 0;
static int s_current = 0;
static EGLDisplay s_dpy = EGL_NO_DISPLAY;
static EGLContext s_ctx = EGL_NO_CONTEXT;
static std::string s_why;

// Stores the reason with EGL's last error in hex, such as (0x3009) for EGL_BAD_MATCH, and returns
// 0 so that callers can return its result directly.
static int fail(const char* what) {
  s_why = what;
  char buf[32];
  snprintf(buf, sizeof buf, " (0x%X)", static_cast<unsigned>(eglGetError()));
  s_why += buf;
  return 0;
}

static int make_once() {
  // The tests compare against fixed software results: always llvmpipe.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_display) return fail("eglGetPlatformDisplayEXT is missing");
  EGLDisplay dpy = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (dpy == EGL_NO_DISPLAY) return fail("no surfaceless EGL display");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(dpy, &major, &minor)) return fail("eglInitialize failed");
  // EGL's default API is OpenGL ES, so desktop OpenGL must be bound before the context is created.
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("eglBindAPI(OpenGL) failed");
  const EGLint ctx_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctx_attribs);
  if (ctx == EGL_NO_CONTEXT) return fail("eglCreateContext(3.3 core) failed");
  // There is no default framebuffer to draw into without a surface; rendering needs framebuffer
  // objects.
  if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) return fail("eglMakeCurrent failed");
  s_dpy = dpy;
  s_ctx = ctx;
  return 1;
}

int gl_test_context_make(std::string* why) {
  if (!s_made) {
    s_made = make_once() ? 1 : -1;
    s_current = s_made == 1;
  }
  if (s_made == 1 && !s_current) {
    // A failure here leaves s_made at 1, so the next call tries again.
    if (eglMakeCurrent(s_dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, s_ctx))
      s_current = 1;
    else
      fail("eglMakeCurrent failed");
  }
  // Written on success too, perhaps with an earlier reason, so only the return value tells whether
  // it worked.
  if (why) *why = s_why;
  return s_made == 1 && s_current;
}

void gl_test_context_release() {
  if (s_made == 1 && s_current) eglMakeCurrent(s_dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  s_current = 0;
}

int gl_test_context_bind(void*, int bind) {
  if (!bind) {
    gl_test_context_release();
    return 1;
  }
  std::string why;
  return gl_test_context_make(&why);
}

void* gl_test_lookup(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

#include "runtime/gpu/gl/gpu_gl_renderer.h"

int gl_test_renderer_start(uint16_t* vram, int scale) {
  GL_BACKEND.set_scale(scale);
  GL_BACKEND.init(vram);
  // Needs the context current on this thread. The state below is set even when this returns 0, so
  // callers must check the result.
  const int r = gl_renderer_init_on_context(gl_test_lookup);
  gl_renderer_set_dual_raster(0);
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.set_semi_transparency(0, 0);
  GL_BACKEND.set_mask_bits(0, 0);
  GL_BACKEND.set_texture_window(0);
  GL_BACKEND.set_color_modulation(128, 128, 128, 1);
  return r;
}
