// The match's frame gate: local input staging, frame admission (delay-sync
// with its starvation latch), the session pump with the LAN content
// agreement, the frame finish that sends each tick's state digest, and the
// presentation's catch-up budget and own split-screen view.
//
// Emulation thread only: the host's frame barrier, the present step and the
// device service loop call these from the frame loop.
#pragma once
#include <cstddef>
#include <cstdint>

struct PsxNetPad;
struct CPUState;
struct vask_input_frame;

// Hands the local pad to the gate (null clears the staged pads). While the
// session runs, the first staging of a tick is that tick's sample; later
// ones update only the live pad.
void psx_netplay_stage_local(const PsxNetPad* pad);
// 1 when the caller must capture and stage the local pad now.
int psx_netplay_needs_local_sample();
// 1 when the current tick may run, 0 wait.
int psx_netplay_poll_admit();
// The session's wait result; 0 when netplay is off.
int psx_netplay_wait_recv(int ms);
// Why admission waits (a tag, cut to size-1 and terminated) and the tick
// and remote lead; any argument may be null.
void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* sim_tick, int32_t* remote_lead);
// 1 and the live pad's buttons; 0 and 0xFFFF without a live pad.
int psx_netplay_live_pad_buttons(uint16_t* buttons);
int32_t psx_netplay_remote_lead();
// The committed input delay; 2 when it reads 0 or there is no session.
int psx_netplay_input_delay();
int psx_netplay_peer_disconnected(uint64_t timeout_ms);
void psx_netplay_touch_peer_liveness();
// The liveness time-out while running; 0: none for now.
uint64_t psx_netplay_running_liveness_timeout_ms();
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_value, uint32_t* remote_value);
// Active, with a session, in rollback mode.
int psx_netplay_rollback_mode();
// Digests confirmed equal through this tick (0 without a session).
uint32_t psx_netplay_resolved_through();
int psx_netplay_hash_confirm_through(uint32_t tick);
// One content-identity part from a peer (an RB_SYNC message's fields): 1
// when taken as a content part (with or without effect), 0 when it is none.
int psx_netplay_content_note(uint32_t kind, uint32_t word0, uint32_t word1, uint32_t matched_mask, uint32_t seat,
                              uint32_t count, uint32_t part);
// 1 after a peer's content identity differed; 1 while the agreement waits.
int psx_netplay_content_mismatch();
// After a mismatch, once the differing seat's plan has arrived: 1 and a
// line naming both session values (64 hexadecimal digits each, or "none"
// for a match without mods), also written once to standard error; else 0
// and out empty.
int psx_netplay_content_mismatch_text(char* out, size_t size);
int psx_netplay_content_pending();
// A copy of the bound CPU record for the frame digest; 0 when none is bound.
int psx_netplay_rb_cpu_for_present_digest(CPUState* out);
// 1 when this peer's and a peer's tick-0 digests are both known and differ.
int psx_netplay_boot_digest_mismatch();
// Rollback admission in the live state (the current tick's inputs into the
// history, a missing remote one invented): 1 admitted, 0 wait.
int np_try_admit_rollback();
// After a rollback resume: 1 when nothing needs admitting or the rollback
// admission succeeded.
int psx_netplay_live_realign_admit();
// The pc at which a snapshot may resume the guest (ctx may be null).
uint32_t psx_netplay_snap_resume_hint(const CPUState* ctx);

// Rollback reconciliation (netplay_reconcile.cpp): the predictions of the
// last 64 ticks against the real inputs received; promotes or rewinds.
void np_rollback_reconcile_wire();
// The local input at the tip for tick t (after an engine admission and for
// every re-run tick): only when t is the session's tick.
void np_rb_produce_local_tip_for_sim(uint32_t t);
// After a release-only correction at t: the invented frames after t that
// still show the press take the corrected input.
void np_scrub_ahead_predicted(int seat, uint32_t t, const vask_input_frame* w);
// ctx: the hash-confirm record and the tick; 1 when confirmed through it.
int np_hash_confirm_promote_gate(void* ctx);
// After a rollback snapshot load: the local player's held buttons stay
// pressed on its serial-port slot; 1 when the local seat is 0..3.
int psx_netplay_on_rb_snap_loaded();
// Forgets the deferred rewind and the summary suppression.
void np_reconcile_reset();
// Tests: PSX_RB_HC_SILENT is read again at the next use.
void np_reconcile_reset_switches_for_test();

// Records the player's own view for the current tick (VRAM pixels).
void psx_netplay_present_local_view(int x, int y, int w, int h);
// 1 and the own view when a fresh one fits the display.
int psx_netplay_local_view(int display_w, int display_h, int* x, int* y, int* w, int* h);
// 1 while this peer should present the shared frame instead of its own view.
int psx_netplay_local_view_shed();

// One entry of the local digest ring (tick modulo 128).
struct NetplayPartEntry {
  uint32_t tick;
  uint32_t cpu, clk, tim, ram, dirty, mod, core;
  uint32_t av, cd, spu, mdec, aux;
  int valid;
};
// The ring entry of a tick; null when the ring no longer holds it.
const NetplayPartEntry* np_part_ring_entry(uint32_t tick);
// Tests: a tick's entry with its combined core digest, as a frame finish leaves it.
void np_part_ring_put_for_test(uint32_t tick, uint32_t core);
// The frame counter (frames finished since load).
uint64_t np_frames_finished();
