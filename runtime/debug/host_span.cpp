// Host span ring. The clock is real; recording is a no-op until the debug
// server that reads the ring lands.
#include "runtime/debug/host_span.h"

#include "runtime/platform/platform_time.h"

static uint64_t s_origin_us;

uint64_t host_span_begin() {
  uint64_t now = plat_time_us();
  if (s_origin_us == 0) s_origin_us = now ? now : 1;
  return now - s_origin_us;
}

int host_span_end(int, uint64_t, uint32_t) { return 0; }
void host_frame_stamp(uint64_t, uint32_t, uint32_t) {}
