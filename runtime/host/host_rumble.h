// Controller rumble and JogCon force feedback, once per VBlank: the rumble
// the guest asked of each pad (plus a mod's request) goes to the player's
// host gamepad, and a JogCon's motor commands become constant-force and
// spring effects on the host wheel.
#pragma once
#include <cstdint>

struct ModRumbleRequest {
    uint8_t on;
    uint8_t strength;
    uint8_t active;
    uint32_t vblank;  // g_rumble_vblank when the request was made
};

// One entry per pad port.
extern ModRumbleRequest g_mod_rumble[4];
// VBlanks counted by update_controller_rumble.
extern uint32_t g_rumble_vblank;

// The VBlank step: JogCon force feedback and rumble for the four players.
void update_controller_rumble();
// PSX_RUMBLE_TRACE (read once): every change is printed, and the step also
// runs headless.
int psx_rumble_trace_enabled();

// The per-slot halves of the step (slot 0..3), given the pad's state.
void jogcon_ffb_slot_apply(int slot, uint8_t command, uint8_t strength);
void rumble_slot_apply(int slot, uint8_t small_motor, uint8_t large_motor);
