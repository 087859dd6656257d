// Temporal frame blending on a real window (the test's own Xvfb, a hidden
// 640 x 480 SDL window with an OpenGL 3.3 core context): where captures go,
// the blended and change-adaptive pair presents as the window shot shows
// them, flip gating, generation textures and their cap, expiry and
// promotion of generations with the presents of one source interval, and
// the held picture; the native-wide present and its skip, the stereo pair
// and the blends that the VRAM present shows. Without a display or a
// context every test fails.
#include <gtest/gtest.h>

#include <algorithm>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_pass_state.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_stereo.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/host/host_present.h"
#include "runtime/platform/host_time.h"
#include "runtime/host/host_video.h"
#include "tests/gpu/gl_test_window.h"
#include "tests/gte/widescreen_fixture.h"

namespace {

void* sdl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

struct Window {
  Xvfb x;
  SDL_Window* win = nullptr;
  SDL_GLContext ctx = nullptr;
  std::string why;
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
};

Window& window() {
  static Window w;
  static bool tried = false;
  if (tried) return w;
  tried = true;
  if (!gl_test_window_open(w.x, "interp", 640, 480, &w.win, &w.ctx, &w.why)) return w;
  GL_BACKEND.set_scale(1);
  GL_BACKEND.init(w.vram.data());
  if (gl_renderer_init_on_context(sdl_lookup) < 1) {
    w.why = "the renderer did not start on the window's context";
    w.ctx = nullptr;
    return w;
  }
  gl_present_set_window(w.win, w.ctx);
  gl_renderer_set_dual_raster(0);
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.set_semi_transparency(0, 0);
  GL_BACKEND.set_mask_bits(0, 0);
  return w;
}

#define NEED_WINDOW()                 \
  Window& W = window();               \
  ASSERT_NE(W.ctx, nullptr) << W.why; \
  (void)W

struct Shot {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
};
Shot s_shot;
int grab(const char*, const uint8_t* rgb, int w, int h) {
  s_shot.rgb.assign(rgb, rgb + size_t(w) * h * 3);
  s_shot.w = w;
  s_shot.h = h;
  return 1;
}

// The window shot of what f presents.
template <typename F>
Shot shot_of(F f) {
  present_shot_set_writer(grab);
  s_shot = Shot{};
  present_shot_request("interp.png");
  f();
  present_shot_set_writer(nullptr);
  return s_shot;
}

int last_present_kind() {
  GlPresRecord r{};
  const uint64_t n = gl_renderer_pres_total();
  if (!n || !gl_renderer_pres_get(n - 1, &r)) return -1;
  return r.kind;
}

const uint8_t* px(const Shot& s, int x, int y) { return &s.rgb[(size_t(y) * s.w + x) * 3]; }

// The display area (0, 0) 320 x 240 in one colour.
void paint(uint16_t colour) {
  GL_BACKEND.fill_rect(0, 0, 320, 240, colour);
  gl_renderer_flush_batches();
}

void start_interp() {
  interp_reset();
  s_interp_enabled = 1;
  s_interp_source = 0;
  s_interp_hold = 0;
  s_interp_suspended = 0;
}

int capture(int hint = 0) { return interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, hint); }

}  // namespace

TEST(GlInterp, CapturesAlternateAndThePairIsMixedAsTheBlendSays) {
  NEED_WINDOW();
  start_interp();
  paint(0x001F);  // red
  EXPECT_EQ(capture(), 2);
  EXPECT_EQ(s_interp_valid, 1);
  EXPECT_EQ(s_interp_cur, 0);
  EXPECT_EQ(s_interp_prev, 0);
  EXPECT_EQ(s_interp_w, 320);
  // Only one capture: texture 0 is both pictures.
  Shot one = shot_of([] { interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], 0.5f, 0); });
  ASSERT_EQ(one.w, 640);
  // A full channel as the surface holds it (k/31 or, with accurate
  // blending, k*8/255).
  const int full = px(one, 320, 240)[0];
  EXPECT_GE(full, 248);
  EXPECT_EQ(px(one, 320, 240)[2], 0);
  paint(0x7C00);  // blue
  EXPECT_EQ(capture(), 2);
  EXPECT_EQ(s_interp_valid, 2);
  EXPECT_EQ(s_interp_cur, 1);
  EXPECT_EQ(s_interp_prev, 0);
  const uint64_t swaps = s_interp_swaps.load();
  Shot mix = shot_of([] { interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], 0.25f, 0); });
  EXPECT_EQ(s_interp_swaps.load(), swaps + 1);
  EXPECT_EQ(last_present_kind(), kGlPresInterp);
  for (auto [x, y] : {std::pair{1, 1}, std::pair{320, 240}, std::pair{638, 478}}) {
    EXPECT_NEAR(px(mix, x, y)[0], 0.75 * full, 2) << x << "," << y;
    EXPECT_NEAR(px(mix, x, y)[1], 0, 1);
    EXPECT_NEAR(px(mix, x, y)[2], 0.25 * full, 2);
  }
  // Change-adaptive: where the pictures differ strongly the nearer is shown.
  Shot near_prev =
      shot_of([] { interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], 0.25f, 1); });
  EXPECT_EQ(px(near_prev, 320, 240)[0], full);
  EXPECT_EQ(px(near_prev, 320, 240)[2], 0);
  Shot near_curr =
      shot_of([] { interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], 0.75f, 1); });
  EXPECT_EQ(px(near_curr, 320, 240)[0], 0);
  EXPECT_EQ(px(near_curr, 320, 240)[2], full);
  // A third capture goes over the previous one.
  paint(0x03E0);
  EXPECT_EQ(capture(), 2);
  EXPECT_EQ(s_interp_cur, 0);
  EXPECT_EQ(s_interp_prev, 1);
}

TEST(GlInterp, FlipGatingCountsDuplicates) {
  NEED_WINDOW();
  start_interp();
  s_interp_source = 1;
  paint(0x001F);
  EXPECT_EQ(capture(), 2);  // nothing captured yet: a new frame
  const uint64_t dups = s_interp_duplicates.load();
  EXPECT_EQ(capture(), 1);  // same geometry and origin, no hint
  EXPECT_EQ(s_interp_duplicates.load(), dups + 1);
  EXPECT_EQ(capture(1), 2);  // the hint
  EXPECT_EQ(interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 240, 0), 2);  // the origin moved
  s_interp_source = 0;
}

TEST(GlInterp, GenerationTexturesAreCapped) {
  NEED_WINDOW();
  s_pass_diag.reason = "";
  EXPECT_EQ(pass_gen_reserve(0, 18, 16, 16), 0);
  EXPECT_STREQ(s_pass_diag.reason, "generation_slot_cap");
  s_pass_diag.reason = "";
  EXPECT_EQ(pass_gen_reserve(0, 7, 2560, 1440), 0);
  EXPECT_STREQ(s_pass_diag.reason, "generation_slot_cap");
  const uint64_t allocs = s_pass_allocs;
  EXPECT_EQ(pass_gen_reserve(0, 17, 16, 16), 1);
  EXPECT_EQ(s_pass_allocs, allocs + 17);
  EXPECT_EQ(pass_gen_reserve(0, 5, 16, 16), 1);  // already held
  EXPECT_EQ(s_pass_allocs, allocs + 17);
  EXPECT_EQ(pass_gen_reserve(0, 2, 32, 16), 1);  // another size: made again
  EXPECT_EQ(s_pgen_alloc_n[0], 2);
  EXPECT_EQ(s_pass_allocs, allocs + 19);
}

TEST(GlInterp, GenerationsExpireMatchAndArePresentedThroughTheInterval) {
  NEED_WINDOW();
  start_interp();
  s_interp_source = 1;
  s_interp_source_hz = 60.0;
  s_interp_target_hz = 120.0;
  paint(0x001F);
  EXPECT_EQ(capture(), 2);
  const uint64_t vblank = g_psx_vblank_cycles;
  psx_cycle_count = 100 * vblank;
  auto request = [&](int i, uint64_t ago) {
    PassGenEntry& e = s_pgen[i];
    e = PassGenEntry{};
    e.active = 1;
    e.identity = uint64_t(i + 1);
    e.request_cycle = psx_cycle_count - ago;
    e.x = 0, e.y = 0, e.w = 320, e.h = 240, e.path = 0;
    e.cap_w = 320, e.cap_h = 240;
    e.frames = 2;
    e.tex_count = 2;
    e.tex_value[0] = 0;
    e.tex_value[1] = 32768;
  };
  request(0, 4 * 2 * vblank + 1);  // past 4 x its frames of VBlanks
  request(1, 4 * 2 * vblank);      // just in time
  const uint64_t expired = s_pgen_expired.load();
  paint(0x7C00);
  EXPECT_EQ(capture(1), 2);
  EXPECT_EQ(s_pgen[0].active, 0);
  EXPECT_EQ(s_pgen_expired.load(), expired + 1);
  EXPECT_EQ(s_pgen_promote, 1);
  // Its textures: the first is filled from the current frame at promotion,
  // the second holds green (alpha 255).
  ASSERT_EQ(pass_gen_reserve(1, 2, 320, 240), 1);
  std::vector<uint8_t> green(320 * 240 * 4, 0);
  for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = 255, green[i + 3] = 255;
  p_glBindTexture(GL_TEXTURE_2D, s_pgen_tex[1][1]);
  p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, green.data());
  p_glBindTexture(GL_TEXTURE_2D, 0);
  const uint64_t promotions = s_pgen_promotions.load(), presents = s_pgen_presents.load();
  interp_present_source_interval();
  EXPECT_EQ(s_pgen_promotions.load(), promotions + 1);
  EXPECT_EQ(s_pgen_cur, 1);
  EXPECT_EQ(s_pgen[1].ready, 1);
  EXPECT_GT(s_pgen[1].period, 0.0);
  EXPECT_GE(s_pgen_presents.load(), presents + 1);
  // At r = 0.25 of its period: a quarter of the way from texture 0 (the
  // blue frame) to texture 1 (at position 0.5): half of each.
  const uint64_t t = uint64_t(s_pgen[1].start + 0.25 * s_pgen[1].period);
  Shot g = shot_of([&] { EXPECT_EQ(pass_gen_present(t), 1); });
  EXPECT_EQ(px(g, 320, 240)[0], 0);
  EXPECT_NEAR(px(g, 320, 240)[1], 128, 3);
  EXPECT_NEAR(px(g, 320, 240)[2], 124, 4);
  // Past what the generation covers: dropped and counted.
  const uint64_t gone = s_pgen_expired.load();
  EXPECT_EQ(pass_gen_present(uint64_t(s_pgen[1].start + 5.0 * s_pgen[1].period)), 0);
  EXPECT_EQ(s_pgen_expired.load(), gone + 1);
  EXPECT_EQ(s_pgen[1].active, 0);
  s_interp_source = 0;
}

TEST(GlInterp, AHeldCaptureIsShownAgainAsItWas) {
  NEED_WINDOW();
  for (int i = 0; i < 32; i++) GL_BACKEND.fill_rect(i * 10, i * 7, 40, 30, uint16_t(0x1234 + i * 977));
  gl_renderer_flush_batches();
  gl_renderer_invalidate_present();
  Shot shown = shot_of([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
  ASSERT_EQ(shown.w, 640);
  hold_capture_native_fbo(s_hr_fbo, 0, 0, 320, 240, 1, 0);
  EXPECT_EQ(s_hold_kind, 2);
  EXPECT_EQ(s_hold_image.w, 320);
  paint(0x7FFF);
  Shot held = shot_of([] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
  EXPECT_TRUE(held.rgb == shown.rgb);
  Shot again = shot_of([] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
  EXPECT_TRUE(again.rgb == shown.rgb);
  // The whole drawable, kept after a present, is shown the same way.
  hold_capture_drawable();
  EXPECT_EQ(s_hold_kind, 1);
  EXPECT_EQ(s_hold_image.w, 640);
}

// The native-wide present: an origin without a surface is refused, a
// second identical present with nothing drawn between is skipped and
// counted.
TEST(GlInterp, ASecondIdenticalWidePresentIsSkipped) {
  NEED_WINDOW();
  glb_wide_configure(368, 24);
  glb_wide_set_target(0);
  glb_wide_disable_target();
  ASSERT_GT(g_wide_w, 0);
  gl_renderer_present_probe_reset();
  EXPECT_EQ(gl_renderer_present_wide_fbo(512, 0, 240, 0), 0);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  EXPECT_EQ(last_present_kind(), kGlPresWide);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  uint64_t skip = 0, swap = 0;
  gl_renderer_present_probe_take(&skip, &swap, nullptr, nullptr);
  EXPECT_EQ(skip, 1u);
  EXPECT_EQ(swap, 1u);
  // Drawing into the rows presents again.
  paint(0x03E0);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  gl_renderer_present_probe_take(&skip, &swap, nullptr, nullptr);
  EXPECT_EQ(skip, 0u);
  EXPECT_EQ(swap, 1u);
  glb_wide_configure(0, 0);
}

// A published, fresh stereo pair of the display's size is what the VRAM
// present shows: left eye in the left half, right eye in the right; an old
// pair is not shown.
TEST(GlInterp, TheVramPresentShowsAFreshStereoPair) {
  NEED_WINDOW();
  gl_renderer_stereo_reset();
  const uint16_t colour[2] = {0x001F, 0x7C00};
  for (int e = 0; e < 2; e++) {
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 1), 1);
    paint(colour[e]);
    ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
  }
  ASSERT_EQ(gl_renderer_stereo_publish(1, psx_cycle_count, nullptr), 1);
  ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  paint(0x03E0);  // the display itself is green
  gl_renderer_invalidate_present();
  Shot pair = shot_of([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
  EXPECT_EQ(last_present_kind(), kGlPresStereo);
  ASSERT_EQ(pair.w, 640);
  const uint8_t* l = px(pair, 160, 240);
  const uint8_t* r = px(pair, 480, 240);
  EXPECT_GT(l[0], 200);
  EXPECT_LT(l[1], 50);
  EXPECT_GT(r[2], 200);
  EXPECT_LT(r[1], 50);
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.presents, 1u);
  // Presentation off, or a pair a second old: the display.
  ASSERT_EQ(gl_renderer_stereo_publish(2, 0, nullptr), 0);  // nothing staged
  for (int e = 0; e < 2; e++) {
    // The display changed since the last pair: its backup is not reused.
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, e), 1);
    ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
  }
  const uint64_t old = psx_cycle_count > 60ull * kFrameCyclesNtsc ? psx_cycle_count - 60ull * kFrameCyclesNtsc : 0;
  psx_cycle_count += old ? 0 : 60ull * kFrameCyclesNtsc;
  ASSERT_EQ(gl_renderer_stereo_publish(2, old, nullptr), 1);
  Shot plain = shot_of([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
  EXPECT_EQ(last_present_kind(), kGlPresVram);
  ASSERT_EQ(plain.w, 640);
  EXPECT_GT(px(plain, 320, 240)[1], 200);
  gl_renderer_stereo_reset();
}

// With blending on, each VRAM present captures the frame and presents the
// blends of its interval; its waits and presents are timed for the plan.
TEST(GlInterp, TheVramPresentBlendsWhenBlendingIsOn) {
  NEED_WINDOW();
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 120, 120, 60, 0);
  (void)testing::internal::GetCapturedStdout();
  gl_renderer_set_interpolation_suspended(0);
  const uint64_t captures = s_interp_captures.load(), swaps = s_interp_swaps.load();
  s_idle_ticks_accum = s_present_ticks_accum = 0;
  s_present_cost_ema = 0;
  paint(0x001F);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  paint(0x7C00);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(s_interp_captures.load(), captures + 2);
  EXPECT_GT(s_interp_swaps.load(), swaps);
  EXPECT_EQ(last_present_kind(), kGlPresInterp);
  EXPECT_EQ(s_hold_kind, 2);
  // The waits and the presents feed the render-pass plan's time figures.
  EXPECT_GT(s_idle_ticks_accum, 0u);
  EXPECT_GT(s_present_ticks_accum, 0u);
  EXPECT_GT(s_present_cost_ema, 0.0);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(0, 120, 0, 60, 0);
  (void)testing::internal::GetCapturedStdout();
}

// The host frame with OpenGL: a native-wide scene is presented from the
// renderer's wide surface with blending running; without a surface the CPU
// path builds the 4:3 picture (marked in the present ring) and hands it
// over; before the title runs blending is suspended.
TEST(GlInterp, TheHostFramePresentsANativeWideSceneFromTheRenderer) {
  NEED_WINDOW();
  const int engaged = g_ws_engaged;
  g_ws_engaged = 1;
  gpu_init();
  ASSERT_EQ(gl_renderer_register_backend(), 1);
  ASSERT_EQ(gr_set_backend(kGrBackendOpenGl), kGrBackendOpenGl);
  g_gl_active = true;
  ws_test_native_wide_scene();
  ASSERT_TRUE(gr_wide_supported());
  s_interp_suspended = 1;

  PresentRingEntry e;
  uint64_t ring = present_ring_total();
  present_guest_frame();
  ASSERT_EQ(present_ring_get(ring, &e), 1);
  EXPECT_EQ(e.kind, kPresentWide);
  EXPECT_EQ(e.wide_fallback, 0);
  EXPECT_EQ(last_present_kind(), kGlPresWide);
  EXPECT_EQ(s_interp_suspended, 0);

  gr_wide_configure(0, 0);  // no surfaces left
  ring = present_ring_total();
  present_guest_frame();
  ASSERT_EQ(present_ring_get(ring, &e), 1);
  EXPECT_EQ(e.kind, kPresentCanonical);
  EXPECT_EQ(e.wide_fallback, 1);
  EXPECT_EQ(last_present_kind(), kGlPresCpu);

  // Before the title runs every picture is 4:3: blending is suspended.
  gpu_ws_configure(4, 3, 0, 0, 0);
  g_ws_engaged = 0;
  present_guest_frame();
  EXPECT_EQ(s_interp_suspended, 1);
  EXPECT_EQ(last_present_kind(), kGlPresVram);

  gpu_ws_set_full_2d(0);
  g_ws_engaged = engaged;
  g_gl_active = false;
  gr_set_backend(kGrBackendSoftware);
  GL_BACKEND.init(W.vram.data());
  s_interp_suspended = 0;
}

// A generation written by a pass begin and end is presented by the pass
// service while its presents are due, each counted as early.
TEST(GlInterp, ThePassServicePresentsADueGeneration) {
  NEED_WINDOW();
  start_interp();
  s_interp_source = 1;
  s_interp_source_hz = 59.94;
  s_interp_target_hz = 120.0;
  paint(0x001F);
  ASSERT_EQ(capture(), 2);
  ASSERT_EQ(capture(1), 2);
  ASSERT_EQ(s_interp_valid, 2);
  s_present_crop_w = s_present_crop_h = 0;
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
  const int g = s_pgen_write;
  paint(0x7C00);
  gl_renderer_pass_end(0x8000, 1);
  ASSERT_EQ(s_pgen[g].tex_count, 2);
  // Promoted now, one present due now and the next one later.
  const double f = double(psx_host_perf_frequency()), now = double(psx_host_perf_counter());
  s_pgen_cur = g;
  s_pgen[g].ready = 1;
  s_pgen[g].start = now;
  s_pgen[g].period = f / 59.94;
  s_interp_schedule = FrameInterpolationSchedule{};
  s_interp_schedule.interval_start = now;
  s_interp_schedule.interval_end = now + f / 59.94;
  s_interp_schedule.present_interval = f / 120.0;
  s_interp_schedule.next_present_time = now;
  uint64_t before[10], after[10];
  gl_renderer_pass_diag(before);
  gl_renderer_pass_service_presents();
  const double done_at = double(psx_host_perf_counter());
  gl_renderer_pass_diag(after);
  // A slow present lets the next one fall due as well: each is counted.
  const uint64_t early = after[5] - before[5];
  EXPECT_GE(early, 1u);
  EXPECT_EQ(after[1] - before[1], early);  // presents
  EXPECT_EQ(after[7], 1u);                 // the generation's ready word
  EXPECT_EQ(last_present_kind(), kGlPresInterp);
  EXPECT_GE(s_interp_schedule.next_present_time, now + double(early) * f / 120.0 - 1.0);
  // The service stops once no present is due: the next one lies at most a
  // present interval behind the service's end, or past its cutoff (a
  // period after the interval's end) where a busy machine's slow presents
  // run the loop out.
  const double cutoff = s_interp_schedule.interval_end + f / 59.94;
  EXPECT_GT(s_interp_schedule.next_present_time, std::min(done_at, cutoff) - f / 120.0);
  interp_reset();
  s_interp_enabled = 0;
  s_interp_source = 0;
}
