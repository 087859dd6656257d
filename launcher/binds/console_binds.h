// Binding stores of the framework's other consoles, reached by the binding
// facade only under their profiles: the N64 store (input.cfg, two slots per
// input for the keyboard and the shared gamepad), the NES store
// (keybinds.ini: four players' keys, the zapper options, twelve 3D-camera
// keys), the Genesis store (settings.ini's [input.pN] sections) and the Game
// Boy store (runtime_prefs.ini's keyboard.* entries). Each loads lazily on
// first use and writes after every change, through a temporary file and a
// rename. Keys are SDL scancodes, 0 unbound.
//
// Main thread only.
#pragma once
#include <cstdint>

// ---- N64 (input.cfg) ----------------------------------------------------------
// Kinds: 0 none, 1 key, 2 gamepad button, 3 axis +, 4 axis -, 5 joystick
// button, 6 joystick axis +, 7 joystick axis -. Devices: 0 keyboard, 1 pad.
constexpr int kN64Inputs = 18;
int rui_n64_binds_init(const char* path);
void rui_n64_binds_get(const char* path, int device, int input, int slot, uint32_t* kind, int32_t* code);
void rui_n64_binds_set(const char* path, int device, int input, int slot, uint32_t kind, int32_t code);
void rui_n64_binds_reset_device(const char* path, int device);
void rui_n64_binds_label(uint32_t kind, int32_t code, char* out, int size);

// ---- NES (keybinds.ini) ----------------------------------------------------------
void rui_nes_binds_init(const char* path);
int rui_nes_binds_get(const char* path, int player, int button);
void rui_nes_binds_set(const char* path, int player, int button, int scancode);
void rui_nes_binds_reset(const char* path, int player);
void rui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void rui_nes_zapper_set(const char* path, int mouse, int crosshair);
int rui_nes_camera_bind_get(const char* path, int action);
void rui_nes_camera_bind_set(const char* path, int action, int scancode);
void rui_nes_camera_bind_reset(const char* path);

// ---- Genesis (settings.ini) ---------------------------------------------------------
// Pad kinds: 0 none, 1 gamepad button, 2 gamepad axis (sign -1 or +1).
int rui_genesis_binds_init(const char* path);
int rui_genesis_binds_get_key(const char* path, int player, int button);
int rui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* sign);
void rui_genesis_binds_set_key(const char* path, int player, int button, int scancode);
void rui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int value);
void rui_genesis_binds_reset(const char* path, int player);
// Display text of a Genesis gamepad input (32-byte field).
void genesis_pad_label(int kind, int code, int sign, char out[32]);

// ---- Game Boy (runtime_prefs.ini) ------------------------------------------------------
void rui_gb_binds_init(const char* path);
int rui_gb_binds_get_slot(const char* path, int button, int slot);
int rui_gb_binds_get(const char* path, int button);
void rui_gb_binds_set_slot(const char* path, int button, int slot, int scancode);
void rui_gb_binds_set(const char* path, int button, int scancode);
void rui_gb_binds_reset(const char* path);
