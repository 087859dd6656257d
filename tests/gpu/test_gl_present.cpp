// Presentation through the OpenGL renderer on a real window: the test
// starts its own Xvfb, opens a hidden 640 x 480 SDL window with an OpenGL
// 3.3 core context (Mesa's software driver) and brings the renderer up on
// it. Covered: a picture presented and taken by a present-shot request,
// area averaging when a region is reduced, overlay units, screenshot
// bursts, bloom over a masked square, history passes, the clipped-size
// rule, the presentation ring and the present thread's slots, fallback and
// swap timing. Without a display or a context every test fails.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stb/stb_image.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_postfx.h"
#include "runtime/gpu/gl/gl_postfx_chain.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/present_thread.h"
#include "runtime/host/host_present.h"
#include "runtime/image/png_write.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/debug/debug_client.h"
#include "tests/gpu/gl_test_window.h"
#include "tests/xvfb_sdl.h"

namespace {

namespace fs = std::filesystem;

// Adapter with the plain signature the renderer takes for finding GL functions by name. SDL can
// answer only once a GL library is loaded, so window() passes it on after the window and context
// exist.
void* sdl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

// One window and context per test process.
struct Window {
  Xvfb x;  // stopped at exit, after the process's own work
  SDL_Window* win = nullptr;
  // Doubles as the success flag: NEED_WINDOW tests nothing else, so any failed start has to leave
  // it null.
  SDL_GLContext ctx = nullptr;
  std::string why;
};

// Opens the window on the first call and returns the same object from then on, so window size,
// renderer settings and counters carry over from one test to the next in this process.
Window& window() {
  static Window w;
  static bool tried = false;
  if (tried) return w;
  // Set before the attempt, so a failed start is not tried again; later tests fail at once with
  // the same reason in why.
  tried = true;
  if (!gl_test_window_open(w.x, "present", 640, 480, &w.win, &w.ctx, &w.why)) return w;
  if (gl_renderer_init_on_context(sdl_lookup) < 1) {
    w.why = "the renderer did not start on the window's context";
    // The window did open here, so the context has to be cleared by hand or NEED_WINDOW would let
    // tests run without a renderer.
    w.ctx = nullptr;
    return w;
  }
  gl_present_set_window(w.win, w.ctx);
  return w;
}

// A macro because ASSERT_NE returns from the function it stands in, which has to be the test body.
// It leaves W in scope for the test, and the cast to void quiets the unused warning where W is not
// needed.
#define NEED_WINDOW()                      \
  Window& W = window();                    \
  ASSERT_NE(W.ctx, nullptr) << W.why;      \
  (void)W

// A tex_w x tex_h RGBA8 texture from pixels (rows top first, bytes R, G, B, A).
GLuint make_texture(int w, int h, const std::vector<uint8_t>& rgba) {
  GLuint t = 0;
  p_glGenTextures(1, &t);
  p_glBindTexture(GL_TEXTURE_2D, t);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The rows come tightly packed. The unpack alignment is shared context state, so it goes back to
  // GL's default of 4 after the upload.
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Just level 0 is filled and no filter is chosen. Under GL's default minifying filter, which
  // wants mipmaps, such a texture is incomplete, so the drawing side must set a filter, as the
  // interpolation test does for its two pictures.
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

// The window's pixels as RGB, rows from the bottom (GL order).
std::vector<uint8_t> read_window() {
  // The size is asked for on each call, so the buffer fits after a resize. Call this before a
  // swap: the back buffer's contents are undefined afterwards.
  int w = 0, h = 0;
  gl_window_size(&w, &h);
  std::vector<uint8_t> px(size_t(w) * h * 3);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // An RGB row is w * 3 bytes. With the default alignment of 4, a width such as 641 would be
  // padded from 1923 to 1924 bytes a row and run past the end of px.
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return px;
}

// Resizes the window and waits until its size in pixels follows.
void resize_window(SDL_Window* win, int w, int h) {
  // The window system applies a new size some time after the request, so the loop polls up to 100
  // times, 10 ms apart. After about a second it returns without an error, and the caller's own
  // checks then see the old size.
  SDL_SetWindowSize(win, w, h);
  for (int i = 0; i < 100; i++) {
    // SDL takes in the window system's resize events when they are pumped; without this the wait
    // could run out although the window has changed.
    SDL_PumpEvents();
    int cw = 0, ch = 0;
    gl_window_size(&cw, &ch);
    if (cw == w && ch == h) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void clear_window(float r, float g, float b) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // glClear obeys the scissor rectangle, so one left enabled by earlier drawing would leave part
  // of the window uncleared.
  p_glDisable(GL_SCISSOR_TEST);
  int w = 0, h = 0;
  gl_window_size(&w, &h);
  // The clear itself ignores the viewport. It is set for draws that follow, such as the bare
  // triangle of the interpolation test, which sets none.
  p_glViewport(0, 0, w, h);
  p_glClearColor(r, g, b, 1.0f);
  p_glClear(GL_COLOR_BUFFER_BIT);
}

// Shots and bursts go through the atomic replace into a temporary folder.
fs::path& shot_dir() {
  // The process id keeps test processes that run at the same time out of each other's folder.
  static fs::path d = fs::temp_directory_path() / ("gl_present_" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

// Shot writer that encodes the PNG into memory first and puts the file in place in one step, so a
// failed encode leaves no partial file. It returns 1 when the file was written and 0 otherwise.
int write_shot(const char* path, const uint8_t* rgb, int w, int h) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (!f) return 0;
  const int ok = png_write_channels(f, rgb, uint32_t(w), uint32_t(h), 3);
  // The stream must be closed before data and size are used: open_memstream guarantees them only
  // after a flush or close.
  fclose(f);
  const bool written = ok && plat_file_replace((shot_dir() / path).string(), data, size);
  // The memory stream's buffer belongs to the caller, so it is freed whether or not the encode and
  // the write succeeded.
  free(data);
  return written ? 1 : 0;
}

// The pattern: 4 x 4 blocks of distinct colours over 320 x 240.
void pattern_at(int x, int y, uint8_t out[3]) {
  // Each block index runs from 0 to 3, so the largest values are 200, 190 and 125 and nothing
  // overflows a byte. Pixel (100, 70) lies in block (1, 1) and gives 80, 70, 5.
  out[0] = uint8_t((x / 80) * 60 + 20);
  out[1] = uint8_t((y / 60) * 60 + 10);
  out[2] = uint8_t(((x / 80) ^ (y / 60)) * 40 + 5);
}

TEST(GlPresent, KnownPictureTakenByAPresentShotDecodesToItsPixels) {
  NEED_WINDOW();
  std::vector<uint8_t> rgba(320 * 240 * 4);
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      uint8_t c[3];
      pattern_at(x, y, c);
      uint8_t* p = &rgba[(size_t(y) * 320 + x) * 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  GLuint tex = make_texture(320, 240, rgba);
  clear_window(0, 0, 0);
  present_target_quad(tex, 320, 240, 0, 0, 320, 240, 0, 0, 0, 640, 480, 1, 0, 1.0f);
  pres_record(kGlPresCpu, 0, 0, 320, 240, 0, 0, 640, 480);
  // The writer has to be in place before the swap, because the swap is where the requested shot is
  // taken and written.
  present_shot_set_writer(write_shot);
  // The sequence number counts finished shots. Comparing it before and after the swap proves that
  // this request was completed, not an earlier one.
  const uint32_t seq = present_shot_seq();
  ASSERT_EQ(present_shot_request("shot.png"), 1);
  gl_swap_with_osd();
  ASSERT_EQ(present_shot_seq(), seq + 1);
  ASSERT_EQ(present_shot_ok(), 1u);
  int w = 0, h = 0, n = 0;
  unsigned char* png = stbi_load((shot_dir() / "shot.png").string().c_str(), &w, &h, &n, 3);
  ASSERT_NE(png, nullptr);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  // Nearest sampling of the region inset by half a texel: output pixel p
  // reads texel floor(0.5 + 319 * (p + 0.5) / 640); where that lands within
  // a hair of a texel edge either neighbour is right.
  auto texels = [](int p, int out, int in, int* a, int* b) {
    const double t = 0.5 + double(in - 1) * (p + 0.5) / double(out);
    *a = *b = int(std::floor(t));
    // Example where the tolerance matters: output column 480 gives t = 0.5 + 319 * 480.5 / 640 =
    // 239.9992. Rounding in the sampler may pick texel 239 or 240, and those two lie in different
    // colour blocks.
    const double f = t - std::floor(t);
    if (f < 0.02) *b = *a - 1;
    if (f > 0.98) *b = *a + 1;
  };
  int bad = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) {
      int xa, xb, ya, yb;
      texels(x, 640, 320, &xa, &xb);
      texels(y, 480, 240, &ya, &yb);
      const unsigned char* q = &png[(size_t(y) * 640 + x) * 3];
      bool match = false;
      // Up to four texels may be right for a pixel, two per axis. Away from texel edges both
      // candidates are the same, and the check is exact.
      for (int tx : {xa, xb})
        for (int ty : {ya, yb}) {
          uint8_t c[3];
          pattern_at(tx, ty, c);
          if (q[0] == c[0] && q[1] == c[1] && q[2] == c[2]) match = true;
        }
      if (!match) bad++;
    }
  EXPECT_EQ(bad, 0);
  stbi_image_free(png);
  p_glDeleteTextures(1, &tex);
  // The writer is shared by the whole process, so the test takes its own out again.
  present_shot_set_writer(nullptr);
}

TEST(GlPresent, ReducingByMoreThanAQuarterAveragesTheArea) {
  NEED_WINDOW();
  EXPECT_EQ(present_area_mode(4.0f, 320, 240, 640, 480), 1);    // ratio 2.0
  EXPECT_EQ(present_area_mode(4.0f, 320, 240, 1100, 960), 0);   // ratio 1.16, height not reduced
  EXPECT_EQ(present_area_mode(1.0f, 320, 240, 100, 100), 0);    // scale 1 never averages
  // 320 units at scale 4 are 1280 texels of a one-texel checkerboard. Into
  // 640 pixels the region is averaged with linear filtering: the pixels are
  // mixtures. Into 1100 x 960 (ratio 1.16, height 1.0) it is not: asked for
  // nearest, every pixel is pure black or white.
  std::vector<uint8_t> rgba(1280 * 960 * 4);
  for (int y = 0; y < 960; y++)
    for (int x = 0; x < 1280; x++) {
      // Neighbours differ in both directions, so any blend of adjacent texels gives a grey, while
      // a single texel read gives exactly 0 or 255.
      const uint8_t v = ((x ^ y) & 1) ? 255 : 0;
      uint8_t* p = &rgba[(size_t(y) * 1280 + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  GLuint tex = make_texture(1280, 960, rgba);
  // Counts window pixels whose red value is clearly neither black nor white. The red clear before
  // each draw reads 255, so a pixel left undrawn cannot pass as a mixture.
  auto mixed = [] {
    std::vector<uint8_t> px = read_window();
    int n = 0;
    for (int i = 0; i < 640 * 480; i++)
      if (px[i * 3] > 8 && px[i * 3] < 247) n++;
    return n;
  };
  clear_window(1, 0, 0);
  present_target_quad(tex, 320, 240, 0, 0, 320, 240, 0, 0, 0, 640, 480, 1, 0, 4.0f);
  EXPECT_GT(mixed(), 640 * 480 * 8 / 10);
  clear_window(1, 0, 0);
  // The target is larger than the 640 x 480 window, so part of it is cut off. The ratio follows
  // the target's size, 1280 / 1100, and not the visible part.
  present_target_quad(tex, 320, 240, 0, 0, 320, 240, 0, 0, 0, 1100, 960, 1, 0, 4.0f);
  EXPECT_EQ(mixed(), 0);
  p_glDeleteTextures(1, &tex);
}

TEST(GlPresent, OverlayUnitAndMarginFollowTheWindowHeight) {
  // Each row is window height, expected unit, expected margin. The values fit height / 480 rounded
  // down and held to 1..8, with a margin of eight units: 1080 gives 2 and 16, while 4320 would
  // give 9 and stays at 8.
  const int cases[][3] = {{479, 1, 8}, {480, 1, 8}, {1080, 2, 16}, {4319, 8, 64}, {4320, 8, 64}, {5000, 8, 64}};
  for (const auto& c : cases) {
    int unit = 0, margin = 0;
    gl_overlay_metrics(c[0], &unit, &margin);
    EXPECT_EQ(unit, c[1]) << c[0];
    EXPECT_EQ(margin, c[2]) << c[0];
  }
  int x, y, w, h;
  // Two 4:3 pictures side by side have the shape 8:3. At the full width of 1920 that is 720 high,
  // and (1080 - 720) / 2 leaves 180 rows above.
  ASSERT_EQ(local_pair_rect(1920, 1080, &x, &y, &w, &h), 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 180);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 720);
}

TEST(GlPresent, ABurstOfThreeWithAResizeAfterTheSecondWritesTwoFilesAndFails) {
  NEED_WINDOW();
  setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
  // The reset follows the change of the variable so that the new burst length takes effect; the
  // same pair at the end puts the normal single shot back for later tests.
  gl_present_shot_settings_reset();
  present_shot_set_writer(write_shot);
  const uint32_t seq = present_shot_seq();
  // One request covers the whole burst. Each of the next swaps writes one numbered file, and the
  // sequence number moves once, when the burst ends.
  ASSERT_EQ(present_shot_request("burst"), 1);
  clear_window(0, 0.5f, 0);
  gl_swap_with_osd();
  // Drawn again because the back buffer is undefined after the swap before it.
  clear_window(0, 0.5f, 0);
  gl_swap_with_osd();
  EXPECT_EQ(present_shot_seq(), seq) << "the burst ended early";
  // The third picture would no longer match the size of the first two. The burst then ends as
  // failed: the sequence number advances, the result is 0, and the two files already written stay.
  resize_window(W.win, 800, 600);
  clear_window(0, 0.5f, 0);
  gl_swap_with_osd();
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 0u);
  EXPECT_TRUE(fs::exists(shot_dir() / "burst_00_r_f0.png"));
  EXPECT_TRUE(fs::exists(shot_dir() / "burst_01_r_f0.png"));
  EXPECT_FALSE(fs::exists(shot_dir() / "burst_02_r_f0.png"));
  SDL_SetWindowSize(W.win, 640, 480);
  present_shot_set_writer(nullptr);
  unsetenv("PSX_PRESENT_SHOT_BURST");
  gl_present_shot_settings_reset();
}

// Paints the internal-resolution surface a flat colour and marks a square
// (VRAM 100..131 both ways) as bloom source in stencil bit value 2.
void paint_surface(float v) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
  p_glClearColor(v, v, v, 1.0f);
  // Clearing the stencil obeys its write mask, so all bits are opened first; otherwise marks from
  // an earlier picture could survive.
  p_glStencilMask(255);
  p_glClearStencil(0);
  p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glEnable(GL_SCISSOR_TEST);
  // The scissor limits the second clear to the square, and the mask of 2 limits it to that one
  // bit. At scale 2 the square covers texels 200..263 both ways.
  p_glScissor(100 * s_hr_scale, 100 * s_hr_scale, 32 * s_hr_scale, 32 * s_hr_scale);
  p_glStencilMask(2);
  p_glClearStencil(2);
  p_glClear(GL_STENCIL_BUFFER_BIT);
  // Mask, clear value and scissor are put back, since later clears in the same context would
  // otherwise inherit them.
  p_glStencilMask(255);
  p_glClearStencil(0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The surface's display area (320 x 240 at VRAM 0, 0) into the whole window.
void present_surface(int kind) {
  // Notes the source, draws and records the event, but does not swap, so read_window() can still
  // look at the picture afterwards.
  postfx_note_source(s_hr_fbo, s_hr_tex, 1024, 512, 0, 0, 320, 240);
  present_target_quad(s_hr_tex, 1024, 512, 0, 0, 320, 240, 0, 0, 0, 640, 480, 1, 1, float(s_hr_scale));
  pres_record(kind, 0, 0, 320, 240, 0, 0, 640, 480);
}

TEST(GlPresent, BloomOverOneMaskedSquareChangesOnlyThatSquare) {
  NEED_WINDOW();
  // Both effects are process-wide settings. They are turned off so that the first picture is a
  // plain reference.
  gl_renderer_set_post_aa(0);
  gl_renderer_set_bloom(0.0f);
  paint_surface(0.8f);
  present_surface(kGlPresVram);
  const std::vector<uint8_t> before = read_window();
  EXPECT_EQ(gl_renderer_set_bloom(1.0f), 1) << "bloom marks bloom sources";
  // The pass count runs on over the process, so the value before the second picture is kept and
  // only the difference is checked.
  const uint64_t passes = [] {
    BloomDebugInfo i{};
    gl_renderer_bloom_debug(-1, -1, &i);
    return i.passes;
  }();
  // The same colour and the same mark as for the reference, so bloom is the one thing that differs
  // between the two pictures.
  paint_surface(0.8f);
  present_surface(kGlPresVram);
  const std::vector<uint8_t> after = read_window();
  BloomDebugInfo info{};
  gl_renderer_bloom_debug(-1, -1, &info);
  EXPECT_EQ(info.passes, passes + 1);
  // Window rows from the bottom: VRAM rows 100..131 are window rows
  // 480 - 264 .. 480 - 201, columns 200..263.
  int inside_changed = 0, outside_changed = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) {
      const size_t i = (size_t(y) * 640 + x) * 3;
      const bool changed = before[i] != after[i] || before[i + 1] != after[i + 1] || before[i + 2] != after[i + 2];
      // Undoes the bottom-up rows and the doubling: window row 279 gives (479 - 279) / 2 = 100 and
      // row 216 gives 131, the two ends of the marked square.
      const int vy = (479 - y) / 2, vx = x / 2;
      const bool inside = vx >= 100 && vx < 132 && vy >= 100 && vy < 132;
      if (changed) (inside ? inside_changed : outside_changed)++;
    }
  EXPECT_EQ(outside_changed, 0);
  // The square is 64 x 64 window pixels. At least half must change; rows and columns near its
  // border may well stay the same.
  EXPECT_GT(inside_changed, 64 * 64 / 2);
  // Column 232 is VRAM column 116, the middle of 100..131. Row 232 counted from the top becomes
  // 247 in the bottom-up readback.
  const size_t centre = (size_t(480 - 1 - 232) * 640 + 232) * 3;
  EXPECT_GT(after[centre], before[centre]);
  gl_renderer_set_bloom(0.0f);
}

TEST(GlPresent, HistorySeesBlackThenThePreviousPictureAndSmallRectsDrawNothing) {
  NEED_WINDOW();
  gl_renderer_set_bloom(0.0f);
  const fs::path dir = shot_dir() / "hist";
  fs::create_directories(dir);
  // Red shows the current source and green the red of the history input, so one pixel reveals both
  // pictures. Each stream is a temporary that closes at the end of its statement, so both files
  // are complete before the preset is loaded.
  std::ofstream(dir / "h.glsl") << "void main() { o = vec4(texture(u_src, v_uv).r, texture(u_h, v_uv).r, 0.0, 1.0); }\n";
  std::ofstream(dir / "h.pfx") << "pfx 1\npass only\nshader h.glsl\ninput u_src source\ninput u_h history\n";
  gl_renderer_set_post_shader((dir / "h.pfx").string().c_str());
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  char dbg[512];
  ASSERT_GT(gl_renderer_post_shader_debug(dbg, sizeof dbg), 0);
  EXPECT_NE(std::string(dbg).find("\"status\":\"parsed: 1 passes\""), std::string::npos) << dbg;
  auto centre = [] {
    std::vector<uint8_t> px = read_window();
    const size_t i = (size_t(240) * 640 + 320) * 3;
    return std::vector<int>{px[i], px[i + 1], px[i + 2]};
  };
  // A level of 0.4 is 102 of 255 and 0.8 is 204. The second picture must therefore show 204 in red
  // and the first one's 102 in green.
  paint_surface(0.4f);
  present_surface(kGlPresVram);
  std::vector<int> first = centre();
  EXPECT_NEAR(first[0], 102, 2);
  EXPECT_EQ(first[1], 0) << "the first picture's history is black";
  paint_surface(0.8f);
  present_surface(kGlPresVram);
  std::vector<int> second = centre();
  EXPECT_NEAR(second[0], 204, 2);
  EXPECT_NEAR(second[1], 102, 2) << "the second picture sees the first one's result";
  // A rectangle 7 pixels wide after clipping draws nothing; 8 does.
  clear_window(0, 0, 1);
  // Clipping to the 640-pixel window turns the width of 100 into 640 - 633 = 7, and for the call
  // below into 8.
  postfx_present(1, 1, 633, 0, 100, 480);
  std::vector<uint8_t> px = read_window();
  EXPECT_EQ(px[(size_t(240) * 640 + 636) * 3 + 2], 255);
  postfx_present(1, 1, 632, 0, 100, 480);
  px = read_window();
  // The shader writes 0 to blue, so losing the blue of the clear at column 636 proves that the
  // rectangle was drawn.
  EXPECT_EQ(px[(size_t(240) * 640 + 636) * 3 + 2], 0);
  // The preset is unloaded so that pictures of later tests do not go through it.
  gl_renderer_set_post_shader("");
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
}

TEST(GlPresent, RingListsOneEventPerPresent) {
  NEED_WINDOW();
  const uint64_t total = gl_renderer_pres_total();
  pres_record(kGlPresBlank, 0, 0, 0, 0, 0, 0, 640, 480);
  pres_record(kGlPresStereo, 1, 2, 3, 4, 5, 6, 7, 8);
  ASSERT_EQ(gl_renderer_pres_total(), total + 2);
  GlPresRecord r{};
  // Records are numbered from 0 over the whole run, so total + 1 is the second of the two just
  // written. Its arguments 1 to 8 fill src and then dst, which makes src[3] 4 and dst[0] 5.
  ASSERT_EQ(gl_renderer_pres_get(total + 1, &r), 1);
  EXPECT_EQ(r.kind, kGlPresStereo);
  EXPECT_EQ(r.src[3], 4);
  EXPECT_EQ(r.dst[0], 5);
  EXPECT_EQ(gl_renderer_pres_get(total + 2, &r), 0) << "not written yet";
  // One full ring of new records overwrites both earlier ones, so asking for the old number must
  // now fail.
  for (int i = 0; i < kGlPresRingSize; i++) pres_record(kGlPresBlank, 0, 0, 0, 0, 0, 0, 1, 1);
  EXPECT_EQ(gl_renderer_pres_get(total, &r), 0) << "older than the last 4096";
}

TEST(GlPresent, DebugServerBloomPostAaPostShaderAndPresentRing) {
  NEED_WINDOW();
  const int port = debug_test_server_start(31);
  ASSERT_NE(port, 0);
  using nlohmann::json;
  json r = debug_ask_polled(port, "{\"cmd\":\"bloom\",\"id\":1,\"strength\":0.5,\"threshold\":0.6}");
  EXPECT_EQ(r["strength"], 0.5) << r.dump();
  EXPECT_EQ(r["threshold"], 0.6);
  r = debug_ask_polled(port, "{\"cmd\":\"bloom\",\"id\":2,\"strength\":2.5}");
  EXPECT_EQ(r["strength"], 0.5) << "2.5 is out of range and keeps the old strength: " << r.dump();
  // Two strings that name no finite number, and a number that JSON and double can hold but that
  // lies above the largest float, about 3.4e38.
  for (const char* t : {"\"inf\"", "\"nan\"", "1e39"}) {
    r = debug_ask_polled(port, std::string("{\"cmd\":\"bloom\",\"id\":2,\"threshold\":") + t + "}");
    EXPECT_EQ(r["threshold"], 0.6) << t << " is no fraction and changes nothing: " << r.dump();
  }
  r = debug_ask_polled(port, "{\"cmd\":\"bloom\",\"id\":3}");
  EXPECT_EQ(r["timed"], 0) << r.dump();
  EXPECT_EQ(r["gen_timed"], 0);
  r = debug_ask_polled(port, "{\"cmd\":\"bloom\",\"id\":4,\"strength\":0}");
  EXPECT_EQ(r["strength"], 0.0);
  // Mode 3 is not taken, and the reply shows the mode still in force; mode 2 below is accepted.
  r = debug_ask_polled(port, "{\"cmd\":\"post_aa\",\"id\":5,\"mode\":3}");
  EXPECT_EQ(r["mode"], 0) << r.dump();
  EXPECT_EQ(r["gpu_us"], 0.0);
  r = debug_ask_polled(port, "{\"cmd\":\"post_aa\",\"id\":6,\"mode\":2}");
  EXPECT_EQ(r["mode"], 2);
  debug_ask_polled(port, "{\"cmd\":\"post_aa\",\"id\":7,\"mode\":0}");
  // Set through the host's interface and read back below through the debug server, which shows
  // that both use the same uniform table.
  psx_host_set_post_uniform("u_glow", 1, 2, 3, 4);
  r = debug_ask_polled(port, "{\"cmd\":\"post_shader\",\"id\":8,\"path\":\"missing.pfx\"}");
  EXPECT_EQ(r["error"], "path must name a preset file inside a shader folder") << r.dump();
  r = debug_ask_polled(port, "{\"cmd\":\"post_shader\",\"id\":8}");
  EXPECT_EQ(r["loaded"], 0) << r.dump();
  EXPECT_EQ(r["uniforms"]["u_glow"][3], 4.0);
  debug_ask_polled(port, "{\"cmd\":\"post_shader\",\"id\":9,\"path\":\"\"}");
  // One ring event per present.
  const uint64_t before = gl_renderer_pres_total();
  // pres_record() only logs, so ring events can be made without drawing or swapping.
  for (int i = 0; i < 3; i++) pres_record(kGlPresCpu, 0, 0, 320, 240, 0, 0, 640, 480);
  r = debug_ask_polled(port, "{\"cmd\":\"gl_present_ring\",\"id\":10,\"n\":3}");
  ASSERT_EQ(r["events"].size(), 3u) << r.dump();
  EXPECT_EQ(r["total"].get<uint64_t>(), before + 3);
  for (int i = 0; i < 3; i++) {
    // Events come oldest first. Field 0 is the running number, field 2 the kind and field 5 the
    // target rectangle, whose third value is the width.
    EXPECT_EQ(r["events"][i][0].get<uint64_t>(), before + uint64_t(i));
    EXPECT_EQ(r["events"][i][2], "cpu");
    EXPECT_EQ(r["events"][i][5][2], 640);
  }
  // Any value other than 0 counts as on and is reported as 1. The query without a value then shows
  // that the setting stuck.
  r = debug_ask_polled(port, "{\"cmd\":\"fmv_chroma\",\"id\":11,\"on\":5}");
  EXPECT_EQ(r["on"], 1) << r.dump();
  EXPECT_EQ(r["frames"], 0);
  r = debug_ask_polled(port, "{\"cmd\":\"fmv_chroma\",\"id\":12}");
  EXPECT_EQ(r["on"], 1);
  debug_ask_polled(port, "{\"cmd\":\"fmv_chroma\",\"id\":13,\"on\":0}");
  debug_server_shutdown();
}

// ---- present thread -----------------------------------------------------------------------------

TEST(GlPresentThread, AResizeRemakesOnlyTheCurrentSlot) {
  NEED_WINDOW();
  ASSERT_EQ(gl_present_thread_begin(3), 1);
  // Four swaps over three slots, so every slot has been drawn at the starting size before the
  // sizes are noted.
  for (int i = 0; i < 4; i++) {
    clear_window(0.2f * float(i), 0, 0);
    gl_present_swap();
  }
  int gens[3], sizes[3];
  for (int s = 0; s < 3; s++) {
    int w = 0, h = 0;
    // A slot's generation changes when the slot is made again, which tells a remade slot apart
    // from one that was kept.
    gl_present_slot_info(s, &w, &h, &gens[s]);
    sizes[s] = w;
    EXPECT_EQ(w, 640) << s;
  }
  resize_window(W.win, 720, 540);
  // Taken before the clear, which is what remakes the slot. No swap lies between, so the index
  // still holds in the loop.
  const int cur = pt_current();
  clear_window(0, 0, 1);  // binds framebuffer 0: the current slot at the new size
  int changed = 0;
  for (int s = 0; s < 3; s++) {
    int w = 0, h = 0, gen = 0;
    gl_present_slot_info(s, &w, &h, &gen);
    if (gen != gens[s]) {
      changed++;
      EXPECT_EQ(s, cur);
      EXPECT_EQ(w, 720);
    } else {
      EXPECT_EQ(w, sizes[s]);
    }
  }
  EXPECT_EQ(changed, 1);
  gl_present_swap();
  // Reading framebuffer 0 after a swap reads the new current slot.
  GLint read = 0;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Asks GL itself: binding 0 through the renderer's function pointer ends up on the current
  // slot's own framebuffer while the present thread runs.
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  EXPECT_EQ(GLuint(read), pt_target_fbo());
  char json[512];
  gl_renderer_present_thread_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"active\":1,\"slots\":3"), std::string::npos) << json;
  pt_end();
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  SDL_SetWindowSize(W.win, 640, 480);
}

TEST(GlPresentThread, AnIncompleteSlotEndsThePresentThreadAndSwapsHere) {
  NEED_WINDOW();
  ASSERT_EQ(gl_present_thread_begin(2), 1);
  // The failure stays switched on just for the clear below, whose bind of framebuffer 0 is what
  // tries to make the slot.
  gl_present_thread_force_slot_failure(1);
  clear_window(0, 1, 0);  // the slot cannot be made: the window itself is drawn
  gl_present_thread_force_slot_failure(0);
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  EXPECT_EQ(pt_current(), -1);
  std::vector<uint8_t> px = read_window();
  // Green here shows that the clear which met the failure still reached the window, so the
  // fallback loses no picture.
  EXPECT_EQ(px[(size_t(240) * 640 + 320) * 3 + 1], 255);
  gl_present_swap();  // a plain window swap
}

// While frame generation shows a real frame the swap keeps the composed
// picture instead; the plan shows it later with one swap of its own.
TEST(GlPresent, FrameGenerationKeepsTheRealPictureAndShowsItLater) {
  NEED_WINDOW();
  clear_window(1, 0, 0);
  const uint64_t swaps = s_swaps_total, real = s_fg_real_presents.load();
  // Raised around this one swap, which then stores the picture and leaves the swap counter alone.
  s_fg_capture_real = 1;
  gl_swap_with_osd();
  s_fg_capture_real = 0;
  EXPECT_EQ(s_swaps_total, swaps);
  ASSERT_EQ(s_fg_real_kept, 1);
  EXPECT_EQ(s_fg_real_w, 640);
  uint8_t px[4] = {};
  // Reads the kept copy directly. Red means that the picture composed before the swap was stored.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
  p_glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[2], 0);
  // Paints over the window, so the red picture now exists only in the kept copy.
  clear_window(0, 0, 1);
  // Uses up the kept picture: the flag drops to 0, and the swap counter and the count of real
  // presents each rise by one.
  fg_present_real();
  EXPECT_EQ(s_fg_real_kept, 0);
  EXPECT_EQ(s_swaps_total, swaps + 1);
  EXPECT_EQ(s_fg_real_presents.load(), real + 1);
  // Without the request the swap is a plain one.
  gl_swap_with_osd();
  EXPECT_EQ(s_swaps_total, swaps + 2);
  fg_real_free();
}

TEST(GlPresentThread, AnAdaptiveIntervalTheDriverRefusesBecomesOne) {
  NEED_WINDOW();
  // The driver is asked first, because support for -1 differs between systems; the expected value
  // below follows its answer.
  const bool adaptive = sdl3::GL_SetSwapInterval(-1);
  gl_renderer_set_swap_interval(-1);
  EXPECT_EQ(s_swap_interval, adaptive ? -1 : 1);
  gl_renderer_set_swap_interval(0);
  EXPECT_EQ(s_swap_interval, 0);
}

TEST(GlPresentThread, SwapGapsLandInTheirMillisecondBuckets) {
  setenv("PSX_PRESENT_TIMING", "1", 1);
  gl_swap_timing_reset();
  // Counts from before the first note, so only the differences made by this test are checked.
  const uint64_t b16 = gl_swap_gap_bucket(16), b17 = gl_swap_gap_bucket(17), b63 = gl_swap_gap_bucket(63);
  uint64_t t = 1000000000ull;
  // The first time stamp has no predecessor and adds no gap; it is the starting point for the five
  // below.
  gl_swap_timing_note(t);
  // Gaps are cut to whole milliseconds, not rounded: 16.5, 16.9 and 16.1 land in bucket 16 and
  // 17.2 in 17. The 200 ms gap goes to 63, which also takes longer gaps.
  const uint64_t gaps_us[] = {16500, 16900, 17200, 16100, 200000};
  for (uint64_t g : gaps_us) {
    t += g * 1000;
    gl_swap_timing_note(t);
  }
  EXPECT_EQ(gl_swap_gap_bucket(16) - b16, 3u);
  EXPECT_EQ(gl_swap_gap_bucket(17) - b17, 1u);
  EXPECT_EQ(gl_swap_gap_bucket(63) - b63, 1u);
  char json[1024];
  gl_renderer_swap_timing_json(json, sizeof json);
  // rfind with position 0 tests whether the text starts with this fragment, without searching the
  // rest.
  EXPECT_EQ(std::string(json).rfind("\"measured\":1,\"gap_ms\":[", 0), 0u) << json;
}

}  // namespace

// ---- the host's presents ------------------------------------------------------------------------

namespace {

// The newest record has number total - 1, so at least one present must have been recorded before
// this is called.
GlPresRecord last_record() {
  GlPresRecord r{};
  gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r);
  return r;
}

// VRAM with the pattern's colours in 15 bits, loaded into the renderer.
uint16_t* pattern_vram() {
  // Static, so the memory handed to the backend stays valid after the function returns. A second
  // call rewrites just the 320 x 240 picture.
  static std::vector<uint16_t> vram(1024 * 512, 0);
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      uint8_t c[3];
      pattern_at(x, y, c);
      // Keeps the top five bits of each colour, red lowest, and leaves bit 15 clear. The colour
      // 80, 70, 5 becomes 10 | 8 << 5 | 0 = 0x010A.
      vram[size_t(y) * 1024 + x] = uint16_t((c[0] >> 3) | (c[1] >> 3) << 5 | (c[2] >> 3) << 10);
    }
  GL_BACKEND.init(vram.data());
  gl_renderer_load_vram(vram.data());
  return vram.data();
}

struct ShotGrab {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
};
// Holds the last shot until another replaces it, so a test has to request a shot of its own before
// looking here.
ShotGrab s_grab;
// Writer that keeps the shot in memory instead of a file and reports success. It copies the
// pixels, so they can be compared after further presents.
int grab_shot(const char*, const uint8_t* rgb, int w, int h) {
  s_grab.rgb.assign(rgb, rgb + size_t(w) * h * 3);
  s_grab.w = w;
  s_grab.h = h;
  return 1;
}

}  // namespace

TEST(GlPaths, FourByThreeInAWideWindowAndAnUnchangedDisplayIsSkippedUntilForced) {
  NEED_WINDOW();
  gl_renderer_set_dual_raster(0);
  pattern_vram();
  resize_window(W.win, 1920, 1080);
  // Starts a run of forced presents, in which even an unchanged display is shown; the counts below
  // depend on starting from here.
  gl_renderer_invalidate_present();
  gl_renderer_present_probe_reset();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  GlPresRecord r = last_record();
  EXPECT_EQ(r.kind, kGlPresVram);
  EXPECT_EQ(r.dst[0], 240);
  EXPECT_EQ(r.dst[1], 0);
  EXPECT_EQ(r.dst[2], 1440);
  EXPECT_EQ(r.dst[3], 1080);
  // Eight forced presents in all, then the unchanged display is skipped.
  for (int i = 0; i < 8; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  uint64_t skip = 0, swap = 0;
  int forced = -1;
  // Taking the counters also clears them, so each later check counts only the presents since the
  // previous take.
  gl_renderer_present_probe_take(&skip, &swap, nullptr, &forced);
  EXPECT_EQ(swap, 8u);
  EXPECT_EQ(skip, 1u);
  EXPECT_EQ(forced, 0);
  // Drawing outside the display changes nothing; inside it does.
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.fill_rect(600, 300, 16, 16, 0x7FFF);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  GL_BACKEND.fill_rect(100, 100, 16, 16, 0x7FFF);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  // The fill outside gives a skip, the one inside gives a swap, and the repeat after it gives
  // another skip.
  gl_renderer_present_probe_take(&skip, &swap, nullptr, nullptr);
  EXPECT_EQ(skip, 2u);
  EXPECT_EQ(swap, 1u);
  // Another rectangle is a new picture.
  gl_renderer_present_vram(0, 0, 256, 240, 0, 0);
  gl_renderer_present_probe_take(&skip, &swap, nullptr, nullptr);
  EXPECT_EQ(swap, 1u);
  resize_window(W.win, 640, 480);
  gl_renderer_set_dual_raster(1);
}

TEST(GlPaths, CpuFrameViewportsFitShortPicturesAndCrops) {
  struct Case {
    // Window size, picture size, forced 4:3, columns kept by the crop (0 for none) and the aspect
    // as num:den. The first case shows that force wins over 16:9: 1080 * 4 / 3 = 1440, with bars
    // of 240.
    int W, H, width, height, force, crop, num, den;
    int x, y, w, h;
    // The right edge of the shown part as a fraction of the picture's width: a crop of 160 out of
    // 320 gives 0.5, and the viewport narrows to 320 to match.
    float u1;
  };
  const Case cases[] = {
      {1920, 1080, 320, 240, 1, 0, 16, 9, 240, 0, 1440, 1080, 1.0f},
      {1920, 1080, 320, 240, 0, 0, 16, 9, 0, 0, 1920, 1080, 1.0f},
      {640, 480, 256, 150, 1, 0, 4, 3, 0, 90, 640, 300, 1.0f},   // 150 x 480 / 240, centred
      {640, 480, 320, 240, 1, 320, 4, 3, 0, 0, 640, 480, 1.0f},  // a crop of the whole width
      {640, 480, 320, 240, 1, 160, 4, 3, 0, 0, 320, 480, 0.5f},
      {640, 960, 320, 240, 1, 0, 4, 3, 0, 240, 640, 480, 1.0f},  // a tall window: bars above and below
  };
  for (const Case& c : cases) {
    // Starts at -1, a value no case expects, so an output that is never written is noticed.
    int x = -1, y = -1, w = -1, h = -1;
    float u1 = -1;
    gl_cpu_frame_viewport(c.W, c.H, c.width, c.height, c.force, c.crop, c.num, c.den, &x, &y, &w, &h, &u1);
    EXPECT_EQ(x, c.x) << c.W << "x" << c.H << " " << c.width << "x" << c.height;
    EXPECT_EQ(y, c.y) << c.W << "x" << c.H << " " << c.width << "x" << c.height;
    EXPECT_EQ(w, c.w) << c.W << "x" << c.H << " " << c.width << "x" << c.height;
    EXPECT_EQ(h, c.h) << c.W << "x" << c.H << " " << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(u1, c.u1);
  }
}

TEST(GlPaths, ACpuFrameIsShownAndHeldAndChromaCountsOnly24BitFrames) {
  NEED_WINDOW();
  std::vector<uint32_t> bgrx(320 * 240);
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      uint8_t c[3];
      pattern_at(x, y, c);
      // Packed with red in bits 16..23 and blue lowest, so pixel (0, 0) with 20, 10, 5 becomes
      // 0xFF140A05.
      bgrx[size_t(y) * 320 + x] = 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
    }
  present_shot_set_writer(grab_shot);
  // Without a held frame there is nothing to show and no swap.
  gl_renderer_invalidate_present();
  gl_renderer_present_probe_reset();
  EXPECT_EQ(gl_renderer_present_hold_last(), 0);
  uint64_t swap = 0;
  gl_renderer_present_probe_take(nullptr, &swap, nullptr, nullptr);
  EXPECT_EQ(swap, 0u);
  gl_renderer_set_fmv_chroma_smoothing(1);
  const uint64_t chroma = gl_renderer_fmv_chroma_frames();
  // The depth is noted ahead of the present it applies to. The same picture is shown later with 1
  // and must raise the chroma count by one.
  gl_renderer_note_present_depth24(0);
  present_shot_request("cpu.png");
  gl_renderer_present(bgrx.data(), 320, 240, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(gl_renderer_fmv_chroma_frames(), chroma) << "a 15-bit picture is not smoothed";
  GlPresRecord r = last_record();
  EXPECT_EQ(r.kind, kGlPresCpu);
  EXPECT_EQ(r.dst[2], 640);
  EXPECT_EQ(r.dst[3], 480);
  ASSERT_EQ(s_grab.w, 640);
  // A copy, because the shot of the held frame overwrites s_grab before the two are compared.
  const ShotGrab shown = s_grab;
  // Pixel (2x + 1, 2y + 1) of the window is picture pixel (x, y), rows top
  // first in the shot.
  int wrong = 0;
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; x += 5) {
      uint8_t c[3];
      pattern_at(x, y, c);
      const uint8_t* p = &shown.rgb[(size_t(2 * y + 1) * 640 + size_t(2 * x + 1)) * 3];
      wrong += p[0] != c[0] || p[1] != c[1] || p[2] != c[2];
    }
  EXPECT_EQ(wrong, 0);
  // The pause loops show it again as it was.
  present_shot_request("held.png");
  EXPECT_EQ(gl_renderer_present_hold_last(), 1);
  EXPECT_TRUE(s_grab.rgb == shown.rgb) << "the held frame is the one shown";
  gl_renderer_note_present_depth24(1);
  gl_renderer_present(bgrx.data(), 320, 240, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(gl_renderer_fmv_chroma_frames(), chroma + 1);
  gl_renderer_note_present_depth24(0);
  gl_renderer_set_fmv_chroma_smoothing(0);
  // A blank present clears the window.
  present_shot_request("blank.png");
  gl_renderer_present_blank();
  EXPECT_EQ(last_record().kind, kGlPresBlank);
  int lit = 0;
  for (uint8_t v : s_grab.rgb) lit += v != 0;
  EXPECT_EQ(lit, 0);
  present_shot_set_writer(nullptr);
}

TEST(GlPaths, TheInterpolationProgramMixesAndTheAdaptiveBlendKeepsTheNearerPicture) {
  NEED_WINDOW();
  ASSERT_NE(s_interp_prog, 0u);
  for (GLuint t : s_interp_tex) EXPECT_NE(t, 0u);
  const std::vector<uint8_t> black(4 * 4 * 4, 0), white(4 * 4 * 4, 255);
  GLuint prev = make_texture(4, 4, black), curr = make_texture(4, 4, white);
  for (GLuint t : {prev, curr}) {  // complete without mipmaps
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  struct Case {
    int mode;
    float alpha;
    int lo, hi;
  };
  // Linear: a quarter of the way; change-adaptive: the two differ fully,
  // so the nearer picture shows whole (the previous one below half way).
  const Case cases[] = {{0, 0.25f, 60, 68}, {1, 0.25f, 0, 0}, {1, 0.75f, 255, 255}};
  for (const Case& c : cases) {
    // Mid grey lies outside all three expected ranges, so a draw that leaves the window untouched
    // fails the check.
    clear_window(0.5f, 0.5f, 0.5f);
    p_glUseProgram(s_interp_prog);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, curr);
    // Unit 0 is selected last, so it stays the active unit, as it is by default.
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, prev);
    p_glUniform1i(s_interp_uPrev, 0);
    p_glUniform1i(s_interp_uCurr, 1);
    p_glUniform1f(s_interp_uAlpha, c.alpha);
    p_glUniform1i(s_interp_uBlendMode, c.mode);
    p_glUniform1f(s_interp_uGamma, 1.0f);
    p_glUniform1i(s_interp_uScanline, 0);
    g_pgl.Uniform4f(s_interp_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    // A core profile context draws nothing without a bound vertex array object.
    p_glBindVertexArray(s_present_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    const std::vector<uint8_t> px = read_window();
    const int v = px[(240 * 640 + 320) * 3];
    EXPECT_GE(v, c.lo) << c.mode << " " << c.alpha;
    EXPECT_LE(v, c.hi) << c.mode << " " << c.alpha;
  }
  p_glActiveTexture(GL_TEXTURE1);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  p_glDeleteTextures(1, &prev);
  p_glDeleteTextures(1, &curr);
}

TEST(GlPaths, ABezelIsSetAndClearedAndShowsInTheBars) {
  NEED_WINDOW();
  gl_renderer_set_dual_raster(0);
  pattern_vram();
  const std::vector<uint8_t> green = {0, 255, 0, 255};
  ASSERT_EQ(gl_renderer_set_bezel(green.data(), 1, 1), 1);
  EXPECT_EQ(gl_renderer_has_bezel(), 1);
  // A 4:3 picture in a 16:9 window leaves bars for the bezel.
  resize_window(W.win, 1280, 720);
  present_shot_set_writer(grab_shot);
  gl_renderer_invalidate_present();
  present_shot_request("bezel.png");
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  ASSERT_EQ(s_grab.w, 1280);
  // Row 360, column 20. The 4:3 picture is 960 wide in the 1280 window, so each bar is 160 wide
  // and this pixel lies in the left one.
  const uint8_t* bar = &s_grab.rgb[(size_t(360) * 1280 + 20) * 3];
  EXPECT_EQ(bar[1], 255);
  EXPECT_EQ(bar[0], 0);
  EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1) << "clearing";
  EXPECT_EQ(gl_renderer_has_bezel(), 0);
  present_shot_request("bars.png");
  // The display's contents have not changed, so without this the present could be skipped and no
  // new shot taken.
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  // The pointer is taken afresh because the new shot has refilled the vector it points into.
  bar = &s_grab.rgb[(size_t(360) * 1280 + 20) * 3];
  EXPECT_EQ(bar[1], 0) << "black bars again";
  present_shot_set_writer(nullptr);
  resize_window(W.win, 640, 480);
  gl_renderer_set_dual_raster(1);
}
