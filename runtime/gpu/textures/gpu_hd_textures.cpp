// Texture replacement is not part of this build: no residency exists.
#include "runtime/gpu/textures/gpu_hd_textures.h"

int gpu_hd_textures_residency_load(const uint8_t*, size_t) { return 0; }

int gpu_hd_textures_residency_save(uint8_t** out, size_t* length) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  return 0;
}
