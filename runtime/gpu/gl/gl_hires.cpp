// High-resolution tile windows and the tile-work queue (see gl_hires.h).
#include "runtime/gpu/gl/gl_hires.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_pgxp_depth.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_wide.h"

// Keeps up to four column windows of VRAM drawn at the output scale beside the 1x surface, and
// holds a queue of batches to draw again into them and into the native-wide target. The context
// start picks the mode; hq_queue_batch then copies vertices and state into the queue, and hq_drain
// replays the records in order. Window creation, clears, copies and readback drain first, so
// earlier batches land before later pixels. Windows and queue are plain statics that every
// function here shares, so a HiwTile pointer or index holds only until the next window is made.
int s_hiw = 0;
HiwTile s_hiw_t[4];
int s_hiw_n = 0;
uint64_t s_hiw_grows = 0, s_hq_cmds = 0;

// A window mode set ahead of the context start (for tests): -1 none, else
// on or off with its scale, budget and texture-side limit.
static int s_hiw_req = -1, s_hiw_req_scale = 1, s_hiw_req_dim = 0;
// Read only while s_hiw_req is not negative; it then replaces s_vram_budget for the context, and 0
// lifts the limit.
static uint64_t s_hiw_req_budget = 0;
static int s_hiw_scale = 1;
static int s_hiw_refused_logged = 0, s_hiw_alloc_logged = 0;

// The scratch that copies into windows go through.
static GLuint s_hws_tex = 0, s_hws_fbo = 0;
// Size 0 means the scratch has no usable storage yet, which hws_grow takes as the sign to build
// its framebuffer.
static int s_hws_w = 0, s_hws_h = 0, s_hws_logged = 0;

// ---- queue records -------------------------------------------------------------

namespace {
// One batch to replay, with the drawing state it had when queued. The area is inclusive VRAM
// pixels, while scissor is x, y, width, height in native pixels of the wide target. A wide_fbo of
// 0 keeps the record out of the tail, and win 0 keeps it out of the windows. The vertices are
// found through voff, an offset and not a pointer, because the pool moves when it grows.
struct HqRec {
  uint8_t kind;  // 1 textured, 2 flat
  uint8_t lines;
  int8_t blend;
  uint8_t mask_set, mask_check, depth, win, fetch;
  int8_t bloom_summary;
  int level;
  GLuint words, clut, hd;
  int area[4];
  uint64_t voff;
  int vn;
  GLuint wide_fbo;
  int wide_xoff, wide_w, wide_scale;
  float xscale, xcenter;
  int scissor[4];
};
}  // namespace

// Both arrays keep their capacity when the queue empties or the context is released, so later
// batches reuse the memory.
static HqRec* s_hq = nullptr;
static int s_hq_n = 0, s_hq_cap = 0;
static float* s_hq_v = nullptr;
static uint64_t s_hq_vn = 0, s_hq_vcap = 0;
// A pool past this many floats is replayed at once rather than grown.
constexpr uint64_t kHqPoolDrain = 1ull << 24;

// Only stores the request; hiw_context_start applies it. The scale is held to 1..32, so 0 becomes
// 1 and 40 becomes 32, and every negative mode becomes -1.
void gl_renderer_set_hires_window(int hiw, int out_scale, uint64_t budget, int max_dim) {
  s_hiw_req = hiw < 0 ? -1 : (hiw ? 1 : 0);
  s_hiw_req_scale = out_scale < 1 ? 1 : (out_scale > 32 ? 32 : out_scale);
  s_hiw_req_budget = budget;
  s_hiw_req_dim = max_dim;
}

static void hq_empty() {
  s_hq_n = 0;
  s_hq_vn = 0;
}

// Drops the object names without GL deletes, since names from an earlier context mean nothing in
// the new one; hiw_release is the path that deletes them.
int hiw_context_start(int rule_hiw, int rule_scale) {
  s_hiw_n = 0;
  memset(s_hiw_t, 0, sizeof s_hiw_t);
  s_hws_tex = s_hws_fbo = 0;
  s_hws_w = s_hws_h = 0;
  s_hws_logged = 0;
  s_hiw_refused_logged = s_hiw_alloc_logged = 0;
  hq_empty();
  if (s_hiw_req < 0) {
    s_hiw = rule_hiw ? 1 : 0;
    s_hiw_scale = rule_scale < 1 ? 1 : rule_scale;
    return s_hiw;
  }
  s_hiw = s_hiw_req;
  s_hiw_scale = s_hiw_req_scale;
  s_vram_budget = s_hiw_req_budget;
  // The request can lower the limit but not raise it: with a GPU limit of 16384, a request of 8192
  // gives 8192 and one of 32768 changes nothing. An unknown limit (0) takes the request as it is.
  if (s_hiw_req_dim > 0 && (s_gl_max_dim <= 0 || s_hiw_req_dim < s_gl_max_dim)) s_gl_max_dim = s_hiw_req_dim;
  return s_hiw;
}

int hiw_requested_scale() { return s_hiw_scale; }

static void tile_delete(HiwTile* t) {
  if (t->fbo) p_glDeleteFramebuffers(1, &t->fbo);
  if (t->tex) p_glDeleteTextures(1, &t->tex);
  if (t->rb) p_glDeleteRenderbuffers(1, &t->rb);
  t->fbo = t->tex = t->rb = 0;
}

void hiw_release() {
  // The delete calls go through loaded function pointers, so they are skipped when loading did not
  // happen; the statics are cleared either way.
  if (gl_entry_points_loaded()) {
    for (int i = 0; i < s_hiw_n; i++) tile_delete(&s_hiw_t[i]);
    if (s_hws_fbo) p_glDeleteFramebuffers(1, &s_hws_fbo);
    if (s_hws_tex) p_glDeleteTextures(1, &s_hws_tex);
  }
  s_hws_fbo = s_hws_tex = 0;
  s_hws_w = s_hws_h = 0;
  s_hiw_n = 0;
  s_hiw = 0;
  hq_empty();
}

int hq_window_path() { return s_hiw; }
int hq_pending() { return s_hq_n > 0; }

// Appends a record holding a copy of n vertices plus the current drawing area and mask check, and
// returns null when memory runs out. Both pools are grown before the record is counted, so a
// failure leaves the queue as it was. The returned pointer is good only until the next call, which
// may move the array.
static HqRec* hiw_enqueue(int kind, const float* verts, int n, int floats) {
  if (s_hq_n == s_hq_cap) {
    const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
    HqRec* p = static_cast<HqRec*>(realloc(s_hq, sizeof(HqRec) * static_cast<size_t>(cap)));
    // realloc leaves the old block alive on failure, so s_hq is replaced only after this test.
    if (!p) return nullptr;
    s_hq = p;
    s_hq_cap = cap;
  }
  const uint64_t need = s_hq_vn + static_cast<uint64_t>(n) * static_cast<uint64_t>(floats);
  if (need > s_hq_vcap) {
    // Capacity doubles from 65536 floats. A first batch needing 70000 starts at 131072, and the
    // loop below doubles further for larger needs.
    uint64_t cap = s_hq_vcap ? s_hq_vcap * 2 : 65536;
    if (!s_hq_vcap && need > cap) cap = 131072;
    while (cap < need) cap *= 2;
    float* p = static_cast<float*>(realloc(s_hq_v, sizeof(float) * cap));
    if (!p) return nullptr;
    s_hq_v = p;
    s_hq_vcap = cap;
  }
  HqRec* r = &s_hq[s_hq_n++];
  // Clearing matters beyond tidiness: wide_fbo stays 0 unless hiw_wide_set fills it, which is what
  // marks a record as meant for the windows alone.
  memset(r, 0, sizeof *r);
  r->kind = static_cast<uint8_t>(kind);
  r->voff = s_hq_vn;
  r->vn = n;
  r->mask_check = static_cast<uint8_t>(s_mask_check);
  r->area[0] = s_area_x1;
  r->area[1] = s_area_y1;
  r->area[2] = s_area_x2;
  r->area[3] = s_area_y2;
  r->depth = 0;
  r->win = 1;
  memcpy(s_hq_v + s_hq_vn, verts, sizeof(float) * static_cast<size_t>(n) * static_cast<size_t>(floats));
  s_hq_vn = need;
  s_hq_cmds++;
  return r;
}

// The record's wide fields for the current target.
static void hiw_wide_set(HqRec* r, int gate) {
  const int slot = wide_cur_slot();
  const int W = g_wide_w;
  r->wide_fbo = g_wide_cur;
  // Turns a VRAM column into a column of the target. With a base of 320, an offset of 53 and no
  // view shift this is -267, which puts VRAM column 320 at target column 53.
  r->wide_xoff = g_wide_off + s_view_shift - g_wide_cur_base;
  r->wide_w = W;
  r->wide_scale = slot >= 0 && s_wide_as[slot] > 0 ? s_wide_as[slot] : s_out_scale;
  wide_bd_scale(gate, &r->xscale, &r->xcenter);
  int y = r->area[1] < 0 ? 0 : r->area[1];
  int h;
  // In window mode the scissor spans the whole target width and ignores the render pass; otherwise
  // it leaves out the view padding on both sides and is cut to the active pass.
  if (s_hiw) {
    r->scissor[0] = 0;
    r->scissor[2] = W;
    h = r->area[3] >= 512 ? 512 - y : r->area[3] - y + 1;
  } else {
    r->scissor[0] = s_view_pad_left;
    r->scissor[2] = W - s_view_pad_left - s_view_pad_right;
    int y2 = r->area[3];
    // Both row ranges are inclusive. An area of rows 0..239 with a pass at 16 of height 32 leaves
    // rows 16..47, so h becomes 32.
    if (s_pass_active) {
      if (s_pass_y > y) y = s_pass_y;
      if (s_pass_y + s_pass_h - 1 < y2) y2 = s_pass_y + s_pass_h - 1;
    }
    if (y2 > 511) y2 = 511;
    h = y2 - y + 1;
  }
  r->scissor[1] = y;
  // A pass that misses the area gives a negative height, which glScissor rejects as an error; 0
  // draws nothing instead.
  r->scissor[3] = h < 0 ? 0 : h;
}

// Compares columns only, because each window covers all 512 rows. The area's right edge is
// inclusive and the window's is not: area columns 320..639 miss a window at [640, 704) but meet
// one at [576, 640).
static int area_meets_window(const int* area) {
  if (area[0] > area[2] || area[1] > area[3]) return 0;
  for (int i = 0; i < s_hiw_n; i++)
    if (area[0] < s_hiw_t[i].x1 && s_hiw_t[i].x0 <= area[2]) return 1;
  return 0;
}

// The batch's vertices without the triangles fast mode leaves out of the
// surface; the kept count.
static float s_fast_v[8192 * kTexVertexFloats];

// Returns -1 when the original vertices should be used: for lines, when no triangle was dropped,
// or when more than 8192 vertices would be kept. A result of 0 is different and means every
// triangle was dropped. The result lives in s_fast_v until the next call.
static int fast_filter(const HqBatch& b, int floats) {
  if (b.lines) return -1;
  int kept = 0, dropped = 0;
  for (int t = 0; t + 3 <= b.n; t += 3) {
    const float* v = b.verts + static_cast<size_t>(t) * floats;
    float lo = v[0], hi = v[0];
    for (int i = 1; i < 3; i++) {
      const float x = v[i * floats];
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    }
    // The test sees the smallest and largest x of the whole triangle, so a triangle is kept or
    // dropped as a unit.
    if (mirror_x_center_only(lo, hi)) {
      dropped++;
      continue;
    }
    if (kept + 3 > 8192) return -1;
    memcpy(s_fast_v + static_cast<size_t>(kept) * floats, v, sizeof(float) * 3 * floats);
    kept += 3;
  }
  return dropped ? kept : -1;
}

// Copies what the batch itself decides. The gate is not stored, since hiw_wide_set turns it into
// xscale and xcenter at once. The textures are kept by name only, so the replay samples whatever
// they contain at that moment.
static void fill_common(HqRec* r, const HqBatch& b) {
  r->lines = static_cast<uint8_t>(b.lines);
  r->blend = static_cast<int8_t>(b.blend);
  r->mask_set = static_cast<uint8_t>(b.mask_set);
  r->bloom_summary = static_cast<int8_t>(b.bloom_summary);
  r->level = b.level;
  r->fetch = static_cast<uint8_t>(b.fetch);
  r->words = b.words;
  r->clut = b.clut;
  r->hd = b.hd;
  r->depth = static_cast<uint8_t>(b.depth);
}

// An unfiltered wide batch needs one record, which serves the windows and the wide target alike. A
// filtered one is split in two: the full vertices for the windows, then the kept ones for the wide
// target with win 0, so the windows do not draw them twice. The result is 1 only when the wide
// path queued without failure; the path for windows alone returns 0 even on success.
int hq_queue_batch(const HqBatch& b, int wide) {
  if (b.n <= 0) return 0;
  const int floats = b.textured ? kTexVertexFloats : kGeoVertexFloats;
  const int kind = b.textured ? 1 : 2;
  // Checked before the append, so a single batch may still carry the pool past the threshold.
  if (s_hq_vn > kHqPoolDrain) hq_drain();
  if (wide && g_wide_cur && s_ws_ablate != 3) {
    const int kept = fast_filter(b, floats);
    const float* v = kept >= 0 ? s_fast_v : b.verts;
    const int n = kept >= 0 ? kept : b.n;
    int ok = 1;
    // What fast mode left out of the surface still reaches the windows.
    if (kept >= 0 && s_hiw_n) {
      HqRec* w = hiw_enqueue(kind, b.verts, b.n, floats);
      if (w) fill_common(w, b);
      ok = w != nullptr;
    }
    // With every triangle filtered out, n is 0 and no wide record is made, yet the batch still
    // counts as handled.
    if (ok && n > 0) {
      HqRec* r = hiw_enqueue(kind, v, n, floats);
      if (r) {
        fill_common(r, b);
        hiw_wide_set(r, b.gate);
        r->win = kept >= 0 ? 0 : 1;
      }
      ok = r != nullptr;
    }
    // Replaying here empties the queue, so the batches that did get in keep their place ahead of
    // whatever is drawn next.
    if (!ok) hq_drain();
    return ok;
  }
  const int area[4] = {s_area_x1, s_area_y1, s_area_x2, s_area_y2};
  if (!s_hiw_n || !area_meets_window(area)) return 0;
  HqRec* r = hiw_enqueue(kind, b.verts, b.n, floats);
  if (!r) {
    hq_drain();
    return 0;
  }
  fill_common(r, b);
  return 0;
}

// ---- replay ----------------------------------------------------------------------

// The transform uniforms of the geometry programs and every textured
// variant (x offset only when `offset_only`), with and without blending in
// the shader.
static void transform_all(float shift, float xoff, float xhalf, int offset_only = 0) {
  const int saved = s_fetch_blend;
  const int variants = gl_fetch_ready() ? 2 : 1;
  for (int fetch = 0; fetch < variants; fetch++) {
    const GLuint geo = gl_geo_program(fetch);
    if (geo) {
      p_glUseProgram(geo);
      if (s_geo_uXoff >= 0) p_glUniform1f(s_geo_uXoff, xoff);
      if (!offset_only) {
        if (s_geo_uShift >= 0) p_glUniform1f(s_geo_uShift, shift);
        if (s_geo_uXhalf >= 0) p_glUniform1f(s_geo_uXhalf, xhalf);
        // Scale 1 and centre 0 undo the values the last replay_draw left in the program.
        if (s_geo_uXscale >= 0) p_glUniform1f(s_geo_uXscale, 1.0f);
        if (s_geo_uXcenter >= 0) p_glUniform1f(s_geo_uXcenter, 0.0f);
      }
    }
    for (int level = 0; level < 3; level++) {
      const GLuint tex = gl_tex_program(level, fetch);
      if (!tex) continue;
      p_glUseProgram(tex);
      if (s_tex_uXoff >= 0) p_glUniform1f(s_tex_uXoff, xoff);
      if (offset_only) continue;
      if (s_tex_uShift >= 0) p_glUniform1f(s_tex_uShift, shift);
      if (s_tex_uXhalf >= 0) p_glUniform1f(s_tex_uXhalf, xhalf);
      if (s_tex_uXscale >= 0) p_glUniform1f(s_tex_uXscale, 1.0f);
      if (s_tex_uXcenter >= 0) p_glUniform1f(s_tex_uXcenter, 0.0f);
    }
  }
  s_fetch_blend = saved;
}

// Draws one record on the bound target; x scale and centre per record.
static void replay_draw(const HqRec& r, float xscale, float xcenter, int scale) {
  const float* v = s_hq_v + r.voff;
  if (r.kind == 1) {
    const GLuint prog = gl_tex_program(r.level, r.fetch);
    p_glUseProgram(prog);
    if (s_tex_uXscale >= 0) p_glUniform1f(s_tex_uXscale, xscale);
    if (s_tex_uXcenter >= 0) p_glUniform1f(s_tex_uXcenter, xcenter);
    bind_textured_resources(r.words, r.clut, r.hd);
    if (s_tex_uDither >= 0) p_glUniform1i(s_tex_uDither, s_dither_mode);
    if (s_uAccurate >= 0) p_glUniform1i(s_uAccurate, s_accurate_blend);
    if (s_uMaskset >= 0) p_glUniform1i(s_uMaskset, r.mask_set);
    if (s_uAniso >= 0) p_glUniform1f(s_uAniso, static_cast<float>(s_tex_aniso));
    p_glBindVertexArray(s_tex_vao[0]);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    // The factor 4 is the size of a float in bytes; the integer members of a vertex travel in the
    // same 32-bit slots.
    p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(r.vn) * kTexVertexFloats * 4, v, GL_STREAM_DRAW);
    pgxp_depth_apply(r.depth, 1);
    tex_draw_passes_ex(r.vn, r.blend, r.mask_set, r.mask_check, 0, r.bloom_summary);
    pgxp_depth_restore(r.depth, 1, r.vn);
  } else {
    p_glUseProgram(gl_geo_program(r.fetch));
    if (s_geo_uXscale >= 0) p_glUniform1f(s_geo_uXscale, xscale);
    if (s_geo_uXcenter >= 0) p_glUniform1f(s_geo_uXcenter, xcenter);
    if (s_geo_uDither >= 0) p_glUniform1i(s_geo_uDither, s_dither_mode);
    if (s_geo_uAccurate >= 0) p_glUniform1i(s_geo_uAccurate, s_accurate_blend);
    if (s_geo_uFetchMode >= 0) p_glUniform1i(s_geo_uFetchMode, r.blend);
    p_glBindVertexArray(s_geo_vao[0]);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(r.vn) * kGeoVertexFloats * 4, v, GL_STREAM_DRAW);
    p_glLineWidth(static_cast<float>(scale));
    pgxp_depth_apply(r.depth, 0);
    flat_draw_passes(r.lines ? GL_LINES : GL_TRIANGLES, r.vn, r.blend, r.mask_set, r.mask_check, r.bloom_summary,
                     r.depth);
    pgxp_depth_restore(r.depth, 0, r.vn);
  }
}

// Draws the records that carry a wide target, then restores the surface's transform and empties
// the queue. The target is bound only when it changes, but the x offset is set per record because
// records on the same target can differ in it.
static void hiw_flush_tail() {
  int drawn = 0;
  GLuint bound = 0;
  for (int i = 0; i < s_hq_n; i++) {
    const HqRec& r = s_hq[i];
    if (!r.wide_fbo || r.wide_w <= 0) continue;
    const int s = r.wide_scale;
    if (r.wide_fbo != bound) {
      bound = r.wide_fbo;
      p_glBindFramebuffer(GL_FRAMEBUFFER, bound);
      p_glViewport(0, 0, s * r.wide_w, 512 * s);
      p_glEnable(GL_SCISSOR_TEST);
      // The shift depends on the target's own scale: at 4 it is 0.125 - 0.015625 = 0.109375. The
      // last value is half the target width in native pixels.
      transform_all(0.5f / static_cast<float>(s) - 0.015625f, 0.0f, static_cast<float>(r.wide_w) / 2.0f);
    }
    p_glScissor(r.scissor[0] * s, r.scissor[1] * s, r.scissor[2] * s, r.scissor[3] * s);
    transform_all(0.0f, static_cast<float>(r.wide_xoff), 0.0f, 1);
    replay_draw(r, r.xscale, r.xcenter, s);
    drawn = 1;
  }
  // Needed with windows even when the tail drew nothing, because the window replay before it has
  // changed the same uniforms.
  if (drawn || s_hiw_n) {
    transform_all(s_shift_hr, 0.0f, 512.0f);
    unbind_texture_units();
    p_glLineWidth(1.0f);
    end_surface_draw();
  }
  hq_empty();
}

// Goes window by window and keeps the queue order inside each, which blending and mask tests
// depend on. The queue must survive until the last window, so only the tail at the end empties it.
static void hiw_flush_queue() {
  s_hq_flushes++;
  const int s = s_out_scale;
  for (int w = 0; w < s_hiw_n; w++) {
    const HiwTile& t = s_hiw_t[w];
    int begun = 0;
    for (int i = 0; i < s_hq_n; i++) {
      const HqRec& r = s_hq[i];
      if (!r.win) continue;
      // Clips the inclusive area to the half-open window, hence the + 1. Area columns 0..319 on a
      // window [64, 128) give 64..128, and at scale 4 a scissor 256 pixels wide starting at 0.
      const int cx0 = r.area[0] > t.x0 ? r.area[0] : t.x0;
      const int cx1 = r.area[2] + 1 < t.x1 ? r.area[2] + 1 : t.x1;
      const int cy0 = r.area[1] > 0 ? r.area[1] : 0;
      const int cy1 = r.area[3] < 511 ? r.area[3] : 511;
      if (cx0 >= cx1 || cy0 > cy1) continue;
      // Set up on the first record that meets the window, so a window with nothing to draw costs
      // no GL calls.
      if (!begun) {
        begun = 1;
        p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        p_glViewport(0, 0, (t.x1 - t.x0) * s, 512 * s);
        p_glEnable(GL_SCISSOR_TEST);
        transform_all(s_shift_hi, static_cast<float>(-t.x0), static_cast<float>(t.x1 - t.x0) / 2.0f);
      }
      p_glScissor((cx0 - t.x0) * s, cy0 * s, (cx1 - cx0) * s, (cy1 - cy0 + 1) * s);
      replay_draw(r, 1.0f, 0.0f, s);
    }
  }
  hiw_flush_tail();
}

// Without working GL the records are thrown away. The vertex count is reset along with them, since
// every voff refers to the pool being dropped.
void hq_drain() {
  if (!s_hq_n || !s_raster_ok) {
    hq_empty();
    return;
  }
  if (s_hiw_n)
    hiw_flush_queue();
  else
    hiw_flush_tail();
}

// ---- windows ------------------------------------------------------------------------

static uint64_t tile_cost(int x0, int x1) {
  // Eight bytes a pixel: four of RGBA8 colour and four of depth-stencil. A window of 320 columns
  // at scale 4 is 1280 x 2048 pixels, or 20 MiB.
  const uint64_t s = static_cast<uint64_t>(s_out_scale);
  return static_cast<uint64_t>(x1 - x0) * s * 512ull * s * 8ull;
}

// Every check and the allocation come before any window is touched, so a null result leaves the
// existing windows as they were. The caller should drain the queue first: queued batches are
// already on the 1x surface that seeds the window, and replaying them afterwards would blend them
// in twice.
const HiwTile* hiw_alloc_tile(int x0, int x1, unsigned replace_mask) {
  const int s = s_out_scale;
  int kept = 0;
  uint64_t cost = tile_cost(x0, x1);
  for (int i = 0; i < s_hiw_n; i++)
    if (!(replace_mask & (1u << i))) {
      kept++;
      cost += tile_cost(s_hiw_t[i].x0, s_hiw_t[i].x1);
    }
  // The array has four places, so at most three windows may stay beside the new one.
  if (kept > 3) return nullptr;
  if (s_gl_max_dim > 0 && ((x1 - x0) * s > s_gl_max_dim || 512 * s > s_gl_max_dim)) return nullptr;
  if (s_vram_budget && s_vram_budget < cost) return nullptr;
  HiwTile t{x0, x1, 0, 0, 0};
  const int pw = (x1 - x0) * s, ph = 512 * s;
  if (!gl_alloc_target(pw, ph, &t.tex, &t.rb, &t.fbo)) {
    if (!s_hiw_alloc_logged) {
      s_hiw_alloc_logged = 1;
      printf("tolvane: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", pw, ph);
    }
    return nullptr;
  }
  // The 1x surface enlarged, then what the kept windows hold one to one.
  const int S = s_hr_scale;
  // glBlitFramebuffer obeys the scissor test, so one left enabled would cut the seeding short.
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
  p_glBlitFramebuffer(x0 * S, 0, x1 * S, 512 * S, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Windows about to be replaced are read here as well, which is why they are deleted only further
  // down. Their full-scale pixels overwrite the enlarged ones in the shared columns.
  for (int i = 0; i < s_hiw_n; i++) {
    const HiwTile& o = s_hiw_t[i];
    const int a = o.x0 > x0 ? o.x0 : x0, b = o.x1 < x1 ? o.x1 : x1;
    if (a >= b) continue;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
    p_glBlitFramebuffer((a - o.x0) * s, 0, (b - o.x0) * s, ph, (a - x0) * s, 0, (b - x0) * s, ph,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  HiwTile keep[4];
  int n = 0;
  for (int i = 0; i < s_hiw_n; i++) {
    if (replace_mask & (1u << i))
      tile_delete(&s_hiw_t[i]);
    else
      keep[n++] = s_hiw_t[i];
  }
  keep[n++] = t;
  // Closes the gaps left by deleted windows, so window indices shift and the new window is always
  // last.
  memcpy(s_hiw_t, keep, sizeof(HiwTile) * static_cast<size_t>(n));
  s_hiw_n = n;
  s_hiw_grows++;
  // The blits carried colour only, so the stencil's mask bit has to be derived again from the
  // copied alpha.
  rebuild_target_stencil_tiled(t.fbo, pw, ph, 0, 0, pw, ph);
  const unsigned long long mib = static_cast<unsigned long long>(static_cast<uint64_t>(pw) * ph * 8ull >> 20);
  printf("tolvane: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, s, pw, ph, mib,
         n, n == 1 ? "" : "s");
  return &s_hiw_t[n - 1];
}

// Tries the widest merge first and falls back to smaller ones as limits refuse it. With a side
// limit of 4096 at scale 8, a window [0, 320) and a request for [512, 832) would merge to 6656
// pixels and are refused, so a second window of 2560 is made.
const HiwTile* hiw_ensure(int x0, int x1) {
  if (!s_raster_ok || !s_hiw) return nullptr;
  if (x0 < 0) x0 = 0;
  if (x1 > 1024) x1 = 1024;
  if (x0 >= x1) return nullptr;
  hq_drain();
  // Rounds outward to multiples of 64: a request for [100, 350) becomes [64, 384). Small moves of
  // the display then tend to stay inside an existing window.
  const int a = x0 & ~63, b = (x1 + 63) & ~63;
  if (!s_hiw_n) return hiw_alloc_tile(a, b, 0);
  for (int i = 0; i < s_hiw_n; i++)
    if (x0 >= s_hiw_t[i].x0 && s_hiw_t[i].x1 >= x1) return &s_hiw_t[i];
  // One window over all of them, then over the ones it overlaps, then alone.
  int lo = a, hi = b;
  unsigned all = 0, overlap = 0;
  int olo = a, ohi = b;
  for (int i = 0; i < s_hiw_n; i++) {
    const HiwTile& t = s_hiw_t[i];
    all |= 1u << i;
    lo = t.x0 < lo ? t.x0 : lo;
    hi = t.x1 > hi ? t.x1 : hi;
    if (t.x0 < b && a < t.x1) {
      overlap |= 1u << i;
      olo = t.x0 < olo ? t.x0 : olo;
      ohi = t.x1 > ohi ? t.x1 : ohi;
    }
  }
  if (const HiwTile* t = hiw_alloc_tile(lo, hi, all)) return t;
  // When every window overlaps, this merge equals the one just refused, so it is skipped.
  if (overlap && overlap != all)
    if (const HiwTile* t = hiw_alloc_tile(olo, ohi, overlap)) return t;
  // Replaces nothing, so the new window may share columns with an older one; both then receive the
  // draws that meet them.
  if (const HiwTile* t = hiw_alloc_tile(a, b, 0)) return t;
  if (!s_hiw_refused_logged) {
    s_hiw_refused_logged = 1;
    printf("tolvane: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, %llu MiB "
           "budget); that display presents at 1x\n",
           a, b, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
           static_cast<unsigned long long>(s_vram_budget >> 20));
  }
  return nullptr;
}

const HiwTile* hiw_display_window(int x, int w) {
  if (!s_hiw || w <= 0) return nullptr;
  // Columns beyond the right edge of VRAM are cut off, not wrapped to column 0.
  const int x0 = x < 0 ? 0 : x, x1 = x + w > 1024 ? 1024 : x + w;
  return hiw_ensure(x0, x1);
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
  if (!s_hiw_n || w <= 0 || h <= 0) return;
  // Batches queued before the clear must be drawn first, or their replay would paint over the
  // cleared area.
  hq_drain();
  const int s = s_out_scale;
  p_glEnable(GL_SCISSOR_TEST);
  for (int i = 0; i < s_hiw_n; i++) {
    const HiwTile& t = s_hiw_t[i];
    const int a = x > t.x0 ? x : t.x0, c = x + w < t.x1 ? x + w : t.x1;
    if (a >= c) continue;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glScissor((a - t.x0) * s, y * s, (c - a) * s, h * s);
    p_glClearColor(r, g, b, 0.0f);
    // glClear obeys the stencil write mask, so every bit is opened first. Stencil 0 agrees with
    // the alpha of 0, which is a clear mask bit.
    p_glStencilMask(255);
    p_glClearStencil(0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void hq_fill_segment(int x, int y, int w, int h, const float* rgb) {
  hiw_clear_rect(x, y, w, h, rgb[0], rgb[1], rgb[2]);
}

// Leaves the target, program and quad buffer bound for the caller, who still has to set the
// scissor, fill the quad and run the mask passes, then finish with end_surface_draw.
void hiw_blit_begin(const HiwTile* t, GLuint src, float div, float off_x, float off_y, int mask_set) {
  const int s = s_out_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
  p_glViewport(0, 0, (t->x1 - t->x0) * s, 512 * s);
  p_glEnable(GL_SCISSOR_TEST);
  p_glDisable(GL_BLEND);
  p_glEnable(GL_STENCIL_TEST);
  p_glUseProgram(s_blit_hi_prog);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, src);
  if (s_uBhSrc >= 0) p_glUniform1i(s_uBhSrc, 0);
  if (s_uBhMaskset >= 0) p_glUniform1i(s_uBhMaskset, mask_set);
  if (s_uBhSrcDiv >= 0) p_glUniform1f(s_uBhSrcDiv, div);
  if (s_uBhSrcOff >= 0) p_glUniform2f(s_uBhSrcOff, off_x, off_y);
  if (s_uBhShift >= 0) p_glUniform1f(s_uBhShift, s_shift_hi);
  if (s_uBhXoff >= 0) p_glUniform1f(s_uBhXoff, static_cast<float>(-t->x0));
  if (s_uBhXhalf >= 0) p_glUniform1f(s_uBhXhalf, static_cast<float>(t->x1 - t->x0) / 2.0f);
  p_glBindVertexArray(s_blit_vao[0]);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

// A native rectangle as two triangles into the blit vertex buffer.
static void blit_quad(int x, int y, int w, int h) {
  const float fx0 = static_cast<float>(x), fy0 = static_cast<float>(y);
  const float fx1 = static_cast<float>(x + w), fy1 = static_cast<float>(y + h);
  const float quad[12] = {fx0, fy0, fx1, fy0, fx0, fy1, fx1, fy0, fx0, fy1, fx1, fy1};
  p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
}

void hiw_upload_rect(int x, int y, int w, int h) {
  if (!s_hiw_n || w <= 0 || h <= 0) return;
  const int s = s_out_scale;
  for (int i = 0; i < s_hiw_n; i++) {
    const HiwTile& t = s_hiw_t[i];
    const int a = x > t.x0 ? x : t.x0, c = x + w < t.x1 ? x + w : t.x1;
    if (a >= c) continue;
    // Dividing by s and adding x0 turns a window pixel back into a VRAM column: at scale 4 in a
    // window starting at 64, pixel 40 reads texel 40 / 4 + 64 = 74.
    hiw_blit_begin(&t, s_up_tex, static_cast<float>(s), static_cast<float>(t.x0), 0.0f, 0);
    p_glScissor((a - t.x0) * s, y * s, (c - a) * s, h * s);
    blit_quad(a, y, c - a, h);
    upload_mask_passes(s_uBhPass);
  }
  p_glBindTexture(GL_TEXTURE_2D, 0);
  end_surface_draw();
}

// Makes the scratch at least w x h pixels. The texture keeps its name when it grows, so the
// framebuffer is built only at the first sizing and stays attached after that.
static int hws_grow(int w, int h) {
  if (!s_hws_tex) s_hws_tex = gl_make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
  const int had = s_hws_w > 0;
  if (!stage_tex_grow(s_hws_tex, &s_hws_w, &s_hws_h, w, h, "window copy scratch", &s_hws_logged)) return 0;
  if (!s_hws_fbo || !had) {
    if (s_hws_fbo) p_glDeleteFramebuffers(1, &s_hws_fbo);
    s_hws_fbo = 0;
    if (!make_fbo(&s_hws_fbo, s_hws_tex, 0)) return 0;
  }
  return 1;
}

// Gathers the whole source in the scratch before writing to any window. Source and destination may
// overlap or lie in the same window, and GL does not define sampling a texture that is also the
// draw target.
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!s_hiw_n || w <= 0 || h <= 0) return;
  int meets = 0;
  for (int i = 0; i < s_hiw_n; i++)
    if ((dx < s_hiw_t[i].x1 && s_hiw_t[i].x0 < dx + w) || (dx + w > 1024 && s_hiw_t[i].x0 < dx + w - 1024)) meets = 1;
  if (!meets) return;
  hq_drain();
  const int s = s_out_scale, S = s_hr_scale;
  if (!hws_grow(w * s, h * s)) return;
  // The source at scale s into the scratch, piece by piece (wrapping at the
  // VRAM edges), each column run from the window that holds it or enlarged
  // from the 1x surface.
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hws_fbo);
  for (int row = 0; row < h;) {
    const int y = (sy + row) & 511;
    const int rh = (512 - y) < (h - row) ? 512 - y : h - row;
    for (int col = 0; col < w;) {
      const int x = (sx + col) & 1023;
      // Ends the run at the VRAM edge: 64 columns from 1000 are read as 24, then 40 from column 0.
      // The branches below shorten it further, so a run has a single source.
      int cw = (1024 - x) < (w - col) ? 1024 - x : w - col;
      const HiwTile* hold = nullptr;
      // There is no early exit, so where windows share columns the one made last supplies the
      // pixels.
      for (int i = 0; i < s_hiw_n; i++)
        if (x >= s_hiw_t[i].x0 && x < s_hiw_t[i].x1) hold = &s_hiw_t[i];
      if (hold) {
        if (x + cw > hold->x1) cw = hold->x1 - x;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, hold->fbo);
        p_glBlitFramebuffer((x - hold->x0) * s, y * s, (x - hold->x0 + cw) * s, (y + rh) * s, col * s, row * s,
                            (col + cw) * s, (row + rh) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      } else {
        for (int i = 0; i < s_hiw_n; i++)
          if (s_hiw_t[i].x0 > x && s_hiw_t[i].x0 < x + cw) cw = s_hiw_t[i].x0 - x;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBlitFramebuffer(x * S, y * S, (x + cw) * S, (y + rh) * S, col * s, row * s, (col + cw) * s,
                            (row + rh) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
      col += cw;
    }
    row += rh;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Then onto each window the destination meets, with the console's mask
  // rules (as the surface copy).
  for (int i = 0; i < s_hiw_n; i++) {
    const HiwTile& t = s_hiw_t[i];
    for (int row = 0; row < h;) {
      const int y = (dy + row) & 511;
      const int rh = (512 - y) < (h - row) ? 512 - y : h - row;
      for (int col = 0; col < w;) {
        const int x = (dx + col) & 1023;
        const int cw = (1024 - x) < (w - col) ? 1024 - x : w - col;
        const int a = x > t.x0 ? x : t.x0, c = x + cw < t.x1 ? x + cw : t.x1;
        if (a < c) {
          // Window pixel fx maps to scratch (fx + (x0 - a)·s + (col + a - x)·s) at its own scale.
          hiw_blit_begin(&t, s_hws_tex, 1.0f, static_cast<float>((col - x + t.x0) * s),
                         static_cast<float>((row - y) * s), s_mask_set);
          p_glScissor((a - t.x0) * s, y * s, (c - a) * s, rh * s);
          blit_quad(a, y, c - a, rh);
          copy_mask_passes(s_uBhPass);
        }
        col += cw;
      }
      row += rh;
    }
  }
  p_glBindTexture(GL_TEXTURE_2D, 0);
  end_surface_draw();
}

void hiw_rebuild_stencils() {
  const int s = s_out_scale;
  for (int i = 0; i < s_hiw_n; i++) {
    const HiwTile& t = s_hiw_t[i];
    rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * s, 512 * s, 0, 0, (t.x1 - t.x0) * s, 512 * s);
  }
}

// Compares by pixel count and only ever lowers the size. A window of 320 columns at scale 4 is
// 1280 x 2048; its largest 4:3 area is 1280 x 960, so a 1920 x 1440 request becomes that, while
// 640 x 480 is kept.
void hiw_capture_size(int w, int h, int four_three, int* out_w, int* out_h) {
  *out_w = w;
  *out_h = h;
  if (!s_hiw || !s_hiw_n) return;
  // The window on screen: the last one made or returned holds the display.
  const HiwTile& t = s_hiw_t[s_hiw_n - 1];
  const int W = (t.x1 - t.x0) * s_out_scale, H = 512 * s_out_scale;
  if (W <= 0 || H <= 0) return;
  int fw = W, fh = H;
  const int num = four_three ? 4 : (s_aspect_num > 0 ? s_aspect_num : 4);
  const int den = four_three ? 3 : (s_aspect_den > 0 ? s_aspect_den : 3);
  // Cross-multiplying avoids fractions, and 64 bits keep the products from overflowing. A window
  // too wide for the aspect loses width, otherwise height.
  if (static_cast<int64_t>(fw) * den > static_cast<int64_t>(fh) * num)
    fw = static_cast<int>(static_cast<int64_t>(fh) * num / den);
  else
    fh = static_cast<int>(static_cast<int64_t>(fw) * den / num);
  if (static_cast<int64_t>(fw) * fh < static_cast<int64_t>(w) * h) {
    *out_w = fw;
    *out_h = fh;
  }
}

// Row 0 of the output is VRAM row 0. The caller provides the room: 320 columns at scale 4 need
// 1280 x 2048 values.
int hiw_read_window(int k, uint32_t* out) {
  if (k < 0 || k >= s_hiw_n || !out) return 0;
  hq_drain();
  const HiwTile& t = s_hiw_t[k];
  const int s = s_out_scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glReadPixels(0, 0, (t.x1 - t.x0) * s, 512 * s, GL_BGRA, GL_UNSIGNED_BYTE, out);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}
