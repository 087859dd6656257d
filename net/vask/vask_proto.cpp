// The netplay datagram protocol (see vask_proto.h).
//
// Every encoder writes header, payload and checksum in one pass over the
// caller's buffer. The decoder checks, in order: length, magic, checksum,
// type, the type's minimum length, then the type's own rules, and reads
// only bytes it has proved present; a datagram that fails any step is
// rejected whole, so the session never sees a half-read message.
#include "net/vask/vask_proto.h"

#include <cstring>

#include "runtime/checksum/fnv1a.h"

namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  // Each byte is widened to uint32_t before the shift; as an int, a top byte of 0x80 or more would
  // be shifted into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 14-byte header; b10..b13 are the slot and the type's own bytes.
void header(uint8_t* buf, uint32_t magic, uint16_t type, uint32_t session_id, uint8_t b10, uint8_t b11,
            uint8_t b12, uint8_t b13) {
  // Several types have fewer than four one-byte fields and put a wider number over part of bytes
  // 10 to 13 afterwards, so this must run before the type's own fields are written.
  put32(buf, magic);
  put16(buf + 4, type);
  put32(buf + 6, session_id);
  buf[10] = b10;
  buf[11] = b11;
  buf[12] = b12;
  buf[13] = b13;
}

// Writes the checksum of the first n - 4 bytes into the last four; n.
int seal(uint8_t* buf, size_t n) {
  // n is the whole datagram length, checksum included, and the bytes before the checksum must be
  // final by now: a later change to them makes the decoder reject the message.
  put32(buf + n - 4, vask_proto_checksum(buf, n - 4));
  return int(n);
}

// The bound is tested before the character, so no byte at or past max is read and an over-long
// text counts as max bytes. A null text counts as empty.
size_t text_len(const char* text, size_t max) {
  if (!text) return 0;
  size_t n = 0;
  while (n < max && text[n]) n++;
  return n;
}

// Minimum datagram length of each type, checksum included; 0 for a type
// with no layout.
size_t min_length(uint16_t type) {
  // Each figure is the fixed fields plus 4 bytes of checksum, with any variable part empty: INPUT
  // is 18 + 4, STATE_CHUNK 26 + 4. The decoder relies on it to read fixed fields without further
  // length checks, so raise the figure when a type gains a field.
  switch (type) {
    case VASK_MSG_HELLO:
    case VASK_MSG_READY:
    case VASK_MSG_START:
    case VASK_MSG_BYE:
    case VASK_MSG_MODSET:
    case VASK_MSG_MODSET_ACK: return 18;
    case VASK_MSG_RB_RESOLVED: return 20;
    case VASK_MSG_INPUT:
    case VASK_MSG_DELAY_SYNC: return 22;
    case VASK_MSG_SIO_MULTI_XFER:
    case VASK_MSG_RB_FRAME_COMMIT: return 24;
    case VASK_MSG_INPUT_CONFIRM:
    case VASK_MSG_STATE_ACK:
    case VASK_MSG_STATE_PROBE:
    case VASK_MSG_STATE_PROBE_REPLY:
    case VASK_MSG_STATE_PROBE_DONE: return 26;
    case VASK_MSG_STATE_BEGIN:
    case VASK_MSG_STATE_CHUNK: return 30;
    case VASK_MSG_RB_POST: return 32;
    case VASK_MSG_RB_SYNC:
    case VASK_MSG_RB_SEAL_ROWS: return 34;
    case VASK_MSG_RB_BASELINE: return 40;
    default: return 0;
  }
}

// need is the capacity asked of the caller, not the length: the message is 26 bytes in either
// case. size and value are just the numbers at offsets 14 and 18; STATE_ACK puts its transfer id
// and acknowledged amount there.
int encode_fixed26(uint8_t* buf, size_t cap, size_t need, uint32_t magic, uint16_t type, uint32_t session_id,
                   uint8_t slot, uint8_t op, uint8_t arg, uint8_t b13, uint32_t size, uint32_t value) {
  if (!buf || cap < need) return -1;
  header(buf, magic, type, session_id, slot, op, arg, b13);
  put32(buf + 14, size);
  put32(buf + 18, value);
  return seal(buf, 26);
}

// INPUT frames from offset 18; the offset after the last one, or 0 when
// they do not fit below cap - 4.
size_t put_frames(uint8_t* buf, size_t cap, const vask_input_entry* frames, int count) {
  size_t p = 18;
  for (int i = 0; i < count; i++) {
    size_t l = frames[i].length;
    // The 6 is tick and length, the 4 leaves room for the checksum. A first frame with a 2-byte
    // payload needs 18 + 6 + 2 + 4 = 30 bytes and moves p to 26. On failure earlier frames are
    // already in the buffer, so its contents must not be sent.
    if (p + 6 + l + 4 > cap) return 0;
    put32(buf + p, frames[i].tick);
    put16(buf + p + 4, uint16_t(l));
    std::memcpy(buf + p + 6, frames[i].payload, l);
    p += 6 + l;
  }
  return p;
}

}  // namespace

uint32_t vask_proto_checksum(const void* data, size_t len) {
  return fnv1a32(kFnv1aOffsetBasis, data, data ? len : 0);
}

uint32_t vask_checksum(const void* data, size_t len) { return vask_proto_checksum(data, len); }

// A range test, so it holds only while the rollback types, and no others, are numbered from
// VASK_MSG_RB_SYNC to VASK_MSG_RB_RESOLVED; a new one has to be numbered between them.
bool vask_proto_is_rb_control(uint16_t type) { return type >= VASK_MSG_RB_SYNC && type <= VASK_MSG_RB_RESOLVED; }

// Like several encoders here, this asks for more room than it fills: 18 bytes are written, but a
// capacity below 20 fails. Byte 13 carries the protocol version, which the decoder reports without
// comparing it.
int vask_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t seats, uint8_t delay) {
  if (!buf || cap < 20) return -1;
  header(buf, magic, VASK_MSG_HELLO, session_id, slot, seats, delay, kVaskProtoVersion);
  return seal(buf, 18);
}

int vask_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot) {
  if (!buf || cap < 18) return -1;
  header(buf, magic, VASK_MSG_READY, session_id, slot, 0, 0, 0);
  return seal(buf, 18);
}

int vask_proto_encode_start(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint32_t start_tick) {
  if (!buf || cap < 20) return -1;
  header(buf, magic, VASK_MSG_START, session_id, 0, 0, 0, 0);
  // The tick covers bytes 10 to 13, so START carries no slot and the decoder reports slot 0 for
  // it.
  put32(buf + 10, start_tick);
  return seal(buf, 18);
}

int vask_proto_encode_input(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t epoch, uint32_t frontier, const vask_input_entry* frames, int count) {
  if (!buf || !frames || cap < 32 || count < 1 || count > kVaskInputMaxFrames) return -1;
  // Lengths are checked before anything is written, because put_frames copies that many bytes out
  // of each entry's payload without looking again.
  for (int i = 0; i < count; i++)
    if (frames[i].length > kVaskInputPayloadBytes) return -1;
  header(buf, magic, VASK_MSG_INPUT, session_id, slot, uint8_t(count), 0, 0);
  put16(buf + 12, epoch);
  put32(buf + 14, frontier);
  size_t end = put_frames(buf, cap, frames, count);
  if (end == 0) return -1;
  return seal(buf, end + 4);
}

int vask_proto_encode_input_acks(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t epoch, uint32_t frontier, const vask_input_entry* frames, int count,
                                 const uint32_t* acks, int ack_count) {
  // The same limits as in decode_input; a block of fewer than 3 acks would be refused there, so a
  // caller with fewer has to send the plain message.
  if (!acks || ack_count < 3 || ack_count > kVaskMaxAcks) return -1;
  int n = vask_proto_encode_input(buf, cap, magic, session_id, slot, epoch, frontier, frames, count);
  if (n < 0) return -1;
  // The plain message's checksum is overwritten by the ack block.
  size_t p = size_t(n) - 4;
  // One count byte, 4 bytes per ack and the new checksum: a 36-byte plain message with 3 acks
  // becomes 32 + 1 + 12 + 4 = 49 bytes. If that exceeds cap the call fails, with the plain message
  // still intact in the buffer.
  size_t total = p + 1 + 4 * size_t(ack_count) + 4;
  if (total > cap) return -1;
  buf[p++] = uint8_t(ack_count);
  for (int i = 0; i < ack_count; i++, p += 4) put32(buf + p, acks[i]);
  return seal(buf, total);
}

int vask_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t apply_tick) {
  if (!buf || cap < 24) return -1;
  header(buf, magic, VASK_MSG_DELAY_SYNC, session_id, delay, 0, 0, 0);
  put32(buf + 14, apply_tick);
  return seal(buf, 22);
}

int vask_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t digest) {
  if (!buf || cap < 28) return -1;
  header(buf, magic, VASK_MSG_INPUT_CONFIRM, session_id, slot, 0, 0, 0);
  // Here the epoch starts at byte 11, not at 12 as in INPUT; the decoder reads it from the same
  // odd offset.
  put16(buf + 11, epoch);
  put32(buf + 14, tick);
  put32(buf + 18, digest);
  return seal(buf, 26);
}

int vask_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot) {
  if (!buf || cap < 18) return -1;
  header(buf, magic, VASK_MSG_BYE, session_id, slot, 0, 0, 0);
  return seal(buf, 18);
}

int vask_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t arg, uint32_t xfer_id, uint32_t size, uint32_t checksum) {
  if (!buf || cap < 32) return -1;
  header(buf, magic, VASK_MSG_STATE_BEGIN, session_id, slot, op, arg, 0);
  put32(buf + 14, xfer_id);
  put32(buf + 18, size);
  put32(buf + 22, checksum);
  return seal(buf, 30);
}

int vask_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t xfer_id, uint32_t offset, const uint8_t* data, size_t len) {
  // The length limit is tested before 30 + len is formed, so a huge len cannot wrap the sum and
  // slip past the capacity test. Empty chunks are refused on both sides.
  if (!buf || !data || len < 1 || len > size_t(kVaskStateChunkMaxBytes) || cap < 30 + len) return -1;
  header(buf, magic, VASK_MSG_STATE_CHUNK, session_id, slot, 0, 0, 0);
  put32(buf + 14, xfer_id);
  put32(buf + 18, offset);
  put16(buf + 22, uint16_t(len));
  put16(buf + 24, 0);
  std::memcpy(buf + 26, data, len);
  return seal(buf, 30 + len);
}

int vask_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t xfer_id, uint32_t acked) {
  return encode_fixed26(buf, cap, 26, magic, VASK_MSG_STATE_ACK, session_id, slot, 0, 0, 0, xfer_id, acked);
}

int vask_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t arg, uint32_t size, uint32_t value) {
  return encode_fixed26(buf, cap, 28, magic, VASK_MSG_STATE_PROBE, session_id, slot, op, arg, 0, size, value);
}

int vask_proto_encode_state_probe_ex(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t op, uint8_t arg, uint32_t size, uint32_t value, uint8_t replied_mask) {
  return encode_fixed26(buf, cap, 28, magic, VASK_MSG_STATE_PROBE, session_id, slot, op, arg, replied_mask, size,
                        value);
}

int vask_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id,
                                        uint8_t slot, uint8_t op, uint8_t arg, int have, uint32_t size,
                                        uint32_t value) {
  // Any non-zero have is sent as 1; passed through as a byte, 256 would arrive as 0.
  return encode_fixed26(buf, cap, 28, magic, VASK_MSG_STATE_PROBE_REPLY, session_id, slot, op, arg,
                        have ? 1 : 0, size, value);
}

int vask_proto_encode_state_probe_done(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                       uint8_t op, uint8_t arg, uint32_t size, uint32_t value) {
  return encode_fixed26(buf, cap, 28, magic, VASK_MSG_STATE_PROBE_DONE, session_id, slot, op, arg, 0, size, value);
}

int vask_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t b, uint32_t w, uint16_t h0, uint16_t h1) {
  if (!buf || cap < 24) return -1;
  header(buf, magic, VASK_MSG_SIO_MULTI_XFER, session_id, slot, b, 0, 0);
  put32(buf + 12, w);
  put16(buf + 16, h0);
  put16(buf + 18, h1);
  return seal(buf, 24);
}

int vask_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                              uint8_t corrected_seat, uint8_t op, uint8_t flags) {
  // The message is 34 bytes; the 36 asked for also cover the 2 bytes that vask_proto_tag_rb_epoch
  // adds.
  if (!buf || cap < 36) return -1;
  header(buf, magic, VASK_MSG_RB_SYNC, session_id, slot, corrected_seat, op, flags);
  put32(buf + 14, epoch_id);
  put32(buf + 18, mismatch_tick);
  put32(buf + 22, load_tick);
  put32(buf + 26, target_tick);
  return seal(buf, 34);
}

int vask_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t epoch_id, uint32_t seal_base_tick, uint32_t target_tick, uint8_t seat,
                                   uint32_t first_tick, const uint8_t (*rows)[kVaskSealRowBytes], int row_count) {
  // Out-of-range counts are clamped, not refused: rows past kVaskSealMaxRows are left out without
  // an error, so the caller has to split a longer run. Clamping before the size is computed also
  // keeps a negative count from turning into a huge size_t.
  if (row_count < 0) row_count = 0;
  if (row_count > kVaskSealMaxRows) row_count = kVaskSealMaxRows;
  // Two rows make 34 + 18 = 52 bytes. The row size 9 is repeated in the copy below and in the
  // decoder, so these places change together.
  size_t n = 34 + 9 * size_t(row_count);
  if (!buf || (row_count > 0 && !rows) || cap < n) return -1;
  header(buf, magic, VASK_MSG_RB_SEAL_ROWS, session_id, slot, seat, uint8_t(row_count), 0);
  put32(buf + 14, epoch_id);
  put32(buf + 18, seal_base_tick);
  put32(buf + 22, target_tick);
  put32(buf + 26, first_tick);
  for (int k = 0; k < row_count; k++) std::memcpy(buf + 30 + 9 * size_t(k), rows[k], 9);
  return seal(buf, n);
}

int vask_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t digest, uint32_t ready,
                                  uint32_t value_a, uint32_t value_b) {
  // The buffer may be exactly as long as the message, here and in the three encoders that follow;
  // adding an epoch tag afterwards takes 2 bytes more.
  if (!buf || cap < 40) return -1;
  header(buf, magic, VASK_MSG_RB_BASELINE, session_id, slot, 0, 0, 0);
  put32(buf + 12, epoch_id);
  put32(buf + 16, load_tick);
  put32(buf + 20, digest);
  put32(buf + 24, ready);
  put32(buf + 28, value_a);
  put32(buf + 32, value_b);
  return seal(buf, 40);
}

int vask_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t digest, uint32_t value, int flag) {
  if (!buf || cap < 32) return -1;
  header(buf, magic, VASK_MSG_RB_POST, session_id, slot, flag ? 1 : 0, 0, 0);
  put32(buf + 12, epoch_id);
  put32(buf + 16, tip_tick);
  put32(buf + 20, digest);
  put32(buf + 24, value);
  return seal(buf, 32);
}

int vask_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t digest) {
  if (!buf || cap < 24) return -1;
  header(buf, magic, VASK_MSG_RB_FRAME_COMMIT, session_id, slot, 0, 0, 0);
  put32(buf + 12, tick);
  put32(buf + 16, digest);
  return seal(buf, 24);
}

int vask_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t tick) {
  if (!buf || cap < 20) return -1;
  header(buf, magic, VASK_MSG_RB_RESOLVED, session_id, slot, 0, 0, 0);
  put32(buf + 12, tick);
  return seal(buf, 20);
}

// Shared by the two MODSET messages. Text longer than max is cut without an error, and null is
// sent as length 0; the terminating zero is not sent, so the receiver relies on the length at
// offset 12.
static int encode_text(uint8_t* buf, size_t cap, uint32_t magic, uint16_t type, uint32_t session_id, uint8_t slot,
                       uint8_t b11, const char* text, size_t max) {
  size_t l = text_len(text, max);
  if (!buf || cap < 18 + l) return -1;
  header(buf, magic, type, session_id, slot, b11, 0, 0);
  put16(buf + 12, uint16_t(l));
  if (l) std::memcpy(buf + 14, text, l);
  return seal(buf, 18 + l);
}

int vask_proto_encode_modset(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char* text) {
  return encode_text(buf, cap, magic, VASK_MSG_MODSET, session_id, slot, 0, text, kVaskModsetMaxText);
}

int vask_proto_encode_modset_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t status, const char* text) {
  return encode_text(buf, cap, magic, VASK_MSG_MODSET_ACK, session_id, slot, status, text, kVaskModsetAckMaxText);
}

// Turns a finished rollback message into a tagged one; n must be the length its encoder returned.
// A 34-byte RB_SYNC becomes 36: epoch at 30, checksum of the first 32 bytes at 32. Apply it once
// and only to types read through read_rb_tag, since a second tag makes the length one that
// function refuses.
int vask_proto_tag_rb_epoch(uint8_t* buf, size_t n, size_t cap, uint16_t epoch) {
  if (!buf || n < kVaskProtoHeaderBytes || cap < n + 2) return -1;
  // The epoch takes the checksum's first two bytes; the new checksum covers
  // it and follows.
  put16(buf + n - 4, epoch);
  return seal(buf, n + 2);
}

namespace {

// Rollback control messages: fixed fields end at `fixed`; exactly 0 or 2
// bytes (the epoch tag) may lie between them and the checksum.
bool read_rb_tag(const uint8_t* d, size_t len, size_t fixed, vask_proto_msg* m) {
  // len has passed min_length by now, so the subtraction cannot wrap. Untagged messages leave
  // epoch at the 0 set by vask_proto_decode, which makes them look the same as a tag of 0.
  size_t body = len - 4;
  if (body == fixed) return true;
  if (body == fixed + 2) {
    m->epoch = get16(d + fixed);
    return true;
  }
  return false;
}

bool decode_input(const uint8_t* d, size_t len, vask_proto_msg* m) {
  m->slot = d[10];
  m->frame_count = d[11];
  m->epoch = get16(d + 12);
  m->frontier = get32(d + 14);
  if (m->frame_count < 1 || m->frame_count > kVaskInputMaxFrames) return false;
  size_t end = len - 4;
  size_t p = 18;
  for (int i = 0; i < m->frame_count; i++) {
    // The room left is compared by subtraction, in this order, so that no unsigned difference
    // wraps: first the 6-byte frame head, then the payload against what remains after it.
    if (end < p || end - p < 6) return false;
    uint32_t tick = get32(d + p);
    uint16_t l = get16(d + p + 4);
    if (l > kVaskInputPayloadBytes || end - p - 6 < l) return false;
    m->frames[i].tick = tick;
    m->frames[i].length = l;
    std::memcpy(m->frames[i].payload, d + p + 6, l);
    p += 6 + size_t(l);
  }
  if (p == end) return true;
  size_t rest = end - p;
  uint8_t n = d[p];
  // The block must fill the rest exactly: 3 acks need 13 bytes. A trailing piece of any other size
  // rejects the message, frames included.
  if (n < 3 || n > kVaskMaxAcks || rest != 1 + 4 * size_t(n)) return false;
  m->ack_count = n;
  for (int i = 0; i < n; i++) m->acks[i] = get32(d + p + 1 + 4 * size_t(i));
  return true;
}

bool decode_text(const uint8_t* d, size_t len, size_t max, vask_proto_msg* m) {
  m->slot = d[10];
  m->status = d[11];
  uint16_t l = get16(d + 12);
  // Longer datagrams pass and the surplus is ignored, unlike the rollback types, whose length must
  // match.
  if (l > max || len < 18 + size_t(l)) return false;
  m->text_len = l;
  std::memcpy(m->text, d + 14, l);
  m->text[l] = '\0';
  return true;
}

}  // namespace

int vask_proto_decode(const uint8_t* d, size_t len, uint32_t expected_magic, vask_proto_msg* m) {
  // The first 10 bytes have to be present for the reads below, and len - 4 must not wrap. A call
  // refused here leaves *m untouched; after any later failure *m may hold part of the message, so
  // it counts only when the answer is 0.
  if (!m || !d || len <= 9) return -1;
  std::memset(m, 0, sizeof *m);
  if (get32(d) != expected_magic) return -1;
  m->type = get16(d + 4);
  m->session_id = get32(d + 6);
  if (vask_proto_checksum(d, len - 4) != get32(d + len - 4)) return -1;
  size_t min_len = min_length(m->type);
  // Also turns away unknown types, whose minimum is 0. Only the minimum is tested, so a fixed-size
  // message such as READY may be longer than its encoder makes it.
  if (min_len == 0 || len < min_len) return -1;
  switch (m->type) {
    case VASK_MSG_HELLO:
      m->slot = d[10];
      m->seats = d[11];
      m->delay = d[12];
      m->version = d[13];
      return 0;
    case VASK_MSG_READY:
    case VASK_MSG_BYE: m->slot = d[10]; return 0;
    case VASK_MSG_START: m->start_tick = get32(d + 10); return 0;
    case VASK_MSG_INPUT: return decode_input(d, len, m) ? 0 : -1;
    case VASK_MSG_DELAY_SYNC:
      m->delay = d[10];
      m->apply_tick = get32(d + 14);
      return 0;
    case VASK_MSG_INPUT_CONFIRM:
      m->slot = d[10];
      m->epoch = get16(d + 11);
      m->tick = get32(d + 14);
      m->digest = get32(d + 18);
      return 0;
    case VASK_MSG_STATE_BEGIN:
      m->slot = d[10];
      m->op = d[11];
      m->arg = d[12];
      m->xfer_id = get32(d + 14);
      m->size = get32(d + 18);
      m->checksum = get32(d + 22);
      return 0;
    case VASK_MSG_STATE_CHUNK: {
      m->slot = d[10];
      m->xfer_id = get32(d + 14);
      m->offset = get32(d + 18);
      uint16_t l = get16(d + 22);
      // The declared length is held to kVaskStateChunkMaxBytes and to the bytes received before
      // the copy; a 100-byte chunk needs a datagram of at least 130 bytes.
      if (l == 0 || l > kVaskStateChunkMaxBytes || len < 30 + size_t(l)) return -1;
      m->chunk_len = l;
      std::memcpy(m->chunk, d + 26, l);
      return 0;
    }
    case VASK_MSG_STATE_ACK:
      m->slot = d[10];
      m->xfer_id = get32(d + 14);
      m->acked = get32(d + 18);
      return 0;
    case VASK_MSG_STATE_PROBE:
    case VASK_MSG_STATE_PROBE_REPLY:
    case VASK_MSG_STATE_PROBE_DONE:
      m->slot = d[10];
      m->op = d[11];
      m->arg = d[12];
      // Byte 13 differs by type: the mask in a probe, 0 or 1 from the reply encoder, and nothing
      // in a DONE, where it is skipped.
      if (m->type == VASK_MSG_STATE_PROBE) m->probe_flags = d[13];
      if (m->type == VASK_MSG_STATE_PROBE_REPLY) m->probe_have = d[13];
      m->size = get32(d + 14);
      m->probe_value = get32(d + 18);
      return 0;
    case VASK_MSG_SIO_MULTI_XFER:
      m->slot = d[10];
      m->sio_byte = d[11];
      m->sio_word = get32(d + 12);
      m->sio_half_a = get16(d + 16);
      m->sio_half_b = get16(d + 18);
      return 0;
    case VASK_MSG_RB_SYNC:
      m->slot = d[10];
      m->rb_corrected_seat = d[11];
      m->rb_op = d[12];
      m->rb_flags = d[13];
      m->rb_epoch_id = get32(d + 14);
      m->rb_mismatch_tick = get32(d + 18);
      m->rb_load_tick = get32(d + 22);
      m->rb_target_tick = get32(d + 26);
      return read_rb_tag(d, len, 30, m) ? 0 : -1;
    case VASK_MSG_RB_SEAL_ROWS: {
      m->slot = d[10];
      m->rb_seat = d[11];
      uint8_t n = d[12];
      // The row count decides where the fixed part ends, so it is checked before the rows are
      // copied. With 2 rows the tag test expects 52 bytes, or 54 with an epoch.
      if (n > kVaskSealMaxRows || len < 34 + 9 * size_t(n)) return -1;
      m->rb_row_count = n;
      m->rb_epoch_id = get32(d + 14);
      m->rb_seal_base_tick = get32(d + 18);
      m->rb_target_tick = get32(d + 22);
      m->rb_first_tick = get32(d + 26);
      for (int k = 0; k < n; k++) std::memcpy(m->rb_rows[k], d + 30 + 9 * size_t(k), 9);
      return read_rb_tag(d, len, 30 + 9 * size_t(n), m) ? 0 : -1;
    }
    case VASK_MSG_RB_BASELINE:
      m->slot = d[10];
      m->rb_epoch_id = get32(d + 12);
      m->rb_load_tick = get32(d + 16);
      m->digest = get32(d + 20);
      m->rb_ready = get32(d + 24);
      m->rb_value_a = get32(d + 28);
      m->rb_value_b = get32(d + 32);
      return read_rb_tag(d, len, 36, m) ? 0 : -1;
    case VASK_MSG_RB_POST:
      m->slot = d[10];
      m->rb_flag = d[11];
      m->rb_epoch_id = get32(d + 12);
      m->rb_tip_tick = get32(d + 16);
      m->digest = get32(d + 20);
      m->rb_value_a = get32(d + 24);
      return read_rb_tag(d, len, 28, m) ? 0 : -1;
    case VASK_MSG_RB_FRAME_COMMIT:
      m->slot = d[10];
      m->tick = get32(d + 12);
      m->digest = get32(d + 16);
      return read_rb_tag(d, len, 20, m) ? 0 : -1;
    case VASK_MSG_RB_RESOLVED:
      m->slot = d[10];
      m->tick = get32(d + 12);
      return read_rb_tag(d, len, 16, m) ? 0 : -1;
    case VASK_MSG_MODSET: return decode_text(d, len, kVaskModsetMaxText, m) ? 0 : -1;
    case VASK_MSG_MODSET_ACK: return decode_text(d, len, kVaskModsetAckMaxText, m) ? 0 : -1;
    // min_length has already refused types it does not know, so a new type needs an entry there as
    // well as a case here.
    default: return -1;
  }
}
