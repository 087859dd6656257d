// Stereo pairs and local pairs of the OpenGL renderer: two pair records, one
// published (shown by the VRAM present and handed to the headset) and one
// being staged eye by eye; and the mods' way to the stereo bridge
// (psx_mod_openxr_*), which refuses while a render pass is active.
//
// Everything runs on the emulation thread (the VRAM present also on the
// render thread, which never runs during a stereo session).
#pragma once
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"
#include "runtime/xr/psx_openxr.h"

struct GlStereoPair {
  GLuint tex[2], fbo[2];
  int32_t w[2], h[2];
  int32_t disp_x, disp_y, disp_w, disp_h;  // set at the transaction begin
  uint32_t eye_mask;                       // bit e: eye e captured
  uint64_t serial, cycle;
  uint8_t metadata[24];
};
extern GlStereoPair s_stereo_pair[2];
extern int s_stereo_current;  // the published record
extern int s_stereo_valid;
extern uint64_t s_stereo_presents;
extern uint64_t s_xr_begin_pair;

// The staged pair's display rectangle (the transaction begin of an eye).
void gl_stereo_stage_display(int x, int y, int w, int h);
// Draws the published pair for the display rectangle (x, y, w, h) when it
// is valid, fresh, its presentation is on and its kind is available; 1 when
// it was presented (the VRAM present then ends).
int gl_stereo_present_pair(int x, int y, int w, int h);
// Deletes the pair framebuffers (context release).
void gl_stereo_release();

// The mod interface of the stereo bridge.
int psx_mod_openxr_enable(int on);
uint64_t psx_mod_openxr_recenter();
int psx_mod_openxr_quad(double distance, double width, double height);
int psx_mod_openxr_surface(const PSXOpenXRSurface* surface);
int psx_mod_openxr_native_surface(double distance, double width, double units);
int psx_mod_openxr_begin(int w, int h);
int psx_mod_openxr_view(int eye, VrViewRecord* out);
int psx_mod_openxr_input(PSXOpenXRInput* out);
int psx_mod_openxr_hands(PSXOpenXRHands* out);
int psx_mod_openxr_end(int submit);
