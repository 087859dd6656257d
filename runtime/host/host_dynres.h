// Dynamic resolution, the host side: the two controllers (runtime/gpu/dynres.h)
// set up from the settings and the display, each guest frame measured (the
// host's own work, every wait left out), frames that say nothing about the
// load held out, the level they decide applied to the OpenGL renderer, and a
// CSV trace.
#pragma once
#include <cstddef>
#include <cstdint>

// The floor request of [video] dynamic_resolution_min (a resolution value;
// 720 lines by default).
extern int g_video_dynres_min;

// (Re)initialises everything; after the OpenGL context exists and at every
// live resolution change.
void dynres_setup();
// Once per guest VBlank; only acts while on and the OpenGL renderer runs.
void dynres_tick();
// Steps the renderer to the level (timed; the step cost feeds the direct
// controller).
void dynres_apply_level(int level);
// Seconds the controllers must not decide for, asked by the pause loop, the
// menus and a save-state load; taken by the next tick.
void dynres_set_pending_hold(double seconds);
// Whether dynamic resolution is engaged (the tick acts).
int dynres_on();
// Sets or clears the engaged flag (the live resolution change reconciles it).
void dynres_set_on(int on);

// Pins the level (0 or less releases): the level in effect, -1 when off.
int psx_dynres_force(int level);
// Each pointer may be null: on (0/1), current level, floor (0 when off),
// ceiling.
void psx_dynres_summary(int* on, int* level, int* floor, int* ceiling);
// The load figure of the controller in use (0 when off).
double psx_dynres_load();
// The status fragment (no braces); the result as snprintf.
int psx_dynres_status_json(char* buf, size_t size);

// The decision pieces, for tests.
// The floor level of request m (a resolution value) for a display of
// display_lines, the reference lines and the ceiling.
int dynres_floor_level(int m, int display_lines, int ref_lines, int ceiling);

struct DynresFrameFacts {
  int game_started;      // the title's entry has been seen
  int first_after_entry; // the first tick after it was seen
  int fast_forward;
  int fmv_or_no_display; // 24-bit colour, display off or the MDEC busy
  int overlay_compile;   // an overlay compile job runs (not re-simulating)
  int resim;             // netplay re-simulates frames
  int window_resized;
};
struct DynresClass {
  const char* reason;  // "" when none
  double hold;         // seconds
  int transient;       // not measured
  int short_hold;      // a hold the render-thread mode keeps short
};
// Classifies one frame; *pending_hold is taken (cleared) when positive.
DynresClass dynres_classify(const DynresFrameFacts& f, double* pending_hold);
