// Host event pump, gamepad pad shortcuts and synthetic input for the debug
// server. The host frame empties SDL's event queue once per VBlank through
// drain_host_events. Main (emulation) thread only.
#pragma once
#include <cstddef>
#include <cstdint>

enum PadShortcut : int { kShortcutRewind = 0, kShortcutSaveStateMenu = 1, kShortcutFastForward = 2, kShortcutTurboToggle = 3 };

int drain_host_events();
bool hotkey_shortcut_down(int shortcut, int code);
int psx_debug_push_host_key(const char* name, int down);
int psx_debug_push_host_button(const char* name, int down);
int psx_debug_push_host_mouse(int x, int y, int wheel);
int psx_debug_toggle_key(const char* name, char* out, size_t out_len);

// The on-screen FPS readout state (flipped by the DisplayPerf hotkey).
bool host_events_fps_readout();
