// The last steps between a finished picture and the window: drawing a texture
// region with the present program (filtering, downscale averaging,
// scanlines, gamma), the bezel, the presentation record and its ring, the
// side-by-side local pair, overlays composed at swap time, screenshots and
// bursts, and timed swaps through the present thread when it runs.
//
// Everything runs on the thread that owns the renderer's context at
// presentation. Window pixels have their origin at the bottom left, as GL's.
#pragma once
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"

struct SDL_Window;

// GlPresKind.
enum GlPresKind : uint8_t {
  kGlPresVram = 0,
  kGlPresWide = 1,
  kGlPresCpu = 2,
  kGlPresBlank = 3,
  kGlPresInterp = 4,
  kGlPresStereo = 5,
};

struct GlPresRecord {
  uint32_t frame;
  uint32_t ms;
  uint8_t kind;
  uint8_t win_rgb[3];
  uint16_t gl_error;
  int16_t src[4];
  int16_t dst[4];
  uint8_t src_rgb[3];
  uint8_t src_rgb_valid;
};

constexpr int kGlPresRingSize = 4096;

// The window the renderer's context draws on and that context; the context
// start-up sets them, null while there is none.
void gl_present_set_window(SDL_Window* window, void* context);
SDL_Window* gl_present_window();
void* gl_present_context();
// The window's size in pixels (0 x 0 without one).
void gl_window_size(int* w, int* h);

// Builds the present program and its empty vertex array, loads the
// presentation's own entry points and installs the framebuffer-binding
// redirect. 1 on success. Called by the context start-up.
int gl_present_init_context(GlLookup lookup);
// Deletes the presentation's GL objects (overlay texture, local pair copy,
// bezel, present program) and ends the present thread.
void gl_present_release_context();

// The full-screen triangle every presentation and post-effect pass draws:
// vertex i gives p = ((i << 1) & 2, i & 2); v_uv runs over u_uv_rect (x to z
// left to right, y at the top edge to w at the bottom).
extern const char kGlFullscreenVs[];
// The present program and its locations (-1 when absent).
extern GLuint s_present_prog, s_present_vao;
extern GLint s_present_uTex, s_present_uGamma, s_present_uSharp, s_present_uSharpScale, s_present_uTexSize,
    s_present_uUvRect, s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
    s_present_uChroma, s_present_uScreen, s_present_uScreenLut, s_present_uScreenBasis;
// The interpolation program (previous and current picture mixed by
// u_alpha), its locations and the three history textures.
extern GLuint s_interp_prog;
extern GLint s_interp_uPrev, s_interp_uCurr, s_interp_uAlpha, s_interp_uBlendMode, s_interp_uGamma,
    s_interp_uUvRect, s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale,
    s_interp_uScreen, s_interp_uScreenLut, s_interp_uScreenBasis;
extern GLuint s_interp_tex[3];
// Presentation settings (the renderer's setters write them).
extern int s_scanline_on;
extern float s_scanline_strength;
extern float s_present_gamma;
// The screen's colour table (RGB bytes per 15-bit colour, red in bits 0-4),
// whether one is on and its serial, bumped at every change.
extern uint8_t s_screen_rgb[32768 * 3];
extern int s_screen_on;
extern uint32_t s_screen_serial;
extern GLuint s_bezel_tex;
// Stereo mode (2 = local pair) and the headset's native-surface hand-off;
// written by the stereo Parts, 0 until they exist.
extern int s_stereo_mode;
extern int s_native_surface_enabled;
extern double s_native_surface_units, s_native_surface_width, s_native_surface_distance;
// A presented picture waits for the headset's native quad.
extern int s_native_pending;
// The window rectangle (x, y, w, h from the bottom left) of the presented
// picture the headset's native quad shows.
extern int s_native_rect[4];
// Swaps since start.
extern uint64_t s_swaps_total;

// Whether the source region is reduced by more than a quarter at this scale
// (area averaging then replaces plain sampling).
int present_area_mode(float scale, int src_w, int src_h, int dst_w, int dst_h);
// screen: the source is the console's picture (a surface or a copy of one),
// which goes through the screen's colour table; a picture already built on
// the CPU, a movie frame and a window copy have been through it or never go.
void present_target_quad(GLuint tex, float tex_w, float tex_h, int sx, int sy, int sw, int sh, int linear, int dx,
                         int dy, int dw, int dh, int top_down, int apply_gamma, float scale, int screen = 0);
void present_set_sharp(int mode, int tex_w, int tex_h, int dst_w, int dst_h);
void present_set_scanline(GLint loc_on, GLint loc_strength, GLint loc_lines, GLint loc_scale, float lines,
                          float src_lines, float dst_lines);
// The screen's colour table for a console picture (on) in the bound
// program: its 3D texture on unit 2, the surface's colour basis. Off, or
// with no table, the program leaves colours as they are. 1 when mapping.
int present_set_screen(GLint loc_on, GLint loc_lut, GLint loc_basis, int on);
// 1 while a colour table other than the plain one is set.
int present_screen_active();
// Frees the table's texture (with the context).
void present_screen_release();
void present_bezel(int win_w, int win_h);
// Uploads and draws one overlay image (bytes B, G, R, A) at (x, y) from the
// window's top left, squeezed into what remains of the window.
void gl_draw_osd_image(const uint32_t* pixels, int w, int h, int draw_w, int draw_h, int x, int y, int win_w,
                       int win_h);
// Overlay unit and margin for a window height.
void gl_overlay_metrics(int win_h, int* unit, int* margin);
// The local pair's rectangle for a window (8:3 area, centred); 0 when the
// window has no size.
int local_pair_rect(int win_w, int win_h, int* x, int* y, int* w, int* h);

void pres_record(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);
void local_pair_present_shared(int* x, int* y, int* w, int* h);
void gl_swap_with_osd();
void gl_swap_now();
uint64_t gl_renderer_pres_total();
int gl_renderer_pres_get(uint64_t n, GlPresRecord* out);
int ov_needs_present();
// The VRAM present body: recorded with the render thread on (emulator
// thread), drawn and swapped otherwise and on the render thread.
void present_vram_impl(int x, int y, int w, int h, int smooth, int force_4_3);
// The body of gl_renderer_present_wide_fbo, also replayed on the render thread.
int present_wide_fbo_impl(int x, int y, int h, int smooth);
// Reads the screenshot switches again at the next swap (for tests).
void gl_present_shot_settings_reset();
void gl_perf_present_enter();
void gl_perf_present_exit();
void gl_perf_mirror_begin();

// ---- swap and present thread (gl_present_thread.cpp) --------------------------------------------

extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);
GLuint pt_target_fbo();
void gl_present_swap();
void gl_window_swap();
// Test seam: called before each window swap (nullptr: nothing), so a test
// can give the swap a known duration.
void gl_window_swap_set_test_hook(void (*hook)());
int pt_cb_ctx(void* user, int bind);
void* pt_cb_present(void* user, int slot, void* fence);
void pt_cb_dispose(void* user, void* fence);
void pt_end();
// Starts the present thread on a context sharing the renderer's (slots
// clamped to 2..4). 1 when it runs. The render thread's start calls it.
int gl_present_thread_begin(int slots);
int gl_renderer_present_thread_active();
// Requested swap interval (negative asks for adaptive sync).
void gl_renderer_set_swap_interval(int interval);
extern int s_swap_interval;
// Counts a swap at now_ns in the gap histogram (timing on).
void gl_swap_timing_note(uint64_t now_ns);
// Reads PSX_PRESENT_TIMING again and forgets the last swap (for tests).
void gl_swap_timing_reset();
// Swap timing: "measured" and the 64-bucket histogram of gaps in ms.
int gl_renderer_swap_timing_json(char* buf, int size);
uint64_t gl_swap_gap_bucket(int i);
// The present-thread fragment "present_thread":{...}.
int gl_renderer_present_thread_json(char* buf, int size);
// Makes the next slot framebuffer incomplete (for the fall-back test).
void gl_present_thread_force_slot_failure(int on);
// The slot sizes and generations (renderer side).
int gl_present_slot_info(int slot, int* w, int* h, int* gen);
