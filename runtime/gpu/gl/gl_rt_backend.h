// GL_RT_BACKEND: the OpenGL renderer's operations table while the render
// thread runs. Each recorder, on the emulator thread, writes its operation
// as a record into the render thread's command ring (gpu_render_thread.h)
// for the executor, which replays it through GL_BACKEND; or, when the result
// is needed at once (reads, display renders, dumps) or the gate refuses, it
// takes the context back and runs the operation directly. Scale and
// drawing-area queries are answered from emulator-side mirrors.
//
// Payloads are little-endian 32-bit slots in call order (16-bit values
// zero-extended, floats as their bits). Drawing records (opcodes 9 to 17
// and 28) carry the widescreen classification of the primitive in their
// flags: bit 0 classified, bit 1 tagged, bits 2-3 the backdrop class.
#pragma once
#include <cstdint>

#include "runtime/gpu/gl/gl_funcs.h"
#include "runtime/gpu/gpu_render.h"

extern const GpuRenderBackend GL_RT_BACKEND;

// One texture note (kind 0 invalidate, 1 track upload, 2 begin upload, 3
// begin copy from (e, f), 4 end copy; a..d the rectangle) handed to the
// texture-replacement session: the recorder's direct path and the executor.
void gl_hd_texture_note_run(int kind, int a, int b, int c, int d, int e, int f);

// 1 from render-thread start to stop (set by the start, which seeds the
// mirrors with gl_rth_seed_mirrors).
extern int s_rth_on;
// Emulator-side mirrors: scale, drawing area, native-wide width and margin,
// the four surfaces' bases (-1 free) and whether the last target selection
// finds a surface.
extern int s_rthm_scale;
extern int s_rthm_area[4];
extern int s_rthm_wide_w, s_rthm_wide_off;
extern int s_rthm_base[4];
extern int s_rthm_cur;
// The mode cache (-1 after start: the first operation recorded with
// native-wide on writes a mode record).
extern int s_rthe_flat_bd, s_rthe_vp_w, s_rthe_bg_full;
// Present records written; fixed-size records that could not be reserved
// (the operation then ran directly after taking the context back).
extern uint64_t s_rth_presents, s_rth_record_failed;

// 1 while the render thread's start or stop swaps the GPU core between the
// direct and the recording tables: the swap re-runs the table's init, which
// then keeps the surface (it already holds VRAM at the output scale) instead
// of uploading VRAM over it.
extern int s_rth_swapping;
// Seeds the mirrors from the live renderer state and resets the mode cache.
void gl_rth_seed_mirrors();
// The recording gate: 1 when the current operation is recorded (a 24-bit
// display takes the context back and answers 0; with native-wide on, a
// change of the engine's three mode values writes opcode 33 first).
// Recording is possible: the thread runs, this is not it, nothing held.
int rth_can_record();
int rth_record_mode();
// A present record (31 VRAM present, 32 native-wide present) with up to
// eight parameter words and the attached overlay images; 1 when written.
int rth_record_present(uint16_t opcode, int words, const uint32_t* params);
// 1 when the render thread may own the OpenGL context.
int gl_rth_eligible();
// The context callback the ring is started with: bind 1 makes the
// renderer's context current on the calling thread; 0 flushes, lets it go
// and taints an open frame measurement on the render thread.
int gl_rth_ctx(void* user, int bind);

// The render thread's frame timing: each frame's cost in up to four GPU
// timer-query segments over a ring of 8 frames (queries when the driver has
// them), with the time spent paused (generated-frame work) left out.
struct RthFrameTiming {
  int open, paused, tainted, use_queries;
  uint64_t pause_ns, excluded_ns, swap_ns, saved_swap_ns;
  GLuint queries[8][4];
  uint32_t head;  // frame slot = head & 7
  int segment;    // segments started in the current frame
};
extern RthFrameTiming s_rthf;
// Resumes a paused measurement: the pause left out, the swap time saved at
// the pause back, and the next segment's query started (a fifth taints the
// frame and starts the fourth again).
void rthf_resume();

// An oversized triangle drawn through the native-wide path (recorded as
// opcode 29 while recording); the count behind a hand-over.
void gl_renderer_note_wide_triangle_recovery(int flag);
uint64_t gl_renderer_wide_triangle_recovery_count();
// The native-wide backdrop stretch as the renderer last applied it: scales
// other than 1 used, primitives counted, current target framebuffer (0
// none), its base, the surface width and margin.
struct GlWideBackdropDebug {
  uint64_t applied, prims;
  uint32_t wide_cur;
  int base, wide_w, off;
};
void gl_renderer_wide_backdrop_debug(GlWideBackdropDebug* out);
