// Rollback reconciliation over the wire: every predicted input of the last
// 64 ticks is compared with the real one once it has arrived, and either
// merely corrected in the history (promoted) or handed to the rollback
// engine as a rewind. Beside it the production of the local input at the
// tip, the scrub of stale predictions ahead of a released button, the
// hash-confirm gate of the input-correction test and the local pad's
// continuity after a snapshot load.
//
// Emulation thread only. A rewind request may pump the session and so
// re-enter the reconciliation; the guard keeps the nested pass from
// making requests of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_frame.h"
#include "net/netplay/netplay_internal.h"
#include "runtime/sio/pad_record.h"
#include "net/netplay/netplay_seats.h"
#include "net/rollback/netplay_rb.h"
#include "net/rollback/vask_hash_confirm.h"
#include "net/rollback/vask_input_history.h"
#include "net/vask/vask_session.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"

namespace {

// The one rewind still owed when a correction could only be promoted. If two ticks compete the
// earlier is kept, since a replay from it also runs the later one. "logged" holds its diagnostic
// line to one print while it waits.
struct Deferred {
  int valid, seat, logged;
  uint32_t tick;
};
Deferred s_deferred;
// Nonzero only around a psx_netplay_rb_begin_rewind call; a reconcile pass that starts with it set
// is the nested one.
int s_guard;
uint32_t s_requests;
uint32_t s_summary_tick = 0xFFFFFFFFu, s_summary_suppressed;
int s_hc_silent = -1;  // PSX_RB_HC_SILENT, read once

struct GateCtx {
  const vask_hash_confirm* hc;
  uint32_t tick;
};

// One remembered case of a count for the summary.
struct First {
  int have;
  uint32_t tick;
  int seat;
  uint16_t pub, wire;
};
// Keeps the first case only. Passes scan seat by seat and ticks upward, so this is the lowest tick
// of the first affected seat, not necessarily the lowest tick overall.
void remember(First* f, uint32_t tick, int seat, uint16_t pub, uint16_t wire) {
  if (f->have) return;
  *f = First{1, tick, seat, pub, wire};
}

// Tallies of a single reconcile pass, created zeroed by np_rollback_reconcile_wire and printed by
// summary at its end.
struct Counts {
  uint32_t promote_no_resim, hc_silent, opened, refused, contract;
  First f_no_resim, f_hc, f_req;
  const char* no_resim_reason;
};

bool hc_silent_on() {
  if (s_hc_silent < 0) {
    const char* v = std::getenv("PSX_RB_HC_SILENT");
    // Off needs a value that parses as 0 and begins with 0, - or +, so "0" and "-0" disable it.
    // Text such as "off" also parses as 0 but leaves it on, as do an unset or empty variable.
    s_hc_silent = v && *v && std::strtol(v, nullptr, 10) == 0 && (v[0] == '0' || v[0] == '-' || v[0] == '+') ? 0 : 1;
    std::fprintf(stderr,
                 "tolvane: rb hc-silent promote %s (button mispredict + hash_confirm through tick → hist only; "
                 "PSX_RB_HC_SILENT=0 disables)\n",
                 s_hc_silent ? "ON" : "OFF");
  }
  return s_hc_silent != 0;
}

// These fields lie outside contract_diff. A difference here gets no hash-confirm shortcut in a
// normal pass and, on a completed tick, leads to a rewind.
bool extra_diff(const vask_input_frame& h, const vask_input_frame& w) {
  return h.pad_type != w.pad_type || h.axis3 != w.axis3 || h.axis4 != w.axis4;
}
bool contract_diff(const vask_input_frame& h, const vask_input_frame& w) {
  return h.buttons != w.buttons || h.axis1 != w.axis1 || h.axis2 != w.axis2;
}
// True when the prediction held at least one button the real input let go and nothing was newly
// pressed, with both axes equal. Buttons are active low: predicted bfff against real ffff gives
// held sets 4000 and 0000, a release. Swapping one button for another is not.
bool release_only(const vask_input_frame& h, const vask_input_frame& w) {
  if (h.axis1 != w.axis1 || h.axis2 != w.axis2) return false;
  const uint16_t held_h = uint16_t(~h.buttons), held_w = uint16_t(~w.buttons);
  return (held_h & ~held_w) != 0 && (held_w & ~held_h) == 0;
}

bool insignificant(const vask_input_frame& h, const vask_input_frame& w, uint32_t t, bool completed) {
  vask_input_contract ph, pw;
  vask_ih_frame_to_contract(&h, &ph);
  vask_ih_frame_to_contract(&w, &pw);
  vask_input_contract_params params;
  vask_input_contract_params_init_defaults(&params);
  // The gate lives on this stack frame, which is enough because the decision call takes ctx and
  // finishes before the function returns.
  GateCtx gate{&g_np.hash_confirm, t};
  vask_input_contract_ctx ctx{np_hash_confirm_promote_gate, &gate};
  return vask_input_contract_stick_replace_decide(&ph, &pw, completed ? 1 : 0, &params, &ctx) > 1;
}

// The real frame of seat at t, when its input has arrived.
bool real_frame(int seat, uint32_t t, vask_input_frame* out) {
  vask_input_entry e;
  // The session indexes inputs by wire tick while the history uses simulation ticks, so t is
  // translated for the lookup, yet the resulting frame is built for t itself.
  if (!vask_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(t), &e)) return false;
  const PsxNetPad pad = np_entry_to_pad(&e);
  netplay_ih_pad_to_frame(&pad, t, 0, out);
  return true;
}

void promote(int seat, const vask_input_frame& w) { vask_ih_promote(&g_np.input_hist, seat, &w); }

// Corrects the history first and asks for the rewind second, so a replay reads the real input and
// not the old prediction. The guard spans the whole sequence because begin_rewind may re-enter the
// reconciliation.
void rewind_request(Counts* c, int seat, uint32_t t, const vask_input_frame& h, const vask_input_frame& w) {
  s_guard = 1;
  ++s_requests;
  remember(&c->f_req, t, seat, h.buttons, w.buttons);
  promote(seat, w);
  // The released button would otherwise stay held in the predictions already stored for later
  // ticks.
  if (release_only(h, w)) np_scrub_ahead_predicted(seat, t, &w);
  if (psx_netplay_rb_begin_rewind(t, seat)) {
    ++c->opened;
    g_np.admitted = 0;  // the tick is admitted again under the episode
  } else {
    ++c->refused;
    // A tick an open episode has already run again (or will not run)
    // keeps its rewind for after the episode.
    if (psx_netplay_rb_active() && !psx_netplay_rb_replay_covers(t) &&
        (!s_deferred.valid || t < s_deferred.tick))
      s_deferred = Deferred{1, seat, 0, t};
  }
  s_guard = 0;
}

// Passes can repeat while the simulation stands on one tick. Repeats with only promotions or
// refusals are counted, not printed, and the count appears before the next printed summary. An
// opened rewind or a hash-confirmed promotion is always printed. Contract promotions alone print
// nothing.
void summary(const Counts& c, uint32_t sim) {
  const bool any = c.promote_no_resim || c.hc_silent || c.opened || c.refused;
  if (!any) return;
  if (sim == s_summary_tick && !c.opened && !c.hc_silent) {
    ++s_summary_suppressed;
    return;
  }
  if (s_summary_suppressed) {
    std::fprintf(stderr, "tolvane: rb wire diag (+%u similar pumps suppressed)\n", s_summary_suppressed);
    s_summary_suppressed = 0;
  }
  s_summary_tick = sim;
  if (c.hc_silent)
    std::fprintf(stderr,
                 "tolvane: rb wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests "
                 "matched through t — hist only, no resim)\n",
                 sim, c.hc_silent, c.f_hc.tick, c.f_hc.seat, c.f_hc.pub, c.f_hc.wire);
  if (c.promote_no_resim)
    std::fprintf(stderr,
                 "tolvane: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x (hist "
                 "ok; sim NOT rolled back — remote feels rejected)\n",
                 sim, c.promote_no_resim, c.no_resim_reason ? c.no_resim_reason : "?", c.f_no_resim.tick,
                 c.f_no_resim.seat, c.f_no_resim.pub, c.f_no_resim.wire);
  if (c.opened || c.refused)
    std::fprintf(stderr,
                 "tolvane: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x → episode_open=%u "
                 "begin_refused=%u contract_promote=%u\n",
                 sim, c.f_req.tick, c.f_req.seat, c.f_req.pub, c.f_req.wire, c.opened, c.refused, c.contract);
}

// Retries the owed rewind once the engine is free. It is dropped if the hashes have meanwhile
// confirmed its tick, and it stays queued for a later pass if the engine is busy or refuses again.
void handle_deferred() {
  if (!s_deferred.valid) return;
  if (vask_hc_confirm_through(&g_np.hash_confirm, s_deferred.tick)) {
    s_deferred = Deferred{};
    return;
  }
  if (psx_netplay_rb_active() || psx_netplay_rb_load_pending()) return;
  if (!s_deferred.logged) {
    std::fprintf(stderr,
                 "tolvane: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in cooldown)\n",
                 s_deferred.tick, s_deferred.seat);
    s_deferred.logged = 1;
  }
  s_guard = 1;
  const int opened = psx_netplay_rb_begin_rewind(s_deferred.tick, s_deferred.seat);
  s_guard = 0;
  if (opened) {
    // Same rule as in rewind_request: the current tick has to be admitted again under the new
    // episode.
    g_np.admitted = 0;
    s_deferred = Deferred{};
  }
}

}  // namespace

// Callback form of the hash-confirm test, handed to the contract decision by insignificant with a
// GateCtx. A missing context or tracker counts as not confirmed.
int np_hash_confirm_promote_gate(void* ctx) {
  const GateCtx* g = static_cast<const GateCtx*>(ctx);
  if (!g || !g->hc) return 0;
  return vask_hc_confirm_through(g->hc, g->tick) ? 1 : 0;
}

// Overwrites stored predictions of a seat after tick t with the real frame w, through nine ticks
// past the current one. With t=97 and the simulation at 100 it visits 98 to 109. Real inputs and
// predictions already equal to w are left alone.
void np_scrub_ahead_predicted(int seat, uint32_t t, const vask_input_frame* w) {
  if (!w || !g_np.session) return;
  const uint32_t now = vask_session_sim_tick(g_np.session);
  // Clamps to the current tick if adding 9 wraps around; the i > t test below likewise ends the
  // loop should i itself wrap.
  const uint32_t end = now + 9 < now ? now : now + 9;
  uint32_t n = 0;
  for (uint32_t i = t + 1; i <= end && i > t; ++i) {
    vask_input_frame h;
    if (!vask_ih_get(&g_np.input_hist, seat, i, &h) || !h.invented) continue;
    if (h.buttons == w->buttons && h.axis1 == w->axis1 && h.axis2 == w->axis2 && h.pad_type == w->pad_type &&
        h.axis3 == w->axis3 && h.axis4 == w->axis4)
      continue;
    // The frame stays a prediction, now of the released buttons: when its
    // real input arrives it is still compared (a press after the release
    // must rewind, not be taken for already confirmed).
    vask_input_frame c = *w;
    c.tick = i;
    c.valid = 1;
    c.invented = 1;
    if (vask_ih_put(&g_np.input_hist, seat, &c)) ++n;
  }
  if (n)
    std::fprintf(stderr, "tolvane: rb scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x\n", seat, t, end,
                 now, n, w->buttons);
}

// Acts only for the session's current tick while it is running; any other t is ignored.
void np_rb_produce_local_tip_for_sim(uint32_t t) {
  if (!g_np.session || !vask_session_is_running(g_np.session) || t != vask_session_sim_tick(g_np.session)) return;
  static int no_produce = -1;
  if (no_produce < 0) {
    const char* v = std::getenv("PSX_START_BISECT_NO_REPLAY_PRODUCE");
    no_produce = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    if (no_produce) std::fprintf(stderr, "tolvane: start-bisect NO Replay tip produce\n");
  }
  if (no_produce) return;
  // The live pad is copied and normalized before the session prepares the tip. Without a live pad
  // the previous sample stays in place.
  if (g_np.live) {
    g_np.sampled_pad = g_np.live_pad;
    psx_netplay_normalize_pad(&g_np.sampled_pad);
    g_np.sampled = 1;
  }
  // The latch is down only during the prepare call; afterwards it is raised and stamped with t,
  // marking the sample as belonging to that tick.
  g_np.sample_latch = 0;
  vask_session_prepare_local_tip(g_np.session, t);
  g_np.sample_latch = 1;
  g_np.sample_tick = t;
}

// Merges the player's current buttons into the pad state after a snapshot load, so a button held
// now is not lost to the older state. The sampled pad is preferred over the live one. Returns 0
// only for a slot outside 0 to 3; with no pad to merge it changes nothing and returns 1.
int psx_netplay_on_rb_snap_loaded() {
  const int slot = g_np.local_slot;
  if (slot < 0 || slot > 3) return 0;
  const PsxNetPad* player = g_np.sampled ? &g_np.sampled_pad : g_np.live ? &g_np.live_pad : nullptr;
  if (!player) return 1;
  // For example, fffe in the loaded state and fff7 from the player merge to fff6, both buttons
  // held.
  const uint16_t now = uint16_t(sio_get_pad_buttons_slot(slot));
  // A button pressed in either stays pressed (active low: AND).
  const uint16_t merged = uint16_t(now & player->buttons);
  if (merged != now) sio_set_pad_state_slot(slot, merged);
  return 1;
}

void np_reconcile_reset_switches_for_test() { s_hc_silent = -1; }

// Clears what belongs to one match. The environment switch keeps its cached value; only the test
// reset makes it be read again.
void np_reconcile_reset() {
  s_deferred = Deferred{};
  s_guard = 0;
  s_summary_tick = 0xFFFFFFFFu;
  s_summary_suppressed = 0;
}

// One pass over every remote seat. Entries not marked invented are skipped, so a prediction is
// handled until it has been promoted. In promote-only mode, during a sweep or a cooldown, no
// rewind is requested and real differences on completed ticks are deferred.
void np_rollback_reconcile_wire() {
  if (!g_np.session || !vask_session_is_running(g_np.session)) return;
  const bool sweep = psx_netplay_rb_take_promote_sweep() != 0;
  const bool suppressed = psx_netplay_rb_rewind_suppressed() != 0;
  const bool promote_only = sweep || suppressed;
  const char* reason = sweep ? "sweep" : suppressed ? "cooldown" : nullptr;
  const bool nested = s_guard != 0;
  // Runs before the tick is read below, because opening the owed rewind may pump the session.
  if (!promote_only && !nested) handle_deferred();

  const uint32_t T = vask_session_sim_tick(g_np.session);
  Counts c{};
  for (int seat = 0; seat < g_np.seat_count && seat < kVaskMaxSeats; ++seat) {
    if (seat == g_np.local_slot) continue;
    // The window includes the current tick: at T=100 it covers 36 to 100, and up to T=64 it starts
    // at 0.
    for (uint32_t t = T > 64 ? T - 64 : 0; t <= T; ++t) {
      vask_input_frame h, w;
      if (!vask_ih_get(&g_np.input_hist, seat, t, &h) || !h.invented) continue;
      if (!real_frame(seat, t, &w)) continue;
      const bool past = t < T;
      const bool extra = extra_diff(h, w), contract = contract_diff(h, w);
      const bool button = h.buttons != w.buttons;
      // Tick T has not completed, so it can never count as hash-confirmed. For older ticks
      // matching hashes show the wrong button made no difference to the state, and correcting the
      // history is enough.
      const bool hc_ok = past && hc_silent_on() && vask_hc_confirm_through(&g_np.hash_confirm, t);
      if (promote_only) {
        if (extra || contract) {
          if (button && hc_ok) {
            promote(seat, w);
            if (release_only(h, w)) np_scrub_ahead_predicted(seat, t, &w);
            ++c.hc_silent;
            remember(&c.f_hc, t, seat, h.buttons, w.buttons);
            continue;
          }
          np_sched_note_mispredict(T - t);
          promote(seat, w);
          ++c.promote_no_resim;
          c.no_resim_reason = reason;
          remember(&c.f_no_resim, t, seat, h.buttons, w.buttons);
          // The simulation ran this tick with the wrong input and is not being rolled back now, so
          // the earliest such tick is remembered for handle_deferred.
          if (past && (!s_deferred.valid || t < s_deferred.tick)) s_deferred = Deferred{1, seat, 0, t};
        } else {
          promote(seat, w);
        }
        continue;
      }
      if (extra) {
        np_sched_note_mispredict(T - t);
        // Only the current tick may skip the rewind here.
        if (!past && insignificant(h, w, t, false)) {
          promote(seat, w);
          if (release_only(h, w)) np_scrub_ahead_predicted(seat, t, &w);
          ++c.contract;
        } else if (nested) {
          // left as predicted: the outer pass makes the request
        } else {
          rewind_request(&c, seat, t, h, w);
        }
        continue;
      }
      // Tested before the contract decision, so a confirmed button difference neither reaches a
      // rewind nor is noted as a mispredict.
      if (button && hc_ok) {
        promote(seat, w);
        if (release_only(h, w)) np_scrub_ahead_predicted(seat, t, &w);
        ++c.hc_silent;
        remember(&c.f_hc, t, seat, h.buttons, w.buttons);
        continue;
      }
      // What remains is an axis difference or an unconfirmed button difference. In a nested pass a
      // significant one stays marked as predicted, so a later pass finds it again.
      if (contract) {
        np_sched_note_mispredict(T - t);
        if (insignificant(h, w, t, past)) {
          promote(seat, w);
          if (release_only(h, w)) np_scrub_ahead_predicted(seat, t, &w);
          ++c.contract;
        } else if (!nested) {
          rewind_request(&c, seat, t, h, w);
        }
        continue;
      }
      // Promoting even a matching frame replaces the prediction with the real input, so it need
      // not be compared again.
      promote(seat, w);  // the prediction was right
    }
  }
  summary(c, T);
}
