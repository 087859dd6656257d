// The peer session on 127.0.0.1 with the library's clock injected:
// creation rules, the handshake between real sessions and against crafted
// datagrams, BYE and the disconnect tests, the receive budget, input
// bundles as a raw socket captures them, the receive window, admission and
// its stall codes, desyncs, delay negotiation, hard resynchronisation, the
// side channels, and a three-seat hub under the link simulator.
#include "net/vask/vask_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/vask/vask_session_int.h"
#include "tests/net/vask_session_rig.h"

namespace {

using namespace vask_test;

// Carries the same magic and session id as the other crafted datagrams, so a test varies only the
// delay and the tick at which it is to apply.
Bytes delay_sync(uint8_t delay, uint32_t apply) {
  uint8_t buf[64];
  return encoded(vask_proto_encode_delay_sync(buf, sizeof buf, kMagic, kSid, delay, apply), buf);
}
Bytes confirm(uint8_t slot, uint16_t epoch, uint32_t tick, uint32_t digest) {
  uint8_t buf[64];
  return encoded(vask_proto_encode_input_confirm(buf, sizeof buf, kMagic, kSid, slot, epoch, tick, digest), buf);
}
// The buffer is a full datagram rather than 64 bytes because the length of the text is up to the
// caller.
Bytes modset(uint8_t slot, const char* text) {
  uint8_t buf[kVaskMaxDatagramBytes];
  return encoded(vask_proto_encode_modset(buf, sizeof buf, kMagic, kSid, slot, text), buf);
}
// An INPUT of one-byte frames at the given ticks.
Bytes input(uint8_t slot, std::vector<uint32_t> ticks, uint32_t frontier = 0, uint16_t epoch = 0) {
  std::vector<vask_input_entry> frames(ticks.size());
  for (size_t i = 0; i < ticks.size(); i++) {
    // Clears the whole entry first, so the bytes beyond the one-byte payload are zero and not
    // leftovers.
    frames[i] = vask_input_entry{};
    frames[i].tick = ticks[i];
    frames[i].length = 1;
    // The payload byte tells which tick it belongs to: tick 3 carries 0x43, tick 43 carries 0x6B.
    // The cast wraps from tick 192 on, so a test that reads the byte back should stay below that.
    frames[i].payload[0] = uint8_t(0x40 + ticks[i]);
    frames[i].valid = 1;
  }
  uint8_t buf[kVaskMaxDatagramBytes];
  return encoded(vask_proto_encode_input(buf, sizeof buf, kMagic, kSid, slot, epoch, frontier, frames.data(),
                                         int(frames.size())),
                 buf);
}

// Both seats published at least `ticks` rows, from tick 0 on, and the
// same rows as far as both went.
void expect_same_rows(const Seat& a, const Seat& b, size_t ticks) {
  // One seat may have run further than the other when the loop stopped, so only the shared prefix
  // is compared and a longer tail is no failure.
  size_t common = std::min(a.published.size(), b.published.size());
  // A fatal assertion here leaves only this helper: the calling test is marked failed but runs on
  // with its next statement.
  ASSERT_GE(common, ticks);
  for (size_t i = 0; i < common; i++) {
    // Requiring the index to equal the tick rules out gaps, repeats and reordering on either seat,
    // which a comparison of the rows alone would miss if both seats had the same fault.
    ASSERT_EQ(a.published_ticks[i], i);
    ASSERT_EQ(b.published_ticks[i], i);
    ASSERT_EQ(a.published[i], b.published[i]) << "tick " << i;
  }
}

// Steps until every seat admitted `ticks` ticks (bounded in steps).
bool admit_ticks(const std::vector<Seat*>& seats, uint32_t ticks, int max_steps) {
  // The condition is checked before each step, so seats that are already far enough return without
  // the clock or the sessions being touched. A sim tick of N means that ticks 0 to N-1 were
  // admitted.
  for (int i = 0; i < max_steps; i++) {
    bool done = true;
    for (Seat* p : seats) done = done && vask_session_sim_tick(p->s) >= ticks;
    if (done) return true;
    step(seats);
  }
  return false;
}

// ---- creation ------------------------------------------------------------------

TEST_F(Session, CreationRefusesBadSeatsSlotsAndObserverRelays) {
  // Expected results per configuration. Seat counts 1 and 9 are refused, and so is a local slot of
  // 3 among 2 seats. A local slot equal to the seat count makes an observer: of 4 seats, slot 4
  // with relay 2 is refused because 2 is a played seat, relay 0 leaves the wire slot at 4, and
  // relay 6 puts 6 on the wire. Only slot 0 is the host.
  struct Case {
    uint8_t seats, local, relay;
    bool ok;
    int observer, host, wire;
  } cases[] = {
      {9, 0, 0, false, 0, 0, 0}, {1, 0, 0, false, 0, 0, 0}, {2, 3, 0, false, 0, 0, 0},
      {4, 4, 2, false, 0, 0, 0}, {4, 4, 0, true, 1, 0, 4},  {4, 4, 4, true, 1, 0, 4},
      {4, 4, 6, true, 1, 0, 6},  {2, 0, 0, true, 0, 1, 0},  {8, 7, 0, true, 0, 0, 7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.seats) << " seats, slot " << int(k.local) << ", relay "
                                    << int(k.relay));
    vask_session_config c = config(k.seats, k.local);
    c.relay_slot = k.relay;
    // Only the first two callbacks are set. Creation succeeds with the other three null, while a
    // missing publish callback is refused further down.
    vask_session_host_ops ops{sample, publish, nullptr, nullptr, nullptr};
    vask_session* s = vask_session_create(&c, &ops);
    // A refused case ends here through the continue below, which is why the expected values in its
    // row are plain zeros.
    ASSERT_EQ(s != nullptr, k.ok);
    if (!s) continue;
    EXPECT_EQ(s->state, VASK_SESSION_CONNECTING);
    EXPECT_EQ(vask_session_is_observer(s), k.observer);
    EXPECT_EQ(s->host, k.host);
    EXPECT_EQ(s->wire_slot, k.wire);
    // Destroying takes the address of the pointer and clears it, so the caller keeps no dangling
    // session.
    vask_session_destroy(&s);
    EXPECT_EQ(s, nullptr);
  }
  vask_session_config c = config(2, 0);
  vask_session_host_ops no_publish{sample, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(vask_session_create(&c, &no_publish), nullptr);
  EXPECT_EQ(vask_session_create(&c, nullptr), nullptr);
  // Null sessions answer neutrally.
  EXPECT_EQ(vask_session_local_slot(nullptr), -1);
  EXPECT_EQ(vask_session_try_admit(nullptr, 0), 0);
  EXPECT_EQ(vask_session_send_bye(nullptr), -1);
  vask_session_stats st;
  // Preset to a non-zero value so that the check below proves the stats were written for a null
  // session, not merely left as they were.
  st.admitted = 7;
  vask_session_get_stats(nullptr, &st);
  EXPECT_EQ(st.admitted, 0u);
}

// ---- handshake -----------------------------------------------------------------

TEST_F(Session, TwoSeatsLinkAndTheGuestStartsOnTheHostsStart) {
  // Both seats are made before either is started because each start call needs the port of the
  // other.
  auto h = make_seat(config(2, 0));
  auto g = make_seat(config(2, 1));
  ASSERT_EQ(vask_session_start_lan(h->s, loopback_text(h->port).c_str(), loopback_text(g->port).c_str()), 0);
  ASSERT_EQ(vask_session_start_lan(g->s, loopback_text(g->port).c_str(), loopback_text(h->port).c_str()), 0);
  std::vector<Seat*> seats = {h.get(), g.get()};
  // Starting only opens the link. The seat stays in LINKING until a pump takes a datagram from the
  // peer.
  EXPECT_EQ(h->s->state, VASK_SESSION_LINKING);

  // From here the handshake is pumped one side at a time instead of through step(), so that each
  // intermediate state can be checked. The waits let a datagram arrive on the real socket before
  // the pump that must read it.
  vask_session_pump(h->s);  // HELLO and READY out; no READY from the guest yet
  EXPECT_FALSE(vask_session_is_running(h->s));
  vask_session_wait_recv(g->s, 100);
  vask_session_pump(g->s);  // hears the host: state 2, READY out, no START yet
  EXPECT_EQ(g->s->state, VASK_SESSION_PEER_HEARD);
  EXPECT_FALSE(vask_session_is_running(g->s));
  vask_session_wait_recv(h->s, 100);
  s_clock += 5;
  vask_session_pump(h->s);  // the guest's READY: the host starts
  EXPECT_TRUE(vask_session_is_running(h->s));
  vask_session_wait_recv(g->s, 100);
  vask_session_pump(g->s);
  ASSERT_TRUE(vask_session_is_running(g->s));
  EXPECT_EQ(vask_session_sim_tick(g->s), 0u);
  vask_input_entry e;
  for (uint32_t t = 0; t < 2; t++) {  // ticks below the delay play neutral
    ASSERT_EQ(vask_session_peek_input(g->s, 1, t, &e), 1);
    EXPECT_EQ(e.length, 0);
  }
  // The delay is 2 here, so the first input this guest samples itself is for tick 0 + 2. Until it
  // tries to admit tick 0, tick 2 is simply absent, whereas ticks 0 and 1 were filled in with
  // empty inputs at the start.
  EXPECT_EQ(vask_session_peek_input(g->s, 1, 2, &e), 0);

  ASSERT_TRUE(admit_ticks(seats, 50, 2000));
  expect_same_rows(*h, *g, 50);
  EXPECT_EQ(h->published_ticks.front(), 0u);
  vask_session_stats st;
  vask_session_get_stats(g->s, &st);
  EXPECT_EQ(st.running, 1u);
  EXPECT_STREQ(st.path, "lan");
  EXPECT_GE(st.admitted, 50u);
  EXPECT_EQ(st.peer_rx_age_ms[1], -1);  // the local slot
  EXPECT_GE(st.peer_rx_age_ms[0], 0);
  EXPECT_EQ(st.peer_rx_age_ms[2], -1);  // beyond the seats
}

TEST_F(Session, AnEmptySeatNeitherDelaysTheStartNorBlocksAdmission) {
  // The mask 0b011 says that seats 0 and 1 are played and seat 2 of the three is empty. Both sides
  // get the same mask.
  auto h = make_seat(config(3, 0, 2, 0b011));
  auto g = make_seat(config(3, 1, 2, 0b011));
  ASSERT_EQ(vask_session_start_lan_hub(h->s, loopback_text(h->port).c_str()), 0);
  ASSERT_EQ(vask_session_start_lan(g->s, loopback_text(g->port).c_str(), loopback_text(h->port).c_str()), 0);
  std::vector<Seat*> seats = {h.get(), g.get()};
  for (int i = 0; i < 100 && !all_running(seats); i++) step(seats);
  ASSERT_TRUE(all_running(seats));
  EXPECT_EQ(h->s->ready[2], 1);  // marked by the host itself
  ASSERT_TRUE(admit_ticks(seats, 40, 2000));
  expect_same_rows(*h, *g, 40);
  vask_input_entry e;
  // The empty seat answers for a tick without any datagram ever having come from it: the entry has
  // length 0 and the tick that was asked for. If it reported a missing input instead, admission
  // would wait for it forever.
  EXPECT_EQ(vask_session_peek_remote_input(h->s, 2, 17, &e), 1);
  EXPECT_EQ(e.length, 0);
  EXPECT_EQ(e.tick, 17u);
  // A null output pointer is allowed and turns the call into a pure test for presence.
  EXPECT_EQ(vask_session_peek_remote_input(h->s, 2, 17, nullptr), 1);
  EXPECT_EQ(vask_session_peek_remote_input(h->s, 0, 17, &e), 0);  // the local slot
  EXPECT_EQ(vask_session_peek_remote_input(h->s, 3, 17, &e), 0);
}

TEST_F(Session, AHelloOfAnotherVersionStopsLinkingWithOneLine) {
  Peer guest;
  auto h = lan_seat(config(2, 0), 0);
  testing::internal::CaptureStderr();
  // The fourth argument is the wire version, here 3. The same HELLO is repeated below together
  // with several READYs, so the exact comparison of stderr also proves that the line is printed
  // once and not per datagram.
  inject(guest, *h, {hello(1, 2, 2, 3)});
  inject(guest, *h, {hello(1, 2, 2, 3), ready(1)});
  for (int i = 0; i < 5; i++) {
    s_clock += 100;
    inject(guest, *h, {ready(1)});
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "velmor-net: peer slot 1 speaks wire version 3, this build 2 — not linking (update both to the same "
            "build)\n");
  EXPECT_EQ(vask_session_peer_wire_version_mismatch(h->s), 3);
  EXPECT_FALSE(vask_session_is_running(h->s));
  // The READYs from the mismatched peer were not recorded, so the host has no reason to start and
  // the guest's socket holds no START.
  EXPECT_EQ(h->s->ready[1], 0);
  EXPECT_TRUE(decode_all(guest.drain(), VASK_MSG_START).empty());

  auto h0 = lan_seat(config(2, 0), 0);
  // Version 0 is reported as -1, because a return value of 0 already means that no mismatch was
  // seen.
  inject(guest, *h0, {hello(1, 2, 2, 0)});
  EXPECT_EQ(vask_session_peer_wire_version_mismatch(h0->s), -1);
}

TEST_F(Session, AHelloOfAnotherSeatCountChangesNothing) {
  Peer host;
  auto g = lan_seat(config(2, 1, 4), 0);
  // Both HELLOs claim 3 seats where the guest has 2. The second also carries version 3, yet no
  // version mismatch is recorded afterwards, so the seat count has to be checked before the
  // version is looked at.
  inject(host, *g, {hello(0, 3, 6), hello(0, 3, 6, 3)});
  EXPECT_EQ(g->s->state, VASK_SESSION_LINKING);
  EXPECT_EQ(vask_session_committed_delay(g->s), 4);
  EXPECT_EQ(vask_session_peer_wire_version_mismatch(g->s), 0);
}

TEST_F(Session, TheHostRepeatsStartForALateReadyAndIgnoresAStart) {
  Peer guest;
  auto h = lan_seat(config(2, 0), 0);
  inject(guest, *h, {start()});
  EXPECT_FALSE(vask_session_is_running(h->s));  // only the host sends START
  inject(guest, *h, {hello(1, 2, 2), ready(1)});
  ASSERT_TRUE(vask_session_is_running(h->s));
  // Draining here also removes the first START, so the count after the second READY covers the
  // repeat alone.
  EXPECT_EQ(decode_all(guest.drain(), VASK_MSG_START).size(), 1u);
  inject(guest, *h, {ready(1)});
  auto starts = decode_all(guest.drain(), VASK_MSG_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].start_tick, 0u);
}

TEST_F(Session, AGuestTakesTheHostsDelayOnlyBeforeTheMatchMoves) {
  Peer host;
  auto g = lan_seat(config(2, 1, 4), 0);
  inject(host, *g, {hello(0, 2, 6)});
  EXPECT_EQ(g->s->state, VASK_SESSION_PEER_HEARD);
  // The guest was configured with 4 and takes 6 from the host. The neutral inputs have to grow
  // with it: ticks 0 to 5 must now be present, or the guest would wait at tick 4 for an input
  // nobody samples.
  EXPECT_EQ(vask_session_committed_delay(g->s), 6);
  EXPECT_EQ(g->s->cfg.input_delay, 6);
  vask_input_entry e;
  for (uint32_t t = 0; t < 6; t++) EXPECT_EQ(vask_session_peek_input(g->s, 1, t, &e), 1) << t;
  inject(host, *g, {hello(0, 2, 1), hello(0, 2, 21)});  // outside 2..20: kept
  EXPECT_EQ(vask_session_committed_delay(g->s), 6);

  auto late = lan_seat(config(2, 1, 4), 0);
  // This HELLO names the delay the guest already has, so nothing is adopted before START sets it
  // running. Moving the sim tick to 5 then puts the match past the point where a delay may still
  // be taken over.
  inject(host, *late, {hello(0, 2, 4), start()});
  ASSERT_TRUE(vask_session_is_running(late->s));
  vask_session_set_sim_tick(late->s, 5);
  testing::internal::CaptureStderr();
  inject(host, *late, {hello(0, 2, 6)});
  // A second differing delay adds no second line to the expected stderr.
  inject(host, *late, {hello(0, 2, 7)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "velmor-net: HELLO delay mismatch local=4 peer=6 after RUNNING — not adopting\n");
  EXPECT_EQ(vask_session_committed_delay(late->s), 4);
}

TEST_F(Session, ByeCountsOnlyFromAPlayedRemoteSeat) {
  struct Case {
    // Slot 2 is a played remote seat and sets bit 2 of the mask. Slot 9 is out of range, slot 3 is
    // the empty seat and slot 0 is the receiver itself; a BYE naming one of those must leave the
    // mask at 0.
    uint8_t slot;
    uint32_t gone;
  } cases[] = {{2, 0b100}, {9, 0}, {3, 0}, {0, 0}};  // 4 seats, seat 3 empty, we are seat 0
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.slot));
    Peer guest;
    auto h = lan_seat(config(4, 0, 2, 0b0111), 0);
    inject(guest, *h, {bye(k.slot)});
    EXPECT_EQ(vask_session_peer_gone_mask(h->s), k.gone);
    // The clock has not come near 5000 ms of silence, so a positive answer can only stem from the
    // BYE.
    EXPECT_EQ(vask_session_peer_disconnected(h->s, 5000), k.gone ? 1 : 0);
    EXPECT_EQ(vask_session_peer_gone(h->s, 2), k.gone ? 1 : 0);
    EXPECT_EQ(vask_session_peer_slot_disconnected(h->s, 2, 5000), k.gone ? 1 : 0);
    // A timeout of 0 switches off the test for silence, but a seat that said BYE is still
    // reported.
    EXPECT_EQ(vask_session_disconnected_peers(h->s, 0), k.gone);
  }
  Peer p;
  auto g = lan_seat(config(2, 1), p.port);
  EXPECT_EQ(vask_session_send_bye(g->s), 0);
  // One call puts three copies on the wire, so the loss of one or two datagrams does not hide the
  // departure.
  EXPECT_EQ(decode_all(p.drain(), VASK_MSG_BYE).size(), 3u);
}

TEST_F(Session, APeerNeverHeardIsLostOnlyLongAfterCreation) {
  struct Case {
    // How long a peer that was never heard may stay quiet, counted from creation: 90 s for a
    // timeout of 1000 ms and 120 s for 2000 ms. This is far more than the timeout itself, as the
    // other player may still be getting ready.
    uint64_t timeout, quiet_until;
  } cases[] = {{1000, 90000}, {2000, 120000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.timeout);
    // The clock is put back before the seat is made because the quiet time runs from its creation.
    s_clock = 1000;
    auto h = lan_seat(config(2, 0), 0);
    s_clock = 1000 + k.quiet_until;
    EXPECT_EQ(vask_session_peer_disconnected(h->s, k.timeout), 0);
    EXPECT_EQ(vask_session_peer_slot_disconnected(h->s, 1, k.timeout), 0);
    // The limit itself still counts as alive; one millisecond more is lost. For a heard peer below
    // the edge is the other way round: 999 ms of silence is alive and exactly 1000 ms is lost.
    s_clock++;
    EXPECT_EQ(vask_session_peer_disconnected(h->s, k.timeout), 1);
    EXPECT_EQ(vask_session_peer_slot_disconnected(h->s, 1, k.timeout), 1);
    EXPECT_EQ(vask_session_peer_disconnected(h->s, 0), 0);
  }
  // A heard peer times out on its own silence; touching restarts it.
  Peer guest;
  auto h = lan_seat(config(2, 0), 0);
  inject(guest, *h, {hello(1, 2, 2)});
  s_clock += 999;
  EXPECT_EQ(vask_session_peer_disconnected(h->s, 1000), 0);
  s_clock += 1;
  EXPECT_EQ(vask_session_peer_disconnected(h->s, 1000), 1);
  EXPECT_EQ(vask_session_disconnected_peers(h->s, 1000), 0b10u);
  vask_session_touch_peer_liveness(h->s);
  EXPECT_EQ(vask_session_peer_rx_age_ms(h->s, 1), 0);
  EXPECT_EQ(vask_session_peer_disconnected(h->s, 1000), 0);
}

TEST_F(Session, AQueueOfDatagramsIsTaken64PerPump) {
  Peer guest;
  auto h = lan_seat(config(2, 0), 0);
  // It claims 5 seats where the session has 2, so it raises the receive count without moving the
  // handshake on, and all 600 datagrams cost the same.
  Bytes other_seats = hello(1, 5, 2);  // accepted, then ignored
  for (int i = 0; i < 600; i++) guest.send(h->port, other_seats);
  vask_session_wait_recv(h->s, 100);
  // 600 datagrams are 9 full pumps of 64, which makes 576, and a tenth that takes the remaining
  // 24. The budget keeps a flood from holding the caller inside one pump.
  for (uint32_t pump = 1; pump <= 9; pump++) {
    vask_session_pump(h->s);
    EXPECT_EQ(h->s->rx_count, pump * 64) << pump;
  }
  vask_session_pump(h->s);
  EXPECT_EQ(h->s->rx_count, 600u);
}

// ---- input bundles ---------------------------------------------------------------

// The ticks of the INPUT datagrams a peer captured, per datagram.
std::vector<std::vector<uint32_t>> bundle_ticks(const Peer& p) {
  std::vector<std::vector<uint32_t>> out;
  // Draining empties the socket, so each call reports only what was sent since the previous one.
  // An empty result therefore means that nothing was sent in between.
  for (const vask_proto_msg& m : decode_all(p.drain(), VASK_MSG_INPUT)) {
    std::vector<uint32_t> ticks;
    for (int i = 0; i < m.frame_count; i++) ticks.push_back(m.frames[i].tick);
    out.push_back(ticks);
  }
  return out;
}

// Both ends are included: range(10, 12) gives 10, 11 and 12.
std::vector<uint32_t> range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> v;
  for (uint32_t t = first; t <= last; t++) v.push_back(t);
  return v;
}

// Runs a guest's local tip up to `tick` as the rollback engine would.
void tip_to(Seat& g, uint32_t tick) {
  // Preparing tick t stores the local input for t plus the delay, so with a delay of 2 a tip of 10
  // leaves inputs up to tick 12. The sim tick is moved along first, tick by tick, so that no input
  // in between is skipped.
  for (uint32_t t = 0; t <= tick; t++) {
    vask_session_set_sim_tick(g.s, t);
    ASSERT_EQ(vask_session_prepare_local_tip(g.s, t), 1);
  }
}

TEST_F(Session, BundlesRepeatWhatThePeerHasNotAcknowledged) {
  Peer host;
  auto g = running_guest(host, config(2, 1, 2));
  tip_to(*g, 10);
  // Throws away whatever was sent while the tip was built; the bundle checked next comes from the
  // one pump below.
  host.drain();
  s_clock += 8;
  vask_session_pump(g->s);
  EXPECT_EQ(bundle_ticks(host), std::vector<std::vector<uint32_t>>{range(1, 12)});  // acknowledged: tick 0 only
  s_clock += 8;
  inject(host, *g, {input(0, {3}, 11)});
  // The host's frontier of 11 shortens the bundle from twelve ticks to the newest three, 10 to 12.
  EXPECT_EQ(bundle_ticks(host), std::vector<std::vector<uint32_t>>{range(10, 12)});
  vask_session_pump(g->s);  // unchanged and within 8 ms: held back
  EXPECT_TRUE(bundle_ticks(host).empty());

  auto far = running_guest(host, config(2, 1, 2));
  tip_to(*far, 200);
  host.drain();
  s_clock += 8;
  uint32_t before = far->s->bundles_sent;
  vask_session_pump(far->s);
  auto bundles = bundle_ticks(host);
  // A delay of 2 puts the newest input at tick 202, and the bundles reach back 64 ticks to 139. At
  // no more than 21 frames per datagram three would hold only 63, so a fourth is needed.
  ASSERT_EQ(bundles.size(), 4u);
  EXPECT_EQ(far->s->bundles_sent - before, 4u);
  std::vector<uint32_t> all;
  for (const auto& b : bundles) {
    EXPECT_LE(b.size(), 21u);
    all.insert(all.end(), b.begin(), b.end());
  }
  // Joined in the order of arrival, the four bundles must give the run without a gap or an
  // overlap.
  EXPECT_EQ(all, range(139, 202));
}

TEST_F(Session, InputsOutsideTheWindowAreDroppedUnlessNewerThanAnythingHeld) {
  Peer host;
  auto g = running_guest(host, config(2, 1, 2));
  vask_session_set_sim_tick(g->s, 30);  // window: 19 .. 30 + 2 + 11
  struct Case {
    // The held ticks go in first, then the tick under test. With nothing held, 44 is past the
    // upper edge and 43 is on it. Tick 10 lies below the window: it is dropped when 25 is held,
    // but stored when the ring is empty or holds only 5. Tick 20 is older than the held 25 and
    // still stored, since it is inside the window.
    std::vector<uint32_t> held;
    uint32_t tick;
    bool stored;
  } cases[] = {
      {{}, 44, false}, {{}, 43, true}, {{}, 10, true}, {{25}, 10, false}, {{5}, 10, true}, {{25}, 20, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tick);
    // The cases share one session, so inputs left by the previous case would change what counts as
    // the newest held.
    vask_session_clear_remote_inputs(g->s);
    if (!k.held.empty()) inject(host, *g, {input(0, k.held)});
    inject(host, *g, {input(0, {k.tick})});
    vask_input_entry e;
    ASSERT_EQ(vask_session_peek_remote_input(g->s, 0, k.tick, &e), k.stored ? 1 : 0);
    if (k.stored) {
      EXPECT_EQ(e.length, 1);
      EXPECT_EQ(e.payload[0], 0x40 + k.tick);
    }
  }
  EXPECT_EQ(vask_session_peek_remote_input(g->s, 1, 43, nullptr), 0);  // our own slot
}

// ---- admission ---------------------------------------------------------------------

TEST_F(Session, AdmissionNamesWhatItWaitsFor) {
  Peer host;
  auto early = lan_seat(config(2, 1), host.port);
  EXPECT_EQ(vask_session_try_admit(early->s, 0), 0);
  EXPECT_STREQ(vask_admit_stall_name(early->s->stall_code), "not_running");

  auto g = running_guest(host, config(2, 1, 2));
  // The caller has to name the tick the session stands at. It is at 0, so asking for 1 is refused
  // before the question of remote inputs comes up.
  EXPECT_EQ(vask_session_try_admit(g->s, 1), 0);
  EXPECT_STREQ(vask_admit_stall_name(g->s->stall_code), "sim_mismatch");
  s_clock += 10;
  uint32_t before = g->s->bundles_sent;
  EXPECT_EQ(vask_session_try_admit(g->s, 0), 0);
  EXPECT_STREQ(vask_admit_stall_name(g->s->stall_code), "wait_remote_input");
  // A refused admission still sends the local inputs. Without that, two seats waiting for each
  // other could both fall silent.
  EXPECT_GT(g->s->bundles_sent, before);
  EXPECT_FALSE(decode_all(host.drain(), VASK_MSG_INPUT).empty());
  EXPECT_EQ(g->samples, 1);  // tick 0 + delay 2 sampled once
  s_clock += 5;
  vask_session_stats st;
  vask_session_get_stats(g->s, &st);
  // Both refusals count, but they form a single episode although the reason changed. Its time runs
  // from the first refusal: 10 ms before the second try and 5 ms after it make 15.
  EXPECT_EQ(st.stall_count, 2u);
  EXPECT_EQ(st.stall_episodes, 1u);
  EXPECT_EQ(st.stall_ms, 15u);  // live while the stall lasts
  EXPECT_STREQ(vask_admit_stall_name(99), "unknown");
}

// The guest's digest of a row goes out as soon as the host's input
// completes it, with no admission of its own in between, and is sent again
// until the host's inputs show that it moved past that tick.
TEST_F(Session, RowDigestsLeaveWhenTheirRowIsCompleteAndRepeatUntilThePeerMovesOn) {
  Peer host;
  auto g = running_guest(host, config(2, 1, 2));
  EXPECT_EQ(vask_session_try_admit(g->s, 0), 0);  // the guest admits rows; tick 0 waits for the host
  host.drain();
  s_clock += 1;
  // The guest already has ticks 0 and 1 as neutral inputs and sampled tick 2 in the try above. The
  // host's three inputs therefore complete exactly the rows 0 to 2, and three digests are due.
  inject(host, *g, {input(0, {0, 1, 2})});
  auto ticks_of = [](const std::vector<vask_proto_msg>& ms) {
    std::vector<uint32_t> t;
    for (const vask_proto_msg& m : ms) t.push_back(m.tick);
    // Sorted because the test is about which ticks are confirmed, not about the order of the
    // datagrams.
    std::sort(t.begin(), t.end());
    return t;
  };
  EXPECT_EQ(ticks_of(decode_all(host.drain(), VASK_MSG_INPUT_CONFIRM)), (std::vector<uint32_t>{0, 1, 2}));
  s_clock += 5;
  vask_session_pump(g->s);
  EXPECT_TRUE(decode_all(host.drain(), VASK_MSG_INPUT_CONFIRM).empty());  // not again within 10 ms
  // Together with the 5 ms above this makes 11 ms since the digests went out, just past the
  // spacing of 10 ms.
  s_clock += 6;
  vask_session_pump(g->s);
  EXPECT_EQ(ticks_of(decode_all(host.drain(), VASK_MSG_INPUT_CONFIRM)), (std::vector<uint32_t>{0, 1, 2}));
  // The host's input of tick 4 (sampled when it admitted 1 at delay 2):
  // it holds the digests of 0 and 1.
  inject(host, *g, {input(0, {3, 4})});
  // Drops anything sent while that input was taken in, so the capture below holds only the next
  // repeat. Rows 3 and 4 add nothing to it: the guest has not sampled its own inputs for them yet.
  host.drain();
  s_clock += 11;
  vask_session_pump(g->s);
  EXPECT_EQ(ticks_of(decode_all(host.drain(), VASK_MSG_INPUT_CONFIRM)), (std::vector<uint32_t>{2}));
}

// A seat that must not admit (as the starvation latch holds one that runs
// a tick ahead until the other catches up) still answers: after an outage
// that cost the guest the host's digests, the guest catches up and both
// admit the same rows.
TEST_F(Session, AnOutageThatLostTheDigestsOfOneSideEndsWhenTheLinkReturns) {
  auto h = make_seat(config(2, 0, 2));
  auto g = make_seat(config(2, 1, 2));
  ASSERT_EQ(vask_session_start_lan(h->s, loopback_text(h->port).c_str(), loopback_text(g->port).c_str()), 0);
  ASSERT_EQ(vask_session_start_lan(g->s, loopback_text(g->port).c_str(), loopback_text(h->port).c_str()), 0);
  std::vector<Seat*> seats = {h.get(), g.get()};
  ASSERT_TRUE(admit_ticks(seats, 100, 5000));
  // The link to the guest goes: everything sent to it is lost for 3 s.
  uint8_t sink[kVaskMaxDatagramBytes];
  for (int ms = 0; ms < 3000; ms++) {
    s_clock += 1;
    vask_session_pump(h->s);
    // Reading the guest's transport empty before its pump keeps every datagram from the session.
    // The other direction still works, so the host goes on receiving the guest's inputs and can
    // run ahead.
    while (vask_transport_recv(&g->s->transport, sink, sizeof sink) > 0) {
    }
    vask_session_pump(g->s);
    for (Seat* p : seats)
      if (vask_session_try_admit(p->s, vask_session_sim_tick(p->s))) vask_session_advance(p->s);
  }
  // Taken at the end of the outage. The goal below is 200 ticks past the host's position, so both
  // seats must get through the whole disputed stretch and well beyond it.
  const uint32_t ahead = vask_session_sim_tick(h->s), behind = vask_session_sim_tick(g->s);
  ASSERT_GT(ahead, behind);
  // The link is back. The host admits only once the guest's inputs lead
  // it by the delay again; until then it only pumps.
  bool done = false;
  for (int ms = 0; ms < 20000 && !done; ms++) {
    s_clock += 1;
    for (Seat* p : seats) vask_session_pump(p->s);
    vask_session_stats st;
    vask_session_get_stats(h->s, &st);
    // The 2 is the delay both seats were configured with. The guest has no such condition and
    // admits whenever it can, so progress depends on the pumped host still answering it.
    if (st.remote_lead >= 2 && vask_session_try_admit(h->s, st.sim_tick)) vask_session_advance(h->s);
    if (vask_session_try_admit(g->s, vask_session_sim_tick(g->s))) vask_session_advance(g->s);
    done = h->published.size() >= ahead + 200 && g->published.size() >= ahead + 200;
  }
  ASSERT_TRUE(done) << "host " << vask_session_sim_tick(h->s) << " guest " << vask_session_sim_tick(g->s);
  expect_same_rows(*h, *g, ahead + 200);
  for (Seat* p : seats) EXPECT_EQ(vask_session_input_desync(p->s, nullptr, nullptr, nullptr), 0);
}

TEST_F(Session, DifferingInputsRecordADesyncOnBothSides) {
  auto h = make_seat(config(2, 0, 2));
  auto g = make_seat(config(2, 1, 2));
  ASSERT_EQ(vask_session_start_lan(h->s, loopback_text(h->port).c_str(), loopback_text(g->port).c_str()), 0);
  ASSERT_EQ(vask_session_start_lan(g->s, loopback_text(g->port).c_str(), loopback_text(h->port).c_str()), 0);
  std::vector<Seat*> seats = {h.get(), g.get()};
  for (int i = 0; i < 100 && !all_running(seats); i++) step(seats);
  ASSERT_TRUE(all_running(seats));
  // The guest holds another input of the host's seat for tick 6 than the
  // host played; the real one arriving later does not replace it.
  vask_input_entry forged{};
  forged.tick = 6;
  forged.length = 8;
  forged.payload[0] = 0xEE;
  forged.valid = 1;
  // Writes straight into the guest's ring for seat 0, before the real input of tick 6 has come.
  // Only the guest's row 6 differs from then on, and the digests of the two seats for that tick
  // cannot agree.
  vask_ring_store(&g->s->rx_ring[0], &forged);
  // A fixed number of steps rather than admit_ticks(), because both seats are expected to stop for
  // good and would never reach a goal.
  for (int i = 0; i < 500; i++) step(seats);
  for (Seat* p : seats) {
    uint32_t tick = 0, local = 0, peer = 0;
    ASSERT_EQ(vask_session_input_desync(p->s, &tick, &local, &peer), 1) << int(p->slot);
    EXPECT_EQ(tick, 6u);
    EXPECT_NE(local, peer);
    // Found once the digests of tick 6 met, up to two ticks before it.
    uint32_t sim = vask_session_sim_tick(p->s);
    // With a delay of 2 the inputs of tick 6 are sampled when tick 4 is admitted, so the mismatch
    // can show from about there. At 6 at the latest it must have been found, since the differing
    // row may not be admitted.
    EXPECT_GE(sim, 4u);
    EXPECT_LE(sim, 6u);
    EXPECT_EQ(vask_session_try_admit(p->s, sim), 0);
    EXPECT_STREQ(vask_admit_stall_name(p->s->stall_code), "desync");
  }
  expect_same_rows(*h, *g, 4);

  // A hard resync starts a new epoch: old-epoch confirmations and inputs
  // are ignored, and nothing is sent until the owner lifts the suppression.
  Peer host;
  auto r = running_guest(host, config(2, 1, 2));
  // The epoch goes from 0 to 1. The datagrams below are sent once with each epoch, and only the
  // second set may leave a trace in the confirmation table and the remote ring.
  vask_session_hard_resync(r->s);
  EXPECT_EQ(r->s->rb_epoch, 1);
  EXPECT_EQ(vask_session_input_desync(r->s, nullptr, nullptr, nullptr), 0);
  inject(host, *r, {confirm(0, 0, 3, 0x1234), input(0, {3}, 0, 0)});
  EXPECT_EQ(r->s->confirm_peer[3][0].valid, 0);
  EXPECT_EQ(vask_session_peek_remote_input(r->s, 0, 3, nullptr), 0);
  EXPECT_TRUE(decode_all(host.drain(), VASK_MSG_INPUT).empty());
  inject(host, *r, {confirm(0, 1, 3, 0x1234), input(0, {3}, 0, 1)});
  EXPECT_EQ(r->s->confirm_peer[3][0].valid, 1);
  vask_input_entry e;
  EXPECT_EQ(vask_session_peek_remote_input(r->s, 0, 3, &e), 1);
  const uint8_t pad[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Priming supplies the inputs below the delay for the new epoch and also ends the silence: the
  // one bundle that follows holds ticks 0 and 1, which is the whole delay of 2.
  EXPECT_EQ(vask_session_prime_delay_inputs(r->s, pad, sizeof pad), 0);
  auto primed = bundle_ticks(host);
  ASSERT_EQ(primed.size(), 1u);
  EXPECT_EQ(primed[0], range(0, 1));
}

// ---- delay negotiation ---------------------------------------------------------------

TEST_F(Session, DelayChangesAreClampedAnnouncedAndAppliedAtTheirTick) {
  Peer host;
  auto g = running_guest(host, config(2, 1, 4));
  vask_session_set_sim_tick(g->s, 100);
  struct Case {
    // A request of 30 is cut to 20 and a request of 1 is raised to 2. Each is announced for tick
    // 116, 16 ahead of the sim tick, which gives the peer time to hear of it. The second request
    // replaces the first while that is still pending.
    int asked;
    uint8_t announced;
  } cases[] = {{30, 20}, {1, 2}};
  for (const Case& k : cases) {
    EXPECT_EQ(vask_session_request_delay_change(g->s, k.asked), 1);
    auto syncs = decode_all(host.drain(), VASK_MSG_DELAY_SYNC);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].delay, k.announced);
    EXPECT_EQ(syncs[0].apply_tick, 116u);
  }
  s_clock += 49;
  vask_session_pump(g->s);
  EXPECT_TRUE(decode_all(host.drain(), VASK_MSG_DELAY_SYNC).empty());
  s_clock += 1;
  vask_session_pump(g->s);  // repeated every 50 ms while pending
  EXPECT_EQ(decode_all(host.drain(), VASK_MSG_DELAY_SYNC).size(), 1u);
  // One tick short of the change: the old delay of 4 still holds at 115, and advancing to 116
  // commits the 2 of the later request.
  vask_session_set_sim_tick(g->s, 115);
  EXPECT_EQ(vask_session_committed_delay(g->s), 4);
  vask_session_advance(g->s);
  EXPECT_EQ(vask_session_committed_delay(g->s), 2);
  EXPECT_EQ(vask_session_request_delay_change(g->s, 2), 0);  // nothing to change

  // From a peer: ahead it becomes pending, already passed it commits now.
  inject(host, *g, {delay_sync(8, 130)});
  EXPECT_EQ(vask_session_committed_delay(g->s), 2);
  EXPECT_EQ(g->s->delay_pending, 1);
  // Tick 50 has long passed at sim tick 116, so this delay is taken at once. It also cancels the
  // pending change to 8, which would otherwise override it at tick 130.
  inject(host, *g, {delay_sync(6, 50)});
  EXPECT_EQ(vask_session_committed_delay(g->s), 6);
  EXPECT_EQ(g->s->delay_pending, 0);
  inject(host, *g, {delay_sync(60, 50)});  // no delay a peer can ask for
  EXPECT_EQ(vask_session_committed_delay(g->s), 6);
}

TEST_F(Session, AdmissionGoesOnThroughARaisedDelay) {
  auto h = make_seat(config(2, 0, 2));
  auto g = make_seat(config(2, 1, 2));
  ASSERT_EQ(vask_session_start_lan(h->s, loopback_text(h->port).c_str(), loopback_text(g->port).c_str()), 0);
  ASSERT_EQ(vask_session_start_lan(g->s, loopback_text(g->port).c_str(), loopback_text(h->port).c_str()), 0);
  std::vector<Seat*> seats = {h.get(), g.get()};
  ASSERT_TRUE(admit_ticks(seats, 20, 2000));
  // Raising the delay from 2 to 7 opens a hole. If the change applies at tick A, the last input
  // sampled before it was for A+1 and the next one is for A+7. The five ticks between need the
  // same inputs on both seats, or admission would stall there or the rows would differ.
  ASSERT_EQ(vask_session_request_delay_change(h->s, 7), 1);
  ASSERT_TRUE(admit_ticks(seats, 100, 5000));
  EXPECT_EQ(vask_session_committed_delay(h->s), 7);
  // Only the host asked for the change; the guest got it from the announcement.
  EXPECT_EQ(vask_session_committed_delay(g->s), 7);
  expect_same_rows(*h, *g, 100);
  EXPECT_EQ(vask_session_input_desync(h->s, nullptr, nullptr, nullptr), 0);
}

// ---- side channels -----------------------------------------------------------------

TEST_F(Session, SideChannelsQueueTheLatestAndLoseWhatDoesNotFit) {
  Peer host;
  auto g = running_guest(host, config(2, 1, 2));
  inject(host, *g, {modset(0, "mods:abc")});
  char small[8], big[64];
  // Failing for lack of room still uses up the text, as the second take with a large buffer shows.
  EXPECT_EQ(vask_session_take_modset(g->s, small, sizeof small), 0);  // 8 bytes and NUL: lost
  EXPECT_EQ(vask_session_take_modset(g->s, big, sizeof big), 0);
  // Only the latest text of the peer is kept, and the one carrying the receiver's own slot does
  // not replace it.
  inject(host, *g, {modset(0, "first"), modset(0, "second"), modset(1, "own slot")});
  EXPECT_EQ(vask_session_take_modset(g->s, nullptr, 0), 0);  // nothing consumed
  EXPECT_EQ(vask_session_take_modset(g->s, big, sizeof big), 1);
  EXPECT_STREQ(big, "second");

  // One more than the queue holds. The number i travels in the field read back as w, so the values
  // left must be 1 to 32, with 0 pushed out.
  for (uint32_t i = 0; i < 33; i++) {
    uint8_t buf[64];
    host.send(g->port, encoded(vask_proto_encode_sio_multi_xfer(buf, sizeof buf, kMagic, kSid, 0, uint8_t(i), i, 1, 2),
                               buf));
  }
  // Sends nothing and only makes the session take in the 33 datagrams, which fit in the budget of
  // one pump.
  inject(host, *g, {});
  uint32_t w = 0, n = 0;
  while (vask_session_poll_sio_multi_xfer(g->s, nullptr, &w, nullptr, nullptr)) {
    EXPECT_EQ(w, n + 1) << "the oldest gives way";
    n++;
  }
  EXPECT_EQ(n, 32u);

  uint8_t buf[64];
  inject(host, *g,
         {encoded(vask_proto_encode_modset_ack(buf, sizeof buf, kMagic, kSid, 3, 7, "ok three"), buf),
          encoded(vask_proto_encode_modset_ack(buf, sizeof buf, kMagic, kSid, 0, 5, "ok zero"), buf)});
  uint8_t status = 0;
  // The acknowledgement of slot 0 comes out first although that of slot 3 was sent first. With
  // room for 4 bytes the text is cut to three characters and a NUL and still counts as taken,
  // unlike the mod set text above.
  EXPECT_EQ(vask_session_take_modset_ack(g->s, &status, small, 4), 1);
  EXPECT_EQ(status, 5);
  EXPECT_STREQ(small, "ok ");
  EXPECT_EQ(g->s->rb_last_take_from, 0);
  EXPECT_EQ(vask_session_take_modset_ack(g->s, &status, big, sizeof big), 1);
  EXPECT_STREQ(big, "ok three");
  EXPECT_EQ(g->s->rb_last_take_from, 3);
  EXPECT_EQ(vask_session_take_modset_ack(g->s, &status, big, sizeof big), 0);
}

// ---- a bounded soak ------------------------------------------------------------------

TEST_F(Session, AThreeSeatHubAdmitsTheSameRowsOnALossyLink) {
  // Set before any seat is made, so that all three sessions run under the simulated latency and
  // loss.
  setenv("VASK_SIM_LATENCY_MS", "20", 1);
  setenv("VASK_SIM_LOSS_PCT", "30", 1);
  testing::internal::CaptureStderr();  // the simulator's lines
  auto h = make_seat(config(3, 0, 4));
  auto g1 = make_seat(config(3, 1, 4));
  auto g2 = make_seat(config(3, 2, 4));
  ASSERT_EQ(vask_session_start_lan_hub(h->s, loopback_text(h->port).c_str()), 0);
  for (Seat* g : {g1.get(), g2.get()})
    ASSERT_EQ(vask_session_start_lan(g->s, loopback_text(g->port).c_str(), loopback_text(h->port).c_str()), 0);
  std::vector<Seat*> seats = {h.get(), g1.get(), g2.get()};
  // Two limits keep a stuck run from hanging: 120 s of real time, and 600 s on the injected clock,
  // which starts at 1000.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline && s_clock < 1000 + 600000) {
    step(seats);
    done = true;
    for (Seat* p : seats) done = done && p->published.size() >= 2000;
  }
  // Fetched before the assertion on purpose: a fatal failure returns at once and would leave
  // stderr captured.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << "simulated ms " << s_clock - 1000;
  // Proves that the link really was disturbed; on a perfect link the comparison of rows would say
  // little.
  EXPECT_NE(err.find("LINK SIMULATOR ENGAGED"), std::string::npos);
  EXPECT_EQ(err.find("OVERFLOW"), std::string::npos);
  expect_same_rows(*h, *g1, 2000);
  // Both guests are compared with the host, which also shows that they agree with each other as
  // far as all three went.
  expect_same_rows(*h, *g2, 2000);
  for (Seat* p : seats) EXPECT_EQ(vask_session_input_desync(p->s, nullptr, nullptr, nullptr), 0);
}

}  // namespace
