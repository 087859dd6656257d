// Analog stick conversion and JogCon force feedback through host haptics.
//
// Every analog stick the host reads goes through psx_stick_to_dualshock. The
// force-feedback backend opens a wheel's haptic device with a constant-force
// and a spring effect and plays force commands the host frame derives from
// the JogCon motor command. Main thread only.
#pragma once
#include <cstdint>

namespace sdl3 {
struct Haptic;
struct Joystick;
}

struct PsxJogconHaptic {
    sdl3::Haptic* device = nullptr;
    int32_t constant_id = -1;
    int32_t spring_id = -1;
};

struct PsxJogconFfb {
    int16_t constant_level;  // 0 stops the constant force
    int16_t spring_coeff;    // 0 stops the spring
};

struct PsxJogconHapticBackend {
    PsxJogconHaptic* context;
    void (*play)(void* context, const PsxJogconFfb* command, uint32_t duration_ms);
    void (*stop)(void* context);
};

extern uint8_t g_jogcon_ffb;
extern uint8_t g_jogcon_ffb_invert;

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
int psx_jogcon_haptic_open(PsxJogconHaptic* haptic, sdl3::Joystick* joystick);
void psx_jogcon_haptic_close(PsxJogconHaptic* haptic);
PsxJogconHapticBackend* psx_jogcon_haptic_backend(PsxJogconHapticBackend* out, PsxJogconHaptic* haptic);
void ffb_play(void* context, const PsxJogconFfb* command, uint32_t duration_ms);
void ffb_stop(void* context);
void psx_jogcon_ffb_set_player_enabled(int enabled);

// The haptic calls the backend makes; tests install a fake device (null
// restores the host's haptics).
struct PsxHapticOps {
    sdl3::Haptic* (*open)(sdl3::Joystick* joystick);
    void (*close)(sdl3::Haptic* device);
    bool (*supports)(sdl3::Haptic* device, uint32_t type);
    int (*create)(sdl3::Haptic* device, uint32_t type, uint32_t length_ms, int16_t level);
    bool (*update_and_run)(sdl3::Haptic* device, int id, uint32_t type, uint32_t length_ms, int16_t level);
    bool (*stop)(sdl3::Haptic* device, int id);
    bool (*stop_all)(sdl3::Haptic* device);
};
void psx_jogcon_set_haptic_ops(const PsxHapticOps* ops);
int psx_jogcon_ffb_player_enabled();
