// Stereo pairs, local pairs and the mods' stereo-bridge calls (see
// gl_stereo.h and gl_render_pass.h).
#include "runtime/gpu/gl/gl_stereo.h"

#include <cmath>
#include <cstring>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_openxr.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_pass_state.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gl_renderer.h"

// The two records swap roles at each publish. Their textures stay allocated, so captures can reuse
// them.
GlStereoPair s_stereo_pair[2] = {};
int s_stereo_current = 0;
int s_stereo_valid = 0;
uint64_t s_stereo_presents = 0;
// Serial of the pair published when the headset frame began, 0 for none; psx_mod_openxr_end
// compares it to tell a new pair from one already there.
uint64_t s_xr_begin_pair = 0;
// The readback target of a staged pair (w x 2h).
static GLuint s_capture_read_tex = 0, s_capture_read_fbo = 0;
static int s_capture_read_w = 0, s_capture_read_h = 0;

// An eye of this size and its copies stay within 256 MiB.
constexpr uint64_t kEyeBudget = 268435456ull;

// The record that is not published. The result changes when s_stereo_current flips, so a reference
// taken earlier then names the published pair.
static GlStereoPair& staged() { return s_stereo_pair[1 - s_stereo_current]; }

void gl_stereo_stage_display(int x, int y, int w, int h) {
  GlStereoPair& p = staged();
  p.disp_x = x;
  p.disp_y = y;
  p.disp_w = w;
  p.disp_h = h;
}

static void drain_gl_errors() {
  // The bound ends the loop where glGetError keeps returning an error, as it can without a working
  // context.
  for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; i++) {
  }
}

// Ends the active pass and, with keep set, first copies its picture into the staged pair as eye 0
// or 1. Once a pass is active, each path restores the transaction exactly once. Returns 1 for a
// kept eye or a wanted discard (keep 0), and 0 with no pass, a bad eye number or a failed capture.
int gl_renderer_stereo_end(int eye, int keep) {
  gl_renderer_render_thread_sync("stereo_end");
  if (!s_pass_active) return 0;
  // Queued drawing and CPU uploads belong to the pass's picture, so they must reach the surface
  // before it is captured.
  gl_flush_batches_at(7130);
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  if (!keep || eye < 0 || eye > 1) {
    transaction_restore_ex(0);
    return keep ? 0 : 1;
  }
  // The eye is captured at the surface's scale: a 320 x 240 pass at scale 4 gives 1280 x 960.
  const int S = s_hr_scale < 1 ? 1 : s_hr_scale;
  const int ew = s_pass_w * S, eh = s_pass_h * S;
  GlStereoPair& p = staged();
  // Counts 16 bytes a pixel, so 4096 x 4096 just fits the budget. The product is taken in 64 bits
  // so that it can't overflow an int.
  if (uint64_t(ew) * uint64_t(eh) * 16 > kEyeBudget ||
      !pass_make_color_fbo(&p.tex[eye], nullptr, &p.fbo[eye], &p.w[eye], &p.h[eye], ew, eh, GL_RGBA8, GL_RGBA,
                           GL_UNSIGNED_BYTE)) {
    transaction_restore_ex(0);
    return 0;
  }
  drain_gl_errors();
  PassGenEntry e{};
  e.x = s_pass_x;
  e.y = s_pass_y;
  e.w = s_pass_w;
  e.h = s_pass_h;
  pass_capture_into(p.tex[eye], &e);
  if (p_glGetError() != GL_NO_ERROR) {
    // A failed capture may have damaged an eye kept earlier, so its bit goes and the pair can't be
    // published until that eye is captured again.
    p.eye_mask &= ~(1u << eye);
    transaction_restore_ex(0);
    return 0;
  }
  p.eye_mask |= 1u << eye;
  transaction_restore_ex(0);
  return 1;
}

// The published pair's eyes are what the headset is handed.
static void headset_eye_targets() {
  // Without a valid pair both eyes are handed over as zeros, which replaces the targets given
  // before.
  const GlStereoPair& p = s_stereo_pair[s_stereo_current];
  for (int e = 0; e < 2; e++)
    if (s_stereo_valid)
      gl_openxr_set_eye_target(e, p.fbo[e], p.tex[e], p.w[e], p.h[e]);
    else
      gl_openxr_set_eye_target(e, 0, 0, 0, 0);
}

// Makes the staged pair the published one. Needs both eyes (mask 3) at equal sizes; otherwise it
// returns 0 and leaves both records as they were.
int gl_renderer_stereo_publish(uint64_t serial, uint64_t cycle, const void* metadata) {
  gl_renderer_render_thread_sync("stereo_publish");
  GlStereoPair& p = staged();
  if (p.eye_mask != 3 || p.w[0] != p.w[1] || p.h[0] != p.h[1]) return 0;
  p.serial = serial;
  // From here p is the published record and staged() the other one.
  s_stereo_current = 1 - s_stereo_current;
  p.cycle = cycle;
  // metadata must hold at least 24 bytes; null stores zeros, so nothing of an older pair remains.
  if (metadata)
    memcpy(p.metadata, metadata, sizeof p.metadata);
  else
    memset(p.metadata, 0, sizeof p.metadata);
  s_stereo_valid = 1;
  // The record that was shown is the next one staged: it starts empty.
  staged().eye_mask = 0;
  // Must follow the flip and the valid flag, since it reads both.
  headset_eye_targets();
  if (s_stereo_dump_left > 0) {
    GlStereoDumpPair d{};
    d.left = p.tex[0];
    d.right = p.tex[1];
    d.w = p.w[0];
    d.h = p.h[0];
    d.seq = serial;
    d.next = p.eye_mask;
    d.words[0] = uint32_t(p.disp_x);
    d.words[1] = uint32_t(p.disp_y);
    d.words[2] = uint32_t(p.disp_w);
    d.words[3] = uint32_t(p.disp_h);
    d.stamp = cycle;
    stereo_dump(&d);
  }
  return 1;
}

// Forgets the captured eyes only; their textures remain for the next captures and the published
// pair is untouched.
void gl_renderer_stereo_stage_reset() {
  gl_renderer_render_thread_sync("stereo_stage_reset");
  staged().eye_mask = 0;
}

// Reads the staged pair, before it is published, into one image: eye 0 in the first h rows, eye 1
// in the next h, each scaled to w x h. out must hold w * 2h * 4 bytes, which is 4,194,304 at the
// largest size, 1024 x 512. The GL state it changes is saved first and put back at the end.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* out) {
  gl_renderer_render_thread_sync("capture_readback_pair");
  if (w < 1 || w > 1024 || h < 1 || h > 512 || !out || !gl_renderer_has_context()) return 0;
  const GlStereoPair& p = staged();
  if (p.eye_mask != 3 || !p.fbo[0] || !p.fbo[1]) return 0;
  const GLboolean scissor = g_pgl.IsEnabled(GL_SCISSOR_TEST), srgb = g_pgl.IsEnabled(GL_FRAMEBUFFER_SRGB);
  GLint read_fb = 0, draw_fb = 0, tex = 0, align = 4, row = 0, skip_rows = 0, skip_px = 0, pack_buf = 0;
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
  p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  p_glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
  p_glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
  p_glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_px);
  p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
  int ok = pass_make_color_fbo(&s_capture_read_tex, nullptr, &s_capture_read_fbo, &s_capture_read_w,
                               &s_capture_read_h, w, 2 * h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  if (ok) {
    // The scissor would clip the blits, and sRGB conversion could change the colours.
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_FRAMEBUFFER_SRGB);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_capture_read_fbo);
    for (int e = 0; e < 2; e++) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[e]);
      p_glBlitFramebuffer(0, 0, p.w[e], p.h[e], 0, e * h, w, (e + 1) * h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_capture_read_fbo);
    // With a pack buffer bound, glReadPixels would take out as an offset into that buffer instead
    // of a pointer.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    p_glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    drain_gl_errors();
    p_glReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    ok = p_glGetError() == GL_NO_ERROR;
  }
  // The restore also runs when the target could not be made, because that attempt may already have
  // changed bindings.
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buf));
  p_glPixelStorei(GL_PACK_ALIGNMENT, align);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, row);
  p_glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
  p_glPixelStorei(GL_PACK_SKIP_PIXELS, skip_px);
  p_glBindTexture(GL_TEXTURE_2D, GLuint(tex));
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
  if (scissor) p_glEnable(GL_SCISSOR_TEST);
  if (srgb) p_glEnable(GL_FRAMEBUFFER_SRGB);
  return ok;
}

// Drops both pairs, the presentation mode and any armed dump. The textures stay; gl_stereo_release
// deletes those.
void gl_renderer_stereo_reset() {
  gl_renderer_render_thread_sync("stereo_reset");
  s_stereo_valid = 0;
  s_stereo_pair[0].eye_mask = s_stereo_pair[1].eye_mask = 0;
  s_stereo_mode = 0;
  s_stereo_dump_left = 0;
  s_stereo_dump_dir[0] = 0;
  s_stereo_capture_count = 0;
  s_stereo_presents = 0;
  // Called after s_stereo_valid is cleared, so that the headset gets zeros.
  headset_eye_targets();
}

// Accepts 0 and 1. Mode 2 is set through gl_renderer_local_pair_set_presentation, so it is refused
// here and the current mode stays.
int gl_renderer_stereo_set_presentation(int p) {
  gl_renderer_render_thread_sync("stereo_set_presentation");
  // A negative mode is no presentation mode either.
  if (p < 0 || p > 1) return 0;
  s_stereo_mode = p;
  return 1;
}

int gl_renderer_local_pair_set_presentation(int on) {
  gl_renderer_render_thread_sync("local_pair_set_presentation");
  // A change of mode drops both pairs, so none made under the old mode is shown under the new one.
  // Repeating the current setting keeps them. Turning local pairs off while mode 1 is set also
  // counts as a change and ends in mode 0.
  if ((on && s_stereo_mode != 2) || (!on && s_stereo_mode != 0)) {
    s_stereo_valid = 0;
    s_stereo_pair[0].eye_mask = s_stereo_pair[1].eye_mask = 0;
    headset_eye_targets();
  }
  s_stereo_mode = on ? 2 : 0;
  return 1;
}

// The serial, cycle and sizes come from the current record even when it is not valid, as after a
// reset, so read them together with out->valid.
void gl_renderer_stereo_diag(GlStereoDiag* out) {
  gl_renderer_render_thread_sync("stereo_diag");
  if (!out) return;
  const GlStereoPair& p = s_stereo_pair[s_stereo_current];
  *out = GlStereoDiag{};
  out->serial = p.serial;
  out->cycle = p.cycle;
  out->presents = s_stereo_presents;
  out->valid = uint32_t(s_stereo_valid);
  out->staged_mask = staged().eye_mask;
  out->mode = uint32_t(s_stereo_mode);
  out->left_w = uint32_t(p.w[0]);
  out->left_h = uint32_t(p.h[0]);
}

int gl_renderer_stereo_dump_arm(const char* dir, int count) {
  gl_renderer_render_thread_sync("stereo_dump_arm");
  // A refused folder or count also disarms a dump that was still running.
  if (!gl_pass_dump_folder(dir, count, s_stereo_dump_dir, sizeof s_stereo_dump_dir)) {
    s_stereo_dump_left = 0;
    return 0;
  }
  // Records of an earlier dump are no longer returned from here on. A count of 250 is cut to 100.
  s_stereo_capture_count = 0;
  s_stereo_dump_left = count < 100 ? count : 100;
  return 1;
}

// max counts records, not bytes. The records are copied and not consumed, so a second call returns
// them again.
int gl_renderer_stereo_capture_records(void* dst, int max) {
  gl_renderer_render_thread_sync("stereo_capture_records");
  if (!dst || max < 1) return 0;
  const int n = s_stereo_capture_count < max ? s_stereo_capture_count : max;
  memcpy(dst, s_stereo_captures, size_t(n) * sizeof(GlStereoCapture));
  return n;
}

// Deletes GL objects only if the entry points are loaded, but clears the records either way, so
// names from an old context are not used in a new one. s_stereo_mode is kept.
void gl_stereo_release() {
  if (gl_entry_points_loaded()) {
    for (GlStereoPair& p : s_stereo_pair)
      for (int e = 0; e < 2; e++) {
        if (p.fbo[e]) p_glDeleteFramebuffers(1, &p.fbo[e]);
        if (p.tex[e]) p_glDeleteTextures(1, &p.tex[e]);
      }
    if (s_capture_read_fbo) p_glDeleteFramebuffers(1, &s_capture_read_fbo);
    if (s_capture_read_tex) p_glDeleteTextures(1, &s_capture_read_tex);
  }
  for (GlStereoPair& p : s_stereo_pair) p = GlStereoPair{};
  s_capture_read_fbo = s_capture_read_tex = 0;
  s_capture_read_w = s_capture_read_h = 0;
  s_stereo_valid = 0;
  gl_openxr_set_eye_target(0, 0, 0, 0, 0);
  gl_openxr_set_eye_target(1, 0, 0, 0, 0);
}

// ---- the mods' stereo-bridge calls --------------------------------------------------------------

static uint32_t bridge_word(int index) {
  // Reads the status record as 32-bit words, so index must be 0..6. The assert checks only the
  // size: moving fields within the first 28 bytes of PSXOpenXRStats changes what the callers test.
  PSXOpenXRStats st;
  psx_openxr_stats(&st);
  uint32_t w[7];
  static_assert(sizeof w <= sizeof st, "status record holds its first words");
  memcpy(w, &st, sizeof w);
  return w[index];
}

int psx_mod_openxr_enable(int on) {
  gl_renderer_render_thread_sync("openxr_enable");
  if (bridge_word(6) || s_pass_active) return 0;
  return psx_openxr_enable(on);
}

// Has no pass check, so it goes through during a render pass as well.
uint64_t psx_mod_openxr_recenter() {
  gl_renderer_render_thread_sync("openxr_recenter");
  return psx_openxr_recenter();
}

int psx_mod_openxr_quad(double distance, double width, double height) {
  gl_renderer_render_thread_sync("openxr_quad");
  if (s_pass_active) return 0;
  return psx_openxr_quad(distance, width, height);
}

int psx_mod_openxr_surface(const PSXOpenXRSurface* surface) {
  gl_renderer_render_thread_sync("openxr_surface");
  if (s_pass_active) return 0;
  return psx_openxr_surface(surface);
}

// Distance 0 turns the native surface off and skips the range checks, though all three values must
// still be finite. Any other distance must be 0.25..20, with width above 0 and up to 10, and units
// 1..65536. A refused call leaves the stored settings unchanged.
int psx_mod_openxr_native_surface(double distance, double width, double units) {
  gl_renderer_render_thread_sync("openxr_native_surface");
  if (!bridge_word(0) || bridge_word(6) || s_pass_active) return 0;
  if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(units)) return 0;
  if (distance != 0.0 &&
      !(distance >= 0.25 && distance <= 20.0 && width > 0.0 && width <= 10.0 && units >= 1.0 && units <= 65536.0))
    return 0;
  s_native_surface_distance = distance;
  s_native_surface_width = width;
  // psx_mod_openxr_begin passes these units on as well.
  s_native_surface_units = units;
  s_native_pending = 0;
  s_native_surface_enabled = distance != 0.0 ? 1 : 0;
  return 1;
}

// Refused while the native surface is enabled, a pass is active or stereo is unavailable.
int psx_mod_openxr_begin(int w, int h) {
  gl_renderer_render_thread_sync("openxr_begin");
  if (s_native_surface_enabled || s_pass_active || gl_renderer_stereo_unavailable() != kGlPassAvailable) return 0;
  if (w < 1 || w > 1024 || h < 1 || h > 512) return 0;
  // Taken before the frame's pair is published: with serial 7 here, only a pair with another
  // serial counts as new at the end. Serials must therefore differ between pairs and not be 0.
  s_xr_begin_pair = s_stereo_valid ? s_stereo_pair[s_stereo_current].serial : 0;
  return psx_openxr_begin(w, h, s_native_surface_units);
}

// Not refused during a pass, unlike the input call below.
int psx_mod_openxr_view(int eye, VrViewRecord* out) {
  gl_renderer_render_thread_sync("openxr_view");
  return psx_openxr_view(eye, out);
}

int psx_mod_openxr_input(PSXOpenXRInput* out) {
  gl_renderer_render_thread_sync("openxr_input");
  if (s_pass_active) return 0;
  return psx_openxr_input(out);
}

int psx_mod_openxr_hands(PSXOpenXRHands* out) {
  gl_renderer_render_thread_sync("openxr_hands");
  return psx_openxr_hands(out);
}

int psx_mod_openxr_end(int submit) {
  gl_renderer_render_thread_sync("openxr_end");
  const GlStereoPair& p = s_stereo_pair[s_stereo_current];
  // Only a valid pair published since begin is submitted, and not while a pass is still active.
  const int fresh = submit && s_stereo_valid && !s_pass_active && p.serial != s_xr_begin_pair;
  if (fresh) {
    // Targets and metadata are handed over before the end call, so that they describe the pair it
    // submits.
    headset_eye_targets();
    psx_openxr_pair_metadata(p.serial, p.cycle);
  }
  // Called even without a new pair, with fresh at 0, so a frame that was begun is still ended.
  return psx_openxr_end(fresh, openxr_copy_eye);
}
