// Requests from mods that change pacing and presentation for one session:
// the guest VBlank rate, presentation-only frame interpolation, the movie
// skip, load acceleration, disc speed, host rumble, 60 FPS smoothing and
// save-state blocking. Each setter validates its arguments and prints what
// it selected (standard output) and returns 1, or prints the rejection
// (standard error) and returns 0 with nothing changed.
#pragma once
#include <cstdint>

// Load acceleration and disc speed stored by the mods (-1: no request).
extern int g_mod_load_wall_multiplier;
extern int g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor;
extern int g_mod_disc_instant_rate;
// Frame interpolation: presents per second (0 the panel's refresh), the
// source (0 every VBlank, 1 guest frame flips) and the blend.
extern int g_frame_interpolation_fps;
extern int g_frame_interpolation_source;
extern int g_frame_interpolation_blend;

int psx_mod_set_native_vblank_rate(uint32_t rate);
int psx_mod_set_frame_interpolation(uint32_t presents_per_second);
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
int psx_mod_set_frame_interpolation_source(uint32_t source);
int psx_mod_set_auto_skip_fmv(uint32_t on);
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_host_rumble(uint32_t port, int on, uint32_t strength);
int psx_smooth_60fps_set(int on);
int psx_mod_set_savestate_blocked(int blocked);

// The pad port a rumble request for port goes to: -1 when it is ignored
// (a netplay match re-runs frames or the port is not the local seat's),
// the local input player during a match (0 when that is not below 4), else
// the port itself.
int mod_rumble_target_port(uint32_t port, int netplay, int resimulating, uint32_t local_port,
                           uint32_t input_player);

// Session start, before the mods are activated: everything a mod setter
// changed goes back to the baseline saved at the first session start, the
// requests are cleared and load turbo is off.
void host_mod_requests_session_start();
// After the mods are activated: a stored load acceleration switches load
// turbo on, a stored disc speed reaches the drive.
void host_mod_requests_apply();
