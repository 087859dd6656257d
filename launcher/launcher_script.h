// The launcher's UI script (LNG_SCRIPT): ';'-separated commands that the
// frame loop steps once per frame to switch views, start captures, inject
// keyboard, mouse, text and gamepad events, resize the window, wait and save
// PNG shots of the window; when it ends the launcher closes as on Quit.
// Other programs and tests follow it through its lines on standard error:
// "[dbg] view N" each time the view changes, and "item:LABEL", which waits
// until an item of that label (the full ImGui label) is drawn, says
// "[dbg] item LABEL enabled" or "... disabled"; "seen:LABEL" waits until
// one is drawn wholly in view (not scrolled away) and says "[dbg] seen
// LABEL". "key:" takes a key's name,
// with "ctrl+", "shift+" or "alt+" before it for a shortcut (Ctrl+A is
// "key:ctrl+a"); "wheel:X,Y,N" turns the mouse wheel N notches (negative:
// down) with the pointer at X,Y. "click:" takes a point or
// such a label (then the item's centre once it is drawn); "waitfile:PATH"
// waits until the file exists (another program's shot, a test's go-ahead).
// A wait for an item or a file gives up after kScriptWaitFrames frames with
// a "[dbg] gave up waiting" line and ends the script.
// Process-wide state; main thread only, inside the frame loop.
#pragma once

struct LauncherPlatform;
struct LauncherModel;

constexpr int kLauncherScriptMaxCommands = 64;

// Reads LNG_SCRIPT (unset or empty: inactive) and arms the script anew;
// from the second opening of the launcher in one process on,
// LNG_SCRIPT_AGAIN is read instead when it is set.
void launcher_debug_init();
int launcher_debug_active();
// The number of commands kept.
int launcher_debug_command_count();
// After drawing: one command (or one frame of a wait); the end sets Quit.
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// Before waiting for events: runs the next command when it needs no model;
// non-zero only when the script is exhausted or "quit" ran.
int launcher_debug_step_pending(LauncherPlatform* platform);
// The current OpenGL framebuffer as an RGB PNG, top row first: 1 written, 0 failed.
int launcher_capture_png(const char* path, int width, int height);
