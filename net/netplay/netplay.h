// Netplay services the machine core and the devices call. The match-state
// queries are answered by netplay_config.cpp, the frame gate by
// netplay_frame.cpp, transfers by netplay_transfer.cpp and the rollback
// engine by net/rollback/netplay_rb.cpp. The machine
// core calls psx_netplay_active, psx_netplay_pump, psx_netplay_poll_snap and
// psx_netplay_rb_recover_null_pc only through the hooks it owns
// (core_hooks.h), which netplay.cpp fills at start-up.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/core_hooks.h"

struct CPUState;
struct vask_input_entry;

// 1 while a netplay match is running (started and holding a session).
int psx_netplay_active();
// Test hook: while on, psx_netplay_active answers 1 and
// psx_netplay_local_port answers local_port, whatever the match state.
void psx_netplay_set_active_for_test(int on, int local_port);
// 1 while a match runs and this peer holds slot 0.
int psx_netplay_is_host();
// Host side: asks the session for a save or a shared load of a slot; the
// answer is one of the core's kNetplayRequest* values, or 0 when no running
// match takes requests (the offline request applies).
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
// 1 while a save, load or memory-card transfer runs (the frame barrier
// then uses no liveness time-out; FPS telemetry skips those frames).
int psx_netplay_in_load_barrier();
// The load-apply-failed flag, cleared by the call: the match ends.
int psx_netplay_consume_load_apply_failed();
// Milliseconds the running transfer has stood still (0 when none runs).
uint64_t psx_netplay_transfer_stall_ms();
// Services the session once (datagrams in and out).
void psx_netplay_pump();
// Between frames, where the program would sleep: waits up to the given
// microseconds for datagrams and answers them at once (the session alone:
// no rollback decision is taken here).
void psx_netplay_wait_link(uint32_t us);
// Rollback's safe-point service; may load a snapshot and resume.
void psx_netplay_poll_snap(CPUState* ctx, uint32_t resume_pc);

// Non-zero while the rollback engine re-runs frames after loading a snapshot.
int psx_netplay_is_resimulating();
// Test hook: while on, psx_netplay_is_resimulating answers 1.
void psx_netplay_set_resimulating_for_test(int on);
// Moves the core's simulation mode to what the two queries above answer
// now; called after each change of the match or of the re-run state.
void psx_netplay_sim_mode_sync();
// Clears the pending local-view presentation request once a local view was drawn.
void psx_netplay_local_view_clear();
// The match's end-of-frame work (digests, snapshots, rollback decisions).
void psx_netplay_finish_frame();
// Rollback engine: resume after a flush; the tip holds; confirmed frames
// still to replay; a movie plays in the replayed frames; the episode's
// target tick.
void psx_netplay_rb_flush_resume();
uint32_t psx_netplay_rb_confirmed_remaining();
int psx_netplay_rb_fmv_media_active();
uint32_t psx_netplay_rb_episode_target();
// Frames the session may run unpaced to catch up, and taking one of them.
int psx_netplay_catchup_budget();
int psx_netplay_catchup_consume_frame();
// 1 while the netplay CD bisect diagnostics are on (PSX_RB_CD_BISECT set to
// a value not starting with '0', read once); the CD-ROM drive then logs its
// commands.
int psx_netplay_cd_bisect_active();
// Current simulation tick (0 without a match).
uint32_t psx_netplay_sim_tick();
// The session's sampling callback: the local input record of a tick, from
// the staged sample, else the neutral pad (type 1, centred).
void host_sample_local(uint32_t tick, vask_input_entry* out, void* user);
// The local seat's controller port 0..3: -1 without a running match, for a
// spectator or a local slot above 4; from the seat-to-port map when one is
// in force, else the local slot (minus one while the host spectates).
int psx_netplay_local_port();
// The local controller (0..3) this peer plays while a match runs, else 0.
int psx_netplay_input_player();
// True while the rollback engine holds at the tip.
int psx_netplay_rb_tip_holding();
// Start-button diagnostics (netplay_diag.cpp): the samples print "0", "1"
// or, when negative, "na".
int psx_start_bisect_enabled();
void psx_start_bisect_log(const char* source, int64_t tick, int64_t host, int64_t capture, int64_t debounce,
                          int64_t serial, int64_t latch, int64_t tip_hold, int64_t resim);
int psx_start_consumer_enabled();
// 1, 2, ... per offline frame while the consumer switch is on, else 0.
uint32_t psx_start_consumer_offline_frame(uint64_t frame);
void psx_start_consumer_note(int slot, uint64_t frame, uint16_t buttons);
// The match's status as JSON members (no braces), snprintf semantics: the
// debug server's netplay status.
int psx_netplay_status_json(char* out, size_t cap);
// Rollback engine: when the guest returned to the scheduler with nothing to
// resume, may supply a pc to resume at (non-zero result and pc).
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* pc);
