// Host span ring: timed host work (disc reads and the like) that the debug
// server reads. (Do-nothing recording until the debug server lands; the
// clock is real so callers can rely on it.)
#pragma once
#include <cstdint>

enum : int { kHostSpanAutocapture = 1, kHostSpanProviderPoll = 2, kHostSpanDiscRead = 16 };  // "disc_read"; the tag is the LBA

// Host clock in microseconds, counted from its first reading.
uint64_t host_span_begin();
// Records a span of at least 50 us; the result may be ignored.
int host_span_end(int kind, uint64_t start_us, uint32_t tag);
// Marks the start of host frame `frame` in the span ring.
void host_frame_stamp(uint64_t frame, uint32_t dirty_insns, uint32_t tag);
