// The save-state menu and the rewind browser as pause loops: each runs
// nested in the host frame until its menu closes, polling events and
// presenting the held frame itself. Main (emulation) thread only.
#pragma once
#include <cstdint>

void savestate_menu_host_pause_loop();
void rewind_host_pause_loop();
// Saves (nonzero) or loads (0) the selected slot; 1 when the request was
// accepted.
int savestate_menu_submit(int save);
// Feeds held navigation (keyboard, player 1's pad and stick) to the rewind
// browser at host time now_ms.
void rewind_poll_nav(uint32_t now_ms);
// Native-mod entry: blocks or unblocks rewind for the title.
int psx_mod_set_rewind_blocked(int blocked);

// The menu's host globals.
extern int32_t savestate_menu_slot;
extern int32_t savestate_menu_open_key;
extern int32_t savestate_menu_key_direction;
extern int32_t savestate_menu_ignore_toggle_release;

// What the loops ask of the outside world; tests replace the clock, the
// sleep and the netplay role (a null field keeps the default).
struct PauseMenuHooks {
    uint64_t (*now_ms)();
    void (*sleep_ms)(uint32_t ms);
    int (*netplay_active)();
    int (*netplay_is_host)();
};
void pause_menus_set_hooks(const PauseMenuHooks* hooks);  // null restores all
// The last on-screen message either loop or the submit pushed ("" none).
const char* pause_menus_last_message();
