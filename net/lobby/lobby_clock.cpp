// The lobby's clock (see lobby_clock.h).
#include "net/lobby/lobby_clock.h"

#include "runtime/platform/host_time.h"
#include "runtime/platform/platform_time.h"

namespace {

// Both overrides start null and are tested at each reading, so a test can replace one clock and
// leave the other on the host's.
uint64_t (*s_mono)() = nullptr;
uint64_t (*s_wall)() = nullptr;

}  // namespace

uint64_t lobby_mono_ms() { return s_mono ? s_mono() : psx_host_mono_ms(); }

uint64_t lobby_wall_ms() { return s_wall ? s_wall() : plat_wall_ms(); }

void lobby_set_clock_for_test(uint64_t (*mono_ms)(), uint64_t (*wall_ms)()) {
  s_mono = mono_ms;
  s_wall = wall_ms;
}
