// PlayStation pad sources of the binding facade: a player whose source is a
// gamepad is tied to one physical pad by that pad's GUID string (its
// gamepad id), and input.ini keeps one profile per id (name, whether the
// user chose it, dead zone, mapping). This module gives gamepad players
// without a pad a connected pad or a known profile, keeps each player's
// pad name and instance id current from the frame loop's pad list, applies,
// saves, renames and deletes profiles, and at Play writes the final
// profile of every gamepad player for the game.
//
// A name is generic when it is empty or "Gamepad"; the generated name of an
// id is "Controller <id>" for ids under 8 characters, else "Controller …"
// and its last 8. Everything acts only under the "psx" profile; players are
// 1..8 where said, else indices 0..7. Main thread only.
#pragma once

struct LauncherModel;
struct LauncherPadInfo;

// Fills the generic gamepad names of players on a gamepad from their
// input.ini profiles (at load and whenever the controller page is drawn).
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
// Once per frame after polling (pads may be null, count below 1: none).
// Writes input.ini only when a pad's name changed.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadInfo* pads, int pad_count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* new_name);
// Removes the profile; every player on that gamepad goes to the keyboard.
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* id_out, int id_size, char* name_out, int name_size);
int launcher_binds_psx_name_is_custom(const char* id);
// The hand-off at Play or relaunch: every gamepad player gets a pad when one
// is connected and its profile saved.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadInfo* pads, int pad_count);

// The generated name of a gamepad id into out ("Controller" for an empty id).
void launcher_pad_generated_name(const char* id, char* out, int size);
