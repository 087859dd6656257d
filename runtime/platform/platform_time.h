// Host time: a monotonic clock and sleeps.
//
// The one place the runtime asks the operating system what time it is. Every
// pacing and timeout decision uses plat_time_ns (never the wall clock), so a
// clock change on the host cannot stall or race the guest.
#pragma once
#include <cstdint>

// Nanoseconds on a monotonic clock with an arbitrary origin.
uint64_t plat_time_ns();
// Microseconds on the same clock.
inline uint64_t plat_time_us() { return plat_time_ns() / 1000u; }
// Sleeps at least the given number of microseconds (0 yields the CPU).
void plat_sleep_us(uint64_t us);
// Waits until the monotonic clock reaches deadline_ns: sleeps while more than
// spin_threshold_ns remain, then spins. This is how frame pacing gets sub-ms
// accuracy without burning a core for the whole frame.
void plat_wait_until_ns(uint64_t deadline_ns, uint64_t spin_threshold_ns);
// Milliseconds since 1970-01-01 UTC on the wall clock (for time stamps that
// leave the process; never for time-outs).
uint64_t plat_wall_ms();
