// libFuzzer target for the netplay datagram decoder: the bytes of a
// datagram as any peer or stranger could send them.
//
// Each input is decoded twice: as it stands, and with the magic and
// checksum made right, so the fuzzer's time goes into the layouts rather
// than into guessing checksums. A decoded record must keep every count and
// length within its array, and a decoded INPUT must encode back to the very
// same bytes (its layout has no free bytes). A crash, a sanitizer report or
// a broken rule is a fault.
//
// The authenticated form is read the same way: the input as a sealed
// datagram of a keyed match, and the fixed message sealed under the key,
// which must open to exactly that message and its sender, and must stop
// opening when any one byte of it changes.
#include "net/vask/vask_auth.h"
#include "net/vask/vask_proto.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check(const uint8_t* d, size_t len) {
  static vask_proto_msg m;
  if (vask_proto_decode(d, len, kVaskProtoMagic, &m) != 0) return;
  require(len >= 18);
  require(m.frame_count <= kVaskInputMaxFrames);
  for (int i = 0; i < m.frame_count; i++) require(m.frames[i].length <= kVaskInputPayloadBytes);
  require(m.ack_count == 0 || (m.ack_count >= 3 && m.ack_count <= kVaskMaxAcks));
  require(m.chunk_len <= kVaskStateChunkMaxBytes);
  require(m.rb_row_count <= kVaskSealMaxRows);
  require(m.text_len <= kVaskModsetMaxText && m.text[m.text_len] == '\0');
  if (m.type == VASK_MSG_MODSET_ACK) require(m.text_len <= kVaskModsetAckMaxText);
  if (m.type == VASK_MSG_INPUT) {
    static vask_input_entry frames[kVaskInputMaxFrames];
    std::memset(frames, 0, sizeof frames);
    for (int i = 0; i < m.frame_count; i++) {
      frames[i].tick = m.frames[i].tick;
      frames[i].length = m.frames[i].length;
      std::memcpy(frames[i].payload, m.frames[i].payload, m.frames[i].length);
      frames[i].valid = 1;
    }
    static uint8_t out[2048];
    int n = m.ack_count ? vask_proto_encode_input_acks(out, sizeof out, kVaskProtoMagic, m.session_id, m.slot, m.epoch,
                                                       m.frontier, frames, m.frame_count, m.acks, m.ack_count)
                        : vask_proto_encode_input(out, sizeof out, kVaskProtoMagic, m.session_id, m.slot, m.epoch,
                                                  m.frontier, frames, m.frame_count);
    require(n == int(len) && std::memcmp(out, d, len) == 0);
  }
}

const vask_auth_key& fuzz_key() {
  static vask_auth_key k;
  static bool made = false;
  if (!made) {
    static const char kText[] = "the fuzzer's match key";
    require(vask_auth_key_from_text(kText, sizeof kText - 1, &k) == 0);
    made = true;
  }
  return k;
}

// The input taken as a sealed datagram: what opens is checked as a message.
void check_sealed(const uint8_t* d, size_t len) {
  uint8_t slot = 0;
  uint32_t seq = 0;
  const int inner = vask_auth_open(&fuzz_key(), d, len, &slot, &seq);
  if (inner < 0) return;
  require(size_t(inner) + kVaskAuthTrailerBytes == len);
  check(d, size_t(inner));
}

// A message sealed under the key opens to itself, and one changed byte
// (chosen by the input) stops it opening.
void check_round_trip(const uint8_t* msg, size_t len) {
  static uint8_t sealed[4096 + kVaskAuthTrailerBytes];
  if (len < 18 || len > 4096) return;
  std::memcpy(sealed, msg, len);
  const uint8_t slot = msg[10];
  const uint32_t seq = uint32_t(msg[6]) | uint32_t(msg[7]) << 8 | uint32_t(msg[8]) << 16 | uint32_t(msg[9]) << 24;
  const int n = vask_auth_seal(&fuzz_key(), sealed, len, sizeof sealed, slot, seq);
  require(n == int(len + kVaskAuthTrailerBytes));
  uint8_t got_slot = 0;
  uint32_t got_seq = 0;
  require(vask_auth_open(&fuzz_key(), sealed, size_t(n), &got_slot, &got_seq) == int(len));
  require(got_slot == slot && got_seq == seq && std::memcmp(sealed, msg, len) == 0);
  check(sealed, len);
  const size_t at = (size_t(msg[11]) << 8 | msg[12]) % size_t(n);
  sealed[at] ^= uint8_t(msg[13] | 1);
  require(vask_auth_open(&fuzz_key(), sealed, size_t(n), &got_slot, &got_seq) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(data, size);
  check_sealed(data, size);
  if (size < 10 || size > 4096) return 0;
  static uint8_t fixed[4096];
  std::memcpy(fixed, data, size);
  for (int i = 0; i < 4; i++) fixed[i] = uint8_t(kVaskProtoMagic >> (8 * i));
  uint32_t sum = vask_proto_checksum(fixed, size - 4);
  for (int i = 0; i < 4; i++) fixed[size - 4 + i] = uint8_t(sum >> (8 * i));
  check(fixed, size);
  check_round_trip(fixed, size);
  return 0;
}
