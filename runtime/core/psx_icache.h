// Instruction-cache model: stores made while the data cache is isolated
// (SR bit 16) land here instead of memory. The timing model itself joins
// with the instruction-cache work; until then the stores are absorbed.
#pragma once
#include <cstdint>

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
struct CPUState;
// One instruction fetch through the cache model (timing only).
void psx_icache_fetch(CPUState* ctx, uint32_t addr);
