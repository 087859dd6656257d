// Render passes re-run guest code for an extra view. Their transactions are
// not part of this build yet, so every device read is allowed.
#include "runtime/gpu/gpu.h"

#include "runtime/debug/frame_trace.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/platform/host_time.h"

int render_pass_mmio_read_allowed(uint32_t, int) { return 1; }
int gpu_render_projective_enabled() { return 0; }
int render_pass_netplay_enabled() { return 0; }
// Texture correction: perspective weights from precise vertex depths.
static int s_texture_correction = 0;

// The precision shadow runs while anything that reads it is on.
void gpu_pgxp_rederive_enable() {
  pgxp_set_enabled(s_texture_correction || gpu_ws_precise_nclip_enabled() ||
                   gpu_ws_native_wide_projection_correction(nullptr) || gte_geometry_correction_enabled());
}

void gpu_texture_correction_set(int on) {
  s_texture_correction = on ? 1 : 0;
  gpu_pgxp_rederive_enable();
  // Without the shadow there are no precise depths to correct with.
  if (s_texture_correction && !pgxp_enabled()) s_texture_correction = 0;
}

int gpu_texture_correction_enabled() { return s_texture_correction; }

void render_pass_reset_session() {
  psx_frame_trace_configure_from_env();
  psx_frame_trace_set_clock(psx_host_mono_ms);
  psx_frame_trace_reset();
}
