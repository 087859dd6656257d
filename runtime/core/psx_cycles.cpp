// Guest cycle clock (seed: the two clock words).
#include "runtime/core/psx_cycles.h"

uint64_t psx_cycle_count;
uint64_t psx_next_service_cycle;
