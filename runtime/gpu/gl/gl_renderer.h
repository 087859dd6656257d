// The OpenGL renderer as the host drives it: start-up on the game window and
// shutdown, the swap interval, the presents (the display area of VRAM, a
// picture built on the CPU, a black frame, the held frame), VRAM coherence
// between the GL images and the CPU copy, and captures at the internal
// scale.
//
// Everything runs on the emulation thread. Without a context the presents
// return at once; without a drawing pipeline the coherence calls do nothing.
#pragma once
#include <cstdint>

struct SDL_Window;

// Creates the context on the window (made with OpenGL 3.3 core attributes),
// loads the entry points, builds the programs and surfaces at the scale the
// backend's set-scale asked for (under the GPU's limits and the memory
// budget) and logs the ready lines. 1 ready; 0 failed, with no context left.
int gl_renderer_init_context(SDL_Window* window);
// Releases every GL object and the context; safe without one.
void gl_renderer_shutdown();
// 1 while a context with the renderer's entry points is current.
int gl_renderer_has_context();
// The interval the next swaps use (-1 asks for adaptive synchronisation; a
// driver that refuses it gets 1). The stored one while the present thread
// runs; -2 without a context.
void gl_renderer_set_swap_interval(int interval);
int gl_renderer_get_swap_interval();
// 1 when the GL vendor is NVIDIA.
int gl_renderer_vendor_is_nvidia();

// The display area (x, y, w, h in VRAM pixels) on the window: 4:3 with
// force_4_3, else the display aspect; smooth: linear sampling. An unchanged
// area is not drawn again unless a forced present is owed or an overlay,
// the host's vertical sync or interpolation owns the cadence.
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3);
// A picture built on the CPU (32-bit B, G, R, X, rows top first); crop: the
// columns that carry picture (0 all). The movie identity values come after.
void gl_renderer_present(const uint32_t* pixels, int width, int height, int smooth, int force_4_3, int crop_width,
                         uint64_t cycles, uint64_t frame, uint64_t epoch, uint64_t stream_gen, int stream_start,
                         int delivered, int mdec_decodes);
void gl_renderer_present_blank();
// Shows the held frame again: 1 when it did, 0 without a context, window
// area or held frame.
int gl_renderer_present_hold_last();
// The picture shown in the bars around the display (tightly packed 8-bit
// R, G, B, A rows): 1 on success or when clearing (null or no size), 0 when
// no texture could be made.
int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height);
int gl_renderer_has_bezel();
// The next 8 presents are drawn; the held frame is dropped.
void gl_renderer_invalidate_present();

// Presents skipped, swaps and dirty-cell marks since the last take; each
// pointer may be null. forced: presents still owed (not changed).
void gl_renderer_present_probe_reset();
void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* dirty_marks, int* forced);
// 1 when a cell of the present dirty map inside the rectangle (clipped to
// VRAM) changed since the last VRAM present.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);

// Reads what GL drew and the CPU copy lacks back into the CPU VRAM (nothing
// when the CPU copy is the authority).
void gl_renderer_sync_cpu();
// Uploads the whole CPU VRAM again (after a state load).
void gl_renderer_restage_vram_after_savestate();
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
// Texture-replacement authority: the CPU VRAM at 1x is the authority while
// it is on. Turning it on during an open CPU-to-VRAM transfer waits for the
// transfer to close.
void gl_renderer_set_hd_texture_mode(int on);
int gl_renderer_hd_texture_mode();
// The GPU core's note that a CPU-to-VRAM transfer opened (1) or closed (0).
void gl_renderer_vram_upload_open(int open);
// Draws pending batches and uploads queued CPU rectangles.
void gl_renderer_flush_cpu_uploads();

// Copies VRAM rectangle (x, y, w, h) at the output scale into pixels (B, G,
// R, 255; stride in bytes); the software image when the GPU copy is not
// possible. Returns the pixels written (0 for bad arguments).
int gl_renderer_capture_display_hires(uint32_t* pixels, uint32_t stride, int x, int y, int w, int h);
// The same read tightly packed, without fallback; 0 for any obstacle.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* pixels, uint32_t capacity, int* out_w,
                                   int* out_h);
struct GlScaleInfo {
  int32_t requested_scale, effective_scale, max_scale, max_dim, clamp_reason, alloc_retries, budget_mib;
  int32_t surface_w, surface_h, window_w, window_h, hr_scale, windowed, window_x, window_width;
  int32_t window_surface_w, window_surface_h, window_grows, window_count, window_mib, alloc_scale;
};
// 0 for a null record, else whether the drawing pipeline is ready.
int gl_renderer_scale_info(GlScaleInfo* out);

// Temporal frame blending: the guest's last two frames blended at the host's
// cadence. enabled with the host refresh, the requested presents per second
// (0 or less: the host refresh; never below the guest rate) and the guest
// rate; kind 1 change-adaptive, 2 hold (in-between frames from render
// passes), other values linear. Blending stays off outside 1..1000 guest
// frames/s or above 1000 presents/s. A changed configuration starts the
// history again; the same one keeps it.
void gl_renderer_set_interpolation(int enabled, double host_hz, double requested, double guest_hz, int kind);
void gl_renderer_set_interpolation_blend(int blend);
// Suspended blending presents plainly (recorded in stream order while the
// render thread records).
void gl_renderer_set_interpolation_suspended(int on);
// 1 follows the guest's frame flips instead of every VBlank.
void gl_renderer_set_interpolation_source(int source);
// 1 while blending paces the presents (enabled, not suspended, no stereo
// session); 0 without a context.
int gl_renderer_interpolation_owns_cadence();
// The diagnostics; every pointer may be null.
void gl_renderer_interpolation_source_diag(int* source, uint32_t* flips, uint64_t* captures, uint64_t* duplicates);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* presents,
                                    uint64_t* swaps);

// The native-wide surface whose VRAM origin is x, rows y .. y + h - 1, on
// the window (through blending when it is on): 1 presented or skipped as
// unchanged, 0 when no such surface exists (present another way).
int gl_renderer_present_wide_fbo(int x, int y, int h, int smooth);
