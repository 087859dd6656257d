// Determinism self-check: a diagnostic mode (off unless PSX_RB_SELFCHECK asks
// for it) that proves a restored snapshot replays the game exactly. At
// regular windows it snapshots the machine at a block edge, records the pad
// input and the per-part state digests of a span of frames, then restores
// and replays the recorded input (warm-ups, then three counted passes) and
// compares the digests of every frame: pass 1 against the recording
// (restore drift), pass 2 against pass 1 (cold) and pass 3 against pass 2
// (warm). Each window ends in a PASS or FAIL line on standard error. While
// it replays, sound, presentation and live input are held back.
//
// Static module state, guest (main) thread only, no locks. A load ends in
// psx_scheduler_resume_at, which does not return inside the scheduler.
#pragma once
#include <cstdint>

struct CPUState;

// Reads the settings and switches the check on; start-up calls it once.
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
// Called by the interrupt check at a block edge: takes the window's snapshot
// or makes a pending load.
void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc);
int psx_selfcheck_enabled();
// Non-zero while the host defers presenting (armed, recording, replaying).
int psx_selfcheck_defer_present();
// Non-zero when the self-check masher forces a pad word this frame.
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type);
int psx_selfcheck_input_locked();
int psx_selfcheck_resim_active();
// The self-check's per-frame hooks: a pending load is applied; recorded
// input is replayed (the pads are then not sampled); the frame's input is
// complete (multitap_pads: more than two pads without the multitap; no
// window starts then).
void psx_selfcheck_flush_load();
int psx_selfcheck_replay_input();
void psx_selfcheck_finish_frame(bool multitap_pads);

// What the check stands at (diagnostics and tests).
struct PsxSelfcheckStatus {
  int phase;  // 0 off, 1 idle, 2 armed, 3 recording, 4 load pending, 5 replaying
  uint32_t interval, span, prime, mash_rate, mash_seed;
  int fault, mash;
  uint32_t boundary, next_window, window_no;
  uint32_t pass;  // counted replay pass (1 to 3; 0 before the first or while warming)
  int warming;
  uint32_t windows_pass, windows_fail, mash_edges;
};
void psx_selfcheck_get_status(PsxSelfcheckStatus* out);
// Tests: the netplay probe the check consults (null: the real one).
void psx_selfcheck_set_netplay_probe(int (*active)());
