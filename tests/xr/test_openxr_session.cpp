// The stereo bridge's headset session on the tests' stand-in OpenXR runtime
// (tests/xr/xr_standin_runtime.cpp, chosen with XR_RUNTIME_JSON), on the
// OpenGL renderer's GLX context in a hidden window on an Xvfb the test
// starts: enable runs a session, a begun and ended frame fills both eyes'
// swapchain images through openxr_copy_eye (a surface behind the eye left
// out, the one ahead drawn), the flat picture goes out as a quad layer
// through openxr_copy_native, gamma 1.2 on an sRGB swapchain takes the
// colour program, and openxr_views reports the eye poses through the pose
// math; no GLX context is refused and a lost session turns the bridge off.
// Without a display these tests fail.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <SDL.h>
#include <dlfcn.h>
#include <openxr/openxr.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_openxr.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/xr/psx_openxr.h"
#include "runtime/xr/vr_pose.h"
#include "tests/debug/debug_client.h"
#include "tests/xvfb_sdl.h"

using nlohmann::json;

namespace {

constexpr int64_t kSrgb8Alpha8 = 0x8C43, kRgba8 = 0x8058;
constexpr int kEyePx = 64;

struct StandIn {
  void* lib = nullptr;
  int (*released)(int, uint32_t*, int*, int*, int64_t*) = nullptr;
  int64_t (*ended)(uint32_t*, int*) = nullptr;
  void (*eye)(int, float*, float*, float*) = nullptr;
  void (*lose)() = nullptr;
};

// The stand-in as the loader opened it (the same library, so the same
// state).
StandIn& standin() {
  static StandIn s;
  if (!s.lib) {
    s.lib = dlopen(KXR_STANDIN_LIBRARY, RTLD_NOW);
    if (s.lib) {
      s.released = reinterpret_cast<decltype(s.released)>(dlsym(s.lib, "kxr_standin_released_image"));
      s.ended = reinterpret_cast<decltype(s.ended)>(dlsym(s.lib, "kxr_standin_frames_ended"));
      s.eye = reinterpret_cast<decltype(s.eye)>(dlsym(s.lib, "kxr_standin_eye"));
      s.lose = reinterpret_cast<decltype(s.lose)>(dlsym(s.lib, "kxr_standin_lose_session"));
    }
  }
  return s;
}

struct Screen {
  Xvfb x;
  bool ok = false;
  std::string why;
  SDL_Window* win = nullptr;
};

Screen& screen() {
  static Screen d;
  static bool tried = false;
  if (tried) return d;
  tried = true;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("PSX_GL_VRAM_BUDGET_MB", "256", 1);
  setenv("XR_RUNTIME_JSON", KXR_STANDIN_MANIFEST, 1);
  d.ok = xvfb_sdl_video_init(d.x, &d.why);
  if (d.ok) {
    sdl3::GL_SetCoreAttributes();
    d.win = SDL_CreateWindow("xr", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    d.ok = d.win != nullptr;
    if (!d.ok) d.why = SDL_GetError();
  }
  return d;
}

// The renderer on the window with an eye image per eye: dark red (128 in
// sRGB) everywhere, a green 4 x 4 block at GL's origin marking the
// bottom-left corner.
struct OpenXRSession : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  GLuint eye_tex[2] = {}, eye_fbo[2] = {};
  void SetUp() override {
    Screen& d = screen();
    ASSERT_TRUE(d.ok) << d.why;
    gl_renderer_set_swap_interval(0);
    GL_BACKEND.set_scale(1);
    ASSERT_EQ(gl_renderer_init_context(d.win), 1);
    GL_BACKEND.init(vram.data());
    std::vector<uint8_t> px(size_t(kEyePx) * kEyePx * 4);
    for (int y = 0; y < kEyePx; ++y)
      for (int x = 0; x < kEyePx; ++x) {
        uint8_t* p = &px[(size_t(y) * kEyePx + size_t(x)) * 4];
        const bool mark = x < 4 && y < 4;
        p[0] = mark ? 0 : 128, p[1] = mark ? 255 : 0, p[2] = 0, p[3] = 255;
      }
    for (int e = 0; e < 2; ++e) {
      p_glGenTextures(1, &eye_tex[e]);
      p_glBindTexture(GL_TEXTURE_2D, eye_tex[e]);
      p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kEyePx, kEyePx, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      ASSERT_EQ(make_fbo(&eye_fbo[e], eye_tex[e], 0), 1);
      gl_openxr_set_eye_target(e, eye_fbo[e], eye_tex[e], kEyePx, kEyePx);
    }
    p_glBindTexture(GL_TEXTURE_2D, 0);
  }
  void TearDown() override {
    psx_openxr_enable(0);
    unsetenv("KXR_STANDIN_SRGB");
    s_present_gamma = 1.0f;
    for (int e = 0; e < 2; ++e) {
      gl_openxr_set_eye_target(e, 0, 0, 0, 0);
      if (eye_fbo[e]) p_glDeleteFramebuffers(1, &eye_fbo[e]);
      if (eye_tex[e]) p_glDeleteTextures(1, &eye_tex[e]);
    }
    s_native_surface_enabled = 0;
    gl_renderer_shutdown();
  }
  // The swapchain image of eye e the bridge released last, RGBA rows.
  static std::vector<uint8_t> released(int e, int64_t* format = nullptr) {
    uint32_t tex = 0;
    int w = 0, h = 0;
    int64_t f = 0;
    if (!standin().released || !standin().released(e, &tex, &w, &h, &f)) return {};
    if (format) *format = f;
    GLuint fbo = 0;
    if (!make_fbo(&fbo, tex, 0)) return {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    return out;
  }
  static const uint8_t* at(const std::vector<uint8_t>& img, int x, int y) {
    return &img[(size_t(y) * kEyePx + size_t(x)) * 4];
  }
};

PSXOpenXRStats stats() {
  PSXOpenXRStats s;
  psx_openxr_stats(&s);
  return s;
}

TEST_F(OpenXRSession, EnableRunsASessionAndAFrameFillsBothEyes) {
  ASSERT_EQ(psx_openxr_enable(1), 1) << stats().stage << " " << stats().last_failure << " "
                                     << psx_openxr_result_name(stats().last_failure_result);
  ASSERT_NE(standin().lib, nullptr) << dlerror();
  PSXOpenXRStats s = stats();
  EXPECT_EQ(s.enabled, 1u);
  EXPECT_EQ(s.initialized, 1u);
  EXPECT_EQ(s.running, 1u);
  EXPECT_STREQ(s.stage, "running");
  EXPECT_STREQ(s.runtime, "Kestrova test headset");
  EXPECT_EQ(s.swapchain_format, kRgba8);
  EXPECT_EQ(s.min_gl_version, XR_MAKE_VERSION(3, 3, 0));
  EXPECT_EQ(psx_openxr_session_active(nullptr, 0), 1);

  ASSERT_EQ(psx_openxr_begin(512, 240, 1000.0), 1);
  s = stats();
  EXPECT_EQ(s.frame_open, 1u);
  EXPECT_EQ(s.tracking, 1u);
  EXPECT_EQ(s.waits, 1u);
  // Two surfaces 1 m from the eyes: one ahead (green, in eye 0's slot) and
  // one behind (blue).
  std::vector<uint8_t> green(8 * 8 * 4), blue(8 * 8 * 4);
  for (size_t i = 0; i < green.size(); i += 4) {
    green[i + 1] = 255, green[i + 3] = 255;
    blue[i + 2] = 255, blue[i + 3] = 255;
  }
  PSXOpenXRSurface ahead{sizeof(PSXOpenXRSurface), 0, 8, 8, 0, {0, 1.6f, -1}, {0, 0, 0, 1}, 0.5f, 0.5f, green.data()};
  PSXOpenXRSurface behind{sizeof(PSXOpenXRSurface), 1, 8, 8, 0, {0, 1.6f, 1}, {0, 0, 0, 1}, 0.5f, 0.5f, blue.data()};
  ASSERT_EQ(psx_openxr_surface(&ahead), 1);
  ASSERT_EQ(psx_openxr_surface(&behind), 1);
  ASSERT_EQ(psx_openxr_end(1, openxr_copy_eye), 1);
  s = stats();
  EXPECT_EQ(s.frame_open, 0u);
  EXPECT_EQ(s.submitted, 1u);
  EXPECT_EQ(s.submitted_layer, 1u);
  EXPECT_EQ(s.submitted_surfaces, 3u);
  uint32_t layers = 0;
  int type = 0;
  EXPECT_EQ(standin().ended(&layers, &type), 1);
  EXPECT_EQ(layers, 1u);
  EXPECT_EQ(type, int(XR_TYPE_COMPOSITION_LAYER_PROJECTION));
  for (int e = 0; e < 2; ++e) {
    const std::vector<uint8_t> img = released(e);
    ASSERT_EQ(img.size(), size_t(kEyePx) * kEyePx * 4) << e;
    // The eye image flipped (its bottom-left mark at the top-left) and, on
    // a linear swapchain, decoded from sRGB: 128 is 55.
    EXPECT_NEAR(at(img, 1, kEyePx - 2)[1], 255, 1) << e;
    EXPECT_NEAR(at(img, kEyePx - 2, 1)[0], 55, 1) << e;
    // The surface ahead in the middle; the one behind nowhere.
    EXPECT_NEAR(at(img, kEyePx / 2, kEyePx / 2)[1], 255, 1) << e;
    EXPECT_NEAR(at(img, kEyePx / 2, kEyePx / 2)[0], 0, 1) << e;
    int blue_px = 0;
    for (size_t i = 0; i < img.size(); i += 4) blue_px += img[i + 2] > 16;
    EXPECT_EQ(blue_px, 0) << e;
  }

  // An unsubmitted frame is empty; the flat picture goes out as a quad.
  ASSERT_EQ(psx_openxr_begin(512, 240, 1000.0), 1);
  EXPECT_EQ(psx_openxr_end(0, nullptr), 0);
  EXPECT_EQ(stats().empty, 1u);
  EXPECT_EQ(standin().ended(&layers, &type), 2);
  EXPECT_EQ(layers, 0u);
  // The flat picture: a presented VRAM frame goes out as a quad layer
  // through openxr_copy_native at the swap.
  ASSERT_EQ(psx_openxr_begin(512, 240, 1000.0), 1);
  EXPECT_EQ(psx_openxr_quad(0, 1, 1), 0);
  EXPECT_EQ(psx_openxr_end(0, nullptr), 0);
  for (uint16_t& w : vram) w = 0x7C00;  // blue
  GL_BACKEND.init(vram.data());
  s_native_surface_enabled = 1;
  s_native_surface_units = 1000.0;
  s_native_surface_width = 1.6;
  s_native_surface_distance = 2.0;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  s_native_surface_enabled = 0;
  s = stats();
  EXPECT_EQ(s.submitted, 2u);
  EXPECT_EQ(s.submitted_layer, 2u);
  EXPECT_EQ(s.quad_submitted, 1u);
  EXPECT_EQ(s.native_submitted, 1u);
  EXPECT_EQ(s.quad_distance_m, 2.0);
  EXPECT_NEAR(s.quad_width_m, 1.6, 1e-9);
  EXPECT_EQ(standin().ended(&layers, &type), 4);
  EXPECT_EQ(type, int(XR_TYPE_COMPOSITION_LAYER_QUAD));
  const std::vector<uint8_t> flat = released(0);
  ASSERT_FALSE(flat.empty());
  // The window's blue (248) decoded from sRGB for the linear swapchain.
  EXPECT_NEAR(flat[(size_t(kEyePx / 2) * kEyePx + kEyePx / 2) * 4 + 2], 239, 2) << "the window's picture";
  EXPECT_LE(flat[(size_t(kEyePx / 2) * kEyePx + kEyePx / 2) * 4 + 0], 8);

  // Off: the session is gone.
  EXPECT_EQ(psx_openxr_enable(0), 1);
  EXPECT_EQ(psx_openxr_session_active(nullptr, 0), 0);
  EXPECT_EQ(psx_openxr_begin(512, 240, 1000.0), 0);
}

// Without a current GLX context the session is refused and nothing is left
// open.
TEST_F(OpenXRSession, WithoutAGlxContextTheSessionIsRefused) {
  SDL_GLContext ctx = SDL_GL_GetCurrentContext();
  ASSERT_NE(ctx, nullptr);
  SDL_GL_MakeCurrent(screen().win, nullptr);
  EXPECT_EQ(psx_openxr_enable(1), 0);
  SDL_GL_MakeCurrent(screen().win, ctx);
  PSXOpenXRStats s = stats();
  EXPECT_STREQ(s.last_failure, "gl_binding");
  EXPECT_STREQ(s.stage, "failed");
  EXPECT_EQ(s.enabled, 0u);
  EXPECT_EQ(s.initialized, 0u);
  EXPECT_STREQ(psx_openxr_result_name(s.last_failure_result), "XR_ERROR_GRAPHICS_DEVICE_INVALID");
}

// A session the runtime loses turns the bridge off at the next frame.
TEST_F(OpenXRSession, ALostSessionTurnsTheBridgeOff) {
  ASSERT_EQ(psx_openxr_enable(1), 1);
  ASSERT_EQ(psx_openxr_session_active(nullptr, 0), 1);
  ASSERT_NE(standin().lose, nullptr);
  standin().lose();
  EXPECT_EQ(psx_openxr_begin(512, 240, 1000.0), 0);
  const PSXOpenXRStats s = stats();
  EXPECT_STREQ(s.stage, "lost");
  EXPECT_EQ(s.losses, 1u);
  EXPECT_EQ(s.enabled, 0u);
  EXPECT_EQ(psx_openxr_session_active(nullptr, 0), 0);
  // And a new session starts again.
  EXPECT_EQ(psx_openxr_enable(1), 1);
  EXPECT_EQ(stats().session_generation, s.session_generation + 1);
}

TEST_F(OpenXRSession, GammaOnAnSrgbSwapchainTakesTheColourProgram) {
  setenv("KXR_STANDIN_SRGB", "1", 1);
  for (float gamma : {1.0f, 1.2f}) {
    ASSERT_EQ(psx_openxr_enable(1), 1) << stats().last_failure;
    EXPECT_EQ(stats().swapchain_format, kSrgb8Alpha8);
    s_present_gamma = gamma;
    ASSERT_EQ(psx_openxr_begin(512, 240, 1000.0), 1);
    ASSERT_EQ(psx_openxr_end(1, openxr_copy_eye), 1);
    int64_t format = 0;
    const std::vector<uint8_t> img = released(1, &format);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(format, kSrgb8Alpha8);
    // The sRGB bytes as they are (a blit), or through 1 / gamma.
    const double want = gamma == 1.0f ? 128.0 : 255.0 * std::pow(128.0 / 255.0, 1.0 / 1.2);
    EXPECT_NEAR(at(img, kEyePx - 2, 1)[0], want, 1.5) << gamma;
    psx_openxr_enable(0);
  }
}

TEST_F(OpenXRSession, OpenXRViewsReportTheEyePosesThroughThePoseMath) {
  int port = 0;
  for (int i = 0; i < 200 && !port; ++i) {
    debug_server_init(21000 + int((::getpid() * 23 + i * 151) % 30000));
    int listening = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (!listening) port = 0;
  }
  ASSERT_NE(port, 0);
  auto ask = [port](const std::string& request) {
    auto f = std::async(std::launch::async, [&] { return debug_exchange(port, request + "\n"); });
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) debug_server_poll();
    const std::string r = f.get();
    return json::parse(r.substr(0, r.find('\n')), nullptr, false);
  };
  const json on = ask(R"({"id":1,"cmd":"openxr_control","enable":1})");
  EXPECT_EQ(on["stage"], "running") << on;
  EXPECT_EQ(on["runtime"], "Kestrova test headset");
  ASSERT_EQ(psx_openxr_begin(640, 480, 1000.0), 1);
  const json views = ask(R"({"id":2,"cmd":"openxr_views"})");
  ASSERT_EQ(views["eyes"].size(), 2u) << views;
  EXPECT_EQ(views["predicted_time"], stats().predicted_time);
  static const float kOriginQ[4] = {0, 0, 0, 1}, kOriginP[3] = {0, 0, 0};
  for (int e = 0; e < 2; ++e) {
    float q[4], p[3], fov[4];
    standin().eye(e, q, p, fov);
    VrViewRecord want{};
    ASSERT_EQ(vr_pose_to_view(q, p, kOriginQ, kOriginP, fov, 1000.0, 640, 480, &want), 1);
    const json& eye = views["eyes"][e];
    for (int i = 0; i < 9; ++i) EXPECT_EQ(eye["rotation_q12"][i], want.rotation_q12[i]) << e;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eye["translation"][i], want.translation[i]) << e;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(eye["projection_q16"][i], want.projection_q16[i]) << e;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(eye["position_m"][i].get<double>(), p[i], 1e-6) << e;
    VrViewRecord got{};
    ASSERT_EQ(psx_openxr_view(e, &got), 1);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << e;
  }
  // The eyes 64 mm apart; the right one turned 0.1 rad.
  EXPECT_NEAR(stats().ipd_m, 0.064, 1e-6);
  EXPECT_NE(views["eyes"][1]["rotation_q12"][2], 0);
  psx_openxr_end(0, nullptr);
  const json off = ask(R"({"id":3,"cmd":"openxr_control","enable":0})");
  EXPECT_EQ(off["stage"], "off") << off;
  debug_server_shutdown();
}

}  // namespace
