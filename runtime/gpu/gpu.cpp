// GPU command processing (do-nothing body until the GPU core lands).
#include "runtime/gpu/gpu.h"

void gpu_init() {}
void gpu_reset() {}
void gpu_shutdown() {}
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}
uint32_t gpu_read_gpuread() { return 0; }
// Ready to receive commands, VRAM-to-CPU and DMA blocks: what a polling guest waits for.
uint32_t gpu_read_gpustat() { return 0x1C000000u; }
void gpu_set_gp0_source(uint32_t) {}
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
void gpu_vblank_tick() {}
void gpu_vblank_flush_present() {}
void gpu_vblank_clear_deferred_present() {}
int render_pass_mmio_read_allowed(uint32_t, int) { return 1; }
int render_pass_store_to(const RenderPassStoreDesc*, uint32_t, uint32_t, int) { return -1; }
int gpu_render_projective_enabled() { return 0; }
void gpu_pgxp_rederive_enable() {}
