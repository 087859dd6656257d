// The rollback control channel of the peer session on 127.0.0.1 with the
// library's clock injected: the six queues' duplicate and overflow rules
// against crafted datagrams (one table), sends and takes between two real
// sessions with seal rows packed and rebuilt, and the engine's views of the
// input rings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/vask/vask_session.h"
#include "net/vask/vask_session_int.h"
#include "tests/net/vask_session_rig.h"

namespace {

using namespace vask_test;

// Adds nothing to Session; the derived class gives these tests a suite name of their own while
// keeping the base fixture's setup.
class RbControl : public Session {};

// Puts the epoch tag behind the n bytes already encoded in buf, then turns the whole into Bytes.
// The builders below pass their encode call as the argument n, so buf is filled before this body
// appends to it.
Bytes tagged(int n, uint8_t* buf, uint16_t epoch) {
  return encoded(vask_proto_tag_rb_epoch(buf, size_t(n), kVaskMaxDatagramBytes, epoch), buf);
}
// The other ticks follow from the mismatch tick: 50 gives load 48 and target 56. Seat 1, op 2 and
// flags 3 are fixed and differ from each other, so swapped fields would show when the message is
// taken. The epoch can be chosen here because one case needs messages from outside the session's
// epoch.
Bytes rb_sync(uint8_t slot, uint32_t episode, uint32_t mismatch, uint16_t epoch = 0) {
  uint8_t buf[kVaskMaxDatagramBytes];
  return tagged(vask_proto_encode_rb_sync(buf, sizeof buf, kMagic, kSid, slot, episode, mismatch, mismatch - 2,
                                          mismatch + 6, 1, 2, 3),
                buf, epoch);
}
// Base 100, target 130, seat 1 and the two rows stay fixed, so seals from one sender differ just
// by episode and first tick. That lets the table make a repeat by passing the same three arguments
// again.
Bytes rb_seal(uint8_t slot, uint32_t episode, uint32_t first_tick) {
  uint8_t rows[2][kVaskSealRowBytes] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  uint8_t buf[kVaskMaxDatagramBytes];
  return tagged(vask_proto_encode_rb_seal_rows(buf, sizeof buf, kMagic, kSid, slot, episode, 100, 130, 1, first_tick,
                                               rows, 2),
                buf, 0);
}
// The ready flag and the last two values are derived from the digest: 0x110 gives 0, 0x111 and
// 0x112, while 0x221 gives 1, 0x222 and 0x223. A newer baseline therefore differs from the older
// one in each of these fields, and a partial overwrite would be noticed.
Bytes rb_baseline(uint8_t slot, uint32_t episode, uint32_t load, uint32_t digest) {
  uint8_t buf[kVaskMaxDatagramBytes];
  return tagged(vask_proto_encode_rb_baseline(buf, sizeof buf, kMagic, kSid, slot, episode, load, digest, digest & 1,
                                              digest + 1, digest + 2),
                buf, 0);
}
// The value after the digest is digest + 1 and the flag is 1, so a taken post can be checked
// against the digest it was built with.
Bytes rb_post(uint8_t slot, uint32_t episode, uint32_t tip, uint32_t digest) {
  uint8_t buf[kVaskMaxDatagramBytes];
  return tagged(vask_proto_encode_rb_post(buf, sizeof buf, kMagic, kSid, slot, episode, tip, digest, digest + 1, 1),
                buf, 0);
}
Bytes rb_commit(uint8_t slot, uint32_t tick, uint32_t digest) {
  uint8_t buf[kVaskMaxDatagramBytes];
  return tagged(vask_proto_encode_rb_frame_commit(buf, sizeof buf, kMagic, kSid, slot, tick, digest), buf, 0);
}
Bytes rb_resolved(uint8_t slot, uint32_t tick) {
  uint8_t buf[kVaskMaxDatagramBytes];
  return tagged(vask_proto_encode_rb_resolved(buf, sizeof buf, kMagic, kSid, slot, tick), buf, 0);
}

// Sends every datagram and pumps until the session has taken them all.
void deliver(const Peer& from, Seat& to, const std::vector<Bytes>& dgrams) {
  // The target is taken before sending and counts datagrams received, not entries queued. Repeats,
  // ignored messages and dropped ones must raise rx_count too, otherwise the wait would run out in
  // the cases that expect an empty or full queue.
  const uint32_t want = to.s->rx_count + uint32_t(dgrams.size());
  for (const Bytes& d : dgrams) from.send(to.port, d);
  // Pumping starts after the whole batch is sent, so the socket has to buffer up to 257 datagrams.
  // Fifty waits of 20 ms bound the loop at about a second when something gets lost.
  for (int i = 0; i < 50 && to.s->rx_count < want; i++) {
    vask_session_wait_recv(to.s, 20);
    vask_session_pump(to.s);
  }
  // A fatal assertion leaves just this helper; the calling test goes on and its later checks run
  // against whatever arrived.
  ASSERT_EQ(to.s->rx_count, want);
}

// Counts log lines by their prefix. Searching again from at + 1 steps past the match just found,
// and text without the prefix gives 0.
int lines(const std::string& err) {
  int n = 0;
  for (size_t at = err.find("velmor_net: "); at != std::string::npos; at = err.find("velmor_net: ", at + 1)) n++;
  return n;
}

struct Depths {
  int sync, seal, baseline, post, commit, resolved;
};
Depths depths(const vask_session* s) {
  // Filled by position, so the order here must match the members of Depths and the six numbers in
  // each table row.
  return {s->rb_sync.count,   s->rb_seal.count,   s->rb_baseline.count,
          s->rb_post.count,   s->rb_commit.count, s->rb_resolved.count};
}

TEST_F(RbControl, QueuesKeepOneOfEachRepeatAndBoundWhatTheEngineDoesNotDrain) {
  using Check = std::function<void(vask_session*)>;
  // One row of the table. The messages come from a function, so they are built when the row runs.
  // A row may leave out the last member, which then stays false, and may give nullptr for check
  // when depths and counters say enough.
  struct Case {
    const char* name;
    int rb_peer;
    std::function<std::vector<Bytes>()> msgs;
    Depths depth;
    uint32_t dropped;
    int lines;
    Check check;
    bool resync_first = false;
  } cases[] = {
      {"the same RB_SYNC thrice gives one entry", -1,
       [] { return std::vector<Bytes>{rb_sync(1, 7, 50), rb_sync(1, 7, 50), rb_sync(1, 7, 50)}; },
       {1, 0, 0, 0, 0, 0}, 0, 0,
       [](vask_session* s) {
         uint32_t ep = 0, mis = 0, load = 0, target = 0;
         uint8_t seat = 0, op = 0, flags = 0;
         // Three identical messages leave one entry, and its fields are compared with what rb_sync
         // derived from mismatch tick 50.
         ASSERT_EQ(vask_session_take_rb_sync(s, &ep, &mis, &load, &target, &seat, &op, &flags), 1);
         EXPECT_EQ(ep, 7u);
         EXPECT_EQ(mis, 50u);
         EXPECT_EQ(load, 48u);
         EXPECT_EQ(target, 56u);
         EXPECT_EQ(seat, 1);
         EXPECT_EQ(op, 2);
         EXPECT_EQ(flags, 3);
       }},
      {"one RB_SYNC from two seats gives two entries", -1,
       [] { return std::vector<Bytes>{rb_sync(1, 7, 50), rb_sync(2, 7, 50)}; }, {2, 0, 0, 0, 0, 0}, 0, 0, nullptr},
      {"two baselines of one episode and load tick keep the newer digests", -1,
       [] { return std::vector<Bytes>{rb_baseline(1, 5, 100, 0x110), rb_baseline(1, 5, 100, 0x221)}; },
       {0, 0, 1, 0, 0, 0}, 0, 0,
       [](vask_session* s) {
         uint32_t ep = 0, load = 0, digest = 0, ready = 0, a = 0, b = 0;
         ASSERT_EQ(vask_session_take_rb_baseline(s, &ep, &load, &digest, &ready, &a, &b), 1);
         EXPECT_EQ(digest, 0x221u);
         EXPECT_EQ(ready, 1u);
         EXPECT_EQ(a, 0x222u);
         EXPECT_EQ(b, 0x223u);
       }},
      {"an episode-6 seal evicts the oldest of 32 of episode 5; an episode-4 one is dropped", -1,
       [] {
         std::vector<Bytes> v;
         // First ticks 1000 to 1031 fill the 32 places. The seal of episode 6 then pushes out
         // 1000, and the one of episode 4 finds no older entry to replace. Eviction and refusal
         // together raise the drop counter by one, not two.
         for (uint32_t i = 0; i < 32; i++) v.push_back(rb_seal(1, 5, 1000 + i));
         v.push_back(rb_seal(1, 5, 1000));  // a repeat: not even counted
         v.push_back(rb_seal(1, 6, 2000));
         v.push_back(rb_seal(1, 4, 3000));
         return v;
       },
       {0, 32, 0, 0, 0, 0}, 1, 1,
       [](vask_session* s) {
         uint32_t ep = 0, first = 0;
         ASSERT_EQ(vask_session_take_rb_seal_rows(s, &ep, nullptr, nullptr, nullptr, &first, nullptr, nullptr), 1);
         EXPECT_EQ(first, 1001u);
         // After 1001 is taken, thirty more takes remove 1002 to 1031, the rest of episode 5. The
         // next entry must be the seal of episode 6, which shows that it joined at the back. Null
         // outputs are accepted for fields the caller does not want.
         for (int i = 0; i < 30; i++) vask_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                     nullptr, nullptr);
         ASSERT_EQ(vask_session_take_rb_seal_rows(s, &ep, nullptr, nullptr, nullptr, &first, nullptr, nullptr), 1);
         EXPECT_EQ(ep, 6u);
         EXPECT_EQ(first, 2000u);
       }},
      {"the 33rd distinct RB_SYNC is dropped with a line, and the 64th drop again", -1,
       [] {
         std::vector<Bytes> v;
         // Of 96 distinct syncs the first 32 stay and 64 are dropped. Two lines are expected for
         // those 64 drops, so a host that stops draining cannot flood the log.
         for (uint32_t i = 0; i < 96; i++) v.push_back(rb_sync(1, 9, 100 + i));
         return v;
       },
       {32, 0, 0, 0, 0, 0}, 64, 2, nullptr},
      {"RB_RESOLVED 100 then 90 from seat 1 leave 100", -1,
       [] { return std::vector<Bytes>{rb_resolved(1, 100), rb_resolved(1, 90)}; }, {0, 0, 0, 0, 0, 1}, 0, 0,
       [](vask_session* s) {
         uint32_t tick = 0;
         ASSERT_EQ(vask_session_take_rb_resolved(s, &tick), 1);
         EXPECT_EQ(tick, 100u);
       }},
      {"RB_RESOLVED from seats 1 and 2 are two entries", -1,
       [] { return std::vector<Bytes>{rb_resolved(1, 100), rb_resolved(2, 90), rb_resolved(1, 120)}; },
       {0, 0, 0, 0, 0, 2}, 0, 0,
       [](vask_session* s) {
         uint32_t tick = 0;
         // Seat 1's second message raises its entry from 100 to 120 in place. It keeps its
         // position ahead of seat 2, so the first take returns 120 and names seat 1.
         ASSERT_EQ(vask_session_take_rb_resolved(s, &tick), 1);
         EXPECT_EQ(tick, 120u);
         EXPECT_EQ(vask_session_rb_last_take_from(s), 1);
       }},
      {"the 257th commit overwrites the oldest silently", -1,
       [] {
         std::vector<Bytes> v;
         // Ticks 0 to 256 are one more than the 256 places. Tick 0 is lost, so the oldest left is
         // tick 1 with digest 1 * 3 = 3. Unlike a full sync queue, this overwrite neither counts
         // as a drop nor logs.
         for (uint32_t t = 0; t < 257; t++) v.push_back(rb_commit(1, t, t * 3));
         return v;
       },
       {0, 0, 0, 0, 256, 0}, 0, 0,
       [](vask_session* s) {
         uint32_t tick = 0, digest = 0;
         ASSERT_EQ(vask_session_take_rb_frame_commit(s, &tick, &digest), 1);
         EXPECT_EQ(tick, 1u);
         EXPECT_EQ(digest, 3u);
       }},
      {"with rb_peer_slot 1 an RB_POST from seat 2 is ignored and its commit queued", 1,
       [] { return std::vector<Bytes>{rb_post(2, 3, 40, 0x55), rb_commit(2, 40, 0x55), rb_post(1, 3, 40, 0x66)}; },
       {0, 0, 0, 1, 1, 0}, 0, 0, nullptr},
      {"an RB_POST taken from seat 3 names seat 3", -1,
       [] { return std::vector<Bytes>{rb_post(3, 3, 40, 0x55), rb_post(3, 3, 40, 0x77)}; }, {0, 0, 0, 1, 0, 0}, 0, 0,
       [](vask_session* s) {
         uint32_t digest = 0, value = 0;
         uint8_t flag = 0;
         // Both posts share sender, episode and tip, so the second replaces the first and its
         // digest 0x77 comes out with value 0x78. The take that follows finds the queue empty and
         // returns 0.
         ASSERT_EQ(vask_session_take_rb_post(s, nullptr, nullptr, &digest, &value, &flag), 1);
         EXPECT_EQ(digest, 0x77u);
         EXPECT_EQ(value, 0x78u);
         EXPECT_EQ(flag, 1);
         EXPECT_EQ(vask_session_rb_last_take_from(s), 3);
         EXPECT_EQ(vask_session_take_rb_post(s, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
       }},
      {"messages bearing our own slot are ignored", -1,
       [] { return std::vector<Bytes>{rb_commit(0, 1, 1), rb_resolved(0, 5)}; }, {0, 0, 0, 0, 0, 0}, 0, 0,
       nullptr},
      {"an old-epoch message never reaches a queue", -1,
       [] { return std::vector<Bytes>{rb_sync(1, 1, 10, 0), rb_sync(1, 1, 11, 1), rb_sync(1, 1, 12, 2)}; },
       {1, 0, 0, 0, 0, 0}, 0, 0,
       [](vask_session* s) {
         uint32_t mis = 0;
         ASSERT_EQ(vask_session_take_rb_sync(s, nullptr, &mis, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
         EXPECT_EQ(mis, 11u);
       },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Peer guests;
    // A new session for each row makes queues and drop counters start from zero. It sits in slot 0
    // of four, which is why messages bearing slot 0 count as its own.
    auto h = lan_seat(config(4, 0), guests.port);
    if (k.resync_first) vask_session_hard_resync(h->s);  // epoch 1
    vask_session_set_rb_peer_slot(h->s, k.rb_peer);
    // Capture begins after the setup, so what the session logs while starting or resyncing does
    // not enter the line count.
    testing::internal::CaptureStderr();
    deliver(guests, *h, k.msgs());
    std::string err = testing::internal::GetCapturedStderr();
    const Depths d = depths(h->s);
    EXPECT_EQ(d.sync, k.depth.sync);
    EXPECT_EQ(d.seal, k.depth.seal);
    EXPECT_EQ(d.baseline, k.depth.baseline);
    EXPECT_EQ(d.post, k.depth.post);
    EXPECT_EQ(d.commit, k.depth.commit);
    EXPECT_EQ(d.resolved, k.depth.resolved);
    EXPECT_EQ(vask_session_rb_ctrl_dropped(h->s), k.dropped);
    EXPECT_EQ(lines(err), k.lines) << err;
    if (k.lines) {
      // The first drop is reported at once, hence the count of 1 in the text. In the table, a row
      // with lines has either syncs or seals queued, so the sync depth picks the message name.
      EXPECT_NE(err.find("velmor_net: " + std::string(d.sync ? "RB_SYNC" : "RB_SEAL_ROWS") +
                         " dropped -- episode-control queue full (32 entries, 1 dropped this session); the host is "
                         "not draining rb_* messages between pumps\n"),
                std::string::npos);
    }
    if (k.lines == 2) {
      EXPECT_NE(err.find("(32 entries, 64 dropped this session)"), std::string::npos);
    }
    if (k.check) k.check(h->s);
  }
}

TEST_F(RbControl, EveryMessageTypeTravelsBetweenSessionsAndSealRowsAreRebuilt) {
  auto h = make_seat(config(2, 0));
  auto g = make_seat(config(2, 1));
  std::vector<Seat*> seats{h.get(), g.get()};
  // Sending before the session runs must fail with -1 rather than queue the message for later.
  ASSERT_EQ(vask_session_send_rb_resolved(h->s, 5), -1);  // not running
  ASSERT_EQ(vask_session_start_lan(h->s, loopback_text(h->port).c_str(), loopback_text(g->port).c_str()), 0);
  ASSERT_EQ(vask_session_start_lan(g->s, loopback_text(g->port).c_str(), loopback_text(h->port).c_str()), 0);
  for (int i = 0; i < 200 && !all_running(seats); i++) step(seats);
  ASSERT_TRUE(all_running(seats));

  vask_input_frame rows[30];
  // Each row gets different values, with negative ones on axis1 and axis3, so a shifted row,
  // swapped axes or a lost sign would be seen after unpacking. The largest button value, 0xF00D +
  // 29, still fits 16 bits.
  for (int k = 0; k < 30; k++) {
    rows[k] = vask_input_frame{};
    rows[k].tick = 999;  // not sent: the first tick numbers the rows
    rows[k].buttons = uint16_t(0xF00D + k);
    rows[k].axis1 = int8_t(-k);
    rows[k].axis2 = int8_t(k);
    rows[k].invented = uint8_t(k & 1);
    rows[k].valid = 1;
    rows[k].pad_type = 7;
    rows[k].axis3 = int8_t(-100 + k);
    rows[k].axis4 = int8_t(100 - k);
  }
  // A null row pointer with a count above zero is refused. The next call passes 30 rows and
  // succeeds, although the message taken below holds 24.
  EXPECT_EQ(vask_session_send_rb_seal_rows(h->s, 4, 60, 90, 1, 70, nullptr, 3), -1);
  ASSERT_EQ(vask_session_send_rb_seal_rows(h->s, 4, 60, 90, 1, 70, rows, 30), 0);
  ASSERT_EQ(vask_session_send_rb_sync(h->s, 4, 71, 60, 90, 1, 2, 3), 0);
  ASSERT_EQ(vask_session_send_rb_baseline(h->s, 4, 60, 0xBA5E, 1, 11, 12), 0);
  ASSERT_EQ(vask_session_send_rb_post(h->s, 4, 90, 0x9057, 13, 9), 0);
  ASSERT_EQ(vask_session_send_rb_frame_commit(h->s, 91, 0xC0), 0);
  // Sent last on purpose: the loop below waits for this message alone and takes its arrival as the
  // sign that the earlier ones are in their queues.
  ASSERT_EQ(vask_session_send_rb_resolved(h->s, 92), 0);
  for (int i = 0; i < 20 && g->s->rb_resolved.count == 0; i++) {
    vask_session_wait_recv(g->s, 20);
    vask_session_pump(g->s);
  }

  vask_input_frame out[24];
  // The fill pattern makes bytes that the take leaves alone recognisable afterwards.
  std::memset(out, 0xCC, sizeof out);
  uint32_t ep = 0, base = 0, target = 0, first = 0;
  uint8_t seat = 0;
  uint16_t count = 0;
  ASSERT_EQ(vask_session_take_rb_seal_rows(g->s, &ep, &base, &target, &seat, &first, out, &count), 1);
  EXPECT_EQ(vask_session_rb_last_take_from(g->s), 0);
  EXPECT_EQ(ep, 4u);
  EXPECT_EQ(base, 60u);
  EXPECT_EQ(target, 90u);
  EXPECT_EQ(seat, 1);
  EXPECT_EQ(first, 70u);
  ASSERT_EQ(count, 24);
  for (int k = 0; k < 24; k++) {
    SCOPED_TRACE(k);
    // Ticks are rebuilt as first tick plus index, 70 to 93, and not from the 999 stored in the
    // rows that were sent.
    EXPECT_EQ(out[k].tick, 70u + k);
    EXPECT_EQ(out[k].buttons, rows[k].buttons);
    EXPECT_EQ(out[k].axis1, rows[k].axis1);
    EXPECT_EQ(out[k].axis2, rows[k].axis2);
    EXPECT_EQ(out[k].invented, rows[k].invented);
    EXPECT_EQ(out[k].valid, 1);
    EXPECT_EQ(out[k].pad_type, 7);
    EXPECT_EQ(out[k].axis3, rows[k].axis3);
    EXPECT_EQ(out[k].axis4, rows[k].axis4);
    EXPECT_EQ(out[k].reserved[0], 0xCC);  // the caller's bytes past offset 12 stay
  }
  uint32_t a = 0, b = 0, c = 0, d = 0;
  uint8_t x = 0, y = 0, z = 0;
  ASSERT_EQ(vask_session_take_rb_sync(g->s, &a, &b, &c, &d, &x, &y, &z), 1);
  EXPECT_EQ(std::vector<uint32_t>({a, b, c, d, x, y, z}), std::vector<uint32_t>({4, 71, 60, 90, 1, 2, 3}));
  uint32_t e = 0, f = 0;
  ASSERT_EQ(vask_session_take_rb_baseline(g->s, &a, &b, &c, &d, &e, &f), 1);
  EXPECT_EQ(std::vector<uint32_t>({a, b, c, d, e, f}), std::vector<uint32_t>({4, 60, 0xBA5E, 1, 11, 12}));
  ASSERT_EQ(vask_session_take_rb_post(g->s, &a, &b, &c, &d, &x), 1);
  // The flag was sent as 9 and arrives as 1: a nonzero value is reduced to a plain yes on the way.
  EXPECT_EQ(std::vector<uint32_t>({a, b, c, d, x}), std::vector<uint32_t>({4, 90, 0x9057, 13, 1}));
  ASSERT_EQ(vask_session_take_rb_frame_commit(g->s, &a, &b), 1);
  EXPECT_EQ(std::vector<uint32_t>({a, b}), std::vector<uint32_t>({91, 0xC0}));
  ASSERT_EQ(vask_session_take_rb_resolved(g->s, &a), 1);
  EXPECT_EQ(a, 92u);

  // A hard resync empties the queues and forgets the last sender.
  ASSERT_EQ(vask_session_send_rb_resolved(h->s, 93), 0);
  // The message must be in the queue before the resync, otherwise the empty take below would prove
  // nothing.
  for (int i = 0; i < 20 && g->s->rb_resolved.count == 0; i++) {
    vask_session_wait_recv(g->s, 20);
    vask_session_pump(g->s);
  }
  vask_session_hard_resync(g->s);
  EXPECT_EQ(vask_session_take_rb_resolved(g->s, &a), 0);
  EXPECT_EQ(vask_session_rb_last_take_from(g->s), -1);
  EXPECT_EQ(vask_session_rb_last_take_from(nullptr), -1);
  EXPECT_EQ(vask_session_rb_ctrl_dropped(nullptr), 0u);
}

TEST_F(RbControl, RemoteTipsAndArrivalAgesAnswerOnlyForExactlyTheTickHeld) {
  Peer host;
  auto g = running_guest(host, config(3, 1, 2, 0b011));
  uint8_t buf[kVaskMaxDatagramBytes];
  // Builds an input datagram from seat 0 with a single one-tick entry. Its three acknowledgements
  // are all kVaskNoTick, so it reports nothing as received. The temporary vector lives until the
  // encode call has finished.
  auto input_at = [&](uint32_t tick) {
    vask_input_entry e{};
    e.tick = tick;
    e.length = 1;
    e.valid = 1;
    return encoded(vask_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 0, 0, 0, &e, 1,
                                                std::vector<uint32_t>(3, kVaskNoTick).data(), 3),
                   buf);
  };
  uint32_t tip = 99;
  // A running guest already has a tip of 0 for the host's seat before any input arrives. Starting
  // from 99 shows that the call wrote it.
  ASSERT_EQ(vask_session_remote_tip(g->s, 0, &tip), 1);
  EXPECT_EQ(tip, 0u);
  inject(host, *g, {input_at(5)});
  // The age comes from the injected clock, so moving it by 7 after tick 5 arrived gives exactly 7
  // without real waiting.
  s_clock += 7;
  EXPECT_EQ(vask_session_remote_arrival_age_ms(g->s, 0, 5), 7);
  vask_session_set_sim_tick(g->s, 130);
  inject(host, *g, {input_at(133)});  // index 5 again
  // 133 and 5 are 128 apart and share a ring place, so the newer tick has replaced the older.
  // Asking for 5 must give -1, not the arrival time of 133, whose own age is 0 because the clock
  // has not moved since.
  EXPECT_EQ(vask_session_remote_arrival_age_ms(g->s, 0, 5), -1);
  EXPECT_EQ(vask_session_remote_arrival_age_ms(g->s, 0, 133), 0);
  ASSERT_EQ(vask_session_remote_tip(g->s, 0, &tip), 1);
  EXPECT_EQ(tip, 133u);
  struct Case {
    int slot;
    int tip_answer;
  } cases[] = {{1, 0}, {2, 0}, {3, 0}, {-1, 0}};  // ours, empty, beyond the seats, bad
  for (const Case& k : cases) {
    SCOPED_TRACE(k.slot);
    EXPECT_EQ(vask_session_remote_tip(g->s, k.slot, &tip), k.tip_answer);
    // Seat 0 does hold tick 133, so -1 here comes from the slot and not from a missing tick.
    EXPECT_EQ(vask_session_remote_arrival_age_ms(g->s, k.slot, 133), -1);
  }
  EXPECT_EQ(vask_session_remote_tip(g->s, 0, nullptr), 0);
}

}  // namespace
