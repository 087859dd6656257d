// The launcher's copy of the PlayStation keyboard bindings (keybinds.ini):
// five players x 24 buttons, each with a primary and an alternate key or
// mouse button, in the file the game's own runtime reads at start. Codes
// are the game's: 0 unbound, 1..511 SDL scancodes, 513..517 mouse buttons
// 1..5. Players are 0..4 and buttons 0..23 (kPsxPadButtons order) here.
//
// Main thread only.
#pragma once
#include <cstdint>

constexpr int kPsxBindPlayers = 5;
constexpr int kPsxBindButtons = 24;

// (Re)loads the table from the file; a missing file or one of another
// layout is (re)written with the defaults.
void rui_psx_binds_init(const char* path);
uint32_t rui_psx_binds_get_slot(const char* path, int player, int button, int slot);
// Slot 1 is the alternate; a key moved into one slot leaves the other.
void rui_psx_binds_set_slot(const char* path, int player, int button, int slot, uint32_t code);
uint32_t rui_psx_binds_get(const char* path, int player, int button);
void rui_psx_binds_set(const char* path, int player, int button, uint32_t code);
void rui_psx_binds_save(const char* path);
void rui_psx_binds_reset(const char* path, int player);
