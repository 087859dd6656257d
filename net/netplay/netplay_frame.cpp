// The match's frame gate: the local pad staged once per tick, frame
// admission with the delay-sync starvation latch, the session pump with the
// LAN content agreement, the frame finish (the tick's state digest as a
// frame commit to the peers, compared by the hash-confirm record), the
// catch-up budget and the own split-screen view.
//
// In rollback mode the rollback engine (net/rollback/netplay_rb.h) and its
// scheduler admit ticks on predicted remote inputs, and a divergence of
// the digests leads to the host's recovery episode. The load/save
// transfers are not part of this build: the transfer state stays 0.
#include "net/netplay/netplay_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_client.h"
#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_diag.h"
#include "net/netplay/netplay_internal.h"
#include "net/netplay/netplay_match.h"
#include "runtime/sio/pad_record.h"
#include "net/netplay/netplay_seats.h"
#include "runtime/state/netplay_digest.h"
#include "net/rollback/netplay_rb.h"
#include "net/rollback/vask_hash_confirm.h"
#include "net/vask/vask_session.h"
#include "runtime/checksum/crc32.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/traps.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/platform/host_time.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/spu.h"
#include "runtime/state/savestate.h"

namespace {

constexpr uint32_t kContentKind = 0x504D4431;
// The session value behind it, for naming both plans when they differ. A
// peer that does not know this kind takes it as no content part.
constexpr uint32_t kPlanKind = 0x504D5031;
constexpr uint32_t kNoTick = 0xFFFFFFFFu;
constexpr int kRingSize = 128;

// The delay-sync starvation record.
struct Starvation {
  int latched, miss, exit_count, burst, logged, recovering;
};
Starvation g_starv;

NetplayPartEntry s_part_ring[kRingSize];
uint64_t s_frames;
uint32_t s_last_mismatch = kNoTick;
bool s_diverge_logged;
// The mismatch the first-divergence line waits on, the tick it was first
// seen at, and whether the peer has stated its digest of it again since
// (rollback only; see check_core_diverge).
uint32_t s_diverge_tick = kNoTick, s_diverge_seen;
bool s_diverge_restated;
uint32_t s_heal_logged = kNoTick;
char s_stall_tag[32];
// Commit resends (see resend_unresolved_commit).
constexpr uint32_t kResendLagTicks = 16;
uint32_t s_newest_peer_commit;
// Each recently answered old tick: when it was last answered, how often.
struct EchoMark {
  uint32_t tick;
  uint64_t ms;
  int count;
};
constexpr int kEchoMarks = 16;
constexpr int kEchoAnswers = 4;
EchoMark s_echo[kEchoMarks];
// Fork recovery.
uint32_t s_fork_first_seen, s_fork_last_attempt;
bool s_fork_attempted;
CPUState s_digest_cpu;

struct LocalView {
  int x, y, w, h;
  uint32_t tick;
  int valid;
};
LocalView s_local_view;
int s_shedding;
uint32_t s_shed_hold_until;
unsigned long long s_shed_checks;
int s_shed_enabled = -1;  // -1: PSX_NET_LOCAL_VIEW_SHED not read yet this match

bool session_ok() { return g_np.active && g_np.session; }

// A whole decimal number lo..hi from the environment, else the fallback.
int env_int(const char* name, int lo, int hi, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  long n = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return fallback;
    n = n * 10 + (*p - '0');
    if (n > 1000000) return fallback;
  }
  return n < lo || n > hi ? fallback : int(n);
}

bool diag_delay_sync() {
  const char* a = std::getenv("PSX_NET_DELAY_SYNC_DIAG");
  const char* b = std::getenv("PSX_NET_STARVATION_DIAG");
  return (a && *a && *a != '0') || (b && *b && *b != '0');
}

void copy_normalised(PsxNetPad* dst, const PsxNetPad& src) {
  *dst = src;
  psx_netplay_normalize_pad(dst);
}

int plain_admit(uint32_t t) {
  if (vask_session_try_admit(g_np.session, t)) {
    g_np.admitted = 1;
    g_np.admit_tick = t;
    return 1;
  }
  force_session_pads_connected(g_np_slot_count);
  return 0;
}

void clear_starvation_counts() {
  g_starv.latched = 0;
  g_starv.miss = 0;
  g_starv.exit_count = 0;
  g_starv.recovering = 0;
}

int delay_sync_admit() {
  const uint32_t t = vask_session_sim_tick(g_np.session);
  const int enter = env_int("PSX_NET_STARVATION_ENTER_FRAMES", 0, 64, 4);
  const int exit_frames = env_int("PSX_NET_STARVATION_EXIT_FRAMES", 0, 64, 3);
  if (g_np.transfer_state == 4) {
    // Both sides stop at the save's target tick until the save is settled;
    // the host may still step while it trails the guest.
    clear_starvation_counts();
    np_maybe_stage_target_save();
    if (np_transfer_save_hold() && (!g_np.is_host || psx_netplay_remote_lead() >= 0)) return 0;
    return plain_admit(t);
  }
  if (g_np.transfer_state != 0 || t < 60) {
    clear_starvation_counts();
    return plain_admit(t);
  }
  const int d = psx_netplay_input_delay();
  const int32_t lead = psx_netplay_remote_lead();
  if (g_starv.latched) {
    const int threshold = d + env_int("PSX_NET_STARVATION_EXIT_HR_LEAD", 0, 64, 0);
    if (lead < threshold) {
      g_starv.exit_count = 0;
      return 0;
    }
    if (++g_starv.exit_count < exit_frames) return 0;
    g_starv.latched = 0;
    g_starv.exit_count = 0;
    g_starv.logged = 0;
    g_starv.recovering = 1;
  }
  if (vask_session_try_admit(g_np.session, t)) {
    g_np.admitted = 1;
    g_np.admit_tick = t;
    g_starv.miss = 0;
    if (g_starv.recovering) {
      g_starv.burst = env_int("PSX_NET_STARVATION_RECOVERY_BURST", 0, 64, 0);
      g_starv.recovering = 0;
      if (diag_delay_sync()) {
        if (g_starv.burst)
          std::fprintf(stderr, "tolvane: delay_sync_starvation cleared sim=%u lead=%d D=%d — recovery burst %d\n", t,
                       lead, d, g_starv.burst);
        else
          std::fprintf(stderr,
                       "tolvane: delay_sync_starvation cleared sim=%u lead=%d D=%d — resume 1:1 (rebuild input "
                       "buffer)\n",
                       t, lead, d);
      }
    }
    return 1;
  }
  force_session_pads_connected(g_np_slot_count);
  g_starv.recovering = 0;
  if (g_starv.miss + 1 < enter) {
    ++g_starv.miss;
    return 0;
  }
  g_starv.latched = 1;
  g_starv.miss = 0;
  if (!g_starv.logged) {
    if (diag_delay_sync())
      std::fprintf(stderr, "tolvane: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", t, lead, d,
                   enter);
    g_starv.logged = 1;
  }
  return 0;
}

// The content agreement is reached: every expected seat matched ours and
// acknowledged that it matched everyone.
bool content_reached() {
  const NetplayContentAgreement& c = g_np_content;
  const uint32_t others = c.expected_mask & ~(1u << c.local_seat);
  return c.matched_mask == c.expected_mask && (c.acknowledged_mask & others) == others;
}

void content_exchange(uint64_t now_ms) {
  NetplayContentAgreement& c = g_np_content;
  if (!g_np.rollback) {
    uint32_t kind, w0, w1, mask;
    uint8_t seat, count, flags;
    while (vask_session_take_rb_sync(g_np.session, &kind, &w0, &w1, &mask, &seat, &count, &flags))
      psx_netplay_content_note(kind, w0, w1, mask, seat, count, flags);
  }
  if (!vask_session_is_running(g_np.session)) return;
  if (content_reached() && vask_session_sim_tick(g_np.session) > 90) {
    bool all_beyond = true;
    for (int seat = 0; seat < kNetplayContentSeats; ++seat) {
      if (seat == c.local_seat || !(c.expected_mask >> seat & 1)) continue;
      uint32_t tip = 0;
      if (!vask_session_remote_tip(g_np.session, seat, &tip) || tip <= 90) all_beyond = false;
    }
    if (all_beyond) return;
  }
  if (g_np_content_send_ms && now_ms - g_np_content_send_ms < 100) return;
  g_np_content_send_ms = now_ms ? now_ms : 1;
  for (int part = 0; part < 4; ++part)
    vask_session_send_rb_sync(g_np.session, kContentKind, c.identity[part * 2], c.identity[part * 2 + 1],
                              c.matched_mask, uint8_t(c.local_seat), 4,
                              uint8_t(part | (c.mismatch ? 0x80 : 0)));
  for (int part = 0; part < 4; ++part)
    vask_session_send_rb_sync(g_np.session, kPlanKind, c.plan[part * 2], c.plan[part * 2 + 1], c.matched_mask,
                              uint8_t(c.local_seat), 4, uint8_t(part));
}

// A plan as it is named: its 64 hexadecimal digits, or "none".
void plan_text(const uint32_t* words, char out[kNetplayContentWords * 8 + 1]) {
  bool any = false;
  for (int w = 0; w < kNetplayContentWords; ++w) any = any || words[w] != 0;
  if (!any) {
    std::snprintf(out, kNetplayContentWords * 8 + 1, "%s", "none");
    return;
  }
  for (int w = 0; w < kNetplayContentWords; ++w) std::snprintf(out + 8 * w, 9, "%08x", words[w]);
}

// The seat whose part differed first, once its plan is known in full; -1
// while not.
int named_seat() {
  const NetplayContentAgreement& c = g_np_content;
  const int seat = c.mismatch_from - 1;
  return seat >= 0 && seat < kNetplayContentSeats && c.peer_plan_bits[seat] == 0xF ? seat : -1;
}

// Once a mismatch is known and the other seat's plan has arrived: one line
// naming both.
void name_plans() {
  NetplayContentAgreement& c = g_np_content;
  if (!c.mismatch || c.named) return;
  char text[256];
  if (!psx_netplay_content_mismatch_text(text, sizeof text)) return;
  c.named = 1;
  std::fprintf(stderr, "tolvane: %s\n", text);
}

// The host starts a resynchronising episode at a digest fork that
// persists; in delay-sync a divergence is only logged.
void fork_recovery(uint32_t m) {
  const uint32_t n = vask_session_sim_tick(g_np.session);
  if (!g_np.rollback || g_np.local_slot != 0) {
    s_last_mismatch = m;
    return;
  }
  if (psx_netplay_rb_active() || psx_netplay_rb_load_pending() || psx_netplay_rb_rewind_suppressed()) return;
  if (m != s_last_mismatch) {
    s_last_mismatch = m;
    s_fork_first_seen = n;
    return;
  }
  if (n - s_fork_first_seen <= 15) return;
  const uint32_t gap = 32;
  if (s_fork_attempted && !(n < s_fork_last_attempt || n - s_fork_last_attempt >= gap)) return;
  s_fork_attempted = true;
  s_fork_last_attempt = n;
  std::fprintf(stderr,
               "tolvane: rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict — state resync "
               "episode)\n",
               m, n - s_fork_first_seen);
  if (psx_netplay_rb_begin_rewind(m, g_np.seat_count > 1 ? 1 : 0)) g_np.admitted = 0;
}

// In rollback a tick run on a guessed input that proved wrong has another
// digest than the peer's until the replay commits it again: that is the
// misprediction being mended, not the machines parting. And the digest we
// hold of the peer's may be the one of its abandoned run, while its
// re-commit was lost and the answer to our re-sent digest is still on its
// way (on a slow, lossy link that takes longer than the replay does). So
// the first divergence is named only once its digests still differ after
// the time the host's recovery allows a replay (more than 15 ticks) and
// the peer has stated its digest of that tick again since it was first
// seen (two peers that really part re-send theirs at every tick); in
// delay-sync, where no tick runs on a guess, at once.
bool divergence_settled(uint32_t m) {
  if (!g_np.rollback) return true;
  const uint32_t n = vask_session_sim_tick(g_np.session);
  if (m != s_diverge_tick) {
    s_diverge_tick = m;
    s_diverge_seen = n;
    s_diverge_restated = false;
    return false;
  }
  return n - s_diverge_seen > 15 && s_diverge_restated;
}

void check_core_diverge() {
  uint32_t m = 0, local = 0, peer = 0;
  if (!vask_hc_peek_mismatch(&g_np.hash_confirm, &m, &local, &peer)) {
    s_last_mismatch = kNoTick;
    s_diverge_tick = kNoTick;
    return;
  }
  fork_recovery(m);
  if (s_diverge_logged || !divergence_settled(m)) return;
  s_diverge_logged = true;
  const NetplayPartEntry* e = np_part_ring_entry(m);
  if (e)
    std::fprintf(stderr,
                 "tolvane: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x tim=%08x "
                 "ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live dig at same "
                 "sim)\n",
                 m, local, peer, e->cpu, e->clk, e->tim, e->ram, e->dirty, e->av, e->cd, e->spu, e->mdec, e->aux);
  else
    std::fprintf(stderr,
                 "tolvane: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring — see "
                 "prior rb live dig lines)\n",
                 m, local, peer);
}

// PSX_RB_SPU_PARTS=1: the sound unit's part digests follow each live
// digest line, for finding which part of it two peers disagree on.
bool spu_parts_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("PSX_RB_SPU_PARTS");
    const bool yes = v && !std::strcmp(v, "1");
    if (yes) {
      std::fputs("tolvane: rb SPU part digests on (PSX_RB_SPU_PARTS=1 — regs/voices/tail)\n", stderr);
      std::fflush(stderr);
    }
    return yes;
  }();
  return on;
}

// A peer's commit of a tick this peer's replay has not re-run yet cannot be
// compared now; it waits here, in arrival order, until the replay has
// passed its tick (a re-commit the peer sent once must not be lost).
struct HeldCommit {
  uint32_t tick, digest;
  int from;
};
constexpr int kHeldCommits = 256;
HeldCommit s_held[kHeldCommits];
int s_held_count;

void note_peer_commit(int from, uint32_t tick, uint32_t digest) {
  if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(digest);
  vask_hc_note_peer_from(&g_np.hash_confirm, from, tick, digest);
  if (tick == s_diverge_tick) s_diverge_restated = true;
}

void release_held_commits() {
  int kept = 0;
  for (int i = 0; i < s_held_count; ++i) {
    const HeldCommit& c = s_held[i];
    if (g_np.rollback && psx_netplay_rb_ignore_peer_frame_commit(c.tick, c.digest))
      s_held[kept++] = c;
    else
      note_peer_commit(c.from, c.tick, c.digest);
  }
  s_held_count = kept;
}

void echo_old_commit(uint32_t tick) {
  // An old tick after newer ones: the peer sends it again because it does
  // not agree on it yet. An episode of ours does not hold the answer back
  // unless it re-runs that very tick: at a lossy link episodes follow each
  // other closely, and a peer left with our lost re-commit would otherwise
  // see a fork that is none until its own recovery replays for nothing.
  // Each tick is answered on its own, at most every 50 ms and 4 times:
  // both sides may be asking about old ticks at once, and an answer kept
  // for the oldest one alone leaves the peer's question about a later tick
  // unanswered until its recovery replays for nothing. The answer itself
  // is an old commit to the other side, which answers it in turn: the
  // count ends that exchange once the question has surely been heard.
  if (!g_np.rollback || tick + 2 >= s_newest_peer_commit) return;
  if (psx_netplay_rb_active() && psx_netplay_rb_ignore_peer_frame_commit(tick, 0)) return;
  if (!vask_hc_confirm_through(&g_np.hash_confirm, tick)) return;
  const NetplayPartEntry* e = np_part_ring_entry(tick);
  if (!e) return;
  const uint64_t now = psx_host_mono_ms();
  EchoMark& m = s_echo[tick % kEchoMarks];
  if (m.ms && m.tick == tick) {
    if (m.count >= kEchoAnswers || now - m.ms < 50) return;
    m.ms = now ? now : 1;
    ++m.count;
  } else {
    m = EchoMark{tick, now ? now : 1, 1};
  }
  vask_session_send_rb_frame_commit(g_np.session, tick, e->core);
}

void drain_peer_frame_commits() {
  uint32_t tick, digest;
  // The distinct ticks this drain was asked about, for the answers after it.
  constexpr int kAsked = 16;
  uint32_t asked[kAsked];
  int n_asked = 0;
  release_held_commits();
  while (vask_session_take_rb_frame_commit(g_np.session, &tick, &digest)) {
    const int from = vask_session_rb_last_take_from(g_np.session);
    if (g_np.rollback && psx_netplay_rb_ignore_peer_frame_commit(tick, digest)) {
      if (s_held_count == kHeldCommits) {  // full: the oldest gives way
        std::memmove(s_held, s_held + 1, sizeof(HeldCommit) * (kHeldCommits - 1));
        --s_held_count;
      }
      s_held[s_held_count++] = HeldCommit{tick, digest, from};
      continue;
    }
    note_peer_commit(from, tick, digest);
    // The oldest ticks are kept: a replay's burst of fresh commits must not
    // push the question about an old tick out.
    bool seen = false;
    int newest_kept = 0;
    for (int i = 0; i < n_asked && !seen; ++i) {
      seen = asked[i] == tick;
      if (asked[i] > asked[newest_kept]) newest_kept = i;
    }
    if (!seen && n_asked < kAsked)
      asked[n_asked++] = tick;
    else if (!seen && tick < asked[newest_kept])
      asked[newest_kept] = tick;
    if (tick > s_newest_peer_commit) s_newest_peer_commit = tick;
  }
  for (int i = 0; i < n_asked; ++i) echo_old_commit(asked[i]);
  if (vask_hc_heal_stale_gap(&g_np.hash_confirm)) {
    const uint32_t through = vask_hc_resolved_through(&g_np.hash_confirm);
    if (through != s_heal_logged)
      std::fprintf(stderr, "tolvane: rb hash_confirm heal stale gap → resolved=%u\n", through);
    s_heal_logged = through;
  }
  check_core_diverge();
}

// Frame commits travel once, and a replay's re-commit that is lost leaves
// the peer comparing against the abandoned run's digest for good. So each
// rollback commit is followed by our digest of the first tick the peers do
// not agree on yet (the first differing one, else the one after the
// resolved span when it lags), while the part ring still holds it; and a
// peer that receives such an old commit of a tick it has resolved answers
// with its own digest of it (at most every 50 ms), which may be the
// re-commit the other side lost.

void resend_unresolved_commit(uint32_t t) {
  uint32_t m = 0, local = 0, peer = 0;
  uint32_t tick;
  if (vask_hc_peek_mismatch(&g_np.hash_confirm, &m, &local, &peer))
    tick = m;
  else if (vask_hc_resolved_through(&g_np.hash_confirm) + 1 + kResendLagTicks < t)
    tick = vask_hc_resolved_through(&g_np.hash_confirm) + 1;
  else
    return;
  if (tick >= t) return;
  // During an episode only a tick before its replay has a digest to stand by.
  if (psx_netplay_rb_active() && psx_netplay_rb_ignore_peer_frame_commit(tick, 0)) return;
  const NetplayPartEntry* e = np_part_ring_entry(tick);
  if (e) vask_session_send_rb_frame_commit(g_np.session, tick, e->core);
}

void emit_frame_commit(uint32_t t) {
  if (!g_np.cpu || !g_np.session) return;
  const bool resim = g_np.rollback && psx_netplay_rb_is_resimulating();
  // A 24-bit movie frame is still being decoded into VRAM while the MDEC
  // runs: its digest would differ between peers by timing alone.
  if (gpu_display_is_depth24() && mdec_recently_active(8) && !resim) return;
  psx_netplay_rb_cpu_for_present_digest(&s_digest_cpu);
  NetplayCoreDigestParts p{};
  netplay_core_digest_parts(&s_digest_cpu, &p);
  NetplayPartEntry& e = s_part_ring[t % kRingSize];
  e = NetplayPartEntry{};
  e.tick = t;
  e.cpu = p.cpu;
  e.clk = p.clk;
  e.tim = p.tim;
  e.ram = p.ram;
  e.dirty = p.dirty;
  e.mod = p.mod;
  e.core = p.core;
  const bool aux = t % 32 == 0;
  if (aux) {
    e.av = netplay_av_digest();
    e.cd = netplay_cdrom_digest();
    e.spu = netplay_spu_digest();
    e.mdec = netplay_mdec_digest();
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(e.spu >> (8 * i)), bytes[4 + i] = uint8_t(e.mdec >> (8 * i));
    e.aux = ~crc32_update(0xFFFFFFFFu, bytes, sizeof bytes);
  }
  e.valid = 1;
  vask_hc_note_local(&g_np.hash_confirm, t, e.core);
  if (t == 0) psx_netplay_rb_boot_dig0_note_local(e.core);
  vask_session_send_rb_frame_commit(g_np.session, t, e.core);
  if (g_np.rollback) resend_unresolved_commit(t);
  vask_hc_heal_stale_gap(&g_np.hash_confirm);
  if (aux)
    std::fprintf(stderr,
                 "tolvane: rb live dig %s sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x mod=%08x "
                 "av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                 "local", t, e.core, e.cpu, e.clk, e.tim, e.ram, e.dirty, e.mod, e.av, e.cd, e.spu, e.mdec, e.aux);
  if (aux && spu_parts_enabled()) {
    SpuPartDigests parts{};
    spu_snapshot_part_digests(&parts);
    std::fprintf(stderr, "tolvane: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", t, parts.regs,
                 parts.voices, parts.rest);
  }
  check_core_diverge();
}

// ICE signalling runs through the lobby, so the lobby is pumped and its
// signals handed to the session before the session's own step.
void pump_lobby() {
  if (g_np.ice || psx_lobby_connected()) psx_lobby_pump();
  drain_lobby_signals();
}

void np_pump_session() {
  pump_lobby();
  vask_session_pump(g_np.session);
  if (vask_session_state_busy(g_np.session))
    for (int i = 0; i < 12; ++i) vask_session_pump(g_np.session);
  drain_peer_frame_commits();
  if (g_np.rollback) {
    if (vask_session_is_running(g_np.session)) np_rollback_reconcile_wire();
    psx_netplay_rb_pump();
  }
  const uint64_t now = psx_host_mono_ms();
  if (g_np_content.enabled) {
    content_exchange(now);
    if (!content_reached() || g_np_content.mismatch) return;
  }
  if (vask_session_is_running(g_np.session)) np_transfer_pump();
  psx_netplay_diag_tick();
}

// PSX_RB_DET_SELFTEST=N: the host rewinds 16 ticks every N ticks from
// tick 64 on, as if a mismatch had been found there; a deterministic
// replay leaves the digests agreeing.
void det_selftest(uint32_t t) {
  static int every = -1;
  if (every < 0) {
    const char* v = std::getenv("PSX_RB_DET_SELFTEST");
    const long n = v && *v ? std::strtol(v, nullptr, 10) : 0;
    every = n > 0 && n < 1000000 ? int(n) : 0;
  }
  if (!every || g_np.local_slot != 0 || t < 64 || t % uint32_t(every) != 0) return;
  if (psx_netplay_rb_active() || psx_netplay_rb_load_pending()) return;
  std::fprintf(stderr, "tolvane: rb det-selftest rewind mismatch=%u\n", t - 16);
  psx_netplay_rb_begin_rewind(t - 16, g_np.seat_count > 1 ? 1 : 0);
}

}  // namespace

void np_frame_records_reset() {
  std::memset(s_part_ring, 0, sizeof s_part_ring);
  s_last_mismatch = kNoTick;
  s_diverge_tick = kNoTick;
  s_diverge_restated = false;
  s_heal_logged = kNoTick;
  s_stall_tag[0] = 0;
  psx_netplay_rb_boot_dig0_clear();
  s_held_count = 0;
  s_newest_peer_commit = 0;
  std::memset(s_echo, 0, sizeof s_echo);
  s_fork_first_seen = s_fork_last_attempt = 0;
  s_fork_attempted = false;
  np_reconcile_reset();
  s_local_view = LocalView{};
  s_shedding = 0;
  s_shed_hold_until = 0;
  s_shed_checks = 0;
  s_shed_enabled = -1;
}

void np_starvation_reset() { g_starv = Starvation{}; }

const NetplayPartEntry* np_part_ring_entry(uint32_t tick) {
  const NetplayPartEntry& e = s_part_ring[tick % kRingSize];
  return e.valid && e.tick == tick ? &e : nullptr;
}
void np_part_ring_put_for_test(uint32_t tick, uint32_t core) {
  NetplayPartEntry& e = s_part_ring[tick % kRingSize];
  e = NetplayPartEntry{};
  e.tick = tick;
  e.core = core;
  e.valid = 1;
}
uint64_t np_frames_finished() { return s_frames; }

// ---- staging -------------------------------------------------------------

void psx_netplay_stage_local(const PsxNetPad* pad) {
  if (!pad) {
    g_np.sampled = 0;
    g_np.live = 0;
    return;
  }
  PsxNetPad use = *pad;
  if (g_np.host_spectates) use = PsxNetPad{};  // the quiet pad: nothing pressed, not present
  copy_normalised(&g_np.live_pad, use);
  g_np.live = 1;
  if (!g_np.session || !vask_session_is_running(g_np.session)) {
    copy_normalised(&g_np.sampled_pad, use);
    g_np.sampled = 1;
    return;
  }
  const uint32_t t = vask_session_sim_tick(g_np.session);
  if (g_np.sample_latch && g_np.sample_tick == t) return;
  np_diag_pad_edge("stage", g_np.local_slot, t, use.buttons);
  copy_normalised(&g_np.sampled_pad, use);
  g_np.sampled = 1;
  g_np.sample_latch = 1;
  g_np.sample_tick = t;
}

int psx_netplay_needs_local_sample() {
  if (!session_ok()) return 0;
  if (!vask_session_is_running(g_np.session)) return 1;
  return g_np.sample_latch && g_np.sample_tick == vask_session_sim_tick(g_np.session) ? 0 : 1;
}

// ---- admission -----------------------------------------------------------

namespace {
// A load waits for the frame boundary: one tick runs so that the boundary
// is reached, with every seat's input of the tick taken from what is at
// hand (a remote seat missing one holds its last real input).
int admit_load_tick() {
  if (!savestate_pending()) return 0;
  if (g_np.admitted) return 1;
  std::snprintf(s_stall_tag, sizeof s_stall_tag, "%s", "load_barrier_rb");
  const uint32_t t = vask_session_sim_tick(g_np.session);
  if (!vask_session_prepare_local_tip(g_np.session, t)) {
    std::snprintf(s_stall_tag, sizeof s_stall_tag, "%s", "load_barrier_prepare_tip");
    force_session_pads_connected(g_np_slot_count);
    return 0;
  }
  const uint32_t w = np_sched_wire_for_sim(t);
  for (int seat = 0; seat < g_np.seat_count && seat < kVaskMaxSeats; ++seat) {
    vask_input_frame f;
    vask_input_entry e;
    if (seat == g_np.local_slot) {
      PsxNetPad pad;
      if (vask_session_peek_input(g_np.session, seat, w, &e)) {
        pad = np_entry_to_pad(&e);
      } else if (g_np.sampled) {
        pad = g_np.sampled_pad;
      } else {
        pad = PsxNetPad{};
        pad.valid = 1;
      }
      netplay_ih_pad_to_frame(&pad, t, 0, &f);
      vask_ih_put(&g_np.input_hist, seat, &f);
    } else if (vask_session_peek_remote_input(g_np.session, seat, w, &e)) {
      const PsxNetPad pad = np_entry_to_pad(&e);
      netplay_ih_pad_to_frame(&pad, t, 0, &f);
      vask_ih_put(&g_np.input_hist, seat, &f);
    } else {
      vask_ih_invent_hold_last(&g_np.input_hist, seat, t, nullptr);
    }
  }
  np_publish_hist_sio(t);
  g_np.admitted = 1;
  g_np.admit_tick = t;
  s_stall_tag[0] = 0;
  return 1;
}
}  // namespace

int psx_netplay_poll_admit() {
  if (!session_ok()) return 1;
  np_pump_session();
  if (!vask_session_is_running(g_np.session)) {
    int n = g_np_slot_count < 4 ? g_np_slot_count : 4;
    sio_netplay_canonicalize_session_pads(n < 2 ? 2 : n);
    g_starv = Starvation{};
    return 0;
  }
  if (g_np_content.enabled) {
    if (g_np_content.mismatch) {
      std::snprintf(s_stall_tag, sizeof s_stall_tag, "%s", "content_mismatch");
      return 0;
    }
    if (!content_reached()) {
      std::snprintf(s_stall_tag, sizeof s_stall_tag, "%s", "content_agreement");
      return 0;
    }
  }
  if (!np_transfer_match_ready()) return 0;
  if (g_np.transfer_state == 9) return admit_load_tick();
  if (g_np.transfer_state == 10) {
    if (!np_transfer_load_both_ready() || g_np.admitted) return g_np.admitted;
    const uint32_t t = vask_session_sim_tick(g_np.session);
    if (!vask_session_try_admit(g_np.session, t)) {
      force_session_pads_connected(g_np_slot_count);
      return 0;
    }
    g_np.admitted = 1;
    g_np.admit_tick = t;
    g_np.transfer_state = 0;
    np_transfer_load_resumed();
    std::printf("tolvane: netplay load slot=%d — peer ready, resuming lockstep\n", g_np.transfer_slot);
    std::fflush(stdout);
    return 1;
  }
  if (g_np.rollback && g_np.transfer_state == 0 &&
      (psx_netplay_rb_load_pending() || psx_netplay_rb_active())) {
    g_np.admitted = 0;
    if (!psx_netplay_rb_try_admit()) return 0;
    np_rb_produce_local_tip_for_sim(psx_netplay_sim_tick());
    return 1;
  }
  if (g_np.admitted) return 1;
  s_stall_tag[0] = 0;
  if (g_np.rollback && g_np.transfer_state == 0) return np_try_admit_rollback();
  return delay_sync_admit();
}

int np_try_admit_rollback() {
  if (!session_ok()) return 0;
  const uint32_t t = vask_session_sim_tick(g_np.session);
  np_sched_sync_delay_from_session();
  if (!vask_session_prepare_local_tip(g_np.session, t)) {
    np_sched_set_admit_stall("prepare_tip");
    return 0;
  }
  const uint32_t w = np_sched_wire_for_sim(t);
  vask_session_stats st{};
  vask_session_get_stats(g_np.session, &st);
  if (np_sched_pre_admit(t, w, &st)) return 0;
  const int prediction = g_np.prediction < 2 ? 2 : g_np.prediction > 16 ? 16 : g_np.prediction;
  // Every remote seat first: a seat that must wait leaves the history as
  // it was.
  for (int seat = 0; seat < g_np.seat_count && seat < kVaskMaxSeats; ++seat) {
    if (seat == g_np.local_slot) continue;
    vask_input_entry e;
    if (vask_session_peek_remote_input(g_np.session, seat, w, &e)) continue;
    int wait = 0;
    if (np_sched_on_remote_miss(seat, t, w, &st, prediction, &wait)) return 0;
  }
  int invented = 0;
  for (int seat = 0; seat < g_np.seat_count && seat < kVaskMaxSeats; ++seat) {
    vask_input_frame f;
    vask_input_entry e;
    if (seat == g_np.local_slot) {
      PsxNetPad pad;
      if (vask_session_peek_input(g_np.session, seat, w, &e)) {
        pad = np_entry_to_pad(&e);
      } else if (g_np.sampled) {
        pad = g_np.sampled_pad;
      } else {
        pad = PsxNetPad{};
        pad.valid = 1;  // the digital neutral pad
      }
      netplay_ih_pad_to_frame(&pad, t, 0, &f);
      vask_ih_put(&g_np.input_hist, seat, &f);
    } else if (vask_session_peek_remote_input(g_np.session, seat, w, &e)) {
      const PsxNetPad pad = np_entry_to_pad(&e);
      netplay_ih_pad_to_frame(&pad, t, 0, &f);
      vask_ih_put(&g_np.input_hist, seat, &f);
      np_sched_note_remote_hit();
    } else {
      vask_ih_invent_hold_last(&g_np.input_hist, seat, t, nullptr);
      invented = 1;
    }
  }
  np_sched_post_admit(invented);
  np_publish_hist_sio(t);
  g_np.admitted = 1;
  g_np.admit_tick = t;
  return 1;
}

int psx_netplay_live_realign_admit() {
  if (!psx_netplay_rollback_mode() || g_np.admitted || g_np.transfer_state != 0) return 1;
  return np_try_admit_rollback();
}

int psx_netplay_wait_recv(int ms) { return session_ok() ? vask_session_wait_recv(g_np.session, ms) : 0; }

void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* sim_tick, int32_t* remote_lead) {
  char tag[96] = "";
  vask_session_stats st{};
  if (!session_ok()) {
    std::snprintf(tag, sizeof tag, "%s", "inactive");
  } else {
    vask_session_get_stats(g_np.session, &st);
    const char* base = vask_admit_stall_name(st.stall_code);
    if (!base) base = "unknown";
    static const char* const kPhases[] = {"rb_live",   "rb_seal",   "rb_baseline", "rb_replay",
                                          "rb_verify", "rb_commit", "rb_abort"};
    if (g_np_content.enabled && g_np_content.mismatch) {
      std::snprintf(tag, sizeof tag, "%s", "content_mismatch");
    } else if (g_np_content.enabled && !content_reached()) {
      std::snprintf(tag, sizeof tag, "%s", "content_agreement");
    } else if (g_np.rollback && psx_netplay_rb_active()) {
      const int phase = psx_netplay_rb_phase();
      if (phase >= 0 && phase <= 6)
        std::snprintf(tag, sizeof tag, "%s", kPhases[phase]);
      else
        std::snprintf(tag, sizeof tag, "rb_phase_%d", phase);
    } else if (g_np.rollback && g_np.transfer_state == 0 && np_sched_admit_stall_tag()[0]) {
      std::snprintf(tag, sizeof tag, "%s", np_sched_admit_stall_tag());
    } else {
      std::snprintf(tag, sizeof tag, "%s", base);
    }
  }
  if (buf && size) {
    std::snprintf(buf, size, "%s", tag);
  }
  if (sim_tick) *sim_tick = st.sim_tick;
  if (remote_lead) *remote_lead = st.remote_lead;
}

int psx_netplay_live_pad_buttons(uint16_t* buttons) {
  const int have = g_np.live ? 1 : 0;
  if (buttons) *buttons = have ? g_np.live_pad.buttons : 0xFFFF;
  return have;
}

int32_t psx_netplay_remote_lead() {
  if (!g_np.session) return 0;
  vask_session_stats st{};
  vask_session_get_stats(g_np.session, &st);
  return st.remote_lead;
}

int psx_netplay_input_delay() {
  if (!g_np.session) return 2;
  const int d = vask_session_committed_delay(g_np.session);
  return d ? d : 2;
}

int psx_netplay_peer_disconnected(uint64_t timeout_ms) {
  return g_np.session ? vask_session_peer_disconnected(g_np.session, timeout_ms) : 0;
}
void psx_netplay_touch_peer_liveness() {
  if (g_np.session) vask_session_touch_peer_liveness(g_np.session);
}

uint64_t psx_netplay_running_liveness_timeout_ms() {
  if (!session_ok()) return 1500;
  if (vask_session_sim_tick(g_np.session) <= 47) return 0;
  static const uint64_t ms = uint64_t(env_int("PSX_NET_LIVENESS_MS", 500, 60000, 1500));
  return ms;
}

int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_value, uint32_t* remote_value) {
  return g_np.session ? vask_session_input_desync(g_np.session, tick, local_value, remote_value) : 0;
}

// ---- pump, content, frame finish ------------------------------------------

void psx_netplay_pump() {
  if (!session_ok()) return;
  if (psx_netplay_is_resimulating()) {
    pump_lobby();
    vask_session_pump(g_np.session);
    drain_peer_frame_commits();
    psx_netplay_rb_poll_replay_stall();
    return;
  }
  np_pump_session();
}

void psx_netplay_wait_link(uint32_t us) {
  if (!session_ok()) {
    psx_host_sleep_micros(us);
    return;
  }
  // The poll waits whole milliseconds; a shorter rest is slept.
  if (us >= 1000) {
    vask_session_wait_recv(g_np.session, 1);
  } else {
    psx_host_sleep_micros(us);
  }
  vask_session_pump(g_np.session);
}

int psx_netplay_rollback_mode() { return session_ok() && g_np.rollback ? 1 : 0; }
uint32_t psx_netplay_resolved_through() {
  return g_np.session ? vask_hc_resolved_through(&g_np.hash_confirm) : 0;
}
int psx_netplay_hash_confirm_through(uint32_t tick) { return vask_hc_confirm_through(&g_np.hash_confirm, tick); }

int psx_netplay_content_mismatch() { return g_np_content.enabled && g_np_content.mismatch ? 1 : 0; }
int psx_netplay_content_pending() { return g_np_content.enabled && !content_reached() ? 1 : 0; }

int psx_netplay_content_note(uint32_t kind, uint32_t word0, uint32_t word1, uint32_t matched_mask, uint32_t seat,
                              uint32_t count, uint32_t part) {
  NetplayContentAgreement& c = g_np_content;
  if (c.enabled && kind == kPlanKind && count == 4) {
    if (seat < uint32_t(kNetplayContentSeats) && int(seat) != c.local_seat && (c.expected_mask >> seat & 1) &&
        (part & 0x7F) < 4) {
      c.peer_plan[seat][(part & 3) * 2] = word0;
      c.peer_plan[seat][(part & 3) * 2 + 1] = word1;
      c.peer_plan_bits[seat] |= uint8_t(1u << (part & 3));
      name_plans();
    }
    return 1;
  }
  if (!c.enabled || kind != kContentKind || count != 4) return 0;
  // A part from a seat outside the match, or our own echoed back, is taken
  // and changes nothing.
  if (seat >= uint32_t(kNetplayContentSeats) || int(seat) == c.local_seat || !(c.expected_mask >> seat & 1)) return 1;
  const uint32_t index = part & 3;
  const bool theirs_bad = (part & 0x80) != 0;
  if (!theirs_bad && (part & 0x7F) < 4 && word0 == c.identity[index * 2] && word1 == c.identity[index * 2 + 1]) {
    c.part_bits[seat] |= uint8_t(1u << index);
    if (c.part_bits[seat] == 0xF) c.matched_mask |= 1u << seat;
    if ((matched_mask & c.expected_mask) == c.expected_mask) c.acknowledged_mask |= 1u << seat;
    return 1;
  }
  if (!c.mismatch)
    std::fprintf(stderr,
                 "tolvane: LAN content differs between peers; choose matching mods, options and media before "
                 "restarting.\n");
  if (!c.mismatch) c.mismatch_from = int(seat) + 1;
  c.mismatch = 1;
  name_plans();
  return 1;
}

int psx_netplay_content_mismatch_text(char* out, size_t size) {
  if (!out || !size) return 0;
  out[0] = 0;
  const NetplayContentAgreement& c = g_np_content;
  const int seat = c.enabled && c.mismatch ? named_seat() : -1;
  if (seat < 0) return 0;
  char mine[kNetplayContentWords * 8 + 1], theirs[kNetplayContentWords * 8 + 1];
  plan_text(c.plan, mine);
  plan_text(c.peer_plan[seat], theirs);
  std::snprintf(out, size, "the content check refused the match: this program plays mod plan %s, seat %d plays %s",
                mine, seat + 1, theirs);
  return 1;
}

int psx_netplay_boot_digest_mismatch() {
  uint32_t local = 0, peer = 0;
  return psx_netplay_rb_boot_dig0(&local, &peer) && local != peer ? 1 : 0;
}

int psx_netplay_rb_cpu_for_present_digest(CPUState* out) {
  if (!out || !g_np.cpu) return 0;
  std::memcpy(static_cast<void*>(out), static_cast<const void*>(g_np.cpu), sizeof *out);
  return 1;
}

void psx_netplay_finish_frame() {
  if (!session_ok()) return;
  if (g_np.rollback && psx_netplay_rb_is_resimulating()) {
    // A re-run tick: its commit goes out again; the session stays at the tip.
    const uint32_t t = psx_netplay_sim_tick();
    vask_session_pump(g_np.session);
    if (vask_session_is_running(g_np.session)) np_rollback_reconcile_wire();
    np_rb_produce_local_tip_for_sim(t);
    psx_netplay_rb_pump();
    psx_netplay_rb_ownership_step();
    emit_frame_commit(t);
    psx_netplay_rb_finish_frame();
    drain_peer_frame_commits();
    ++s_frames;
    g_np.admitted = 0;
    g_np.sample_latch = 0;
    return;
  }
  if (!g_np.admitted) return;  // a netplay frame runs only when admitted
  const uint32_t t = vask_session_sim_tick(g_np.session);
  emit_frame_commit(t);
  if (g_np.rollback) {
    psx_netplay_rb_pump();
    psx_netplay_rb_request_snap(t);
  }
  vask_session_advance(g_np.session);
  // The self-test's episode runs up to the tick after this one.
  if (g_np.rollback) det_selftest(t);
  np_sched_sync_delay_from_session();
  ++s_frames;
  g_np.admitted = 0;
  g_np.sample_latch = 0;
}

uint32_t psx_netplay_snap_resume_hint(const CPUState* ctx) {
  uint32_t pc = psx_compiled_irq_resume_pc();
  if (psx_is_dispatchable(pc)) return pc;
  pc = psx_last_irq_check_pc();
  if (psx_is_dispatchable(pc) || !ctx) return pc;
  return ctx->pc;
}

// The rollback engine's safe-point service: the due capture. A pending
// load is made at the frame boundary (psx_netplay_rb_flush_resume, after
// the frame barrier), which resumes the guest elsewhere.
void psx_netplay_poll_snap(CPUState* ctx, uint32_t resume_pc) {
  if (!psx_netplay_rollback_mode()) return;
  psx_netplay_rb_poll(ctx, resume_pc);
}

// ---- catch-up and own view -----------------------------------------------

int psx_netplay_catchup_budget() {
  if (!g_np.active) return 0;
  const char* nc = std::getenv("PSX_START_BISECT_NO_CATCHUP");
  if (nc && std::strcmp(nc, "1") == 0) {
    static bool said;
    if (!said) std::fprintf(stderr, "tolvane: start-bisect NO catch-up budget\n");
    said = true;
    return 0;
  }
  const int cap = env_int("PSX_NET_CATCHUP_CAP", 1, 64, 0);
  if (!cap) return 0;
  int want = psx_netplay_remote_lead() - psx_netplay_input_delay();
  if (g_starv.burst > want) want = g_starv.burst;
  if (want < 0) want = 0;
  return want < cap ? want : cap;
}

int psx_netplay_catchup_consume_frame() {
  const int before = g_starv.burst;
  if (g_starv.burst > 0) --g_starv.burst;
  return before;
}

void psx_netplay_present_local_view(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x > 1023 || y > 511 || x + w > 1024 || y + h > 512) return;
  const uint32_t t = psx_netplay_sim_tick();
  uint32_t keep = t;
  if (s_local_view.valid && s_local_view.tick > t && s_local_view.tick - t <= 64) keep = s_local_view.tick;
  s_local_view = LocalView{x, y, w, h, keep, 1};
}

int psx_netplay_local_view(int display_w, int display_h, int* x, int* y, int* w, int* h) {
  if (!s_local_view.valid) return 0;
  const uint32_t t = psx_netplay_sim_tick();
  const uint32_t v = s_local_view.tick;
  const bool fresh = v >= t ? v - t <= 64 : t - v <= 8;
  if (!fresh || s_local_view.x + s_local_view.w > display_w || s_local_view.y + s_local_view.h > display_h) return 0;
  if (x) *x = s_local_view.x;
  if (y) *y = s_local_view.y;
  if (w) *w = s_local_view.w;
  if (h) *h = s_local_view.h;
  return 1;
}

void psx_netplay_local_view_clear() { s_local_view = LocalView{}; }

int psx_netplay_local_view_shed() {
  if (s_shed_enabled < 0) {
    const char* v = std::getenv("PSX_NET_LOCAL_VIEW_SHED");
    s_shed_enabled = v && v[0] == '0' ? 0 : 1;
  }
  if (!s_shed_enabled) return 0;
  const int d = psx_netplay_input_delay();
  const int32_t behind = psx_netplay_remote_lead() - d;
  const uint32_t t = psx_netplay_sim_tick();
  if (behind > 3) {
    if (!s_shedding) {
      s_shed_checks = 0;
      std::fprintf(stderr, "tolvane: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                   "SHED: this peer is behind, presenting the shared frame", t, behind + d, d, s_shed_checks);
    }
    s_shedding = 1;
    s_shed_hold_until = t + 60;
  } else if (s_shedding) {
    if (t >= s_shed_hold_until && behind < 2) {
      s_shedding = 0;
      std::fprintf(stderr, "tolvane: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                   "restored: caught up", t, behind + d, d, s_shed_checks);
      return 0;
    }
    if (s_shed_hold_until > t + 120) s_shed_hold_until = t + 60;
  }
  if (s_shedding) ++s_shed_checks;
  return s_shedding;
}
