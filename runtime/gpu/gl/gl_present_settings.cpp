// Presentation settings (see gl_present_settings.h).
#include "runtime/gpu/gl/gl_present_settings.h"

#include <cmath>
#include <cstring>
#include <numeric>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"

// Holds the presentation settings as globals, with setters that bring each value into range. A
// setter calls gl_renderer_render_thread_sync before it writes; the aspect and colour-table
// setters compare first, so a repeated value costs no sync. A new colour table or gamma also drops
// the cached and held pictures and marks all of s_present_dirty. gl_renderer_fit_wide_aspect
// changes no setting and only does arithmetic on the caller's numbers.
int s_fmv_chroma = 0;
std::atomic<uint64_t> s_fmv_chroma_frames{0};
int s_present_d24 = 0;
std::atomic<int> s_fmv_filter_cfg{0};
int s_aspect_num = 4, s_aspect_den = 3;
int s_last_present_path = -1;
int s_force_present_remaining = 0;
int s_hold_kind = 0;

int gl_renderer_set_fmv_chroma_smoothing(int on) {
  gl_renderer_render_thread_sync("fmv_chroma");
  s_fmv_chroma = on != 0;
  return s_fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing() { return s_fmv_chroma; }

uint64_t gl_renderer_fmv_chroma_frames() {
  gl_renderer_render_thread_sync("fmv_chroma_stats");
  return s_fmv_chroma_frames.load();
}

int gl_renderer_note_present_depth24(int on) {
  gl_renderer_render_thread_sync("present_d24");
  s_present_d24 = on != 0;
  return s_present_d24;
}

void gl_renderer_set_fmv_filter(unsigned mode) {
  gl_renderer_render_thread_sync("set_fmv_filter");
  if (mode <= 3) s_fmv_filter_cfg.store(int(mode));
}

int gl_renderer_fmv_filter() { return s_fmv_filter_cfg.load(); }

void gl_renderer_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  // Set every frame by the host: only a change takes the renderer back
  // (only this thread writes the aspect).
  if (num == s_aspect_num && den == s_aspect_den) return;
  gl_renderer_render_thread_sync("set_display_aspect");
  s_aspect_num = num;
  s_aspect_den = den;
}

void gl_renderer_get_display_aspect(int* num, int* den) {
  if (num) *num = s_aspect_num;
  if (den) *den = s_aspect_den;
}

int gl_renderer_set_scanlines(int on, float strength) {
  gl_renderer_render_thread_sync("set_scanlines");
  s_scanline_on = on != 0;
  // Written as a negated comparison so that NaN, which fails every comparison, ends at 0 together
  // with zero and negative strengths.
  s_scanline_strength = !(strength > 0.0f) ? 0.0f : strength > 1.0f ? 1.0f : strength;
  return on != 0;
}

uint8_t s_screen_rgb[32768 * 3];
int s_screen_on = 0;
uint32_t s_screen_serial = 1;

void gl_renderer_set_screen_colours(const uint8_t* rgb) {
  // Set at every look change: only a different table takes the renderer back.
  if (!rgb && !s_screen_on) return;
  if (rgb && s_screen_on && std::memcmp(rgb, s_screen_rgb, sizeof s_screen_rgb) == 0) return;
  gl_renderer_render_thread_sync("set_screen_colours");
  // A null table leaves the old bytes in place and only clears s_screen_on, which is why the
  // comparison above trusts them only while the flag is set.
  if (rgb) std::memcpy(s_screen_rgb, rgb, sizeof s_screen_rgb);
  s_screen_on = rgb != nullptr;
  s_screen_serial++;
  // Cached and held pictures were made with the old colours.
  s_last_present_path = -1;
  s_force_present_remaining = 2;
  s_hold_kind = 0;
  for (uint64_t& m : s_present_dirty) m = ~0ull;
}

int gl_renderer_screen_colours_on() { return s_screen_on; }

int gl_renderer_get_scanlines(float* strength) {
  if (strength) *strength = s_scanline_strength;
  return s_scanline_on;
}

void gl_renderer_set_post_gamma(float gamma) {
  gl_renderer_render_thread_sync("set_post_gamma");
  if (!std::isfinite(gamma)) {
    gamma = 1.0f;
  } else if (gamma < 0.5f) {
    gamma = 0.5f;
  } else {
    if (gamma > 3.0f) gamma = 3.0f;
    // Snapping values such as 1.004 to exactly 1 lets the equality test below treat them as no
    // change.
    if (std::fabs(gamma - 1.0f) <= 0.005f) gamma = 1.0f;
  }
  if (gamma == s_present_gamma) return;
  // Every cached or held picture was made with the old gamma.
  s_last_present_path = -1;
  s_force_present_remaining = 2;
  s_hold_kind = 0;
  s_present_gamma = gamma;
  for (uint64_t& m : s_present_dirty) m = ~0ull;
}

float gl_renderer_get_post_gamma() { return s_present_gamma; }

int gl_renderer_fit_wide_aspect(int width, int* num, int* den) {
  const int d = s_gl_max_dim;
  if (!s_raster_ok || d <= 0) return 0;
  const int s = s_out_scale > 1 ? s_out_scale : 1;
  // The widest display in unscaled pixels: a limit of 16384 at scale 4 gives 4096. If 512 lines at
  // this scale exceed the limit, no width fits and 1 stands for that.
  const int m = s * 512 <= d ? d / s : 1;
  if (width <= 0 || !num || !den) return 0;
  const long long n = *num, k = *den;
  long long h = width;
  // Widens by the aspect's ratio to 4:3, rounded to an even number of extra pixels: width 320 at
  // 16:9 gives 320 + 2 * (3876 / 72) = 426.
  if (n > 0 && k > 0 && 3 * n > 4 * k) h = width + 2 * ((4 * k + width * (3 * n - 4 * k)) / (8 * k));
  if (h <= m) return 0;
  if (width >= m - 1) {
    *num = 4;
    *den = 3;
  } else {
    // Aims at m - 1 because the rounding above can add a pixel. With m 1024 and width 640 this
    // gives 4092/1920, reduced to 341/160, which the formula above turns into exactly 1024.
    const long long a = 4ll * (m - 1), b = 3ll * width;
    const long long g = std::gcd(a, b);
    *num = int(a / g);
    *den = int(b / g);
  }
  return 1;
}
