// The generic two-player keyboard table of the launcher framework: sixteen
// buttons in a SNES-like order (a b x y l r start select up down left
// right l2 r2 l3 r3) kept in a keybinds.ini of its own simple layout, for
// the consoles without a keyboard store of their own. Codes are SDL
// scancodes, 0 unbound. Player 2 selects the second player, any other
// value the first.
//
// Main thread only.
#pragma once
#include <cstdint>

constexpr int kGenericKbButtons = 16;

void velmorui_keybinds_init(const char* path);
int velmorui_keybinds_get_button(int player, int button);
void velmorui_keybinds_set_button(int player, int button, int code);
void velmorui_keybinds_reset_player(int player);
void velmorui_keybinds_save();
const int32_t (*velmorui_keybinds_get())[kGenericKbButtons];
int velmorui_keybinds_button_count();
const char* velmorui_keybinds_button_name(int button);
// The player's pressed buttons from a keyboard state indexed by scancode,
// in SNES serial bits (0x800 b ... 0x001 r); l2, r2, l3 and r3 are not reported.
uint32_t velmorui_keybinds_read_player(const uint8_t* keys, int player);
