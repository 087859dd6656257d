// POSIX host time services (see host_time.h). The performance counter is the
// monotonic clock in nanoseconds, so its frequency is 1e9 and never fails;
// sleeps are nanosleep, which already has sub-millisecond resolution here.
#include "runtime/platform/host_time.h"

#include "runtime/platform/platform_time.h"

#include <cstring>

// Supplies one nanosecond clock for timestamps and frame pacing, plus the start-up choice between
// game mode and desktop. The paced wait reads the counter again after each sleep, so a short or
// long sleep corrects itself on the next turn. Deadlines and periods must be in ticks of this
// counter.
uint64_t psx_host_perf_counter() { return plat_time_ns(); }
uint64_t psx_host_perf_frequency() { return 1000000000ull; }

uint64_t psx_host_mono_ms() { return plat_time_ns() / 1000000ull; }

void psx_host_sleep_micros(uint32_t us) {
    if (us == 0) return;
    plat_sleep_us(us);
}

void psx_host_sleep_ms(uint32_t ms) {
    if (ms == 0) return;
    // The cap bounds one call to 1,000,000,000 microseconds.
    if (ms > 1000000u) ms = 1000000u;
    plat_sleep_us(uint64_t(ms) * 1000u);
}

uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t period) {
    if (deadline == 0 || frequency == 0 || period == 0) return 0;
    uint64_t start = psx_host_perf_counter();
    if (start >= deadline) return 0;
    // Never wait more than one period from now.
    if (deadline - start > period) deadline = start + period;
    for (;;) {
        uint64_t now = psx_host_perf_counter();
        if (now >= deadline) return now - start;
        uint64_t left_us = (deadline - now) * 1000000ull / frequency;
        // With 2,000,000 ticks left at 1e9 per second, left_us is 2000 and the sleep is 1800; the
        // last stretch spins, because a sleep may overrun.
        if (left_us > 300) psx_host_sleep_micros(uint32_t(left_us - 200));
    }
}

int psx_game_mode_detect(const GameModeEnvironment* env, const char** reason) {
    const char* why;
    int on;
    if (!env) {
        why = "no environment";
        on = 0;
    } else if (env->command_line == 0 || env->command_line == 1) {
        on = env->command_line;
        why = on ? "--game-mode" : "--no-game-mode";
    } else if (env->explicit_setting && env->explicit_setting[0]) {
        why = "PSX_GAME_MODE";
        // Only the exact text "0" turns it off, so "false" turns it on; an empty value falls
        // through to the session checks.
        on = std::strcmp(env->explicit_setting, "0") != 0;
    } else if ((env->desktop && std::strstr(env->desktop, "gamescope")) ||
               (env->gamescope_display && env->gamescope_display[0])) {
        why = "gamescope session";
        on = 1;
    } else if (env->gamepad_ui && std::strcmp(env->gamepad_ui, "1") == 0) {
        why = "Steam gamepad session";
        on = 1;
    } else {
        why = "desktop";
        on = 0;
    }
    // The reason is a string literal, so the caller must not free it.
    if (reason) *reason = why;
    return on;
}
