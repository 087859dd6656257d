// The console's CLUT cache on the OpenGL renderer (see gl_clut_cache.h).
//
// State: the cache (address and depth; its entries while they are on the
// CPU), whether the cached row was written since the load, where the copy
// of the entries lives (the CPU, the copy's texture or both) and the copy's
// texture and framebuffer. The copy's texture is one row of 1024 words that
// holds entry i at column (x + i) & 1023, so that the programs address it
// as they address the row in VRAM.
#include "runtime/gpu/gl/gl_clut_cache.h"

#include <cstring>
#include <utility>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/sw_renderer.h"

namespace {

SwClutCache s_c;   // valid, x, y, depth; entries while s_on_cpu
int s_written;     // the cached row was written since the load
int s_on_cpu;      // s_c.entries hold the entries as loaded
int s_on_gpu;      // s_tex holds them
GLuint s_tex, s_fbo;
int s_tex_y;       // the VRAM row whose entries s_tex holds (batches and window records queued with it)

int entry_count() { return s_c.depth ? 256 : 16; }

// The entries from a row of 1024 words laid out as VRAM's (the cached row of
// the CPU VRAM, or the copy's texture read back).
void entries_from(const uint16_t* row) {
  for (int i = 0, n = entry_count(); i < n; i++) s_c.entries[i] = row[(int(s_c.x) + i) & 1023];
}

const uint16_t* cpu_row() { return s_vram ? &s_vram[s_c.y * 1024] : nullptr; }

// Columns [x, x + n) of the cached row as at most two unwrapped pieces.
int row_pieces(int* x0, int* x1) {
  const int x = int(s_c.x), n = entry_count();
  x0[0] = x;
  x1[0] = x + n - 1 < 1023 ? x + n - 1 : 1023;
  if (x + n - 1 <= 1023) return 1;
  x0[1] = 0;
  x1[1] = x + n - 1 - 1024;
  return 2;
}

int row_meets(int x0, int y0, int x1, int y1) {
  if (int(s_c.y) < y0 || int(s_c.y) > y1) return 0;
  int a[2], b[2];
  const int k = row_pieces(a, b);
  for (int i = 0; i < k; i++)
    if (a[i] <= x1 && b[i] >= x0) return 1;
  return 0;
}

int ensure_objects() {
  if (s_tex && s_fbo) return 1;
  if (!s_tex) s_tex = gl_make_texture(GL_R16UI, 1024, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  if (s_tex && !s_fbo && !make_fbo(&s_fbo, s_tex, 0)) s_fbo = 0;
  return s_tex && s_fbo;
}

// The copy is about to change: what samples it now goes to GL first.
void before_copy_changes() {
  gl_flush_batches_at(7112);
  if (hq_pending()) hq_drain();
}

// The entries as they are in VRAM now, copied before the first write after
// the load lands.
void take_copy() {
  int a[2], b[2];
  const int k = row_pieces(a, b);
  const int y = int(s_c.y);
  int exact = !s_raster_ok;
  if (!exact) {
    exact = 1;
    for (int i = 0; i < k; i++) exact &= cpu_words_exact(a[i], y, b[i], y);
  }
  s_on_cpu = s_on_gpu = 0;
  if (exact) {
    if (!cpu_row()) return;
    entries_from(cpu_row());
    s_on_cpu = 1;
    return;
  }
  // On the GPU: the 1x words of the row brought up to date, then copied.
  gl_words_pack_row(a[0], int(s_c.x) + entry_count() - 1, y);
  if (hq_pending()) hq_drain();
  if (!s_raster_ok || !ensure_objects()) return;
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fbo);
  for (int i = 0; i < k; i++)
    p_glBlitFramebuffer(a[i], y, b[i] + 1, y + 1, a[i], 0, b[i] + 1, 1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_tex_y = y;
  s_on_gpu = 1;
}

// Entries held on the CPU go up into the copy's texture.
int upload_copy() {
  if (!s_raster_ok || !ensure_objects()) return 0;
  before_copy_changes();
  uint16_t row[1024] = {};
  for (int i = 0, n = entry_count(); i < n; i++) row[(int(s_c.x) + i) & 1023] = s_c.entries[i];
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, s_tex);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, row);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  s_tex_y = int(s_c.y);
  s_on_gpu = 1;
  return 1;
}

// The copy's texture read back into the entries.
void read_copy() {
  if (!s_raster_ok || !s_fbo) return;
  uint16_t row[1024];
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
  p_glReadPixels(0, 0, 1024, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, row);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  entries_from(row);
  s_on_cpu = 1;
}

void note_box(int x0, int y0, int x1, int y1) {
  if (s_fg_drawing || !s_c.valid || s_written || x0 > x1 || y0 > y1 || !row_meets(x0, y0, x1, y1)) return;
  take_copy();
  s_written = 1;
}

}  // namespace

void gl_clut_prim(int clut_x, int clut_y, uint16_t page) {
  if (s_fg_drawing) return;
  if (sw_clut_cache_step(&s_c, clut_x, clut_y, page)) s_written = s_on_cpu = s_on_gpu = 0;
}

GLuint gl_clut_source(uint16_t page) {
  if (s_fg_drawing || !s_c.valid || !s_written || ((page >> 7) & 3) >= 2) return 0;
  if (!s_on_gpu && (!s_on_cpu || !upload_copy())) return 0;
  return s_tex;
}

void gl_clut_note_draw(int x0, int y0, int x1, int y1) {
  if (!s_c.valid || s_written) return;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  note_box(x0 > s_area_x1 ? x0 : s_area_x1, y0 > s_area_y1 ? y0 : s_area_y1, x1 < s_area_x2 ? x1 : s_area_x2,
           y1 < s_area_y2 ? y1 : s_area_y2);
}

void gl_clut_note_rect(int x, int y, int w, int h) {
  if (!s_c.valid || s_written || w <= 0 || h <= 0) return;
  x &= 1023;
  y &= 511;
  w = w > 1024 ? 1024 : w;
  h = h > 512 ? 512 : h;
  const int xe = x + w - 1, ye = y + h - 1;
  note_box(x, y, xe < 1023 ? xe : 1023, ye < 511 ? ye : 511);
  if (xe > 1023) note_box(0, y, xe - 1024, ye < 511 ? ye : 511);
  if (ye > 511) note_box(x, 0, xe < 1023 ? xe : 1023, ye - 512);
  if (xe > 1023 && ye > 511) note_box(0, 0, xe - 1024, ye - 512);
}

int gl_clut_palette_uniforms(GLuint palette_tex) {
  if (!palette_tex || palette_tex != s_tex) return 0;
  if (s_uPaletteSize >= 0) p_glUniform2i(s_uPaletteSize, 1024, 1);
  if (s_uPaletteOrg >= 0) p_glUniform2i(s_uPaletteOrg, 0, s_tex_y);
  return 1;
}

void glb_clut_cache(int op, SwClutCache* cache) {
  if (op == kGrClutFlush) {
    sw_clut_cache_flush();
    s_c.valid = 0;
  } else if (op == kGrClutGet) {
    if (s_c.valid && s_written && !s_on_cpu && s_on_gpu) read_copy();
    if (s_c.valid && !s_written && cpu_row()) entries_from(cpu_row());
    *cache = s_c;
  } else if (op == kGrClutSet) {
    sw_clut_cache_set(cache);
    sw_clut_cache_get(&s_c);
    s_on_cpu = 1;
    s_on_gpu = 0;
    // Entries unlike the row in VRAM are what the cache kept over a write.
    s_written = 0;
    if (s_c.valid && cpu_row()) {
      const SwClutCache loaded = s_c;
      entries_from(cpu_row());
      s_written = memcmp(loaded.entries, s_c.entries, sizeof(uint16_t) * size_t(entry_count())) != 0;
      s_c = loaded;
    }
  }
}

void gl_clut_reset() {
  s_c.valid = 0;
  s_written = s_on_cpu = s_on_gpu = 0;
}

void gl_clut_release(int with_gl) {
  if (with_gl) {
    if (s_fbo) p_glDeleteFramebuffers(1, &s_fbo);
    if (s_tex) p_glDeleteTextures(1, &s_tex);
  }
  s_fbo = s_tex = 0;
  if (s_c.valid && s_written && !s_on_cpu) s_c.valid = 0;
  s_on_gpu = 0;
}
