// Renderer diagnostics for the debug server: the native-resolution VRAM
// image on the GPU compared with the CPU VRAM copy, GL VRAM words read back,
// the upload and pack state, primitive counters, the widescreen debugging
// switch and the frame-cost figures of the render thread.
#pragma once
#include <cstdint>

struct GlVramDiff {
  uint64_t mismatches;
  int bbox[4];  // min x, min y, max x, max y; 1024, 512, -1, -1 when none
  int gpu_dirty;
  int nsamples;
  int samples[8][4];  // x, y, GPU value, CPU value at the 1st, 978th, 1955th ... mismatch
};

// Compares two 1024 x 512 images row by row.
void gl_vram_diff_compare(const uint16_t* gpu, const uint16_t* cpu, GlVramDiff* out);
// Takes the renderer back, flushes pending uploads and the pack region,
// reads the GPU image and compares it with the CPU copy. 0 when the raster
// path is down or no buffer could be had.
int gl_renderer_vram_diff(GlVramDiff* out);

// Reads w x h VRAM words at (x, y) from the GL side into dst (the 1x image
// brought up to date over the rectangle first): 1, or 0 when refused (no
// pipeline, or the rectangle leaves 1024 x 512).
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst);
// The same in stream order: while commands are recorded for the render
// thread the read is recorded (opcode 34) and this returns once the thread
// has run it.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* dst);
// The executor's side of opcode 34 (x, y, w, h, then the 64-bit destination).
void gl_rth_exec_peek(const uint32_t* payload);
// GL-ahead flag; uploads not yet sent (count, x0, y0, x1, y1, their
// bounding box, zeros when none); pack rectangle (valid, x0, y0, x1, y1).
// Each may be null.
void gl_renderer_diag(int* gl_ahead, int uploads[5], int pack[5]);
// Primitives drawn, and the textured share of them (0 when none).
uint64_t gl_renderer_perf_prim_split(double* textured_share);
// This renderer keeps no aggregate: zero-fills the 144-byte record; 0.
int gl_renderer_perf_aggregate(void* unused, void* out144);
// The widescreen debugging switch: 0 draws normally, 1 to 3 leave one of
// the widescreen adjustments out for comparison (other values store 0).
void gl_renderer_set_ws_ablate(int value);
int gl_renderer_get_ws_ablate();
uint64_t gl_renderer_perf_ticks();
uint64_t gl_renderer_perf_frequency();

// The render thread's measured frames as the frame_perf command shows them:
// all frames, frames that ended on a native-wide target and 4:3 ones.
struct GlFramePerfGroup {
  uint64_t frames, gpu_frames;
  double total_ms_sum, total_ms_max, cpu_ms_sum, swap_ms_sum, gpu_ms_sum, gpu_ms_max, prims_sum;
};
struct GlFramePerf {
  GlFramePerfGroup all, wide, narrow;
};
// A frame closed on the render thread (slot = its timing slot): its CPU cost
// and swap time; the primitives and the target are taken now.
void gl_frame_perf_closed(uint32_t slot, uint64_t cpu_ns, uint64_t swap_ns);
// Its GPU time known (has_gpu 0: measured without timer queries).
void gl_frame_perf_measured(uint32_t slot, uint64_t gpu_ns, int has_gpu);
// Takes the renderer back and copies the figures.
void gl_renderer_frame_perf(GlFramePerf* out);
void gl_frame_perf_reset();
