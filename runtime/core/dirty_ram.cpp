// Code-page tracking (notifications absorbed until the tracker lands).
#include "runtime/core/dirty_ram.h"

void dirty_ram_note_store(uint32_t, int, uint32_t) {}
void dirty_ram_mark_executable_range(uint32_t, uint32_t) {}
void dirty_ram_reset_for_boot() {}
void psx_kernel_bless_reset_for_boot() {}
