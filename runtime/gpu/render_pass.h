// Render-pass transactions: a span of guest code run a second time only to
// draw an extra image (an in-between frame, one eye of a stereo pair, a
// second viewpoint), after which the whole machine is put back as if the
// span had never run. Checkpoint, frozen guest time under a cycle watchdog,
// device reads of SIO, CD-ROM, MDEC and SPU trapped, restore, optional proof
// by a state hash. Pairs run two such passes from one state.
//
// The entry points are the native mod interface's (psx_mod_*). Everything
// runs on the emulation thread, inside a host call from guest code.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

// A mod's pass request (16 bytes, little-endian).
struct RenderPassRequest {
  uint32_t struct_size;  // at least 16
  uint32_t arg;          // plain pass: phase in Q16 (1..65535); pairs: period in frames (1..8)
  uint16_t x, y, w, h;   // pass rectangle in VRAM pixels
};
static_assert(sizeof(RenderPassRequest) == 16, "pass request layout");

// In-between passes for one frame (20 bytes).
struct RenderPassFrameRequest {
  uint32_t struct_size;  // at least 20
  uint32_t period;       // frames, not 0
  uint32_t lead;         // frames
  uint16_t x, y, w, h;
};
static_assert(sizeof(RenderPassFrameRequest) == 20, "frame request layout");

enum RenderPassStatus : int {
  kRenderPassOk = 0,
  kRenderPassNotReady = 1,
  kRenderPassRefused = 2,
  kRenderPassDisabled = 3,
  kRenderPassNotAllowed = 4,
  kRenderPassFastForward = 5,
  kRenderPassBusy = 6,
};

// Runs guest code (typically psx_mod_run_guest_span); nonzero when it drew.
typedef int (*RenderPassDrawFn)(CPUState* cpu, void* user, uint32_t arg);
// A pair's draw callback, called once per eye (0, 1).
typedef int (*RenderPairDrawFn)(CPUState* cpu, void* user, int eye);

// What the renderer said about its last pass begin (filled by its begin
// diagnostics when it refuses or a checkpoint fails). Texts are fixed
// strings or null.
struct RenderPassRendererDiag {
  const char* reason;
  const char* resource;  // the backup step in progress
  int32_t status;        // availability code
  int32_t active, open_gen, generation, valid, promoted;
  int32_t hr_scale, out_scale, source_path, wide;
  int32_t requested_w, requested_h, capture_w, capture_h;
  int32_t gen_x, gen_y, gen_w, gen_h;
  uint32_t fbo_status, gl_error_before, gl_error;
};

// The renderer's last plan (the debug server prints it).
struct RenderPassPlanDiag {
  uint64_t plans, frame, zero_credit_refusals;
  double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
  uint32_t wanted, planned;
};

struct RenderPassAttempt {
  const char* reason;
  uint64_t attempt;
  uint64_t plan;
  uint64_t guest_cycle;
  int32_t status;
  uint32_t arg, struct_size;
  uint16_t x, y, w, h;
  RenderPassRendererDiag gl;
};

struct RenderPassStats {
  uint64_t plans, planned, candidates, empty_plans;
  uint64_t attempts, refused_args, refused_status, refused_gl, checkpoint_failures;
  RenderPassAttempt last_refusal;
  uint64_t passes, local_views, local_view_calls;
  uint64_t faults, declined, watchdog, vram_leaks, device_reads;
  uint32_t last_device_read, last_device_read_width;
  uint64_t nesting_repairs;  // aborts whose host state differed from the checkpoint
  char last_abort[192];
  uint64_t verify_checks, verify_mismatch;
  uint64_t spans_completed, spans_failed;
  uint64_t dropped[6];  // SPU, CD-ROM, timers, DMA, GPU, other
  double last_pass_ms, avg_pass_ms;
  double avg_begin_ms, avg_span_ms, avg_end_ms, avg_restore_ms;
  uint64_t last_span_cycles;
  uint32_t disabled, watchdog_fired;
};

struct RenderStereoStats {
  uint64_t attempts, published, refused, failed, shed;
  uint64_t last_pair, last_pair_cycle;
  uint64_t eye_cycle[2];
  uint64_t eye_hash[2];
  int32_t eye_view[2][3];
  double last_pair_ms, avg_pair_ms;
  int32_t current_eye;
  const char* reason;
  uint64_t last_failed_pair, last_failed_published;
  int32_t last_failed_eye;
  const char* last_failed_reason;
  uint64_t shed_streak, shed_streak_max;
  uint32_t shed_streak_ms;
  uint64_t not_presented;
  uint64_t budget_resets;
  double budget_ms;
  uint32_t budget_source;  // 0 from the period, 1 the stereo-display budget, 2 the environment
  uint64_t last_pair_age_ms;
  uint32_t shedding;
  uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
};

// ---- the renderer side ----------------------------------------------------------------
// The operations a transaction asks of the renderer, in the OpenGL
// renderer's terms (the table is its, in gl_render_pass_ops.cpp). A null
// slot answers as a renderer that is not there: availability 1, begins 0,
// ends 1, no leaks, a passed VRAM check.
struct RenderPassRendererOps {
  int (*pass_unavailable)();
  int (*stereo_unavailable)();
  int (*local_view_unavailable)();
  int (*local_pair_unavailable)();
  int (*pass_begin)(int x, int y, int w, int h, int capture, uint32_t period, int reuse);
  int (*stereo_begin)(int x, int y, int w, int h, int reuse);
  int (*local_pair_begin)(int x, int y, int w, int h, int reuse);
  int (*local_view_begin)(int x, int y, int w, int h);
  void (*pass_end)(uint32_t phase, int keep);
  int (*stereo_end)(int eye, int keep);
  int (*local_view_end)(int commit);
  void (*pass_begin_diag)(RenderPassRendererDiag* out);
  void (*pass_plan_diag)(RenderPassPlanDiag* out);
  uint64_t (*pass_leaks)();
  int (*pass_verify_vram)();
  void (*pass_note_cost)(uint64_t ticks);
  void (*pass_service_presents)();
  uint32_t (*pass_plan)(uint32_t period, uint32_t lead, uint32_t* phases, uint32_t capacity, uint32_t* candidates);
  int (*pass_set_flip_shown)(int on);
  void (*pass_force_refuse)(int on);
  int (*pass_dump_arm)(const char* dir, int count);
  void (*stereo_stage_reset)();
  void (*stereo_reset)();
  int (*stereo_publish)(uint64_t serial, uint64_t cycle, const int32_t views[2][3]);
  int (*stereo_stage_readback_pair)(int w, int h, uint8_t* out);
  int (*stereo_set_presentation)(int mode);
  int (*local_pair_set_presentation)(int mode);
  int (*stereo_dump_arm)(const char* dir, int count);
  // The published pair for the debug server: serial, cycle, presents, valid,
  // staged mask, mode, left-eye width and height.
  void (*stereo_diag)(uint64_t* serial, uint64_t* cycle, uint64_t* presents, uint32_t* valid, uint32_t* mask,
                      uint32_t* mode, uint32_t* w, uint32_t* h);
  // Dump records of stereo pairs: serial, guest cycle, size and the views.
  int (*stereo_capture_records)(uint64_t* serial, uint64_t* cycle, int32_t* w, int32_t* h, int32_t views[2][3],
                                int index);
  // Frame-trace samples: scene primitives (all, textured) and uploaded pixels.
  void (*scene_prim_counts)(uint32_t* prims, uint32_t* tex_prims);
  uint64_t (*uploaded_pixels)();
};
// The OpenGL renderer's table.
extern const RenderPassRendererOps g_gl_render_pass_ops;
// Tests put a renderer of their own in (null: the OpenGL renderer again).
void render_pass_set_renderer(const RenderPassRendererOps* ops);

// ---- native mod interface ----------------------------------------------------------------
int psx_mod_render_pass(CPUState* cpu, const RenderPassRequest* request, RenderPassDrawFn draw, void* user);
int psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* request, RenderPassDrawFn draw, void* user);
int psx_mod_render_pass_status();
int psx_mod_render_local_view_status();
int psx_mod_set_render_pass_netplay(int allow);
int render_pass_netplay_enabled();
int psx_mod_set_render_pass_flip(int on);
int render_pass_verification_enabled();
// Runs guest code from start to end inside a pass; 1 when it reached end.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t end);
// Installs a camera pose (a GteRenderPose record, validated) inside a pass.
int psx_mod_render_view(const void* pose);
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
int psx_mod_local_view_scope();
// Planned phases (Q16) for in-between passes; 0 when refused or nothing fits.
uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t lead, uint32_t* phases, uint32_t capacity);

int psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* request, RenderPairDrawFn draw, void* user);
int psx_mod_render_local_pair(CPUState* cpu, const RenderPassRequest* request, RenderPairDrawFn draw, void* user);
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const RenderPassRequest* request, RenderPassDrawFn draw,
                                     void* left_user, void* right_user, uint8_t* out, uint32_t out_len);
int psx_mod_render_stereo_status();
int psx_mod_set_stereo_presentation(int mode);
int psx_mod_set_local_pair_presentation(int mode);
int psx_mod_stereo_set_budget_ms(double ms);
int psx_mod_stereo_reset_budget();
uint32_t psx_mod_render_pass_frame(CPUState* cpu, const RenderPassFrameRequest* request, RenderPassDrawFn draw,
                                   void* user);
int psx_mod_activate_render_pass_rate(const char* mod_id, const char* feature, const char* option, int flip_mode);
int psx_mod_frame_trace_note(const char* text);
void psx_mod_frame_trace_stage_begin(uint32_t stage);
void psx_mod_frame_trace_stage_end(uint32_t stage);

// ---- host and debug side -------------------------------------------------------------------
void render_pass_get_stats(RenderPassStats* out);
void render_stereo_get_stats(RenderStereoStats* out);
// The interpolated rate an option value asks for: the digits of the whole
// text, 0 for "display", anything else or an empty text.
uint32_t render_pass_rate_from_option(const char* value);
// Arms the renderer's image dumps of the next passes or pairs into dir, a
// folder relative to the debug server's output folder; 0 when refused.
int render_pass_dump_arm(const char* dir, int count);
int render_stereo_dump_arm(const char* dir, int count);
// The eye views of a recently published pair (zeros and 0 when not kept).
int render_stereo_pair_views(uint64_t serial, int32_t views[2][3]);
void render_pass_force_refuse(int on);
// The watchdog limit PSX_RENDER_PASS_WATCHDOG asks for: 1000..7,999,999
// guest cycles (*lowered set), anything else 8,000,000.
uint64_t render_pass_watchdog_parse(const char* text, int* lowered);
void render_pass_plan_diag(RenderPassPlanDiag* out);
const RenderPassRendererOps* render_pass_renderer();
