// Fast forward, load turbo and automatic movie skip: decided once per VBlank
// by the host frame. Manual fast forward runs while a hotkey is held (or
// while the locked mode is on); load turbo runs the guest unpaced while the
// title loads from disc and for a few VBlanks after; the movie skip ends
// full-motion movies as they play. While any of them runs most VBlanks are
// not presented.
#pragma once
#include <cstdint>

// The speed chosen in the settings (normalised, default 4.0) and whether
// the fast-forward hotkeys toggle the locked mode instead of acting while
// held.
extern double g_fast_forward_preference;
extern bool g_fast_forward_toggle_mode;
extern int g_manual_turbo_latched;  // the locked mode is on
// Load turbo: allowed (a mod asked for load acceleration); wall-clock speed
// (0 or 1 uncapped, n > 1 paced at n times the frame rate); VBlanks it stays
// on after a load ends; VBlanks run under it.
extern int g_turbo_loads_enabled;
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_load_release_frames;
extern uint64_t g_turbo_loads_frames;
// Automatic movie skip and the title's settings for it: movies without
// streamed XA audio are skipped too, for that many VBlanks past their last
// macroblocks; the guest table of movie lengths (0 none), the byte holding
// the current movie's number and the length written to end it.
extern int g_auto_skip_fmv;
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;
extern uint32_t g_fmv_skip_total_table;
extern uint32_t g_fmv_skip_movie_id;
extern uint16_t g_fmv_skip_end_total;

// The normalised settings speed: below 1 gives 1.0, else min(value, 5)
// rounded to one decimal.
double psx_fast_forward_preference(double value);
// Flips the locked fast-forward mode (pad and keyboard toggle hotkeys).
void fast_forward_toggle_flip();
// The fast-forward speed; -1 for unlimited. PSX_FAST_FORWARD_SPEED ("max"
// or "0" unlimited, else 1 to 16), read at every use, else the preference.
double manual_fast_forward_multiplier();
// Presentation runs fast this VBlank (read by the GPU's render passes).
int psx_presentation_fast_forward();

// The host frame's steps, in the order it calls them.
int load_turbo_vblank();         // this VBlank's load-turbo flag
int fmv_skip_vblank();           // this VBlank is an automatic movie skip
int fast_forward_hold_vblank();  // manual fast forward is active
void presentation_fast_forward_update(int turbo, int fmv_skip);
// Pacing and skipping of presents: non-zero skips this VBlank's present;
// *paced is set when the step already paced the VBlank.
int fast_forward_present_skip(int active, int* paced);
int load_turbo_present_skip(int turbo, int* paced);
int fmv_skip_present_skip(int fmv_skip);

// The decisions behind the steps, given what the steps read from the drive,
// the MDEC and the hotkeys.
// One VBlank of load turbo: loading is this VBlank's disc load.
int load_turbo_step(int loading);
// One VBlank of the movie skip: the MDEC's decode count and whether an XA
// stream plays. A skipping VBlank also does the skip action.
int fmv_skip_step(uint32_t decode_count, int xa);
// Manual fast forward from the keyboard hotkey (held with window focus) and
// player 1's pad hotkey.
int fast_forward_active(int key_held, int pad_held);
// The keyboard's fast-forward key is held (with window focus, or without a
// window).
int fast_forward_key_held();
// In toggle mode a press of the fast-forward key (keyboard or pad) flips
// the locked mode, unless the pad toggle hotkey is held with it. Called once
// per VBlank with both states.
void fast_forward_toggle_mode_edge(int fast_forward_down, int toggle_down);

// The wait the fast-frame steps pace with (the host frame pacer; tests give
// a fake clock). Null restores the pacer.
using FastForwardPacer = void (*)(uint64_t* pacer, double period_ms);
void fast_forward_set_pacer(FastForwardPacer wait);
// Zeroes the present counters and the movie-skip state (session start).
void fast_forward_present_session_reset();
