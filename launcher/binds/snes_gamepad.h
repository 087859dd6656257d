// The SNES gamepad configuration of the binding facade: the active map of
// players 1 and 2 (config.ini's [GamepadMap] Controls / ControlsP2, twelve
// control names in config order Up Down Left Right Select Start A B X Y L R)
// and the saved per-gamepad profiles ([Controller.<id>]). Reached only under
// the "snes" profile. Player indices are 0-based here.
//
// Main thread only.
#pragma once

struct LauncherModel;

constexpr int kSnesGamepadControls = 12;

void snes_gamepad_read_config_order(int player_index, char names[kSnesGamepadControls][48]);
void snes_gamepad_write_config_order(int player_index, const char names[kSnesGamepadControls][48]);
void snes_gamepad_reset_player(int player_index);
void snes_gamepad_set_button(LauncherModel* model, int player_index, int screen_button, int kind, int input,
                             int value);
void snes_gamepad_label(const char* name, char out[32]);
int snes_profile_get(const char* gamepad_id, const char* key, char* out, int size);
// Screen button order (the SNES profile's) to config position.
extern const int kSnesUiToGamepadConfig[kSnesGamepadControls];
