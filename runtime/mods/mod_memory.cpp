// Mod memory accessors. Reads go through the guest memory map exactly as a
// guest load would; writes take the host write path, so the stores are
// marked as the host's and not as guest code's.
//
// Inside a host-output scope (a plugin that only shapes the host's output)
// the accessors are restricted: a read peeks the word that contains the
// address, without the side effects a device register read has (0 when the
// peek fails), and a write does nothing.
#include "runtime/mods/mod_memory.h"

#include "runtime/core/memory.h"
#include "runtime/mods/mod_runtime.h"

namespace {

// The restricted read: the containing word, shifted to the address's lane.
uint32_t peek_lane(uint32_t addr) {
  uint32_t word = 0;
  if (!psx_peek_word(addr & ~3u, &word)) return 0;
  return word >> (8 * (addr & 3u));
}

}  // namespace

uint32_t psx_mod_read_half(uint32_t addr) {
  if (psx_mod_host_output_scope()) return peek_lane(addr) & 0xFFFFu;
  return psx_read_half(addr) & 0xFFFFu;
}
uint32_t psx_mod_read_word(uint32_t addr) {
  if (psx_mod_host_output_scope()) return peek_lane(addr);
  return psx_read_word(addr);
}
uint32_t psx_mod_read_byte(uint32_t addr) {
  if (psx_mod_host_output_scope()) return peek_lane(addr) & 0xFFu;
  return psx_read_byte(addr) & 0xFFu;
}
void psx_mod_write_half(uint32_t addr, uint16_t value) {
  if (psx_mod_host_output_scope()) return;
  psx_host_write_half(addr, value);
}
void psx_mod_write_word(uint32_t addr, uint32_t value) {
  if (psx_mod_host_output_scope()) return;
  psx_host_write_word(addr, value);
}
