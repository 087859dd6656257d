// What render passes, stereo pairs and local views ask of the OpenGL
// renderer: whether it can take a pass now, how many passes fit into the
// present interval, the transaction begin (every VRAM copy the pass can
// change backed up) and the ends that capture the pass's picture and put
// VRAM back, the stereo pair records, and the diagnostics the debug server
// reads.
//
// Everything runs on the emulation thread; each entry point first takes the
// render thread's hands off the renderer when it runs.
#pragma once
#include <cstdint>

#include "runtime/gpu/render_pass.h"

// Result of the availability queries.
enum GlPassAvailability : int {
  kGlPassAvailable = 0,
  kGlPassNotReady = 1,  // no context, pipeline or surface, a 24-bit display, blending unusable
  kGlPassRefused = 2,   // refused in this mode (refuse switch, high-resolution window, ...)
  kGlPassNoHistory = 6, // render passes: blending has no captured history yet
};

int gl_renderer_pass_unavailable();
// 1 when gl_renderer_pass_unavailable would answer 0.
int gl_renderer_pass_ready();
int gl_renderer_local_view_unavailable();
int gl_renderer_local_pair_unavailable();
// Also called on the render thread (the display mode is then not read).
int gl_renderer_stereo_unavailable();
// Turns the refuse switch on (non-zero) or off.
void gl_renderer_pass_force_refuse(int on);

// The last transaction begin: refusal reason (null none) and the backup step
// in progress, the availability code and the state the begin saw.
struct GlPassBeginDiag {
  const char* reason;
  const char* step;
  int32_t availability, pass_active, capture, gen_index, gen_valid, gen_consumed;
  int32_t scale, out_scale, interp_path, wide, cap_w, cap_h, interp_w, interp_h;
  int32_t present_x, present_y, present_w, present_h;
  int32_t pass_x, pass_y, pass_w, pass_h;
};
static_assert(sizeof(GlPassBeginDiag) == 104, "begin record is 104 bytes");

// Passes planned into the present interval of span guest frames starting
// offset frames after the blending schedule's origin: phases (Q16) into
// phases[0 .. capacity), the planner's wanted count into *wanted (may be
// null). 0 when passes are unavailable or no present interval passed since
// the last plan.
uint32_t gl_renderer_pass_plan(uint32_t span, uint32_t offset, int* phases, uint32_t capacity, uint32_t* wanted);
// The plan diagnostics: the GPU core's record (times in milliseconds).
void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out);
void gl_renderer_pass_begin_diag(GlPassBeginDiag* out);
// The measured cost of one pass in performance-counter ticks.
void gl_renderer_pass_note_cost(uint64_t ticks);
// VRAM writes that escaped a pass; the verdict of the last verified restore.
int gl_renderer_pass_leaks();
int gl_renderer_pass_verify_vram();
// Ends a render pass: with keep and a phase the pass's picture joins the
// generation being written; VRAM is rolled back either way.
void gl_renderer_pass_end(uint32_t phase, int keep);
// Ends a local view, keeping what it drew with commit; 0 when no local view
// was active.
int gl_renderer_local_view_end(int commit);

// Transaction begins: 1 when the transaction began, 0 when refused (the
// reason in the begin diagnostics). capture: a new generation is written; n:
// guest frames it stands for; reuse: the backup of the same rectangle may
// serve again.
int gl_renderer_pass_begin(int x, int y, int w, int h, int capture, uint32_t n, int reuse);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse);
// Presents the generations that are due.
void gl_renderer_pass_service_presents();
// Promotions, presents, blends, expired, unmatched, early, estimated pass
// cost (microseconds), the newest generation's ready word, late, rewarms.
void gl_renderer_pass_diag(uint64_t out[10]);
uint64_t gl_renderer_pass_journaled();
uint64_t gl_renderer_pass_backups_reused();
// Generation images allocated; *out_bytes (may be null) their bytes.
uint64_t gl_renderer_pass_image_textures(uint64_t* out_bytes);
// Whether generations show the flipped-to frame; returns the stored value.
int gl_renderer_pass_set_flip_shown(int on);
// Arms count generation dumps into dir, a folder given relative to the
// debug server's output folder (no absolute path, no ".."). Anything else,
// or a count below 1, disarms; 1 when armed.
int gl_renderer_pass_dump_arm(const char* dir, int count);

// ---- stereo pairs and local pairs ------------------------------------------------------------

// Ends an eye's pass: with keep and eye 0 or 1 its picture joins the staged
// pair. VRAM is restored in every case; 1 for a captured eye and for keep 0.
int gl_renderer_stereo_end(int eye, int keep);
// Publishes the staged pair when both eyes are in with equal sizes;
// metadata: the caller's 24 bytes (may be null).
int gl_renderer_stereo_publish(uint64_t serial, uint64_t cycle, const void* metadata);
void gl_renderer_stereo_stage_reset();
// The staged pair read back as w x 2h RGBA bytes (left eye in rows 0 .. h-1
// from the bottom), into out.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* out);
void gl_renderer_stereo_reset();
// 0 off, 1 stereo presentation; other values are refused (0).
int gl_renderer_stereo_set_presentation(int p);
int gl_renderer_local_pair_set_presentation(int on);
struct GlStereoDiag {
  uint64_t serial, cycle, presents;
  uint32_t valid, staged_mask, mode, left_w, left_h, reserved;
};
void gl_renderer_stereo_diag(GlStereoDiag* out);
// As gl_renderer_pass_dump_arm; at most 100 dumps are armed.
int gl_renderer_stereo_dump_arm(const char* dir, int count);
// Copies up to max 48-byte capture records into dst; the count copied.
int gl_renderer_stereo_capture_records(void* dst, int max);
