// Input sources and binding capture: where each of the eight players' input
// comes from (nothing, the keyboard, keyboard and mouse, or one gamepad),
// the pad mode, the stick dead zone, the mouse and gyro settings, and the
// state of an interactive binding capture with its "Map All" sequence.
//
// A screen starts one capture (a button's key slot, a gamepad input, an
// assist-tool action, a hotkey or a 3D camera action); the frame loop turns
// the next fitting key or pad input into a binding (through the binding
// facade, or launcher_model_set_captured_key/_pad when the host keeps the
// bindings) and then ends the capture: launcher_model_map_all_advance while
// Map All runs, else launcher_model_cancel_capture. While Map All waits for
// release the frame loop ignores pad input until the player's pad is at
// rest, then clears map_all_wait_release.
//
// Pad codes (pad_binds, assist_pad_binds): 0 unbound, b + 1 for SDL gamepad
// button b, 100 + 2a for axis a pushed negative, 101 + 2a positive, and
// 1000 + mask for a chord of buttons. Key codes: 0 unbound, SDL scancodes,
// 513..517 mouse buttons 1..5.
//
// Players are indices 0..7, clamped. Out-of-range buttons, slots, hotkeys,
// camera and assist actions, and a null model, are ignored. Main thread
// only; the formatted labels reuse one static buffer each.
#pragma once

struct LauncherModel;

// ---- Sources and settings --------------------------------------------------------

// source < 0 means none, above 2 becomes 2 (gamepad). For a gamepad the
// instance, name (null: "Gamepad", at most 63 characters) and id (null:
// empty, at most 39) are stored; otherwise they are cleared. The pad mode
// then follows the source.
void launcher_model_set_source(LauncherModel* model, int player, int source, unsigned instance, const char* name,
                               const char* id);
// Player 1 on the keyboard, with the mouse when on (only when the host
// offers the mouse).
void launcher_model_set_mouse_source(LauncherModel* model, int on);
int launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel* model, int player);
void launcher_model_set_deadzone(LauncherModel* model, int player, int percent);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int button, int input);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
// Turning skip-launcher off is immediate; turning it on asks first.
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

// ---- Capture ------------------------------------------------------------------------

void launcher_model_begin_capture(LauncherModel* model, int button);
void launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int action, int pad);
void launcher_model_set_captured_key(LauncherModel* model, int key_code);
void launcher_model_set_captured_pad(LauncherModel* model, int pad_code);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int action, int button);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int action);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);

// ---- Labels ---------------------------------------------------------------------------

const char* launcher_model_player_src_label(const LauncherModel* model, int player);
const char* launcher_model_freq_label(const LauncherModel* model);   // "%d Hz"
const char* launcher_model_scale_label(const LauncherModel* model);  // "%dx"
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
const char* launcher_view_name(int index);
// The user text of a netplay start error code, or null for codes without one.
const char* launcher_model_relay_error_text(const char* code, int flag);
