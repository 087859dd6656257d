// What the Vulkan backend table and the context share (not for other modules).
#pragma once
#include <cstdint>

// The CPU copy of VRAM the backend draws into (null before the backend's init).
uint16_t* vk_cpu_vram();
// The rectangle (inclusive words and rows) the CPU copy changed since the
// last take, merged into one bounding rectangle.
void vk_mark_dirty(int x0, int y0, int x1, int y1);
inline void vk_mark_dirty_rows(int y0, int y1) { vk_mark_dirty(0, y0, 1023, y1); }
// Takes the rectangle; 0 when nothing changed.
int vk_take_dirty(int* x0, int* y0, int* x1, int* y1);
// The internal scale: the backend's scale slot sets it (1 to 4), rebuilding
// the scaled targets of a running context.
void vk_apply_scale(int scale);
int vk_current_scale();
void vk_perf_note_copy();
// The number of pipelines the context holds.
int vk_renderer_pipeline_count();
// Brings the rectangle (inclusive words and rows) of the CPU copy up to date
// from the VRAM image; skipped while a netplay match runs.
void vk_sync_rect(int x0, int y0, int x1, int y1);
