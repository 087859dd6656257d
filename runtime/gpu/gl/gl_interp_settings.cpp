// Temporal blending settings: on and off with its rates, kind and source,
// suspension, whether blending owns the present cadence, and its state for
// the debug server (see gl_renderer.h).
#include <cstdio>
#include <cstdlib>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/xr/psx_openxr.h"

// Applies the temporal blending settings and reports them back to the debug server. Most entry
// points synchronise with the render thread first, because the values they touch are shared with
// the drawing side. A setter that changes the rates, the source or the suspension calls
// interp_reset before storing the new value. The cadence answer combines a live context, the
// enable flag, the headset gate and the suspension flag.
double s_interp_host_hz = 0.0;

void gl_renderer_set_interpolation(int enabled, double host_hz, double requested, double guest_hz, int kind) {
  gl_renderer_render_thread_sync("set_interpolation");
  // An explicit request wins over the host rate, and the result is then raised to at least the
  // guest rate. With requested 0, host 59.9 and guest 60, presents becomes 60.
  double presents = requested > 0.0 ? requested : host_hz;
  if (guest_hz > presents) presents = guest_hz;
  int on = enabled ? 1 : 0;
  // Written as a negated range check so that a NaN guest rate, for which the comparisons are
  // false, also turns blending off.
  if (!(guest_hz >= 1.0 && guest_hz <= 1000.0 && presents <= 1000.0 && guest_hz <= presents)) on = 0;
  const char* diag = getenv("PSX_GL_INTERP_DIAG");
  s_interp_diag = diag && diag[0] != '0' ? 1 : 0;
  const double new_target = on ? presents : 0.0, new_source = on ? guest_hz : 0.0;
  // The comparison must come before the assignments below. Repeating the same settings causes no
  // reset, and since a disabled state stores zero rates, switching off twice causes none either.
  if (on != s_interp_enabled || new_source != s_interp_source_hz || new_target != s_interp_target_hz) interp_reset();
  s_interp_enabled = on;
  s_interp_host_hz = host_hz;
  s_interp_blend_mode = kind == 1 ? 1 : 0;
  s_interp_hold = kind == 2 ? 1 : 0;
  s_interp_target_hz = new_target;
  s_interp_source_hz = new_source;
  if (on) {
    const char* how = kind == 2 ? "hold, in-between frames from render passes"
                      : kind == 1 ? "change-adaptive blend"
                                  : "linear blend";
    printf("tolvane: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render "
           "thread (%s; no motion vectors)\n",
           presents, guest_hz, how);
  } else {
    printf("tolvane: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
  }
  fflush(stdout);
}

void gl_renderer_set_interpolation_blend(int kind) {
  gl_renderer_render_thread_sync("set_interpolation_blend");
  s_interp_blend_mode = kind == 1 ? 1 : 0;
  s_interp_hold = kind == 2 ? 1 : 0;
}

void gl_renderer_set_interpolation_suspended(int suspended) {
  const int on = suspended ? 1 : 0;
  // When the render thread is running and recording, the value travels as a command, so the flag
  // is not changed here under a thread that may be using it.
  if (rt_running() && !rt_on_render_thread() && !rt_held() && rth_record_mode()) {
    if (int32_t* p = static_cast<int32_t*>(rt_cmd_begin(30, 0, 4))) {
      *p = on;
      rt_cmd_commit();
      return;
    }
  }
  if (on != s_interp_suspended) interp_reset();
  s_interp_suspended = on;
}

void gl_renderer_set_interpolation_source(int source) {
  gl_renderer_render_thread_sync("set_interpolation_source");
  const int flip = source == 1 ? 1 : 0;
  if (flip != s_interp_source) interp_reset();
  s_interp_source = flip;
  if (s_interp_enabled && flip) {
    printf("tolvane: GL temporal blending follows guest frame flips (flip-aware source)\n");
    fflush(stdout);
  }
}

int gl_interp_stereo_gate() {
  // The last answer is remembered, so the reset happens once when a headset session starts or ends
  // and not on each call.
  const int gated = psx_openxr_session_active(nullptr, 0) ? 1 : 0;
  if (gated != s_interp_xr_gated) {
    s_interp_xr_gated = gated;
    interp_reset();
  }
  return gated;
}

int gl_renderer_interpolation_owns_cadence() {
  if (!gl_renderer_has_context() || !s_interp_enabled) return 0;
  // The gate is asked before the suspension flag, so a session change is still noticed while
  // blending is suspended.
  return !gl_interp_stereo_gate() && !s_interp_suspended ? 1 : 0;
}

void gl_renderer_interpolation_source_diag(int* source, uint32_t* flips, uint64_t* captures, uint64_t* duplicates) {
  gl_renderer_render_thread_sync("interpolation_source_diag");
  if (source) *source = s_interp_source;
  if (flips) *flips = s_interp_flip.flips;
  if (captures) *captures = s_interp_captures.load(std::memory_order_relaxed);
  if (duplicates) *duplicates = s_interp_duplicates.load(std::memory_order_relaxed);
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* presents,
                                    uint64_t* swaps) {
  gl_renderer_render_thread_sync("interpolation_diag");
  if (enabled) *enabled = s_interp_enabled;
  if (suspended) *suspended = s_interp_suspended;
  if (history) *history = s_interp_valid;
  if (host_hz) *host_hz = s_interp_host_hz;
  if (presents) *presents = s_interp_target_hz;
  if (swaps) *swaps = s_interp_swaps.load(std::memory_order_relaxed);
}
