// The save-state slot menu's model and picture: whether it is shown, the
// selected slot, the text that replaces the key help when saving and
// loading are not offered, and the 640 x 480 ARGB8888 image the presenters
// draw over the game (rebuilt only when something changed). Main thread only.
#pragma once
#include <cstdint>

constexpr int kSavestateMenuSlots = 12;
constexpr int kSavestateMenuW = 640;
constexpr int kSavestateMenuH = 480;

// Sets the open state and the slot (clamped into 0..11); a change marks the
// image for redrawing. Returns open != 0.
int psx_savestate_menu_set_state(int open, int slot);
// Sets the unavailable text (null clears it; at most 95 characters kept).
// 0 when it equals the current text, else the copied length.
int psx_savestate_menu_set_unavailable(const char* text);
void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable);
const char* psx_savestate_menu_unavailable();  // "" when none
// A slot was saved, loaded or deleted or the disc changed: thumbnails and
// dates are read again at the next image request.
void psx_savestate_menu_note_slots_changed();
int psx_savestate_menu_needs_present();
// Open: 1 with the image (owned here), 640 and 480, redrawn when needed.
// Closed: null, 0, 0 and 0.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// Tests: closed, slot 0, no text, image to be drawn; the redraw count.
void psx_savestate_menu_reset_for_test();
int psx_savestate_menu_redraws();
