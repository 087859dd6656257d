// Optional post-filters for a presented 32-bit frame, applied just before
// display by a presentation path that wants them (this program does not).
// Frame blend averages each frame with the previous one; flash guard limits
// large jumps of the frame's mean colour. Rows are `stride` bytes apart;
// each filter keeps one owned, packed copy of a frame that only grows.
#pragma once
#include <cstddef>
#include <cstdint>

struct VelmorFrameBlend {
    uint32_t* stored;
    size_t capacity;  // pixels
    int32_t width;
    int32_t height;
    int32_t has_frame;
};

// Zeroed state; null when out of memory.
VelmorFrameBlend* velmor_frame_blend_create();
void velmor_frame_blend_destroy(VelmorFrameBlend* s);  // null is ignored
void velmor_frame_blend_reset(VelmorFrameBlend* s);
// Blends the frame with the stored one and stores the unblended input; the
// first frame (or the first of a new size) is stored and left unchanged.
// 1 when the frame was blended. Bad arguments: 0, nothing changed.
int velmor_frame_blend_apply(VelmorFrameBlend* s, uint32_t* pixels, int width, int height, size_t stride);
// Blends against the stored frame without replacing it (a frame shown
// again). A new size drops the stored frame and stores nothing.
int velmor_frame_blend_apply_holding(VelmorFrameBlend* s, uint32_t* pixels, int width, int height, size_t stride);

struct VelmorFlashGuard {
    uint32_t* stored;  // the last output frame
    size_t capacity;
    int32_t width;
    int32_t height;
    int32_t has_frame;
    int32_t limit;  // 0..255, 0 = off
    int32_t ref_mean[3];
    int32_t last_mean[3];
    int32_t run;
    int32_t direction;
    int32_t hold;
    uint64_t frames;
    uint64_t limited_frames;
    uint64_t flashes;
    int32_t peak_delta;
};

struct VelmorFlashGuardStats {
    uint64_t frames;
    uint64_t limited_frames;
    uint64_t flashes;
    uint32_t peak_delta;
    uint32_t holding;
};

// Zeroed state with limit 12; null when out of memory.
VelmorFlashGuard* velmor_flash_guard_create();
void velmor_flash_guard_destroy(VelmorFlashGuard* g);
void velmor_flash_guard_set_limit(VelmorFlashGuard* g, int limit);  // clamped to 0..255
int velmor_flash_guard_get_limit(const VelmorFlashGuard* g);
// Forgets the stored frame and the flash state; counters and means stay.
void velmor_flash_guard_reset(VelmorFlashGuard* g);
// 1 when the frame was changed (blended toward the last output).
int velmor_flash_guard_apply(VelmorFlashGuard* g, uint32_t* pixels, int width, int height, size_t stride);
void velmor_flash_guard_get_stats(const VelmorFlashGuard* g, VelmorFlashGuardStats* out);
