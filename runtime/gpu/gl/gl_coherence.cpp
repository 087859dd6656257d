// Dirty rectangles and the coherence event ring (see gl_coherence.h).
#include "runtime/gpu/gl/gl_coherence.h"

#include "runtime/debug/frame_counter.h"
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

constexpr int kPackBoxes = 64;
static DirtyRect s_pack_boxes[kPackBoxes];
static int s_pack_nboxes = 0;  // kPackBoxes + 1: more than it holds

void pack_dirty_add(int x0, int y0, int x1, int y1) {
  dirty_add(&s_pack_dirty, x0, y0, x1, y1);
  if (s_pack_nboxes < kPackBoxes)
    s_pack_boxes[s_pack_nboxes++] = DirtyRect{x0, y0, x1, y1, 1};
  else
    s_pack_nboxes = kPackBoxes + 1;
}

void pack_dirty_clear() {
  dirty_clear(&s_pack_dirty);
  s_pack_nboxes = 0;
}

static int meets(const DirtyRect& r, int x0, int y0, int x1, int y1) {
  return !(r.x0 > x1 || r.x1 < x0 || y1 < r.y0 || r.y1 < y0);
}

int pack_dirty_meets(int x0, int y0, int x1, int y1) {
  if (!s_pack_dirty.active || !meets(s_pack_dirty, x0, y0, x1, y1)) return 0;
  if (s_pack_nboxes > kPackBoxes) return 1;
  for (int i = 0; i < s_pack_nboxes; i++)
    if (meets(s_pack_boxes[i], x0, y0, x1, y1)) return 1;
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
