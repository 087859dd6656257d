// Mod memory accessors. Reads go through the guest memory map exactly as a
// guest load would; writes take the host write path, so the stores are
// marked as the host's and not as guest code's. The mod runtime has no
// restricted state in this build, so every access is performed.
#include "runtime/mods/mod_memory.h"

#include "runtime/core/memory.h"

uint32_t psx_mod_read_half(uint32_t addr) { return psx_read_half(addr) & 0xFFFFu; }
uint32_t psx_mod_read_word(uint32_t addr) { return psx_read_word(addr); }
uint32_t psx_mod_read_byte(uint32_t addr) { return psx_read_byte(addr) & 0xFFu; }
void psx_mod_write_half(uint32_t addr, uint16_t value) { psx_host_write_half(addr, value); }
void psx_mod_write_word(uint32_t addr, uint32_t value) { psx_host_write_word(addr, value); }
