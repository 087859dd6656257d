// Two small rings about recent presentation: 120-row RGB565 thumbnails of
// presented frames, and a timeline of GPU events by frame. The capture mark
// freezes and releases both. Emulation thread only.
#pragma once
#include <cstdint>

constexpr int kPresentImageSlots = 600;
constexpr int kPresentImageHeight = 120;
constexpr int kPresentImageMaxWidth = 720;
constexpr uint32_t kGpuTimelineSlots = 32768;

// Thumbnail width for a w x h image: w * 120 / h rounded, clamped 1..720
// (0 for a non-positive size).
int present_image_ring_thumb_w(int w, int h);
// Not frozen, not disabled (PSX_PRESENT_IMAGE_RING starting with "0") and
// its pixel memory allocated (at the first call).
bool present_image_ring_accepting();
// 120 rows of 4-byte pixels (bytes 0..2 red, green, blue), width 1..720;
// flip reads the rows bottom-up.
void present_image_ring_push(uint32_t frame, const uint8_t* pixels, int width, int stride_bytes, bool flip);
// 0xAARRGGBB pixels of any size, box-averaged to a 120-row thumbnail.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* pixels, int width, int height, int stride_px);
void present_image_ring_set_frozen(bool frozen);
bool present_image_ring_frozen();
// Oldest and newest frame held and the number of valid slots.
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count);
void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest);
// An allocated RGB888 copy (free with delete[]) of the thumbnail of frame
// (the newest such push) or of a push sequence; null when not held.
uint8_t* present_image_ring_get_rgb(uint32_t frame, int* width, int* height, uint32_t* sequence);
uint8_t* present_image_ring_get_sequence_rgb(uint32_t sequence, int* width, int* height, uint32_t* frame);

struct GpuTimelineEvent {
  uint64_t cycle;
  uint32_t frame;
  uint32_t value;
  uint32_t aux;
  uint8_t kind;
};
// Kinds: 1 vblank, 2 disp_start, 3 draw_area, 4 ll_start, 5 ll_end,
// 6 present, 7 present_skip, 8 disp_capture, 9 fill.
const char* gpu_timeline_kind_name(int kind);
void gpu_timeline_set_frozen(bool frozen);
bool gpu_timeline_frozen();
uint64_t gpu_timeline_total();
// Only the newest 32768 events are readable.
bool gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out);

// Test access: empties both rings and unfreezes them.
void present_rings_reset_for_test();
