// Mod runtime disc services (do-nothing bodies: no mod plan is active).
#include "runtime/mods/mod_disc.h"

uint32_t mod_runtime_disc_extent_start() { return 0; }
uint32_t mod_runtime_disc_sector_count(uint32_t n) { return n; }
int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, size_t) { return 0; }
int mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, size_t) { return 0; }
uint32_t mod_runtime_cdda_track_count() { return 0; }
uint32_t mod_runtime_cdda_track_start(int) { return 0; }
int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, size_t, uint32_t*) { return 0; }
