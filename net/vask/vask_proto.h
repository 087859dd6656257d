// The netplay datagram protocol, version 2: encoders and the decoder.
//
// One datagram is one message: a 14-byte header (magic, type, session id,
// sender slot and three type-specific bytes), the type's payload, and a
// 32-bit FNV-1a checksum of everything before it. All fields are
// little-endian. Rollback control messages (types 20..25) may carry a 2-byte
// epoch tag just before the checksum. Encoders write into the caller's
// buffer and return the length (-1 when an argument is bad or the message
// does not fit); the decoder fills the caller's record and returns 0 or -1.
// Nothing here keeps state, sends or allocates, so every function is safe
// from any thread. What a message means is the peer session's business.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kVaskProtoMagic = 0x5641534Bu;  // bytes 4B 53 41 56 on the wire
constexpr uint8_t kVaskProtoVersion = 2;
constexpr size_t kVaskProtoHeaderBytes = 14;
constexpr size_t kVaskMaxDatagramBytes = 1200;
constexpr int kVaskInputMaxFrames = 21;
constexpr int kVaskInputPayloadBytes = 32;
constexpr int kVaskMaxAcks = 8;
constexpr int kVaskStateChunkMaxBytes = 1120;
constexpr int kVaskSealMaxRows = 24;
constexpr int kVaskSealRowBytes = 10;  // decoded / caller form: 9 wire bytes and one zero
constexpr int kVaskModsetMaxText = 1023;
constexpr int kVaskModsetAckMaxText = 95;

enum VaskProtoType : uint16_t {
  VASK_MSG_HELLO = 1,
  VASK_MSG_READY = 2,
  VASK_MSG_START = 3,
  VASK_MSG_INPUT = 4,
  VASK_MSG_DELAY_SYNC = 5,
  VASK_MSG_INPUT_CONFIRM = 6,
  VASK_MSG_BYE = 7,
  VASK_MSG_STATE_BEGIN = 8,
  VASK_MSG_STATE_CHUNK = 9,
  VASK_MSG_STATE_ACK = 10,
  VASK_MSG_STATE_PROBE = 11,
  VASK_MSG_STATE_PROBE_REPLY = 12,
  VASK_MSG_SIO_MULTI_XFER = 13,
  VASK_MSG_STATE_PROBE_DONE = 14,
  VASK_MSG_RB_SYNC = 20,
  VASK_MSG_RB_SEAL_ROWS = 21,
  VASK_MSG_RB_BASELINE = 22,
  VASK_MSG_RB_POST = 23,
  VASK_MSG_RB_FRAME_COMMIT = 24,
  VASK_MSG_RB_RESOLVED = 25,
  VASK_MSG_MODSET = 26,
  VASK_MSG_MODSET_ACK = 27,
};

// One seat's input for one tick: the element of every input ring and the
// source of an INPUT frame. Bytes of payload past length are zero.
struct vask_input_entry {
  uint32_t tick;
  uint16_t length;  // 0..32
  uint8_t payload[kVaskInputPayloadBytes];
  uint8_t valid;  // 1 for a stored entry
};

// One INPUT frame as decoded.
struct vask_proto_frame {
  uint32_t tick;
  uint16_t length;
  uint8_t payload[kVaskInputPayloadBytes];
};

// A decoded datagram. vask_proto_decode clears it first, so every field a
// type does not carry reads as zero.
struct vask_proto_msg {
  uint16_t type;
  uint32_t session_id;
  uint8_t slot;  // sender's wire slot (0 for START and DELAY_SYNC, which carry none)

  // HELLO
  uint8_t seats;
  uint8_t delay;  // also DELAY_SYNC's proposed delay
  uint8_t version;
  // START
  uint32_t start_tick;
  // INPUT
  uint8_t frame_count;
  uint16_t epoch;  // INPUT, INPUT_CONFIRM, and the tag of the rollback messages
  uint32_t frontier;
  vask_proto_frame frames[kVaskInputMaxFrames];
  uint8_t ack_count;  // 0 (two seats) or 3..8
  uint32_t acks[kVaskMaxAcks];
  // DELAY_SYNC
  uint32_t apply_tick;
  // INPUT_CONFIRM; RB_FRAME_COMMIT and RB_RESOLVED also use tick (and digest)
  uint32_t tick;
  uint32_t digest;  // also RB_BASELINE's baseline digest and RB_POST's digest

  // State transfer and probes
  uint8_t op;
  uint8_t arg;
  uint32_t xfer_id;
  uint32_t size;
  uint32_t checksum;  // STATE_BEGIN: FNV-1a of the whole state
  uint32_t offset;
  uint16_t chunk_len;
  uint8_t chunk[kVaskStateChunkMaxBytes];
  uint32_t acked;
  uint8_t probe_flags;  // STATE_PROBE: seats that already replied
  uint8_t probe_have;   // STATE_PROBE_REPLY: 1 when the receiver holds the state
  uint32_t probe_value;

  // SIO_MULTI_XFER: the caller's four values
  uint8_t sio_byte;
  uint32_t sio_word;
  uint16_t sio_half_a;
  uint16_t sio_half_b;

  // Rollback control
  uint32_t rb_epoch_id;       // episode epoch id (all but FRAME_COMMIT and RESOLVED)
  uint8_t rb_corrected_seat;  // RB_SYNC
  uint8_t rb_op;              // RB_SYNC
  uint8_t rb_flags;           // RB_SYNC
  uint32_t rb_mismatch_tick;  // RB_SYNC
  uint32_t rb_load_tick;      // RB_SYNC, RB_BASELINE
  uint32_t rb_target_tick;    // RB_SYNC, RB_SEAL_ROWS
  uint8_t rb_seat;            // RB_SEAL_ROWS: whose rows
  uint8_t rb_row_count;       // RB_SEAL_ROWS
  uint32_t rb_seal_base_tick;
  uint32_t rb_first_tick;
  uint8_t rb_rows[kVaskSealMaxRows][kVaskSealRowBytes];
  uint32_t rb_ready;     // RB_BASELINE
  uint32_t rb_value_a;   // RB_BASELINE, RB_POST
  uint32_t rb_value_b;   // RB_BASELINE
  uint32_t rb_tip_tick;  // RB_POST
  uint8_t rb_flag;       // RB_POST

  // MODSET / MODSET_ACK: NUL-terminated text, its length, and b11 (the
  // acknowledgement's status)
  uint8_t status;
  uint16_t text_len;
  char text[kVaskModsetMaxText + 1];
};

// FNV-1a 32 of a byte range (0x811C9DC5 for length 0); the checksum of
// every datagram.
uint32_t vask_proto_checksum(const void* data, size_t len);
// The same function, the one digest of the netplay code outside the
// protocol (rollback engine, controller).
uint32_t vask_checksum(const void* data, size_t len);
// True for the rollback control types 20..25.
bool vask_proto_is_rb_control(uint16_t type);

// Encoders: (buffer, capacity, magic, session id, ...) -> length or -1.
int vask_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t seats, uint8_t delay);
int vask_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int vask_proto_encode_start(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint32_t start_tick);
int vask_proto_encode_input(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t epoch, uint32_t frontier, const vask_input_entry* frames, int count);
int vask_proto_encode_input_acks(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t epoch, uint32_t frontier, const vask_input_entry* frames, int count,
                                 const uint32_t* acks, int ack_count);
int vask_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t apply_tick);
int vask_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t digest);
int vask_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int vask_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t arg, uint32_t xfer_id, uint32_t size, uint32_t checksum);
int vask_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t xfer_id, uint32_t offset, const uint8_t* data, size_t len);
int vask_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t xfer_id, uint32_t acked);
int vask_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t arg, uint32_t size, uint32_t value);
int vask_proto_encode_state_probe_ex(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t op, uint8_t arg, uint32_t size, uint32_t value, uint8_t replied_mask);
int vask_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id,
                                        uint8_t slot, uint8_t op, uint8_t arg, int have, uint32_t size,
                                        uint32_t value);
int vask_proto_encode_state_probe_done(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                       uint8_t op, uint8_t arg, uint32_t size, uint32_t value);
int vask_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t b, uint32_t w, uint16_t h0, uint16_t h1);
int vask_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                              uint8_t corrected_seat, uint8_t op, uint8_t flags);
// rows: row_count records of the 10-byte form; more than 24 are cut to 24.
int vask_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t epoch_id, uint32_t seal_base_tick, uint32_t target_tick, uint8_t seat,
                                   uint32_t first_tick, const uint8_t (*rows)[kVaskSealRowBytes], int row_count);
int vask_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t digest, uint32_t ready,
                                  uint32_t value_a, uint32_t value_b);
int vask_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t digest, uint32_t value, int flag);
int vask_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t digest);
int vask_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t tick);
// text may be null (empty); a longer text is cut to 1023 (95) bytes.
int vask_proto_encode_modset(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char* text);
int vask_proto_encode_modset_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t status, const char* text);

// Appends the 16-bit epoch to an encoded message of length n (where its
// checksum was) and writes a new checksum: n + 2, or -1 when n < 14 or
// cap < n + 2.
int vask_proto_tag_rb_epoch(uint8_t* buf, size_t n, size_t cap, uint16_t epoch);

// 0 and a filled record, or -1 when the datagram is not a valid message of
// this protocol with the expected magic. The session id is copied, not
// checked.
int vask_proto_decode(const uint8_t* data, size_t len, uint32_t expected_magic, vask_proto_msg* out);
