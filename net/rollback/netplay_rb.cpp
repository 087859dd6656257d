// The rollback engine and its frame scheduler (see netplay_rb.h).
//
// A load ends in the scheduler's long jump back into the guest: the frames
// on that path (the safe-point service, the frame barrier's tail) hold plain
// values only.
#include "net/rollback/netplay_rb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_frame.h"
#include "runtime/state/rbe_snap_ring.h"
#include "net/rollback/vask_input_history.h"
#include "net/vask/vask_session.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gte/gte.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/host_time.h"
#include "runtime/spu/spu.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "runtime/state/capture_ring.h"
#include "runtime/state/savestate.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kReplayStallMs = 5000;
// How far before a correction a snapshot is looked for.
constexpr uint32_t kSnapSearchTicks = 64;

NetplayRbBinding s_rb;
bool s_rb_bound;
NetplaySchedBinding s_sched;
bool s_sched_bound;

RbeSnapRing* s_ring;
bool s_started;

struct Episode {
  int open;          // an episode runs
  int load_pending;  // its snapshot is not loaded yet
  int resim;         // re-running ticks
  uint32_t from;     // the snapshot's tick
  uint32_t target;   // the tip: the first tick live again
  uint32_t cur;      // the tick being re-run
  uint32_t mismatch;
  int seat;
  uint64_t progress_ms;
  uint64_t replay_start;  // performance counter at the load
  int phase;
};
Episode s_ep;
uint32_t s_snap_due = kNone;  // the tick whose capture is due
uint32_t s_sticky_pc;
NetplayRbStats s_stats;
double s_replay_seconds;  // host time spent re-running ticks
uint32_t s_boot_local, s_boot_peer;
bool s_boot_local_known, s_boot_peer_known;
int s_block_quiet;
int s_sweep_for_test, s_suppressed_for_test;

// Scheduler.
char s_stall[32];
uint64_t s_remote_hits, s_invented_ticks, s_mispredicts;

// ---- the real machine ------------------------------------------------------------

uint32_t real_save(RbeSnapRing* ring, uint32_t tick, CPUState* ctx, uint32_t hint) {
  if (!ctx || !psx_mod_snapshot_ready()) return 0;
  // A replay must go on exactly where the run went on: only the resume
  // point itself will do, never a fallback candidate of the save states.
  const uint32_t pc = hint;
  if (!pc || (psx_irq_resume_context_snapshot_site() && psx_irq_resume_context_snapshot_pc() != pc) ||
      !savestate_resume_pc_ok(pc) || !psx_irq_resume_context_snapshot_safe_at(pc) || !psx_is_dispatchable(pc))
    return 0;
  // The loader stores the GTE registers in their canonical form; the live
  // context takes the same form first, so a replay starts as the run did.
  gte_cpu_canonicalize_backing(ctx);
  CPUState copy = *ctx;
  copy.pc = pc;
  return psx_capture_ring_save(ring, tick, &copy, s_rb.save_integrity[0], s_rb.save_integrity[1]) ? pc : 0;
}

int real_load(const uint8_t* data, size_t size, CPUState* ctx) {
  if (!psx_hle_scheduler_enabled()) {
    std::fputs("tolvane: rb snapshot load needs HLE scheduler\n", stderr);
    return 0;
  }
  uint8_t* backup = nullptr;
  size_t backup_size = 0;
  if (!boot_state_save_buffer_raw(ctx, s_rb.save_integrity[0], s_rb.save_integrity[1], &backup, &backup_size)) {
    std::free(backup);
    return 0;
  }
  if (!boot_state_load_buffer_checked(data, size, s_rb.save_integrity[0], s_rb.save_integrity[1], ctx,
                                      savestate_resume_pc_ok)) {
    const int restored =
        boot_state_load_buffer_quiet(backup, backup_size, s_rb.save_integrity[0], s_rb.save_integrity[1], ctx);
    std::free(backup);
    if (!restored)
      psx_core_fatal_halt("tolvane: a refused rollback load could not be rolled back; stopping rather than running a "
                     "half-restored machine");
    return 0;
  }
  std::free(backup);
  return 1;
}

void real_resume(CPUState* ctx) {
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  overlay_loader_clear_lazy_miss();
  spu_cd_audio_reset();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  psx_scheduler_resume_at(ctx->pc);
}

uint32_t real_tip() { return s_rb.session && *s_rb.session ? vask_session_sim_tick(*s_rb.session) : 0; }

const NetplayRbMachine kRealMachine{nullptr, real_load, real_resume, psx_host_mono_ms, real_tip};
NetplayRbMachine s_machine = kRealMachine;
uint32_t (*s_save)(RbeSnapRing*, uint32_t, CPUState*, uint32_t) = real_save;

// ---- episode bookkeeping ------------------------------------------------------------

void sync_pending() {
  g_psx_netplay_pending = (s_ring && s_snap_due != kNone) ? 1u : 0u;
}

uint32_t now_tick() { return s_ep.resim ? s_ep.cur : s_machine.tip(); }

void close_episode() {
  s_ep.open = 0;
  s_ep.load_pending = 0;
  s_ep.resim = 0;
  s_ep.phase = 0;
  psx_netplay_sim_mode_sync();
}

void abort_episode(const char* why) {
  ++s_stats.aborts;
  std::fprintf(stderr, "tolvane: rb episode abort (%s) from=%u at=%u target=%u\n", why, s_ep.from, s_ep.cur,
               s_ep.target);
  const bool was_resim = s_ep.resim != 0;
  const uint32_t at = s_ep.cur;
  close_episode();
  // The machine stands at the re-run tick: the match goes on from there.
  if (was_resim && s_rb.session && *s_rb.session && at < vask_session_sim_tick(*s_rb.session))
    vask_session_set_sim_tick(*s_rb.session, at);
  s_snap_due = kNone;
  sync_pending();
}

void mark_progress() { s_ep.progress_ms = s_machine.now_ms ? s_machine.now_ms() : 0; }

void do_load(CPUState* ctx, const char* via) {
  size_t size = 0;
  const uint8_t* snap = s_ring ? rbe_snap_ring_peek(s_ring, s_ep.from, &size) : nullptr;
  if (!snap || !size || !ctx) {
    abort_episode("snapshot gone");
    return;
  }
  if (!s_machine.load(snap, size, ctx)) {
    abort_episode("snapshot load refused");
    return;
  }
  rbe_snap_ring_drop_after(s_ring, s_ep.from);
  ++s_stats.loads;
  s_ep.load_pending = 0;
  s_ep.cur = s_ep.from;
  s_ep.resim = s_ep.from < s_ep.target ? 1 : 0;
  s_ep.phase = s_ep.resim ? 3 : 0;
  if (!s_ep.resim) s_ep.open = 0;
  psx_netplay_sim_mode_sync();
  s_snap_due = kNone;  // the loaded tick's snapshot is in the ring
  // The stream leaves the host-fed pad words out: the frame the snapshot
  // stands in reads the history's pads of its tick again.
  if (s_rb.publish_history) s_rb.publish_history(s_ep.from);
  // Resuming at the tip itself, a held button is kept; a re-run must read
  // the very inputs its peers read, so nothing is merged into it.
  if (!s_ep.resim) psx_netplay_on_rb_snap_loaded();
  s_ep.replay_start = psx_host_perf_counter();
  std::fprintf(stderr, "tolvane: rb episode load t=%u target=%u replay=%u pc=%08x via=%s\n", s_ep.from, s_ep.target,
               s_ep.target - s_ep.from, ctx->pc, via);
  mark_progress();
  sync_pending();
  s_machine.resume(ctx);
}

}  // namespace

// ---- binding and lifecycle ------------------------------------------------------------

void psx_netplay_rb_bind(const NetplayRbBinding* binding) {
  s_rb_bound = binding != nullptr;
  s_rb = binding ? *binding : NetplayRbBinding{};
}

void psx_netplay_rb_set_cpu(CPUState* cpu) { s_rb.cpu = cpu; }

void psx_netplay_rb_start() {
  psx_netplay_rb_shutdown();
  s_ring = rbe_snap_ring_create(kRbeSnapRingDefaultDepth);
  if (!s_ring) std::fputs("tolvane: rb snapshot ring could not be allocated; rollback runs without rewinds\n", stderr);
  s_started = true;
  psx_netplay_rb_cold_reset();
}

void psx_netplay_rb_shutdown() {
  if (s_started && s_stats.episodes)
    std::fprintf(stderr,
                 "tolvane: rb engine episodes=%u refused=%u loads=%u replayed=%u replay_s=%.3f aborts=%u "
                 "snapshots=%u\n",
                 s_stats.episodes, s_stats.refused, s_stats.loads, s_stats.replayed_frames, s_replay_seconds,
                 s_stats.aborts, s_stats.snapshots);
  rbe_snap_ring_destroy(s_ring);
  s_ring = nullptr;
  s_started = false;
  s_ep = Episode{};
  psx_netplay_sim_mode_sync();
  s_snap_due = kNone;
  s_sticky_pc = 0;
  sync_pending();
}

void psx_netplay_rb_cold_reset() {
  if (s_ring) rbe_snap_ring_clear(s_ring);
  s_ep = Episode{};
  psx_netplay_sim_mode_sync();
  s_snap_due = kNone;
  s_sticky_pc = 0;
  s_stats = NetplayRbStats{};
  s_replay_seconds = 0;
  s_boot_local_known = s_boot_peer_known = false;
  s_block_quiet = 0;
  s_stall[0] = 0;
  sync_pending();
}

void np_sched_bind(const NetplaySchedBinding* binding) {
  s_sched_bound = binding != nullptr;
  s_sched = binding ? *binding : NetplaySchedBinding{};
  s_stall[0] = 0;
}

const NetplayRbBinding* psx_netplay_rb_binding() { return s_rb_bound ? &s_rb : nullptr; }
const NetplaySchedBinding* np_sched_binding() { return s_sched_bound ? &s_sched : nullptr; }

void psx_netplay_rb_set_machine_for_test(const NetplayRbMachine* machine) {
  s_machine = machine ? *machine : kRealMachine;
  if (!s_machine.load) s_machine.load = real_load;
  if (!s_machine.resume) s_machine.resume = real_resume;
  if (!s_machine.tip) s_machine.tip = real_tip;
  s_save = machine && machine->save ? machine->save : real_save;
}

// ---- flags ------------------------------------------------------------------------

int psx_netplay_rb_active() { return s_ep.open; }
int psx_netplay_rb_is_resimulating() { return s_ep.resim; }
int psx_netplay_rb_load_pending() { return s_ep.load_pending; }
int psx_netplay_rb_replay_tick(uint32_t* tick) {
  if (!s_ep.resim) return 0;
  if (tick) *tick = s_ep.cur;
  return 1;
}
int psx_netplay_rb_replay_covers(uint32_t tick) {
  // The re-run tick's pads are applied already (its frame runs or ran).
  if (!s_ep.open || tick <= s_ep.from) return 0;
  return s_ep.load_pending || tick > s_ep.cur ? 1 : 0;
}
int psx_netplay_rb_phase() { return s_ep.phase; }
// Holding at the tip is not built (an episode re-runs at once): 0.
int psx_netplay_rb_tip_holding() { return 0; }
uint32_t psx_netplay_rb_episode_target() { return s_ep.open ? s_ep.target : 0; }
uint32_t psx_netplay_rb_confirmed_remaining() { return s_ep.resim ? s_ep.target - s_ep.cur : 0; }
// A movie decodes in the frames being re-run.
int psx_netplay_rb_fmv_media_active() { return s_ep.resim && gpu_display_is_depth24() && mdec_recently_active(8); }
// Without a tip hold there is no runway to keep: 0.
uint32_t psx_netplay_rb_tip_runway() { return 0; }
// Without a tip hold nothing is invented while holding: 0.
uint32_t psx_netplay_rb_tip_hold_invent_slack() { return 0; }
// Without a tip hold no re-replay is deferred: 0 (none).
uint32_t psx_netplay_rb_tip_hold_rereplay_from() { return 0; }
int psx_netplay_rb_rewind_suppressed() { return s_suppressed_for_test; }
// Movie-aware rollback is not built: a movie defers no rewind, 0.
int psx_netplay_rb_fmv_defer_rewind() { return 0; }
// Movie lockstep is not built: inventing inputs is never forbidden, 0.
int psx_netplay_rb_lockstep_no_invent() { return 0; }
// The movie desync hold is not built: 0.
int psx_netplay_rb_fmv_desync_hold() { return 0; }
// The post-movie heal is not built: 0.
int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
// The post-movie heal is not built: never eligible, 0.
int psx_netplay_rb_post_fmv_heal_eligible() { return 0; }
// Movie lockstep is not built, so it has no unlock grace: 0.
int psx_netplay_rb_fmv_unlock_grace_active() { return 0; }
// Movie-aware rollback is not built: no episode is refused for a movie, 0.
int psx_netplay_rb_fmv_episode_unsafe(uint32_t) { return 0; }
// Movie forks are not built: none is ever accepted, 0.
int psx_netplay_rb_platform_fork_accepted(uint32_t) { return 0; }
// Movie forks are not built: no cap, 0.
int psx_netplay_rb_baseline_fork_cap() { return 0; }
int psx_netplay_rb_take_promote_sweep() {
  const int v = s_sweep_for_test;
  s_sweep_for_test = 0;
  return v;
}
void psx_netplay_rb_request_promote_sweep_for_test() { s_sweep_for_test = 1; }
void psx_netplay_rb_set_rewind_suppressed_for_test(int on) { s_suppressed_for_test = on ? 1 : 0; }

int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t) {
  // This peer's digests from the snapshot on belong to the abandoned run
  // until the replay commits them again.
  if (!s_ep.open) return 0;
  return tick >= (s_ep.load_pending ? s_ep.from : s_ep.cur) ? 1 : 0;
}

uint32_t psx_netplay_rb_sticky_bb_pc() { return s_started ? s_sticky_pc : 0; }

int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t* pc) {
  if (!s_started || !s_sticky_pc || !pc) return 0;
  *pc = s_sticky_pc;
  return 1;
}

// ---- episodes ---------------------------------------------------------------------

namespace {
// The snapshot an episode for a correction at tick would load: the newest
// one before it, within the search; kNone when there is none.
uint32_t snapshot_before(uint32_t tick) {
  if (!s_ring || tick == 0) return kNone;
  for (uint32_t k = tick - 1, n = 0; n < kSnapSearchTicks; --k, ++n) {
    size_t size = 0;
    if (rbe_snap_ring_peek(s_ring, k, &size) && size) return k;
    if (k == 0) break;
  }
  return kNone;
}
}  // namespace

int psx_netplay_rb_begin_rewind(uint32_t tick, int seat) {
  if (!s_ring || s_ep.open) {
    ++s_stats.refused;
    return 0;
  }
  const uint32_t tip = s_machine.tip();
  if (tick > tip || tick == 0) {
    ++s_stats.refused;
    return 0;
  }
  const uint32_t from = snapshot_before(tick);
  if (from == kNone) {
    ++s_stats.refused;
    return 0;
  }
  s_ep = Episode{};
  psx_netplay_sim_mode_sync();
  s_ep.open = 1;
  s_ep.load_pending = 1;
  s_ep.from = from;
  s_ep.cur = from;
  s_ep.target = tip;
  s_ep.mismatch = tick;
  s_ep.seat = seat;
  s_ep.phase = 3;
  ++s_stats.episodes;
  mark_progress();
  std::fprintf(stderr, "tolvane: rb episode open mismatch=%u seat=%d load=%u target=%u\n", tick, seat, from, tip);
  sync_pending();
  return 1;
}

int psx_netplay_rb_tip_extend(uint32_t tick, int) {
  if (!s_ep.open || tick <= s_ep.from || tick > s_machine.tip()) return 0;
  if (tick > s_ep.target) s_ep.target = tick;
  return 1;
}

void psx_netplay_rb_tip_hold_block_quiet(int on) { s_block_quiet = on ? 1 : 0; }

int psx_netplay_rb_try_admit() {
  if (!s_ep.open) return 0;
  // The load is made right after the barrier (or at the next safe point).
  if (s_ep.load_pending) return 1;
  if (!s_ep.resim) return 0;
  if (s_rb.publish_history) s_rb.publish_history(s_ep.cur);
  mark_progress();
  return 1;
}

void psx_netplay_rb_finish_frame() {
  if (!s_ep.resim) return;
  ++s_stats.replayed_frames;
  ++s_ep.cur;
  mark_progress();
  if (s_ep.cur >= s_ep.target) {
    s_replay_seconds += double(psx_host_perf_counter() - s_ep.replay_start) / double(psx_host_perf_frequency());
    std::fprintf(stderr, "tolvane: rb episode done from=%u target=%u (live)\n", s_ep.from, s_ep.target);
    close_episode();
  }
  s_snap_due = s_ep.resim ? s_ep.cur : s_machine.tip();
  sync_pending();
}

void psx_netplay_rb_ownership_step() {}

void psx_netplay_rb_pump() {
  vask_session* s = s_rb.session ? *s_rb.session : nullptr;
  if (!s) return;
  uint32_t kind, w0, w1, mask;
  uint8_t seat, count, flags;
  while (vask_session_take_rb_sync(s, &kind, &w0, &w1, &mask, &seat, &count, &flags))
    psx_netplay_content_note(kind, w0, w1, mask, seat, count, flags);
  // The episode exchange is not part of this build: its messages are taken
  // so their queues never fill.
  vask_input_frame rows[24];
  while (vask_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr, rows, nullptr)) {
  }
  while (vask_session_take_rb_baseline(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
  }
  while (vask_session_take_rb_post(s, nullptr, nullptr, nullptr, nullptr, nullptr)) {
  }
  while (vask_session_take_rb_resolved(s, nullptr)) {
  }
}

void psx_netplay_rb_request_snap(uint32_t tick) {
  if (!s_ring) return;
  s_snap_due = tick + 1;  // captured inside the next tick's frame
  sync_pending();
}

void psx_netplay_rb_poll(CPUState* ctx, uint32_t resume_pc) {
  if (!s_ring) return;
  // The load waits for the frame boundary (psx_netplay_rb_flush_resume):
  // made at a block edge inside a frame, a replay goes on with host-side
  // device state (sound output, timers of the host frame) of another moment
  // than the snapshot's and does not repeat the run.
  if (s_ep.load_pending) return;
  if (s_snap_due == kNone || now_tick() != s_snap_due) return;
  const uint32_t pc = s_save(s_ring, s_snap_due, ctx, resume_pc);
  if (!pc) return;  // not a place to resume at: the next safe point
  ++s_stats.snapshots;
  s_sticky_pc = pc;
  s_snap_due = kNone;
  sync_pending();
}

void psx_netplay_rb_flush_resume() {
  if (!s_ep.load_pending) return;
  if (!s_rb.cpu) {
    abort_episode("no CPU record bound");
    return;
  }
  do_load(s_rb.cpu, "frame");
}

void psx_netplay_rb_poll_replay_stall() {
  if (!s_ep.open || !s_machine.now_ms) return;
  const uint64_t now = s_machine.now_ms();
  if (now - s_ep.progress_ms < kReplayStallMs) return;
  s_ep.phase = 6;
  std::fprintf(stderr, "tolvane: rb replay stalled %llu ms at t=%u (target=%u) — episode abandoned\n",
               (unsigned long long)(now - s_ep.progress_ms), s_ep.cur, s_ep.target);
  abort_episode("replay stall");
}

// A core digest mismatch in a re-run is left to the digest exchange; the
// early abort is not built: 0.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t, uint32_t, uint32_t) { return 0; }
// The post-movie heal key frame is not built: nothing to request.
void psx_netplay_rb_request_post_fmv_heal_kf() {}
// The movie desync hold is not built: nothing to clear.
void psx_netplay_rb_clear_fmv_desync_hold(const char*) {}

void psx_netplay_rb_boot_dig0_note_local(uint32_t digest) {
  s_boot_local = digest;
  s_boot_local_known = true;
}
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest) {
  s_boot_peer = digest;
  s_boot_peer_known = true;
}
void psx_netplay_rb_boot_dig0_clear() { s_boot_local_known = s_boot_peer_known = false; }
int psx_netplay_rb_boot_dig0(uint32_t* local, uint32_t* peer) {
  if (!s_boot_local_known || !s_boot_peer_known) return 0;
  if (local) *local = s_boot_local;
  if (peer) *peer = s_boot_peer;
  return 1;
}

// Movie key-frame snapshots are not built: no probe matches, 0.
int psx_netplay_rb_media_kf_probe_match(size_t, uint32_t) { return 0; }
// Movie key-frame snapshots are not built: nothing is installed, 0.
int psx_netplay_rb_media_kf_on_ready(const uint8_t*, size_t) { return 0; }

void psx_netplay_rb_get_stats(NetplayRbStats* out) {
  if (out) *out = s_stats;
}
RbeSnapRing* psx_netplay_rb_ring() { return s_ring; }

// ---- frame scheduler ----------------------------------------------------------------

uint32_t np_sched_wire_for_sim(uint32_t tick) { return tick; }

void np_sched_sync_delay_from_session() {
  vask_session* s = s_sched.session ? *s_sched.session : nullptr;
  if (s) s_sched.input_delay = vask_session_committed_delay(s);
}

namespace {
// The newest tick every occupied remote seat delivered (0 when none has).
bool newest_all_remote(vask_session* s, uint32_t* out) {
  bool any = false;
  uint32_t low = 0;
  for (int seat = 0; seat < kVaskMaxSeats; ++seat) {
    uint32_t tip = 0;
    if (!vask_session_remote_tip(s, seat, &tip)) continue;
    if (!any || tip < low) low = tip;
    any = true;
  }
  *out = low;
  return any;
}

int depth() {
  const int p = s_sched.prediction;
  return p < 2 ? 2 : p > 16 ? 16 : p;
}
}  // namespace

int np_sched_pre_admit(uint32_t tick, uint32_t, const vask_session_stats*) {
  vask_session* s = s_sched.session ? *s_sched.session : nullptr;
  if (!s) return 0;
  uint32_t newest = 0;
  if (!newest_all_remote(s, &newest)) return 0;
  if (tick >= newest + uint32_t(depth())) {
    np_sched_set_admit_stall("prediction_depth");
    return 1;
  }
  return 0;
}

int np_sched_on_remote_miss(int seat, uint32_t tick, uint32_t, const vask_session_stats*, int prediction, int* out) {
  vask_session* s = s_sched.session ? *s_sched.session : nullptr;
  uint32_t tip = 0;
  const bool have = s && vask_session_remote_tip(s, seat, &tip);
  const int p = prediction < 2 ? 2 : prediction > 16 ? 16 : prediction;
  int wait = have && tick >= tip + uint32_t(p) ? 1 : 0;
  if (wait) np_sched_set_admit_stall("remote_miss");
  // A guess is made only where a wrong one can be rewound: without a
  // snapshot before the tick (the first ticks of a match, whose snapshot
  // is taken inside the tick after) a misprediction would stay in the
  // machine for good, so the tick waits for the real input.
  if (!wait && snapshot_before(tick) == kNone) {
    wait = 1;
    np_sched_set_admit_stall("boot_tip_wait");
  }
  if (out) *out = wait;
  return wait;
}

void np_sched_note_remote_hit() { ++s_remote_hits; }
void np_sched_post_admit(int invented) {
  if (invented) ++s_invented_ticks;
  s_stall[0] = 0;
}
void np_sched_note_mispredict(uint32_t) { ++s_mispredicts; }
void np_sched_set_admit_stall(const char* tag) { std::snprintf(s_stall, sizeof s_stall, "%s", tag ? tag : ""); }
const char* np_sched_admit_stall_tag() { return s_stall; }
