// GPU against CPU VRAM (see gl_vram_diff.h).
#include "runtime/gpu/gl/gl_vram_diff.h"

#include <cstdlib>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"

void gl_vram_diff_compare(const uint16_t* gpu, const uint16_t* cpu, GlVramDiff* out) {
  *out = GlVramDiff{};
  out->bbox[0] = 1024, out->bbox[1] = 512, out->bbox[2] = -1, out->bbox[3] = -1;
  for (int y = 0; y < 512; y++) {
    for (int x = 0; x < 1024; x++) {
      const uint16_t g = gpu[y * 1024 + x], c = cpu[y * 1024 + x];
      if (g == c) continue;
      if (out->mismatches % 977 == 0 && out->nsamples < 8) {
        int* s = out->samples[out->nsamples++];
        s[0] = x, s[1] = y, s[2] = g, s[3] = c;
      }
      out->mismatches++;
      if (x < out->bbox[0]) out->bbox[0] = x;
      if (y < out->bbox[1]) out->bbox[1] = y;
      if (x > out->bbox[2]) out->bbox[2] = x;
      if (y > out->bbox[3]) out->bbox[3] = y;
    }
  }
}

int gl_renderer_vram_diff(GlVramDiff* out) {
  gl_renderer_render_thread_sync("vram_diff");
  if (!out || !s_raster_ok || !s_vram) return 0;
  uint16_t* gpu = static_cast<uint16_t*>(std::malloc(1024 * 512 * 2));
  if (!gpu) return 0;
  const int got = gl_renderer_read_surface(gpu);
  if (got) {
    gl_vram_diff_compare(gpu, s_vram, out);
    out->gpu_dirty = s_gpu_dirty;
    coh_record(kCohDiff, 0, 0, 1023, 511);
  }
  std::free(gpu);
  return got;
}
