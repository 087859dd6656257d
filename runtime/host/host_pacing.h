// Presentation cadence and frame pacing: the period the wall-clock pacer
// waits for (the guest's 59.94 or 50 Hz, or the panel's refresh when it is
// within 2 % of it), whether presents also wait for the panel, and the
// pacer itself, one deadline in performance-counter ticks.
#pragma once
#include <cstddef>
#include <cstdint>

extern double g_guest_frame_period_ms;
extern double g_frame_period_ms;
extern double g_host_refresh_hz;
extern double g_host_refresh_max_hz;
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int g_video_timing_generation_seen;
extern bool g_mod_native_vblank_rate;
extern int g_video_vsync;              // 1 on, 0 off, -1 adaptive, 2 vrr
extern int g_present_vsync_disabled;
extern int g_netplay_vsync_forced_off;
extern int g_frame_interpolation;
extern uint64_t s_frame_pacer;

constexpr double kNtscFramePeriodMs = 1000.0 / 59.94;
constexpr double kPalFramePeriodMs = 20.0;

void sync_guest_cadence_to_video_standard();
// Hands temporal blending to the OpenGL renderer (interpolation on, the
// panel refresh, the requested presents per second, the guest rate and the
// blend) when it is on and OpenGL runs.
void host_interpolation_apply();
void refresh_host_display_cadence(int force_apply, int force_probe);
int present_effective_swap_interval();
int host_driver_vsync_unreliable();
void apply_present_cadence();
int psx_present_vsync_owns_cadence();
int present_should_wall_pace();
void log_present_cadence();
void frame_pacer_wait(uint64_t* pacer, double period_ms);
// The pacer's decision for one wait: advances *pacer and returns the
// deadline to wait for, or 0 when this frame does not wait.
uint64_t frame_pacer_step(uint64_t* pacer, uint64_t now, uint64_t period_ticks);
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);
int psx_display_timing_json(char* buf, int size);
// Parses the settings' VSync word ("on", "vsync", "off", "immediate",
// "adaptive", "vrr"); false for anything else.
bool host_parse_vsync(const char* text, int* out);
