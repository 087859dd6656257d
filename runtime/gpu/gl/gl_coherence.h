// Coherence bookkeeping between the GL images and the 1x CPU VRAM: the dirty
// rectangles that say which side holds pixels the other lacks, and the ring
// of coherence events that the debug server reads.
#pragma once
#include <cstdint>

// An inclusive VRAM rectangle; adding widens it to the bounding box.
struct DirtyRect {
  int32_t x0, y0, x1, y1;
  int32_t active;
};
void dirty_add(DirtyRect* r, int x0, int y0, int x1, int y1);
inline void dirty_clear(DirtyRect* r) { r->active = 0; }

// The surface holds pixels that the 1x words lack.
extern DirtyRect s_pack_dirty;
// GL holds pixels that the CPU VRAM lacks; s_gpu_dirty says whether any GL
// change is pending at all (with s_cpu_dirty inactive: the whole VRAM).
extern DirtyRect s_cpu_dirty;
extern int s_gpu_dirty;
// Where drawing at an output scale above 1 left the mask stencil stale.
extern DirtyRect s_stencil_stale;

// One coherence event: the debug server's frame, kind, inclusive rectangle
// as given.
struct CohEvent {
  uint32_t frame;
  uint8_t kind;
  int16_t x0, y0, x1, y1;
};
enum : int {
  kCohFlush = 1,
  kCohFill = 2,
  kCohCopySrc = 3,
  kCohCopy = 4,
  kCohDraw = 5,
  kCohPack = 6,
  kCohEnsure = 7,
  kCohPresent = 8,
  kCohUpload = 9,
  kCohPeek = 10,
  kCohDiff = 11,
};
void coh_record(int kind, int x0, int y0, int x1, int y1);
// Events ever recorded.
uint64_t gl_renderer_coh_total();
// Event `index` into *out: 1 while it is still in the ring of 65536, else 0.
int gl_renderer_coh_get(uint64_t index, CohEvent* out);

// Present-dirty grid: bit k of mask r covers the 16x16 cell at 16k, 16r.
// Flush, fill, copy and draw events mark it; presentation clears it.
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks;
