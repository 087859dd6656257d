// Guest memory as the native mod interface sees it: single halves and words
// read and written through the guest memory map, on the emulation thread.
#pragma once
#include <cstdint>

uint32_t psx_mod_read_half(uint32_t addr);  // zero-extended; callers sign-extend as they need
uint32_t psx_mod_read_word(uint32_t addr);
uint32_t psx_mod_read_byte(uint32_t addr);  // zero-extended
void psx_mod_write_half(uint32_t addr, uint16_t value);
void psx_mod_write_word(uint32_t addr, uint32_t value);
