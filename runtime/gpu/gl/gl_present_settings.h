// Presentation settings of the OpenGL renderer: movie-frame chroma
// smoothing and filter, the 24-bit display note, the display aspect,
// scanlines, the post gamma, and the lowering of a wide aspect the GPU
// cannot hold. The host and the debug server set them; the presentation
// paths read them. Setters take the renderer's entry guard.
#pragma once
#include <atomic>
#include <cstdint>

extern int s_fmv_chroma;
extern std::atomic<uint64_t> s_fmv_chroma_frames;
extern int s_present_d24;
extern std::atomic<int> s_fmv_filter_cfg;  // 0 Nearest, 1 Bilinear, 2 Sharp, 3 Bicubic
extern int s_aspect_num, s_aspect_den;
// Presentation caches the gamma invalidates: the last present path (-1
// none), forced presents still owed, and the held frame's kind (0 none).
extern int s_last_present_path;
// The last VRAM present's rectangle relative to the display origin (render
// passes check their rectangle against it).
extern int s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;
extern int s_force_present_remaining;
extern int s_hold_kind;

int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing();
uint64_t gl_renderer_fmv_chroma_frames();
int gl_renderer_note_present_depth24(int on);
void gl_renderer_set_fmv_filter(unsigned mode);
int gl_renderer_fmv_filter();
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_get_display_aspect(int* num, int* den);
int gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float* strength);
// The screen's colour table for the console's pictures: 32768 RGB byte
// triples indexed by the 15-bit colour (red in bits 0-4); null for the plain
// conversion. The table is copied.
void gl_renderer_set_screen_colours(const uint8_t* rgb);
int gl_renderer_screen_colours_on();
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma();
// Lowers the aspect when the wide display it asks for (width: the 4:3 width
// in VRAM pixels) is wider than the GPU can hold; 1 when it changed it.
int gl_renderer_fit_wide_aspect(int width, int* num, int* den);
