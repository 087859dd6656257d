// Frame generation's render-thread state, shared by the control
// (gl_frame_gen.cpp) and the capture and planning (gl_frame_gen_capture.cpp).
// Everything here belongs to the render thread except the atomics, which
// the status readers poll from other threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/gpu/frame_gen.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_funcs.h"

constexpr int kFgLists = 4;
constexpr int kFgOpenState = 27;

// One recorded frame.
struct FgCmdList {
  uint8_t* bytes;  // per command: u16 opcode, u16 flags, u32 payload bytes, payload padded to 4
  uint64_t used, cap;
  uint32_t* offs;  // byte offset of each command
  uint32_t ncmd, offs_cap;
  FgPrimList prims;
  int32_t* cmd_prim;  // per command its primitive, -1 none
  uint32_t cmd_prim_cap;
  int32_t open_state[kFgOpenState];
  int complete;
  int wide;        // presented through the wide surface
  int disp[4];     // display rectangle x, y, w, h in VRAM
  int wide_w, wide_off, scale;
  uint32_t present[2];  // the present's smooth and force_4_3 arguments
};

// One triangle as the executor saw it.
struct FgRawPrim {
  int32_t cmd;
  uint32_t seed;  // appearance hash
  uint32_t key[3];
  float sx[3], sy[3];
  float cam[9];  // X, Y, W per vertex
  float h[3];
  float depth[3];
  int32_t area[4];  // the drawing area x1, y1, x2, y2 (inclusive): names the view
};

extern FgCmdList s_fg_l[kFgLists];
extern int s_fg_cur, s_fg_newer, s_fg_older;
extern int s_fg_buf[4][4];
extern int s_fg_nbuf, s_fg_cur_buf;
extern FgRawPrim* s_fg_raw;
extern uint32_t s_fg_nraw;
extern uint32_t s_fg_src_seen;
extern int s_fg_have_last, s_fg_last_dx, s_fg_last_dy, s_fg_vblanks, s_fg_flip_vb;
extern int s_fg_broken, s_fg_partial;

// Settings (gl_frame_gen.cpp).
extern std::atomic<int> s_fg_on;
extern int s_fg_force, s_fg_reproject;
extern std::atomic<double> s_fg_refresh_hz, s_fg_guest_hz;
extern std::atomic<uint64_t> s_fg_hold_until;
extern std::atomic<const char*> s_fg_hold_reason;
extern std::atomic<int> s_fg_late;
extern double s_fg_real_ema, s_fg_real_gpu_ema, s_fg_swap_ema;
extern std::atomic<double> s_fg_cost_ema_pub;

// Schedule.
extern int s_fg_pending, s_fg_k, s_fg_n, s_fg_pa, s_fg_pb;
extern uint64_t s_fg_flip_ns, s_fg_step_ns, s_fg_t0, s_fg_due;
extern uint8_t* s_fg_real_p;
extern uint32_t s_fg_real_p_bytes;
extern int s_fg_real_kept, s_fg_capture_real;
// The plan's source is the older list (its phase runs backwards).
extern int s_fg_src_older;

// Throttles and the last fit.
extern FgBreaker s_fg_brk;
extern int s_fg_brk_init;  // reprojection flag + 1 of the breaker's set-up, 0 none
extern FgCeiling s_fg_ceil;
extern int s_fg_ceil_init;
extern FgCostModel s_fg_cost;
extern int s_fg_cost_init;
extern FgCamFit s_fg_fit;

// Statistics.
extern std::atomic<uint64_t> s_fg_generated, s_fg_real_presents, s_fg_last_gen_ns;
extern std::atomic<uint64_t> s_fg_flips, s_fg_dups, s_fg_flushed, s_fg_skipped_plan;
extern std::atomic<uint64_t> s_fg_np_room, s_fg_np_held, s_fg_np_stale, s_fg_np_brk, s_fg_rejected;
extern std::atomic<uint64_t> s_fg_ignored_late, s_fg_ignored_bp;
extern std::atomic<uint32_t> s_fg_trip_behind, s_fg_trip_late, s_fg_trip_bp;
extern std::atomic<uint64_t> s_fg_gen_cost_ns, s_fg_gen_measured;
extern std::atomic<uint32_t> s_fg_gen_cost_seq;
extern double s_fg_gen_cpu_ms, s_fg_gen_gpu_ms, s_fg_fit_s, s_fg_last_match_ms;
extern std::atomic<uint32_t> s_fg_last_n, s_fg_last_slots;
extern char s_fg_noplan_why[96], s_fg_reject_why[48], s_fg_hold_why[32];
extern uint64_t s_fg_bp_seen, s_fg_bp_ns_seen;

uint64_t fg_now_ns();
// Resets the capture: lists invalid, no last flip, no display buffer, not
// partial or broken, a fresh list open.
void fg_capture_reset();
void fg_list_open();
void fg_rotate();
void fg_trip(const char* why);
void fg_present_real();
// The next n buffer growths of the capture fail (for tests).
void gl_fg_fail_allocs(int n);
// The window image of the latest real frame, kept while generation paces
// the output (s_fg_real_kept).
extern GLuint s_fg_real_fbo, s_fg_real_tex;
extern int s_fg_real_w, s_fg_real_h;
// 1:1 nearest colour copy with scissor off; unbinds both targets after.
void fg_blit2(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h);
void fg_real_free();

// ---- Generation (gl_frame_gen_replay.cpp) --------------------------------------

// The renderer's drawing state a generated frame saves and restores
// (kept by gpu_gl_renderer.cpp).
struct GlDrawState {
  int area[4], off[2], semi[2], mask[2], tw[4], mod[4], dither;
  GLuint wide_cur;
  int wide_base;
  int pc_valid, pq_valid, pz_valid;
  DirtyRect pack, cpu;
  int gpu_dirty;
};
void gl_draw_state_save(GlDrawState* s);
// Restores it and sends the drawing state to the software renderer again.
void gl_draw_state_restore(const GlDrawState* s);

// The camera fit's vertex tags, placed positions and margins of the plan.
extern FgVertexTag* s_fg_verts;
extern uint32_t s_fg_verts_cap;
extern float* s_fg_px;
extern float* s_fg_py;
extern float s_fg_margin[16];
// Ends the pending plan, showing a kept real frame.
void fg_stop_pending();
// Frame-generation surfaces (internal scale copy, wide copy).
extern GLuint s_fg_hr_tex, s_fg_hr_rb, s_fg_hr_fbo, s_fg_w_tex, s_fg_w_rb, s_fg_w_fbo;
extern int s_fg_hr_S, s_fg_w_S, s_fg_w_w;
int fg_surfaces_ensure(int want_wide);
void fg_surfaces_free(int with_gl);
// Bytes frame generation holds: lists, records, the generation surface, the
// kept real frame and the reprojection's resources.
uint64_t gl_fg_memory_bytes();
// Harvests finished generation timer queries into the cost model (planning).
void fg_harvest_gen_costs(double budget_s);
// Frames the tick skipped by the unplaced-area test; abandoned plans by reason.
extern std::atomic<uint64_t> s_fg_skip_unplaced, s_fg_end_ahead, s_fg_end_bp, s_fg_end_phase;
// A generated frame is being drawn / swapped; replay draws only moving objects.
extern int s_fg_presenting, s_fg_replay_objects_only, s_fg_reprojected_now;
// Set while the planner calls the tick from inside the executor.
extern int s_fg_tick_in_exec;
// Total swap time on the render thread (ns), for the generated frame's cost.
extern uint64_t s_fg_swap_total_ns;
// The unplaced-area limit (PSX_FG_MAX_UNPLACED, 0.02); tests reset the cache.
double fg_max_unplaced();
void fg_max_unplaced_reset();
// The newer list's unplaced area over the fit's largest view (0 when there is
// nothing to measure).
double fg_unplaced_ratio(const FgCmdList* l, const FgCamFit* fit);
// The operations the replay draws with (GL_BACKEND; tests count through their own).
struct GpuRenderBackend;
extern const GpuRenderBackend* s_fg_replay_backend;
// Redraws the source list into the current targets (see the tick).
void fg_replay(const FgCmdList* other, const FgCmdList* src, double phase, GLuint wide_fbo);
