// The peer session's rollback control channel: the rollback engine's six
// episode-control messages, epoch-tagged, in bounded queues per type (see
// vask_session.h).
//
// The session only carries these messages; their meaning (episodes,
// seals, baselines, digests) is the engine's. Each send encodes, tags with
// the input epoch and sends one datagram at once; the engine repeats its
// messages itself, so the receive side suppresses duplicates per type
// instead of letting repeats fill the queues:
//   RB_SYNC        an identical entry from the same sender: dropped
//   RB_SEAL_ROWS   same sender, episode, seal base, target, seat, first
//                  tick and row count: dropped
//   RB_BASELINE    same sender, episode and load tick: values replaced
//   RB_POST        same sender, episode and tip tick: values replaced
//   RB_FRAME_COMMIT no check; 256 deep, the oldest is overwritten
//   RB_RESOLVED    one entry per sender, its tick only ever raised
// The 32-deep queues make room, when full, by discarding a head entry of an
// older episode than the new message's; otherwise the new message is
// dropped, counted and reported (first drop, then every 64th).
//
// Old-epoch messages are filtered out by the receive loop before they get
// here, and a hard resync empties every queue. Nothing expires by age: the
// engine must drain the queues between pumps. Everything runs on the
// pumping thread.
#include <cstdio>
#include <cstring>

#include "net/vask/vask_session_int.h"

namespace {

template <typename T, int N>
void q_clear(vask_rb_queue<T, N>& q) {
  q.read = q.write = q.count = 0;
}

template <typename T, int N>
T& q_at(vask_rb_queue<T, N>& q, int i) {  // the i-th oldest entry
  return q.e[(q.read + i) % N];
}

template <typename T, int N>
void q_drop_head(vask_rb_queue<T, N>& q) {
  q.read = (q.read + 1) % N;
  q.count--;
}

template <typename T, int N>
void q_push(vask_rb_queue<T, N>& q, const T& v) {
  q.e[q.write] = v;
  q.write = (q.write + 1) % N;
  q.count++;
}

template <typename T, int N>
bool q_pop(vask_session* s, vask_rb_queue<T, N>& q, T* out) {
  if (q.count == 0) return false;
  *out = q.e[q.read];
  q_drop_head(q);
  s->rb_last_take_from = out->sender;
  return true;
}

// Episode ids and ticks wrap: a is before b when the signed difference is
// negative.
bool before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

void note_drop(vask_session* s, const char* type) {
  const uint32_t earlier = s->rb_ctrl_dropped++;
  if (earlier != 0 && earlier % 64 != 63) return;
  std::fprintf(stderr,
               "velmor_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the host "
               "is not draining rb_* messages between pumps\n",
               type, kVaskRbQueueDepth, s->rb_ctrl_dropped);
  std::fflush(stderr);
}

// Room in a full episode queue: a head entry of an older episode than the
// new message's gives way; still full, the new message is dropped.
template <typename T, int N>
bool make_room(vask_session* s, vask_rb_queue<T, N>& q, uint32_t episode, const char* type) {
  while (q.count == N && before(q_at(q, 0).episode, episode)) q_drop_head(q);
  if (q.count < N) return true;
  note_drop(s, type);
  return false;
}

void on_sync(vask_session* s, const vask_proto_msg* m) {
  auto& q = s->rb_sync;
  const vask_rb_sync_entry e{m->rb_epoch_id, m->rb_mismatch_tick, m->rb_load_tick, m->rb_target_tick,
                             m->rb_corrected_seat, m->rb_op, m->rb_flags, m->slot};
  for (int i = 0; i < q.count; i++) {
    const vask_rb_sync_entry& o = q_at(q, i);
    if (o.episode == e.episode && o.mismatch_tick == e.mismatch_tick && o.load_tick == e.load_tick &&
        o.target_tick == e.target_tick && o.corrected_seat == e.corrected_seat && o.op == e.op &&
        o.flags == e.flags && o.sender == e.sender)
      return;
  }
  if (q.count == kVaskRbQueueDepth) {
    note_drop(s, "RB_SYNC");
    return;
  }
  q_push(q, e);
}

void on_seal_rows(vask_session* s, const vask_proto_msg* m) {
  auto& q = s->rb_seal;
  for (int i = 0; i < q.count; i++) {
    const vask_rb_seal_entry& o = q_at(q, i);
    if (o.sender == m->slot && o.episode == m->rb_epoch_id && o.seal_base_tick == m->rb_seal_base_tick &&
        o.target_tick == m->rb_target_tick && o.seat == m->rb_seat && o.first_tick == m->rb_first_tick &&
        o.row_count == m->rb_row_count)
      return;
  }
  if (!make_room(s, q, m->rb_epoch_id, "RB_SEAL_ROWS")) return;
  vask_rb_seal_entry e;
  std::memset(&e, 0, sizeof e);
  e.episode = m->rb_epoch_id;
  e.seal_base_tick = m->rb_seal_base_tick;
  e.target_tick = m->rb_target_tick;
  e.first_tick = m->rb_first_tick;
  e.seat = m->rb_seat;
  e.row_count = m->rb_row_count;
  e.sender = m->slot;
  std::memcpy(e.rows, m->rb_rows, sizeof e.rows[0] * e.row_count);
  q_push(q, e);
}

void on_baseline(vask_session* s, const vask_proto_msg* m) {
  auto& q = s->rb_baseline;
  for (int i = 0; i < q.count; i++) {
    vask_rb_baseline_entry& o = q_at(q, i);
    if (o.sender == m->slot && o.episode == m->rb_epoch_id && o.load_tick == m->rb_load_tick) {
      o.digest = m->digest;
      o.ready = m->rb_ready;
      o.value_a = m->rb_value_a;
      o.value_b = m->rb_value_b;
      return;
    }
  }
  if (!make_room(s, q, m->rb_epoch_id, "RB_BASELINE")) return;
  q_push(q, vask_rb_baseline_entry{m->rb_epoch_id, m->rb_load_tick, m->digest, m->rb_ready, m->rb_value_a,
                                   m->rb_value_b, m->slot});
}

void on_post(vask_session* s, const vask_proto_msg* m) {
  auto& q = s->rb_post;
  for (int i = 0; i < q.count; i++) {
    vask_rb_post_entry& o = q_at(q, i);
    if (o.sender == m->slot && o.episode == m->rb_epoch_id && o.tip_tick == m->rb_tip_tick) {
      o.digest = m->digest;
      o.value = m->rb_value_a;
      o.flag = m->rb_flag;
      return;
    }
  }
  if (!make_room(s, q, m->rb_epoch_id, "RB_POST")) return;
  q_push(q, vask_rb_post_entry{m->rb_epoch_id, m->rb_tip_tick, m->digest, m->rb_value_a, m->rb_flag, m->slot});
}

void on_frame_commit(vask_session* s, const vask_proto_msg* m) {
  auto& q = s->rb_commit;
  if (q.count == kVaskRbCommitDepth) q_drop_head(q);  // commits are superseded by later ones
  q_push(q, vask_rb_commit_entry{m->tick, m->digest, m->slot});
}

void on_resolved(vask_session* s, const vask_proto_msg* m) {
  auto& q = s->rb_resolved;
  for (int i = 0; i < q.count; i++) {
    vask_rb_resolved_entry& o = q_at(q, i);
    if (o.sender != m->slot) continue;
    if (before(o.tick, m->tick)) o.tick = m->tick;
    return;
  }
  if (q.count == kVaskRbQueueDepth) {
    note_drop(s, "RB_RESOLVED");
    return;
  }
  q_push(q, vask_rb_resolved_entry{m->tick, m->slot});
}

// Tags an encoded message with the input epoch and sends it; one that
// would not fit a datagram is not sent.
int send_tagged(vask_session* s, uint8_t* buf, int n) {
  if (n < 0) return -1;
  int tagged = vask_proto_tag_rb_epoch(buf, size_t(n), kVaskMaxDatagramBytes, s->rb_epoch);
  if (tagged > 0) vask_session_send_encoded(s, buf, tagged);
  return 0;
}

bool running(const vask_session* s) { return s && s->state == VASK_SESSION_RUNNING; }

// A frame's 9 wire bytes (and the zero of the 10-byte form): button word,
// axes 1 and 2, pad type, invented and valid flags, axes 3 and 4.
void frame_to_row(const vask_input_frame& f, uint8_t row[kVaskSealRowBytes]) {
  row[0] = uint8_t(f.buttons);
  row[1] = uint8_t(f.buttons >> 8);
  row[2] = uint8_t(f.axis1);
  row[3] = uint8_t(f.axis2);
  row[4] = f.pad_type;
  row[5] = f.invented;
  row[6] = f.valid;
  row[7] = uint8_t(f.axis3);
  row[8] = uint8_t(f.axis4);
  row[9] = 0;
}

void row_to_frame(const uint8_t row[kVaskSealRowBytes], uint32_t tick, vask_input_frame* f) {
  f->tick = tick;
  f->buttons = uint16_t(row[0] | row[1] << 8);
  f->axis1 = int8_t(row[2]);
  f->axis2 = int8_t(row[3]);
  f->pad_type = row[4];
  f->invented = row[5];
  f->valid = row[6];
  f->axis3 = int8_t(row[7]);
  f->axis4 = int8_t(row[8]);
}

}  // namespace

void vask_session_rb_on_message(vask_session* s, const vask_proto_msg* m) {
  if (m->slot == s->wire_slot) return;
  // Episode decisions come only from the rollback peer once one is set;
  // commits, seals and resolutions are taken from every seat.
  const bool peer_only =
      m->type == VASK_MSG_RB_SYNC || m->type == VASK_MSG_RB_BASELINE || m->type == VASK_MSG_RB_POST;
  if (peer_only && s->rb_peer_slot >= 0 && m->slot != s->rb_peer_slot) return;
  switch (m->type) {
    case VASK_MSG_RB_SYNC: on_sync(s, m); return;
    case VASK_MSG_RB_SEAL_ROWS: on_seal_rows(s, m); return;
    case VASK_MSG_RB_BASELINE: on_baseline(s, m); return;
    case VASK_MSG_RB_POST: on_post(s, m); return;
    case VASK_MSG_RB_FRAME_COMMIT: on_frame_commit(s, m); return;
    case VASK_MSG_RB_RESOLVED: on_resolved(s, m); return;
    default: return;
  }
}

void vask_session_rb_clear_queues(vask_session* s) {
  q_clear(s->rb_sync);
  q_clear(s->rb_seal);
  q_clear(s->rb_baseline);
  q_clear(s->rb_post);
  q_clear(s->rb_commit);
  q_clear(s->rb_resolved);
}

int vask_session_send_rb_sync(vask_session* s, uint32_t episode, uint32_t mismatch_tick, uint32_t load_tick,
                              uint32_t target_tick, uint8_t corrected_seat, uint8_t op, uint8_t flags) {
  if (!running(s)) return -1;
  uint8_t buf[kVaskMaxDatagramBytes];
  return send_tagged(s, buf,
                     vask_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, episode,
                                               mismatch_tick, load_tick, target_tick, corrected_seat, op, flags));
}

int vask_session_take_rb_sync(vask_session* s, uint32_t* episode, uint32_t* mismatch_tick, uint32_t* load_tick,
                              uint32_t* target_tick, uint8_t* corrected_seat, uint8_t* op, uint8_t* flags) {
  vask_rb_sync_entry e;
  if (!s || !q_pop(s, s->rb_sync, &e)) return 0;
  if (episode) *episode = e.episode;
  if (mismatch_tick) *mismatch_tick = e.mismatch_tick;
  if (load_tick) *load_tick = e.load_tick;
  if (target_tick) *target_tick = e.target_tick;
  if (corrected_seat) *corrected_seat = e.corrected_seat;
  if (op) *op = e.op;
  if (flags) *flags = e.flags;
  return 1;
}

int vask_session_send_rb_seal_rows(vask_session* s, uint32_t episode, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t seat, uint32_t first_tick, const vask_input_frame* rows,
                                   uint16_t row_count) {
  if (!running(s) || !rows) return -1;
  const int n = row_count > kVaskSealMaxRows ? kVaskSealMaxRows : row_count;
  uint8_t packed[kVaskSealMaxRows][kVaskSealRowBytes];
  for (int k = 0; k < n; k++) frame_to_row(rows[k], packed[k]);
  uint8_t buf[kVaskMaxDatagramBytes];
  return send_tagged(s, buf,
                     vask_proto_encode_rb_seal_rows(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                    episode, seal_base_tick, target_tick, seat, first_tick, packed,
                                                    n));
}

int vask_session_take_rb_seal_rows(vask_session* s, uint32_t* episode, uint32_t* seal_base_tick,
                                   uint32_t* target_tick, uint8_t* seat, uint32_t* first_tick, vask_input_frame* rows,
                                   uint16_t* row_count) {
  if (!s || s->rb_seal.count == 0) return 0;
  // The entry is large; read it in place before it leaves the queue.
  const vask_rb_seal_entry& e = q_at(s->rb_seal, 0);
  if (episode) *episode = e.episode;
  if (seal_base_tick) *seal_base_tick = e.seal_base_tick;
  if (target_tick) *target_tick = e.target_tick;
  if (seat) *seat = e.seat;
  if (first_tick) *first_tick = e.first_tick;
  if (rows)
    for (int k = 0; k < e.row_count; k++) row_to_frame(e.rows[k], e.first_tick + uint32_t(k), &rows[k]);
  if (row_count) *row_count = e.row_count;
  s->rb_last_take_from = e.sender;
  q_drop_head(s->rb_seal);
  return 1;
}

int vask_session_send_rb_baseline(vask_session* s, uint32_t episode, uint32_t load_tick, uint32_t digest,
                                  uint32_t ready, uint32_t value_a, uint32_t value_b) {
  if (!running(s)) return -1;
  uint8_t buf[kVaskMaxDatagramBytes];
  return send_tagged(s, buf,
                     vask_proto_encode_rb_baseline(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                   episode, load_tick, digest, ready, value_a, value_b));
}

int vask_session_take_rb_baseline(vask_session* s, uint32_t* episode, uint32_t* load_tick, uint32_t* digest,
                                  uint32_t* ready, uint32_t* value_a, uint32_t* value_b) {
  vask_rb_baseline_entry e;
  if (!s || !q_pop(s, s->rb_baseline, &e)) return 0;
  if (episode) *episode = e.episode;
  if (load_tick) *load_tick = e.load_tick;
  if (digest) *digest = e.digest;
  if (ready) *ready = e.ready;
  if (value_a) *value_a = e.value_a;
  if (value_b) *value_b = e.value_b;
  return 1;
}

int vask_session_send_rb_post(vask_session* s, uint32_t episode, uint32_t tip_tick, uint32_t digest, uint32_t value,
                              uint8_t flag) {
  if (!running(s)) return -1;
  uint8_t buf[kVaskMaxDatagramBytes];
  return send_tagged(s, buf,
                     vask_proto_encode_rb_post(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, episode,
                                               tip_tick, digest, value, flag));
}

int vask_session_take_rb_post(vask_session* s, uint32_t* episode, uint32_t* tip_tick, uint32_t* digest,
                              uint32_t* value, uint8_t* flag) {
  vask_rb_post_entry e;
  if (!s || !q_pop(s, s->rb_post, &e)) return 0;
  if (episode) *episode = e.episode;
  if (tip_tick) *tip_tick = e.tip_tick;
  if (digest) *digest = e.digest;
  if (value) *value = e.value;
  if (flag) *flag = e.flag;
  return 1;
}

int vask_session_send_rb_frame_commit(vask_session* s, uint32_t tick, uint32_t digest) {
  if (!running(s)) return -1;
  uint8_t buf[kVaskMaxDatagramBytes];
  return send_tagged(s, buf,
                     vask_proto_encode_rb_frame_commit(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot,
                                                       tick, digest));
}

int vask_session_take_rb_frame_commit(vask_session* s, uint32_t* tick, uint32_t* digest) {
  vask_rb_commit_entry e;
  if (!s || !q_pop(s, s->rb_commit, &e)) return 0;
  if (tick) *tick = e.tick;
  if (digest) *digest = e.digest;
  return 1;
}

int vask_session_send_rb_resolved(vask_session* s, uint32_t tick) {
  if (!running(s)) return -1;
  uint8_t buf[kVaskMaxDatagramBytes];
  return send_tagged(
      s, buf, vask_proto_encode_rb_resolved(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, tick));
}

int vask_session_take_rb_resolved(vask_session* s, uint32_t* tick) {
  vask_rb_resolved_entry e;
  if (!s || !q_pop(s, s->rb_resolved, &e)) return 0;
  if (tick) *tick = e.tick;
  return 1;
}

int vask_session_rb_last_take_from(const vask_session* s) { return s ? s->rb_last_take_from : -1; }
uint32_t vask_session_rb_ctrl_dropped(const vask_session* s) { return s ? s->rb_ctrl_dropped : 0; }

void vask_session_set_rb_peer_slot(vask_session* s, int slot) {
  if (s) s->rb_peer_slot = slot < 0 ? -1 : slot;
}

int vask_session_remote_tip(const vask_session* s, int slot, uint32_t* tick) {
  if (!s || !tick || !vask_session_remote_seat(s, slot)) return 0;
  *tick = vask_ring_highest_valid(&s->rx_ring[slot]);
  return 1;
}

int64_t vask_session_remote_arrival_age_ms(const vask_session* s, int slot, uint32_t tick) {
  if (!s || slot < 0 || slot >= s->cfg.seats || slot >= kVaskSlots || slot == s->cfg.local_slot) return -1;
  const vask_arrival& a = s->arrival[slot][tick % kVaskRingEntries];
  if (a.ms == 0 || a.tick != tick) return -1;
  const uint64_t now = vask_session_now(s);
  return now > a.ms ? int64_t(now - a.ms) : 0;
}
