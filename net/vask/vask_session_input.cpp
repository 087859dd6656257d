// The peer session's input exchange: redundant input bundles with
// acknowledgements, delay-sync admission with row digests confirmed by
// every peer, the negotiated input delay, hard resynchronisation and the
// two side channels (see vask_session.h).
//
// Every seat sends the input of tick t at tick t - delay and repeats it in
// every bundle until the peers acknowledge it (at most the last 64 ticks, at
// least `redundancy` ticks), so a lost datagram is covered by the next
// bundle instead of a retransmission timer. A tick is admitted only when
// every played seat's input is present and every remote peer has confirmed
// the same row digest: peers that admitted a tick ran identical inputs, and
// a disagreement stops admission for good (until a hard resync) rather than
// letting the machines drift apart.
//
// Rate limits keep a tight admission loop cheap: an unchanged bundle goes
// out at most every 8 ms, a row digest is re-sent at most every 4 ms.
//
// A peer's admission waits on our row digests, so they do not wait for our
// own next admission: every pump computes the digests of the rows its
// received inputs just completed and sends them at once, and keeps sending
// each again (every 10 ms) until every peer's inputs show that it has moved
// past that tick. A digest lost while this peer waits for something else
// (an outage, the starvation latch) would otherwise leave the two sides
// waiting on each other for good.
#include <cstring>

#include "net/vask/vask_session_int.h"

namespace {

constexpr uint64_t kBundleHoldMs = 8;         // an unchanged bundle is not repeated sooner
constexpr uint64_t kConfirmResendMs = 4;      // a row digest is not re-sent sooner
constexpr uint64_t kConfirmRepeatMs = 10;     // the pump's repeat of a digest not yet acted on
constexpr uint64_t kDelaySyncRepeatMs = 50;   // DELAY_SYNC while a change is pending
constexpr uint32_t kBundleMaxTicks = 64;      // a bundle reaches back at most this far
constexpr uint32_t kOldFrameSlackTicks = 8;   // beyond redundancy before a frame counts as out of window
constexpr uint32_t kConfirmWindowMin = 16;
constexpr uint32_t kConfirmWindowMax = 64;
constexpr size_t kRowBytesMax = 4 + kVaskSlots * (2 + kVaskInputPayloadBytes);

uint64_t nonzero(uint64_t ms) { return ms ? ms : 1; }

vask_input_entry neutral_entry(uint32_t tick) {
  vask_input_entry e;
  std::memset(&e, 0, sizeof e);
  e.tick = tick;
  e.valid = 1;
  return e;
}

// A sampled or received entry made storable: its tick, valid, its length
// cut to 32 and the payload past it zeroed.
void normalise(vask_input_entry* e, uint32_t tick) {
  e->tick = tick;
  e->valid = 1;
  if (e->length > kVaskInputPayloadBytes) e->length = kVaskInputPayloadBytes;
  std::memset(e->payload + e->length, 0, kVaskInputPayloadBytes - e->length);
}

bool local_has(const vask_session* s, uint32_t tick) { return vask_ring_get(&s->local_ring, tick, nullptr) != 0; }

// The row of a tick: every seat's entry in seat order (neutral for empty
// seats). False when a played seat's entry is missing.
bool build_row(const vask_session* s, uint32_t tick, vask_input_entry* row) {
  for (int n = 0; n < s->cfg.seats; n++) {
    if (n == s->cfg.local_slot) {
      if (!vask_ring_get(&s->local_ring, tick, &row[n])) return false;
    } else if (vask_session_seat_occupied(s, n)) {
      if (!vask_ring_get(&s->rx_ring[n], tick, &row[n])) return false;
    } else {
      row[n] = neutral_entry(tick);
    }
    row[n].tick = tick;
  }
  return true;
}

// FNV-1a over the serialised row: the tick, then per seat its length byte,
// a zero byte and that many payload bytes. Every peer serialises the same
// way, so equal rows give equal digests.
uint32_t row_digest(uint32_t tick, const vask_input_entry* row, int seats) {
  uint8_t buf[kRowBytesMax];
  size_t n = 0;
  for (int i = 0; i < 4; i++) buf[n++] = uint8_t(tick >> (8 * i));
  for (int seat = 0; seat < seats; seat++) {
    uint16_t len = row[seat].length > kVaskInputPayloadBytes ? kVaskInputPayloadBytes : row[seat].length;
    buf[n++] = uint8_t(len);
    buf[n++] = 0;
    std::memcpy(buf + n, row[seat].payload, len);
    n += len;
  }
  return vask_checksum(buf, n);
}

void record_desync(vask_session* s, uint32_t tick, uint32_t local_digest, uint32_t peer_digest) {
  if (s->desync) return;  // the first disagreement is the one worth reporting
  s->desync = 1;
  s->desync_tick = tick;
  s->desync_local = local_digest;
  s->desync_peer = peer_digest;
}

void send_confirm(vask_session* s, vask_confirm_local* c, uint64_t now) {
  uint8_t buf[64];
  int n = vask_proto_encode_input_confirm(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->rb_epoch,
                                          c->tick, c->digest);
  vask_session_send_encoded(s, buf, n);
  c->sent = 1;
  c->last_sent_ms = now;
}

bool confirm_due(const vask_confirm_local* c, uint64_t now) {
  return !c->sent || now - c->last_sent_ms >= kConfirmResendMs;
}

bool local_confirm_held(const vask_session* s, uint32_t t) {
  const vask_confirm_local& c = s->confirm_local[t % kVaskConfirmEntries];
  return c.valid && c.tick == t;
}

// Computes, stores and announces this peer's digest of the row of t.
// False when a played seat's entry is missing or a peer's digest of t
// disagrees (a desync is then recorded). The digest goes out even then:
// the peer that sent the other digest finds the desync only from ours, and
// would otherwise wait for our confirmation for ever.
bool local_confirm(vask_session* s, uint32_t t, uint64_t now) {
  vask_input_entry row[kVaskSlots];
  if (!build_row(s, t, row)) return false;
  uint32_t digest = row_digest(t, row, s->cfg.seats);
  vask_confirm_local& c = s->confirm_local[t % kVaskConfirmEntries];
  if (!c.valid || c.tick != t) c.sent = 0;  // a new tick at this index was never announced
  c.tick = t;
  c.digest = digest;
  c.valid = 1;
  if (confirm_due(&c, now)) send_confirm(s, &c, now);
  for (int n = 0; n < s->cfg.seats; n++) {
    if (!vask_session_remote_seat(s, n)) continue;
    const vask_confirm_peer& p = s->confirm_peer[t % kVaskConfirmEntries][n];
    if (p.valid && p.tick == t && p.digest != digest) {
      record_desync(s, t, digest, p.digest);
      return false;
    }
  }
  return true;
}

// While a desync stops admission, our digest of its tick keeps going out
// (a lost one would leave the peer waiting instead of stopped).
void resend_desync_confirm(vask_session* s, uint64_t now) {
  if (!local_confirm_held(s, s->desync_tick)) return;
  vask_confirm_local& c = s->confirm_local[s->desync_tick % kVaskConfirmEntries];
  if (confirm_due(&c, now)) send_confirm(s, &c, now);
}

// The oldest tick whose digest admission still looks after.
uint32_t confirm_window_low(const vask_session* s, uint32_t tick) {
  uint32_t w = uint32_t(s->committed_delay) + kOldFrameSlackTicks + s->cfg.redundancy;
  if (w < kConfirmWindowMin) w = kConfirmWindowMin;
  if (w > kConfirmWindowMax) w = kConfirmWindowMax;
  return tick > w ? tick - w : 0;
}

// Every played remote seat has moved past tick t: it sampled its input of
// a tick beyond t + delay, which it does only when admitting a later tick,
// and it admitted t only with our digest of t in hand. Of two delays (a
// change under way) the larger decides, so the repeats stop late, not early.
bool peers_past(const vask_session* s, uint32_t t) {
  uint32_t d = s->committed_delay;
  if (s->delay_pending && s->pending_delay > d) d = s->pending_delay;
  for (int n = 0; n < s->cfg.seats; n++) {
    if (!vask_session_remote_seat(s, n)) continue;
    if (vask_ring_highest_valid(&s->rx_ring[n]) <= t + d) return false;
  }
  return true;
}

bool peers_confirmed(const vask_session* s, uint32_t tick, uint32_t digest) {
  for (int n = 0; n < s->cfg.seats; n++) {
    if (!vask_session_remote_seat(s, n)) continue;
    const vask_confirm_peer& p = s->confirm_peer[tick % kVaskConfirmEntries][n];
    if (!p.valid || p.tick != tick || p.digest != digest) return false;
  }
  return true;
}

// Local and remote entries of a bundle go out 21 per datagram.
void send_input_datagram(vask_session* s, const vask_input_entry* frames, int count, uint32_t frontier) {
  uint8_t buf[kVaskMaxDatagramBytes];
  int n;
  if (s->cfg.seats >= 3)
    n = vask_proto_encode_input_acks(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->rb_epoch,
                                     frontier, frames, count, s->rx_frontier, s->cfg.seats);
  else
    n = vask_proto_encode_input(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->rb_epoch,
                                frontier, frames, count);
  if (n <= 0) return;
  vask_session_send_encoded(s, buf, n);
  s->bundles_sent++;
}

// The first tick a bundle must carry for the peers' acknowledgements: what
// a peer has not acknowledged, capped to the last 64 ticks.
uint32_t unacked_from(const vask_session* s, uint32_t newest, uint32_t from) {
  uint32_t f = newest + 1;
  if (s->cfg.seats == 2) {
    if (s->peer_ack2 < newest) f = s->peer_ack2 + 1;
  } else {
    for (int n = 0; n < s->cfg.seats; n++) {
      if (!vask_session_remote_seat(s, n)) continue;
      uint32_t a = s->peer_ack_seen[n] && s->peer_ack[n] != kVaskNoTick ? s->peer_ack[n] + 1 : 0;
      if (a < f) f = a;
    }
  }
  if (newest + 1 > kBundleMaxTicks && f + kBundleMaxTicks <= newest) f = newest - (kBundleMaxTicks - 1);
  return f < from ? f : from;
}

void on_input(vask_session* s, const vask_proto_msg* m) {
  if (m->epoch != s->rb_epoch) return;
  const int slot = m->slot;
  // Only a remote seat's bundle carries inputs or acknowledgements.
  if (slot >= s->cfg.seats || slot == s->cfg.local_slot) return;
  vask_ring* ring = &s->rx_ring[slot];
  const uint64_t now = vask_session_now(s);
  const uint32_t window = uint32_t(s->cfg.redundancy) + kOldFrameSlackTicks;
  for (int i = 0; i < m->frame_count; i++) {
    const vask_proto_frame& f = m->frames[i];
    const uint32_t o = f.tick;
    if (s->state == VASK_SESSION_RUNNING) {
      const uint32_t upper = s->sim_tick + s->committed_delay + window;
      const bool old = s->sim_tick > window && o < s->sim_tick - window;
      if (o > upper || old) {
        // Out of the window: only an old frame newer than anything held
        // is still of use (a peer far behind); a frame far ahead is not
        // stored where it would overwrite live ticks of the ring.
        const bool stale = s->sim_tick > kBundleMaxTicks && o + kBundleMaxTicks < s->sim_tick;
        if (o > upper || vask_ring_highest_valid(ring) >= o || stale) continue;
      }
    }
    if (vask_ring_get(ring, o, nullptr)) continue;
    vask_input_entry e;
    std::memset(&e, 0, sizeof e);
    e.length = f.length;
    std::memcpy(e.payload, f.payload, f.length <= kVaskInputPayloadBytes ? f.length : kVaskInputPayloadBytes);
    normalise(&e, o);
    vask_ring_store(ring, &e);
    s->inputs_arrived = 1;
    s->arrival[slot][o % kVaskRingEntries] = {o, nonzero(now)};
    if (s->cfg.seats >= 3)
      while (vask_ring_get(ring, s->rx_frontier[slot] + 1, nullptr)) s->rx_frontier[slot]++;
  }
  if (s->cfg.seats >= 3) {
    if (m->ack_count != s->cfg.seats || !vask_session_seat_occupied(s, slot) || s->cfg.local_slot >= s->cfg.seats)
      return;
    const uint32_t v = m->acks[s->cfg.local_slot];
    // "None" (0xFFFFFFFF) is taken only as a first report and never
    // replaces a real one; a real one replaces "none" or a lower tick.
    if (!s->peer_ack_seen[slot]) {
      s->peer_ack[slot] = v;
      s->peer_ack_seen[slot] = 1;
    } else if (v != kVaskNoTick && (s->peer_ack[slot] == kVaskNoTick || v > s->peer_ack[slot])) {
      s->peer_ack[slot] = v;
    }
  } else if (m->frontier > s->peer_ack2) {
    s->peer_ack2 = m->frontier;
  }
}

void on_input_confirm(vask_session* s, const vask_proto_msg* m) {
  if (m->epoch != s->rb_epoch || m->slot >= s->cfg.seats) return;
  const uint32_t idx = m->tick % kVaskConfirmEntries;
  s->confirm_peer[idx][m->slot] = {m->tick, m->digest, 1};
  const vask_confirm_local& c = s->confirm_local[idx];
  if (c.valid && c.tick == m->tick && c.digest != m->digest) record_desync(s, m->tick, c.digest, m->digest);
}

void on_delay_sync(vask_session* s, const vask_proto_msg* m) {
  // Peers announce only what a delay change can ask for; anything else is
  // not a delay this session could run with.
  if (m->delay < kVaskMinDelay || m->delay > kVaskMaxDelay) return;
  if (s->state == VASK_SESSION_RUNNING && s->sim_tick < m->apply_tick) {
    s->delay_pending = 1;
    s->pending_delay = m->delay;
    s->delay_apply_tick = m->apply_tick;
    return;
  }
  vask_session_commit_delay(s, m->delay);
  s->delay_pending = 0;
}

void on_sio(vask_session* s, const vask_proto_msg* m) {
  if (m->slot == s->wire_slot) return;
  if (s->sio_count == kVaskSioQueueDepth) {  // full: the oldest gives way
    s->sio_read = (s->sio_read + 1) % kVaskSioQueueDepth;
    s->sio_count--;
  }
  s->sio_queue[s->sio_write] = {m->sio_byte, m->sio_word, m->sio_half_a, m->sio_half_b};
  s->sio_write = (s->sio_write + 1) % kVaskSioQueueDepth;
  s->sio_count++;
}

void on_modset(vask_session* s, const vask_proto_msg* m) {
  if (m->slot == s->wire_slot) return;
  std::memcpy(s->modset_text, m->text, size_t(m->text_len) + 1);
  s->modset_pending = 1;
}

void on_modset_ack(vask_session* s, const vask_proto_msg* m) {
  if (m->slot == s->wire_slot || m->slot >= kVaskSlots) return;
  vask_modset_ack& a = s->modset_acks[m->slot];
  std::memcpy(a.text, m->text, size_t(m->text_len) + 1);
  a.status = m->status;
  s->modset_ack_mask |= 1u << m->slot;
}

void announce_delay(vask_session* s, uint64_t now) {
  uint8_t buf[64];
  int n = vask_proto_encode_delay_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->pending_delay,
                                       s->delay_apply_tick);
  vask_session_send_encoded(s, buf, n);
  s->delay_sync_sent = 1;
  s->last_delay_sync_ms = now;
}

void apply_due_delay(vask_session* s) {
  if (s->delay_pending && s->sim_tick >= s->delay_apply_tick) {
    vask_session_commit_delay(s, s->pending_delay);
    s->delay_pending = 0;
  }
}

// Step 8 of every non-admission: stall bookkeeping.
int stall(vask_session* s, uint32_t code, uint64_t now) {
  s->stall_code = code;
  if (s->stall_count == 0) s->stall_episodes++;
  s->stall_count++;
  if (!s->stall_start_ms) s->stall_start_ms = nonzero(now);
  s->stall_ms = uint32_t(now > s->stall_start_ms ? now - s->stall_start_ms : 0);
  if (s->stall_ms > s->stall_max_ms) s->stall_max_ms = s->stall_ms;
  return 0;
}

}  // namespace

void vask_session_send_bundle(vask_session* s, int even_if_busy) {
  if (s->observer || s->state != VASK_SESSION_RUNNING || s->send_suppressed) return;
  if (!even_if_busy && vask_session_state_busy(s)) return;
  const uint32_t newest = s->sim_tick + s->committed_delay;
  const uint64_t now = vask_session_now(s);
  if (s->bundle_sent && s->bundle_tick == newest && now - s->bundle_ms < kBundleHoldMs) return;
  uint32_t r = s->cfg.redundancy ? s->cfg.redundancy : 1;
  if (r <= s->committed_delay) r = uint32_t(s->committed_delay) + 1;
  uint32_t from = newest + 1 >= r ? newest + 1 - r : 0;
  from = unacked_from(s, newest, from);
  const int frontier_seat = (s->cfg.local_slot + 1) % s->cfg.seats;
  const uint32_t frontier = vask_ring_highest_valid(&s->rx_ring[frontier_seat]);
  vask_input_entry frames[kVaskInputMaxFrames];
  int count = 0;
  bool sent = false;
  for (uint32_t t = from;; t++) {
    if (vask_ring_get(&s->local_ring, t, &frames[count])) count++;
    if (count == kVaskInputMaxFrames || (t == newest && count > 0)) {
      send_input_datagram(s, frames, count, frontier);
      count = 0;
      sent = true;
    }
    if (t == newest) break;
  }
  if (sent) {
    s->bundle_sent = 1;
    s->bundle_tick = newest;
    s->bundle_ms = now;
  }
}

void vask_session_fill_neutral_below_delay(vask_session* s) {
  for (uint32_t t = 0; t < s->committed_delay; t++) {
    if (local_has(s, t)) continue;
    vask_input_entry e = neutral_entry(t);
    vask_ring_store(&s->local_ring, &e);
  }
}

void vask_session_commit_delay(vask_session* s, uint8_t delay) {
  s->committed_delay = delay;
  s->cfg.input_delay = delay;
}

void vask_session_repeat_delay_sync(vask_session* s) {
  if (s->state != VASK_SESSION_RUNNING || !s->delay_pending) return;
  uint64_t now = vask_session_now(s);
  if (!s->delay_sync_sent || now - s->last_delay_sync_ms >= kDelaySyncRepeatMs) announce_delay(s, now);
}

int vask_session_input_on_message(vask_session* s, const vask_proto_msg* m) {
  switch (m->type) {
    case VASK_MSG_INPUT: on_input(s, m); return 1;
    case VASK_MSG_INPUT_CONFIRM: on_input_confirm(s, m); return 1;
    case VASK_MSG_DELAY_SYNC: on_delay_sync(s, m); return 1;
    case VASK_MSG_SIO_MULTI_XFER: on_sio(s, m); return 1;
    case VASK_MSG_MODSET: on_modset(s, m); return 1;
    case VASK_MSG_MODSET_ACK: on_modset_ack(s, m); return 1;
    default: return 0;
  }
}

void vask_session_answer_inputs(vask_session* s) {
  if (!s->admits_rows || s->state != VASK_SESSION_RUNNING || s->desync || vask_session_state_busy(s)) return;
  const uint64_t now = vask_session_now(s);
  const uint32_t lo = confirm_window_low(s, s->sim_tick);
  const uint32_t hi = s->sim_tick + s->committed_delay;
  const bool fresh = s->inputs_arrived != 0;
  s->inputs_arrived = 0;
  for (uint32_t t = lo; t <= hi; t++) {
    if (!local_confirm_held(s, t)) {
      if (fresh) local_confirm(s, t, now);
      continue;
    }
    vask_confirm_local& c = s->confirm_local[t % kVaskConfirmEntries];
    if ((!c.sent || now - c.last_sent_ms >= kConfirmRepeatMs) && !peers_past(s, t)) send_confirm(s, &c, now);
  }
}

int vask_session_try_admit(vask_session* s, uint32_t tick) {
  if (!s) return 0;
  s->admits_rows = 1;
  const uint64_t now = vask_session_now(s);
  if (s->state != VASK_SESSION_RUNNING) return stall(s, VASK_ADMIT_NOT_RUNNING, now);
  if (vask_session_state_busy(s)) return stall(s, VASK_ADMIT_STATE_XFER, now);
  if (tick != s->sim_tick) return stall(s, VASK_ADMIT_SIM_MISMATCH, now);
  if (s->desync) {
    resend_desync_confirm(s, now);
    return stall(s, VASK_ADMIT_DESYNC, now);
  }

  const uint32_t target = tick + s->committed_delay;
  if (!s->observer && !local_has(s, target)) {
    vask_input_entry e;
    std::memset(&e, 0, sizeof e);
    s->ops.sample_local(tick, &e, s->ops.user);
    normalise(&e, target);
    vask_ring_store(&s->local_ring, &e);
    // A raised delay leaves the ticks between the old and the new target
    // unsampled, and nothing else would ever fill them: the one sample
    // stands for each of them, as the local tip does in rollback mode.
    // Only behind an entry held for this tick: after a hard resync the
    // empty ticks wait for the owner's priming instead.
    if (local_has(s, tick))
      for (uint32_t t = tick + 1; t < target; t++) {
        if (local_has(s, t)) continue;
        e.tick = t;
        vask_ring_store(&s->local_ring, &e);
      }
  }
  vask_session_send_bundle(s, 0);

  const uint32_t lo = confirm_window_low(s, tick);
  const uint32_t hi = target > lo ? target : lo;
  for (uint32_t t = lo; t <= hi; t++) {
    if (!local_confirm_held(s, t)) {
      local_confirm(s, t, now);
    } else {
      vask_confirm_local& c = s->confirm_local[t % kVaskConfirmEntries];
      if (confirm_due(&c, now)) send_confirm(s, &c, now);
    }
  }

  if (!s->observer && !local_has(s, tick) && tick != target) {
    vask_session_send_bundle(s, 0);
    return stall(s, VASK_ADMIT_WAIT_LOCAL_INPUT, now);
  }
  for (int n = 0; n < s->cfg.seats; n++) {
    if (vask_session_remote_seat(s, n) && !vask_ring_get(&s->rx_ring[n], tick, nullptr)) {
      vask_session_send_bundle(s, 0);
      return stall(s, VASK_ADMIT_WAIT_REMOTE_INPUT, now);
    }
  }
  vask_input_entry row[kVaskSlots];
  if (!build_row(s, tick, row)) return stall(s, VASK_ADMIT_WAIT_CONFIRM, now);
  const uint32_t digest = row_digest(tick, row, s->cfg.seats);
  if (!local_confirm(s, tick, now)) return stall(s, s->desync ? VASK_ADMIT_DESYNC : VASK_ADMIT_WAIT_CONFIRM, now);
  const vask_confirm_local& c = s->confirm_local[tick % kVaskConfirmEntries];
  if (c.digest != digest) {
    record_desync(s, tick, digest, c.digest);
    return stall(s, VASK_ADMIT_DESYNC, now);
  }
  if (!peers_confirmed(s, tick, digest)) {
    local_confirm(s, tick, now);
    vask_session_send_bundle(s, 0);
    return stall(s, VASK_ADMIT_WAIT_CONFIRM, now);
  }
  s->ops.publish(tick, row, s->cfg.seats, s->ops.user);
  s->admitted++;
  s->stall_ms = s->stall_start_ms ? uint32_t(now > s->stall_start_ms ? now - s->stall_start_ms : 0) : 0;
  if (s->stall_ms > s->stall_max_ms) s->stall_max_ms = s->stall_ms;
  s->stall_start_ms = 0;
  s->stall_code = VASK_ADMIT_OK;
  s->stall_count = 0;
  return 1;
}

void vask_session_advance(vask_session* s) {
  if (!s) return;
  s->sim_tick++;
  apply_due_delay(s);
}

void vask_session_set_sim_tick(vask_session* s, uint32_t tick) {
  if (!s) return;
  s->sim_tick = tick;
  apply_due_delay(s);
}

uint32_t vask_session_sim_tick(const vask_session* s) { return s ? s->sim_tick : 0; }
uint8_t vask_session_committed_delay(const vask_session* s) { return s ? s->committed_delay : 0; }

int vask_session_request_delay_change(vask_session* s, int delay) {
  if (!s || s->state != VASK_SESSION_RUNNING) return 0;
  const uint8_t c = uint8_t(delay < kVaskMinDelay ? kVaskMinDelay : delay > kVaskMaxDelay ? kVaskMaxDelay : delay);
  const uint32_t d = s->sim_tick + 2u * s->committed_delay + 8u;
  if (!s->delay_pending) {
    if (c == s->committed_delay) return 0;
  } else if (s->sim_tick < s->delay_apply_tick && c == s->pending_delay) {
    announce_delay(s, vask_session_now(s));  // the same change again
    return 1;
  }
  s->delay_pending = 1;
  s->pending_delay = c;
  s->delay_apply_tick = d;
  announce_delay(s, vask_session_now(s));
  return 1;
}

int vask_session_prepare_local_tip(vask_session* s, uint32_t tick) {
  if (!s || s->state != VASK_SESSION_RUNNING || tick != s->sim_tick) return 0;
  vask_input_entry sample;
  bool sampled = false;
  for (uint32_t t = tick; t <= tick + s->committed_delay; t++) {
    if (local_has(s, t)) continue;
    if (!sampled) {
      std::memset(&sample, 0, sizeof sample);
      s->ops.sample_local(tick, &sample, s->ops.user);
      normalise(&sample, t);
      sampled = true;
    }
    sample.tick = t;
    vask_ring_store(&s->local_ring, &sample);
  }
  vask_session_send_bundle(s, 0);
  return 1;
}

int vask_session_prime_delay_inputs(vask_session* s, const uint8_t* payload, size_t len) {
  if (!s || s->state != VASK_SESSION_RUNNING || !payload || len < 1 || len > kVaskInputPayloadBytes) return -1;
  for (uint32_t t = s->sim_tick; t < s->sim_tick + s->committed_delay; t++) {
    vask_input_entry e;
    std::memset(&e, 0, sizeof e);
    e.length = uint16_t(len);
    std::memcpy(e.payload, payload, len);
    normalise(&e, t);
    vask_ring_store(&s->local_ring, &e);
  }
  s->bundle_sent = 0;
  s->send_suppressed = 0;
  vask_session_send_bundle(s, 1);
  return 0;
}

int vask_session_peek_input(const vask_session* s, int slot, uint32_t tick, vask_input_entry* out) {
  if (!s || !out || slot < 0 || slot >= s->cfg.seats) return 0;
  const vask_ring* r = slot == s->cfg.local_slot ? &s->local_ring : &s->rx_ring[slot];
  return vask_ring_get(r, tick, out);
}

int vask_session_peek_remote_input(const vask_session* s, int slot, uint32_t tick, vask_input_entry* out) {
  if (!s || slot < 0 || slot >= s->cfg.seats || slot == s->cfg.local_slot) return 0;
  if (!vask_session_seat_occupied(s, slot)) {
    if (out) *out = neutral_entry(tick);
    return 1;
  }
  return out ? vask_ring_get(&s->rx_ring[slot], tick, out) : 0;
}

void vask_session_clear_remote_inputs(vask_session* s) {
  if (!s) return;
  for (int n = 0; n < kVaskSlots; n++)
    if (n != s->cfg.local_slot) vask_ring_clear(&s->rx_ring[n]);
  s->peer_ack2 = 0;
  std::memset(s->peer_ack, 0, sizeof s->peer_ack);
  std::memset(s->peer_ack_seen, 0, sizeof s->peer_ack_seen);
  for (uint32_t& f : s->rx_frontier) f = kVaskNoTick;
}

int vask_session_input_desync(const vask_session* s, uint32_t* tick, uint32_t* local_digest, uint32_t* peer_digest) {
  if (!s || !s->desync) return 0;
  if (tick) *tick = s->desync_tick;
  if (local_digest) *local_digest = s->desync_local;
  if (peer_digest) *peer_digest = s->desync_peer;
  return 1;
}

void vask_session_hard_resync(vask_session* s) {
  if (!s) return;
  vask_ring_clear(&s->local_ring);
  for (vask_ring& r : s->rx_ring) vask_ring_clear(&r);
  std::memset(s->confirm_local, 0, sizeof s->confirm_local);
  std::memset(s->confirm_peer, 0, sizeof s->confirm_peer);
  s->rb_epoch++;
  for (uint32_t& f : s->rx_frontier) f = kVaskNoTick;
  s->desync = 0;
  s->desync_tick = s->desync_local = s->desync_peer = 0;
  std::memset(s->peer_ack, 0, sizeof s->peer_ack);
  std::memset(s->peer_ack_seen, 0, sizeof s->peer_ack_seen);
  s->bundle_sent = 0;
  s->bundle_tick = 0;
  s->bundle_ms = 0;
  s->sim_tick = 0;
  s->peer_ack2 = 0;
  vask_session_rb_clear_queues(s);
  s->rb_last_take_from = -1;
  s->send_suppressed = 1;
  s->delay_pending = 0;
}

void vask_session_set_input_send_suppress(vask_session* s, int suppress) {
  if (s) s->send_suppressed = suppress != 0;
}

int vask_session_send_sio_multi_xfer(vask_session* s, uint8_t b, uint32_t w, uint16_t h0, uint16_t h1) {
  if (!s || s->transport.mode == 0) return -1;
  if (s->state != VASK_SESSION_PEER_HEARD && s->state != VASK_SESSION_RUNNING) return -1;
  uint8_t buf[64];
  int n =
      vask_proto_encode_sio_multi_xfer(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, b, w, h0, h1);
  for (int i = 0; i < 2; i++) vask_session_send_encoded(s, buf, n);
  return 0;
}

int vask_session_poll_sio_multi_xfer(vask_session* s, uint8_t* b, uint32_t* w, uint16_t* h0, uint16_t* h1) {
  if (!s || s->sio_count == 0) return 0;
  const vask_sio_record& r = s->sio_queue[s->sio_read];
  if (b) *b = r.b;
  if (w) *w = r.w;
  if (h0) *h0 = r.h0;
  if (h1) *h1 = r.h1;
  s->sio_read = (s->sio_read + 1) % kVaskSioQueueDepth;
  s->sio_count--;
  return 1;
}

int vask_session_send_modset(vask_session* s, const char* text) {
  if (!s || s->state != VASK_SESSION_RUNNING || !text) return -1;
  uint8_t buf[kVaskMaxDatagramBytes];
  int n = vask_proto_encode_modset(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, text);
  vask_session_send_encoded(s, buf, n);
  return 0;
}

int vask_session_take_modset(vask_session* s, char* buf, size_t size) {
  if (!s || !buf || size == 0 || !s->modset_pending) return 0;
  s->modset_pending = 0;
  size_t len = std::strlen(s->modset_text);
  if (len >= size) return 0;  // too long for the caller: lost
  std::memcpy(buf, s->modset_text, len + 1);
  return 1;
}

int vask_session_send_modset_ack(vask_session* s, uint8_t status, const char* text) {
  if (!s || s->state != VASK_SESSION_RUNNING) return -1;
  uint8_t buf[kVaskMaxDatagramBytes];
  int n = vask_proto_encode_modset_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, status, text);
  vask_session_send_encoded(s, buf, n);
  return 0;
}

int vask_session_take_modset_ack(vask_session* s, uint8_t* status, char* buf, size_t size) {
  if (!s || !s->modset_ack_mask) return 0;
  int slot = 0;
  while (!(s->modset_ack_mask >> slot & 1u)) slot++;
  s->modset_ack_mask &= ~(1u << slot);
  s->rb_last_take_from = slot;
  const vask_modset_ack& a = s->modset_acks[slot];
  if (status) *status = a.status;
  if (buf && size > 0) {
    size_t len = std::strlen(a.text);
    if (len > size - 1) len = size - 1;
    std::memcpy(buf, a.text, len);
    buf[len] = 0;
  }
  return 1;
}
