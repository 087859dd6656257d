// Dirty rectangles and the coherence event ring (see gl_coherence.h).
#include "runtime/gpu/gl/gl_coherence.h"

#include <cstring>

#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gpu_render_thread.h"

DirtyRect s_pack_dirty = {0, 0, 0, 0, 0};
DirtyRect s_cpu_dirty = {0, 0, 0, 0, 0};
int s_gpu_dirty = 0;
DirtyRect s_stencil_stale = {0, 0, 0, 0, 0};
uint64_t s_present_dirty[32];
uint64_t s_probe_dirty_marks = 0;

constexpr uint32_t kCohRing = 65536;
static CohEvent s_coh_ring[kCohRing];
static uint64_t s_coh_seq = 0;

void dirty_add(DirtyRect* r, int x0, int y0, int x1, int y1) {
  if (!r->active) {
    *r = DirtyRect{x0, y0, x1, y1, 1};
    return;
  }
  if (x0 < r->x0) r->x0 = x0;
  if (y0 < r->y0) r->y0 = y0;
  if (x1 > r->x1) r->x1 = x1;
  if (y1 > r->y1) r->y1 = y1;
}

// The boxes since the last pack, each with the triangle it holds (when it
// came from one), and every box in a grid of 4 x 4 pixel cells: 256 columns
// (four masks a row) by 128 rows. The grid turns most draws away at once;
// the boxes then decide, triangles by their edges.
struct PackBox {
  DirtyRect r;
  int tri;
  float x[3], y[3];
};
constexpr int kPackBoxes = 256;
static PackBox s_pack_boxes[kPackBoxes];
static int s_pack_nboxes = 0;  // kPackBoxes + 1: more than it holds
static uint64_t s_pack_grid[128][4];
static int s_pack_grid_used = 0;

// The grid cells of an inclusive rectangle, clipped to VRAM: rows *r0..*r1
// and, per mask, the columns it covers. 0 when nothing is left.
static int grid_cells(int x0, int y0, int x1, int y1, int* r0, int* r1, uint64_t masks[4]) {
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > 1023 ? 1023 : x1;
  y1 = y1 > 511 ? 511 : y1;
  if (x0 > x1 || y0 > y1) return 0;
  const int c0 = x0 >> 2, c1 = x1 >> 2;
  for (int w = 0; w < 4; w++) {
    const int lo = c0 > 64 * w ? c0 - 64 * w : 0, hi = c1 < 64 * w + 63 ? c1 - 64 * w : 63;
    masks[w] = lo > hi ? 0 : (hi - lo == 63 ? ~0ull : ((1ull << (hi - lo + 1)) - 1) << lo);
  }
  *r0 = y0 >> 2;
  *r1 = y1 >> 2;
  return 1;
}

static uint64_t s_shadow_grid[128][4];
static int s_shadow_used = 0;
int s_shadow_drawn = 0;
DirtyRect s_patch_page = {0, 0, 0, 0, 0}, s_patch_clut = {0, 0, 0, 0, 0};
int s_patch_live = 0;
unsigned s_draw_patch = 0;

// Sets the grid's cells over an inclusive rectangle; 0 when it has none.
static int grid_set(uint64_t (*grid)[4], int x0, int y0, int x1, int y1) {
  int r0, r1;
  uint64_t m[4];
  if (!grid_cells(x0, y0, x1, y1, &r0, &r1, m)) return 0;
  for (int r = r0; r <= r1; r++)
    for (int w = 0; w < 4; w++) grid[r][w] |= m[w];
  return 1;
}

void shadow_mark(int x0, int y0, int x1, int y1) {
  if (grid_set(s_shadow_grid, x0, y0, x1, y1)) s_shadow_used = 1;
}

static void shadow_drop(int x0, int y0, int x1, int y1) {
  int r0, r1;
  uint64_t m[4];
  if (!s_shadow_used || !grid_cells(x0, y0, x1, y1, &r0, &r1, m)) return;
  for (int r = r0; r <= r1; r++)
    for (int w = 0; w < 4; w++) s_shadow_grid[r][w] &= ~m[w];
}

void shadow_clear() {
  if (s_shadow_used) memset(s_shadow_grid, 0, sizeof s_shadow_grid);
  s_shadow_used = 0;
  s_patch_live = 0;
}

int shadow_meets(int x0, int y0, int x1, int y1) {
  int r0, r1;
  uint64_t m[4];
  if (!s_shadow_used || !grid_cells(x0, y0, x1, y1, &r0, &r1, m)) return 0;
  for (int r = r0; r <= r1; r++)
    if ((s_shadow_grid[r][0] & m[0]) | (s_shadow_grid[r][1] & m[1]) | (s_shadow_grid[r][2] & m[2]) |
        (s_shadow_grid[r][3] & m[3]))
      return 1;
  return 0;
}

int shadow_covers(int x0, int y0, int x1, int y1) {
  int r0, r1;
  uint64_t m[4];
  if (!s_shadow_used || !grid_cells(x0, y0, x1, y1, &r0, &r1, m)) return 0;
  for (int r = r0; r <= r1; r++)
    for (int w = 0; w < 4; w++)
      if (~s_shadow_grid[r][w] & m[w]) return 0;
  return 1;
}

static void pack_box_add(int x0, int y0, int x1, int y1, const float* xs, const float* ys) {
  // A generated frame draws into frame generation's surface, not VRAM.
  if (s_fg_drawing) return;
  if (!s_shadow_drawn) shadow_drop(x0, y0, x1, y1);
  if (s_patch_live && (dirty_meets(s_patch_page, x0, y0, x1, y1) ||
                       (s_patch_clut.active && dirty_meets(s_patch_clut, x0, y0, x1, y1))))
    s_patch_live = 0;
  dirty_add(&s_pack_dirty, x0, y0, x1, y1);
  if (s_pack_nboxes < kPackBoxes) {
    PackBox& b = s_pack_boxes[s_pack_nboxes++];
    b.r = DirtyRect{x0, y0, x1, y1, 1};
    b.tri = xs != nullptr;
    for (int i = 0; i < 3 && xs; i++) b.x[i] = xs[i], b.y[i] = ys[i];
  } else {
    s_pack_nboxes = kPackBoxes + 1;
  }
  if (grid_set(s_pack_grid, x0, y0, x1, y1)) s_pack_grid_used = 1;
}

void pack_dirty_add(int x0, int y0, int x1, int y1) { pack_box_add(x0, y0, x1, y1, nullptr, nullptr); }

void pack_dirty_add_triangle(int x0, int y0, int x1, int y1, const float* xs, const float* ys) {
  pack_box_add(x0, y0, x1, y1, xs, ys);
}

void pack_dirty_clear() {
  dirty_clear(&s_pack_dirty);
  s_pack_nboxes = 0;
  if (s_pack_grid_used) memset(s_pack_grid, 0, sizeof s_pack_grid);
  s_pack_grid_used = 0;
}

// 1 when a grid cell over the inclusive rectangle is dirty.
static int grid_dirty(int x0, int y0, int x1, int y1) {
  int r0, r1;
  uint64_t m[4];
  if (!grid_cells(x0, y0, x1, y1, &r0, &r1, m)) return 0;
  for (int r = r0; r <= r1; r++)
    if ((s_pack_grid[r][0] & m[0]) | (s_pack_grid[r][1] & m[1]) | (s_pack_grid[r][2] & m[2]) |
        (s_pack_grid[r][3] & m[3]))
      return 1;
  return 0;
}

int pack_grid_dirty(int x0, int y0, int x1, int y1) { return s_pack_dirty.active && grid_dirty(x0, y0, x1, y1); }

void pack_dirty_clean(int x0, int y0, int x1, int y1) {
  if (!s_pack_dirty.active) return;
  int r0, r1;
  uint64_t m[4];
  if (grid_cells(x0, y0, x1, y1, &r0, &r1, m))
    for (int r = r0; r <= r1; r++)
      for (int w = 0; w < 4; w++) s_pack_grid[r][w] &= ~m[w];
  if (!grid_dirty(0, 0, 1023, 511)) {
    pack_dirty_clear();
    return;
  }
  if (s_pack_nboxes > kPackBoxes) return;
  for (int i = 0; i < s_pack_nboxes;) {
    const DirtyRect& b = s_pack_boxes[i].r;
    if (grid_dirty(b.x0, b.y0, b.x1, b.y1))
      i++;
    else
      s_pack_boxes[i] = s_pack_boxes[--s_pack_nboxes];
  }
}

// 1 unless one edge of the triangle has the whole area of pixels x0..x1,
// y0..y1 (half a pixel more around them) strictly on its outer side.
static int triangle_meets(const PackBox& b, int x0, int y0, int x1, int y1) {
  const float qx[2] = {static_cast<float>(x0) - 0.5f, static_cast<float>(x1) + 1.5f};
  const float qy[2] = {static_cast<float>(y0) - 0.5f, static_cast<float>(y1) + 1.5f};
  for (int e = 0; e < 3; e++) {
    const float ax = b.x[e], ay = b.y[e], bx = b.x[(e + 1) % 3], by = b.y[(e + 1) % 3];
    const float nx = ay - by, ny = bx - ax;
    const float inside = nx * (b.x[(e + 2) % 3] - ax) + ny * (b.y[(e + 2) % 3] - ay);
    if (inside == 0.0f) return 1;
    int out = 0;
    for (int i = 0; i < 4; i++) {
      const float d = nx * (qx[i & 1] - ax) + ny * (qy[i >> 1] - ay);
      out += inside > 0.0f ? d < 0.0f : d > 0.0f;
    }
    if (out == 4) return 0;
  }
  return 1;
}

int pack_dirty_meets(int x0, int y0, int x1, int y1) {
  if (!s_pack_dirty.active || !dirty_meets(s_pack_dirty, x0, y0, x1, y1) || !grid_dirty(x0, y0, x1, y1)) return 0;
  if (s_pack_nboxes > kPackBoxes) return 1;
  // A box counts where it still has dirty cells in the rectangle (cells
  // packed since it was drawn do not).
  for (int i = 0; i < s_pack_nboxes; i++) {
    const PackBox& b = s_pack_boxes[i];
    if (!dirty_meets(b.r, x0, y0, x1, y1) || (b.tri && !triangle_meets(b, x0, y0, x1, y1))) continue;
    if (grid_dirty(b.r.x0 > x0 ? b.r.x0 : x0, b.r.y0 > y0 ? b.r.y0 : y0, b.r.x1 < x1 ? b.r.x1 : x1,
                   b.r.y1 < y1 ? b.r.y1 : y1))
      return 1;
  }
  return 0;
}

static int16_t clip16(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

void coh_record(int kind, int x0, int y0, int x1, int y1) {
  CohEvent& e = s_coh_ring[s_coh_seq++ & (kCohRing - 1)];
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.kind = static_cast<uint8_t>(kind);
  e.x0 = clip16(x0);
  e.y0 = clip16(y0);
  e.x1 = clip16(x1);
  e.y1 = clip16(y1);
  if (kind != kCohFlush && kind != kCohFill && kind != kCohCopy && kind != kCohDraw) return;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > 1023) x1 = 1023;
  if (y1 > 511) y1 = 511;
  if (x0 > x1 || y0 > y1) return;
  const int c0 = x0 / 16, c1 = x1 / 16;
  const uint64_t bits = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
  for (int r = y0 / 16; r <= y1 / 16; r++) s_present_dirty[r] |= bits;
  s_probe_dirty_marks++;
}

static void handover(const char* tag) {
  if (rt_running() && !rt_on_render_thread() && !rt_held()) rt_acquire(tag);
}

uint64_t gl_renderer_coh_total() {
  handover("coh_total");
  return s_coh_seq;
}

int gl_renderer_coh_get(uint64_t index, CohEvent* out) {
  handover("coh_get");
  if (index >= s_coh_seq || s_coh_seq - index > kCohRing) return 0;
  *out = s_coh_ring[index & (kCohRing - 1)];
  return 1;
}
