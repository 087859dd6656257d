// What save states, the save-state menu and the rewind browser ask of the
// host, reached through hooks they own: the host fills them from static
// initialisers of the files that keep the state (host_osd.cpp,
// host_keymap.cpp, host_savestate.cpp), so that runtime/state includes no
// host header. A null hook means that part of the host is not linked: no
// message is shown, a shortcut's label is the default key, and the front end
// hears nothing of loads and finished saves (without the host there is no
// presentation to re-arm and nowhere to show them).
#pragma once
#include <cstddef>

// The shortcuts whose key the panels name.
enum StateShortcut : int {
  kStateShortcutRewind = 0,
  kStateShortcutSaveStateMenu = 1,
};

struct StateHostHooks {
  // An on-screen message for duration_ms.
  void (*osd_push)(const char* text, int duration_ms);
  // The key bound to the shortcut into buf ("" when it has none).
  void (*shortcut_label)(int shortcut, char* buf, size_t size);
  // After a load: presentation, input and timing are re-armed.
  void (*savestate_loaded)();
  // Every finished save (kind 0) or load (kind 1).
  void (*savestate_notify)(int kind, int slot, int ok);
  // A refused request (slot -1 for a blob).
  void (*savestate_refused)(int kind, int slot, const char* message);
};

extern StateHostHooks g_state_host_hooks;

inline void state_osd_push(const char* text, int duration_ms) {
  if (g_state_host_hooks.osd_push) g_state_host_hooks.osd_push(text, duration_ms);
}

// The label of the shortcut, or fallback when it has none.
inline void state_shortcut_label(int shortcut, char* buf, size_t size) {
  if (!buf || size == 0) return;
  buf[0] = 0;
  if (g_state_host_hooks.shortcut_label) g_state_host_hooks.shortcut_label(shortcut, buf, size);
}

inline void state_savestate_loaded() {
  if (g_state_host_hooks.savestate_loaded) g_state_host_hooks.savestate_loaded();
}
inline void state_savestate_notify(int kind, int slot, int ok) {
  if (g_state_host_hooks.savestate_notify) g_state_host_hooks.savestate_notify(kind, slot, ok);
}
inline void state_savestate_refused(int kind, int slot, const char* message) {
  if (g_state_host_hooks.savestate_refused) g_state_host_hooks.savestate_refused(kind, slot, message);
}
