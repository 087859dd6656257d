// Capture hooks (stub bodies until overlay capture lands).
#include "runtime/overlay/overlay_stubs.h"


void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

char g_dirty_ram_fatal_msg[128];

void overlay_autocapture_tick() {}
