// The host's keyboard shortcuts: eleven actions, each bound to up to four
// keys with modifiers by the "KeyMap" section of config.ini, with defaults
// for every action the file does not mention. Key codes, scancodes and
// modifier bits are the SDL layer's.
#pragma once
#include <cstddef>
#include <cstdint>

enum HostKeymapAction : int {
    Fullscreen = 0,
    Turbo = 1,
    VolumeUp = 2,
    VolumeDown = 3,
    DisplayPerf = 4,
    Rewind = 5,
    SaveStateMenu = 6,
    Scanlines = 7,
    TurboToggle = 8,
    CaptureMark = 9,
    OpenLauncher = 10,
    kHostKeymapActionCount,
};

// Reads the KeyMap section of the file (null, empty or unreadable: defaults
// only). Every action the file leaves unmentioned gets its default keys; an
// action named with no usable key stays unbound.
void host_keymap_load(const char* path);
// 1 when a binding of the action matches the key event: the key code, or
// the scancode when it is above 0; the modifiers must be exactly the
// binding's (either side of Ctrl, Alt and Shift counts the same, other
// modifier bits are ignored).
int host_keymap_match_event(int action, int32_t key, int32_t scancode, uint32_t mods);
// As above by key code only.
int host_keymap_match(int action, int32_t key, uint32_t mods);
// 1 while a binding's key is held in the keyboard state (one byte per
// scancode) with exactly its modifiers.
int host_keymap_down(int action, const uint8_t* keys, uint32_t mods);
// The on-screen label of the action's first binding ("Alt+RETURN"); an
// unbound action has an empty label. Returns buf (a shared empty string when
// buf is null or size is 0).
const char* host_keymap_label(int action, char* buf, size_t size);
// For the help text: the action's default keys as the file would name them
// ("Alt+Return, Ctrl+F"), and what the host does with it ("" above 10).
const char* host_keymap_default_keys(int action, char* buf, size_t size);
const char* host_keymap_action_help(int action);
