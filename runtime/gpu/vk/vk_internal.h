// What the Vulkan backend table and the context share (not for other modules).
#pragma once
#include <cstdint>

// The CPU copy of VRAM the backend draws into (null before the backend's init).
uint16_t* vk_cpu_vram();
// Rows the CPU copy changed since the last take, merged into one span.
void vk_mark_dirty_rows(int y0, int y1);
// Takes the span (inclusive rows); 0 when nothing changed.
int vk_take_dirty_rows(int* y0, int* y1);
// The internal scale: the backend's scale slot sets it (1 to 4), rebuilding
// the scaled targets of a running context.
void vk_apply_scale(int scale);
int vk_current_scale();
void vk_perf_note_copy();
// The number of pipelines the context holds.
int vk_renderer_pipeline_count();
