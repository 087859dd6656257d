// Render-pass transactions: backup framebuffers, blits, verification reads,
// the capture of a pass's picture, the restore and the PNG dumps (see
// gl_pass.h).
#include "runtime/gpu/gl/gl_pass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/render_pass_vram.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/image/png_write.h"
#include "runtime/platform/platform_file.h"

// Saves, restores and inspects the picture that a render pass draws over. Snapshots go into
// framebuffers that are reused while their size stays the same, and the restore undoes the
// journal, then the pass rectangle, then the CPU memory and the dirty bookkeeping. A restore can
// keep the high-resolution colour, or compare the result with images read earlier. The surfaces
// exist at native size and at the high-resolution scale, so high-resolution coordinates are
// multiplied by that scale. Queued drawing has to be flushed before a surface is copied.
GlPassDiag s_pass_diag = {GL_NO_ERROR, GL_NO_ERROR, 0, ""};
int s_pass_local = 0;
uint64_t s_pass_allocs = 0;
int s_pass_verify = -1;
int s_pv_ok = 1;

GlPassBackup s_pb = {};
uint16_t* s_pb_cpu = nullptr;
size_t s_pb_cpu_cap = 0;
DirtyRect s_pb_cpu_dirty = {}, s_pb_pack_dirty = {};
UpRect s_pb_up_rects[16] = {};
int s_pb_up_n = 0;
// One 64-bit word per row of 16-pixel tiles: 512 / 16 = 32 rows, and 1024 / 16 = 64 columns.
uint64_t s_pb_present_dirty[32] = {};
int s_pb_gpu_dirty = 0, s_pb_stencil_valid = 0, s_pb_force_present = 0;
int s_pb_last_path = -1, s_pb_last_dx = 0, s_pb_last_dy = 0, s_pb_last_dw = 0, s_pb_last_dh = 0;
int s_pb_valid = 0;

// GPU copies for the journal. Entry i pairs with the position s_pj_cpu holds at the same index.
GlPassJournalEntry s_pj[64] = {};

uint8_t* s_pv_hr = nullptr;
size_t s_pv_hr_cap = 0;
uint16_t* s_pv_raw = nullptr;
size_t s_pv_raw_cap = 0;
uint64_t s_pv_cpu_hash = 0;

char s_pdump_dir[400] = "";
uint64_t s_pdump_gen = 0;
int s_pdump_left = 0;
char s_stereo_dump_dir[400] = "";
int s_stereo_dump_left = 0;
GlStereoCapture s_stereo_captures[100];
int s_stereo_capture_count = 0;

// The restore's after-state images.
static uint8_t* s_pv_after_hr = nullptr;
static size_t s_pv_after_hr_cap = 0;
static uint16_t* s_pv_after_raw = nullptr;
static size_t s_pv_after_raw_cap = 0;

// Empties the error queue but keeps the first error, which is closest to the cause. The bound
// stops the loop when a context keeps reporting errors.
static GLenum drain_first_error() {
  GLenum first = GL_NO_ERROR;
  for (int i = 0; i < 64; i++) {
    const GLenum e = p_glGetError();
    if (e == GL_NO_ERROR) break;
    if (first == GL_NO_ERROR) first = e;
  }
  return first;
}

// Queued high-resolution tile work drawn before anything reads or writes
// the surfaces behind it.
static void flush_tile_work() {
  pack_finish_started();
  if (hq_pending()) {
    s_hq_flushes++;
    hq_drain();
  }
}

int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* w_slot, int* h_slot, int w, int h,
                        GLint internal, GLenum format, GLenum type) {
  // A match on size alone reuses the framebuffer with its old contents. The formats are not
  // compared, so each set of slots has to be used with one format.
  if (*fbo && *w_slot == w && *h_slot == h) return 1;
  // Earlier errors are taken out first, so that after_error belongs to this allocation alone.
  s_pass_diag.before_error = drain_first_error();
  s_pass_diag.after_error = GL_NO_ERROR;
  s_pass_diag.fbo_status = 0;
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (*tex) p_glDeleteTextures(1, tex);
  if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
  *fbo = *tex = 0;
  if (rb) *rb = 0;
  *w_slot = *h_slot = 0;
  s_pass_allocs++;
  int ok = 0;
  if (w > 0 && h > 0) {
    *tex = gl_make_texture(internal, w, h, format, type);
    GLuint depth = 0;
    if (rb) {
      p_glGenRenderbuffers(1, rb);
      p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
      p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
      p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
      depth = *rb;
    }
    ok = *tex && (!rb || *rb) && make_fbo(fbo, *tex, depth);
    s_pass_diag.fbo_status = s_last_fbo_status;
  }
  s_pass_diag.after_error = drain_first_error();
  // The size is recorded only on success. After a failure the slots stay at 0, so the next call
  // misses the early return, deletes whatever was left half made and tries again.
  if (ok && s_pass_diag.after_error == GL_NO_ERROR) {
    *w_slot = w;
    *h_slot = h;
    return 1;
  }
  return 0;
}

// Copies without scaling and leaves both framebuffer bindings at 0 and scissor off, so callers
// must bind again before they draw or read.
void pass_blit(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
  flush_tile_work();
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
  // Scissor also clips blits, so a leftover rectangle would cut the copy short.
  p_glDisable(GL_SCISSOR_TEST);
  // GL accepts only nearest filtering when a blit includes stencil, and likewise for integer
  // colour such as the raw surface.
  p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void pass_blit(GLuint read_fbo, GLuint draw_fbo, int dx, int dy, int w, int h, GLbitfield mask) {
  pass_blit(read_fbo, draw_fbo, 0, 0, dx, dy, w, h, mask);
}

// Grows *buf to at least bytes; a failure frees it and leaves capacity 0.
static int grow(void** buf, size_t* cap, size_t bytes) {
  if (*cap >= bytes && *buf) return 1;
  // The old block stays valid when realloc fails, so it has to be freed explicitly.
  void* p = realloc(*buf, bytes);
  if (!p) {
    free(*buf);
    *buf = nullptr;
    *cap = 0;
    return 0;
  }
  *buf = p;
  *cap = bytes;
  return 1;
}

void pass_verify_read(uint8_t** hr, size_t* hr_cap, uint16_t** raw, size_t* raw_cap) {
  flush_tile_work();
  const int S = s_hr_scale < 1 ? 1 : s_hr_scale;
  const size_t hr_bytes = size_t(S) * S * size_t(s_pass_w) * size_t(s_pass_h) * 4;
  const size_t raw_bytes = size_t(s_pass_w) * size_t(s_pass_h) * 2;
  // When a buffer cannot grow, it is left null with capacity 0, and the restore's capacity check
  // then counts the comparison as failed.
  if (!hr_bytes || !grow(reinterpret_cast<void**>(hr), hr_cap, hr_bytes)) return;
  if (!grow(reinterpret_cast<void**>(raw), raw_cap, raw_bytes)) return;
  GLint align = 4;
  p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  // Rows must be tightly packed to fit the buffers: a raw row of 5 pixels is 10 bytes, but an
  // alignment of 4 would pad it to 12 and write past the end.
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glReadPixels(s_pass_x * S, s_pass_y * S, s_pass_w * S, s_pass_h * S, GL_RGBA, GL_UNSIGNED_BYTE, *hr);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  p_glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *raw);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glPixelStorei(GL_PACK_ALIGNMENT, align);
}

// Widens a surface's kept rows (the rows a dynamic-resolution step carries
// over) by rows [y, y + h). An empty range already means every row.
static void wide_rows_mark(int slot, int y, int h) {
  if (slot < 0 || slot > 3 || h < 1) return;
  int& y0 = s_dyn_wide_y0[slot];
  int& y1 = s_dyn_wide_y1[slot];
  // Kept rows [32, 64) with y = 16 and h = 8 become [16, 64). The result is one range, so rows
  // between the two parts are included.
  if (y1 <= y0) return;
  if (y < y0) y0 = y;
  if (y + h > y1) y1 = y + h;
}

// Copies the pass's picture into a texture that must already have enough storage, as the copy call
// does not allocate any. Path 1 reads a native-wide surface across its full width; the other paths
// read the pass rectangle from the high-resolution surface.
void pass_capture_into(GLuint tex, const PassGenEntry* e) {
  if (!tex || !e || !g_pgl.CopyTexSubImage2D) return;
  flush_tile_work();
  const int S = s_hr_scale < 1 ? 1 : s_hr_scale;
  p_glDisable(GL_SCISSOR_TEST);
  if (e->path == 1) {
    const int slot = wide_slot_at(e->x);
    if (g_wide_w < 1 || slot < 0) return;
    if (s_wide_fast && gl_ws_viewport_width() <= 0 && !gl_ws_full_composite() &&
        !s_view_enabled && g_wide_w - 2 * g_wide_off > 0) {
      // The width of the middle part between the two side margins. A wide width of 426 with an
      // offset of 53 leaves 320, and that part is refreshed from the high-resolution surface
      // before the wide surface is read.
      const int I = g_wide_w - 2 * g_wide_off;
      pass_blit(s_hr_fbo, s_wide_fbo[slot], e->x * S, e->y * S, g_wide_off * S, e->y * S, I * S, e->h * S,
                GL_COLOR_BUFFER_BIT);
      wide_rows_mark(slot, e->y, e->h);
    }
    // Bound only after the refresh, because pass_blit leaves the read binding at 0.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    g_pgl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, e->y * S, g_wide_w * S, e->h * S);
  } else {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    g_pgl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, e->x * S, e->y * S, e->w * S, e->h * S);
  }
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

uint64_t pass_cpu_vram_hash(const uint16_t* vram) {
  if (!vram) return 0;
  uint64_t h = 0x14650FB0739D0383ull;
  // 131072 words of 8 bytes are 1 MiB, which is 1024 x 512 pixels of 2 bytes. A shorter buffer
  // would be read past its end.
  for (size_t i = 0; i < 131072; i++) {
    uint64_t word;
    memcpy(&word, vram + i * 4, 8);
    h = (h ^ word) * 0x100000001B3ull;
  }
  return h;
}

// Puts the surfaces, CPU memory and bookkeeping back to their state from before the pass; without
// an active pass it does nothing. With keep set, the pass rectangle and the wide rows get back
// only their stencil, so the drawn high-resolution colour stays visible, while the raw surface and
// CPU memory are still restored.
void transaction_restore_ex(int keep) {
  if (!s_pass_active) return;
  const int S = s_hr_scale < 1 ? 1 : s_hr_scale;
  // Pending draws and uploads are sent first; left in the queue, they would land on top of the
  // restored contents.
  gl_flush_batches_at(7110);
  if (s_up_nrects) flush_cpu_upload();
  // 1. The journal, newest first.
  for (int i = s_pj_cpu.count - 1; i >= 0; i--) {
    const GlPassJournalEntry& j = s_pj[i];
    if (j.hr_fbo)
      pass_blit(j.hr_fbo, s_hr_fbo, s_pj_cpu.x[i] * S, s_pj_cpu.y[i] * S, j.hr_w, j.hr_h,
                GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (j.raw_fbo) pass_blit(j.raw_fbo, s_raw_fbo, s_pj_cpu.x[i], s_pj_cpu.y[i], j.raw_w, j.raw_h, GL_COLOR_BUFFER_BIT);
  }
  // 2. The CPU side of the journal.
  if (s_vram) render_pass_journal_rollback(&s_pj_cpu, s_vram, 1024);
  // Cleared only after both sides have used the entries, since the loop above and the CPU rollback
  // both depend on the count.
  s_pj_cpu.count = 0;
  // 3. The pass rectangle.
  const GLbitfield mask = keep ? GLbitfield(GL_STENCIL_BUFFER_BIT) : GLbitfield(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (s_pb.hr_fbo) pass_blit(s_pb.hr_fbo, s_hr_fbo, s_pb.x * S, s_pb.y * S, s_pb.hr_w, s_pb.hr_h, mask);
  if (s_pb.raw_fbo) pass_blit(s_pb.raw_fbo, s_raw_fbo, s_pb.x, s_pb.y, s_pb.raw_w, s_pb.raw_h, GL_COLOR_BUFFER_BIT);
  // 4. The native-wide rows.
  if (s_pb.wide_src && s_pb.wide_fbo && g_wide_w > 0) {
    const int slot = wide_slot_at(s_pass_x);
    // The saved rows are written back only if the slot still uses the surface they came from;
    // after a change of surface they would not belong to it.
    if (slot >= 0 && s_wide_fbo[slot] == s_pb.wide_src) {
      pass_blit(s_pb.wide_fbo, s_pb.wide_src, 0, s_pb.y * S, s_pb.wide_w, s_pb.wide_h, mask);
      wide_rows_mark(slot, s_pb.y, s_pb.h);
    }
  }
  // 5. The CPU VRAM rows exactly as saved: w words per row at column x.
  if (s_vram && s_pb_cpu && s_pb.w > 0 && s_pb.h > 0 && s_pb_cpu_cap >= size_t(s_pb.w) * size_t(s_pb.h) &&
      s_pb.x >= 0 && s_pb.y >= 0 && s_pb.x + s_pb.w <= 1024 && s_pb.y + s_pb.h <= 512) {
    // The backup holds its rows without gaps while VRAM has 1024 words per row, so each row is
    // copied on its own.
    for (int r = 0; r < s_pb.h; r++)
      memcpy(s_vram + size_t(s_pb.y + r) * 1024 + size_t(s_pb.x), s_pb_cpu + size_t(r) * size_t(s_pb.w),
             size_t(s_pb.w) * 2);
  }
  // 6. The bookkeeping. The pack boxes come back as their bounding rectangle.
  s_cpu_dirty = s_pb_cpu_dirty;
  pack_dirty_clear();
  shadow_clear();
  if (s_pb_pack_dirty.active)
    pack_dirty_add(s_pb_pack_dirty.x0, s_pb_pack_dirty.y0, s_pb_pack_dirty.x1, s_pb_pack_dirty.y1);
  memcpy(s_up_rects, s_pb_up_rects, sizeof s_up_rects);
  s_up_nrects = s_pb_up_n;
  memcpy(s_present_dirty, s_pb_present_dirty, sizeof s_present_dirty);
  s_gpu_dirty = s_pb_gpu_dirty;
  s_stencil_valid = s_pb_stencil_valid;
  s_force_present_remaining = s_pb_force_present;
  s_last_present_path = s_pb_last_path;
  gl_present_set_last_rect(s_pb_last_dx, s_pb_last_dy, s_pb_last_dw, s_pb_last_dh);
  // The release stores come after the restored state, so a thread that reads the cleared flag with
  // acquire also sees that state.
  __atomic_store_n(&s_pass_active, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&s_pass_local, 0, __ATOMIC_RELEASE);
  // After a full restore the surfaces match the backup again, so it can still be used. With keep,
  // the colour on screen has moved away from it.
  s_pb_valid = keep ? 0 : 1;
  // 7. The verdict.
  if (keep) {
    // The rectangle is clipped to VRAM first, because the tile indices below go directly into 32
    // rows of 64 bits.
    const int x0 = s_pass_x < 0 ? 0 : s_pass_x, y0 = s_pass_y < 0 ? 0 : s_pass_y;
    const int x1 = s_pass_x + s_pass_w - 1 > 1023 ? 1023 : s_pass_x + s_pass_w - 1;
    const int y1 = s_pass_y + s_pass_h - 1 > 511 ? 511 : s_pass_y + s_pass_h - 1;
    if (x0 <= x1 && y0 <= y1) {
      const int c0 = x0 / 16, c1 = x1 / 16;
      // A mask of tile columns: x from 320 to 639 covers tiles 20 to 39, which is 20 set bits
      // shifted up by 20. A full row is handled apart, since shifting a 64-bit value by 64 is
      // undefined.
      const uint64_t bits = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
      // Added after the saved marks were copied back, so the kept picture is presented although
      // the bookkeeping was rewound.
      for (int r = y0 / 16; r <= y1 / 16; r++) s_present_dirty[r] |= bits;
    }
    s_probe_dirty_marks++;
    s_pv_ok = 1;
  } else if (s_pass_verify > 0) {
    pass_verify_read(&s_pv_after_hr, &s_pv_after_hr_cap, &s_pv_after_raw, &s_pv_after_raw_cap);
    const size_t hr_bytes = size_t(S) * S * size_t(s_pass_w) * size_t(s_pass_h) * 4;
    const size_t raw_bytes = size_t(s_pass_w) * size_t(s_pass_h) * 2;
    // A missing or short image counts as a mismatch, and testing the sizes first keeps the
    // comparisons below inside their buffers.
    int ok = s_pv_hr && s_pv_raw && s_pv_after_hr && s_pv_after_raw && s_pv_hr_cap >= hr_bytes &&
             s_pv_raw_cap >= raw_bytes && s_pv_after_hr_cap >= hr_bytes && s_pv_after_raw_cap >= raw_bytes;
    ok = ok && !memcmp(s_pv_hr, s_pv_after_hr, hr_bytes) && !memcmp(s_pv_raw, s_pv_after_raw, raw_bytes);
    ok = ok && pass_cpu_vram_hash(s_vram) == s_pv_cpu_hash;
    s_pv_ok = ok;
  }
}

// Saves a rectangle of both surfaces before it is overwritten, for transaction_restore_ex to copy
// back later. A 0 means that no usable GPU copy exists for this entry.
int pass_journal_snapshot(int entry, int x, int y, int w, int h) {
  if (entry < 0 || entry >= kRenderPassJournalEntries || !s_raster_ok || w < 1 || h < 1) return 0;
  const int S = s_hr_scale < 1 ? 1 : s_hr_scale;
  GlPassJournalEntry& j = s_pj[entry];
  if (!pass_make_color_fbo(&j.hr_tex, &j.hr_rb, &j.hr_fbo, &j.hr_w, &j.hr_h, w * S, h * S, GL_RGBA8, GL_RGBA,
                           GL_UNSIGNED_BYTE) ||
      !pass_make_color_fbo(&j.raw_tex, nullptr, &j.raw_fbo, &j.raw_w, &j.raw_h, w, h, GL_R16UI, GL_RED_INTEGER,
                           GL_UNSIGNED_SHORT))
    return 0;
  pass_blit(s_hr_fbo, j.hr_fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pass_blit(s_raw_fbo, j.raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
  return 1;
}

// ---- dumps -------------------------------------------------------------------------------------

// Reads a w x h RGBA8 texture as RGB bytes, row 0 first.
static void read_texture_rgb(GLuint tex, int w, int h, uint8_t* out) {
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  // Relies on the caller having set the pack alignment to 1, because three-byte pixels rarely fill
  // a row to a multiple of four.
  p_glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glDeleteFramebuffers(1, &fbo);
}

// Writes name into the folder dir (opened once per dump) through a
// temporary file and a rename; a link or special file of that name is left
// alone. 1 when written.
static int write_png(int dir, const char* name, const uint8_t* rgb, int w, int h) {
  PlatReplaceFile r;
  if (dir < 0 || plat_file_replace_begin(dir, name, &r) != kPlatReplaceOk) return 0;
  FILE* f = plat_file_replace_stream(&r);
  if (!f) {
    plat_file_replace_abort(&r);
    return 0;
  }
  int ok = 0;
  {
    std::lock_guard<std::mutex> lock(png_writer_mutex());
    ok = png_write_channels(f, rgb, uint32_t(w), uint32_t(h), 3);
  }
  // fclose comes first in the expression, so it runs even after a failed write, and an error while
  // flushing the last data also fails the file.
  ok = fclose(f) == 0 && ok;
  // Closing the stream closed its descriptor too, so it is forgotten here before the abort or
  // commit looks at the record.
  r.fd = -1;
  if (!ok) {
    plat_file_replace_abort(&r);
    return 0;
  }
  return plat_file_replace_commit(&r, kPlatReplaceKeepSpecial) == kPlatReplaceOk;
}

void pass_dump_generation(int index) {
  if (index < 0 || index > 2 || !s_pdump_dir[0] || !s_raster_ok) return;
  const PassGenEntry& e = s_pgen[index];
  if (e.cap_w < 1 || e.cap_h < 1) return;
  uint8_t* px = static_cast<uint8_t*>(malloc(size_t(e.cap_w) * size_t(e.cap_h) * 3));
  if (!px) return;
  GLint align = 4;
  p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const int dir = plat_dir_open(s_pdump_dir);
  // The count is capped at the size of the texture arrays, as the entry may report more textures
  // than were kept.
  const int n = e.tex_count < kPassGenTextures ? e.tex_count : kPassGenTextures;
  for (int t = 0; t < n; t++) {
    const GLuint tex = s_pgen_tex[index][t];
    if (!tex) continue;
    read_texture_rgb(tex, e.cap_w, e.cap_h, px);
    char name[64];
    // Dump 7, texture 1 with value 300 becomes g007_01_a00300.png.
    snprintf(name, sizeof name, "g%03llu_%02u_a%05u.png", static_cast<unsigned long long>(s_pdump_gen), unsigned(t),
             unsigned(e.tex_value[t]));
    write_png(dir, name, px, e.cap_w, e.cap_h);
  }
  if (dir >= 0) plat_dir_close(dir);
  p_glPixelStorei(GL_PACK_ALIGNMENT, align);
  free(px);
  // Advances once per dump, even if a file could not be written, so the names of two dumps do not
  // mix. The early returns above leave both counters alone.
  s_pdump_gen++;
  if (s_pdump_left > 0) s_pdump_left--;
}

void stereo_dump(const GlStereoDumpPair* p) {
  if (!p || p->w < 1 || p->h < 1 || !s_stereo_dump_dir[0] || !s_raster_ok) return;
  // One allocation holds both eyes, the right one starting after the left. At 640 pixels wide, a
  // row is 1920 bytes and a side-by-side row is 3840.
  const size_t row = size_t(p->w) * 3, eye = row * size_t(p->h);
  uint8_t* eyes = static_cast<uint8_t*>(malloc(2 * eye));
  uint8_t* sbs = static_cast<uint8_t*>(malloc(2 * eye));
  if (!eyes || !sbs) {
    free(eyes);
    free(sbs);
    return;
  }
  GLint align = 4;
  p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  read_texture_rgb(p->left, p->w, p->h, eyes);
  read_texture_rgb(p->right, p->w, p->h, eyes + eye);
  p_glPixelStorei(GL_PACK_ALIGNMENT, align);
  const unsigned long long seq = static_cast<unsigned long long>(p->seq);
  const int dir = plat_dir_open(s_stereo_dump_dir);
  char name[64];
  snprintf(name, sizeof name, "p%06llu_%s.png", seq, "left");
  write_png(dir, name, eyes, p->w, p->h);
  snprintf(name, sizeof name, "p%06llu_%s.png", seq, "right");
  write_png(dir, name, eyes + eye, p->w, p->h);
  // Side by side: each row the left eye's then the right eye's.
  for (int r = 0; r < p->h; r++) {
    memcpy(sbs + size_t(r) * 2 * row, eyes + size_t(r) * row, row);
    memcpy(sbs + size_t(r) * 2 * row + row, eyes + eye + size_t(r) * row, row);
  }
  snprintf(name, sizeof name, "p%06llu_sbs.png", seq);
  write_png(dir, name, sbs, 2 * p->w, p->h);
  if (dir >= 0) plat_dir_close(dir);
  free(eyes);
  free(sbs);
  // The metadata list stops at 100 entries; later pairs are still written as pictures but not
  // recorded.
  if (s_stereo_capture_count < 100) {
    GlStereoCapture& c = s_stereo_captures[s_stereo_capture_count++];
    c.seq = p->seq;
    c.next = p->next;
    c.w = p->w;
    c.h = p->h;
    memcpy(c.words, p->words, sizeof c.words);
    c.stamp = p->stamp;
  }
  if (s_stereo_dump_left > 0) s_stereo_dump_left--;
}

// Deletes the framebuffers, textures and renderbuffers of the journal and the backup, and zeroes
// their names even when GL can no longer be called.
void gl_pass_release() {
  auto del = [](GLuint* tex, GLuint* rb, GLuint* fbo) {
    if (gl_entry_points_loaded()) {
      if (*fbo) p_glDeleteFramebuffers(1, fbo);
      if (*tex) p_glDeleteTextures(1, tex);
      if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
    }
    *fbo = *tex = 0;
    if (rb) *rb = 0;
  };
  for (GlPassJournalEntry& j : s_pj) {
    del(&j.hr_tex, &j.hr_rb, &j.hr_fbo);
    del(&j.raw_tex, nullptr, &j.raw_fbo);
    j.hr_w = j.hr_h = j.raw_w = j.raw_h = 0;
  }
  del(&s_pb.hr_tex, &s_pb.hr_rb, &s_pb.hr_fbo);
  del(&s_pb.raw_tex, nullptr, &s_pb.raw_fbo);
  del(&s_pb.wide_tex, &s_pb.wide_rb, &s_pb.wide_fbo);
  // The whole record goes, including the wide source and the rectangle. With the active flag
  // cleared too, a late transaction_restore_ex returns at once instead of blitting from deleted
  // framebuffers.
  s_pb = GlPassBackup{};
  s_pb_valid = 0;
  s_pass_active = 0;
  s_pass_local = 0;
}
