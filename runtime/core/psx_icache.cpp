// Instruction-cache model (isolated stores absorbed until the model lands).
#include "runtime/core/psx_icache.h"

void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}
void psx_icache_fetch(CPUState*, uint32_t) {}
