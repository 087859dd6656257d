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

struct DynStats {
  uint64_t steps, deferred, refused;
  int32_t from_scale, to_scale;
  double total_ms, drain_ms, seed_ms, rects_ms, wide_ms;
  uint64_t kept_rects, hr_reallocs, wide_reallocs;
};

// Builds the step programs and the 1x snapshot when missing; 1 when all
// exist.
int dyn_resources();
void dyn_release();
// A step to the requested scale (clamped to 1..s_alloc_scale): 1 when the
// scale is now that one, 0 when deferred (render pass) or refused.
int dyn_apply(int requested);
// The statistics, copied under their spin flag.
void gl_renderer_dynres_stats(DynStats* out);
// Reads PSX_DYNRES_TIMING again (for tests).
void dyn_timing_env_reset();
// Tests: steps make no new native-wide surfaces, as when allocation fails.
void dyn_test_fail_wide_surfaces(int on);
