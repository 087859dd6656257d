// Starvation ring: where the runtime would note guest code that starves the
// host of frames. It keeps nothing in this build: every operation does
// nothing, the total is 0 and a lookup finds nothing. The watchdog check and
// the pc sample the scheduler calls are declared in debug_server.h.
#pragma once
#include <cstdint>

void starvation_ring_record(uint32_t kind, uint32_t a, uint32_t b);
void starvation_watchdog_heartbeat();
void starvation_ring_dump(void* file, int count);
void starvation_ring_reset();
uint64_t starvation_ring_total();
int starvation_ring_get(uint64_t seq, void* out);
