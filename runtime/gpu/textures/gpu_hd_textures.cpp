// Texture replacement is not part of this build: no residency exists and no
// draw gets a replacement.
#include "runtime/gpu/textures/gpu_hd_textures.h"

int gpu_hd_textures_residency_load(const uint8_t*, size_t) { return 0; }

int gpu_hd_textures_residency_save(uint8_t** out, size_t* length) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  return 0;
}

int gpu_hd_textures_acquire_gl_draw(uint16_t, uint16_t, uint16_t, const int*, uint32_t, int, GpuHdTextureImage*) {
  return 0;
}
void gpu_hd_textures_release_image(GpuHdTextureImage*) {}
void gpu_hd_textures_note_applied() {}
void gpu_hd_textures_note_gl_cache(int) {}

// This build dumps no textures: nothing to suppress.
void gpu_hd_textures_suppress_dumps(int) {}
