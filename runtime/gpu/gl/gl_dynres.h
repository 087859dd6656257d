// Dynamic resolution steps: moving every internal-resolution image (the
// full surface, the native-wide surfaces, the copy scratch) from the
// current scale to another without a visible break. A 1x snapshot of the
// surface (the top-left sample of each block) reseeds the new surface, and
// the display rectangle and the drawing area are carried over sharp by a
// block remap. Which scale and when is decided by the controller and the
// scale entry points; this is the step itself.
//
// Runs on the thread that owns the context; only the statistics are shared.
#pragma once
#include <cstdint>

// The largest scale a step may reach (the scale the context was set up
// for); 0 without dynamic resolution (window mode). The scale the current
// full surface was allocated for.
extern int s_alloc_scale, s_hr_alloc;
// A scale requested while a render pass was active (0 none).
extern int s_dyn_pending;
// The render thread's display snapshot (off flag, x, y, w, h) and whether
// it is valid; used in place of the GPU core's display on that thread.
extern int s_dyn_rth_disp[5];
extern int s_dyn_rth_disp_valid;

// The step statistics. The first three words are what the entry point
// reports (level, ceiling, pending scale), filled in when it is read.
struct DynStats {
  int32_t level, ceiling, pending;
  uint64_t steps, deferred, refused;
  int32_t from_scale, to_scale;
  double total_ms, drain_ms, seed_ms, rects_ms, wide_ms;
  uint64_t kept_rects, hr_reallocs, wide_reallocs;
};

// Dynamic resolution switched on (the setting, kept without a context).
extern int s_dyn_on;

// The present-timing ledger the host's dynamic-resolution tick reads, in
// performance-counter ticks; added to only while dynamic resolution is on.
struct DynLedger {
  uint64_t interp_ticks, pass_ticks, pair_overhang_ticks, swap_ticks, pairs, swaps;
};
enum DynLedgerField { kDynLedgerInterp, kDynLedgerPass, kDynLedgerOverhang, kDynLedgerSwap };
// Adds ticks to one time field (a swap or pair also counts one).
void dyn_ledger_add(DynLedgerField field, uint64_t ticks);
void gl_renderer_host_ledger(DynLedger* out);
// Ticks of the last swap (dynamic resolution on), so a present that
// contains a swap can leave it out of its own time.
extern uint64_t s_dyn_last_swap_ticks;

// The scale entry points (emulator thread). Targets are clamped to
// 1..ceiling.
void gl_renderer_set_dynamic_resolution(int on);
int gl_renderer_dynamic_resolution();
// 0 when off or without a usable raster, else the ceiling.
int gl_renderer_dynamic_resolution_ceiling();
int gl_renderer_internal_scale_live_capable();
// Deferred to the next present (or recorded for the render thread): 0
// without a ceiling, else 1.
int gl_renderer_request_internal_scale(int scale);
// At once: 1 when the renderer now runs at the target (or the step was
// recorded for the render thread).
int gl_renderer_step_internal_scale_now(int scale);
// Ceiling and scale together, fitted to the GPU's limits and the memory
// budget: the new scale, 0 when refused.
int gl_renderer_set_internal_scale_live(int scale);
// The largest scale at most `scale` (clamped 1..32) whose 1024n x 512n
// surface fits the texture limit (0 unknown) and the budget (0 none).
int dyn_live_scale_fit(int scale, int max_dim, uint64_t budget);

// Builds the step programs and the 1x snapshot when missing; 1 when all
// exist.
int dyn_resources();
void dyn_release();
// A step to the requested scale (clamped to 1..s_alloc_scale): 1 when the
// scale is now that one, 0 when deferred (render pass) or refused.
int dyn_apply(int requested);
// Runs a step left pending for a present, where this thread may draw (no
// render thread, on it, or with it held).
void dyn_apply_pending();
// The statistics, copied under their spin flag.
void gl_renderer_dynres_stats(DynStats* out);
// Reads PSX_DYNRES_TIMING again (for tests).
void dyn_timing_env_reset();
// Tests: steps make no new native-wide surfaces, as when allocation fails.
void dyn_test_fail_wide_surfaces(int on);
