// Host time services shared by the presentation, netplay and lobby code: a
// monotonic millisecond clock, short sleeps, the precise wait of the frame
// pacer, and the decision whether the program starts in game mode
// (fullscreen) because of its environment or command line.
#pragma once
#include <cstdint>

// Milliseconds on the performance counter (counter x 1000 / frequency).
uint64_t psx_host_mono_ms();
// Sleeps about the given time; returns at once for 0. Never spins.
void psx_host_sleep_micros(uint32_t us);
// Same in milliseconds; values above 1000000 sleep 1000000 ms.
void psx_host_sleep_ms(uint32_t ms);
// The performance counter and its frequency (ticks per second).
uint64_t psx_host_perf_counter();
uint64_t psx_host_perf_frequency();
// Waits until the performance counter reaches deadline, never longer than
// one period from now: sleeps (remaining - 200 us) in slices while more than
// 300 us remain, spins the rest. Returns the ticks waited (0 at once when an
// argument is 0 or the deadline has passed).
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t period);

struct GameModeEnvironment {
    const char* explicit_setting = nullptr;  // PSX_GAME_MODE
    const char* desktop = nullptr;           // XDG_CURRENT_DESKTOP
    const char* gamescope_display = nullptr; // GAMESCOPE_WAYLAND_DISPLAY
    const char* gamepad_ui = nullptr;        // SteamGamepadUI
    int32_t command_line = -1;               // 1 --game-mode, 0 --no-game-mode, -1 neither
};
// 1 for game mode, 0 for desktop; the reason goes to *reason when given.
int psx_game_mode_detect(const GameModeEnvironment* env, const char** reason);
