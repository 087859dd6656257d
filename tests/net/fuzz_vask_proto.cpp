// libFuzzer target for the netplay datagram decoder: the bytes of a
// datagram as any peer or stranger could send them.
//
// Each input is decoded twice: as it stands, and with the magic and
// checksum made right, so the fuzzer's time goes into the layouts rather
// than into guessing checksums. A decoded record must keep every count and
// length within its array, and a decoded INPUT must encode back to the very
// same bytes (its layout has no free bytes). A crash, a sanitizer report or
// a broken rule is a fault.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(data, size);
  if (size < 10 || size > 4096) return 0;
  static uint8_t fixed[4096];
  std::memcpy(fixed, data, size);
  for (int i = 0; i < 4; i++) fixed[i] = uint8_t(kVaskProtoMagic >> (8 * i));
  uint32_t sum = vask_proto_checksum(fixed, size - 4);
  for (int i = 0; i < 4; i++) fixed[size - 4 + i] = uint8_t(sum >> (8 * i));
  check(fixed, size);
  return 0;
}
