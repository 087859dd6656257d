// The OpenGL render thread as the host asks for it: the settings, the one
// start at the first VBlank that wants it, and the frame boundary.
#pragma once
#include <cstdint>

extern int g_render_thread;          // render thread requested
extern int g_present_thread;         // present thread requested
extern int g_present_thread_slots;   // [3]
extern int g_render_thread_frames;   // [2] frames in flight

// Once per VBlank after the frame body: the first VBlank that wants the
// thread tries to start it (once per process); every later one ends the
// thread's frame.
void host_render_thread_vblank();
