// Services of the host frame, presentation and menus that the input side
// calls. On-screen messages, volume, the input sink, pacing and the window
// mode have their own modules (included here); the menus, the keymap, fast
// forward and the save-state input guard are still inert bodies in
// host_services.cpp, each keeping the result a caller can rely on (nothing
// open, nothing matched).
#pragma once
#include <cstdint>

#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_pause.h"
#include "runtime/host/host_video.h"

struct SDL_Window;
namespace sdl3 {
struct Event;
}

enum HostKeymapAction : int {
    OpenLauncher = 0,
    Rewind,
    SaveStateMenu,
    TurboToggle,
    CaptureMark,
    DisplayPerf,
    Scanlines,
    VolumeUp,
    VolumeDown,
    Fullscreen,
    kHostKeymapActionCount,
};

bool host_keymap_match_event(int action, int32_t key, int32_t scancode, uint16_t mods);
int psx_runtime_menu_open();
int psx_disc_tray_cycle(int disc_index, int origin);
void fast_forward_toggle_flip();
void savestate_menu_sync_overlay();
bool savestate_input_guard_active();
extern uint64_t g_savestate_input_guard_min_until;
extern uint64_t g_savestate_input_guard_max_until;
int psx_presentation_fast_forward();

// Host frame state the hotkeys act on.
SDL_Window* host_game_window();
int host_configured_fullscreen_mode();  // 0 when none configured
bool host_savestate_menu_open();
void host_savestate_menu_set_open(bool open, int32_t key);
void host_fps_readout_set(bool on);
void host_restore_window_title();
void gl_scanlines_set(bool on);
bool gl_scanlines_enabled();
bool host_rewind_enabled();
bool host_headless();

// Session start-up and shutdown.
void shutdown_runtime();
int psx_mod_allow_direct_shortcut(uint32_t shortcut);
