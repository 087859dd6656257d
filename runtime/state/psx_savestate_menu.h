// The save-state slot menu's model: whether it is shown, the selected slot
// and the text that replaces the key help when saving and loading are not
// available. Main thread only.
#pragma once

constexpr int kSavestateMenuSlots = 12;

// Sets the open state and the slot (clamped into 0..11); 1 when anything
// changed (the image is then drawn again), 0 for the same state.
int psx_savestate_menu_set_state(int open, int slot);
// Sets the unavailable text (null or "" clears it); 1 when it changed.
int psx_savestate_menu_set_unavailable(const char* text);
int psx_savestate_menu_is_open();
int psx_savestate_menu_slot();
const char* psx_savestate_menu_unavailable();  // "" when none
// Tests: closed, slot 0, no text.
void psx_savestate_menu_reset_for_test();
