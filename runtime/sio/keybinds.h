// Keyboard and mouse bindings of the five player slots (keybinds.ini).
//
// Control codes: 0 none, 1..511 scan codes (index into the keyboard state
// array), 512 never pressed, 513..517 mouse left, middle, right, X1, X2.
// Each player has 24 inputs (16 pad buttons, 8 stick directions) with a
// primary and an optional second binding. Main thread only.
#pragma once
#include <cstdint>

constexpr int kKeybindPlayers = 5;
constexpr int kKeybindInputs = 24;
constexpr int kKeybindCodeNone = 0;
constexpr int kKeybindCodeNever = 512;
constexpr int kKeybindMouseFirst = 513;  // left
constexpr int kKeybindMouseLast = 517;   // X2
constexpr int kKeybindCodeCount = 518;

struct PsxKeybindSet {
    int32_t codes[kKeybindInputs];
};

void psx_keybinds_init(const char* base_path);
void psx_keybinds_save();
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player);
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t sticks[4]);
int psx_keybinds_dpad_active(const uint8_t* keys, int player);
void psx_keybinds_host_keys(const uint8_t* keys, uint8_t out[512]);
void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
int psx_keybinds_control_suppressed(int player, int code);
int psx_keybinds_button_count();
const char* psx_keybinds_button_name(int index);
const char* psx_keybinds_button_label(int index);
int psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, int code);
int psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, int code);
void psx_keybinds_reset_player(int player);
int psx_keybinds_set_session_player(int player, const int32_t codes[kKeybindInputs]);
void psx_keybinds_clear_session_players();
const PsxKeybindSet* psx_keybinds_get();

// The path derived by the last psx_keybinds_init ("" before it).
const char* psx_keybinds_path();
// Name lookup used when loading: SDL's scan code names first, then the
// built-in aliases; 0 when neither knows the name.
int psx_keybinds_code_from_name(const char* name);
// The code every player's input index has by default (0 for none), and the
// name keybinds.ini writes for a code ("Right Shift", "Mouse1", "None").
int psx_keybinds_default_button(int index);
const char* psx_keybinds_code_name(int code);

// Mouse button state source; tests replace it (null restores SDL's).
using PsxMouseStateFn = uint32_t (*)();
void psx_keybinds_set_mouse_state_fn(PsxMouseStateFn fn);
