// Headset eye drawing: the callbacks through which the stereo bridge has the
// OpenGL renderer fill its swapchain images, and the desktop mirror switch.
//
// The bridge calls openxr_copy_eye (a stereo pair's eye, with mod surfaces
// composited on top) or openxr_copy_native (the presented frame for the flat
// quad) from inside its frame end, on the thread that owns the renderer's
// context. Every path restores the GL state it changed.
#pragma once
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"

// The eye images of the current stereo pair: the stereo path names each
// eye's colour texture and framebuffer here when it makes a pair (0 clears).
void gl_openxr_set_eye_target(int eye, GLuint fbo, GLuint tex, int width, int height);

// Fills the swapchain texture with the eye image (surfaces first); 1 written.
int openxr_copy_eye(int eye, uint32_t texture, int width, int height);
// Fills the swapchain texture with the presented picture; 1 without GL error.
int openxr_copy_native(void* ctx, uint32_t texture, int width, int height);
// The bridge's copy routine for the native frame (openxr_copy_native).
int openxr_copy_native_routine(int eye, uint32_t texture, int width, int height);
// Draws the bridge's surfaces into the eye image; 0 when the program fails.
int openxr_surface_draw(int eye);
// Draws source over (0, 0, width, height) of the bound framebuffer through
// the colour-conversion program (flip vertically, 1/gamma, sRGB decode).
int openxr_color_draw(GLuint source, int width, int height, int flip, float gamma, int linear);
// 1 when the desktop should mirror the headset: PSX_VR_DESKTOP_MIRROR is
// not "0" and the bridge reports views.
int xr_mirror_active();
// The mirror mode read from PSX_VR_DESKTOP_MIRROR: 0 off, 1 default, 2 side
// by side, 3 right eye.
int xr_mirror_mode();
// Reads PSX_VR_DESKTOP_MIRROR again at the next ask (for tests).
void xr_mirror_reset();
// Deletes the eye-drawing GL objects; the context release calls it.
void gl_openxr_release_context();
