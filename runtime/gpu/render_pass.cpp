// Render passes re-run guest code for an extra view. Their transactions are
// not part of this build yet, so every device read is allowed.
#include "runtime/gpu/gpu.h"

#include "runtime/debug/frame_trace.h"
#include "runtime/platform/host_time.h"

int render_pass_mmio_read_allowed(uint32_t, int) { return 1; }
int gpu_render_projective_enabled() { return 0; }
// No precise vertices are derived on the GPU side yet.
void gpu_pgxp_rederive_enable() {}

void render_pass_reset_session() {
  psx_frame_trace_configure_from_env();
  psx_frame_trace_set_clock(psx_host_mono_ms);
  psx_frame_trace_reset();
}
