// VRAM coherence between the GL images and the 1x CPU VRAM (the upload
// queue, read-back, pack and the 24-bit display policy), the VRAM slots of
// GL_BACKEND (word writes, transfers, reads, display reads and copies) and
// the mask stencil rebuilds.
//
// CPU-side writes land in s_vram (through the software renderer) and are
// queued as rectangles; the queue is uploaded into s_raw_tex, s_up_tex and
// the surface before anything reads GL VRAM. GL drawing changes only the GL
// images; the pack rectangle and the CPU rectangle remember what the 1x words
// and the CPU VRAM still lack.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/gpu/gl/gl_clut_cache.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_depth24_hold.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gpu/sw_renderer.h"

// ---- authority, queue and diagnostics ------------------------------------------

UpRect s_up_rects[16];
int s_up_nrects = 0;
DirtyRect s_d24_skip_fb = {0, 0, 0, 0, 0};
static uint32_t s_conv[1024 * 512];
static uint64_t s_rt_up_diag[6];
static GLuint s_raw_pbo = 0;
static int s_scratch_w = 0, s_scratch_h = 0;
static int s_scratch_refused_logged = 0;
GLint s_gl_max_dim = 0;

static int env_on(const char* name) {
  const char* v = getenv(name);
  return v && *v && *v != '0';
}

static int perf_diag() {
  static const int on = env_on("PSX_RUNTIME_PERF_DIAG");
  return on;
}

static uint64_t ticks() {
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

int gl_cpu_authoritative() {
  return s_cpu_auth_dual.load(std::memory_order_relaxed) || s_hd_native_authority.load(std::memory_order_relaxed) ||
         s_depth24_skip_up || psx_sim_locked();
}

void gl_renderer_runtime_diag(uint64_t out[6]) { memcpy(out, s_rt_up_diag, sizeof s_rt_up_diag); }

static void flush_batches_and_tiles(uint32_t site) {
  gl_flush_batches_at(site);
  if (hq_pending()) {
    s_hq_flushes++;
    hq_drain();
  }
}

void up_add(int x0, int y0, int x1, int y1) {
  if (x1 > 1023) x1 = 1023;
  if (y1 > 511) y1 = 511;
  if (x1 < x0 || y1 < y0) return;
  for (int i = 0; i < s_up_nrects; i++) {
    UpRect& e = s_up_rects[i];
    if (x0 >= e.x0 && x1 <= e.x1 && y0 >= e.y0 && y1 <= e.y1) return;
    if (e.x0 >= x0 && e.x1 <= x1 && e.y0 >= y0 && e.y1 <= y1) {
      e = UpRect{x0, y0, x1, y1, 1};
      return;
    }
    if (e.y0 == y0 && e.y1 == y1 && e.x1 + 1 >= x0 && x1 >= e.x0 - 1) {
      e.x0 = e.x0 < x0 ? e.x0 : x0;
      e.x1 = e.x1 > x1 ? e.x1 : x1;
      return;
    }
    if (e.x0 == x0 && e.x1 == x1 && e.y1 + 1 >= y0 && y1 >= e.y0 - 1) {
      e.y0 = e.y0 < y0 ? e.y0 : y0;
      e.y1 = e.y1 > y1 ? e.y1 : y1;
      return;
    }
  }
  if (s_up_nrects == 16) {
    if (s_raster_ok) {
      flush_cpu_upload();
    } else {
      // Without GL drawing nothing is lost by one bounding rectangle.
      UpRect b{x0, y0, x1, y1, 1};
      for (const UpRect& e : s_up_rects) {
        b.x0 = e.x0 < b.x0 ? e.x0 : b.x0;
        b.y0 = e.y0 < b.y0 ? e.y0 : b.y0;
        b.x1 = e.x1 > b.x1 ? e.x1 : b.x1;
        b.y1 = e.y1 > b.y1 ? e.y1 : b.y1;
      }
      s_up_rects[0] = b;
      s_up_nrects = 1;
      return;
    }
  }
  s_up_rects[s_up_nrects++] = UpRect{x0, y0, x1, y1, 1};
}

void up_add_transfer(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  x &= 1023;
  y &= 511;
  if (w > 1024) w = 1024;
  if (h > 512) h = 512;
  const int xe = x + w - 1, ye = y + h - 1;
  up_add(x, y, xe > 1023 ? 1023 : xe, ye > 511 ? 511 : ye);
  if (xe > 1023) up_add(0, y, xe - 1024, ye > 511 ? 511 : ye);
  if (ye > 511) up_add(x, 0, xe > 1023 ? 1023 : xe, ye - 512);
  if (xe > 1023 && ye > 511) up_add(0, 0, xe - 1024, ye - 512);
}

// Binds the surface for blit program draws from `src` (mask-set flag,
// source divisor), blending off, scissor and stencil on.
static void blit_begin(GLuint src, int maskset, float div) {
  const int S = s_hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  p_glViewport(0, 0, 1024 * S, 512 * S);
  p_glEnable(GL_SCISSOR_TEST);
  p_glDisable(GL_BLEND);
  p_glEnable(GL_STENCIL_TEST);
  p_glUseProgram(s_blit_vao[1]);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, src);
  if (s_uBlitSrc >= 0) p_glUniform1i(s_uBlitSrc, 0);
  if (s_uBlitMaskset >= 0) p_glUniform1i(s_uBlitMaskset, maskset);
  if (s_uBlitSrcDiv >= 0) p_glUniform1f(s_uBlitSrcDiv, div);
  p_glBindVertexArray(s_blit_vao[0]);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

// Draws rectangle (x0, y0, w, h) of s_up_tex into the surface with two
// stencil passes, so stencil bit 0 takes each pixel's mask bit.
static void blit_up_rect(int x0, int y0, int w, int h) {
  const int S = s_hr_scale;
  p_glScissor(x0 * S, y0 * S, w * S, h * S);
  const float fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
  const float fx1 = static_cast<float>(x0 + w), fy1 = static_cast<float>(y0 + h);
  const float quad[12] = {fx0, fy0, fx1, fy0, fx0, fy1, fx1, fy0, fx0, fy1, fx1, fy1};
  p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
  upload_mask_passes(s_uBlitPass);
}

void upload_mask_passes(GLint pass_loc) {
  p_glStencilMask(1);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  p_glStencilFunc(GL_ALWAYS, 0, 1);
  if (pass_loc >= 0) p_glUniform1i(pass_loc, 1);
  p_glDrawArrays(GL_TRIANGLES, 0, 6);
  p_glStencilFunc(GL_ALWAYS, 1, 1);
  if (pass_loc >= 0) p_glUniform1i(pass_loc, 2);
  p_glDrawArrays(GL_TRIANGLES, 0, 6);
}

void flush_cpu_upload() {
  if (!s_raster_ok || !s_up_nrects || !s_vram) return;
  const int diag = perf_diag();
  if (diag) {
    s_rt_up_diag[0]++;
    s_rt_up_diag[1] += static_cast<uint64_t>(s_up_nrects);
  }
  flush_batches_and_tiles(7105);
  // The patch keeps the words it was made with; the 1x words move on.
  s_patch_live = 0;
  UpRect rects[16];
  const int n = s_up_nrects;
  memcpy(rects, s_up_rects, sizeof rects);
  s_up_nrects = 0;
  uint64_t t0 = diag ? ticks() : 0;
  for (int r = 0; r < n; r++) {
    const UpRect& e = rects[r];
    coh_record(kCohFlush, e.x0, e.y0, e.x1, e.y1);
    const int w = e.x1 - e.x0 + 1, h = e.y1 - e.y0 + 1;
    const uint64_t c0 = diag ? ticks() : 0;
    // The words in the surface's basis (k/31, or k*8/255 with accurate
    // blending), so that uploads, fills and vertex colours agree.
    for (int j = 0; j < h; j++) {
      const uint16_t* src = &s_vram[(e.y0 + j) * 1024 + e.x0];
      uint32_t* dst = &s_conv[j * w];
      for (int i = 0; i < w; i++) {
        const uint32_t v = src[i];
        uint32_t c[3] = {v & 31u, (v >> 5) & 31u, (v >> 10) & 31u};
        for (uint32_t& k : c) k = s_accurate_blend ? k * 8 : (k * 255 + 15) / 31;
        dst[i] = c[0] | c[1] << 8 | c[2] << 16 | ((v & 0x8000u) ? 0xFF000000u : 0u);
      }
    }
    const uint64_t c1 = diag ? ticks() : 0;
    p_glActiveTexture(GL_TEXTURE0);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, e.x0, e.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
    p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, e.x0, e.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                      &s_vram[e.y0 * 1024 + e.x0]);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    if (diag) {
      s_rt_up_diag[2] += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
      s_rt_up_diag[3] += c1 - c0;
      s_rt_up_diag[4] += ticks() - c1;
    }
  }
  t0 = diag ? ticks() : 0;
  blit_begin(s_up_tex, 0, static_cast<float>(s_hr_scale));
  if (s_uBlitSrcOff >= 0) p_glUniform2f(s_uBlitSrcOff, 0.0f, 0.0f);
  for (int r = 0; r < n; r++)
    blit_up_rect(rects[r].x0, rects[r].y0, rects[r].x1 - rects[r].x0 + 1, rects[r].y1 - rects[r].y0 + 1);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  end_surface_draw();
  for (int r = 0; r < n; r++)
    hiw_upload_rect(rects[r].x0, rects[r].y0, rects[r].x1 - rects[r].x0 + 1, rects[r].y1 - rects[r].y0 + 1);
  if (diag) s_rt_up_diag[5] += ticks() - t0;
}

// A small rectangle packs through the CPU: the surface's pixels read back
// and their words uploaded. The software driver then waits once for the
// drawing in flight, where the pack program would add a drawing pass on
// another framebuffer and with it a second round of its threads; a large
// one keeps the program, whose read-back would outweigh that. No GPU-side
// path avoids the wait on that driver: binding for sampling (or as an image)
// a texture that any of its batches of work draws into, or has drawn into
// and still holds, waits for all drawing in flight, and so does a texture
// barrier; only a texture written by the CPU alone (the words) samples
// without one. So every draw that samples texels drawn since the last pack
// costs one wait, however the words are made; a read-back pack only starts
// there and finishes when the draw's batch is drawn (see pack_range), so
// the wait overlaps the building of that batch.
constexpr int kPackReadMaxBytes = 256 * 1024;
static uint16_t s_pack_words[kPackReadMaxBytes / 4];

// The native pixels' words of rectangle (x0, y0, w, h) of the surface into
// dst (rows `stride` words apart): in one read while the pixels read fit
// the conversion buffer, else a read per native row.
static void read_surface_words(int x0, int y0, int w, int h, uint16_t* dst, int stride) {
  const int S = s_hr_scale, rw = (w - 1) * S + 1, rh = (h - 1) * S + 1;
  const int whole = static_cast<int64_t>(rw) * rh <= static_cast<int64_t>(sizeof s_conv / 4);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  if (whole) p_glReadPixels(x0 * S, y0 * S, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
  for (int j = 0; j < h; j++) {
    if (!whole) p_glReadPixels(x0 * S, (y0 + j) * S, rw, 1, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
    // The top-left sample of each S x S block is the native pixel's.
    const uint8_t* src = reinterpret_cast<const uint8_t*>(whole ? &s_conv[j * S * rw] : s_conv);
    uint16_t* out = &dst[j * stride];
    for (int i = 0; i < w; i++, src += 4 * S)
      out[i] = static_cast<uint16_t>(src[0] >> 3 | (src[1] >> 3) << 5 | (src[2] >> 3) << 10 |
                                     (src[3] >= 128 ? 0x8000u : 0u));
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Whether the surface pixels of a pack rectangle fit one read-back.
static int pack_read_fits(const DirtyRect& r) {
  const int S = s_hr_scale, rw = (r.x1 - r.x0) * S + 1, rh = (r.y1 - r.y0) * S + 1;
  return static_cast<int64_t>(rw) * rh * 4 <= kPackReadMaxBytes;
}

static int pack_rect_by_read(const DirtyRect& r) {
  const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
  if (!pack_read_fits(r)) return 0;
  read_surface_words(r.x0, r.y0, w, h, s_pack_words, w);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s_pack_words);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  return 1;
}

// The read-back packs that flush_pack_if_sampling started: the drawing in
// flight is flushed when a draw first samples the words, and they are read
// and uploaded only when that draw's batch (or anything else) goes to GL.
// So the software driver's threads draw while the batch is built, and the
// read seldom waits. Until then nothing is drawn into the surface (the
// draw that sampled is in the pending batch, which every GL operation
// draws first), so the read sees it as it was when the pack started.
static DirtyRect s_pack_started[4];
static int s_pack_started_seeds[4];
static int s_pack_nstarted = 0;

static int pack_goes_by_read(const DirtyRect& r) {
  return !s_hd_native_authority.load(std::memory_order_relaxed) && pack_read_fits(r);
}

static void pack_rect(const DirtyRect& r);

void pack_started_drop() { s_pack_nstarted = 0; }

static int up_rects_meet(int x0, int y0, int x1, int y1) {
  for (int i = 0; i < s_up_nrects; i++) {
    const UpRect& e = s_up_rects[i];
    if (!(e.x0 > x1 || e.x1 < x0 || e.y0 > y1 || e.y1 < y0)) return 1;
  }
  return 0;
}

// A started pack that seeds the shadow cells: the CPU VRAM takes the words
// read of every cell that nothing has written since the pack started (a GL
// write made the cell dirty again, a CPU one is still queued for upload),
// and those cells are exact from then on.
static void seed_shadow(const DirtyRect& r) {
  const int w = r.x1 - r.x0 + 1;
  for (int cy = r.y0; cy <= r.y1; cy += 4)
    for (int cx = r.x0; cx <= r.x1; cx += 4) {
      const int ex = cx + 3 < r.x1 ? cx + 3 : r.x1, ey = cy + 3 < r.y1 ? cy + 3 : r.y1;
      if (pack_grid_dirty(cx, cy, ex, ey) || up_rects_meet(cx, cy, ex, ey)) continue;
      for (int j = cy; j <= ey; j++)
        memcpy(&s_vram[j * 1024 + cx], &s_pack_words[(j - r.y0) * w + (cx - r.x0)],
               static_cast<size_t>(ex - cx + 1) * 2);
      shadow_mark(cx, cy, ex, ey);
    }
}

int pack_started_seeds_meet(int x0, int y0, int x1, int y1) {
  for (int i = 0; i < s_pack_nstarted; i++) {
    if (s_pack_started_seeds[i] && dirty_meets(s_pack_started[i], x0, y0, x1, y1)) return 1;
  }
  return 0;
}

void pack_finish_started() {
  const int n = s_pack_nstarted;
  if (!n) return;
  s_pack_nstarted = 0;
  if (!s_raster_ok) return;
  for (int i = 0; i < n; i++) {
    const DirtyRect& r = s_pack_started[i];
    if (s_pack_started_seeds[i] && s_vram && pack_rect_by_read(r))
      seed_shadow(r);
    else
      pack_rect(r);
  }
}

// Brings the 1x words over one inclusive rectangle up to date: drawn from
// the surface, or in HD texture mode uploaded from the CPU VRAM.
static void pack_rect(const DirtyRect& r) {
  pack_finish_started();
  const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
  if (s_hd_native_authority.load(std::memory_order_relaxed)) {
    if (!s_vram) return;
    // The CPU VRAM keeps the native texels: refresh the words from it.
    static const int pbo = env_on("PSX_GL_PBO_UPLOAD");
    const uint16_t* first = &s_vram[r.y0 * 1024 + r.x0];
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    if (pbo && !s_raw_pbo) p_glGenBuffers(1, &s_raw_pbo);
    if (pbo && s_raw_pbo) {
      p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
      p_glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(((h - 1) * 1024 + w) * 2), first,
                     GL_STREAM_DRAW);
      p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
      p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
      p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, first);
    }
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  if (pack_rect_by_read(r)) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
  p_glViewport(0, 0, 1024, 512);
  p_glEnable(GL_SCISSOR_TEST);
  p_glScissor(r.x0, r.y0, w, h);
  p_glDisable(GL_BLEND);
  p_glDisable(GL_STENCIL_TEST);
  p_glUseProgram(s_pack_prog);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  if (s_uPackHr >= 0) p_glUniform1i(s_uPackHr, 0);
  if (s_uPackScale >= 0) p_glUniform1i(s_uPackScale, s_hr_scale);
  p_glBindVertexArray(s_empty_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glUseProgram(0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

static void pack_tile_work() {
  pack_finish_started();
  if (hq_pending()) {
    s_hq_flushes++;
    hq_drain();
  }
}

void pack_flush() {
  pack_tile_work();
  if (!s_pack_dirty.active) return;
  const DirtyRect r = s_pack_dirty;
  pack_dirty_clear();
  coh_record(kCohPack, r.x0, r.y0, r.x1, r.y1);
  pack_rect(r);
}

void ensure_cpu() {
  if (!s_raster_ok || !s_vram || !s_gpu_dirty || (rt_running() && rt_on_render_thread())) return;
  if (gl_cpu_authoritative()) {
    s_gpu_dirty = 0;
    dirty_clear(&s_cpu_dirty);
    return;
  }
  gl_flush_batches_at(7106);
  if (s_up_nrects) flush_cpu_upload();
  const DirtyRect r = s_cpu_dirty.active ? s_cpu_dirty : DirtyRect{0, 0, 1023, 511, 1};
  if (s_pack_dirty.active && !s_fg_drawing) {
    // The surface holds every change the words have and more: its words are
    // read directly, and the 1x words pack later, when something samples
    // them.
    pack_tile_work();
    read_surface_words(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, &s_vram[r.y0 * 1024 + r.x0], 1024);
    s_gpu_dirty = 0;
    dirty_clear(&s_cpu_dirty);
    coh_record(kCohEnsure, r.x0, r.y0, r.x1, r.y1);
    return;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
  p_glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 &s_vram[r.y0 * 1024 + r.x0]);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  s_gpu_dirty = 0;
  dirty_clear(&s_cpu_dirty);
  coh_record(kCohEnsure, r.x0, r.y0, r.x1, r.y1);
}

// Columns x0..x1 (x1 may pass 1023 and wrap to column 0) on rows y0..y1.
static int wrapped_meets(int x0, int y0, int x1, int y1) {
  if (x1 <= 1023) return pack_dirty_meets(x0, y0, x1, y1);
  return pack_dirty_meets(x0, y0, 1023, y1) || pack_dirty_meets(0, y0, x1 - 1024, y1);
}

// Packs the pack grid's cells over one range (as wrapped_meets takes it),
// which are then clean; a read-back pack only starts, and with seeds set
// also seeds the shadow cells when it finishes.
static void pack_range(int x0, int y0, int x1, int y1, int seeds = 0) {
  if (x1 > 1023) {
    pack_range(x0, y0, 1023, y1, seeds);
    pack_range(0, y0, x1 - 1024, y1, seeds);
    return;
  }
  DirtyRect r{x0 & ~3, y0 & ~3, x1 | 3, y1 | 3, 1};
  if (r.x0 < 0) r.x0 = 0;
  if (r.y0 < 0) r.y0 = 0;
  if (r.x1 > 1023) r.x1 = 1023;
  if (r.y1 > 511) r.y1 = 511;
  if (r.x0 > r.x1 || r.y0 > r.y1) return;
  coh_record(kCohPack, r.x0, r.y0, r.x1, r.y1);
  if (pack_goes_by_read(r) && s_pack_nstarted < 4) {
    s_pack_started_seeds[s_pack_nstarted] = seeds;
    s_pack_started[s_pack_nstarted++] = r;
  } else {
    pack_rect(r);
  }
  pack_dirty_clean(r.x0, r.y0, r.x1, r.y1);
}

// ---- word patches ------------------------------------------------------------
//
// While GL is the authority the software renderer also draws every primitive
// that reaches the cells whose CPU VRAM words are exact (the shadow cells of
// gl_coherence.h), so those words are known on the CPU the moment they are
// drawn. A draw that samples such words, drawn since the last pack, takes
// them from a patch instead: a small word texture of its own, made for it
// from the CPU VRAM, with the page rectangle at the top and the palette row
// below. Uploading into the 1x words (or reading the surface back) would
// wait for the drawing in flight on the software driver, and so would
// filling a texture that drawing in flight has sampled, however long ago:
// each patch is a new texture. A patch serves every later draw whose
// rectangles it holds, until a write meets them.
static GLuint s_patch_cur = 0;
static uint64_t s_patch_made = 0;

uint64_t gl_renderer_patch_count() { return s_patch_made; }

void patch_release() {
  if (s_patch_cur) p_glDeleteTextures(1, &s_patch_cur);
  s_patch_cur = 0;
  s_patch_made = 0;
  shadow_clear();
}

static GLuint patch_make(const DirtyRect& page, const DirtyRect& clut) {
  // The batch that samples the patch before goes to GL first; the texture
  // then lives until that drawing is done.
  gl_flush_patch_batch();
  if (s_patch_cur) p_glDeleteTextures(1, &s_patch_cur);
  const int pw = page.x1 - page.x0 + 1, ph = page.y1 - page.y0 + 1;
  const int cw = clut.active ? clut.x1 - clut.x0 + 1 : 0;
  const GLuint t = gl_make_texture(GL_R16UI, pw > cw ? pw : cw, ph + (clut.active ? 1 : 0), GL_RED_INTEGER,
                                   GL_UNSIGNED_SHORT);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, t);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
  p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                    &s_vram[page.y0 * 1024 + page.x0]);
  if (clut.active)
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, ph, cw, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                      &s_vram[clut.y0 * 1024 + clut.x0]);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  s_patch_made++;
  s_patch_page = page;
  s_patch_clut = clut;
  s_patch_live = 1;
  s_patch_cur = t;
  return t;
}

int cpu_words_exact(int x0, int y0, int x1, int y1) {
  if (!s_gpu_dirty) return 1;
  const DirtyRect d = s_cpu_dirty.active ? s_cpu_dirty : DirtyRect{0, 0, 1023, 511, 1};
  x0 = x0 > d.x0 ? x0 : d.x0;
  y0 = y0 > d.y0 ? y0 : d.y0;
  x1 = x1 < d.x1 ? x1 : d.x1;
  y1 = y1 < d.y1 ? y1 : d.y1;
  return x0 > x1 || y0 > y1 || shadow_covers(x0, y0, x1, y1);
}

static DirtyRect grid_rect(int x0, int y0, int x1, int y1) {
  DirtyRect r{x0 & ~3, y0 & ~3, x1 | 3, y1 | 3, 1};
  if (r.x0 < 0) r.x0 = 0;
  if (r.y0 < 0) r.y0 = 0;
  if (r.x1 > 1023) r.x1 = 1023;
  if (r.y1 > 511) r.y1 = 511;
  return r;
}

static int inside(const DirtyRect& a, const DirtyRect& b) {
  return b.active && a.x0 >= b.x0 && a.x1 <= b.x1 && a.y0 >= b.y0 && a.y1 <= b.y1;
}

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y, const int* limits) {
  s_draw_patch = 0;
  if (!s_pack_dirty.active) return;
  int page_meets = 0, clut_meets = 0;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (page_x >= 0) {
    // The words the draw can read: within its sampling limits when it has
    // them (every texel it takes is clamped to them), else the whole page.
    const int shift = depth == 0 ? 2 : depth == 1 ? 1 : 0;
    x0 = page_x, x1 = page_x + (256 >> shift) - 1, y0 = page_y, y1 = page_y == 0 ? 255 : 511;
    if (limits) {
      x0 = page_x + (limits[0] >> shift);
      x1 = page_x + (limits[2] >> shift);
      y0 = page_y + limits[1];
      y1 = page_y + limits[3];
    }
    page_meets = wrapped_meets(x0, y0, x1, y1);
  }
  // A draw with clut_x below 0 takes its palette elsewhere (the CLUT cache).
  const int palette = depth < 2 && clut_x >= 0;
  const int clut_x1 = clut_x + (depth == 0 ? 15 : 255);
  if (page_x >= 0 && palette) clut_meets = wrapped_meets(clut_x, clut_y, clut_x1, clut_y);
  // A patch needs both rectangles unwrapped.
  const int unwrapped = page_x >= 0 && x1 <= 1023 && (!palette || clut_x1 <= 1023);
  const DirtyRect page = grid_rect(x0, y0, x1, y1);
  const DirtyRect clut = palette ? DirtyRect{clut_x, clut_y, clut_x1, clut_y, 1} : DirtyRect{0, 0, 0, 0, 0};
  const int live = unwrapped && s_patch_live && inside(DirtyRect{x0, y0, x1, y1, 1}, s_patch_page) &&
                   (!clut.active || inside(clut, s_patch_clut));
  // A generated frame draws into frame generation's surface and packs
  // nothing: its batches need not break here.
  if (s_fg_drawing || (!live && !page_meets && !clut_meets)) return;
  const int patches = unwrapped && shadow_on();
  if (live && patches) {
    s_draw_patch = s_patch_cur;
    return;
  }
  if (!page_meets && !clut_meets) return;
  if (patches && cpu_words_exact(page.x0, page.y0, page.x1, page.y1) &&
      (!clut.active || cpu_words_exact(clut.x0, clut.y0, clut.x1, clut.y1))) {
    s_draw_patch = patch_make(page, clut);
    return;
  }
  gl_flush_batches_at(7107);
  if (!s_raster_ok || !s_pack_dirty.active || s_fg_drawing) return;
  // Only the words the draw reads; the rest of the surface packs when
  // something else needs it.
  pack_tile_work();
  if (patches) {
    // The words go into the CPU VRAM too, so that the next draw over them
    // takes a patch; a palette the CPU VRAM lacks comes along.
    if (page_meets || !cpu_words_exact(page.x0, page.y0, page.x1, page.y1)) pack_range(x0, y0, x1, y1, 1);
    if (clut.active && (clut_meets || !cpu_words_exact(clut.x0, clut.y0, clut.x1, clut.y1)))
      pack_range(clut_x, clut_y, clut_x1, clut_y, 1);
  } else {
    if (page_meets) pack_range(x0, y0, x1, y1);
    if (clut_meets) pack_range(clut_x, clut_y, clut_x1, clut_y);
  }
  if (s_pack_nstarted) p_glFlush();
}

void gl_words_pack_row(int x0, int x1, int y) {
  gl_flush_batches_at(7111);
  if (!s_raster_ok) return;
  if (s_up_nrects) flush_cpu_upload();
  if (s_pack_dirty.active && !s_fg_drawing && wrapped_meets(x0, y, x1, y)) {
    pack_tile_work();
    pack_range(x0, y, x1, y);
  }
  pack_finish_started();
}

void depth24_mark_scanout_band() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int x0 = d.x & 1023, y0 = d.y & 511;
  const int bw = (d.width * 3 + 1) / 2 > 8 ? (d.width * 3 + 1) / 2 : 8;
  const int x1 = x0 + bw - 1 < 1023 ? x0 + bw - 1 : 1023;
  const int y1 = y0 + (d.height > 1 ? d.height : 1) - 1 < 511 ? y0 + (d.height > 1 ? d.height : 1) - 1 : 511;
  if (x1 >= x0 && y1 >= y0) dirty_add(&s_d24_skip_fb, x0, y0, x1, y1);
}

void depth24_upload_policy() {
  const int d24 = !(rt_running() && rt_on_render_thread()) && gpu_display_is_depth24();
  if (d24 && !s_depth24_skip_up) {
    ensure_cpu();
    s_up_nrects = 0;
    dirty_clear(&s_d24_skip_fb);
    s_depth24_skip_up = 1;
    return;
  }
  if (d24 || !s_depth24_skip_up) return;
  s_depth24_skip_up = 0;
  if (s_raster_ok) {
    if (s_d24_skip_fb.active) {
      flush_batches_and_tiles(7108);
      const DirtyRect b = s_d24_skip_fb;
      const int S = s_hr_scale, w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
      p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
      p_glViewport(0, 0, 1024 * S, 512 * S);
      p_glEnable(GL_SCISSOR_TEST);
      p_glScissor(b.x0 * S, b.y0 * S, w * S, h * S);
      p_glStencilMask(255);
      p_glClearColor(0, 0, 0, 0);
      p_glClearStencil(0);
      p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      if (s_raw_fbo) {
        const GLuint zero[4] = {0, 0, 0, 0};
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
        p_glViewport(0, 0, 1024, 512);
        p_glScissor(b.x0, b.y0, w, h);
        p_glClearBufferuiv(GL_COLOR, 0, zero);
      }
      p_glDisable(GL_SCISSOR_TEST);
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      // The windows' clear turns the scissor off: after the band's own.
      const float black[3] = {0, 0, 0};
      if (hq_window_path()) hq_fill_segment(b.x0, b.y0, w, h, black);
      pack_dirty_add(b.x0, b.y0, b.x1, b.y1);
      if (!gl_cpu_authoritative()) {
        dirty_add(&s_cpu_dirty, b.x0, b.y0, b.x1, b.y1);
        s_gpu_dirty = 1;
      }
      const uint64_t bits = (b.x1 / 16 - b.x0 / 16 == 63 ? ~0ull : ((1ull << (b.x1 / 16 - b.x0 / 16 + 1)) - 1))
                            << (b.x0 / 16);
      for (int r = b.y0 / 16; r <= b.y1 / 16; r++) s_present_dirty[r] |= bits;
      s_probe_dirty_marks++;
      dirty_clear(&s_d24_skip_fb);
    }
    if (s_up_nrects) flush_cpu_upload();
  }
  gpu_depth24_upload_span_reset();
  // Every cached presentation is stale now.
  gl_renderer_render_thread_sync("invalidate_present");
  for (uint64_t& m : s_present_dirty) m = ~0ull;
}

// ---- render-pass guard ------------------------------------------------------------

RenderPassJournal s_pj_cpu;
uint64_t s_pj_total = 0;
int s_pass_leaks = 0;

int pass_refuse_write(const char* what, int x, int y, int w, int h) {
  if (!s_pass_active) return 0;
  int32_t cx = x, cy = y, cw = w, ch = h;
  int verdict = render_pass_vram_policy(&s_pj_cpu, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1, &cx, &cy,
                                        &cw, &ch);
  if (verdict == kRenderPassVramAllow) return 0;
  if (verdict == kRenderPassVramJournal && s_pj_cpu.count < kRenderPassJournalEntries) {
    const int n = s_pj_cpu.count;
    gl_flush_batches_at(7109);
    if (s_up_nrects) flush_cpu_upload();
    if (render_pass_journal_add(&s_pj_cpu, s_vram, 1024, cx, cy, cw, ch) == n) {
      if (pass_journal_snapshot(n, cx, cy, cw, ch)) {
        s_pj_total++;
        return 0;
      }
      s_pj_cpu.count = n;  // the surface's pixels could not be kept: no entry
    }
  }
  if (s_pass_leaks < 8)
    fprintf(stderr, "tolvane: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", what, x, y, w, h,
            s_pass_x, s_pass_y, s_pass_w, s_pass_h);
  s_pass_leaks++;
  return 1;
}

// ---- transfers, reads and copies ------------------------------------------------

static void before_read() {
  if (!s_raster_ok) return;
  depth24_upload_policy();
  if (s_gpu_dirty && !(rt_running() && rt_on_render_thread())) ensure_cpu();
}

// A pack that will seed the shadow cells finishes before the CPU VRAM
// changes under it.
static void seeds_before_cpu_write() {
  if (pack_started_seeds_meet(0, 0, 1023, 511)) pack_finish_started();
}

void glb_vram_write(int x, int y, uint16_t value) {
  if (pass_refuse_write("poke", x & 1023, y & 511, 1, 1)) return;
  gl_clut_note_rect(x, y, 1, 1);
  if (s_raster_ok) depth24_upload_policy();
  seeds_before_cpu_write();
  sw_vram_write(x, y, value);
  up_add(x & 1023, y & 511, x & 1023, y & 511);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (pass_refuse_write("upload", x, y, w, h)) return;
  gl_clut_note_rect(x, y, w, h);
  if (s_raster_ok) depth24_upload_policy();
  seeds_before_cpu_write();
  sw_vram_transfer_in(x, y, w, h, src);
  int movie = 0;
  const int render_thread = rt_running() && rt_on_render_thread();
  if (s_depth24_skip_up && !render_thread && gpu_display_is_depth24() && w > 0 && h > 0) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int bw = (d.width * 3 + 1) / 2 > 8 ? (d.width * 3 + 1) / 2 : 8;
    const int bh = d.height > 1 ? d.height : 1;
    const int bx = d.x & 1023, by = d.y & 511;
    movie = (w > 256 || h > 256) && x < bx + bw && bx < x + w && y < by + bh && by < y + h &&
            ((h >= bh - 8 && h <= bh + 16 && w >= bw * 3 / 4) || w * h >= bw * bh / 2);
  }
  if (movie) {
    if (w >= 1024 && h >= 512) {
      up_add_transfer(x, y, w, h);
      dirty_clear(&s_d24_skip_fb);
    }
    if (!render_thread && gpu_display_is_depth24()) depth24_mark_scanout_band();
  } else {
    up_add_transfer(x, y, w, h);
  }
  coh_record(kCohUpload, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  before_read();
  sw_vram_transfer_out(x, y, w, h, dst);
}

uint16_t glb_vram_read(int x, int y) {
  before_read();
  return sw_vram_read(x, y);
}

int glb_render_display(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  before_read();
  return sw_render_display(pixels, stride, x, y, w, h);
}

int glb_render_display_hires(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  before_read();
  return sw_render_display_hires(pixels, stride, x, y, w, h);
}

int stage_tex_grow(GLuint tex, int* cur_w, int* cur_h, int need_w, int need_h, const char* name, int* logged) {
  if (*cur_w >= need_w && *cur_h >= need_h) return 1;
  const int nw = *cur_w > need_w ? *cur_w : need_w, nh = *cur_h > need_h ? *cur_h : need_h;
  if (s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim)) {
    if (!*logged) {
      *logged = 1;
      printf("tolvane: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", name, nw, nh, s_gl_max_dim, *cur_w,
             *cur_h);
    }
    return 0;
  }
  while (p_glGetError() != GL_NO_ERROR) {
  }
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  if (p_glGetError() == GL_NO_ERROR) {
    p_glBindTexture(GL_TEXTURE_2D, 0);
    *cur_w = nw;
    *cur_h = nh;
    return 1;
  }
  if (*cur_w > 0 && *cur_h > 0)
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *cur_w, *cur_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  while (p_glGetError() != GL_NO_ERROR) {
  }
  if (!*logged) {
    *logged = 1;
    printf("tolvane: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", name, nw, nh, s_gl_max_dim, *cur_w,
           *cur_h);
  }
  return 0;
}

void gl_vram_release() {
  if (s_raw_pbo && gl_entry_points_loaded()) p_glDeleteBuffers(1, &s_raw_pbo);
  s_raw_pbo = 0;
}

void gl_scratch_reset(int w, int h) {
  s_scratch_w = w;
  s_scratch_h = h;
  s_scratch_refused_logged = 0;
}

static int scratch_grow(int w, int h);

void gl_scratch_size(int* w, int* h) {
  *w = s_scratch_w;
  *h = s_scratch_h;
}

int gl_scratch_grow(int w, int h) { return scratch_grow(w, h); }

static int scratch_grow(int w, int h) {
  return stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w, h, "copy/stencil scratch",
                        &s_scratch_refused_logged);
}

// Blits surface rectangle (x, y, w, h) in native px into the scratch at
// native (ox, oy).
static void surface_to_scratch(int x, int y, int w, int h, int ox, int oy) {
  const int S = s_hr_scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  p_glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, ox * S, oy * S, (ox + w) * S, (oy + h) * S,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws scratch native (ox, oy, w, h) onto the surface at (dx, dy) with the
// console's mask rules.
static void scratch_to_surface(int ox, int oy, int dx, int dy, int w, int h) {
  const int S = s_hr_scale;
  p_glScissor(dx * S, dy * S, w * S, h * S);
  if (s_uBlitSrcOff >= 0)
    p_glUniform2f(s_uBlitSrcOff, static_cast<float>((ox - dx) * S), static_cast<float>((oy - dy) * S));
  const float fx0 = static_cast<float>(dx), fy0 = static_cast<float>(dy);
  const float fx1 = static_cast<float>(dx + w), fy1 = static_cast<float>(dy + h);
  const float quad[12] = {fx0, fy0, fx1, fy0, fx0, fy1, fx1, fy0, fx0, fy1, fx1, fy1};
  p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
  copy_mask_passes(s_uBlitPass);
}

void copy_mask_passes(GLint pass_loc) {
  p_glStencilMask(1);
  for (int pass = 1; pass <= 2; pass++) {
    if (pass_loc >= 0) p_glUniform1i(pass_loc, pass);
    if (s_mask_check) {
      p_glStencilFunc(GL_EQUAL, 0, 1);
      p_glStencilOp(GL_KEEP, GL_KEEP, (pass == 2 || s_mask_set) ? GL_INVERT : GL_KEEP);
    } else {
      p_glStencilFunc(GL_ALWAYS, pass == 2 ? 1 : (s_mask_set ? 1 : 0), 1);
      p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
  }
}

void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w < 1 || h < 1) return;
  gl_flush_batches_at(7110);
  if (s_up_nrects) flush_cpu_upload();
  // Like the console, the copy wraps at the VRAM edges: the whole source is
  // taken into the scratch first (up to four pieces), then drawn onto the
  // destination (up to four pieces).
  sx &= 1023;
  sy &= 511;
  dx &= 1023;
  dy &= 511;
  if (w > 1024) w = 1024;
  if (h > 512) h = 512;
  const int S = s_hr_scale;
  if (!scratch_grow(w * S, h * S)) return;
  const int swx = 1024 - sx < w ? 1024 - sx : w, swy = 512 - sy < h ? 512 - sy : h;
  const int src[4][4] = {{sx, sy, swx, swy}, {0, sy, w - swx, swy}, {sx, 0, swx, h - swy}, {0, 0, w - swx, h - swy}};
  const int soff[4][2] = {{0, 0}, {swx, 0}, {0, swy}, {swx, swy}};
  for (int i = 0; i < 4; i++)
    if (src[i][2] > 0 && src[i][3] > 0)
      surface_to_scratch(src[i][0], src[i][1], src[i][2], src[i][3], soff[i][0], soff[i][1]);

  blit_begin(s_scratch_tex, s_mask_set, 1.0f);
  const int dwx = 1024 - dx < w ? 1024 - dx : w, dwy = 512 - dy < h ? 512 - dy : h;
  const int dst[4][4] = {{dx, dy, dwx, dwy}, {0, dy, w - dwx, dwy}, {dx, 0, dwx, h - dwy}, {0, 0, w - dwx, h - dwy}};
  const int doff[4][2] = {{0, 0}, {dwx, 0}, {0, dwy}, {dwx, dwy}};
  for (int i = 0; i < 4; i++) {
    if (dst[i][2] <= 0 || dst[i][3] <= 0) continue;
    scratch_to_surface(doff[i][0], doff[i][1], dst[i][0], dst[i][1], dst[i][2], dst[i][3]);
  }
  p_glBindTexture(GL_TEXTURE_2D, 0);
  end_surface_draw();
  // The high-resolution windows copy at their own scale.
  hiw_copy_rect(sx, sy, dx, dy, w, h);
  const int auth = gl_cpu_authoritative();
  for (int i = 0; i < 4; i++) {
    if (dst[i][2] <= 0 || dst[i][3] <= 0) continue;
    const int x0 = dst[i][0], y0 = dst[i][1], x1 = x0 + dst[i][2] - 1, y1 = y0 + dst[i][3] - 1;
    pack_dirty_add(x0, y0, x1, y1);
    if (!auth) {
      dirty_add(&s_cpu_dirty, x0, y0, x1, y1);
      s_gpu_dirty = 1;
    }
  }
  coh_record(kCohCopySrc, sx, sy, sx + w - 1, sy + h - 1);
  coh_record(kCohCopy, dx, dy, dx + w - 1, dy + h - 1);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (pass_refuse_write("copy", dx, dy, w, h)) return;
  gl_clut_note_rect(dx, dy, w, h);
  if (s_raster_ok) depth24_upload_policy();
  const int cpu = s_cpu_auth_dual.load(std::memory_order_relaxed) || s_hd_native_authority.load(std::memory_order_relaxed);
  if (s_raster_ok && !s_depth24_skip_up && (!cpu || s_pass_active || s_fg_drawing)) {
    gpu_copy_rect(sx, sy, dx, dy, w, h);
    return;
  }
  const int faithful = s_hd_native_authority.load(std::memory_order_relaxed);
  const int saved = sw_faithful_authority();
  if (faithful) sw_set_faithful_authority(1);
  sw_copy_rect(sx, sy, dx, dy, w, h);
  if (faithful) sw_set_faithful_authority(saved);
  if (s_raster_ok) gpu_copy_rect(sx, sy, dx, dy, w, h);
}

// ---- mask stencils ------------------------------------------------------------------

static void stencil_draw_begin(GLuint fbo, int width, int height) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  p_glViewport(0, 0, width, height);
  p_glDisable(GL_BLEND);
  p_glEnable(GL_STENCIL_TEST);
  p_glStencilMask(1);
  p_glStencilFunc(GL_ALWAYS, 1, 1);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  p_glUseProgram(s_stencil_prog);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
  if (s_uStencilSrc >= 0) p_glUniform1i(s_uStencilSrc, 0);
  p_glBindVertexArray(s_empty_vao);
}

static void stencil_draw_end() {
  if (s_uStencilOff >= 0) p_glUniform2f(s_uStencilOff, 0.0f, 0.0f);
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glDisable(GL_STENCIL_TEST);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void rebuild_target_stencil(GLuint fbo, int width, int height) {
  if (!scratch_grow(width, height)) return;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  stencil_draw_begin(fbo, width, height);
  p_glClearStencil(0);
  p_glClear(GL_STENCIL_BUFFER_BIT);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  stencil_draw_end();
}

int rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h) {
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (x + w > tw) w = tw - x;
  if (y + h > th) h = th - y;
  if (w <= 0 || h <= 0) return 0;
  const int tile_w = w < 2048 ? w : 2048, tile_h = h < 2048 ? h : 2048;
  if (!scratch_grow(tile_w, tile_h)) return 0;
  int tiles = 0;
  for (int ty = y; ty < y + h; ty += tile_h) {
    for (int tx = x; tx < x + w; tx += tile_w) {
      const int cw = x + w - tx < tile_w ? x + w - tx : tile_w, ch = y + h - ty < tile_h ? y + h - ty : tile_h;
      p_glDisable(GL_SCISSOR_TEST);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
      p_glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      stencil_draw_begin(fbo, tw, th);
      p_glEnable(GL_SCISSOR_TEST);
      p_glScissor(tx, ty, cw, ch);
      p_glClearStencil(0);
      p_glClear(GL_STENCIL_BUFFER_BIT);
      if (s_uStencilOff >= 0) p_glUniform2f(s_uStencilOff, static_cast<float>(tx), static_cast<float>(ty));
      p_glDrawArrays(GL_TRIANGLES, 0, 3);
      p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      tiles++;
    }
  }
  stencil_draw_end();
  return tiles;
}

void rebuild_mask_stencils() {
  if (!s_raster_ok) return;
  if (hq_pending()) hq_drain();
  const int S = s_hr_scale;
  if (s_out_scale < 2) {
    rebuild_target_stencil(s_hr_fbo, 1024 * S, 512 * S);
  } else if (s_stencil_stale.active) {
    const DirtyRect& r = s_stencil_stale;
    rebuild_target_stencil_tiled(s_hr_fbo, 1024 * S, 512 * S, r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S,
                                 (r.y1 - r.y0 + 1) * S);
  }
  hiw_rebuild_stencils();
  wide_rebuild_stencils();
  s_stencil_valid = 1;
  dirty_clear(&s_stencil_stale);
}
