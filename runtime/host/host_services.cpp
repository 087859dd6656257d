// Host-frame services of host_services.h whose owners are not built yet.
#include "runtime/host/host_services.h"

#include "runtime/host/host_present.h"
#include "runtime/sio/player_input.h"

uint64_t g_savestate_input_guard_min_until = 0;
uint64_t g_savestate_input_guard_max_until = 0;

static bool s_savestate_menu_open = false;
static bool s_scanlines = false;

bool host_keymap_match_event(int, int32_t, int32_t, uint16_t) { return false; }
int psx_runtime_menu_open() { return 0; }
int psx_disc_tray_cycle(int, int) { return 1; }
void fast_forward_toggle_flip() {}
void savestate_menu_sync_overlay() {}
bool savestate_input_guard_active() { return false; }
int psx_presentation_fast_forward() { return 0; }
int host_configured_fullscreen_mode() { return 0; }
bool host_savestate_menu_open() { return s_savestate_menu_open; }
void host_savestate_menu_set_open(bool open, int32_t) { s_savestate_menu_open = open; }
void host_fps_readout_set(bool) {}
void host_restore_window_title() {}
void gl_scanlines_set(bool on) { s_scanlines = on; }
bool gl_scanlines_enabled() { return s_scanlines; }
bool host_rewind_enabled() { return false; }
SDL_Window* host_game_window() { return sdl_window; }
bool host_headless() { return g_headless != 0; }
void shutdown_runtime() {}

int psx_mod_allow_direct_shortcut(uint32_t shortcut) {
    if (shortcut > 3) return 0;
    g_direct_shortcut_allowed |= 1u << shortcut;
    return 1;
}
