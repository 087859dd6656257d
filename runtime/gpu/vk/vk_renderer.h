// The Vulkan renderer: VK_BACKEND ("vulkan") behind the renderer operations
// table, with its own instance, device and swapchain on the window.
//
// The software renderer's 1x VRAM stays the authority: VK_BACKEND draws
// every operation into it and, while a context runs, also queues each
// triangle, rectangle and line for the GPU's geometry and texture pipelines,
// which draw it into the VRAM image at the internal scale (1 to 4) with the
// console's integer rules; the top-left sample of every native pixel is the
// console's own, so the image packs back to the same 1x words. Texels come
// from the raw 16-bit mirror, refreshed from the CPU copy where drawing
// changed it; fills, copies and transfers go up as rectangles of the CPU
// copy. Presents show the display from that image through the present pass.
// A read-back packs the image to 1x again (vk_renderer_sync_cpu).
// Everything runs on the emulation thread; all log lines go to standard
// output as "tolvane: vulkan: ...".
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/gpu_render.h"

struct SDL_Window;
struct GpuDisplayInfo;

const GpuRenderBackend* vk_backend_get();

// Starts Vulkan on the window (created with Vulkan support). Returns 1 with
// the ready line, or 0 after one log line naming the failed step; the
// caller then keeps the software renderer.
int vk_renderer_init_context(SDL_Window* window);
// Waits for the device and destroys everything; a later init starts anew.
void vk_renderer_shutdown();
int vk_renderer_ready();

// 1 (default) asks for MAILBOX, 0 for IMMEDIATE; FIFO when the wanted mode is
// missing. Takes effect at the next swapchain build.
void vk_renderer_set_present_mode(int mode);
// The picture's aspect in the window; non-positive terms give 4:3.
void vk_renderer_set_display_aspect(int num, int den);

// Presents: the display from the VRAM image; a CPU-built picture of w x h
// 0xAARRGGBB pixels (24-bit displays); the wide present shows the 4:3
// picture; a black frame. Each returns 1 when a frame reached the screen.
int vk_renderer_present_vram(const GpuDisplayInfo* display);
int vk_renderer_present_cpu(const uint32_t* pixels, int w, int h);
int vk_renderer_present_wide(const GpuDisplayInfo* display);
int vk_renderer_present_blank();

// An overlay over the next present only (slots 0 to 3, drawn in order): an
// ARGB8888 image of at most 1024 x 1024, copied here, shown alpha-blended
// in the window rectangle (x, y, dw, dh). Null pixels clear the slot.
void vk_renderer_set_overlay(int slot, const uint32_t* argb, int w, int h, int x, int y, int dw, int dh);
// The window's size in pixels as the presents draw it; 0 without a context.
int vk_renderer_window_size(int* w, int* h);

// The next present also copies the window's image: afterwards
// vk_renderer_capture_take gives it as packed RGB (w x h x 3 bytes, owned
// by the renderer until the next capture) and returns 1, else 0.
void vk_renderer_capture_next();
int vk_renderer_capture_take(const uint8_t** rgb, int* w, int* h);

// Brings the CPU copy of VRAM up to date from the GPU's VRAM image (a 1 MiB
// read-back); skipped while a netplay match runs.
void vk_renderer_sync_cpu();
// After a save state replaced the CPU copy: upload all of it again.
void vk_renderer_restage_vram_after_savestate();

// Up to count (at most 256) newest performance records, oldest first, as a
// JSON array. Returns the length written, or -1 when buf is too small.
int vk_perf_json(char* buf, size_t size, int count);

// The performance record, one per present.
struct VkPerfRecord {
  uint64_t f;    // present counter
  uint64_t qpc;  // host performance counter at the present
  uint32_t wait_us, acquire_us, present_us;
  uint32_t alloc, alloc_kb;  // device allocations so far, their size
  uint32_t oneshot, submit, sync;
  uint32_t pack, blit, upload, copy;
  uint32_t geo, tex, wide, wclr;
};
static_assert(sizeof(VkPerfRecord) == 80, "the performance record is 80 bytes");
