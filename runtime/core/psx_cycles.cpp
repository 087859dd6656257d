// Guest cycle clock (seed: the two clock words).
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_latency.h"

uint64_t psx_cycle_count;
uint64_t psx_next_service_cycle;

// GTE latency (stand-in until the latency model lands): no stall.
uint32_t psx_gte_cmd_latency(uint32_t) { return 0; }
void psx_gte_set(CPUState*, uint32_t) {}
