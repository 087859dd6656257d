// Services of the host frame, presentation and menus that the input side
// calls. On-screen messages, volume, the input sink, pacing, the window
// mode, the disc tray and fast forward have their own modules (included
// here, as is the hotkey map); the save-state input guard is still an inert
// body in host_services.cpp, keeping the result a caller can rely on
// (nothing open).
#pragma once
#include <cstdint>

#include "runtime/host/host_disc_tray.h"
#include "runtime/host/host_fast_forward.h"
#include "runtime/host/host_keymap.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_pause.h"
#include "runtime/host/host_video.h"

struct SDL_Window;
namespace sdl3 {
struct Event;
}

void savestate_menu_sync_overlay();
bool savestate_input_guard_active();
extern uint64_t g_savestate_input_guard_min_until;
extern uint64_t g_savestate_input_guard_max_until;

// Host frame state the hotkeys act on.
SDL_Window* host_game_window();
int host_configured_fullscreen_mode();  // 0 when none configured
bool host_savestate_menu_open();
void host_savestate_menu_set_open(bool open, int32_t key);
void host_fps_readout_set(bool on);
void host_restore_window_title();
// Scanlines are the OpenGL presenter's: available only while it runs.
bool gl_scanlines_available();
void gl_scanlines_set(bool on);
bool gl_scanlines_enabled();
bool host_rewind_enabled();
bool host_headless();

// Every host frame: a memory card whose file could not be written shows a
// warning on screen, once until a write works again.
void host_memcard_watch();

// Session start-up and shutdown.
void shutdown_runtime();
// The overlay compile job and capture, stopped in order (the final capture written).
void host_overlay_shutdown();
// Stereo start-up receipt (no stereo path in this build).
void openxr_ready_report_tick(uint64_t frame);
// The periodic runtime performance line, every report interval while
// PSX_RUNTIME_PERF_DIAG is on (see host_diag.h for the accounting).
void runtime_perf_diag_tick();
// Fills the runtime counters of this moment; counter is the performance
// counter reading to stamp it with.
struct RuntimePerfSnapshot;
void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t counter);
// The netplay start barrier (arg always 0xFFFFFFFF from the VBlank).
void netplay_barrier_admit(uint32_t arg);
// The local player's pad for the match (devices, PSX_HOLD_PADS, the debug
// server's port-1 word, sticks and type); never written to the serial port.
struct PsxNetPad;
void netplay_capture_local_pad(PsxNetPad* pad);
int psx_mod_allow_direct_shortcut(uint32_t shortcut);
