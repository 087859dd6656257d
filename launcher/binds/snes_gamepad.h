// The SNES and N64 gamepad profiles of the binding facade, for two of the
// framework's other consoles.
//
// SNES: the active map of players 1 and 2 lives in the launcher's
// config.ini ([GamepadMap] Controls / ControlsP2: twelve control names in
// config order Up Down Left Right Select Start A B X Y L R, joined by ", ";
// an empty name is unbound), and saved per-gamepad profiles in
// [Controller.<id>] (Controls, Deadzone, Name, NameCustom). Control names
// are those of an Xbox-layout pad ("A", "B", "Lb", "DpadUp", "L2", ...).
// Nothing is cached: every read sees the file as it is now and every change
// is written at once through launcher_ini_kv_write.
//
// N64: saving, renaming and deleting the profile of a player's gamepad in
// the N64 pad-profile store (input.ini beside input.cfg).
//
// Every launcher_binds_* entry point here returns at once unless the active
// profile is "snes" (or "n64" for the N64 ones); this system selects only
// "psx", so they change nothing in it. Players are 1-based in those entry
// points (SNES 1..2, N64 1..8) and 0-based in the snes_gamepad_* operations
// the facade calls. Bad arguments are ignored. Main thread only.
#pragma once

struct LauncherModel;
struct LauncherPadInfo;

constexpr int kSnesGamepadControls = 12;

void snes_gamepad_read_config_order(int player_index, char names[kSnesGamepadControls][48]);
void snes_gamepad_write_config_order(int player_index, const char names[kSnesGamepadControls][48]);
void snes_gamepad_reset_player(int player_index);
// kind 0 clears, 1 an SDL gamepad button (input), 2 an SDL gamepad axis
// (input, value's sign its side; only the triggers' positive side binds).
void snes_gamepad_set_button(LauncherModel* model, int player_index, int screen_button, int kind, int input,
                             int value);
// Display text of a control name ("(unbound)" for an empty one).
void snes_gamepad_label(const char* name, char out[32]);
// One entry of a saved profile; 1 when it is not empty.
int snes_profile_get(const char* gamepad_id, const char* key, char* out, int size);
// Screen button order (the SNES profile's) to config position.
extern const int kSnesUiToGamepadConfig[kSnesGamepadControls];

int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
// Once per frame after polling: connected pads to players 1 and 2, and
// their gamepad names.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPadInfo* pads, int count);

void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);
