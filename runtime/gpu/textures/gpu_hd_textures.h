// Texture replacement services that save states use. This build replaces no
// textures, so there is never a residency to keep or restore.
#pragma once
#include <cstddef>
#include <cstdint>

// Non-zero when the residency in data was restored.
int gpu_hd_textures_residency_load(const uint8_t* data, size_t length);
// Non-zero with a new buffer (freed by the caller) holding the residency of
// the replaced textures; 0 when there is none.
int gpu_hd_textures_residency_save(uint8_t** out, size_t* length);
