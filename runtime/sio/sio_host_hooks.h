// What the input side asks of the host and of the save-state menu, reached
// through hooks it owns: each is filled from a static initialiser of the
// file that keeps the state (host_osd.cpp, host_present.cpp, host_pause.cpp,
// host_pause_menus.cpp), so that runtime/sio includes no host header. A
// null hook means that file is not linked, so nothing could have changed the
// state it reads: no message is shown and each query answers false (not
// headless, no UI capture, menu closed, no input guard).
#pragma once

struct SioHostHooks {
  // An on-screen message for duration_ms.
  void (*osd_push)(const char* text, int duration_ms);
  // The session runs without a window.
  bool (*headless)();
  // A host UI (the overlay, a menu) takes the keyboard and the pads.
  bool (*ui_capture_active)();
  // The save-state menu is open.
  bool (*savestate_menu_open)();
  // The input guard after a menu closed or a state loaded is still on:
  // the key or button that did it must not reach the game.
  bool (*input_guard_active)();
};

extern SioHostHooks g_sio_host_hooks;

inline bool sio_host_query(bool (*hook)()) { return hook && hook(); }
