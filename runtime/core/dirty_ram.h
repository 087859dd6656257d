// Code-page tracking: the record of guest stores that change translated
// code. The RAM store path notifies every store here; the tracker itself
// (dirty pages, text image, kernel bless, overlay watch) joins with the
// code-page work, until then every notification is absorbed.
#pragma once
#include <cstdint>

void dirty_ram_note_store(uint32_t ram_offset, int size, uint32_t value);
void dirty_ram_mark_executable_range(uint32_t addr, uint32_t length);
void dirty_ram_reset_for_boot();
void psx_kernel_bless_reset_for_boot();
