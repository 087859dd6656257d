// Comparing the renderer's native-resolution VRAM image on the GPU with the
// CPU VRAM copy, for the debug server.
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
