// Overlay loader, capture and code-provider hooks (stub bodies until those modules land).
#include "runtime/overlay/overlay_stubs.h"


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
char g_dirty_ram_fatal_msg[128];
int psx_overlay_shadow_diff_active() { return 0; }

uint32_t overlay_loader_native_inprogress() { return 0; }
void overlay_loader_get_status(OverlayLoaderStatus* out) { *out = OverlayLoaderStatus{}; }
const char* overlay_autocompile_degraded_reason() { return nullptr; }

void overlay_autocapture_tick() {}
const CodeProvider* code_provider_active() { return nullptr; }
