// Host side of the controller ports: which host device drives each of the
// four player slots, how gamepads are opened and re-found, which pad device
// SIO shows for a slot, the mod-decided controller mode, capture of one
// slot's pad and the per-frame sampling of all offline slots into SIO.
// Main (emulation) thread only.
#pragma once
#include <cstdint>

#include "runtime/sio/jogcon_ffb.h"

namespace sdl3 {
struct Gamepad;
}

constexpr int kPlayerSlots = 4;

enum PlayerKind : uint32_t { kPlayerNone = 0, kPlayerKeyboard = 1, kPlayerGamepad = 2 };

struct PlayerInput {
    uint32_t kind = kPlayerNone;
    char device_guid[40] = {};
    uint32_t mode = 1;  // 1 analog, 2 digital
    int32_t deadzone = 3277;
    sdl3::Gamepad* gamepad = nullptr;
    int32_t instance = -1;
    int32_t remembered_instance = -1;
    uint8_t rumble_large = 0, rumble_small = 0;
    uint8_t rumble_sent = 0;
    uint8_t rumble_failed = 0;
    uint8_t wheel = 0;
    PsxJogconHaptic jogcon_haptic;
    int16_t last_constant_level = 0, last_spring_level = 0;
    uint32_t force_active = 0;
    uint8_t haptic_flag = 0;
};

// One pad as SIO and netplay exchange it. For negCon the stick bytes carry
// twist, L, I, II in the order lx, ly, rx, ry.
struct PsxNetPad {
    uint16_t buttons = 0xFFFF;
    uint8_t lx = 0x80, ly = 0x80, rx = 0x80, ry = 0x80;
    uint8_t type = 0;
    uint8_t valid = 0;
};

struct PadSources {
    uint8_t own_device;
    uint8_t keyboard;
    uint8_t any_gamepad;
};

struct PSXModControllerPolicyQuery {
    uint32_t struct_size;  // 48
    uint32_t player;       // 1-based
    uint32_t slot;         // 0-based
    uint32_t mode;
    uint32_t host_mode;
    uint32_t left_stick_active;
    uint32_t dpad_active;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
};
using PSXModControllerPolicyFn = uint32_t (*)(const PSXModControllerPolicyQuery* query);

struct ModControllerPolicy {
    PSXModControllerPolicyFn callback;
    int32_t initial_mode;
    int32_t config_capable;
};

extern PlayerInput g_players[kPlayerSlots];
extern int32_t g_offline_pad_count;
extern ModControllerPolicy g_mod_controller_policy[kPlayerSlots];
extern int32_t g_mod_controller_mode_override[kPlayerSlots];
extern uint32_t g_p1_claimed_buttons;
extern uint32_t g_p1_claim_latched;
extern uint32_t g_direct_shortcut_allowed;

// Session-start helper: kind and wanted GUID from a player's input source
// text ("", "none", "keyboard", "auto", "gamepad", "controller" or a GUID).
void player_input_apply_source(PlayerInput* player, const char* source);
// Back to the initial slot values (tests and shutdown).
void player_input_reset_all();

void refresh_player_devices();
void close_player(PlayerInput* player);
int assert_sio_pad_profile(int slot, int force_connected);
uint32_t effective_player_mode_for_sio(const PlayerInput* player, int slot);
int32_t psx_sdl_joystick_id_for_index(int index);
int p1_host_axis_value(void* user, int axis);
int netplay_sdl_start_held(int slot);
uint32_t controller_policy_resolve_mode(int slot, uint32_t player_number, uint32_t host_mode, PadSources sources,
                                        const PlayerInput* player, uint16_t buttons, const uint8_t sticks[4]);
int capture_pad_slot_view(int slot, PsxNetPad* pad, int type_only, int force_sticks);
int capture_pad_slot_exclusive(int slot, PsxNetPad* pad, int sio_slot);
int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]);
int psx_mod_set_controller_mode_override(uint32_t slot, uint32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t slot, PSXModControllerPolicyFn callback, uint32_t initial_mode,
                                               uint32_t config_capable);
void sample_pad_into_sio();
void apply_input_override_to_sio(uint16_t word);
void env_pad_hold_apply();
// 1 and the PSX_HOLD_PADS word of port 0 or 1 when the variable gives one.
int env_pad_hold_word(int port, uint16_t* word);
int dev_any_input_enabled();
void dev_any_controller_sticks(uint8_t out[4]);

// Trigger report for a slot: flags (bit 0 gamepad open, bit 1 left trigger,
// bit 2 right trigger) and the triggers as 0..255.
void player_host_extras(int slot, uint32_t* flags, uint32_t* left, uint32_t* right);
// The keyboard state the sampling reads; tests replace it (null restores SDL's).
void player_input_set_keyboard_state(const uint8_t* keys);
const uint8_t* player_input_keyboard_state();
// Drops cached environment switches so tests can set them again.
void player_input_reload_env();
