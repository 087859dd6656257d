// POSIX implementation of the host clock (clock_gettime with CLOCK_MONOTONIC).
#include "runtime/platform/platform_time.h"

#include <time.h>
#include <sched.h>

// Reads the monotonic and wall clocks and builds the waits on the first; the deadline wait rereads
// that clock on every pass, so it returns only once the deadline is reached.
uint64_t plat_time_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void plat_sleep_us(uint64_t us) {
  if (us == 0) {
    sched_yield();
    return;
  }
  struct timespec req;
  req.tv_sec = (time_t)(us / 1000000u);
  req.tv_nsec = (long)(us % 1000000u) * 1000;
  // An interrupted nanosleep writes the unslept time back into req, so the next pass sleeps only
  // the remainder.
  while (nanosleep(&req, &req) != 0) {
  }
}

void plat_wait_until_ns(uint64_t deadline_ns, uint64_t spin_threshold_ns) {
  for (;;) {
    uint64_t now = plat_time_ns();
    if (now >= deadline_ns) return;
    uint64_t left = deadline_ns - now;
    if (left > spin_threshold_ns) {
      // With 5,000,000 ns left and a threshold of 1,000,000, this sleeps 4000 us.
      plat_sleep_us((left - spin_threshold_ns) / 1000u);
    } else {
      sched_yield();
    }
  }
}

uint64_t plat_wall_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}
