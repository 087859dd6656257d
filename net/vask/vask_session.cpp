// The peer session's life: creation, the LAN starts, the pump with its
// receive loop and dispatch, the HELLO/READY/START handshake, BYE, the
// disconnect tests and the statistics snapshot (see vask_session.h).
//
// The handshake is stateless on the wire: HELLO and READY repeat every
// 100 ms until the match starts, and the host repeats START whenever a READY
// arrives after it, so any single loss is made good by the next repeat.
// Only the host starts the match (a START reaching a host is ignored), and
// only a played remote seat can leave it by BYE: anything else could end or
// start a match from a forged or stray datagram.
//
// The input side lives in vask_session_input.cpp, the state-transfer and
// rollback-control channels in vask_session_state.cpp and
// vask_session_rb.cpp.
#include "net/vask/vask_session.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/vask/vask_session_int.h"

namespace {

constexpr uint64_t kHandshakeRepeatMs = 100;  // HELLO and READY while linking
constexpr uint64_t kKeepAliveMs = 250;        // HELLO while inputs are held back
constexpr int kRecvBudget = 64;               // datagrams per pump
constexpr int kRecvBudgetXfer = 512;          // while a state transfer runs
constexpr int kXferRounds = 4;                // sender drives per pump during a transfer
constexpr uint64_t kNeverHeardFloorMs = 90000;
constexpr uint64_t kNeverHeardTimeoutFactor = 60;

// The delay mismatch line is printed once per process (sessions of
// different threads may race for it).
std::atomic<int> s_delay_mismatch_logged{0};

void log_line(const char* fmt, unsigned a, unsigned b, unsigned c = 0) {
  std::fprintf(stderr, fmt, a, b, c);
  std::fflush(stderr);
}

void send_hello(vask_session* s) {
  uint8_t buf[64];
  int n = vask_proto_encode_hello(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->cfg.seats,
                                  s->committed_delay);
  vask_session_send_encoded(s, buf, n);
}

void send_ready(vask_session* s) {
  uint8_t buf[64];
  int n = vask_proto_encode_ready(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot);
  vask_session_send_encoded(s, buf, n);
}

void send_start(vask_session* s) {
  uint8_t buf[64];
  int n = vask_proto_encode_start(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, 0);
  vask_session_send_encoded(s, buf, n);
}

// Entering state 3 at a tick, on either side of START.
void enter_running(vask_session* s, uint32_t tick) {
  s->sim_tick = tick;
  s->state = VASK_SESSION_RUNNING;
  vask_session_fill_neutral_below_delay(s);
  vask_session_send_bundle(s, 0);
}

void on_hello(vask_session* s, const vask_proto_msg* m) {
  if (m->seats != s->cfg.seats) return;
  if (m->version != kVaskProtoVersion) {
    if (s->peer_wire_version == 0) {
      log_line("velmor-net: peer slot %u speaks wire version %u, this build %u — not linking (update both to the "
               "same build)\n",
               m->slot, m->version, kVaskProtoVersion);
      s->peer_wire_version = m->version ? m->version : 255;
    }
    return;
  }
  if (s->state == VASK_SESSION_LINKING) s->state = VASK_SESSION_PEER_HEARD;
  // Guests follow the host's delay while the match has not moved yet.
  if (s->cfg.local_slot == 0 || m->slot != 0) return;
  uint8_t d = m->delay;
  if (d < kVaskMinDelay || d > kVaskMaxDelay || d == s->committed_delay) return;
  if (s->state != VASK_SESSION_RUNNING) {
    vask_session_commit_delay(s, d);
    vask_session_fill_neutral_below_delay(s);
  } else if (s->sim_tick == 0) {
    vask_session_commit_delay(s, d);
  } else if (!s_delay_mismatch_logged.exchange(1)) {
    log_line("velmor-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n", s->committed_delay,
             d);
  }
}

void on_ready(vask_session* s, const vask_proto_msg* m) {
  if (s->peer_wire_version != 0) return;
  if (m->slot < s->cfg.seats) s->ready[m->slot] = 1;
  // A READY after the start is a peer that missed START.
  if (s->host && s->start_sent && s->state == VASK_SESSION_RUNNING && vask_session_seat_occupied(s, m->slot))
    send_start(s);
}

void on_start(vask_session* s, const vask_proto_msg* m) {
  // Only the host sends START; one reaching the host would start it before
  // its guests are ready.
  if (s->state == VASK_SESSION_RUNNING || s->host) return;
  enter_running(s, m->start_tick);
}

void on_bye(vask_session* s, const vask_proto_msg* m) {
  if (m->slot == s->wire_slot || !vask_session_remote_seat(s, m->slot)) return;
  s->bye_seen = 1;
  s->gone_mask |= 1u << m->slot;
}

void dispatch(vask_session* s, const vask_proto_msg* m) {
  switch (m->type) {
    case VASK_MSG_HELLO: on_hello(s, m); return;
    case VASK_MSG_READY: on_ready(s, m); return;
    case VASK_MSG_START: on_start(s, m); return;
    case VASK_MSG_BYE: on_bye(s, m); return;
    case VASK_MSG_STATE_BEGIN:
    case VASK_MSG_STATE_CHUNK:
    case VASK_MSG_STATE_ACK:
    case VASK_MSG_STATE_PROBE:
    case VASK_MSG_STATE_PROBE_REPLY:
    case VASK_MSG_STATE_PROBE_DONE: vask_session_state_on_message(s, m); return;
    default:
      if (vask_proto_is_rb_control(m->type)) {
        vask_session_rb_on_message(s, m);
        return;
      }
      vask_session_input_on_message(s, m);
  }
}

// Takes waiting datagrams up to the budget; every datagram read counts
// against it, valid or not, so a flood cannot hold the pump.
void receive(vask_session* s) {
  const int budget = vask_session_state_xfer_active(s) ? kRecvBudgetXfer : kRecvBudget;
  uint8_t buf[kVaskMaxDatagramBytes];
  vask_proto_msg m;
  for (int i = 0; i < budget; i++) {
    int n = vask_transport_recv(&s->transport, buf, sizeof buf);
    if (n <= 0) return;
    if (vask_proto_decode(buf, size_t(n), s->cfg.magic, &m) != 0 || m.session_id != s->cfg.session_id) continue;
    int slot = m.type == VASK_MSG_START ? 0 : m.type == VASK_MSG_DELAY_SYNC ? -1 : m.slot;
    vask_transport_accept_pending_peer(&s->transport);
    uint64_t now = vask_session_now(s);
    s->last_rx_ms = now;
    if (slot >= 0 && slot < kVaskSlots && slot != s->wire_slot) s->peer_rx_ms[slot] = now ? now : 1;
    s->rx_count++;
    if (vask_proto_is_rb_control(m.type) && m.epoch != s->rb_epoch) continue;
    dispatch(s, &m);
  }
}

bool all_seats_ready(const vask_session* s) {
  for (int n = 0; n < s->cfg.seats; n++)
    if (!s->ready[n]) return false;
  return true;
}

void handshake(vask_session* s, uint64_t now) {
  if (s->state == VASK_SESSION_LINKING && now - s->last_hello_ms >= kHandshakeRepeatMs) {
    send_hello(s);
    s->last_hello_ms = now;
  }
  if (s->state != VASK_SESSION_LINKING && s->state != VASK_SESSION_PEER_HEARD) return;
  if (!s->ready_started || now - s->last_ready_ms >= kHandshakeRepeatMs) {
    send_ready(s);
    s->last_ready_ms = now;
    s->ready_started = 1;
  }
  if (!s->observer) s->ready[s->cfg.local_slot] = 1;
  for (int n = 0; n < s->cfg.seats; n++)
    if (!vask_session_seat_occupied(s, n)) s->ready[n] = 1;
  if (all_seats_ready(s) && s->host && !s->start_sent) {
    send_start(s);
    s->start_sent = 1;
    enter_running(s, 0);
  }
}

// The never-heard rule: a peer that never sent anything is lost only while
// linking or running, and only long after creation, so a slow start of the
// other side is not taken for a lost match.
bool never_heard_lost(const vask_session* s, uint64_t timeout_ms) {
  if (s->state != VASK_SESSION_LINKING && s->state != VASK_SESSION_RUNNING) return false;
  uint64_t limit = timeout_ms * kNeverHeardTimeoutFactor;
  if (limit < kNeverHeardFloorMs) limit = kNeverHeardFloorMs;
  return vask_os_monotonic_ms() - s->created_ms > limit;
}

uint64_t age(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

uint64_t vask_session_now(const vask_session* s) {
  return s->ops.now_ms ? s->ops.now_ms(s->ops.user) : vask_os_monotonic_ms();
}

void vask_session_send_encoded(vask_session* s, const uint8_t* buf, int n) {
  if (n > 0) vask_transport_send(&s->transport, buf, size_t(n));
}

vask_session* vask_session_create(const vask_session_config* cfg, const vask_session_host_ops* ops) {
  if (!cfg || !ops || !ops->sample_local || !ops->publish) return nullptr;
  if (cfg->seats < 2 || cfg->seats > 8 || cfg->local_slot > cfg->seats) return nullptr;
  bool observer = cfg->local_slot == cfg->seats;
  if (observer && cfg->relay_slot != 0 && cfg->relay_slot < cfg->seats) return nullptr;
  // The record is plain data, large (rings and digest tables), and zero is
  // its idle state: one zeroed allocation.
  vask_session* s = static_cast<vask_session*>(std::calloc(1, sizeof(vask_session)));
  if (!s) return nullptr;
  s->cfg = *cfg;
  s->ops = *ops;
  for (uint32_t& f : s->rx_frontier) f = kVaskNoTick;
  s->committed_delay = cfg->input_delay;
  s->observer = observer;
  s->host = cfg->local_slot == 0 && !observer;
  s->wire_slot = cfg->relay_slot ? cfg->relay_slot : cfg->local_slot;
  s->rb_peer_slot = -1;
  s->rb_last_take_from = -1;
  s->focus = -1;
  s->created_ms = vask_os_monotonic_ms();
  vask_transport_init(&s->transport);
  if (cfg->key_len) {
    vask_auth_key key;
    const size_t len = cfg->key_len < sizeof cfg->key_text ? cfg->key_len : sizeof cfg->key_text;
    if (vask_auth_key_from_text(cfg->key_text, len, &key) != 0) {
      plat_secure_zero(s, sizeof *s);
      std::free(s);
      return nullptr;
    }
    vask_transport_set_key(&s->transport, &key, s->wire_slot);
    vask_auth_key_wipe(&key);
  }
  plat_secure_zero(s->cfg.key_text, sizeof s->cfg.key_text);
  s->state = VASK_SESSION_CONNECTING;
  return s;
}

void vask_session_destroy(vask_session** s) {
  if (!s || !*s) return;
  vask_session_state_release_all(*s);
  vask_transport_shutdown(&(*s)->transport);
  vask_transport_forget_key(&(*s)->transport);
  vask_session_ice_release(*s);
  std::free(*s);
  *s = nullptr;
}

int vask_session_start_lan(vask_session* s, const char* bind_text, const char* peer_text) {
  if (!s || vask_transport_start_lan(&s->transport, bind_text, peer_text) != 0) return -1;
  s->state = VASK_SESSION_LINKING;
  s->last_hello_ms = 0;
  return 0;
}

int vask_session_start_lan_hub(vask_session* s, const char* bind_text) {
  if (!s || vask_transport_start_lan_hub(&s->transport, bind_text, s->cfg.magic, s->cfg.session_id) != 0) return -1;
  s->state = VASK_SESSION_LINKING;
  s->last_hello_ms = 0;
  return 0;
}

void vask_session_pump(vask_session* s) {
  if (!s) return;
  // ICE agents, when the session has any, are polled before receiving.
  vask_session_ice_pump(s);
  receive(s);
  uint64_t now = vask_session_now(s);
  handshake(s, now);
  if (vask_session_state_probe_active(s)) vask_session_state_drive_probe(s);
  if (vask_session_state_xfer_active(s)) {
    for (int round = 0; round < kXferRounds; round++) {
      vask_session_state_drive_sender(s);
      if (vask_session_state_xfers_finished(s)) break;
      receive(s);
    }
    vask_session_state_flush_acks(s);
  }
  now = vask_session_now(s);
  if (s->state == VASK_SESSION_RUNNING && (s->send_suppressed || vask_session_state_busy(s)) &&
      now - s->last_hello_ms >= kKeepAliveMs) {
    send_hello(s);
    s->last_hello_ms = now;
  }
  vask_session_answer_inputs(s);
  vask_session_send_bundle(s, 0);
  vask_session_repeat_delay_sync(s);
}

int vask_session_wait_recv(vask_session* s, int timeout_ms) {
  if (!s) return 0;
  if (timeout_ms < 0) timeout_ms = 0;
  if (s->transport.mode == 1 && vask_os_socket_valid(s->transport.socket))
    return vask_os_poll_recv(s->transport.socket, timeout_ms) == 1 ? 1 : 0;
  if (timeout_ms > 0) vask_os_sleep_micros(uint32_t(timeout_ms) * 1000u);
  return 0;
}

int vask_session_send_bye(vask_session* s) {
  if (!s || s->transport.mode == 0) return -1;
  uint8_t buf[64];
  int n = vask_proto_encode_bye(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot);
  for (int i = 0; i < 3; i++) vask_session_send_encoded(s, buf, n);
  return 0;
}

int vask_session_is_running(const vask_session* s) { return s && s->state == VASK_SESSION_RUNNING; }
int vask_session_local_slot(const vask_session* s) { return s ? s->cfg.local_slot : -1; }
int vask_session_is_observer(const vask_session* s) { return s ? s->observer : 0; }

void vask_session_get_stats(const vask_session* s, vask_session_stats* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!s) return;
  uint64_t now = vask_session_now(s);
  out->sim_tick = s->sim_tick;
  out->committed_delay = s->committed_delay;
  out->local_slot = s->cfg.local_slot;
  out->seats = s->cfg.seats;
  out->running = s->state == VASK_SESSION_RUNNING;
  out->bye_seen = uint32_t(s->bye_seen);
  out->ms_since_rx = s->last_rx_ms ? age(now, s->last_rx_ms) : 0;
  bool any_remote = false;
  for (int n = 0; n < s->cfg.seats; n++) {
    if (!vask_session_remote_seat(s, n)) continue;
    any_remote = true;
    uint32_t hi = vask_ring_highest_valid(&s->rx_ring[n]);
    if (hi > out->remote_frontier) out->remote_frontier = hi;
  }
  out->remote_lead = any_remote ? int32_t(out->remote_frontier - s->sim_tick) : 0;
  out->stall_code = s->stall_code;
  out->stall_count = s->stall_count;
  out->admitted = s->admitted;
  out->stall_episodes = s->stall_episodes;
  out->stall_ms = s->stall_ms;
  out->stall_max_ms = s->stall_max_ms;
  if (s->stall_start_ms) {  // a stall in progress: its time so far
    out->stall_ms = uint32_t(age(now, s->stall_start_ms));
    if (out->stall_ms > out->stall_max_ms) out->stall_max_ms = out->stall_ms;
  }
  out->desync = uint32_t(s->desync);
  out->desync_tick = s->desync_tick;
  out->desync_local = s->desync_local;
  out->desync_peer = s->desync_peer;
  std::snprintf(out->path, sizeof out->path, "lan");
  vask_session_ice_fill_stats(s, out);
  out->state_busy = uint32_t(vask_session_state_busy(s));
  vask_session_state_fill_stats(s, out);
  out->rx_count = s->rx_count;
  out->bundles_sent = s->bundles_sent;
  out->keyed = uint32_t(s->transport.keyed);
  out->drop_unauthenticated = s->transport.drops.unauthenticated;
  out->drop_replayed = s->transport.drops.replayed;
  out->drop_stranger = s->transport.drops.stranger;
  out->drop_unasked_state = s->unasked_state_drops;
  out->gone_mask = s->gone_mask;
  for (int n = 0; n < kVaskSlots; n++) out->peer_rx_age_ms[n] = vask_session_peer_rx_age_ms(s, n);
}

int vask_session_peer_disconnected(const vask_session* s, uint64_t timeout_ms) {
  if (!s) return 0;
  if (s->bye_seen) return 1;
  if (timeout_ms == 0) return 0;
  if (s->last_rx_ms == 0) return never_heard_lost(s, timeout_ms);
  // last_rx_ms is a session-clock stamp, so it is measured on that clock.
  return age(vask_session_now(s), s->last_rx_ms) >= timeout_ms;
}

void vask_session_touch_peer_liveness(vask_session* s) {
  if (!s) return;
  uint64_t now = vask_session_now(s);
  for (int n = 0; n < s->cfg.seats; n++)
    if (vask_session_remote_seat(s, n) && !(s->gone_mask >> n & 1u)) s->peer_rx_ms[n] = now ? now : 1;
  if (!s->bye_seen) s->last_rx_ms = now;
}

int vask_session_peer_gone(const vask_session* s, int slot) {
  if (!s || slot < 0 || slot >= s->cfg.seats || slot >= kVaskSlots || slot == s->cfg.local_slot) return 0;
  return int(s->gone_mask >> slot & 1u);
}

uint32_t vask_session_peer_gone_mask(const vask_session* s) { return s ? s->gone_mask : 0; }

int64_t vask_session_peer_rx_age_ms(const vask_session* s, int slot) {
  if (!s || slot < 0 || slot >= s->cfg.seats || slot >= kVaskSlots || slot == s->cfg.local_slot) return -1;
  if (s->peer_rx_ms[slot] == 0) return -1;
  return int64_t(age(vask_session_now(s), s->peer_rx_ms[slot]));
}

int vask_session_peer_slot_disconnected(const vask_session* s, int slot, uint64_t timeout_ms) {
  if (!s || !vask_session_remote_seat(s, slot)) return 0;
  if (s->gone_mask >> slot & 1u) return 1;
  if (timeout_ms == 0) return 0;
  if (s->peer_rx_ms[slot] == 0) return never_heard_lost(s, timeout_ms);
  return age(vask_session_now(s), s->peer_rx_ms[slot]) >= timeout_ms;
}

uint32_t vask_session_disconnected_peers(const vask_session* s, uint64_t timeout_ms) {
  if (!s) return 0;
  uint32_t mask = 0;
  for (int n = 0; n < s->cfg.seats; n++) {
    if (!vask_session_remote_seat(s, n)) continue;
    bool lost = timeout_ms == 0 ? (s->gone_mask >> n & 1u) != 0 : vask_session_peer_slot_disconnected(s, n, timeout_ms);
    if (lost) mask |= 1u << n;
  }
  return mask;
}

int vask_session_peer_wire_version_mismatch(const vask_session* s) {
  if (!s || s->peer_wire_version == 0) return 0;
  return s->peer_wire_version == 255 ? -1 : s->peer_wire_version;
}

const char* vask_admit_stall_name(uint32_t code) {
  static const char* const kNames[] = {"ok",      "not_running",      "state_xfer",        "sim_mismatch",
                                       "desync",  "wait_local_input", "wait_remote_input", "wait_confirm"};
  return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "unknown";
}

const char* vask_version_string() { return "0.1.0"; }
