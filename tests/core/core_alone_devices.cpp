// Stand-ins for the device entry points the machine core and the
// interpreter may call by name: the devices the DMA controller moves data
// for (the GPU, the MDEC, the CD-ROM drive, the SPU), the drive the VSync
// query asks, and the GTE the interpreter executes with its precision and
// widescreen sites. They let test_core_alone link the core and the
// interpreter without any device library (each of which reaches the layers
// above); everything else the two call must come from the core, the
// overlay services and the libraries below them, or the link fails.
//
// The GTE's register moves keep the registers in the context, as the GTE's
// own do for data register 0 and the unmasked control registers, which is
// all the CPU programs move. Every other stand-in stops the program: a
// guest CPU program that reached one would not run as in the full program.
// The widescreen and precision flags stay 0, so their sites are never asked.
#include <cstdio>
#include <cstdlib>

#include "runtime/core/psx_cpu.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_dma_ll.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/spu/spu.h"

namespace {
[[noreturn]] void reached(const char* name) {
  std::fprintf(stderr, "core alone: the device stand-in %s was called\n", name);
  std::abort();
}
}  // namespace

#define STAND_IN(ret, name, params) \
  ret name params { reached(#name); }

// ---- the GTE ----
uint32_t gte_read_data(CPUState* ctx, uint32_t reg) { return reg < 32 ? ctx->gte_data[reg] : 0; }
void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value) {
  if (reg < 32) ctx->gte_data[reg] = value;
}
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg) { return reg < 32 ? ctx->gte_ctrl[reg] : 0; }
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value) {
  if (reg < 32) ctx->gte_ctrl[reg] = value;
}
STAND_IN(void, gte_execute, (CPUState*, uint32_t))
STAND_IN(int, gte_nclip_exact_sign, (int32_t, uint32_t))
STAND_IN(void, gte_precision_store_word, (CPUState*, uint32_t, uint32_t))
STAND_IN(int, gte_replay_side_effects_begin, ())
STAND_IN(uint32_t, gte_replay_side_effects_end, ())
STAND_IN(void, gte_precision_speculative_end, ())

// ---- precision shadow ----
int32_t g_pgxp_active;
STAND_IN(void, psx_pgxp_alu, (CPUState*, uint32_t, uint32_t, uint32_t, uint32_t))
STAND_IN(void, psx_pgxp_cop2, (CPUState*, uint32_t, uint32_t, uint32_t))
STAND_IN(void, psx_pgxp_load, (CPUState*, uint32_t, uint32_t, uint32_t))
STAND_IN(void, psx_pgxp_store, (CPUState*, uint32_t, uint32_t, uint32_t))
STAND_IN(void, psx_pgxp_muldiv, (CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t))

// ---- widescreen sites ----
int g_ws_interp_auto;
int g_ws_interp_backdrop;
int g_ws_interp_hooks;
uint32_t g_ws_site_bits[(8u << 20) / 4 / 32];
uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
int g_ws_bd_from_interp;
STAND_IN(int, psx_ws_angle_site, (uint32_t, uint32_t, uint32_t*))
STAND_IN(uint32_t, psx_ws_angle_widen, (uint32_t, uint32_t))
STAND_IN(int, psx_ws_auto_cull_on, ())
STAND_IN(int, psx_ws_nclip_branch, (uint32_t, uint32_t, uint32_t, int))
STAND_IN(int, psx_ws_is_cull_w_imm, (int32_t))
STAND_IN(int, psx_ws_cull_keep_site, (uint32_t, uint32_t, uint32_t, uint32_t*))
STAND_IN(int, psx_ws_clip_edge_width, ())
STAND_IN(int, psx_ws_cull_scale_site, (uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*))
STAND_IN(int, psx_ws_cull_packed_x_site, (uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*))
STAND_IN(int, psx_ws_masked_reject_site, (uint32_t, uint32_t, uint32_t, int))
STAND_IN(int, psx_ws_sxy_cull_vertex_reg, (uint32_t, uint32_t, WsWordReader))
STAND_IN(int, psx_ws_is_signed_x_bound_site, (uint32_t, uint32_t))
STAND_IN(int, psx_ws_is_cull_bgez_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_bias_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_bltz_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_slti_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_depth_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_range_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_negsub_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_vxrange_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_plane_nx_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_screen_x_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_bias_lower_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_slti_lower_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_xclip_load_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_branch_keep_site, (uint32_t))
STAND_IN(int, psx_ws_is_local_viewport_width_site, (uint32_t))
STAND_IN(int, psx_ws_is_cull_clip_edge_x_load_site, (uint32_t))
STAND_IN(int, psx_ws_is_backdrop_site, (uint32_t))
STAND_IN(int32_t, psx_ws_backdrop_x, (int16_t))
STAND_IN(int32_t, psx_ws_backdrop_value, (int32_t, int, int32_t))
STAND_IN(int, psx_ws_backdrop_kind_at, (const uint32_t*, int, int, int*))
STAND_IN(int, psx_ws_backdrop_preload, ())
STAND_IN(void, psx_ws_backdrop_ring_note,
         (uint32_t, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t))
STAND_IN(int, psx_ws_aspect_cone_site, (const CPUState*, uint32_t, uint32_t, uint32_t, uint32_t*))
STAND_IN(uint32_t, psx_ws_aspect_cone_result, (uint32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t))
STAND_IN(uint32_t, psx_ws_plane_nx, (uint32_t))
STAND_IN(int32_t, psx_ws_x_margin, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_cull_bgez, (uint32_t))
STAND_IN(uint32_t, psx_ws_cull_bltz, (uint32_t))
STAND_IN(uint32_t, psx_ws_cull_bltz_hi, (uint32_t))
STAND_IN(int, psx_ws_cull_bltz_at, (const uint32_t*, int, int))
STAND_IN(uint32_t, psx_ws_cull_slti, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_cull_slti_lower, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_cull_sltiu, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_cull_scale, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_clip_edge_x, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_cull_lui_hi, (uint32_t))
STAND_IN(uint32_t, psx_ws_depth_bound, (uint32_t))
STAND_IN(uint32_t, psx_ws_xclip_bound, (uint32_t))
STAND_IN(uint32_t, psx_ws_cull_sxy_and, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_cull_vxrange, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_masked_reject, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_cull_sltu_band, (uint32_t, uint32_t))
STAND_IN(uint32_t, psx_ws_player_x_bound, (uint32_t))
STAND_IN(uint32_t, psx_ws_screen_x_bound, (uint32_t))
STAND_IN(uint32_t, psx_ws_cull_keep_result, (uint32_t, uint32_t))
STAND_IN(int32_t, psx_ws_activation_margin, ())
STAND_IN(int, psx_ws_func_has_screen_cull, (const uint32_t*, int))
STAND_IN(uint32_t, psx_ws_local_viewport_width, (uint32_t))
STAND_IN(uint32_t, psx_ws_sprite_tag, (uint32_t, CPUState*))
STAND_IN(void, gpu_ws_begin_linked_list, ())
STAND_IN(void, gpu_ws_end_linked_list, ())
STAND_IN(void, gpu_ws_prepass_linked_list, (uint32_t))
STAND_IN(void, gpu_ws_restore_linked_list_rank, (int32_t))
STAND_IN(void, gpu_ws_validate_linked_list_node, (uint32_t, uint32_t))
STAND_IN(void, gpu_ws_validate_linked_list_header, (uint32_t, uint32_t))

// ---- the GPU and the MDEC ----
STAND_IN(void, gpu_write_gp0, (uint32_t))
STAND_IN(uint32_t, gpu_read_gpuread, ())
STAND_IN(void, gpu_set_gp0_source, (uint32_t))
STAND_IN(void, gpu_set_gp0_linked_list_node, (uint32_t, uint32_t))
STAND_IN(void, dma_gpu_ll_start, (DmaGpuLlWalker*, uint32_t, uint32_t))
STAND_IN(void, dma_gpu_ll_cancel, (DmaGpuLlWalker*))
STAND_IN(void, dma_gpu_ll_advance, (DmaGpuLlWalker*, uint32_t, const DmaGpuLlCallbacks*, void*))
STAND_IN(uint32_t, dma_gpu_ll_cycles_to_event, (const DmaGpuLlWalker*))
STAND_IN(uint32_t, mdec_dma_read_word, ())
STAND_IN(bool, mdec_dma_read_ready, ())
STAND_IN(void, mdec_dma_write_word, (uint32_t))
STAND_IN(bool, mdec_dma_write_ready, ())
STAND_IN(uint32_t, mdec_dma_write_words, (const uint32_t*, uint32_t))
STAND_IN(void, mdec_debug_dma_in_start, (uint32_t))
STAND_IN(void, mdec_debug_dma_in_end, (uint32_t, uint32_t))
STAND_IN(void, mdec_debug_dma_out_start, (uint32_t))
STAND_IN(void, mdec_debug_dma_out_end, (uint32_t, uint32_t))

// ---- the CD-ROM drive ----
STAND_IN(uint32_t, cdrom_cycles_to_irq, (uint32_t))
STAND_IN(int, cdrom_load_in_progress, ())
STAND_IN(uint32_t, cdrom_dma_read, ())
STAND_IN(bool, cdrom_dma_ready, ())
STAND_IN(int32_t, cdrom_get_setloc_lba, ())
STAND_IN(uint32_t, cdrom_dma_sector_word_count, ())
STAND_IN(void, cdrom_debug_snapshot, (CdDebugSnapshot*))
STAND_IN(uint32_t, cdrom_debug_copy_last_sector, (uint32_t, uint32_t, uint8_t*, CdLastSectorInfo*))

// ---- the SPU ----
STAND_IN(uint32_t, spu_dma_read, ())
STAND_IN(void, spu_dma_write, (uint32_t))
STAND_IN(void, audio_trace_event, (int, uint32_t, uint32_t))
