// Inert latency ring (see latency_ring.h).
#include "runtime/debug/latency_ring.h"

void latency_ring_frame_begin() {}
void latency_ring_mark(int) {}
void latency_ring_restamp_input() {}
void latency_ring_set_present_mode(int) {}
void latency_ring_set_backend(const char*) {}
