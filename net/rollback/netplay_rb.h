// The rollback engine and its frame scheduler.
//
// The match start binds the engine to the match (the session holder, the
// CPU record, the input history and the digest confirmation, the seats and
// the delay, and the two ways the engine puts pads on the serial port),
// starts it in rollback mode, and binds the frame scheduler in every mode;
// shutdown unbinds both and stops the engine; a console reset clears the
// engine's per-boot state.
//
// Snapshots. After every admitted tick the engine asks for a raw capture of
// the machine at the next safe resume point; it lands in the engine's own
// snapshot ring (40 ticks, buffers reused) under the tick whose frame is
// running then. The snapshot of tick K is thus the machine inside frame K
// with K's pads already applied (the stream leaves the host-fed pad words
// out: a load puts the history's pads of K back). Frame K may already have
// read its pads there, so a correction at tick m rewinds to the newest
// snapshot before m.
//
// Episodes. A correction of a past input (or a fork of the digests) opens
// an episode: the snapshot is loaded at the next frame boundary, right
// after the frame barrier, by the stream's checked loader (a load at a
// block edge inside a frame would replay with host-side device state of
// another moment); the rest of its frame and every tick up to the session's
// tip then run again on the history's inputs with the re-run flag set
// (their frame commits are sent again); at the tip the match is live. The
// session's tick stays at the tip meanwhile; the simulation tick the frame
// gate sees is the re-run tick. A replay that makes no progress for 5 s is
// abandoned with a line and the match goes on from where the machine is.
//
// Not part of this build: tip hold, the episode's seal, baseline, verify
// and commit exchange, and movie key frames; each peer corrects itself and
// the frame digests compare the results. Their flags answer 0.
//
// Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;
struct RbeSnapRing;
struct vask_session;
struct vask_session_stats;
struct vask_input_hist;
struct vask_hash_confirm;

// Applies every seat's history frame of a tick to the serial port; the
// seat count.
typedef int (*NetplayRbPublishHistFn)(uint32_t tick);
// Applies one seat's frame (axes as signed offsets from 0x80).
typedef void (*NetplayRbApplyFrameSlotFn)(int seat, uint32_t tick, uint16_t buttons, int8_t axis1, int8_t axis2,
                                          uint8_t pad_type, int8_t axis3, int8_t axis4);

struct NetplayRbBinding {
  vask_session** session;  // the controller's session field
  CPUState* cpu;
  vask_input_hist* input_history;
  vask_hash_confirm* hash_confirm;
  uint32_t save_integrity[2];
  int seats;
  int local_slot;
  int input_delay;
  NetplayRbPublishHistFn publish_history;
  NetplayRbApplyFrameSlotFn apply_frame_slot;
};

struct NetplaySchedBinding {
  vask_session** session;
  int input_delay;
  int prediction;  // 2..16
  int local_slot;
  int force_turn;
};

// Null unbinds.
void psx_netplay_rb_bind(const NetplayRbBinding* binding);
// The CPU record the engine loads into (bound after the match starts).
void psx_netplay_rb_set_cpu(CPUState* cpu);
// Creates the snapshot ring (depth 40) and the engine for the bound match.
void psx_netplay_rb_start();
void psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();
// Null unbinds.
void np_sched_bind(const NetplaySchedBinding* binding);

// Tests: the bindings in force (null when unbound).
const NetplayRbBinding* psx_netplay_rb_binding();
const NetplaySchedBinding* np_sched_binding();

// ---- engine flags ------------------------------------------------------------
// An episode is open (its load pending or its ticks re-running).
int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
int psx_netplay_rb_load_pending();
// The tick being re-run while re-running (else 0 and the caller uses the
// session's tick).
int psx_netplay_rb_replay_tick(uint32_t* tick);
// 1 when an open episode will still run tick again with the history as
// it is now (after its snapshot, beyond the tick being re-run).
int psx_netplay_rb_replay_covers(uint32_t tick);
// Phase 0 live, 3 replay, 6 abort (1, 2, 4 and 5 belong to the exchange
// this build lacks).
int psx_netplay_rb_phase();
uint32_t psx_netplay_rb_tip_runway();
uint32_t psx_netplay_rb_tip_hold_invent_slack();
uint32_t psx_netplay_rb_tip_hold_rereplay_from();
int psx_netplay_rb_rewind_suppressed();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_sticky();
// The last known good guest block pc for resuming after a snapshot load:
// the resume pc of the newest snapshot, 0 while no engine runs.
uint32_t psx_netplay_rb_sticky_bb_pc();
int psx_netplay_rb_post_fmv_heal_eligible();
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int psx_netplay_rb_platform_fork_accepted(uint32_t tick);
int psx_netplay_rb_baseline_fork_cap();
int psx_netplay_rb_take_promote_sweep();
// Test hook: the next psx_netplay_rb_take_promote_sweep answers 1, and
// psx_netplay_rb_rewind_suppressed answers on while set.
void psx_netplay_rb_request_promote_sweep_for_test();
void psx_netplay_rb_set_rewind_suppressed_for_test(int on);
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t digest);

// ---- episodes ------------------------------------------------------------------
// Opens an episode for a correction (or a fork) at tick: refused (0) while
// one is open, without a snapshot before tick, or for a tick above the tip.
int psx_netplay_rb_begin_rewind(uint32_t tick, int seat);
// An open episode takes a later correction: its target rises to tick (at
// most the tip). 0 without an open episode or for a tick before its
// snapshot.
int psx_netplay_rb_tip_extend(uint32_t tick, int seat);
void psx_netplay_rb_tip_hold_block_quiet(int on);
// Admits the next tick of an open episode (its history pads applied):
// non-zero when admitted, also while the load waits for the frame boundary.
int psx_netplay_rb_try_admit();
// End of a re-run frame: the tick is done, a snapshot is asked for the
// next one; at the target the episode closes and the match is live.
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_ownership_step();
// Takes the rollback control messages (content parts go to the content
// agreement; the episode exchange this build lacks is dropped).
void psx_netplay_rb_pump();
// After an admitted live tick: the machine is captured at the next safe
// resume point.
void psx_netplay_rb_request_snap(uint32_t tick);
// Safe resume point: takes the due capture.
void psx_netplay_rb_poll(CPUState* ctx, uint32_t resume_pc);
// Aborts a replay that made no progress for 5 s.
void psx_netplay_rb_poll_replay_stall();
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local_digest, uint32_t peer_digest);
void psx_netplay_rb_request_post_fmv_heal_kf();
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason);
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest);
// Forgets both (every match start).
void psx_netplay_rb_boot_dig0_clear();
// 1 and the tick-0 digests when both are known.
int psx_netplay_rb_boot_dig0(uint32_t* local, uint32_t* peer);
int psx_netplay_rb_media_kf_probe_match(size_t size, uint32_t checksum);
int psx_netplay_rb_media_kf_on_ready(const uint8_t* bytes, size_t size);

// Counters for status lines and tests.
struct NetplayRbStats {
  uint32_t snapshots, episodes, refused, replayed_frames, aborts, loads;
};
void psx_netplay_rb_get_stats(NetplayRbStats* out);
RbeSnapRing* psx_netplay_rb_ring();

// The machine under the engine: the real one captures into the ring with
// the stream's raw writer, loads with its checked loader and resumes the
// guest through the scheduler's long jump (never returning); tests give a
// fake whose resume returns. now_ms and tip: the clock of the stall watch
// and the session's tick.
struct NetplayRbMachine {
  // Stores the machine under tick; the resume pc it stored, 0 when this is
  // no place to resume at.
  uint32_t (*save)(RbeSnapRing* ring, uint32_t tick, CPUState* ctx, uint32_t resume_hint);
  int (*load)(const uint8_t* data, size_t size, CPUState* ctx);
  void (*resume)(CPUState* ctx);
  uint64_t (*now_ms)();
  uint32_t (*tip)();
};
// Null restores the real machine.
void psx_netplay_rb_set_machine_for_test(const NetplayRbMachine* machine);

// ---- frame scheduler -------------------------------------------------------------
// Wire tick = simulation tick in this build.
uint32_t np_sched_wire_for_sim(uint32_t tick);
void np_sched_sync_delay_from_session();
// Non-zero while the tick is the prediction depth or more past the newest
// tick every occupied remote seat delivered (stall tag "prediction_depth").
int np_sched_pre_admit(uint32_t tick, uint32_t wire_tick, const vask_session_stats* stats);
// Non-zero when the tick must wait for the seat; 0 lets it be invented.
int np_sched_on_remote_miss(int seat, uint32_t tick, uint32_t wire_tick, const vask_session_stats* stats,
                            int prediction, int* out);
void np_sched_note_remote_hit();
void np_sched_post_admit(int invented);
void np_sched_note_mispredict(uint32_t age);
void np_sched_set_admit_stall(const char* tag);
const char* np_sched_admit_stall_tag();
