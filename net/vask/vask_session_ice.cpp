// The peer session's ICE side: the single-agent and hub starts, adoption
// of agents connected in the lobby, the emit, send and receive bridges,
// the supervision of the agents in the pump and the one automatic fall-back
// to relay-only ICE (see vask_session.h).
//
// Why the fall-back waits for TURN: relay-only ICE needs a relay on both
// sides, and an agent restarted relay-only sends a new description, which
// the peer takes as an ICE restart and answers relay-only too (vask_ice).
// So a stalled or failed direct path becomes a relayed one without either
// player doing anything, once per agent.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/vask/vask_session.h"
#include "net/vask/vask_session_int.h"

namespace {

// The relay fall-back's limits: environment name, range and default (ms).
struct FallbackLimit {
  const char* name;
  // Both bounds are inclusive. A value outside them is not clamped but replaced by def, so 1999
  // for kStall gives 5000, not 2000.
  uint64_t lo, hi, def;
};
// Longest wait, counted from ice_start_ms, for an agent that has neither connected nor failed.
constexpr FallbackLimit kStall{"VASK_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000};
// Shorter wait used while every remote candidate seen is private; relay_fallback caps it at the
// stall limit.
constexpr FallbackLimit kPrivate{"VASK_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500};
// How long a completed direct path may stay without any received data before it is given up.
constexpr FallbackLimit kDead{"VASK_ICE_RELAY_DEAD_MS", 2000, 30000, 6000};

// Read every time: the limits are tuning switches a test or a player may
// change between matches.
uint64_t read_limit(const FallbackLimit& l) {
  const char* v = std::getenv(l.name);
  if (!v || !*v) return l.def;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  // The whole string must be a number: "5000ms" stops at the "m" and gives the default. A negative
  // or overflowing number comes out of strtoull as a huge value and fails the upper bound.
  if (end == v || *end || n < l.lo || n > l.hi) return l.def;
  return n;
}

// Only the first character counts: unset, empty or starting with '0' keeps the fall-back, while
// any other text, even "no", turns it off.
bool fallback_disabled() {
  const char* v = std::getenv("VASK_ICE_NO_RELAY_FALLBACK");
  return v && v[0] && v[0] != '0';
}

void single_bridge(const vask_ice_signal* sig, void* user) {
  vask_session* s = static_cast<vask_session*>(user);
  if (s && sig && s->ops.on_signal) s->ops.on_signal(sig, s->ops.user);
}

// The signal arrives const and is stamped with the slot of the agent that emitted it, hence the
// copy. The copy lives only for the duration of the callback.
void hub_bridge(const vask_ice_signal* sig, void* user) {
  vask_session_hub_bridge* b = static_cast<vask_session_hub_bridge*>(user);
  if (!b || !b->session || !sig || !b->session->ops.on_signal) return;
  vask_ice_signal copy = *sig;
  copy.slot = uint8_t(b->slot);
  b->session->ops.on_signal(&copy, b->session->ops.user);
}

int send_bridge(void* ctx, const uint8_t* data, size_t len) {
  return vask_ice_agent_send(static_cast<vask_ice_agent*>(ctx), data, len);
}

int recv_bridge(void* ctx, uint8_t* buf, size_t size, size_t* len) {
  return vask_ice_agent_recv(static_cast<vask_ice_agent*>(ctx), buf, size, len);
}

// Slots without an agent are passed too. Clearing the mask also makes the pump skip its hub part
// and the stats stop reporting a hub.
void destroy_hub_agents(vask_session* s) {
  for (int n = 0; n < kVaskSlots; n++) vask_ice_agent_destroy(&s->hub_agents[n]);
  s->hub_mask = 0;
}

void set_single_transport(vask_session* s) {
  // The shutdown has to come before the assignments below, which set up the transport for the new
  // agent.
  vask_transport_shutdown(&s->transport);  // keeps the match key
  s->transport.mode = 2;
  s->transport.ice_ctx = s->ice_agent;
  s->transport.send_fn = send_bridge;
  s->transport.recv_fn = recv_bridge;
}

// Index n of the array is the agent of slot n. Slot 0 has no agent here, and a slot nobody was
// started for passes its null entry on.
void hub_contexts(vask_session* s, void* ctx[kVaskSlots]) {
  for (int n = 0; n < kVaskSlots; n++) ctx[n] = n == 0 ? nullptr : s->hub_agents[n];
}

// Restarts the single agent relay-only when its state and the elapsed time call for it. The pump
// calls this on each pass until the session runs, so the guards below are what keep it from
// repeating.
void relay_fallback(vask_session* s, uint64_t now) {
  vask_ice_agent* a = s->ice_agent;
  if (vask_ice_agent_relay_fallback_done(a) || vask_ice_agent_is_force_relay(a) || !vask_ice_agent_has_turn(a) ||
      fallback_disabled())
    return;
  const uint64_t stall = read_limit(kStall);
  // The smaller of the two limits: with the defaults 2500, but with the stall limit set to 2000 it
  // is 2000, so private-only remotes never wait longer than others.
  const uint64_t early = read_limit(kPrivate) < stall ? read_limit(kPrivate) : stall;
  const uint64_t dead = read_limit(kDead);
  const int state = vask_ice_agent_state(a);
  bool go = false, private_only = false;
  if (state == VASK_ICE_FAILED) {
    go = true;
  } else if (state == VASK_ICE_CONNECTED || state == VASK_ICE_COMPLETED) {
    // ICE can succeed on a path that then carries nothing. The pump stamps ice_connected_ms on
    // completion, so a stamp of 10000 with the default limit triggers at 16000. The test of now
    // against the stamp keeps the unsigned subtraction from wrapping.
    if (s->last_rx_ms == 0 && s->ice_connected_ms && now >= s->ice_connected_ms &&
        now - s->ice_connected_ms >= dead) {
      char kind[16];
      vask_ice_agent_selected_info(a, kind, sizeof kind, nullptr, 0, nullptr, 0);
      // A path that is already relayed gains nothing from a relay restart, and an unknown kind
      // gives no ground for one.
      go = std::strcmp(kind, "unknown") != 0 && std::strcmp(kind, "relay") != 0;
    }
  } else {
    // With a start at 1000 and default limits, private-only remotes trigger at 3500 and others at
    // 6000. A clock not yet past the start counts as zero instead of wrapping.
    const uint64_t elapsed = now > s->ice_start_ms ? now - s->ice_start_ms : 0;
    private_only = vask_ice_agent_remote_only_private(a) && elapsed >= early;
    go = private_only || elapsed >= stall;
  }
  if (!go) return;
  if (private_only)
    std::fprintf(stderr,
                 "vask_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides can "
                 "gather typ relay (early=%llums stall=%llums)\n",
                 (unsigned long long)early, (unsigned long long)stall);
  else
    std::fprintf(stderr, "vask_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                 (unsigned long long)stall);
  std::fflush(stderr);
  // On failure the session's clocks and state stay as they were.
  if (vask_ice_agent_restart_force_relay(a) != 0) return;
  s->transport.ice_ctx = a;
  // The relayed attempt gets its own full waiting time, and the cleared connect stamp lets the
  // pump record the new completion.
  s->ice_start_ms = now;
  s->ice_connected_ms = 0;
  // The pump moves to LINKING only from CONNECTING, so a session that had already reached LINKING
  // must step back here.
  s->state = VASK_SESSION_CONNECTING;
}

}  // namespace

// Destroys the agents but does not shut the transport down, so the transport must not send or
// receive through them afterwards.
void vask_session_ice_release(vask_session* s) {
  if (!s) return;
  vask_ice_agent_destroy(&s->ice_agent);
  destroy_hub_agents(s);
}

int vask_session_start_ice(vask_session* s, const VaskIceConfig* cfg) {
  if (!s || !cfg) return -1;
  // The agent is created from the session's own copy, so the caller's config need not outlive this
  // call.
  s->ice_cfg = *cfg;
  vask_ice_agent_destroy(&s->ice_agent);
  s->ice_agent = vask_ice_agent_create(&s->ice_cfg, single_bridge, s);
  if (!s->ice_agent) return -1;
  set_single_transport(s);
  s->ice_start_ms = vask_session_now(s);
  s->ice_connected_ms = 0;
  if (vask_ice_agent_start_gathering(s->ice_agent) != 0) return -1;
  s->state = VASK_SESSION_CONNECTING;
  return 0;
}

int vask_session_start_ice_hub(vask_session* s, const VaskIceConfig* cfg, uint32_t slot_mask) {
  if (!s || !cfg) return -1;
  // Keeps slots 1 to 7: a mask of 0x0B becomes 0x0A, slots 1 and 3. A mask naming only slot 0 is
  // refused before anything running is torn down.
  slot_mask &= 0xFEu;
  if (slot_mask == 0) return -1;
  s->ice_cfg = *cfg;
  vask_ice_agent_destroy(&s->ice_agent);
  destroy_hub_agents(s);
  vask_transport_shutdown(&s->transport);  // keeps the match key
  bool ok = true;
  for (int n = 1; n < kVaskSlots && ok; n++) {
    if (!(slot_mask >> n & 1u)) continue;
    // The agent receives the address of this entry as its callback argument, so the entry must be
    // filled first and the session must not move in memory while the agent lives.
    s->hub_bridge[n] = vask_session_hub_bridge{s, n};
    s->hub_agents[n] = vask_ice_agent_create(&s->ice_cfg, hub_bridge, &s->hub_bridge[n]);
    ok = s->hub_agents[n] != nullptr;
  }
  void* ctx[kVaskSlots];
  hub_contexts(s, ctx);
  ok = ok && vask_transport_start_ice_hub(&s->transport, send_bridge, recv_bridge, ctx) == 0;
  if (ok) {
    s->hub_mask = slot_mask;
    s->ice_start_ms = vask_session_now(s);
    s->ice_connected_ms = 0;
    // Gathering starts only once all agents exist and the transport is up. The first failure ends
    // the loop and falls into the shared clean-up below, which also resets hub_mask.
    for (int n = 1; n < kVaskSlots && ok; n++)
      if (s->hub_agents[n]) ok = vask_ice_agent_start_gathering(s->hub_agents[n]) == 0;
  }
  if (!ok) {
    destroy_hub_agents(s);
    vask_transport_shutdown(&s->transport);  // keeps the match key
    return -1;
  }
  s->state = VASK_SESSION_CONNECTING;
  return 0;
}

// Takes over agents that have already completed. On success the session owns them and will destroy
// them; on -1 they remain the caller's.
int vask_session_start_ice_hub_adopt(vask_session* s, const vask_session_ice_pair* pairs, int count) {
  if (!s || !pairs || count < 1 || count > kVaskSlots - 1) return -1;
  uint32_t slots = 0;
  for (int i = 0; i < count; i++) {
    const vask_session_ice_pair& p = pairs[i];
    // The range test must precede the shift. A slot given twice is refused, since the second would
    // overwrite the first agent's pointer. All pairs are checked before the session is changed.
    if (!p.agent || p.slot < 1 || p.slot >= kVaskSlots || (slots >> p.slot & 1u) ||
        vask_ice_agent_state(p.agent) != VASK_ICE_COMPLETED)
      return -1;
    slots |= 1u << p.slot;
  }
  // The session's current agents are destroyed here, so the pairs must not contain any of them.
  vask_ice_agent_destroy(&s->ice_agent);
  destroy_hub_agents(s);
  vask_transport_shutdown(&s->transport);  // keeps the match key
  for (int i = 0; i < count; i++) {
    const int n = pairs[i].slot;
    s->hub_agents[n] = pairs[i].agent;
    s->hub_bridge[n] = vask_session_hub_bridge{s, n};
    // From here on the agent's signals reach the session's callback, stamped with this slot.
    vask_ice_agent_set_emit(pairs[i].agent, hub_bridge, &s->hub_bridge[n]);
    vask_ice_agent_freeze(pairs[i].agent);
  }
  void* ctx[kVaskSlots];
  hub_contexts(s, ctx);
  if (vask_transport_start_ice_hub(&s->transport, send_bridge, recv_bridge, ctx) != 0) {
    // The agents stay the caller's.
    for (int n = 0; n < kVaskSlots; n++) s->hub_agents[n] = nullptr;
    vask_transport_shutdown(&s->transport);
    return -1;
  }
  s->hub_mask = slots;
  s->ice_start_ms = vask_session_now(s);
  s->ice_connected_ms = 0;
  s->last_rx_ms = 0;
  s->state = VASK_SESSION_CONNECTING;
  return 0;
}

// Ownership passes to the session when this returns 0. Every check comes first, so -1 leaves both
// the session and the agent untouched.
int vask_session_adopt_ice_agent(vask_session* s, vask_ice_agent* agent) {
  if (!s || !agent || vask_ice_agent_state(agent) != VASK_ICE_COMPLETED) return -1;
  vask_ice_agent_destroy(&s->ice_agent);
  destroy_hub_agents(s);
  s->ice_agent = agent;
  vask_ice_agent_set_emit(agent, single_bridge, s);
  vask_ice_agent_freeze(agent);
  set_single_transport(s);
  s->ice_connected_ms = 0;
  // Zero means nothing received yet, which the pump and the relay fall-back both test; data from
  // before the adoption must not count.
  s->last_rx_ms = 0;
  s->state = VASK_SESSION_CONNECTING;
  s->ice_start_ms = vask_session_now(s);
  return 0;
}

void vask_session_push_signal(vask_session* s, const vask_ice_signal* signal) {
  if (s && s->ice_agent && signal) vask_ice_agent_push_signal(s->ice_agent, signal);
}

// Here slot selects the agent of the peer the signal came from. A return of 0 means only that the
// signal was handed over.
int vask_session_push_signal_from(vask_session* s, int slot, const vask_ice_signal* signal) {
  if (!s || slot < 1 || slot >= kVaskSlots || !s->hub_agents[slot]) return -1;
  vask_ice_agent_push_signal(s->hub_agents[slot], signal);
  return 0;
}

// A hub is as far along as its slowest agent: one failure decides at once, otherwise the
// numerically lowest state is returned, which relies on the VASK_ICE values rising with progress.
// Without agents the result is 0.
int vask_session_ice_state(const vask_session* s) {
  if (!s) return 0;
  if (s->ice_agent) return vask_ice_agent_state(s->ice_agent);
  int lowest = -1;
  for (int n = 1; n < kVaskSlots; n++) {
    if (!s->hub_agents[n]) continue;
    const int st = vask_ice_agent_state(s->hub_agents[n]);
    if (st == VASK_ICE_FAILED) return VASK_ICE_FAILED;
    if (lowest < 0 || st < lowest) lowest = st;
  }
  return lowest < 0 ? 0 : lowest;
}

// Polls the agents and moves the session from CONNECTING to LINKING once ICE is complete. Hub
// agents get no relay fall-back; only the single agent does.
void vask_session_ice_pump(vask_session* s) {
  if (s->hub_mask) {
    bool all = true, any = false;
    for (int n = 1; n < kVaskSlots; n++) {
      vask_ice_agent* a = s->hub_agents[n];
      if (!a) continue;
      any = true;
      vask_ice_agent_poll(a);
      if (vask_ice_agent_state(a) == VASK_ICE_COMPLETED)
        vask_ice_agent_freeze(a);
      else
        all = false;
    }
    // Without the test of any, a hub with no agents would count as complete, because all starts
    // out true.
    if (any && all && s->state == VASK_SESSION_CONNECTING) {
      s->state = VASK_SESSION_LINKING;
      if (!s->ice_connected_ms) s->ice_connected_ms = vask_session_now(s);
    }
  }
  if (!s->ice_agent) return;
  // Runs before the poll, so a restarted agent is polled in the same pass. A running session is
  // never restarted from here.
  if (s->state != VASK_SESSION_RUNNING) relay_fallback(s, vask_session_now(s));
  vask_ice_agent* a = s->ice_agent;
  vask_ice_agent_poll(a);
  if (vask_ice_agent_state(a) != VASK_ICE_COMPLETED) return;
  // With TURN the agent stays open to the peer's restart until data flows.
  if (!vask_ice_agent_has_turn(a) || s->last_rx_ms != 0) vask_ice_agent_freeze(a);
  if (s->state == VASK_SESSION_CONNECTING) {
    s->state = VASK_SESSION_LINKING;
    if (!s->ice_connected_ms) s->ice_connected_ms = vask_session_now(s);
  }
}

// Without ICE nothing in out is written, and a hub leaves the candidate fields alone, so the
// caller must initialise the structure.
void vask_session_ice_fill_stats(const vask_session* s, vask_session_stats* out) {
  const bool hub = s->hub_mask != 0;
  if (!s->ice_agent && !hub) return;
  out->ice_state = uint32_t(vask_session_ice_state(s));
  if (out->ice_state == VASK_ICE_FAILED) {
    std::snprintf(out->path, sizeof out->path, "failed");
  } else if (out->ice_state != VASK_ICE_CONNECTED && out->ice_state != VASK_ICE_COMPLETED) {
    std::snprintf(out->path, sizeof out->path, "pending");
  } else if (hub) {
    std::snprintf(out->path, sizeof out->path, "hub");
  } else {
    vask_ice_agent_selected_info(s->ice_agent, out->path, sizeof out->path, nullptr, 0, nullptr, 0);
  }
  if (s->ice_agent)
    vask_ice_agent_selected_candidates(s->ice_agent, out->path_local, sizeof out->path_local, out->path_remote,
                                       sizeof out->path_remote);
  // One total over the single agent and all hub agents.
  uint32_t drops = 0;
  if (s->ice_agent) drops = vask_ice_agent_recv_drops(s->ice_agent);
  for (int n = 1; n < kVaskSlots; n++)
    if (s->hub_agents[n]) drops += vask_ice_agent_recv_drops(s->hub_agents[n]);
  out->ice_drops = drops;
}
