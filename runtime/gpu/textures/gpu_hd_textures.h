// Texture replacement services that save states and the OpenGL renderer use.
// This build replaces no textures: there is never a residency to keep or
// restore, and no draw gets a replacement image.
#pragma once
#include <cstddef>
#include <cstdint>

// Non-zero when the residency in data was restored.
int gpu_hd_textures_residency_load(const uint8_t* data, size_t length);
// Non-zero with a new buffer (freed by the caller) holding the residency of
// the replaced textures; 0 when there is none.
int gpu_hd_textures_residency_save(uint8_t** out, size_t* length);

// A replacement image handed to the OpenGL renderer: RGBA8 pixels, size, row
// stride, the two key words (image identity, replacement generation), the
// page-space origin and native extent it covers, and the HD mode the textured
// program interprets (1 own pack layout, 5 its indexed images, 2 or 3 the
// other public layout, 4 a further source).
struct GpuHdTextureImage {
  const uint8_t* pixels;
  int32_t width, height, stride;
  uint64_t key_a, key_b;
  int32_t src_x, src_y, src_w, src_h;
  int32_t mode;
};
// Non-zero with *out filled when a replacement applies to this draw.
int gpu_hd_textures_acquire_gl_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int limits[4],
                                    uint32_t window, int semi, GpuHdTextureImage* out);
// Releases a record filled by gpu_hd_textures_acquire_gl_draw.
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
// Counts one primitive drawn with a replacement.
void gpu_hd_textures_note_applied();
// Counts an HD texture cache event: 1 an eviction, 0 an insertion.
void gpu_hd_textures_note_gl_cache(int evicted);
// Texture dumps are suppressed while on is non-zero (frame generation
// redraws recorded frames, whose textures were dumped with the real ones).
void gpu_hd_textures_suppress_dumps(int on);
