// Host-frame services of host_services.h whose owners are not built yet.
#include "runtime/host/host_services.h"

#include "runtime/host/host_present.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/player_input.h"
#include "runtime/spu/audio_out.h"
#include "runtime/state/psx_rewind.h"

uint64_t g_savestate_input_guard_min_until = 0;
uint64_t g_savestate_input_guard_max_until = 0;

static bool s_savestate_menu_open = false;

void savestate_menu_sync_overlay() {}
bool savestate_input_guard_active() { return false; }
int host_configured_fullscreen_mode() { return 0; }
bool host_savestate_menu_open() { return s_savestate_menu_open; }
void host_savestate_menu_set_open(bool open, int32_t) { s_savestate_menu_open = open; }
void host_fps_readout_set(bool) {}
void host_restore_window_title() {}
void gl_scanlines_set(bool on) { psx_video_set_scanlines(on ? 1 : 0, -1.0); }
bool gl_scanlines_enabled() { return psx_video_get_scanlines(nullptr) != 0; }
bool host_rewind_enabled() { return psx_rewind_enabled() != 0; }
SDL_Window* host_game_window() { return sdl_window; }
bool host_headless() { return g_headless != 0; }
void openxr_ready_report_tick(uint64_t) {}
void runtime_perf_diag_tick() {}
void netplay_barrier_admit(uint32_t) {}
void shutdown_runtime() {
    psx_local_mouse_clear();
    memcard_flush_all();
    psx_audio_shutdown();
    player_input_reset_all();
    psx_rewind_shutdown();
}

int psx_mod_allow_direct_shortcut(uint32_t shortcut) {
    if (shortcut > 3) return 0;
    g_direct_shortcut_allowed |= 1u << shortcut;
    return 1;
}
