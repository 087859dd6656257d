// What the Vulkan backend table and the context share (not for other modules).
#pragma once
#include <cstdint>

// The CPU copy of VRAM the backend draws into (null before the backend's init).
uint16_t* vk_cpu_vram();
// The rectangle (inclusive words and rows) the CPU copy changed outside the
// GPU's drawing (fills, copies, transfers) since the last take, merged into
// one bounding rectangle; it goes up to the GPU before the next GPU work.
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

// ---- GPU drawing ---------------------------------------------------------------
// A rectangle of native VRAM pixels, inclusive.
struct VkBox {
  int x0, y0, x1, y1;
};

// Record flags (both pipelines): kind in bits 0-1, the three edge biases
// (1: the edge does not own its pixels) in bits 2-4, then the state bits;
// the texture depth in bits 16-17.
enum : uint32_t {
  kVkKindTriangle = 0,
  kVkKindRect = 1,
  kVkKindLine = 2,
  kVkSemiOn = 1u << 5,
  kVkSemiModeShift = 6,
  kVkMaskSet = 1u << 8,
  kVkMaskCheck = 1u << 9,
  kVkTextured = 1u << 10,
  kVkShaded = 1u << 11,
  kVkRaw = 1u << 12,
  kVkDither = 1u << 13,
  kVkFlipX = 1u << 14,
  kVkFlipY = 1u << 15,
  kVkDepthShift = 16,
};

// A flat untextured primitive (24 bytes): vertices 0-2 and the box's
// corners as int16 pairs (x low), then the 15-bit colour with the flags in
// the upper half.
struct VkGeoRecord {
  uint32_t v[3], lo, hi, colour_flags;
};
static_assert(sizeof(VkGeoRecord) == 24, "untextured vertices are 24 bytes");

// A stepped or textured primitive (76 bytes): vertices 0-2 (a rectangle's
// origin and size; a line's end points and step count), flags, texture
// (CLUT x 10 bits, CLUT y 9, page x 4, page y 1), texture window, colour at
// vertex 0 (or the modulation colour) as 0xBBGGRR, u and v at vertex 0, the
// x and y gradients of red, green, blue, u and v, and a line's end colour.
struct VkTexRecord {
  uint32_t v[3], flags, texture, window, colour, uv;
  int32_t grad[10];
  uint32_t colour1;
};
static_assert(sizeof(VkTexRecord) == 76, "textured vertices are 76 bytes");

// 1 while a context draws primitives on the GPU.
int vk_gpu_drawing();
// The drawing area (native pixels, inclusive) as the scissor of what follows.
void vk_set_scissor(int x0, int y0, int x1, int y1);
// Queues a primitive over box (clipped to the drawing area); reads: it
// blends with or checks the pixels below it. A textured one names the VRAM
// rectangles it samples (page span and CLUT).
void vk_queue_geo(const VkGeoRecord& r, const VkBox& box, int reads);
void vk_queue_tex(const VkTexRecord& r, const VkBox& box, int reads, const VkBox* sampled, int n_sampled);
// A VRAM-to-VRAM copy (native words and rows, inside VRAM, no mask bits)
// made in the VRAM image at the scale through the scratch image.
void vk_queue_copy(int sx, int sy, int dx, int dy, int w, int h);
// The scaled display image as BGRA8 pixels (alpha 255): w*S x h*S pixels
// from native (x, y). Returns the pixels written, 0 when unavailable.
int vk_read_scaled(uint32_t* pixels, uint32_t stride_bytes, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
