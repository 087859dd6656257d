// GPU command processing: GP0 drawing packets, GP1 display control,
// GPUSTAT and GPUREAD, VRAM and the VBlank present.
//
// Entry points the machine core calls (register routing, DMA channel 2,
// the VBlank event). Every call is on the emulation thread.
#pragma once
#include <cstdint>

void gpu_init();
void gpu_reset();
void gpu_shutdown();

void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpuread();
uint32_t gpu_read_gpustat();

// Source address of the next GP0 word (register, RAM or GPU data window).
void gpu_set_gp0_source(uint32_t addr);
// The linked-list node DMA is currently feeding.
void gpu_set_gp0_linked_list_node(uint32_t addr, uint32_t word_count);

// Called once per raised VBlank: field toggle, display tracking, host frame.
void gpu_vblank_tick();
void gpu_vblank_flush_present();
void gpu_vblank_clear_deferred_present();

// Render passes: register reads and guest stores made while a pass re-runs guest code.
struct RenderPassStoreDesc {
  uint8_t* ram;
  uint32_t ram_size;
  uint8_t* scratchpad;
  uint32_t scratchpad_size;
  int isolated;
  void (*mmio_write)(uint32_t addr, uint32_t value, int size);
};
// 1 when the read may touch the device; 0 records an abort reason (the caller returns 0).
int render_pass_mmio_read_allowed(uint32_t phys, int size);
// Performs or drops the store; a non-negative result is a drop-reason index (0-5).
int render_pass_store_to(const RenderPassStoreDesc* desc, uint32_t addr, uint32_t value, int size);

// Non-zero while the renderer draws projected triangles for render passes.
int gpu_render_projective_enabled();
// Re-arms the GPU-side re-derivation of precise vertices.
void gpu_pgxp_rederive_enable();
