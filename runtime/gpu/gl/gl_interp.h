// Temporal frame blending of the OpenGL renderer: each guest frame's picture
// captured into one of three textures, the in-between presents of a source
// interval blending the last two on the interpolation schedule, render-pass
// generations (textures a pass filled) presented instead when they match the
// guest's flips, and the held picture that pauses and menus show again.
//
// Everything runs on the thread that owns the renderer's context.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/gpu/frame_interp.h"
#include "runtime/gpu/gl/gl_funcs.h"

constexpr int kPassGenTextures = 17;

// One pass generation (three in s_pgen).
struct PassGenEntry {
  int32_t active;
  int32_t ready;
  uint64_t identity;
  uint64_t request_cycle;
  int32_t x, y, w, h;      // display rectangle (VRAM pixels)
  int32_t pass_words[4];   // kept for the render-pass code
  int32_t cap_w, cap_h;
  int32_t path;            // 1 native-wide
  int32_t tex_count;
  uint32_t tex_value[kPassGenTextures];  // the mode table (also in dump names)
  uint32_t frames;
  uint32_t capture;        // 0: the promoted frame is captured into texture 0
  double start;            // ticks
  double period;           // ticks
};

// Interpolation state (the settings setter writes the first five).
extern int s_interp_enabled;
extern int s_interp_blend_mode;  // 0 linear, 1 change-adaptive
extern int s_interp_hold;
extern double s_interp_source_hz, s_interp_target_hz;
extern GLuint s_interp_fbo;
extern int s_interp_w, s_interp_h, s_interp_src_w, s_interp_src_h;
extern int s_interp_cur, s_interp_prev, s_interp_valid;
extern int s_interp_linear, s_interp_force_4_3, s_interp_source_path;
extern int s_interp_source;
extern int s_interp_origin_x, s_interp_origin_y;
extern FrameFlipTracker s_interp_flip;
extern double s_interp_phase_lo, s_interp_phase_hi;
extern FrameInterpolationSchedule s_interp_schedule;
extern int s_interp_suspended;
extern int s_interp_xr_gated;
extern int s_interp_diag;  // PSX_GL_INTERP_DIAG
extern double s_interp_host_hz;  // the host refresh the setter was given
// The stereo bridge's session state as blending last saw it; a change
// resets the history. 1 while a session is active.
int gl_interp_stereo_gate();
extern std::atomic<uint64_t> s_interp_captures, s_interp_duplicates, s_interp_swaps;
extern uint64_t s_intervals_since_plan;

extern PassGenEntry s_pgen[3];
extern int s_pgen_cur, s_pgen_promote;
extern int s_pgen_alloc_w[3], s_pgen_alloc_h[3], s_pgen_alloc_n[3];
extern GLuint s_pgen_tex[3][kPassGenTextures];
extern std::atomic<uint64_t> s_pgen_promotions, s_pgen_presents, s_pgen_blends, s_pgen_late, s_pgen_expired,
    s_pgen_unmatched;

// The held picture (kept by the present paths): kind 1 the whole drawable (rows bottom first), 2 a
// region of a framebuffer (rows top first) with its 4:3 and filter flags.
struct GlHoldImage {
  GLuint tex;
  int w, h;
};
extern GlHoldImage s_hold_image;
extern int s_hold_force_4_3, s_hold_linear;

// Back to no captures, schedule, tracker, origin and generations (what a
// change of the settings or of the stereo gate does).
void interp_reset();
// Captures the native rectangle (x, y, w, h) of read_fbo. 1 duplicate, 2
// captured.
int interp_capture(GLuint read_fbo, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int new_frame_hint);
// Shows prev and curr mixed by alpha (blend mode 0 linear, 1 change-adaptive)
// fitted into the window, and swaps. 1.
int interp_present_pair(GLuint prev_tex, GLuint curr_tex, float alpha, int blend_mode);
// The presents of one source interval, waiting for each deadline.
void interp_present_source_interval();
// 1 when pool holds at least count textures of w x h.
int pass_gen_reserve(int pool, int count, int w, int h);
// Presents the current generation at time t (ticks); 1 when it did.
int pass_gen_present(uint64_t t);
void hold_ensure_tex(int w, int h);
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear);
void hold_capture_drawable();
// Releases the GL objects of blending and generations (context release).
void gl_interp_release();
