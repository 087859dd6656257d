// The texture-replacement session: the one live configuration of the process
// (a pack folder, the packs opened on it, the replacement and dump switches)
// and what the GPU core, the renderers, save states and the debug server ask
// of it.
//
// A session always holds one XXH3-layout pack (also the texture dumper and
// the source of diagnostics) and at most one CRC-32-layout pack; when both
// exist, replacements come from the CRC-32 pack alone while upload tracking
// feeds both.
//
// Threads: every operation runs on the emulation thread, except that with
// the OpenGL render thread running the hooks, draw acquisition, release and
// the counting operations run on the render thread. The emulation thread
// takes the render thread's hands off the renderer before it changes the
// session, so nothing here takes a lock.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- session --------------------------------------------------------------------------------

// 1 when a session matching the request is installed (or none was asked
// for: empty folder, both switches off); 0 on failure, the previous session
// unchanged and a message in err when err and size are non-zero.
int gpu_hd_textures_configure(const char* folder, int replacements, int dumps, char* err, size_t size);
// Configure again with the session's folder and switches.
int gpu_hd_textures_reload(char* err, size_t size);
void gpu_hd_textures_shutdown();
void gpu_hd_textures_set_dump_enabled(int on);
int gpu_hd_textures_replacements_enabled();
int gpu_hd_textures_dump_enabled();
// 1 when replacements are on, else the dump switch; 0 without a session.
// The GPU core calls the hooks below only while this is non-zero.
int gpu_hd_textures_active();

// ---- GPU hooks --------------------------------------------------------------------------------

// The VRAM image (1024 x 512 words) the hooks and acquisition read; resets
// tracking when a session exists.
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
// After the uploaded pixels are in VRAM.
void gpu_hd_textures_track_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// After a fill, a single-pixel write or a drawn primitive (its clipped box).
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y, uint32_t w,
                                uint32_t h);
void gpu_hd_textures_end_copy();
void gpu_hd_textures_reset_tracking();

// ---- draw acquisition ----------------------------------------------------------------------------

struct HdTextureImageHold;

// The replacement image for one draw. Texel (u, v) of the draw's page maps
// to image position ((u - origin_u) * width / extent_u, (v - origin_v) *
// height / extent_v). pixels is null when the renderer's own cache already
// holds (key, generation). kind: 1 CRC-32 replacement, 5 CRC-32 indexed
// (red holds palette indices), 2 XXH3 replacement, 3 XXH3 semi-transparent,
// 4 composition, 0 none.
struct GpuHdTextureImage {
  const uint8_t* pixels;
  uint32_t width, height;
  int32_t stride;
  uint64_t key;
  uint64_t generation;
  int32_t origin_u, origin_v;
  int32_t extent_u, extent_v;
  int32_t kind;
  HdTextureImageHold* hold;  // keeps the pixels alive until released
};

// limits: u first, v first, u last, v last (the sampled texel rectangle);
// window: the GP0 E2h word. 1 with *image filled, 0 with it zeroed.
int gpu_hd_textures_acquire_gl_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t limits[4],
                                    uint32_t window, int semi, GpuHdTextureImage* image);
// The same without asking the renderer's cache.
int gpu_hd_textures_acquire_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t limits[4],
                                 uint32_t window, int semi, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
// Offers a draw to the dumper only (renderers that acquire nothing).
int gpu_hd_textures_observe_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int32_t limits[4],
                                 uint32_t window, int semi);
void gpu_hd_textures_note_applied();
// Non-zero: one eviction from the renderer's cache; zero: one upload into it.
void gpu_hd_textures_note_gl_cache(int evicted);
void gpu_hd_textures_bind_vram(uint16_t* vram);
// Frame generation replays recorded draws with dumps suppressed.
void gpu_hd_textures_suppress_dumps(int flag);

// ---- save-state residency ---------------------------------------------------------------------

// 1 with a malloc'd blob the caller frees; 0 with *out null and *length 0.
int gpu_hd_textures_residency_save(uint8_t** out, size_t* length);
// 1 when the tracking state in the blob was restored.
int gpu_hd_textures_residency_load(const uint8_t* data, size_t length);
// Rebuilds CRC-32 tracking from the recorded uploads and the current VRAM.
void gpu_hd_textures_restage();

// ---- diagnostics ------------------------------------------------------------------------------

struct GpuHdTextureDiag {
  const char* root;
  int32_t active;
  int32_t replacements;
  int32_t dump;
  int32_t format;  // 1 CRC-32 pack present, 2 XXH3 pack only, 0 no session
  uint64_t draw_queries;
  uint64_t matched_draws;
  uint64_t ready_draws;
  uint64_t applied_draws;
  uint64_t dumped_textures;
  uint64_t replacement_count;
  const char* diagnostic;  // never null; valid while the session lives
  uint64_t pending_dump_sources;
  uint64_t composition_hits;
  uint64_t composition_builds;
  uint64_t composition_pixels;
  uint64_t gl_uploads;
  uint64_t gl_evictions;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);
// JSON objects of the CRC-32 uploads over the point, separated by commas;
// the count written.
unsigned gpu_hd_textures_debug_uploads_at(int x, int y, char* buf, size_t size);
