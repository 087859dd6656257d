// State transfers and probes of the peer session on 127.0.0.1 with the
// library's clock injected: blocks between real sessions (also through the
// link simulator), chunks and acknowledgements against a crafted peer
// (order, corruption, repeats, ids, crossing begins, who may send what),
// the adaptive window on a fake ICE transport, and probes on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/vask/vask_session.h"
#include "net/vask/vask_session_int.h"
#include "tests/net/vask_session_rig.h"

namespace {

using namespace vask_test;

class StateTransfer : public Session {};

// The largest block a session agrees to send: a transfer of this size goes through in the first
// test, while vask_session_state_begin refuses kMiB8 + 1 further down.
constexpr uint32_t kMiB8 = 8u << 20;

// Repeatable pseudo-random bytes from a 32-bit xorshift generator, so a misplaced or stale chunk
// shows up in a byte comparison. The "| 1" keeps the state from being zero, where xorshift would
// stay and yield only zeros. It also means an even seed and the next odd one give the same bytes:
// 2 and 3 both start from 3.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed | 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = uint8_t(x);
  }
  return b;
}

// The slot is the one the datagram claims to come from, which lets one crafted peer speak for any
// seat. Note that arg comes last here, though the encoder takes it right after op.
Bytes st_begin(uint8_t slot, uint8_t op, uint32_t id, uint32_t size, uint32_t checksum, uint8_t arg = 0) {
  uint8_t buf[64];
  return encoded(vask_proto_encode_state_begin(buf, sizeof buf, kMagic, kSid, slot, op, arg, id, size, checksum), buf);
}
// The offset counts bytes from the start of the block, not chunks: chunk 2 of a block is sent with
// offset 2240. The buffer has the full datagram size because this message carries data.
Bytes st_chunk(uint8_t slot, uint32_t id, uint32_t offset, const uint8_t* data, size_t len) {
  uint8_t buf[kVaskMaxDatagramBytes];
  return encoded(vask_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSid, slot, id, offset, data, len), buf);
}
// Here acked is a running total, the number of bytes held without a gap from offset 0, and not the
// offset of one chunk. An acknowledgement of 3360 therefore covers chunks 0, 1 and 2.
Bytes st_ack(uint8_t slot, uint32_t id, uint32_t acked) {
  uint8_t buf[64];
  return encoded(vask_proto_encode_state_ack(buf, sizeof buf, kMagic, kSid, slot, id, acked), buf);
}
// The replied argument is a mask with one bit per slot, telling the guests whose answers the host
// already has: 0b010 means slot 1 has answered. The arg field is fixed at 0, so a begin that is to
// match such a probe must also carry arg 0.
Bytes st_probe(uint8_t slot, uint8_t op, uint32_t size, uint32_t value, uint8_t replied = 0) {
  uint8_t buf[64];
  return encoded(vask_proto_encode_state_probe_ex(buf, sizeof buf, kMagic, kSid, slot, op, 0, size, value, replied),
                 buf);
}
// A reply names the probe it answers by op, size and value. The host ignores one whose value
// differs, so tests must repeat the probe's own numbers to have it counted.
Bytes st_reply(uint8_t slot, uint8_t op, int have, uint32_t size, uint32_t value) {
  uint8_t buf[64];
  return encoded(vask_proto_encode_state_probe_reply(buf, sizeof buf, kMagic, kSid, slot, op, 0, have, size, value),
                 buf);
}
// Ends a probe on the guest's side, and just like a reply it must name the same op, size and value
// as the probe to have an effect.
Bytes st_done(uint8_t slot, uint8_t op, uint32_t size, uint32_t value) {
  uint8_t buf[64];
  return encoded(vask_proto_encode_state_probe_done(buf, sizeof buf, kMagic, kSid, slot, op, 0, size, value), buf);
}

// Keeps the order and the repeats, so comparing the result with an expected vector checks both how
// many acknowledgements went out and what each one said. An empty vector means the session stayed
// silent.
std::vector<uint32_t> acks_in(const std::vector<Bytes>& dgrams) {
  std::vector<uint32_t> out;
  for (const vask_proto_msg& m : decode_all(dgrams, VASK_MSG_STATE_ACK)) out.push_back(m.acked);
  return out;
}

// A running host whose guests (seats 1 .. seats-1) all speak through the
// injector `guest`.
std::unique_ptr<Seat> running_host(const Peer& guest, vask_session_config c) {
  auto h = lan_seat(c, guest.port);
  inject(guest, *h, {hello(1, c.seats, c.input_delay)});
  // The host starts running once each guest seat has reported ready. With three seats this sends
  // ready(1) and ready(2), both from the same port.
  for (uint8_t n = 1; n < c.seats; n++) inject(guest, *h, {ready(n)});
  EXPECT_TRUE(vask_session_is_running(h->s));
  // Throws the handshake traffic away, so the first drain in a test returns just what the transfer
  // or probe under test has sent.
  guest.drain();
  return h;
}

// A host and a guest linked over 127.0.0.1 and running.
struct Pair {
  std::unique_ptr<Seat> h = make_seat(config(2, 0));
  std::unique_ptr<Seat> g = make_seat(config(2, 1));
  // Holds plain pointers to the two seats above, so it must stay declared after them: members are
  // initialised in order of declaration.
  std::vector<Seat*> seats{h.get(), g.get()};
  Pair() {
    EXPECT_EQ(vask_session_start_lan(h->s, loopback_text(h->port).c_str(), loopback_text(g->port).c_str()), 0);
    EXPECT_EQ(vask_session_start_lan(g->s, loopback_text(g->port).c_str(), loopback_text(h->port).c_str()), 0);
    // Neither side runs at once, as the handshake has to cross real sockets. The limit of 200
    // steps turns a handshake that hangs into a failed expectation instead of an endless loop.
    for (int i = 0; i < 200 && !all_running(seats); i++) step(seats);
    EXPECT_TRUE(all_running(seats));
  }
};

// ---- blocks between real sessions -----------------------------------------------------

TEST_F(StateTransfer, BlocksArriveByteExactBetweenTwoSessions) {
  struct Case {
    uint32_t size;
    const char* latency_ms;
    const char* loss_pct;
  } cases[] = {{1, nullptr, nullptr}, {3 * 1120, nullptr, nullptr}, {kMiB8, nullptr, nullptr}, {kMiB8, "20", "20"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.size << " bytes, loss " << (k.loss_pct ? k.loss_pct : "0"));
    // Cleared for each case so that the latency and loss of one do not carry over into the next,
    // and set again before Pair creates its sessions. The clear at the end of the test keeps them
    // from leaking into other tests.
    clear_sim_env();
    if (k.latency_ms) setenv("VASK_SIM_LATENCY_MS", k.latency_ms, 1);
    if (k.loss_pct) setenv("VASK_SIM_LOSS_PCT", k.loss_pct, 1);
    testing::internal::CaptureStderr();  // progress and simulator lines
    {
      Pair p;
      const Bytes block = pattern(k.size, k.size);
      ASSERT_EQ(vask_session_state_begin(p.h->s, 2, 9, block.data(), k.size), 0);
      EXPECT_EQ(vask_session_state_busy(p.h->s), 1);
      // There are two limits: a count of steps and this one in real time. The steady clock moves
      // on regardless of the clock injected into the sessions, so a slow machine cannot hold the
      // test up for longer than about a minute.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      const uint8_t* data = nullptr;
      uint32_t size = 0;
      uint8_t op = 0, arg = 0;
      int from = -1;
      bool guest_done = false, host_done = false;
      for (int ms = 0; ms < 120000 && !(guest_done && host_done) && std::chrono::steady_clock::now() < deadline;
           ms++) {
        step(p.seats);
        if (!guest_done && vask_session_state_take_ready_from(p.g->s, &from, &op, &arg, &data, &size)) {
          guest_done = true;
          EXPECT_EQ(from, 0);
          EXPECT_EQ(op, 2);
          EXPECT_EQ(arg, 9);
          ASSERT_EQ(size, k.size);
          EXPECT_EQ(std::memcmp(data, block.data(), size), 0);
          // The frontier is the length of the gapless run received from offset 0, so for a
          // complete block it equals the size.
          EXPECT_EQ(p.g->s->xfer_in[0].frontier, k.size);
          vask_session_stats st;
          // Read before the finish call below, while the block is still held: bit 0 of
          // state_inbound stands for slot 0, the host it came from.
          vask_session_get_stats(p.g->s, &st);
          EXPECT_EQ(st.state_inbound, 0b1u);
          EXPECT_EQ(st.state_done, k.size);
          vask_session_state_finish(p.g->s, 0);
          EXPECT_EQ(vask_session_state_busy(p.g->s), 0);
        }
        // On the sending side the same call reports the session's own block, and it does so only
        // after the receiver has acknowledged all of it. Outputs that are not wanted may be null.
        if (!host_done && vask_session_state_take_ready_from(p.h->s, &from, nullptr, nullptr, nullptr, &size)) {
          host_done = true;
          EXPECT_EQ(from, 0);  // our own
          EXPECT_EQ(size, k.size);
          EXPECT_EQ(vask_session_state_pending_receivers(p.h->s), 0u);
          vask_session_state_finish(p.h->s, 0);
          EXPECT_EQ(vask_session_state_busy(p.h->s), 0);
        }
      }
      EXPECT_TRUE(guest_done);
      EXPECT_TRUE(host_done) << "the host heard the full acknowledgement";
    }
    std::string err = testing::internal::GetCapturedStderr();
    // A new host session counts its transfers from 1, and each case builds a new Pair, so the id
    // is 1 every time.
    EXPECT_NE(err.find("vask_state: xfer_id=1 op=2 "), std::string::npos);
  }
  clear_sim_env();
}

TEST_F(StateTransfer, ABlockTravelsInWholeChunksOfAtMost1120Bytes) {
  // The last size is one byte past two full chunks, 2 * 1120 + 1 = 2241, and must give a third
  // chunk of a single byte. The middle one is an exact multiple and must not be followed by an
  // empty chunk.
  struct Case {
    uint32_t size;
    std::vector<uint32_t> lengths;
  } cases[] = {{1, {1}}, {3 * 1120, {1120, 1120, 1120}}, {2241, {1120, 1120, 1}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    Peer guest;
    auto h = running_host(guest, config(2, 0));
    const Bytes block = pattern(k.size, 7);
    testing::internal::CaptureStderr();
    ASSERT_EQ(vask_session_state_begin(h->s, 0, 0, block.data(), k.size), 0);
    testing::internal::GetCapturedStderr();
    // No pump has run since the begin call, so the announcement and the chunks went out from
    // within that call itself.
    auto out = guest.drain();
    auto begins = decode_all(out, VASK_MSG_STATE_BEGIN);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].size, k.size);
    EXPECT_EQ(begins[0].checksum, vask_checksum(block.data(), block.size()));
    auto chunks = decode_all(out, VASK_MSG_STATE_CHUNK);
    ASSERT_EQ(chunks.size(), k.lengths.size());
    Bytes joined;
    for (size_t i = 0; i < chunks.size(); i++) {
      EXPECT_EQ(chunks[i].offset, 1120 * i);
      EXPECT_EQ(chunks[i].chunk_len, k.lengths[i]);
      joined.insert(joined.end(), chunks[i].chunk, chunks[i].chunk + chunks[i].chunk_len);
    }
    EXPECT_EQ(joined, block);
    // Nothing is ours to take until the receiver acknowledges everything.
    EXPECT_EQ(vask_session_state_take_ready(h->s, nullptr, nullptr, nullptr, nullptr), 0);
    uint32_t acked = 0, size = 0;
    ASSERT_EQ(vask_session_state_progress(h->s, 1, &acked, &size), 1);
    EXPECT_EQ(acked, 0u);
    inject(guest, *h, {st_ack(1, begins[0].xfer_id, k.size + 50)});  // capped at the size
    ASSERT_EQ(vask_session_state_progress(h->s, 1, &acked, &size), 1);
    EXPECT_EQ(acked, k.size);
    const uint8_t* data = nullptr;
    ASSERT_EQ(vask_session_state_take_ready(h->s, nullptr, nullptr, &data, &size), 1);
    EXPECT_EQ(std::memcmp(data, block.data(), size), 0);
    vask_session_state_finish(h->s, 0);
    EXPECT_EQ(vask_session_state_busy(h->s), 0);
  }
}

// Sits between a host and a guest and passes every datagram on, writing
// over the data of one chunk the first time it goes by (resealed, so the
// datagram checksum lets it through and only the block's check can tell).
struct Relay {
  // Each end needs a port of its own here. The host takes host_side for its guest and the guest
  // takes guest_side for its host, so neither sends to the other directly and everything has to
  // pass through forward().
  Peer host_side, guest_side;  // the host's peer address, the guest's
  int host_port = 0, guest_port = 0;
  uint32_t corrupt_offset = 0;
  int corrupted = 0;
  std::vector<uint32_t> chunk_offsets;  // every chunk the host sent, in order
  void forward() {
    for (Bytes& d : host_side.drain()) {
      auto m = std::make_unique<vask_proto_msg>();
      if (vask_proto_decode(d.data(), d.size(), kMagic, m.get()) == 0 && m->type == VASK_MSG_STATE_CHUNK) {
        // Noted before the damage is done and for resends as well, so the list shows what the host
        // sent and not what the guest could use.
        chunk_offsets.push_back(m->offset);
        // The flag limits the damage to the first pass. When the same offset comes by again it
        // goes through untouched, otherwise the block could never complete.
        if (m->offset == corrupt_offset && corrupted == 0) {
          corrupted = 1;
          // Byte 26 belongs to the chunk's data, so the id, offset and length still decode as
          // sent. The new seal is needed because the datagram checksum would otherwise reject the
          // chunk, and a lost chunk is a different case from a corrupted one.
          d[26] ^= 0x5A;
          d = reseal(d);
        }
      }
      guest_side.send(guest_port, d);
    }
    // Replies go back unchanged, including the acknowledgement of 0 by which the guest tells that
    // it has started over.
    for (const Bytes& d : guest_side.drain()) host_side.send(host_port, d);
  }
};

// A receiver that finds the whole block failing its check starts over from
// offset 0, and the sender, which had heard it acknowledge most of the block,
// goes back there too: without that it would only ever resend the tail.
TEST_F(StateTransfer, ABlockCorruptedInFlightIsSentAgainFromTheStartAndCompletes) {
  Relay relay;
  auto h = make_seat(config(2, 0));
  auto g = make_seat(config(2, 1));
  relay.host_port = h->port;
  relay.guest_port = g->port;
  std::vector<Seat*> seats{h.get(), g.get()};
  ASSERT_EQ(vask_session_start_lan(h->s, loopback_text(h->port).c_str(), loopback_text(relay.host_side.port).c_str()),
            0);
  ASSERT_EQ(vask_session_start_lan(g->s, loopback_text(g->port).c_str(), loopback_text(relay.guest_side.port).c_str()),
            0);
  for (int i = 0; i < 200 && !all_running(seats); i++) {
    step(seats);
    // Must follow every step, here and in the transfer loop, since no datagram crosses between the
    // two sessions unless it is forwarded.
    relay.forward();
  }
  ASSERT_TRUE(all_running(seats));
  // Long enough that the host hears the guest acknowledge part of it first.
  const Bytes block = pattern(1u << 20, 21);
  // Chunk 500 of 937, a little past the middle. The guest accepts it and goes on acknowledging
  // beyond byte 560000, because the damage cannot show until the whole block is checked.
  relay.corrupt_offset = 500 * 1120;
  testing::internal::CaptureStderr();
  ASSERT_EQ(vask_session_state_begin(h->s, 2, 0, block.data(), uint32_t(block.size())), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool got = false;
  uint32_t most_acked = 0;
  for (int ms = 0; ms < 5000 && !got && std::chrono::steady_clock::now() < deadline; ms++) {
    step(seats);
    relay.forward();
    uint32_t acked = 0;
    // The highest count has to be remembered, as the host's own figure falls back to 0 once it
    // accepts that the guest has started over.
    if (vask_session_state_progress(h->s, 1, &acked, nullptr) && !got) most_acked = std::max(most_acked, acked);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (vask_session_state_take_ready(g->s, nullptr, nullptr, &data, &size)) {
      got = true;
      ASSERT_EQ(size, block.size());
      EXPECT_EQ(std::memcmp(data, block.data(), size), 0);
      vask_session_state_finish(g->s, 0);
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(relay.corrupted, 1);
  EXPECT_GT(most_acked, 500u * 1120) << "the host had heard most of the block acknowledged";
  EXPECT_TRUE(got) << "the block completed after the restart";
  int zeros = 0;
  // Adds 1 for each chunk at offset 0. One comes from the first sending and one from the restart;
  // a third would mean that the host went back more than once.
  for (uint32_t off : relay.chunk_offsets) zeros += off == 0;
  EXPECT_EQ(zeros, 2) << "chunk 0 went out again once";
}

// Reports below what a receiver had acknowledged: late ones, of this
// transfer or the one before, never take the sender back once the receiver
// is heard at its old value again, nor after it acknowledged everything;
// one it does not overtake before its time-out means it started over, and
// the block goes out again from there.
TEST_F(StateTransfer, OnlyAReceiverThatStartedOverTakesTheSenderBack) {
  constexpr uint32_t kSize = 10 * 1120;
  // Marks a case in which nothing may be resent. It is far beyond the block's size, so it cannot
  // be mistaken for a chunk offset.
  constexpr uint32_t kNone = ~0u;
  struct Ack {
    bool previous;  // of the transfer before
    uint32_t acked;
  };
  // A lower report is held as a suspicion until the time-out. In the first case 4480 is heard
  // again, which clears it, and resending starts at 4480. In the last case 4480 comes after 6720
  // and 0: it is still below the old 6720, so it clears nothing and the sender goes back to 0.
  struct Case {
    const char* name;
    std::vector<Ack> acks;
    uint32_t acked;        // the sender's count after the time-out
    uint32_t resent_from;  // the first chunk then sent
  } cases[] = {
      {"late ones, then the old value again", {{false, 4480}, {false, 2240}, {false, 0}, {false, 4480}}, 4480, 4480},
      {"a late one of the transfer before", {{false, 4480}, {true, 0}}, 4480, 4480},
      {"a late one after everything", {{false, kSize}, {false, 0}}, kSize, kNone},
      {"the receiver started over", {{false, 4480}, {false, 0}}, 0, 0},
      {"started over, a late one among its reports", {{false, 6720}, {false, 0}, {false, 4480}}, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Peer guest;
    auto h = running_host(guest, config(2, 0));
    testing::internal::CaptureStderr();
    const uint8_t one = 7;
    // This one-byte transfer serves to produce an id that belongs to the past. It must be
    // acknowledged and finished before the second one begins, so that a report bearing its id is
    // truly a late one.
    ASSERT_EQ(vask_session_state_begin(h->s, 0, 0, &one, 1), 0);
    const uint32_t previous = h->s->xfer_out.xfer_id;
    inject(guest, *h, {st_ack(1, previous, 1)});
    ASSERT_EQ(vask_session_state_take_ready(h->s, nullptr, nullptr, nullptr, nullptr), 1);
    vask_session_state_finish(h->s, 0);
    guest.drain();
    const Bytes block = pattern(kSize, 8);
    ASSERT_EQ(vask_session_state_begin(h->s, 0, 0, block.data(), kSize), 0);
    const uint32_t id = h->s->xfer_out.xfer_id;
    // The whole block of ten chunks leaves at once. Draining it here means that any chunk seen
    // later is a resend.
    ASSERT_EQ(decode_all(guest.drain(), VASK_MSG_STATE_CHUNK).size(), 10u);
    for (const Ack& a : k.acks) inject(guest, *h, {st_ack(1, a.previous ? previous : id, a.acked)});
    EXPECT_EQ(decode_all(guest.drain(), VASK_MSG_STATE_CHUNK).size(), 0u) << "nothing before the time-out";
    // Long enough to pass the resend time-out on a LAN link, which is the moment when the sender
    // decides what a lower report meant.
    s_clock += 40;
    vask_session_pump(h->s);
    testing::internal::GetCapturedStderr();
    uint32_t acked = 0;
    ASSERT_EQ(vask_session_state_progress(h->s, 1, &acked, nullptr), 1);
    EXPECT_EQ(acked, k.acked);
    auto chunks = decode_all(guest.drain(), VASK_MSG_STATE_CHUNK);
    if (k.resent_from == kNone) {
      EXPECT_TRUE(chunks.empty());
    } else {
      ASSERT_FALSE(chunks.empty());
      EXPECT_EQ(chunks[0].offset, k.resent_from);
      // The rest of the block goes out in one go: from 4480 that is (11200 - 4480) / 1120 = 6
      // chunks, from 0 all ten.
      EXPECT_EQ(chunks.size(), (kSize - k.resent_from) / 1120);
    }
  }
}

// ---- a receiver against a crafted sender ------------------------------------------------------

TEST_F(StateTransfer, TheFrontierFollowsChunkZeroAndABadBlockStartsOverEmpty) {
  const Bytes block = pattern(3 * 1120, 3);
  // Taken over the intact block, so putting the bad chunk in any position makes the check of the
  // whole fail although each datagram is valid by itself.
  const uint32_t sum = vask_checksum(block.data(), block.size());
  const Bytes bad = pattern(1120, 99);
  struct Chunk {
    int index;
    bool corrupt;
    uint32_t ack;  // the one acknowledgement it draws
    bool map_empty = false;
  };
  // In the second case the bad chunk 0 is accepted, and the counts rise to 1120 and 2240. Chunk 2
  // completes the block, the check fails and the answer is 0 with an empty map. Chunks 2 and 1
  // then arrive again but cannot move the frontier until chunk 0 closes the gap, when it jumps to
  // 3360.
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
  } cases[] = {
      {"chunks 2 and 1 before 0", {{2, false, 0}, {1, false, 0}, {0, false, 3360}}},
      {"a corrupted chunk",
       {{0, true, 1120}, {1, false, 2240}, {2, false, 0, true}, {2, false, 0}, {1, false, 0}, {0, false, 3360}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Peer host;
    auto g = running_guest(host, config(2, 1));
    inject(host, *g, {st_begin(0, 0, 1, uint32_t(block.size()), sum)});
    EXPECT_EQ(acks_in(host.drain()), std::vector<uint32_t>{0});
    EXPECT_EQ(vask_session_state_inbound_mask(g->s), 0b1u);
    EXPECT_EQ(vask_session_state_busy(g->s), 1);
    for (const Chunk& c : k.chunks) {
      s_clock += 4;  // a LAN receiver acknowledges at most every 4 ms
      const uint8_t* data = c.corrupt ? bad.data() : block.data() + 1120 * c.index;
      inject(host, *g, {st_chunk(0, 1, uint32_t(1120 * c.index), data, 1120)});
      // Never the full size for a block that then fails its check.
      EXPECT_EQ(acks_in(host.drain()), std::vector<uint32_t>{c.ack}) << "chunk " << c.index;
      if (c.map_empty) {
        EXPECT_EQ(g->s->xfer_in[0].frontier, 0u);
        for (uint8_t byte : g->s->xfer_in[0].chunk_map) ASSERT_EQ(byte, 0) << "the chunk map starts over";
      }
    }
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int from = -1;
    ASSERT_EQ(vask_session_state_take_ready_from(g->s, &from, nullptr, nullptr, &data, &size), 1);
    EXPECT_EQ(from, 0);
    ASSERT_EQ(size, block.size());
    EXPECT_EQ(std::memcmp(data, block.data(), size), 0);
    // The second argument decides whether finishing also raises the rollback epoch. Passing 1
    // takes it from 0 to 1; the other tests pass 0.
    vask_session_state_finish(g->s, 1);
    EXPECT_EQ(g->s->rb_epoch, 1);  // the hard resync asked for
    EXPECT_EQ(vask_session_state_busy(g->s), 0);
  }
}

// A guest of a match takes a block only after answering no to the host's
// probe for that very block: a STATE_BEGIN nobody asked for, or one that
// differs from the probed block in any field, is dropped and counted; the
// probed one is received.
TEST_F(StateTransfer, AGuestOfAMatchTakesOnlyTheBlockItAnsweredNoFor) {
  const Bytes block = pattern(1120, 5);
  const uint32_t sum = vask_checksum(block.data(), block.size());
  const uint32_t n = uint32_t(block.size());
  vask_session_config c = config(2, 1);
  // Turns the rule on for this guest. Guests in the other tests leave it unset and accept a begin
  // from the host without any probe.
  c.asked_state_only = 1;
  Peer host;
  auto g = running_guest(host, c);
  inject(host, *g, {st_begin(0, 1, 1, n, sum, 3)});  // nothing was probed
  EXPECT_EQ(vask_session_state_inbound_mask(g->s), 0u);
  EXPECT_EQ(g->s->unasked_state_drops, 1u);
  inject(host, *g, {st_probe(0, 1, n, sum)});
  ASSERT_EQ(vask_session_state_probe_pending(g->s, nullptr, nullptr, nullptr, nullptr), 1);
  // Before the answer, and with the answer given but another block named.
  inject(host, *g, {st_begin(0, 1, 2, n, sum)});
  // The 0 is the answer no, and it is what opens the way for one matching begin. The begin with id
  // 2 above came while the probe was still unanswered and was dropped.
  ASSERT_EQ(vask_session_state_probe_reply(g->s, 0), 0);
  // Each of the four differs from the probe in one field: checksum, size, op, then arg. With the
  // two dropped earlier the counter reaches 1 + 1 + 4 = 6.
  inject(host, *g, {st_begin(0, 1, 3, n, sum + 1), st_begin(0, 1, 4, n + 1, sum), st_begin(0, 2, 5, n, sum),
                    st_begin(0, 1, 6, n, sum, 7)});
  EXPECT_EQ(vask_session_state_inbound_mask(g->s), 0u);
  EXPECT_EQ(g->s->unasked_state_drops, 6u);
  host.drain();
  // The mismatched begins did not use up the answer: the one that matches the probe in every field
  // is still accepted after them.
  inject(host, *g, {st_begin(0, 1, 7, n, sum)});
  EXPECT_EQ(vask_session_state_inbound_mask(g->s), 0b1u);
  inject(host, *g, {st_chunk(0, 7, 0, block.data(), block.size())});
  EXPECT_EQ(vask_session_state_take_ready(g->s, nullptr, nullptr, nullptr, nullptr), 1);
  vask_session_stats st;
  vask_session_get_stats(g->s, &st);
  EXPECT_EQ(st.drop_unasked_state, 6u);
  // A guest that answered yes is sent nothing either.
  vask_session_state_finish(g->s, 0);
  inject(host, *g, {st_probe(0, 0, n, sum)});
  ASSERT_EQ(vask_session_state_probe_reply(g->s, 1), 0);
  inject(host, *g, {st_begin(0, 0, 8, n, sum)});
  EXPECT_EQ(vask_session_state_inbound_mask(g->s), 0u);
  EXPECT_EQ(g->s->unasked_state_drops, 7u);
}

TEST_F(StateTransfer, ProgressIsAcknowledgedWithin4MsEvenWhenNoFurtherChunkComes) {
  Peer host;
  auto g = running_guest(host, config(2, 1));
  // Four chunks long, of which three are sent. The block must stay incomplete, because completing
  // it would draw an acknowledgement at once and hide the delayed one this test waits for.
  const Bytes block = pattern(4 * 1120, 4);
  inject(host, *g,
         {st_begin(0, 0, 1, uint32_t(block.size()), vask_checksum(block.data(), block.size())),
          st_chunk(0, 1, 0, block.data(), 1120), st_chunk(0, 1, 1120, block.data() + 1120, 1120),
          st_chunk(0, 1, 2240, block.data() + 2240, 1120)});
  EXPECT_EQ(acks_in(host.drain()), std::vector<uint32_t>{0});  // the burst came within the same ms
  // The begin was acknowledged at time 0. After 3 ms it is still too early, at 4 ms the progress
  // of 3360 goes out, and the next 10 ms are silent because there is nothing new to report.
  struct Wait {
    uint64_t ms;
    std::vector<uint32_t> acks;
  } waits[] = {{3, {}}, {1, {3360}}, {10, {}}};
  for (const Wait& w : waits) {
    s_clock += w.ms;
    vask_session_pump(g->s);
    EXPECT_EQ(acks_in(host.drain()), w.acks) << w.ms;
  }
}

TEST_F(StateTransfer, RepeatsOfAFinishedBlockAreAnsweredAndOlderIdsIgnored) {
  Peer host;
  auto g = running_guest(host, config(2, 1));
  const uint8_t one = 0x5A;
  const uint32_t sum = vask_checksum(&one, 1);
  // Both acknowledgements leave in the same millisecond: the 4 ms spacing holds back reports of
  // progress but not the one for a complete block.
  inject(host, *g, {st_begin(0, 2, 10, 1, sum), st_chunk(0, 10, 0, &one, 1)});
  EXPECT_EQ(acks_in(host.drain()), (std::vector<uint32_t>{0, 1}));
  ASSERT_EQ(vask_session_state_take_ready(g->s, nullptr, nullptr, nullptr, nullptr), 1);
  vask_session_state_finish(g->s, 0);

  // The cases share one session and one clock, so their order matters. The chunk answered at time
  // 0 starts the 20 ms pause: the repeat at 19 ms gets no answer and the one at 20 ms does. The
  // inbound mask stays 0 throughout, so a finished block is not received a second time.
  struct Case {
    const char* name;
    Bytes dgram;
    std::vector<uint32_t> acks;
    uint64_t advance_ms;
  } cases[] = {
      {"the same begin again", st_begin(0, 2, 10, 1, sum), {1}, 0},
      {"a chunk of it", st_chunk(0, 10, 0, &one, 1), {1}, 0},
      {"the chunk within 20 ms", st_chunk(0, 10, 0, &one, 1), {}, 19},
      {"the chunk after 20 ms", st_chunk(0, 10, 0, &one, 1), {1}, 1},
      {"an id 5 lower", st_begin(0, 2, 5, 1, sum), {}, 0},
      {"the same id with another size", st_begin(0, 2, 10, 2, sum), {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    s_clock += k.advance_ms;
    inject(host, *g, {k.dgram});
    EXPECT_EQ(acks_in(host.drain()), k.acks);
    EXPECT_EQ(vask_session_state_inbound_mask(g->s), 0u);
  }
  inject(host, *g, {st_begin(0, 2, 11, 1, sum)});  // a newer id is a new transfer
  EXPECT_EQ(acks_in(host.drain()), std::vector<uint32_t>{0});
  EXPECT_EQ(vask_session_state_inbound_mask(g->s), 0b1u);
}

TEST_F(StateTransfer, TransferIdsWrapPastZeroAndUploadsCarryTheirSlot) {
  // A host's id is its counter plus one, passing over 0 when it wraps. The ids expected of guests
  // are 0x40000000 plus (slot - 1) << 24 plus the low 24 bits of the new counter: slot 2 with
  // counter 7 gives 0x41000008, and slot 1 with 0x00FFFFFF gives 0x40000000, its low bits having
  // wrapped.
  struct Case {
    uint8_t seats, slot, op;
    uint32_t counter, id;
  } cases[] = {
      {2, 0, 0, 0xFFFFFFFFu, 1},       {2, 0, 6, 41, 42},
      {3, 2, 5, 7, 0x41000008u},       {2, 1, 5, 0x00FFFFFFu, 0x40000000u},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << int(k.slot) << " counter " << k.counter);
    Peer other;
    auto s = k.slot == 0 ? running_host(other, config(k.seats, 0)) : running_guest(other, config(k.seats, k.slot));
    s->s->xfer_counter = k.counter;
    const uint8_t byte = 1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(vask_session_state_begin(s->s, k.op, 0, &byte, 1), 0);
    testing::internal::GetCapturedStderr();
    auto begins = decode_all(other.drain(), VASK_MSG_STATE_BEGIN);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].xfer_id, k.id);
    // The stored counter keeps its full width even for a guest: 0x00FFFFFF becomes 0x01000000, and
    // just the id sent is cut to 24 bits.
    EXPECT_EQ(s->s->xfer_counter, k.counter == 0xFFFFFFFFu ? 1u : k.counter + 1);
  }
}

TEST_F(StateTransfer, APeerBeginningTowardUsWhileWeSendOnlyToItWins) {
  // When both ends begin toward each other at the same time, one has to give way or each would
  // wait for the other. The sender gives up its block if the peer that begins is its sole
  // receiver. With a second guest still waiting for the block, the host keeps it and receives the
  // upload alongside.
  struct Case {
    const char* name;
    uint8_t seats, slot;   // ours
    uint8_t op;            // ours
    uint8_t from, peer_op;  // the peer's begin
    bool ours_kept;
  } cases[] = {
      {"a guest's upload reaches the host sending to it", 2, 0, 2, 1, 5, false},
      {"the host's block reaches the guest uploading", 2, 1, 5, 0, 0, false},
      {"a host sending to two guests keeps its block", 3, 0, 2, 1, 5, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Peer other;
    auto s = k.slot == 0 ? running_host(other, config(k.seats, 0)) : running_guest(other, config(k.seats, k.slot));
    const Bytes block = pattern(5000, 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(vask_session_state_begin(s->s, k.op, 0, block.data(), 5000), 0);
    testing::internal::GetCapturedStderr();
    other.drain();
    inject(other, *s, {st_begin(k.from, k.peer_op, 0x40000001u, 10, 0)});
    EXPECT_EQ(s->s->xfer_out.active, k.ours_kept ? 1 : 0);
    EXPECT_EQ(vask_session_state_inbound_mask(s->s), 1u << k.from);
    EXPECT_EQ(acks_in(other.drain()), std::vector<uint32_t>{0});
    // Busy in all three cases, since even a session that gave up its own block is now receiving
    // the peer's.
    EXPECT_EQ(vask_session_state_busy(s->s), 1);
  }
}

TEST_F(StateTransfer, OnlyTheHostSendsBlocksAndOnlyGuestsUpload) {
  const uint8_t byte = 1;
  // Codes 0 to 4 and 6 belong to the host and code 5 to guests, as far as the cases here go. In
  // the last one slot 3 lies beyond the player slots 0 to 2 of a three-seat session, and such a
  // seat may not upload.
  struct Begin {
    uint8_t seats, slot, op;
    int result;
  } begins[] = {
      {2, 1, 3, -1},  // a guest's code 3
      {2, 0, 5, -1},  // a host's code 5
      {2, 0, 7, -1},  {2, 0, 6, 0}, {2, 0, 4, 0}, {2, 1, 5, 0}, {3, 3, 5, -1},  // an observer
  };
  for (const Begin& k : begins) {
    SCOPED_TRACE(testing::Message() << "slot " << int(k.slot) << " code " << int(k.op));
    Peer other;
    std::unique_ptr<Seat> s;
    if (k.slot == 0)
      s = running_host(other, config(k.seats, 0));
    else
      s = running_guest(other, config(k.seats, k.slot));
    testing::internal::CaptureStderr();
    EXPECT_EQ(vask_session_state_begin(s->s, k.op, 0, &byte, 1), k.result);
    testing::internal::GetCapturedStderr();
    // A refused call must leave no trace: the session is not busy afterwards.
    EXPECT_EQ(vask_session_state_busy(s->s), k.result == 0 ? 1 : 0);
  }
  {
    Peer other;
    auto idle = lan_seat(config(2, 0), other.port);  // not running
    EXPECT_EQ(vask_session_state_begin(idle->s, 0, 0, &byte, 1), -1);
    auto g = running_guest(other, config(2, 1));
    // Refused in turn are a null block, an empty one and one a single byte over the limit, all
    // with a code that this guest is otherwise allowed to send.
    EXPECT_EQ(vask_session_state_begin(g->s, 5, 0, nullptr, 1), -1);
    EXPECT_EQ(vask_session_state_begin(g->s, 5, 0, &byte, 0), -1);
    EXPECT_EQ(vask_session_state_begin(g->s, 5, 0, &byte, kMiB8 + 1), -1);
  }

  // Receiving: whose STATE_BEGIN a session takes (three seats, the crafted
  // peer speaking for any slot).
  struct Recv {
    const char* name;
    uint8_t slot;  // ours
    // With -1 the host takes an upload from any guest slot. With 1 it takes one from slot 1 alone,
    // so the upload from slot 2 is dropped.
    int rb_peer;
    uint8_t from, op;
    bool taken;
  } recvs[] = {
      {"a guest takes the host's code 1", 1, -1, 0, 1, true},
      {"a guest ignores a code-1 begin from slot 2", 1, -1, 2, 1, false},
      {"a guest ignores an upload", 1, -1, 2, 5, false},
      {"the host takes an upload", 0, -1, 2, 5, true},
      {"the host ignores code 0 from a guest", 0, -1, 2, 0, false},
      {"the host takes an upload only from the rollback peer", 0, 1, 2, 5, false},
      {"nobody takes a begin bearing its own slot", 1, -1, 1, 1, false},
  };
  for (const Recv& k : recvs) {
    SCOPED_TRACE(k.name);
    Peer other;
    // These sessions have been started but are not running yet, so the rule on who may send is
    // tested without a completed handshake.
    auto s = lan_seat(config(3, k.slot), other.port);
    vask_session_set_rb_peer_slot(s->s, k.rb_peer);
    inject(other, *s, {st_begin(k.from, k.op, 3, 1, 0)});
    EXPECT_EQ(vask_session_state_inbound_mask(s->s), k.taken ? 1u << k.from : 0u);
  }
}

// ---- the window on ICE ---------------------------------------------------------------------

// Stands in for an ICE agent: what the session sends is captured, what the
// test queues is received.
struct FakeIce {
  std::deque<Bytes> inbound;
  std::vector<Bytes> sent;
};

int fake_send(void* ctx, const uint8_t* d, size_t n) {
  static_cast<FakeIce*>(ctx)->sent.emplace_back(d, d + n);
  return int(n);
}

// Returns 0 with one datagram, or 1 when the queue is empty. A single pump reads until it is
// empty, which is why the test can queue a hello and a ready together and find the session running
// after one call.
int fake_recv(void* ctx, uint8_t* buf, size_t size, size_t* len) {
  FakeIce* f = static_cast<FakeIce*>(ctx);
  if (f->inbound.empty()) return 1;
  const Bytes& b = f->inbound.front();
  std::memcpy(buf, b.data(), b.size() < size ? b.size() : size);
  *len = b.size();
  f->inbound.pop_front();
  return 0;
}

TEST_F(StateTransfer, OnIceSilenceHalvesTheWindowAndAdvancesGrowItForTheNextTransfer) {
  FakeIce ice;
  auto h = make_seat(config(2, 0));
  // No start call is made. The transport is switched to the two fake functions by hand and the
  // state set to linking, so the handshake runs over the queues of FakeIce.
  vask_transport& t = h->s->transport;
  t.mode = 2;
  t.send_fn = fake_send;
  t.recv_fn = fake_recv;
  t.ice_ctx = &ice;
  h->s->state = VASK_SESSION_LINKING;
  ice.inbound = {hello(1, 2, 2), ready(1)};
  vask_session_pump(h->s);
  ASSERT_TRUE(vask_session_is_running(h->s));
  const Bytes block = pattern(200000, 5);
  testing::internal::CaptureStderr();
  ASSERT_EQ(vask_session_state_begin(h->s, 3, 0, block.data(), uint32_t(block.size())), 0);
  // A reference into the session and not a copy, so the checks below see each change, including
  // those made by the second transfer.
  const vask_state_sender& x = h->s->xfer_out;
  EXPECT_EQ(x.window, 32768u);
  // The number of chunks that may go out is tied to the window, one for every 2048 bytes of it:
  // 32768 gives 16, 16384 gives 8 and 8192 gives 4.
  EXPECT_EQ(x.chunk_budget, 16u);
  EXPECT_EQ(x.timeout_ms, 80u);
  EXPECT_EQ(decode_all(ice.sent, VASK_MSG_STATE_CHUNK).size(), 16u);

  // Each wait after the first two is exactly the time-out then in force. At 79 ms nothing happens,
  // and at 80 ms the window halves and the time-out grows by 20 ms. The last row shows the floor:
  // the window stays at 8192 while the time-out still rises to 140.
  struct Silence {
    uint64_t ms;
    uint32_t window, chunks, timeout;
  } silences[] = {
      {79, 32768, 16, 80}, {1, 16384, 8, 100}, {100, 8192, 4, 120}, {120, 8192, 4, 140},
  };
  for (const Silence& k : silences) {
    SCOPED_TRACE(k.ms);
    s_clock += k.ms;
    vask_session_pump(h->s);
    EXPECT_EQ(x.window, k.window);
    EXPECT_EQ(x.chunk_budget, k.chunks);
    EXPECT_EQ(x.timeout_ms, k.timeout);
  }
  // Every advance of the slowest receiver grows the window by 8 KiB.
  for (uint32_t acked = 1120, n = 1; acked < 30000; acked += 5600, n++) {
    s_clock += 1;
    ice.inbound.push_back(st_ack(1, x.xfer_id, acked));
    vask_session_pump(h->s);
    // The loop runs six times, for acked values 1120 to 29120. It ends with a window of 8192 + 6 *
    // 8192 = 57344 and a time-out of 140 - 6 * 5 = 110 ms.
    EXPECT_EQ(x.window, 8192 + 8192 * n);
    EXPECT_EQ(x.timeout_ms, 140 - 5 * n);
  }
  ice.inbound.push_back(st_ack(1, x.xfer_id, uint32_t(block.size())));
  vask_session_pump(h->s);
  const uint32_t learned = x.window;  // as it stood when the last receiver had everything
  ASSERT_EQ(vask_session_state_take_ready(h->s, nullptr, nullptr, nullptr, nullptr), 1);
  vask_session_state_finish(h->s, 0);
  ASSERT_EQ(vask_session_state_begin(h->s, 3, 0, block.data(), uint32_t(block.size())), 0);
  // The acknowledgement of the full size was the seventh advance, so the window stands at 65536.
  // The second transfer starts from there and not from the initial 32768.
  EXPECT_EQ(learned, 8192u * 8);
  EXPECT_EQ(x.window, learned);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" (ice)"), std::string::npos);
}

// ---- probes ----------------------------------------------------------------------------------

TEST_F(StateTransfer, AProbeEveryoneAnswersYesEndsWithoutATransfer) {
  struct Case {
    const char* name;
    int have1, have2;
    int all_yes;
  } cases[] = {{"both hold the block", 1, 1, 1}, {"one does not", 1, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Peer guests;
    auto h = running_host(guests, config(3, 0));
    ASSERT_EQ(vask_session_state_probe(h->s, 0, 0, 100, 0xABCDu), 0);
    EXPECT_EQ(vask_session_state_busy(h->s), 1);
    // A probe cannot be replaced by another, not even an identical one, while answers to it are
    // outstanding.
    EXPECT_EQ(vask_session_state_probe(h->s, 0, 0, 100, 0xABCDu), -1);  // still missing replies
    // Both guests sit behind the same port, and one datagram is enough to reach them.
    EXPECT_EQ(decode_all(guests.drain(), VASK_MSG_STATE_PROBE).size(), 1u);
    // Slot 1 is counted whatever its answer, but the reply of slot 2 names another value and is
    // dropped. The host therefore still lacks an answer, and the next call returns 0.
    inject(guests, *h, {st_reply(1, 0, k.have1, 100, 0xABCDu), st_reply(2, 0, 1, 100, 0xBAD)});  // wrong value
    int all_yes = -1;
    EXPECT_EQ(vask_session_state_probe_take_reply(h->s, &all_yes), 0);
    s_clock += 8;  // repeated with the replied mask
    vask_session_pump(h->s);
    auto probes = decode_all(guests.drain(), VASK_MSG_STATE_PROBE);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].probe_flags, 0b010);
    inject(guests, *h, {st_reply(2, 0, k.have2, 100, 0xABCDu)});
    // Succeeds once every guest has answered. The result is 1 only if all of them said yes, so a
    // single no turns it to 0.
    ASSERT_EQ(vask_session_state_probe_take_reply(h->s, &all_yes), 1);
    EXPECT_EQ(all_yes, k.all_yes);
    int yes = -1;
    ASSERT_EQ(vask_session_state_probe_take_reply_from(h->s, 2, &yes), 1);
    EXPECT_EQ(yes, k.have2);
    uint32_t mask = 0, replied = 0, yes_mask = 0;
    ASSERT_EQ(vask_session_state_probe_replies(h->s, &mask, &replied, &yes_mask), 1);
    EXPECT_EQ(mask, 0b110u);
    EXPECT_EQ(replied, 0b110u);
    // Ending the probe tells the guests so only when all said yes. After a no they hear nothing
    // from this call, and no transfer starts by itself either: the caller has to begin one.
    vask_session_state_probe_finish(h->s);
    auto out = guests.drain();
    EXPECT_EQ(decode_all(out, VASK_MSG_STATE_PROBE_DONE).size(), k.all_yes ? 1u : 0u);
    EXPECT_TRUE(decode_all(out, VASK_MSG_STATE_BEGIN).empty());
    EXPECT_EQ(vask_session_state_busy(h->s), 0);
    EXPECT_EQ(vask_session_state_probe_replies(h->s, nullptr, nullptr, nullptr), 0);
  }
}

TEST_F(StateTransfer, AReceiversAnswerSettlesTheProbeByItsCode) {
  // What remains after the answer depends on the code. In these cases codes 1 and 4 drop the
  // record as soon as the guest says yes, while codes 0 and 3 keep it; code 3 does so for a no as
  // well. A kept record with size 0 does not make the session busy, one with a size does.
  struct Case {
    uint8_t op;
    uint32_t size;
    int have;
    bool record_kept, busy;
  } cases[] = {
      {1, 0, 1, false, false}, {0, 0, 1, true, false},  {1, 100, 1, false, false},
      {4, 100, 1, false, false}, {3, 100, 1, true, true}, {3, 100, 0, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int(k.op) << " size " << k.size << " have " << k.have);
    Peer host;
    auto g = running_guest(host, config(2, 1));
    inject(host, *g, {st_probe(0, k.op, k.size, 77)});
    uint8_t op = 0xFF;
    // The starting values differ from what is expected, so the checks prove that the call wrote
    // its outputs, also in the cases where the size is 0.
    uint32_t size = 1, value = 0;
    ASSERT_EQ(vask_session_state_probe_pending(g->s, &op, nullptr, &size, &value), 1);
    EXPECT_EQ(op, k.op);
    EXPECT_EQ(size, k.size);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(vask_session_state_busy(g->s), k.size != 0 ? 1 : 0);
    ASSERT_EQ(vask_session_state_probe_reply(g->s, k.have), 0);
    EXPECT_EQ(vask_session_state_probe_reply(g->s, k.have), -1);  // nothing pending now
    auto replies = decode_all(host.drain(), VASK_MSG_STATE_PROBE_REPLY);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].probe_have, k.have);
    EXPECT_EQ(g->s->probe.active != 0, k.record_kept);
    EXPECT_EQ(vask_session_state_busy(g->s), k.busy ? 1 : 0);
  }
  // A guest takes probes only from the host.
  Peer host;
  auto g = running_guest(host, config(3, 1));
  inject(host, *g, {st_probe(2, 0, 100, 77)});
  EXPECT_EQ(vask_session_state_probe_pending(g->s, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(StateTransfer, AYesRepeatsUntilTheHostEndsTheProbeEvenAfterItFinished) {
  Peer host;
  auto g = running_guest(host, config(2, 1));
  inject(host, *g, {st_probe(0, 3, 500, 0x1234)});
  ASSERT_EQ(vask_session_state_probe_reply(g->s, 1), 0);
  host.drain();
  // A yes is repeated every 50 ms: nothing at 49, one at 50, nothing at 80 and the next at 100.
  // Without the repeats a single lost reply would leave the host waiting.
  struct Wait {
    uint64_t ms;
    size_t repeats;
  } waits[] = {{49, 0}, {1, 1}, {30, 0}, {20, 1}};
  for (const Wait& w : waits) {
    s_clock += w.ms;
    vask_session_pump(g->s);
    auto replies = decode_all(host.drain(), VASK_MSG_STATE_PROBE_REPLY);
    ASSERT_EQ(replies.size(), w.repeats) << w.ms;
    if (w.repeats) {
      EXPECT_EQ(replies[0].probe_have, 1);
    }
  }
  inject(host, *g, {st_done(0, 3, 500, 0x1235)});  // another probe's end
  EXPECT_EQ(vask_session_state_busy(g->s), 1);
  inject(host, *g, {st_done(0, 3, 500, 0x1234)});
  EXPECT_EQ(vask_session_state_busy(g->s), 0);
  // Twice the repeat interval, so a guest that had missed the end of the probe would certainly
  // have spoken again.
  s_clock += 100;
  vask_session_pump(g->s);
  EXPECT_TRUE(decode_all(host.drain(), VASK_MSG_STATE_PROBE_REPLY).empty());

  // The host's side: a yes repeated after it finished draws the end again.
  Peer guest;
  auto h = running_host(guest, config(2, 0));
  ASSERT_EQ(vask_session_state_probe(h->s, 3, 0, 500, 0x1234), 0);
  inject(guest, *h, {st_reply(1, 3, 1, 500, 0x1234)});
  vask_session_state_probe_finish(h->s);
  EXPECT_EQ(decode_all(guest.drain(), VASK_MSG_STATE_PROBE_DONE).size(), 1u);
  // Stands for a guest that lost the first end message and keeps repeating its yes. The host no
  // longer has an active probe but still recognises the reply and ends it again, or the guest
  // would go on repeating.
  inject(guest, *h, {st_reply(1, 3, 1, 500, 0x1234)});
  EXPECT_EQ(decode_all(guest.drain(), VASK_MSG_STATE_PROBE_DONE).size(), 1u);
  inject(guest, *h, {st_reply(1, 3, 0, 500, 0x1234)});  // a no draws nothing
  EXPECT_TRUE(decode_all(guest.drain(), VASK_MSG_STATE_PROBE_DONE).empty());
}

TEST_F(StateTransfer, DroppingAPeerFinishesWhatTheOthersHold) {
  Peer guests;
  auto h = running_host(guests, config(3, 0));
  const Bytes block = pattern(3000, 2);
  testing::internal::CaptureStderr();
  ASSERT_EQ(vask_session_state_begin(h->s, 0, 0, block.data(), 3000), 0);
  const uint32_t id = h->s->xfer_out.xfer_id;
  // Slot 1 has everything and slot 2 nothing, which leaves 0b100, the bit of slot 2, as the one
  // receiver pending. The block cannot be taken yet.
  inject(guests, *h, {st_ack(1, id, 3000)});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vask_session_state_pending_receivers(h->s), 0b100u);
  EXPECT_EQ(vask_session_state_take_ready(h->s, nullptr, nullptr, nullptr, nullptr), 0);
  // Returns 1 when the slot was still a receiver and 0 when there was nothing to drop, so a second
  // call for the same slot does no harm.
  EXPECT_EQ(vask_session_state_drop_peer(h->s, 2), 1);
  EXPECT_EQ(vask_session_state_drop_peer(h->s, 2), 0);
  EXPECT_EQ(vask_session_state_progress(h->s, 2, nullptr, nullptr), 0);
  // The drop alone completes the transfer, with no further datagram: the one receiver left had
  // already acknowledged all 3000 bytes.
  EXPECT_EQ(vask_session_state_take_ready(h->s, nullptr, nullptr, nullptr, nullptr), 1);
  vask_session_stats st;
  vask_session_get_stats(h->s, &st);
  EXPECT_EQ(st.state_outgoing, 1u);
  EXPECT_EQ(st.state_receivers, 0b010u);
  EXPECT_EQ(st.state_receivers_done, 0b010u);
  // Finishes the host's own block, named by its own slot 0, just as the take call reports it. A
  // slot number outside the session, such as 9, is refused with -1.
  EXPECT_EQ(vask_session_state_finish_from(h->s, 0, 0), 0);
  EXPECT_EQ(vask_session_state_busy(h->s), 0);
  EXPECT_EQ(vask_session_state_finish_from(h->s, 9, 0), -1);
}

}  // namespace
