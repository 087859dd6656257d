// Overlay, lockstep and interpreter hooks (stub bodies until those modules land).
#include "runtime/overlay/overlay_stubs.h"

int g_ls_mode;
int g_ls_suppress_record;
int g_ls_replay_active;
uint32_t ls_read_hook(uint32_t, int, uint32_t) { return 0; }
void ls_write_hook(uint32_t, int, uint32_t) {}
void ls_shadow_record_unreplayable() {}
void ls_note_exception_entry() {}

void (*g_overlay_flush_pending_cycles)();
void overlay_loader_note_code_write() {}
void overlay_loader_active_write_check(uint32_t, int) {}
void overlay_loader_resync_validation_after_restore() {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
void overlay_loader_shadow_scheduler_escape_fixup() {}
void overlay_loader_shadow_escape_fixup(uint64_t) {}
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

int32_t g_call_unit_depth;
void dirty_ram_irq_ambient_resync_after_restore() {}
void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// Interpreter: nothing is interpreted until it lands (every target is "not
// handled", so the dispatcher reports it as unknown).
int g_dirty_interp_active;
int g_exec_phase;
uint32_t g_dirty_safe_resume_pc;
int g_cosim_dirty_pump_site;
uint64_t g_async_rfe_fire_count;
uint64_t g_sentinel_reach_traps;
uint32_t g_sentinel_reach_async;
char g_dirty_ram_fatal_msg[128];
int dirty_ram_dispatch(CPUState*, uint32_t, uint32_t) { return kDirtyRamNotHandled; }
void dirty_ram_ld_delay_discard() {}

// BIOS backend registry: activation and the two dispatch slots only.
BiosBackendDesc* psx_bios_active;
BiosImageDesc psx_bios_image;
const BiosKernelBody* psx_bios_kernel_bodies;
uint32_t psx_bios_kernel_body_count;
const BiosKernelPatchRange* psx_bios_kernel_patch_ranges;
uint32_t psx_bios_kernel_patch_range_count;
void psx_bios_hle_configure(int hle_on, int boot_skip_on);

int psx_bios_activate(BiosBackendDesc* backend) {
  if (!backend || !backend->image) return 0;
  psx_bios_active = backend;
  psx_bios_image = *backend->image;
  psx_bios_kernel_bodies = backend->kernel_bodies;
  psx_bios_kernel_body_count = backend->kernel_body_count;
  psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
  psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
  psx_bios_hle_configure(0, 0);
  return 1;
}
BiosBackendDesc* psx_bios_bundled() {
  for (uint32_t i = 0; i < psx_bios_builtin_registry_count; i++)
    if (psx_bios_builtin_registry[i] && psx_bios_builtin_registry[i]->image &&
        psx_bios_builtin_registry[i]->image->bundled)
      return psx_bios_builtin_registry[i];
  return nullptr;
}
uint32_t psx_dispatch(CPUState* ctx, uint32_t addr) {
  BiosBackendDesc* b = psx_bios_active;
  return b && b->dispatch ? b->dispatch(ctx, addr) : 0;
}
uint32_t psx_dispatch_call(CPUState* ctx, uint32_t addr, uint32_t ret) {
  BiosBackendDesc* b = psx_bios_active;
  return b && b->dispatch_call ? b->dispatch_call(ctx, addr, ret) : 0;
}

// The interpreter's decode bitmaps (cleared by code-page tracking).
uint32_t g_dirty_ram_dispatch_pc_bitmap[kDirtyRamWordBitmapWords];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][kDirtyRamWordBitmapWords];
uint32_t g_dirty_ram_exec_pc_bitmap[kDirtyRamWordBitmapWords];
uint32_t g_dirty_ram_exec_page_bitmap[kDirtyRamPageBitmapWords];
