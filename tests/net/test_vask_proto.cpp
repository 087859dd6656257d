// The netplay datagram protocol: every message type encodes and decodes to
// the same fields, the checksum catches any changed bit, and the decoder
// rejects the malformed layouts peers could send (bad counts, lengths,
// trailing bytes, unknown types).
#include "net/vask/vask_proto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMagic = kVaskProtoMagic;
// Four different bytes, so a field read in the wrong byte order would not compare equal.
constexpr uint32_t kSid = 0xA1B2C3D4u;

using Bytes = std::vector<uint8_t>;

// Writes the lowest byte first, the order of the wire, whatever the byte order of the host.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Rewrites the checksum of a datagram whose body was edited.
void reseal(Bytes& d) { put32(d.data() + d.size() - 4, vask_proto_checksum(d.data(), d.size() - 4)); }

// The payload counts up from fill, so entry(40, 8, 0x10) holds 0x10 to 0x17 and a shifted copy
// would show. len is not checked against the payload array; the caller must keep it within bounds.
vask_input_entry entry(uint32_t tick, uint16_t len, uint8_t fill) {
  vask_input_entry e{};
  e.tick = tick;
  e.length = len;
  for (int i = 0; i < len; i++) e.payload[i] = uint8_t(fill + i);
  e.valid = 1;
  return e;
}

// One row describes a message completely, so the tests below can run the same steps over every
// type. A new message type needs a row here to be covered by the round-trip and bit-flip tests.
struct RoundTrip {
  const char* name;
  // Encodes into (buf, cap); the result is the length or -1.
  std::function<int(uint8_t*, size_t)> encode;
  // The whole datagram, with the four checksum bytes at its end.
  int length;   // expected length
  // Can be larger than the length: hello writes 18 bytes but refuses a buffer under 20.
  int min_cap;  // the smallest capacity the encoder accepts
  // An ASSERT inside a check returns from that lambda only; the test goes on with its next step.
  std::function<void(const vask_proto_msg&)> check;
};

// The tenth byte of each row is 0 because nine bytes per row travel and the decoder sets the tenth
// to zero. Any other value would fail the comparison of the whole array.
const uint8_t kRows[2][kVaskSealRowBytes] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};

std::vector<RoundTrip> round_trips() {
  // Static because the lambdas run after this function has returned, and because they can then use
  // the arrays without capturing them. The second frame has length 0, which is valid.
  static const vask_input_entry frames[2] = {entry(40, 8, 0x10), entry(41, 0, 0)};
  static const uint32_t acks[3] = {7, 0xFFFFFFFFu, 9};
  static const uint8_t chunk[100] = {5, 6, 7};
  // Wraps an encoder so that the two-byte epoch is added to its finished datagram, which makes rb
  // sync 34 + 2 = 36 bytes. enc is captured by copy, since the wrapper outlives this call.
  auto tagged = [](std::function<int(uint8_t*, size_t)> enc) {
    return [enc](uint8_t* b, size_t cap) {
      int n = enc(b, cap);
      // A failed encoder's -1 must be passed on here; converted to size_t it would become a huge
      // length. With a capacity one byte short, the encoder itself succeeds and the tag step is
      // what returns -1.
      return n < 0 ? -1 : vask_proto_tag_rb_epoch(b, size_t(n), cap, 0x0102);
    };
  };
  return {
      {"hello", [](uint8_t* b, size_t c) { return vask_proto_encode_hello(b, c, kMagic, kSid, 3, 4, 5); }, 18, 20,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.slot, 3);
         EXPECT_EQ(m.seats, 4);
         EXPECT_EQ(m.delay, 5);
         // The caller passes no version; the encoder fills in its own.
         EXPECT_EQ(m.version, 2);
       }},
      {"ready", [](uint8_t* b, size_t c) { return vask_proto_encode_ready(b, c, kMagic, kSid, 2); }, 18, 18,
       [](const vask_proto_msg& m) { EXPECT_EQ(m.slot, 2); }},
      {"start", [](uint8_t* b, size_t c) { return vask_proto_encode_start(b, c, kMagic, kSid, 0x01020304); }, 18,
       20,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.start_tick, 0x01020304u);
         // The encoder takes no slot for this type, and the decoded message must say 0.
         EXPECT_EQ(m.slot, 0);
       }},
      {"input two seats",
       [](uint8_t* b, size_t c) { return vask_proto_encode_input(b, c, kMagic, kSid, 1, 0x3344, 39, frames, 2); },
       22 + 14 + 6, 42,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.slot, 1);
         EXPECT_EQ(m.epoch, 0x3344);
         EXPECT_EQ(m.frontier, 39u);
         ASSERT_EQ(m.frame_count, 2);
         EXPECT_EQ(m.frames[0].tick, 40u);
         EXPECT_EQ(m.frames[0].length, 8);
         EXPECT_EQ(0, std::memcmp(m.frames[0].payload, frames[0].payload, 8));
         EXPECT_EQ(m.frames[1].tick, 41u);
         EXPECT_EQ(m.frames[1].length, 0);
         // No ack block follows the frames, and the decoder reports that as a count of 0. The
         // length is 22 fixed bytes, 6 + 8 for the first frame and 6 + 0 for the second.
         EXPECT_EQ(m.ack_count, 0);
       }},
      {"input three seats",
       [](uint8_t* b, size_t c) {
         return vask_proto_encode_input_acks(b, c, kMagic, kSid, 2, 1, 0, frames, 1, acks, 3);
       },
       22 + 14 + 13, 49,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.frame_count, 1);
         // The block is one count byte and three acks of four bytes, the 13 in the expected
         // length.
         ASSERT_EQ(m.ack_count, 3);
         EXPECT_EQ(m.acks[0], 7u);
         EXPECT_EQ(m.acks[1], 0xFFFFFFFFu);
         EXPECT_EQ(m.acks[2], 9u);
       }},
      {"delay sync", [](uint8_t* b, size_t c) { return vask_proto_encode_delay_sync(b, c, kMagic, kSid, 7, 300); },
       22, 24,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.delay, 7);
         EXPECT_EQ(m.apply_tick, 300u);
       }},
      {"input confirm",
       [](uint8_t* b, size_t c) {
         return vask_proto_encode_input_confirm(b, c, kMagic, kSid, 1, 0xBEEF, 99, 0xDEADBEEF);
       },
       26, 28,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.epoch, 0xBEEF);
         EXPECT_EQ(m.tick, 99u);
         EXPECT_EQ(m.digest, 0xDEADBEEFu);
       }},
      {"bye", [](uint8_t* b, size_t c) { return vask_proto_encode_bye(b, c, kMagic, kSid, 5); }, 18, 18,
       [](const vask_proto_msg& m) { EXPECT_EQ(m.slot, 5); }},
      {"state begin",
       [](uint8_t* b, size_t c) {
         return vask_proto_encode_state_begin(b, c, kMagic, kSid, 1, 3, 4, 55, 8388608, 0x12345678);
       },
       30, 32,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.op, 3);
         EXPECT_EQ(m.arg, 4);
         EXPECT_EQ(m.xfer_id, 55u);
         EXPECT_EQ(m.size, 8388608u);
         EXPECT_EQ(m.checksum, 0x12345678u);
       }},
      {"state chunk",
       [](uint8_t* b, size_t c) { return vask_proto_encode_state_chunk(b, c, kMagic, kSid, 1, 55, 2240, chunk, 100); },
       130, 130,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.xfer_id, 55u);
         // 2240 is two full chunks of 1120 bytes, so this is the offset of a third chunk.
         EXPECT_EQ(m.offset, 2240u);
         ASSERT_EQ(m.chunk_len, 100);
         EXPECT_EQ(0, std::memcmp(m.chunk, chunk, 100));
       }},
      {"state ack", [](uint8_t* b, size_t c) { return vask_proto_encode_state_ack(b, c, kMagic, kSid, 1, 55, 4096); },
       26, 26,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.xfer_id, 55u);
         EXPECT_EQ(m.acked, 4096u);
       }},
      {"state probe",
       [](uint8_t* b, size_t c) { return vask_proto_encode_state_probe(b, c, kMagic, kSid, 0, 2, 3, 1000, 77); }, 26,
       28,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.op, 2);
         EXPECT_EQ(m.arg, 3);
         EXPECT_EQ(m.size, 1000u);
         EXPECT_EQ(m.probe_value, 77u);
         // The plain encoder has no mask argument and must send 0; the next row sets the mask
         // through the other encoder.
         EXPECT_EQ(m.probe_flags, 0);
       }},
      {"state probe with mask",
       [](uint8_t* b, size_t c) {
         return vask_proto_encode_state_probe_ex(b, c, kMagic, kSid, 0, 2, 3, 1000, 77, 0x0A);
       },
       26, 28, [](const vask_proto_msg& m) { EXPECT_EQ(m.probe_flags, 0x0A); }},
      {"state probe reply",
       [](uint8_t* b, size_t c) {
         return vask_proto_encode_state_probe_reply(b, c, kMagic, kSid, 1, 2, 3, 5, 1000, 77);
       },
       26, 28,
       [](const vask_proto_msg& m) {
         // The encoder was given 5: the field is a yes or no, and any such nonzero value arrives
         // as 1.
         EXPECT_EQ(m.probe_have, 1);
         EXPECT_EQ(m.probe_value, 77u);
       }},
      {"state probe done",
       [](uint8_t* b, size_t c) { return vask_proto_encode_state_probe_done(b, c, kMagic, kSid, 0, 2, 3, 1000, 77); },
       26, 28, [](const vask_proto_msg& m) { EXPECT_EQ(m.size, 1000u); }},
      {"sio multi transfer",
       [](uint8_t* b, size_t c) {
         return vask_proto_encode_sio_multi_xfer(b, c, kMagic, kSid, 1, 0x81, 0xCAFEF00D, 0x1234, 0xFEDC);
       },
       24, 24,
       [](const vask_proto_msg& m) {
         // The byte, the word and the second half have their top bit set, so a signed read
         // anywhere on the way would change them.
         EXPECT_EQ(m.sio_byte, 0x81);
         EXPECT_EQ(m.sio_word, 0xCAFEF00Du);
         EXPECT_EQ(m.sio_half_a, 0x1234);
         EXPECT_EQ(m.sio_half_b, 0xFEDC);
       }},
      {"rb sync", tagged([](uint8_t* b, size_t c) {
         return vask_proto_encode_rb_sync(b, c, kMagic, kSid, 1, 11, 12, 13, 14, 2, 3, 4);
       }),
       36, 36,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.rb_epoch_id, 11u);
         EXPECT_EQ(m.rb_mismatch_tick, 12u);
         EXPECT_EQ(m.rb_load_tick, 13u);
         EXPECT_EQ(m.rb_target_tick, 14u);
         EXPECT_EQ(m.rb_corrected_seat, 2);
         EXPECT_EQ(m.rb_op, 3);
         EXPECT_EQ(m.rb_flags, 4);
         EXPECT_EQ(m.epoch, 0x0102);
       }},
      {"rb seal rows", tagged([](uint8_t* b, size_t c) {
         return vask_proto_encode_rb_seal_rows(b, c, kMagic, kSid, 1, 21, 22, 23, 1, 24, kRows, 2);
       }),
       54, 54,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.rb_epoch_id, 21u);
         EXPECT_EQ(m.rb_seal_base_tick, 22u);
         EXPECT_EQ(m.rb_target_tick, 23u);
         EXPECT_EQ(m.rb_seat, 1);
         EXPECT_EQ(m.rb_first_tick, 24u);
         // 34 fixed bytes, 2 rows of 9 and the 2-byte epoch make the 54 expected bytes.
         ASSERT_EQ(m.rb_row_count, 2);
         EXPECT_EQ(0, std::memcmp(m.rb_rows, kRows, sizeof kRows));
         EXPECT_EQ(m.epoch, 0x0102);
       }},
      {"rb baseline", tagged([](uint8_t* b, size_t c) {
         return vask_proto_encode_rb_baseline(b, c, kMagic, kSid, 1, 31, 32, 33, 1, 35, 36);
       }),
       42, 42,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.rb_epoch_id, 31u);
         EXPECT_EQ(m.rb_load_tick, 32u);
         EXPECT_EQ(m.digest, 33u);
         EXPECT_EQ(m.rb_ready, 1u);
         EXPECT_EQ(m.rb_value_a, 35u);
         EXPECT_EQ(m.rb_value_b, 36u);
       }},
      {"rb post", tagged([](uint8_t* b, size_t c) {
         return vask_proto_encode_rb_post(b, c, kMagic, kSid, 1, 41, 42, 43, 44, 7);
       }),
       34, 34,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.rb_epoch_id, 41u);
         EXPECT_EQ(m.rb_tip_tick, 42u);
         EXPECT_EQ(m.digest, 43u);
         EXPECT_EQ(m.rb_value_a, 44u);
         // Given as 7 and normalised to 1, like probe_have above.
         EXPECT_EQ(m.rb_flag, 1);
       }},
      {"rb frame commit", tagged([](uint8_t* b, size_t c) {
         return vask_proto_encode_rb_frame_commit(b, c, kMagic, kSid, 1, 51, 52);
       }),
       26, 26,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.tick, 51u);
         EXPECT_EQ(m.digest, 52u);
         EXPECT_EQ(m.epoch, 0x0102);
       }},
      {"rb resolved",
       tagged([](uint8_t* b, size_t c) { return vask_proto_encode_rb_resolved(b, c, kMagic, kSid, 1, 61); }), 22, 22,
       [](const vask_proto_msg& m) { EXPECT_EQ(m.tick, 61u); }},
      {"modset", [](uint8_t* b, size_t c) { return vask_proto_encode_modset(b, c, kMagic, kSid, 1, "abc"); }, 21, 21,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.text_len, 3);
         // The terminator is not sent (18 + 3 = 21 bytes), so the decoder has to add it. The next
         // row shows that a null text goes out as an empty one.
         EXPECT_STREQ(m.text, "abc");
       }},
      {"modset empty", [](uint8_t* b, size_t c) { return vask_proto_encode_modset(b, c, kMagic, kSid, 1, nullptr); },
       18, 18, [](const vask_proto_msg& m) { EXPECT_STREQ(m.text, ""); }},
      {"modset ack",
       [](uint8_t* b, size_t c) { return vask_proto_encode_modset_ack(b, c, kMagic, kSid, 1, 9, "ok"); }, 20, 20,
       [](const vask_proto_msg& m) {
         EXPECT_EQ(m.status, 9);
         EXPECT_STREQ(m.text, "ok");
       }},
  };
}

// The vector is exactly as large as the capacity told to the encoder, and is then cut to the
// encoded length. A refusal comes back as an empty vector, so callers compare sizes.
Bytes encode(const RoundTrip& r, size_t cap = kVaskMaxDatagramBytes) {
  Bytes b(cap);
  int n = r.encode(b.data(), cap);
  b.resize(n < 0 ? 0 : size_t(n));
  return b;
}

TEST(VaskProto, EveryTypeRoundTripsAtItsLengthAndCapacity) {
  for (const RoundTrip& r : round_trips()) {
    SCOPED_TRACE(r.name);
    Bytes d = encode(r);
    ASSERT_EQ(int(d.size()), r.length);
    EXPECT_EQ(d[0], 0x4B);  // the magic reads "KSAV" on the wire
    EXPECT_EQ(d[3], 0x56);
    // Left uninitialised, so the zeros that some checks expect, such as ack_count, must be written
    // by the decoder.
    vask_proto_msg m;
    // Fatal on failure, because the check below reads the fields of m.
    ASSERT_EQ(vask_proto_decode(d.data(), d.size(), kMagic, &m), 0);
    EXPECT_EQ(m.session_id, kSid);
    r.check(m);
    // The capacity an encoder demands, and not a byte less.
    EXPECT_EQ(int(encode(r, size_t(r.min_cap)).size()), r.length);
    Bytes small(size_t(r.min_cap - 1));
    EXPECT_EQ(r.encode(small.data(), small.size()), -1);
    // Another magic is another protocol.
    EXPECT_EQ(vask_proto_decode(d.data(), d.size(), kMagic ^ 1, &m), -1);
  }
}

// This holds for certain, not just very likely. Each FNV-1a step, an xor and a multiplication by
// an odd number, maps different states to different states, so one changed byte always changes the
// final sum. A flip in the stored checksum fails the comparison directly.
TEST(VaskProto, AnyFlippedBitRejectsTheDatagram) {
  for (const RoundTrip& r : round_trips()) {
    SCOPED_TRACE(r.name);
    Bytes d = encode(r);
    vask_proto_msg m;
    for (size_t i = 0; i < d.size(); i++)
      for (int bit = 0; bit < 8; bit++) {
        d[i] ^= uint8_t(1 << bit);
        ASSERT_EQ(vask_proto_decode(d.data(), d.size(), kMagic, &m), -1) << "byte " << i << " bit " << bit;
        // Flipped back so that the next round again differs from the valid datagram in a single
        // bit.
        d[i] ^= uint8_t(1 << bit);
      }
  }
}

TEST(VaskProto, ChecksumIsFnv1a32) {
  // No bytes leave the starting value unchanged, and a null pointer is accepted with length 0.
  EXPECT_EQ(vask_proto_checksum(nullptr, 0), 0x811C9DC5u);
  // One step by hand: (0x811C9DC5 ^ 0x61) * 0x01000193, kept to 32 bits, is 0xE40C292C.
  // Multiplying before the xor, as plain FNV-1 does, gives another value.
  EXPECT_EQ(vask_checksum("a", 1), 0xE40C292Cu);
  EXPECT_EQ(vask_checksum("foobar", 6), 0xBF9CF968u);
}

// The decoder reports the version and leaves the decision to its caller, who can then tell a peer
// of another version from a damaged datagram.
TEST(VaskProto, HelloOfAnotherVersionStillDecodes) {
  Bytes d(20);
  ASSERT_EQ(vask_proto_encode_hello(d.data(), 20, kMagic, kSid, 1, 2, 4), 18);
  // Hello needs 20 bytes of room but fills 18. The vector must be cut first, because reseal writes
  // the checksum into its last four bytes.
  d.resize(18);
  d[13] = 3;
  reseal(d);
  vask_proto_msg m;
  ASSERT_EQ(vask_proto_decode(d.data(), d.size(), kMagic, &m), 0);
  EXPECT_EQ(m.version, 3);
}

TEST(VaskProto, TypesWithoutLayoutAreRejected) {
  // The numbers around and between the types of the next test, which are 1 to 14 and 20 to 27.
  // 0xFFFF also puts a value in the high byte.
  for (uint16_t type : {0, 15, 16, 17, 18, 19, 28, 0xFFFF}) {
    Bytes d(64, 0);
    // A valid 40-byte message gets only its type replaced and is sealed again. Magic and checksum
    // are right and the size reaches the largest minimum of any type, so the type number alone is
    // at fault.
    ASSERT_EQ(vask_proto_encode_rb_baseline(d.data(), d.size(), kMagic, kSid, 1, 1, 2, 3, 4, 5, 6), 40);
    d.resize(40);
    d[4] = uint8_t(type);
    d[5] = uint8_t(type >> 8);
    reseal(d);
    vask_proto_msg m;
    EXPECT_EQ(vask_proto_decode(d.data(), d.size(), kMagic, &m), -1) << type;
  }
}

TEST(VaskProto, ShortDatagramsAreRejected) {
  // Each type one byte below its minimum, resealed so only the length is wrong.
  const std::pair<uint16_t, size_t> mins[] = {{1, 18},  {2, 18},  {3, 18},  {4, 22},  {5, 22},  {6, 26},  {7, 18},
                                              {8, 30},  {9, 30},  {10, 26}, {11, 26}, {12, 26}, {13, 24}, {14, 26},
                                              {20, 34}, {21, 34}, {22, 40}, {23, 32}, {24, 24}, {25, 20}, {26, 18},
                                              {27, 18}};
  for (auto [type, min] : mins) {
    // The last four of these bytes are overwritten by the checksum, so the fields come up one byte
    // short.
    Bytes d(min - 1, 0);
    put32(d.data(), kMagic);
    d[4] = uint8_t(type);
    d[11] = 1;  // one INPUT frame; everything else zero
    reseal(d);
    vask_proto_msg m;
    EXPECT_EQ(vask_proto_decode(d.data(), d.size(), kMagic, &m), -1) << type;
  }
  vask_proto_msg m;
  Bytes nine(9, 0);
  // The expected magic is 0 here so that the zero bytes match it; the refusal must have another
  // cause.
  EXPECT_EQ(vask_proto_decode(nine.data(), nine.size(), 0, &m), -1);
  EXPECT_EQ(vask_proto_decode(nullptr, 18, kMagic, &m), -1);
}

// An INPUT datagram built by hand: count byte, frames of the given lengths,
// then `tail` (an ack block or junk) and the checksum.
Bytes raw_input(int count, const std::vector<int>& lengths, const Bytes& tail) {
  // The fixed part without its checksum: magic at 0, type at 4, session at 6, slot at 10, frame
  // count at 11. Bytes 12 to 17 stay zero.
  Bytes d(18, 0);
  put32(d.data(), kMagic);
  d[4] = VASK_MSG_INPUT;
  put32(d.data() + 6, kSid);
  d[10] = 1;
  // Written as given and not derived from lengths, so a test can make the count disagree with the
  // frames that follow.
  d[11] = uint8_t(count);
  uint32_t tick = 100;
  for (int l : lengths) {
    size_t p = d.size();
    // A frame is a 4-byte tick, a 2-byte length and the payload. One frame of 8 without a tail
    // makes 18 + 14 + 4 = 36 bytes.
    d.resize(p + 6 + size_t(l), 0xAA);
    put32(d.data() + p, tick++);
    d[p + 4] = uint8_t(l);
    d[p + 5] = uint8_t(l >> 8);
  }
  d.insert(d.end(), tail.begin(), tail.end());
  // Makes room for the checksum; without it reseal would overwrite the end of the tail or of the
  // last frame.
  d.resize(d.size() + 4);
  reseal(d);
  return d;
}

// The count byte and the number of acks present are separate so that they can disagree: acks(4, 3)
// claims four but holds 1 + 12 bytes. Every ack reads as 0x01010101.
Bytes acks(int count_byte, int present) {
  Bytes b{uint8_t(count_byte)};
  b.resize(1 + 4 * size_t(present), 0x01);
  return b;
}

// A datagram holds 1 to 21 frames of at most 32 bytes, then either nothing or an ack block of 3 to
// 8 that fills the rest exactly. The 22 frames are empty, which keeps that datagram small, so the
// count and not the size is what gets it refused.
TEST(VaskProto, InputFrameAndAckRules) {
  struct Case {
    const char* name;
    Bytes d;
    bool ok;
  } cases[] = {
      {"21 frames", raw_input(21, std::vector<int>(21, 8), {}), true},
      {"22 frames", raw_input(22, std::vector<int>(22, 0), {}), false},
      {"no frames", raw_input(0, {}, {}), false},
      {"frame of 32", raw_input(1, {32}, {}), true},
      {"frame of 33", raw_input(1, {33}, {}), false},
      {"count above the frames present", raw_input(2, {8}, {}), false},
      {"three acks", raw_input(1, {8}, acks(3, 3)), true},
      {"eight acks", raw_input(1, {8}, acks(8, 8)), true},
      {"count 4 with three acks", raw_input(1, {8}, acks(4, 3)), false},
      {"count 3 with four acks", raw_input(1, {8}, acks(3, 4)), false},
      {"two acks", raw_input(1, {8}, acks(2, 2)), false},
      {"nine acks", raw_input(1, {8}, acks(9, 9)), false},
      {"one stray byte", raw_input(1, {8}, Bytes{3}), false},
  };
  for (const Case& c : cases) {
    vask_proto_msg m;
    EXPECT_EQ(vask_proto_decode(c.d.data(), c.d.size(), kMagic, &m) == 0, c.ok) << c.name;
  }
  vask_proto_msg m;
  Bytes three = raw_input(1, {8}, acks(3, 3));
  ASSERT_EQ(vask_proto_decode(three.data(), three.size(), kMagic, &m), 0);
  EXPECT_EQ(m.ack_count, 3);
  EXPECT_EQ(m.acks[2], 0x01010101u);
  EXPECT_EQ(m.frames[0].payload[8], 0);  // bytes past the frame's length stay clear

  // The encoders refuse what the decoder would reject.
  std::vector<vask_input_entry> f(22, entry(1, 4, 0));
  uint8_t buf[kVaskMaxDatagramBytes];
  EXPECT_EQ(vask_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, f.data(), 22), -1);
  EXPECT_EQ(vask_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, f.data(), 0), -1);
  // One above the limit of 32. This entry stays bad, which is why the ack calls below start at
  // f[1]: only their ack counts, 2 and 9, can be the reason for refusal.
  f[0].length = 33;
  EXPECT_EQ(vask_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, f.data(), 1), -1);
  const uint32_t a[9] = {};
  EXPECT_EQ(vask_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 1, 0, 0, &f[1], 1, a, 2), -1);
  EXPECT_EQ(vask_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 1, 0, 0, &f[1], 1, a, 9), -1);
  // 21 full frames fill 22 + 21 * 38 = 820 bytes; 819 bytes are too few.
  std::vector<vask_input_entry> full(21, entry(1, 32, 0));
  EXPECT_EQ(vask_proto_encode_input(buf, 820, kMagic, kSid, 1, 0, 0, full.data(), 21), 820);
  EXPECT_EQ(vask_proto_encode_input(buf, 819, kMagic, kSid, 1, 0, 0, full.data(), 21), -1);
}

TEST(VaskProto, RollbackEpochTagIsZeroOrTwoBytes) {
  uint8_t buf[64];
  int n = vask_proto_encode_rb_sync(buf, sizeof buf, kMagic, kSid, 1, 1, 2, 3, 4, 0, 0, 0);
  ASSERT_EQ(n, 34);
  vask_proto_msg m;
  // Without a tag the message still decodes, and its epoch reads as 0.
  ASSERT_EQ(vask_proto_decode(buf, 34, kMagic, &m), 0);
  EXPECT_EQ(m.epoch, 0);
  Bytes d(buf, buf + 34);
  // 34 + 2 needs 36 bytes, one more than the stated capacity.
  ASSERT_EQ(vask_proto_tag_rb_epoch(d.data(), 34, 35, 9), -1);  // no room for the tag
  d.resize(36);
  ASSERT_EQ(vask_proto_tag_rb_epoch(d.data(), 34, 36, 0x0A0B), 36);
  // The tag goes where the checksum began, at byte 30, low byte first; a new checksum follows at
  // 32 to 35.
  EXPECT_EQ(d[30], 0x0B);
  EXPECT_EQ(d[31], 0x0A);
  ASSERT_EQ(vask_proto_decode(d.data(), 36, kMagic, &m), 0);
  EXPECT_EQ(m.epoch, 0x0A0B);
  Bytes odd(d.begin(), d.begin() + 35);  // one byte of tag
  // 30 bytes of fields, 1 of tag and 4 of checksum. With the checksum made valid again, the half
  // tag alone causes the refusal.
  reseal(odd);
  EXPECT_EQ(vask_proto_decode(odd.data(), odd.size(), kMagic, &m), -1);
  Bytes longer = d;  // three bytes after the fields
  longer.insert(longer.begin() + 32, 0);
  reseal(longer);
  EXPECT_EQ(vask_proto_decode(longer.data(), longer.size(), kMagic, &m), -1);

  // A 24-byte commit becomes 26; its checksum covers the epoch.
  uint8_t c[32];
  ASSERT_EQ(vask_proto_encode_rb_frame_commit(c, sizeof c, kMagic, kSid, 1, 5, 6), 24);
  ASSERT_EQ(vask_proto_tag_rb_epoch(c, 24, sizeof c, 0x7777), 26);
  EXPECT_EQ(c[20], 0x77);
  // Changed without resealing: the refusal shows that the tag step computed the checksum again
  // with the epoch included.
  c[21] ^= 1;
  EXPECT_EQ(vask_proto_decode(c, 26, kMagic, &m), -1);
  EXPECT_EQ(vask_proto_tag_rb_epoch(c, 13, sizeof c, 1), -1);

  // Other types ignore bytes beyond their fields.
  uint8_t h[32];
  ASSERT_EQ(vask_proto_encode_hello(h, sizeof h, kMagic, kSid, 1, 2, 2), 18);
  Bytes padded(h, h + 14);
  // The first 14 bytes are the hello without its checksum. Of the 11 added, the last 4 become the
  // new checksum, which leaves 7 stray bytes for the decoder to ignore.
  padded.resize(25, 0xEE);
  reseal(padded);
  EXPECT_EQ(vask_proto_decode(padded.data(), padded.size(), kMagic, &m), 0);
}

TEST(VaskProto, StateChunkMustHoldItsClaimedLength) {
  // One byte more than the largest chunk, so the call with 1121 has real data behind it.
  Bytes data(1121, 0x5A);
  Bytes d(kVaskMaxDatagramBytes);
  // 30 fixed bytes and 1120 of data.
  ASSERT_EQ(vask_proto_encode_state_chunk(d.data(), d.size(), kMagic, kSid, 1, 1, 0, data.data(), 1120), 1150);
  EXPECT_EQ(vask_proto_encode_state_chunk(d.data(), d.size(), kMagic, kSid, 1, 1, 0, data.data(), 1121), -1);
  EXPECT_EQ(vask_proto_encode_state_chunk(d.data(), d.size(), kMagic, kSid, 1, 1, 0, data.data(), 0), -1);
  EXPECT_EQ(vask_proto_encode_state_chunk(d.data(), d.size(), kMagic, kSid, 1, 1, 0, nullptr, 10), -1);
  // The three refused calls used this same buffer, so the decoding below also shows that they did
  // not damage the datagram in it.
  d.resize(1150);
  vask_proto_msg m;
  ASSERT_EQ(vask_proto_decode(d.data(), 1150, kMagic, &m), 0);
  EXPECT_EQ(m.chunk_len, 1120);
  Bytes cut(d.begin(), d.begin() + 1149);  // claims 1120, holds 1119
  reseal(cut);
  EXPECT_EQ(vask_proto_decode(cut.data(), cut.size(), kMagic, &m), -1);
  Bytes big = d;  // a claimed length of 1121
  // The chunk length sits in bytes 22 and 23, low byte first: 1121 is 0x0461, stored as 0x61 and
  // 0x04.
  big[22] = uint8_t(1121 & 0xFF);
  big[23] = uint8_t(1121 >> 8);
  // 1121 bytes of data need 1151 in all, so 1155 hold them with room to spare. Only the limit of
  // 1120 can reject this one.
  big.resize(1155);
  reseal(big);
  EXPECT_EQ(vask_proto_decode(big.data(), big.size(), kMagic, &m), -1);
}

TEST(VaskProto, TextsAndSealRowsAreCutToTheirLimits) {
  std::string long_text(2000, 'x');
  // Index 1022 is the last byte that survives a cut to 1023, so finding 'y' at the end of the
  // decoded text proves that the cut is neither earlier nor later.
  long_text[1022] = 'y';
  Bytes d(kVaskMaxDatagramBytes);
  int n = vask_proto_encode_modset(d.data(), d.size(), kMagic, kSid, 1, long_text.c_str());
  ASSERT_EQ(n, 18 + 1023);
  vask_proto_msg m;
  ASSERT_EQ(vask_proto_decode(d.data(), size_t(n), kMagic, &m), 0);
  EXPECT_EQ(m.text_len, 1023);
  EXPECT_EQ(std::strlen(m.text), 1023u);
  EXPECT_EQ(m.text[1022], 'y');

  // The acknowledgement's text stops at 95 bytes, and 95 bytes decode.
  n = vask_proto_encode_modset_ack(d.data(), d.size(), kMagic, kSid, 1, 2, long_text.c_str());
  ASSERT_EQ(n, 18 + 95);
  ASSERT_EQ(vask_proto_decode(d.data(), size_t(n), kMagic, &m), 0);
  EXPECT_EQ(std::strlen(m.text), 95u);
  Bytes ack(d.begin(), d.begin() + n);  // a claimed 96
  ack[12] = 96;
  // Placed before the checksum, so the 96 claimed bytes are really there and only the limit of 95
  // is broken.
  ack.insert(ack.end() - 4, 'z');
  reseal(ack);
  EXPECT_EQ(vask_proto_decode(ack.data(), ack.size(), kMagic, &m), -1);

  // A MODSET claiming 1024 bytes is rejected even when they are present.
  Bytes big(18 + 1024, 'q');
  // Writes an empty text's 18 bytes at the front of the larger buffer; the length in bytes 12 and
  // 13 is then raised to 0x0400 by hand.
  ASSERT_EQ(vask_proto_encode_modset(big.data(), big.size(), kMagic, kSid, 1, ""), 18);
  big[12] = 0;
  big[13] = 4;  // 1024
  reseal(big);
  EXPECT_EQ(vask_proto_decode(big.data(), big.size(), kMagic, &m), -1);
  // A claim longer than the datagram is rejected.
  Bytes claim(d.begin(), d.begin() + 21);
  ASSERT_EQ(vask_proto_encode_modset(claim.data(), claim.size(), kMagic, kSid, 1, "abc"), 21);
  // Claims 4 bytes of text where 3 are present. A decoder that believed it would take the first
  // checksum byte as text.
  claim[12] = 4;
  reseal(claim);
  EXPECT_EQ(vask_proto_decode(claim.data(), claim.size(), kMagic, &m), -1);

  uint8_t rows[30][kVaskSealRowBytes] = {};
  // Each row carries its own index, so row 23 holding 23 shows that the first 24 rows were kept,
  // in order.
  for (int k = 0; k < 30; k++) rows[k][0] = uint8_t(k);
  n = vask_proto_encode_rb_seal_rows(d.data(), d.size(), kMagic, kSid, 1, 1, 2, 3, 0, 4, rows, 30);
  // Of the 30 rows offered, 24 are sent at nine bytes each: 34 + 216 = 250.
  ASSERT_EQ(n, 34 + 9 * 24);
  ASSERT_EQ(vask_proto_decode(d.data(), size_t(n), kMagic, &m), 0);
  EXPECT_EQ(m.rb_row_count, 24);
  EXPECT_EQ(m.rb_rows[23][0], 23);
  EXPECT_EQ(m.rb_rows[23][9], 0);  // the tenth byte of the decoded form is zero
  EXPECT_EQ(vask_proto_encode_rb_seal_rows(d.data(), d.size(), kMagic, kSid, 1, 1, 2, 3, 0, 4, nullptr, 1), -1);
  // No rows are a valid message even with a null pointer; null is an error only when rows are
  // claimed. This call succeeds and overwrites the front of d, including the row count in byte 12.
  EXPECT_EQ(vask_proto_encode_rb_seal_rows(d.data(), d.size(), kMagic, kSid, 1, 1, 2, 3, 0, 4, nullptr, 0), 34);
  Bytes many(d.begin(), d.begin() + n);  // a claimed 25 rows
  // Replaces the 0 left by the call above with one more than the limit.
  many[12] = 25;
  // Nine more bytes before the checksum make 225 bytes of rows, exactly 25, so size and claim
  // agree and only the limit of 24 rejects the datagram.
  many.insert(many.end() - 4, 9, 0);
  reseal(many);
  EXPECT_EQ(vask_proto_decode(many.data(), many.size(), kMagic, &m), -1);
}

}  // namespace
