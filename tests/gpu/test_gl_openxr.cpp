// Headset eye drawing on the EGL test context: the eye copy flips the eye
// image into the swapchain texture and decodes sRGB for a linear swapchain,
// leaves the caller's GL state as it was, refuses a swapchain texture it
// cannot draw into, and the desktop mirror mode follows its variable.
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_openxr.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/xr/psx_openxr.h"
#include "tests/gpu/gl_renderer_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct GlOpenXR : GlRendererTest {
  GLuint eye_tex = 0, eye_fbo = 0, sc_tex = 0;
  void TearDown() override {
    gl_openxr_set_eye_target(0, 0, 0, 0, 0);
    if (eye_fbo) p_glDeleteFramebuffers(1, &eye_fbo);
    GLuint t[2] = {eye_tex, sc_tex};
    p_glDeleteTextures(2, t);
    gl_renderer_release_context();
  }
  static GLuint texture(int w, int h, const uint8_t* rgba) {
    GLuint t = 0;
    p_glGenTextures(1, &t);
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    return t;
  }
  // A 4x4 eye image: the bottom row (GL row 0) red at 128, the top row green.
  void make_eye(int eye) {
    uint8_t px[4 * 4 * 4] = {};
    for (int x = 0; x < 4; ++x) {
      px[(0 * 4 + x) * 4 + 0] = 128, px[(0 * 4 + x) * 4 + 3] = 255;
      px[(3 * 4 + x) * 4 + 1] = 128, px[(3 * 4 + x) * 4 + 3] = 255;
    }
    eye_tex = texture(4, 4, px);
    ASSERT_EQ(make_fbo(&eye_fbo, eye_tex, 0), 1);
    gl_openxr_set_eye_target(eye, eye_fbo, eye_tex, 4, 4);
  }
  static std::vector<uint8_t> read(GLuint tex, int w, int h) {
    GLuint fbo = 0;
    EXPECT_EQ(make_fbo(&fbo, tex, 0), 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    std::vector<uint8_t> out(size_t(w) * h * 4);
    p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    return out;
  }
};

TEST_F(GlOpenXR, EyeCopyFlipsTheEyeAndDecodesSrgbForALinearSwapchain) {
  make_eye(1);
  sc_tex = texture(4, 4, nullptr);
  // The caller's bindings must survive the copy.
  GLuint other_fbo = 0, other_tex = texture(2, 2, nullptr);
  ASSERT_EQ(make_fbo(&other_fbo, other_tex, 0), 1);
  p_glBindFramebuffer(GL_FRAMEBUFFER, other_fbo);
  p_glEnable(GL_SCISSOR_TEST);
  p_glViewport(1, 2, 3, 4);
  ASSERT_EQ(openxr_copy_eye(1, sc_tex, 4, 4), 1);
  GLint draw = -1, read_fb = -1, vp[4] = {};
  p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  p_glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(GLuint(draw), other_fbo);
  EXPECT_EQ(GLuint(read_fb), other_fbo);
  EXPECT_EQ(vp[0], 1);
  EXPECT_EQ(vp[3], 4);
  EXPECT_EQ(g_pgl.IsEnabled(GL_SCISSOR_TEST), GL_TRUE);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDeleteFramebuffers(1, &other_fbo);
  p_glDeleteTextures(1, &other_tex);

  // 128 in sRGB is 55 linear; the eye's top row lands in the swapchain's row 0.
  const std::vector<uint8_t> px = read(sc_tex, 4, 4);
  const uint8_t* row0 = &px[0];
  const uint8_t* row3 = &px[3 * 4 * 4];
  EXPECT_EQ(row0[0], 0);
  EXPECT_NEAR(row0[1], 55, 1);
  EXPECT_NEAR(row3[0], 55, 1);
  EXPECT_EQ(row3[1], 0);
  EXPECT_EQ(p_glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlOpenXR, CopiesRefuseWhatTheyCannotDrawInto) {
  make_eye(0);
  // A texture name with no storage gives an incomplete framebuffer.
  GLuint empty = 0;
  p_glGenTextures(1, &empty);
  EXPECT_EQ(openxr_copy_eye(0, empty, 8, 8), 0);
  EXPECT_EQ(openxr_copy_native(nullptr, empty, 8, 8), 0);
  p_glDeleteTextures(1, &empty);
  sc_tex = texture(8, 8, nullptr);
  EXPECT_EQ(openxr_copy_eye(1, sc_tex, 8, 8), 0) << "eye 1 has no image";
  EXPECT_EQ(openxr_copy_eye(2, sc_tex, 8, 8), 0);
  // No surfaces without a session: the surface pass has nothing to do.
  EXPECT_EQ(openxr_surface_draw(0), 1);
  for (int i = 0; i < 8 && p_glGetError() != GL_NO_ERROR; ++i) {
  }
}

TEST(XrMirror, ModeFollowsTheVariableAndNeedsViews) {
  struct Case {
    const char* value;
    int mode;
  };
  const Case cases[] = {{nullptr, 1}, {"", 1}, {"0", 0}, {"sbs", 2}, {"both", 2}, {"2", 2},
                        {"right", 3}, {"r", 3},  {"3", 3}, {"left", 1}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("PSX_VR_DESKTOP_MIRROR", c.value, 1);
    else
      unsetenv("PSX_VR_DESKTOP_MIRROR");
    xr_mirror_reset();
    EXPECT_EQ(xr_mirror_mode(), c.mode) << (c.value ? c.value : "unset");
    // The bridge reports no views without a headset.
    EXPECT_EQ(xr_mirror_active(), 0);
  }
  unsetenv("PSX_VR_DESKTOP_MIRROR");
  xr_mirror_reset();
}

}  // namespace
