// The OpenXR stereo bridge: headset surfaces, quad layers and status.
//
// This build carries no OpenXR backend, so the bridge reports that it is not
// compiled in: no session is ever active, a headset frame never opens and
// the copy routine handed to psx_openxr_end is never called.
#pragma once
#include <cstdint>

// Copies the picture into one swapchain image of the given size.
typedef void (*PsxOpenXRCopyFn)(uint32_t texture, int width, int height);

// True only while an enabled, running session with views exists.
int psx_openxr_session_active(void* status, int value);
// Opens a stereo frame (width, height of the picture, surface units).
int psx_openxr_begin(int width, int height, double units);
// Places the quad layer; nonzero when placed.
int psx_openxr_quad(double distance, double width, double height);
void psx_openxr_native_metadata(uint64_t frame);
// Closes the headset frame, copying through copy when submit is set.
int psx_openxr_end(int submit, PsxOpenXRCopyFn copy);
// 1 when the bridge has an OpenXR backend built in.
int psx_openxr_compiled_in();
