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
static int s_load_freeze;
void overlay_loader_set_load_freeze(int on) { s_load_freeze = on ? 1 : 0; }
int overlay_loader_load_freeze() { return s_load_freeze; }
void overlay_loader_clear_lazy_miss() {}

int32_t g_call_unit_depth;
void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
char g_dirty_ram_fatal_msg[128];
int psx_overlay_shadow_diff_active() { return 0; }

uint64_t psx_segment_miss_total() { return 0; }
uint64_t psx_segment_miss_unique() { return 0; }
uint32_t overlay_loader_native_inprogress() { return 0; }
void overlay_loader_get_status(OverlayLoaderStatus* out) { *out = OverlayLoaderStatus{}; }
const char* overlay_autocompile_degraded_reason() { return nullptr; }

void overlay_autocapture_tick() {}
const CodeProvider* code_provider_active() { return nullptr; }
