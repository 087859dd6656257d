// Frame generation in the OpenGL renderer: the switches and readers the
// host, the GPU core and the debug server use (gl_frame_gen.cpp), and the
// capture and planning the render thread's executor runs for every recorded
// command and present (gl_frame_gen_capture.cpp).
//
// Frame generation works only with the render thread. While it is on, every
// drawing and state command of a guest frame is copied into one of four
// command lists with a compact record per triangle; at each present the
// executor tells flips from repeats, fits the camera motion between the two
// latest frames and plans the in-between frames.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Control (any thread; setters take the ring over) -----------------------

void gl_renderer_set_frame_generation(int on);
int gl_renderer_frame_generation();
// 1 depth reprojection, anything else command-list replay. Returns the new
// reprojection flag.
int gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method();
// One precise triangle's source: three vertex identities, camera-space X, Y,
// W per vertex (nine words), the three projection distances, and the screen
// positions it was drawn at (VRAM pixels). Recorded for the render thread;
// nothing without it.
void gl_renderer_fg_source(const uint32_t identity[3], const uint32_t values9[9], const uint32_t values3[3],
                           const float xs[3], const float ys[3]);
// The share of a real-frame period the real frame may use; 1.0 when it
// cannot be computed.
double gl_renderer_frame_gen_real_share();
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
// Holds generation after a dynamic-resolution step: kind 1 over budget,
// other kinds stepped down. 1 when a hold was stored.
int gl_renderer_frame_gen_hold(int kind, double seconds);
void gl_renderer_frame_gen_counts(uint64_t* out_generated, uint64_t* out_real);
void gl_renderer_frame_gen_costs(uint64_t* out_generated, uint64_t* out_measured, uint64_t* out_cost_ns);
// The status fragment (no braces); result as snprintf.
int gl_renderer_frame_gen_json(char* buf, size_t size);

// The render thread's frame boundary (emulator thread, once per host frame):
// notes the guest's pace and flags a late guest frame for the planner.
void gl_fg_frame_boundary();
// Flags the guest late for the next present's planning.
void gl_fg_note_guest_late();
// The clock frame generation reads (ns); tests script it. Null restores the
// monotonic clock.
void gl_fg_set_clock(uint64_t (*now_ns)());

// ---- Capture and planning (render thread, called by the executor) ---------

// Before the executor runs a command with frame generation on.
void gl_fg_capture(uint16_t opcode, uint16_t flags, const void* payload, uint32_t bytes);
// A recorded present (opcode 31 or 32) with frame generation on; behind: the
// render thread has fallen behind the guest. 0 when the present was dropped
// (behind, nothing planned): the executor counts it stale.
int gl_fg_present(uint16_t opcode, const void* payload, uint32_t bytes, int behind);
// The render thread's tick (armed with rt_tick_at): draws the next planned
// frame when it is due; the next wake time, 0 when no plan is pending.
uint64_t fg_tick(void* user, uint64_t now_ns);
// The render thread's context callback releases the context: settles a
// pending generation and marks the lists broken.
void gl_fg_note_broken();
// Frees every list and record and, with_gl, the kept real frame's GL
// objects (the renderer's context release).
void gl_fg_release(int with_gl);

// ---- Hooks of the swap ---------------------------------------------------------

// While frame generation shows a real frame, the composed window picture is
// kept (and shown when the plan says) instead of swapped: 1 when it was kept.
int gl_fg_swap_keeps_real(int win_w, int win_h);
// A swap on the render thread took this long: generation's swap average.
void gl_fg_note_swap(double seconds);
