// Rewind: a short history of raw machine snapshots taken every few frames
// at safe resume points, each with a 128 x 96 picture of the screen, and the
// browser strip through which the player jumps back to one of them.
//
// The snapshots live in a snapshot ring; this module keeps the ticks and
// pictures beside it, oldest first. The host frame marks captures due once
// per VBlank (psx_rewind_note_frame); the guest's interrupt check takes them
// and performs a chosen load (psx_rewind_poll). Settings come from the
// player's settings or PSX_REWIND, PSX_REWIND_INTERVAL,
// PSX_REWIND_FMV_INTERVAL and PSX_REWIND_DEPTH (read once, at first use).
//
// Module state, main (guest) thread only; no locks. psx_rewind_poll may end
// in psx_scheduler_resume_at, a long jump: its frames hold plain data only.
#pragma once
#include <cstdint>

#include "runtime/core/core_hooks.h"

struct CPUState;
struct RbeSnapRing;

constexpr int kRewindThumbW = 128;
constexpr int kRewindThumbH = 96;
constexpr int kRewindPanelW = 640;
constexpr int kRewindPanelH = 176;

// One history entry's picture: ARGB8888, row-major, top row first.
struct RewindThumb {
  uint32_t tick;
  uint32_t pixels[kRewindThumbW * kRewindThumbH];
};

// g_psx_rewind_pending (the machine core's, core_hooks.h) is 1 while a
// capture is due or a load is queued: the interpreter's resume points then
// poll.

// ---- settings and history ---------------------------------------------------------
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(uint32_t depth);        // snapped to 50, 100, 150, 200
void psx_rewind_set_interval(uint32_t interval);  // snapped to 1, 4, 8, 12, 15
// Resolves the settings and, when rewind is on, builds an empty history
// stamped with the BIOS checksum and entry pc.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
// Once per guest VBlank: advances the frame counter and marks a capture
// due on the cadence. Returns whether a capture is due.
int psx_rewind_note_frame();
// Drops every snapshot and picture (a disc change); the former count.
int psx_rewind_discard_history();
// Frees the ring and the history; off until configured again.
void psx_rewind_shutdown();
int psx_rewind_enabled();  // on, configured and with a ring
int psx_rewind_snap_count();
int psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked();
// The resolved settings.
uint32_t psx_rewind_interval();
uint32_t psx_rewind_fmv_interval();
uint32_t psx_rewind_depth();

// ---- browser ------------------------------------------------------------------------
// Opens or closes the browser, or says on the message line why not; 1 when
// the open state changed.
int psx_rewind_toggle();
// One navigation step from the input levels at host time now_ms: edges
// move, accept queues a load of the selection, cancel closes; a held
// direction repeats after 280 ms, then every 70 ms.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
int psx_rewind_move(int delta);
int psx_rewind_accept();
int psx_rewind_cancel();
int psx_rewind_is_open();
int psx_rewind_selected();
// The 180 ms slide of the strip in and out (0 hidden .. 1 shown).
void psx_rewind_present_tick(uint32_t now_ms);
float psx_rewind_slide();
int psx_rewind_needs_present();
// The 640 x 176 strip while it is visible (slide above 0.01): 1 with the
// pixels (owned here, valid until the next call); else null, 0, 0 and 0.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
// From the interrupt check with the pc where translated code resumes:
// performs a queued load or a due capture. A load resumes the guest through
// the scheduler.
void psx_rewind_poll(CPUState* ctx, uint32_t resume_pc);

// ---- inspection (status and tests) --------------------------------------------------
uint32_t psx_rewind_tick_at(int index);  // 0 outside the entries
const RewindThumb* psx_rewind_thumb_at(int index);
RbeSnapRing* psx_rewind_ring();
int psx_rewind_load_pending();
// Tests: back to the start-up state (unresolved, unconfigured, nothing held).
void psx_rewind_reset_for_test();
