// Shadow-check, capture and code-provider hooks (stub bodies until those modules land).
#include "runtime/overlay/overlay_stubs.h"


void overlay_loader_active_write_check(uint32_t, int) {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
void overlay_loader_shadow_scheduler_escape_fixup() {}
void overlay_loader_shadow_escape_fixup(uint64_t) {}
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

char g_dirty_ram_fatal_msg[128];
int psx_overlay_shadow_diff_active() { return 0; }

const char* overlay_autocompile_degraded_reason() { return nullptr; }

void overlay_autocapture_tick() {}
const CodeProvider* code_provider_active() { return nullptr; }
