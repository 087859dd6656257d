// The binding facade: the one layer through which the launcher reads and
// changes key and pad bindings, whichever console's binding store serves the
// active profile, keeping the display texts in the model. It also owns the
// hotkey texts of config.ini's [KeyMap] section and the launcher's one INI
// key writer.
//
// Key codes: 0 unbound, 1..512 SDL scancodes, 513..517 mouse buttons 1..5.
// Players are 1..8 here. Every change is written to its file at once.
//
// Main thread only.
#pragma once

struct LauncherModel;

// The binding file of the active profile and the file of the [KeyMap]
// hotkeys, as handed to launcher_binds_load (kept, not copied; null or
// empty means each profile's default name, and "config.ini").
extern const char* g_launcher_keybinds_path;
extern const char* g_launcher_config_path;

// Called once by the run sequence after the model is initialised: sets the
// binding file paths (config.ini and keybinds.ini; null for the defaults),
// initialises the active profile's store and fills the model's binding and
// hotkey texts from the files.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
// Rebuilds the binding texts of players 1..8.
void launcher_binds_refresh(LauncherModel* model);
// Rebuilds the binding texts of one player (1..8) from the active store.
void reload_player_display(LauncherModel* model, int player);
// The files the stores live in, from the paths given to launcher_binds_load
// (computed afresh on each call; the text stays valid until the next call):
// the PlayStation gamepad profiles (input.ini beside keybinds.ini), the N64
// pad profiles (input.ini beside input.cfg) and the launcher's config.ini.
const char* launcher_binds_psx_pad_path();
const char* launcher_binds_n64_pad_path();
const char* launcher_binds_config_path();
void launcher_binds_set_button(LauncherModel* model, int player, int button, int key_code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int key_code);
// kind 0 clears, 1 a gamepad button (index), 2 an axis (index, direction
// 1 positive, -1 negative).
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int kind, int index, int direction);
void launcher_binds_set_field(LauncherModel* model, int player, int input, int value_a, int kind, int value_b);
void launcher_binds_reset_player(LauncherModel* model, int player);
// hotkey 0..17; key an SDL keycode (0 unbinds); modifiers SDL modifier bits.
void launcher_binds_set_hotkey(LauncherModel* model, int hotkey, int key, int modifiers);
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_set_camera(LauncherModel* model, int action, int key_code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_set_zapper(int mouse_aim, int crosshair);
// Sets one key of one section of an INI file, keeping every other line:
// replaces the key's line (or its commented-out form), else inserts it
// after the section's last non-blank line, else appends the section.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

