// The peer session's state-transfer and probe channel: blocks of up to
// 8 MiB sent as acknowledged chunks, and probes that skip a block every
// receiver already holds (see vask_session.h).
//
// A block travels as STATE_BEGIN (id, size, checksum) and chunks of 1120
// bytes at offsets k x 1120. Each receiver answers with STATE_ACK of its
// frontier, the bytes it holds contiguously from offset 0. The sender keeps
// at most `window` bytes beyond the slowest frontier in flight, sends at
// most `chunk_budget` chunks per drive, repeats STATE_BEGIN while a
// receiver has acknowledged nothing, and rewinds to a receiver's frontier
// when that receiver stays silent for `timeout_ms`. On LAN these are fixed
// (256 KiB, 128 chunks, 40 ms); on ICE the window starts from what the last
// transfer learned, halves on a loss and grows with every advance.
//
// A LAN receiver acknowledges at most every 4 ms. Progress it has not
// reported yet is acknowledged from the pump once that time has passed,
// even when no further chunk arrives: a sender whose whole window landed
// within those 4 ms would otherwise hear nothing, wait out its time-out
// and send the window a second time.
//
// A receiver calls a block complete only after the FNV-1a of the whole
// buffer matches the announced checksum, and never acknowledges the full
// size before that check: a sender told "everything" stops, so a block
// that then failed the check could never be repaired. A failed block starts
// over from offset 0 with an empty chunk map (a kept map would make every
// later chunk walk the frontier to the end and hash up to 8 MiB again).
// Its sender then hears an acknowledgement below what that receiver had
// acknowledged. A late datagram looks the same, so the sender only notes
// it: any report at or above the old value shows it was old, and a
// receiver that says nothing more until its time-out started over, so the
// sender goes back to what it last reported and sends again from there.
// A late report thus costs one early rewind at most, and only when nothing
// newer from that receiver arrives before its time-out; a receiver that
// acknowledged everything is never taken back.
//
// Who may send what: every state message is taken only from the rollback
// peer slot when one is set and never from our own wire slot. Blocks of
// code 5 go from a guest to the host only; every other code, probes and
// their end come only from the host (slot 0): a guest's datagrams reach
// the other guests through the host's hub, and must not be able to replace
// a guest's state.
//
// Invariants: the busy mark is set while a transfer is active in either
// direction or a probe of a non-zero size is open; the blocks (our copy,
// one buffer per source slot) are the only allocations of the session and
// are freed at release and by vask_session_destroy. Everything runs on the
// thread that pumps the session.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/vask/vask_session_int.h"

namespace {

constexpr uint32_t kChunkBytes = kVaskStateChunkMaxBytes;  // 1120
constexpr uint32_t kLastChunk = 7489;                      // the chunk holding byte 8 MiB - 1
constexpr uint32_t kLastMappedOffset = 8388799;
constexpr uint8_t kGuestUploadCode = 5;  // the one code a guest sends, to the host only

constexpr uint32_t kLanWindowBytes = 262144;
constexpr uint32_t kLanChunkBudget = 128;
constexpr uint32_t kLanTimeoutMs = 40;
constexpr uint32_t kIceWindowMinBytes = 32768;
constexpr uint32_t kIceWindowMaxBytes = 262144;
constexpr uint32_t kIceChunksMin = 16;
constexpr uint32_t kIceChunksMax = 64;
constexpr uint32_t kIceTimeoutMs = 80;
constexpr uint32_t kLossWindowFloorBytes = 8192;
constexpr uint32_t kLossChunksFloor = 4;
constexpr uint32_t kLossTimeoutStepMs = 20;
constexpr uint32_t kTimeoutMaxMs = 180;
constexpr uint32_t kGrowWindowBytes = 8192;
constexpr uint32_t kGrowChunks = 2;
constexpr uint32_t kShrinkTimeoutMs = 5;
constexpr uint32_t kTimeoutMinMs = 40;
constexpr uint64_t kBeginRepeatIceMs = 80;
constexpr uint64_t kBeginRepeatLanMs = 40;
constexpr uint64_t kLanAckGapMs = 3;    // a LAN receiver acknowledges when more than this passed
constexpr uint64_t kFullAckGapMs = 20;  // repeats of a finished transfer's full acknowledgement
constexpr uint64_t kProbeRepeatMs = 8;
constexpr uint64_t kYesRepeatMs = 50;
constexpr uint64_t kLogGapMs = 499;

uint64_t nonzero(uint64_t ms) { return ms ? ms : 1; }
uint64_t age(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }
uint32_t bit(int slot) { return 1u << slot; }
uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t max_u32(uint32_t a, uint32_t b) { return a > b ? a : b; }
uint32_t clamp_u32(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

bool on_ice(const vask_session* s) { return s->transport.mode == 2 || s->transport.mode == 3; }

// The codes the host sends and probes.
bool host_code(uint8_t op) { return op <= 4 || op == 6; }
// Probes of these codes are settled by the receiver's yes alone.
bool settles_on_yes(uint8_t op) { return op == 1 || op == 4; }

bool from_allowed_peer(const vask_session* s, const vask_proto_msg* m) {
  if (m->slot == s->wire_slot || m->slot >= kVaskSlots) return false;
  return s->rb_peer_slot < 0 || m->slot == s->rb_peer_slot;
}

// Seats a transfer or probe of this code goes to.
uint32_t default_receivers(const vask_session* s, uint8_t op) {
  if (op == kGuestUploadCode) return bit(0);
  if (s->rb_peer_slot >= 0) return vask_session_remote_seat(s, s->rb_peer_slot) ? bit(s->rb_peer_slot) : 0;
  uint32_t mask = 0;
  for (int n = 0; n < s->cfg.seats; n++)
    if (vask_session_remote_seat(s, n)) mask |= bit(n);
  return mask;
}

bool receiver_active(const vask_session* s) {
  for (const vask_state_receiver& r : s->xfer_in)
    if (r.active) return true;
  return false;
}

bool xfer_active(const vask_session* s) { return s->xfer_out.active || receiver_active(s); }

void recompute_busy(vask_session* s) {
  s->busy = xfer_active(s) || (s->probe.active && s->probe.size != 0);
}

int popcount(uint32_t m) {
  int n = 0;
  for (; m; m &= m - 1) n++;
  return n;
}

// The slowest receiver's acknowledgement (the size when there is none).
uint32_t slowest_ack(const vask_state_sender& x) {
  uint32_t low = x.size;
  for (int n = 0; n < kVaskSlots; n++)
    if (x.receivers & bit(n)) low = min_u32(low, x.acked[n]);
  return low;
}

uint32_t receivers_done(const vask_state_sender& x) {
  uint32_t m = 0;
  for (int n = 0; n < kVaskSlots; n++)
    if ((x.receivers & bit(n)) && x.acked[n] >= x.size) m |= bit(n);
  return m;
}

bool all_acked(const vask_state_sender& x) { return receivers_done(x) == x.receivers; }

// ---- sending ---------------------------------------------------------------------

void send_begin(vask_session* s, uint64_t now) {
  vask_state_sender& x = s->xfer_out;
  uint8_t buf[64];
  int n = vask_proto_encode_state_begin(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, x.op, x.arg,
                                        x.xfer_id, x.size, x.checksum);
  vask_session_send_encoded(s, buf, n);
  x.begin_ms = now;
  x.begin_sent = 1;
}

void send_chunk(vask_session* s, uint32_t offset, uint32_t len) {
  const vask_state_sender& x = s->xfer_out;
  uint8_t buf[kVaskMaxDatagramBytes];
  int n = vask_proto_encode_state_chunk(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, x.xfer_id,
                                        offset, x.data + offset, len);
  vask_session_send_encoded(s, buf, n);
}

void send_ack(vask_session* s, uint32_t xfer_id, uint32_t acked) {
  uint8_t buf[64];
  int n = vask_proto_encode_state_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, xfer_id, acked);
  vask_session_send_encoded(s, buf, n);
}

// Acknowledges a receiver's frontier and remembers what the sender was told.
void ack_receiver(vask_session* s, vask_state_receiver& r, uint64_t now) {
  send_ack(s, r.xfer_id, r.frontier);
  r.ack_ms = now;
  r.acked_frontier = r.frontier;
}

void send_probe(vask_session* s, uint64_t now) {
  vask_state_probe& p = s->probe;
  uint8_t buf[64];
  int n = vask_proto_encode_state_probe_ex(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.op, p.arg,
                                           p.size, p.value, uint8_t(p.replied & p.mask));
  vask_session_send_encoded(s, buf, n);
  p.send_ms = now;
}

void send_probe_reply(vask_session* s, int have, uint64_t now) {
  vask_state_probe& p = s->probe;
  uint8_t buf[64];
  int n = vask_proto_encode_state_probe_reply(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, p.op,
                                              p.arg, have, p.size, p.value);
  vask_session_send_encoded(s, buf, n);
  p.send_ms = now;
}

void send_probe_done(vask_session* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t value) {
  uint8_t buf[64];
  int n = vask_proto_encode_state_probe_done(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, op, arg,
                                             size, value);
  vask_session_send_encoded(s, buf, n);
}

// ---- records -----------------------------------------------------------------------

void clear_probe(vask_session* s) { std::memset(&s->probe, 0, sizeof s->probe); }

void release_sender(vask_session* s) {
  std::free(s->xfer_out.data);
  std::memset(&s->xfer_out, 0, sizeof s->xfer_out);
  if (s->focus == kVaskStateFocusSender) s->focus = -1;
}

// Frees a source slot's buffer; a completed block stays answerable through
// the slot's last-begin record.
void release_receiver(vask_session* s, int slot) {
  vask_state_receiver& r = s->xfer_in[slot];
  if (r.active && r.complete && s->last_begin[slot].xfer_id == r.xfer_id) s->last_begin[slot].complete = 1;
  std::free(r.data);
  std::memset(&r, 0, sizeof r);
  if (s->focus == slot) s->focus = -1;
}

void release_all(vask_session* s) {
  for (int n = 0; n < kVaskSlots; n++) release_receiver(s, n);
  release_sender(s);
}

void init_window(vask_session* s) {
  vask_state_sender& x = s->xfer_out;
  if (on_ice(s)) {
    x.window = clamp_u32(s->learned_window, kIceWindowMinBytes, kIceWindowMaxBytes);
    x.chunk_budget = clamp_u32(s->learned_chunks, kIceChunksMin, kIceChunksMax);
    x.timeout_ms = kIceTimeoutMs;
  } else {
    x.window = kLanWindowBytes;
    x.chunk_budget = kLanChunkBudget;
    x.timeout_ms = kLanTimeoutMs;
  }
}

// Every receiver has everything; on ICE the window that got there is what
// the next transfer starts from.
void mark_done(vask_session* s) {
  vask_state_sender& x = s->xfer_out;
  x.done = 1;
  if (on_ice(s)) {
    s->learned_window = max_u32(s->learned_window, x.window);
    s->learned_chunks = max_u32(s->learned_chunks, x.chunk_budget);
  }
}

// The next transfer id. A guest's upload (code 5) carries its slot in bits
// 24..29 and bit 30, so guests' ids never collide with the host's.
uint32_t next_xfer_id(vask_session* s, uint8_t op) {
  uint32_t c = s->xfer_counter + 1;
  if (c == 0) c = 1;
  s->xfer_counter = c;
  if (op != kGuestUploadCode) return c;
  return (c & 0x00FFFFFFu) | (uint32_t(s->cfg.local_slot - 1) & 63u) << 24 | 1u << 30;
}

// An id older than the last one from the same slot. Ids of two uploads
// compare in their 24-bit counter, anything else in 30 bits; half the range
// behind counts as older.
bool id_older_or_same(uint32_t id, uint32_t last) {
  const bool both_uploads = (id & last & 1u << 30) != 0;
  const uint32_t mask = both_uploads ? 0x00FFFFFFu : 0x3FFFFFFFu;
  const uint32_t half = both_uploads ? 1u << 23 : 1u << 29;
  const uint32_t d = (id - last) & mask;
  return d == 0 || d >= half;
}

void print_progress(vask_session* s, uint32_t low, uint64_t now) {
  vask_state_sender& x = s->xfer_out;
  const uint64_t elapsed = age(now, x.start_ms);
  const unsigned rate = elapsed ? unsigned(uint64_t(low) * 1000 / elapsed / 1024) : 0;
  char multi[64] = "";
  if (popcount(x.receivers) > 1)
    std::snprintf(multi, sizeof multi, " rcv_done=%d/%d mask=0x%02x", popcount(receivers_done(x)),
                  popcount(x.receivers), x.receivers);
  std::fprintf(stderr, "vask_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n",
               x.xfer_id, unsigned(x.op), low, x.size, rate, x.window, x.chunk_budget, x.timeout_ms,
               on_ice(s) ? " (ice)" : "", multi);
  std::fflush(stderr);
  x.log_ms = now;
  x.logged_acked = low;
  x.logged = 1;
}

// ---- receiving ----------------------------------------------------------------------

void on_ack(vask_session* s, const vask_proto_msg* m) {
  if (s->rb_peer_slot >= 0 && m->slot != s->rb_peer_slot) return;
  vask_state_sender& x = s->xfer_out;
  if (!x.active || m->xfer_id != x.xfer_id || m->slot >= kVaskSlots || !(x.receivers & bit(m->slot))) return;
  const int n = m->slot;
  const uint32_t v = min_u32(m->acked, x.size);
  if (v < x.acked[n]) {  // late, or the receiver started over: its time-out tells
    if (x.acked[n] < x.size) {
      x.behind_acked[n] = (x.behind & bit(n)) ? min_u32(x.behind_acked[n], v) : v;
      x.behind |= bit(n);
    }
    return;
  }
  x.behind &= ~bit(n);  // the lower report was an old one
  if (v == x.acked[n]) return;  // a repeat
  const uint32_t before = slowest_ack(x);
  x.acked[n] = v;
  x.progress_ms[n] = nonzero(vask_session_now(s));
  x.drive_ms = 0;
  if (on_ice(s) && slowest_ack(x) > before) {
    x.window = min_u32(x.window + kGrowWindowBytes, kIceWindowMaxBytes);
    x.chunk_budget = min_u32(x.chunk_budget + kGrowChunks, kIceChunksMax);
    x.timeout_ms = x.timeout_ms >= kTimeoutMinMs + kShrinkTimeoutMs ? x.timeout_ms - kShrinkTimeoutMs : kTimeoutMinMs;
  }
  if (!x.done && all_acked(x)) mark_done(s);
}

// The block a guest answered "no" for: the host's probe it holds, answered,
// naming the same block.
bool asked_for(const vask_session* s, const vask_proto_msg* m) {
  const vask_state_probe& p = s->probe;
  return p.active && !p.outgoing && p.answered && !p.my_reply && p.op == m->op && p.arg == m->arg &&
         p.size == m->size && p.value == m->checksum;
}

void on_begin(vask_session* s, const vask_proto_msg* m) {
  if (!from_allowed_peer(s, m)) return;
  if (m->op == kGuestUploadCode) {
    if (!s->host || m->slot == 0) return;
  } else if (s->cfg.local_slot == 0 || m->slot != 0) {
    return;
  }
  if (m->size == 0 || m->size > kVaskStateMaxBytes) return;
  const int slot = m->slot;
  vask_state_last_begin& lb = s->last_begin[slot];
  vask_state_receiver& r = s->xfer_in[slot];
  if (lb.xfer_id != 0) {
    const bool same = m->xfer_id == lb.xfer_id && m->size == lb.size && m->checksum == lb.checksum &&
                      m->op == lb.op && m->arg == lb.arg;
    if (same) {  // a repeat: tell the sender where we are
      if (lb.complete)
        send_ack(s, lb.xfer_id, lb.size);
      else if (r.active && r.xfer_id == lb.xfer_id)
        send_ack(s, lb.xfer_id, r.frontier);
      return;
    }
    if (id_older_or_same(m->xfer_id, lb.xfer_id)) return;
  }
  if (s->cfg.asked_state_only && m->op != kGuestUploadCode && !asked_for(s, m)) {
    s->unasked_state_drops++;
    return;
  }
  // A new transfer from this slot replaces whatever we had going with it.
  if (s->probe.active && (!s->probe.outgoing || s->probe.mask == bit(slot))) clear_probe(s);
  vask_state_sender& x = s->xfer_out;
  // Two peers that began toward each other at once: the peer's block wins.
  // One of ours that the peer already holds whole stays for the owner to take.
  if (x.active && !x.done && x.receivers == bit(slot)) release_sender(s);
  release_receiver(s, slot);
  r.data = static_cast<uint8_t*>(std::calloc(m->size, 1));
  if (!r.data) {  // not received; the sender keeps announcing it
    recompute_busy(s);
    return;
  }
  const uint64_t now = vask_session_now(s);
  lb = {m->xfer_id, m->size, m->checksum, m->op, m->arg, 0, 0};
  r.active = 1;
  r.op = m->op;
  r.arg = m->arg;
  r.xfer_id = m->xfer_id;
  r.size = m->size;
  r.checksum = m->checksum;
  r.frontier = 0;
  r.start_ms = now;
  s->busy = 1;
  ack_receiver(s, r, now);
}

void advance_frontier(vask_state_receiver& r) {
  for (uint32_t k = r.frontier / kChunkBytes; k <= kLastChunk && (r.chunk_map[k >> 3] >> (k & 7) & 1); k++) {
    uint64_t end = uint64_t(k + 1) * kChunkBytes;
    r.frontier = end < r.size ? uint32_t(end) : r.size;
    if (r.frontier == r.size) return;
  }
}

void on_chunk(vask_session* s, const vask_proto_msg* m) {
  if (!from_allowed_peer(s, m)) return;
  const int slot = m->slot;
  vask_state_receiver& r = s->xfer_in[slot];
  const uint64_t now = vask_session_now(s);
  if (r.active && r.xfer_id == m->xfer_id && r.data) {
    const uint64_t end = uint64_t(m->offset) + m->chunk_len;
    if (m->chunk_len == 0 || m->offset >= r.size || end > r.size) return;
    bool restarted = false;
    // A verified block is what the owner takes: nothing writes into it.
    if (!r.complete) {
      std::memcpy(r.data + m->offset, m->chunk, m->chunk_len);
      if (m->offset <= kLastMappedOffset) {
        const uint32_t k = m->offset / kChunkBytes;
        r.chunk_map[k >> 3] = uint8_t(r.chunk_map[k >> 3] | 1u << (k & 7));
      }
      advance_frontier(r);
      if (r.frontier == r.size) {
        if (vask_checksum(r.data, r.size) == r.checksum) {
          r.complete = 1;
        } else {
          r.frontier = 0;
          std::memset(r.chunk_map, 0, sizeof r.chunk_map);
          restarted = true;
        }
      }
    }
    if (on_ice(s) || age(now, r.ack_ms) > kLanAckGapMs || r.frontier == r.size || restarted)
      ack_receiver(s, r, now);
    return;
  }
  // A chunk of a block already finished here: the sender missed our
  // acknowledgement of the whole.
  vask_state_last_begin& lb = s->last_begin[slot];
  if (lb.xfer_id != 0 && lb.xfer_id == m->xfer_id && lb.complete &&
      (lb.full_ack_ms == 0 || age(now, lb.full_ack_ms) >= kFullAckGapMs)) {
    send_ack(s, lb.xfer_id, lb.size);
    lb.full_ack_ms = nonzero(now);
  }
}

bool probe_matches(const vask_state_probe& p, const vask_proto_msg* m) {
  return p.op == m->op && p.arg == m->arg && p.size == m->size && p.value == m->probe_value;
}

void on_probe(vask_session* s, const vask_proto_msg* m) {
  if (!from_allowed_peer(s, m) || m->slot != 0 || s->host) return;
  if (s->wire_slot < kVaskSlots && (m->probe_flags >> s->wire_slot & 1u)) return;  // our answer is in
  if (xfer_active(s)) return;
  vask_state_probe& p = s->probe;
  const bool same = p.active && !p.outgoing && probe_matches(p, m);
  if (same && p.answered && !p.reply_pending) {  // our answer was lost
    send_probe_reply(s, p.my_reply, vask_session_now(s));
    return;
  }
  if (same) return;  // still waiting for the owner
  clear_probe(s);
  p.active = 1;
  p.op = m->op;
  p.arg = m->arg;
  p.size = m->size;
  p.value = m->probe_value;
  p.reply_pending = 1;
  recompute_busy(s);
}

void on_probe_reply(vask_session* s, const vask_proto_msg* m) {
  if (!from_allowed_peer(s, m)) return;
  vask_state_probe& p = s->probe;
  if (!(p.active && p.outgoing)) {
    // A receiver still repeating its yes to a probe we already ended.
    const vask_state_probe_last& l = s->probe_last;
    if (m->probe_have && l.valid && l.op == m->op && l.arg == m->arg && l.size == m->size &&
        l.value == m->probe_value)
      send_probe_done(s, l.op, l.arg, l.size, l.value);
    return;
  }
  if (!(p.mask & bit(m->slot)) || !probe_matches(p, m)) return;
  p.replied |= bit(m->slot);
  if (m->probe_have)
    p.yes |= bit(m->slot);
  else
    p.yes &= ~bit(m->slot);
}

void on_probe_done(vask_session* s, const vask_proto_msg* m) {
  if (!from_allowed_peer(s, m) || m->slot != 0) return;
  vask_state_probe& p = s->probe;
  if (!p.active || p.outgoing || !p.awaiting_done || !probe_matches(p, m)) return;
  clear_probe(s);
  recompute_busy(s);
}

void copy_out(const vask_state_sender& x, uint8_t* op, uint8_t* arg, const uint8_t** data, uint32_t* size) {
  if (op) *op = x.op;
  if (arg) *arg = x.arg;
  if (data) *data = x.data;
  if (size) *size = x.size;
}

}  // namespace

// ---- the pump's hooks ------------------------------------------------------------------

int vask_session_state_probe_active(const vask_session* s) { return s->probe.active; }
int vask_session_state_xfer_active(const vask_session* s) { return xfer_active(s); }

int vask_session_state_xfers_finished(const vask_session* s) {
  if (s->xfer_out.active && !s->xfer_out.done) return 0;
  for (const vask_state_receiver& r : s->xfer_in)
    if (r.active && !r.complete) return 0;
  return 1;
}

void vask_session_state_drive_probe(vask_session* s) {
  vask_state_probe& p = s->probe;
  if (!p.active) return;
  const uint64_t now = vask_session_now(s);
  if (p.outgoing) {
    if ((p.replied & p.mask) != p.mask && age(now, p.send_ms) >= kProbeRepeatMs) send_probe(s, now);
  } else if (p.awaiting_done && age(now, p.send_ms) >= kYesRepeatMs) {
    send_probe_reply(s, 1, now);  // until the host's STATE_PROBE_DONE
  }
}

void vask_session_state_flush_acks(vask_session* s) {
  const uint64_t now = vask_session_now(s);
  for (vask_state_receiver& r : s->xfer_in)
    if (r.active && r.frontier != r.acked_frontier && age(now, r.ack_ms) > kLanAckGapMs) ack_receiver(s, r, now);
}

void vask_session_state_drive_sender(vask_session* s) {
  vask_state_sender& x = s->xfer_out;
  if (!x.active || x.done || !x.data) return;
  if (x.window == 0 || x.chunk_budget == 0) init_window(s);
  const uint64_t now = vask_session_now(s);
  const bool ice = on_ice(s);
  bool unheard = false;
  for (int n = 0; n < kVaskSlots; n++)
    if ((x.receivers & bit(n)) && x.acked[n] == 0) unheard = true;
  if (unheard && (!x.begin_sent || age(now, x.begin_ms) >= (ice ? kBeginRepeatIceMs : kBeginRepeatLanMs)))
    send_begin(s, now);
  uint32_t low = slowest_ack(x);
  if (low >= x.size) {
    mark_done(s);
    return;
  }
  // A receiver silent for the time-out lost something: go back to what it
  // holds. One whose last word was below its acknowledgement started over
  // (a block that failed its check) and is sent everything from there; that
  // is no sign of congestion.
  bool loss = false;
  for (int n = 0; n < kVaskSlots; n++) {
    if (!(x.receivers & bit(n)) || x.acked[n] >= x.size) continue;
    const uint64_t since = x.progress_ms[n] ? x.progress_ms[n] : x.start_ms;
    if (age(now, since) < x.timeout_ms) continue;
    if (x.behind & bit(n)) {
      x.behind &= ~bit(n);
      x.acked[n] = x.behind_acked[n];
      x.cursor = min_u32(x.cursor, x.acked[n]);
      low = slowest_ack(x);
    } else if (x.acked[n] < x.cursor) {
      x.cursor = x.acked[n];
      loss = true;
    } else if (x.acked[n] == low) {
      loss = true;
    }
    x.progress_ms[n] = nonzero(now);
  }
  if (loss && ice) {
    x.window = max_u32(x.window / 2, kLossWindowFloorBytes);
    x.chunk_budget = max_u32(x.chunk_budget / 2, kLossChunksFloor);
    x.timeout_ms = min_u32(x.timeout_ms + kLossTimeoutStepMs, kTimeoutMaxMs);
    if (s->learned_window > x.window) s->learned_window = x.window;
    if (s->learned_chunks > x.chunk_budget) s->learned_chunks = x.chunk_budget;
  }
  if (x.cursor < low) x.cursor = low;
  const uint64_t wanted = uint64_t(low) + x.window;
  const uint32_t limit = wanted < x.size ? uint32_t(wanted) : x.size;
  for (uint32_t sent = 0; x.cursor < limit && sent < x.chunk_budget; sent++) {
    const uint32_t len = min_u32(x.size - x.cursor, kChunkBytes);
    send_chunk(s, x.cursor, len);
    x.cursor += len;
  }
  x.drive_ms = now;
  if (!x.logged || low != x.logged_acked || age(now, x.log_ms) > kLogGapMs) print_progress(s, low, now);
}

void vask_session_state_on_message(vask_session* s, const vask_proto_msg* m) {
  switch (m->type) {
    case VASK_MSG_STATE_BEGIN: on_begin(s, m); return;
    case VASK_MSG_STATE_CHUNK: on_chunk(s, m); return;
    case VASK_MSG_STATE_ACK: on_ack(s, m); return;
    case VASK_MSG_STATE_PROBE: on_probe(s, m); return;
    case VASK_MSG_STATE_PROBE_REPLY: on_probe_reply(s, m); return;
    case VASK_MSG_STATE_PROBE_DONE: on_probe_done(s, m); return;
    default: return;
  }
}

void vask_session_state_fill_stats(const vask_session* s, vask_session_stats* out) {
  const vask_state_sender& x = s->xfer_out;
  const vask_state_receiver* in = nullptr;
  for (const vask_state_receiver& r : s->xfer_in)
    if (r.active) {
      in = &r;
      break;
    }
  if (x.active) {
    out->state_op = x.op;
    out->state_outgoing = 1;
    out->state_size = x.size;
    out->state_done = slowest_ack(x);
  } else if (in) {
    out->state_op = in->op;
    out->state_size = in->size;
    out->state_done = in->frontier;
  } else if (s->probe.active) {
    out->state_op = s->probe.op;
  }
  if (x.active) {
    out->state_receivers = x.receivers;
    out->state_receivers_done = receivers_done(x);
  }
  out->state_inbound = vask_session_state_inbound_mask(s);
  if (s->probe.active && s->probe.outgoing) {
    out->probe_mask = s->probe.mask;
    out->probe_replied = s->probe.replied & s->probe.mask;
  }
}

void vask_session_state_release_all(vask_session* s) { release_all(s); }

// ---- the owner's operations ----------------------------------------------------------------

int vask_session_state_begin(vask_session* s, uint8_t op, uint8_t arg, const uint8_t* data, uint32_t size) {
  if (!s || !data || size == 0 || size > kVaskStateMaxBytes) return -1;
  if (s->state != VASK_SESSION_RUNNING || s->observer || xfer_active(s)) return -1;
  if (op == kGuestUploadCode) {
    if (s->cfg.local_slot == 0) return -1;
  } else if (s->cfg.local_slot != 0 || !host_code(op)) {
    return -1;
  }
  const uint32_t receivers = default_receivers(s, op);
  if (!receivers) return -1;
  clear_probe(s);  // a block replaces whatever the probe was settling
  release_sender(s);
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
  if (!copy) {
    recompute_busy(s);
    return -1;
  }
  std::memcpy(copy, data, size);
  const uint64_t now = vask_session_now(s);
  vask_state_sender& x = s->xfer_out;
  x.active = 1;
  x.op = op;
  x.arg = arg;
  x.xfer_id = next_xfer_id(s, op);
  x.size = size;
  x.checksum = vask_checksum(copy, size);
  x.data = copy;
  x.receivers = receivers;
  x.cursor = 0;
  x.start_ms = now;
  s->busy = 1;
  init_window(s);
  send_begin(s, now);
  vask_session_state_drive_sender(s);
  return 0;
}

int vask_session_state_busy(const vask_session* s) { return s ? s->busy : 0; }

int vask_session_state_take_ready_from(vask_session* s, int* slot, uint8_t* op, uint8_t* arg, const uint8_t** data,
                                       uint32_t* size) {
  if (!s) return 0;
  const vask_state_sender& x = s->xfer_out;
  if (x.active && x.done && x.data) {
    s->focus = kVaskStateFocusSender;
    if (slot) *slot = s->cfg.local_slot;
    copy_out(x, op, arg, data, size);
    return 1;
  }
  for (int n = 0; n < kVaskSlots; n++) {
    const vask_state_receiver& r = s->xfer_in[n];
    if (!r.active || !r.complete) continue;
    s->focus = n;
    if (slot) *slot = n;
    if (op) *op = r.op;
    if (arg) *arg = r.arg;
    if (data) *data = r.data;
    if (size) *size = r.size;
    return 1;
  }
  return 0;
}

int vask_session_state_take_ready(vask_session* s, uint8_t* op, uint8_t* arg, const uint8_t** data, uint32_t* size) {
  return vask_session_state_take_ready_from(s, nullptr, op, arg, data, size);
}

void vask_session_state_finish(vask_session* s, int hard_resync) {
  if (!s) return;
  const int f = s->focus;
  if (f == kVaskStateFocusSender && s->xfer_out.active) {
    release_sender(s);
  } else if (f >= 0 && f < kVaskSlots && s->xfer_in[f].active) {
    release_receiver(s, f);
  } else if (s->xfer_out.active && s->xfer_out.done) {
    release_sender(s);
  } else {
    int lowest = -1;
    for (int n = 0; n < kVaskSlots && lowest < 0; n++)
      if (s->xfer_in[n].active && s->xfer_in[n].complete) lowest = n;
    if (lowest >= 0)
      release_receiver(s, lowest);
    else
      release_all(s);
  }
  s->focus = -1;
  if (hard_resync) vask_session_hard_resync(s);
  recompute_busy(s);
}

int vask_session_state_finish_from(vask_session* s, int slot, int hard_resync) {
  if (!s) return -1;
  if (slot == -1)
    release_all(s);
  else if (slot == s->cfg.local_slot && !s->observer)
    release_sender(s);
  else if (slot >= 0 && slot < kVaskSlots)
    release_receiver(s, slot);
  else
    return -1;
  if (hard_resync) vask_session_hard_resync(s);
  recompute_busy(s);
  return 0;
}

int vask_session_state_drop_peer(vask_session* s, int slot) {
  if (!s || slot < 0 || slot >= kVaskSlots) return 0;
  int dropped = 0;
  vask_state_sender& x = s->xfer_out;
  if (x.active && (x.receivers & bit(slot))) {
    x.receivers &= ~bit(slot);
    dropped = 1;
    if (!x.done && all_acked(x)) mark_done(s);
  }
  if (s->probe.active && s->probe.outgoing && (s->probe.mask & bit(slot))) {
    s->probe.mask &= ~bit(slot);
    dropped = 1;
  }
  return dropped;
}

int vask_session_state_progress(const vask_session* s, int slot, uint32_t* acked, uint32_t* size) {
  if (!s || slot < 0 || slot >= kVaskSlots) return 0;
  const vask_state_sender& x = s->xfer_out;
  if (!x.active || !(x.receivers & bit(slot))) return 0;
  if (acked) *acked = x.acked[slot];
  if (size) *size = x.size;
  return 1;
}

uint32_t vask_session_state_pending_receivers(const vask_session* s) {
  if (!s || !s->xfer_out.active) return 0;
  return s->xfer_out.receivers & ~receivers_done(s->xfer_out);
}

uint32_t vask_session_state_inbound_mask(const vask_session* s) {
  if (!s) return 0;
  uint32_t m = 0;
  for (int n = 0; n < kVaskSlots; n++)
    if (s->xfer_in[n].active) m |= bit(n);
  return m;
}

int vask_session_state_probe(vask_session* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t value) {
  if (!s || !s->host || s->state != VASK_SESSION_RUNNING || xfer_active(s)) return -1;
  const vask_state_probe& old = s->probe;
  if (old.active && old.outgoing && (old.replied & old.mask) != old.mask) return -1;
  if (!host_code(op) || size > kVaskStateMaxBytes) return -1;
  const uint32_t receivers = default_receivers(s, op);
  if (!receivers) return -1;
  clear_probe(s);
  vask_state_probe& p = s->probe;
  p.active = 1;
  p.outgoing = 1;
  p.mask = receivers;
  p.op = op;
  p.arg = arg;
  p.size = size;
  p.value = value;
  s->probe_last.valid = 0;
  recompute_busy(s);
  send_probe(s, vask_session_now(s));
  return 0;
}

int vask_session_state_probe_take_reply(vask_session* s, int* all_yes) {
  if (!s) return 0;
  const vask_state_probe& p = s->probe;
  if (!p.active || !p.outgoing || (p.replied & p.mask) != p.mask) return 0;
  if (all_yes) *all_yes = (p.yes & p.mask) == p.mask;
  return 1;
}

int vask_session_state_probe_take_reply_from(vask_session* s, int slot, int* yes) {
  if (!s || slot < 0 || slot >= kVaskSlots) return 0;
  const vask_state_probe& p = s->probe;
  if (!p.active || !p.outgoing || !(p.mask & p.replied & bit(slot))) return 0;
  if (yes) *yes = (p.yes & bit(slot)) != 0;
  return 1;
}

int vask_session_state_probe_replies(const vask_session* s, uint32_t* mask, uint32_t* replied, uint32_t* yes) {
  if (!s) return 0;
  const vask_state_probe& p = s->probe;
  if (!p.active || !p.outgoing) return 0;
  if (mask) *mask = p.mask;
  if (replied) *replied = p.replied & p.mask;
  if (yes) *yes = p.yes & p.replied & p.mask;
  return 1;
}

int vask_session_state_probe_pending(const vask_session* s, uint8_t* op, uint8_t* arg, uint32_t* size,
                                     uint32_t* value) {
  if (!s) return 0;
  const vask_state_probe& p = s->probe;
  if (!p.active || p.outgoing || !p.reply_pending) return 0;
  if (op) *op = p.op;
  if (arg) *arg = p.arg;
  if (size) *size = p.size;
  if (value) *value = p.value;
  return 1;
}

int vask_session_state_probe_reply(vask_session* s, int have) {
  if (!s) return -1;
  vask_state_probe& p = s->probe;
  if (!p.active || p.outgoing || !p.reply_pending) return -1;
  have = have ? 1 : 0;
  send_probe_reply(s, have, vask_session_now(s));
  p.my_reply = have;
  p.reply_pending = 0;
  p.answered = 1;
  if (p.size == 0) {
    if (settles_on_yes(p.op)) clear_probe(s);
  } else if (have) {
    if (settles_on_yes(p.op))
      clear_probe(s);
    else
      p.awaiting_done = 1;
  }
  // A "no" to a block of some size keeps us busy: the transfer follows.
  recompute_busy(s);
  return 0;
}

void vask_session_state_probe_finish(vask_session* s) {
  if (!s) return;
  const vask_state_probe& p = s->probe;
  if (p.active && p.outgoing && p.size != 0 && (p.replied & p.mask) == p.mask && (p.yes & p.mask) == p.mask) {
    send_probe_done(s, p.op, p.arg, p.size, p.value);
    s->probe_last = {1, p.op, p.arg, p.size, p.value};
  }
  clear_probe(s);
  recompute_busy(s);
}
