// Render passes re-run guest code for an extra view. None runs in this build
// yet, so every device read is allowed and no store is ever dropped.
#include "runtime/gpu/gpu.h"

int render_pass_mmio_read_allowed(uint32_t, int) { return 1; }
int render_pass_store_to(const RenderPassStoreTarget*, uint32_t, uint32_t, int) { return -1; }
int gpu_render_projective_enabled() { return 0; }
// No precise vertices are derived on the GPU side yet.
void gpu_pgxp_rederive_enable() {}
