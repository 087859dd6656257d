// Services of the host frame, presentation and menus that the input side
// calls: on-screen messages, the host keymap, the input sink, menus, volume,
// fullscreen and the save-state input guard. The bodies in host_services.cpp
// are inert until the presentation layer lands; each keeps the result a
// caller can rely on (nothing open, nothing captured, nothing matched).
#pragma once
#include <cstdint>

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

void host_osd_push(const char* text, int duration_ms);
void host_osd_set_status(const char* text);
bool host_keymap_match_event(int action, int32_t key, int32_t scancode, uint16_t mods);
bool psx_host_input_sink_dispatch(const sdl3::Event& event);
bool psx_host_ui_capture_active();
int psx_runtime_menu_open();
int psx_disc_tray_cycle(int disc_index, int origin);
void fast_forward_toggle_flip();
void host_volume_adjust(int step_percent);
int host_volume_get();
int psx_window_fullscreen_set(SDL_Window* window, int mode);
void apply_present_cadence();
void log_present_cadence();
void savestate_menu_sync_overlay();
bool savestate_input_guard_active();
extern uint64_t g_savestate_input_guard_min_until;
extern uint64_t g_savestate_input_guard_max_until;
int psx_presentation_fast_forward();

// Host frame state the hotkeys act on.
SDL_Window* host_game_window();
int host_window_fullscreen_mode();      // 0 windowed, 1 desktop, 2 exclusive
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
