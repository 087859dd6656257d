// The starvation ring of this build: nothing is kept (see starvation_ring.h).
#include "runtime/debug/starvation_ring.h"

#include "runtime/debug/debug_server.h"

void starvation_ring_record(uint32_t, uint32_t, uint32_t) {}
void starvation_watchdog_heartbeat() {}
void starvation_ring_dump(void*, int) {}
void starvation_ring_reset() {}
uint64_t starvation_ring_total() { return 0; }
int starvation_ring_get(uint64_t, void*) { return 0; }
void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
