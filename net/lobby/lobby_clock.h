// The lobby's clock: monotonic milliseconds for every lobby time-out and
// interval (stash expiry, probe and ping intervals, advertisement deadline)
// and wall-clock milliseconds for lifetimes the server states in seconds
// (TURN credentials).
//
// By default the monotonic clock is the host's (psx_host_mono_ms) and the
// wall clock the system's. Tests put their own clocks in so that lobby
// time-outs pass without sleeping; they do so before the lobby is pumped.
// Read on the thread that pumps the lobby.
#pragma once
#include <cstdint>

uint64_t lobby_mono_ms();
uint64_t lobby_wall_ms();
// Tests: later readings answer mono_ms() and wall_ms(); null restores the
// host's clock of that kind.
void lobby_set_clock_for_test(uint64_t (*mono_ms)(), uint64_t (*wall_ms)());
