// The session transport on 127.0.0.1: a LAN peer learned from traffic and
// then filtered, the LAN hub's learning and forwarding (and what it refuses
// to learn from or forward), the ICE hub with fake agents, the input rings,
// and the link simulator on an injected clock.
#include "net/vask/vask_address.h"
#include "net/vask/vask_netsim.h"
#include "net/vask/vask_transport.h"
#include "tests/net/vask_loopback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMagic = kVaskProtoMagic;
constexpr uint32_t kSid = 0x00C0FFEEu;
using vask_test::Bytes;
using vask_test::kLoopback;
using vask_test::loopback_text;
using vask_test::free_port;
using vask_test::Peer;

// A HELLO from a slot; the delay byte tells datagrams apart.
Bytes hello(uint8_t slot, uint8_t id, uint32_t sid = kSid, uint32_t magic = kMagic) {
  Bytes b(32);
  b.resize(size_t(vask_proto_encode_hello(b.data(), b.size(), magic, sid, slot, 4, id)));
  return b;
}

// The next datagram the transport delivers, waiting up to a second.
Bytes recv_wait(vask_transport* t) {
  uint8_t buf[kVaskMaxDatagramBytes];
  for (int i = 0; i < 100; i++) {
    int n = vask_transport_recv(t, buf, sizeof buf);
    if (n > 0) return Bytes(buf, buf + n);
    if (n < 0) return {};
    vask_os_poll_recv(t->socket, 10);
  }
  return {};
}

// "Nothing else arrived at p": a marker sent to p straight from another
// socket must be the next datagram it reads.
void expect_nothing_queued(const Peer& p, const char* what) {
  Peer marker;
  const Bytes m = {'M', 'A', 'R', 'K'};
  marker.send(p.port, m);
  EXPECT_EQ(p.recv(), m) << what;
}

// Each test starts with the simulator switched off.
void clear_sim_env() {
  for (const char* v : {"VASK_SIM_LATENCY_MS", "VASK_SIM_LOSS_PCT", "VASK_SIM_JITTER_MS", "VASK_SIM_SEED"})
    unsetenv(v);
}

struct Transport {
  vask_transport t;
  Transport() {
    clear_sim_env();
    vask_transport_init(&t);
  }
  ~Transport() { vask_transport_shutdown(&t); }
};

TEST(VaskTransport, LanPeerIsLearnedFromTrafficThenOthersAreDropped) {
  Transport tr;
  vask_transport* t = &tr.t;
  int port = free_port();
  ASSERT_EQ(vask_transport_start_lan(t, loopback_text(port).c_str(), nullptr), 0);
  EXPECT_EQ(t->learn_peer, 1);
  EXPECT_EQ(vask_transport_send(t, hello(0, 1).data(), 18), -1);  // no peer yet
  Peer a, b;
  a.send(port, hello(1, 1));
  EXPECT_EQ(recv_wait(t), hello(1, 1));
  b.send(port, hello(1, 2));
  EXPECT_EQ(recv_wait(t), hello(1, 2));
  EXPECT_TRUE(t->pending_valid);
  EXPECT_TRUE(vask_sockaddr_same(t->pending_peer, b.addr()));  // the latest source
  a.send(port, hello(1, 3));
  EXPECT_EQ(recv_wait(t), hello(1, 3));
  vask_transport_accept_pending_peer(t);
  ASSERT_EQ(t->has_peer, 1);
  EXPECT_TRUE(vask_sockaddr_same(t->peer, a.addr()));
  EXPECT_EQ(t->pending_valid, 0);

  b.send(port, hello(1, 4));  // dropped silently
  a.send(port, hello(1, 5));
  EXPECT_EQ(recv_wait(t), hello(1, 5));
  EXPECT_EQ(vask_transport_send(t, hello(0, 6).data(), 18), 18);
  EXPECT_EQ(a.recv(), hello(0, 6));
  expect_nothing_queued(b, "the dropped peer hears nothing");
}

TEST(VaskTransport, LanStartWithAPeerFiltersAndRefusesBadEndpoints) {
  Transport tr;
  vask_transport* t = &tr.t;
  Peer a, b;
  int port = free_port();
  ASSERT_EQ(vask_transport_start_lan(t, loopback_text(port).c_str(), loopback_text(a.port).c_str()), 0);
  EXPECT_EQ(t->has_peer, 1);
  EXPECT_EQ(t->learn_peer, 0);
  b.send(port, hello(1, 1));
  a.send(port, hello(1, 2));
  EXPECT_EQ(recv_wait(t), hello(1, 2));
  EXPECT_EQ(vask_transport_send(t, hello(0, 3).data(), 18), 18);
  EXPECT_EQ(a.recv(), hello(0, 3));

  for (const char* bad : {"127.0.0.1:0", "127.0.0.1", "127.0.0.1:99999"}) {
    EXPECT_EQ(vask_transport_start_lan(t, loopback_text(port).c_str(), bad), -1) << bad;
    EXPECT_EQ(t->mode, 0) << bad;
    EXPECT_FALSE(vask_os_socket_valid(t->socket)) << bad;
  }
  EXPECT_EQ(vask_transport_start_lan(t, "no-port", nullptr), -1);
  EXPECT_EQ(vask_transport_start_lan(t, nullptr, nullptr), -1);
  // A port held by a socket without address reuse cannot be shared.
  EXPECT_EQ(vask_transport_start_lan(t, loopback_text(a.port).c_str(), nullptr), -1);
  EXPECT_EQ(vask_transport_send(t, hello(0, 1).data(), 18), -1);  // mode 0
  uint8_t buf[64];
  EXPECT_EQ(vask_transport_recv(t, buf, sizeof buf), -1);
  EXPECT_EQ(vask_transport_recv(t, buf, 0), -1);
}

TEST(VaskTransport, LanHubLearnsGuestsOnlyFromItsSessionAndForwardsToTheOthers) {
  Transport tr;
  vask_transport* t = &tr.t;
  int port = free_port();
  ASSERT_EQ(vask_transport_start_lan_hub(t, loopback_text(port).c_str(), kMagic, kSid), 0);
  EXPECT_EQ(vask_transport_send(t, hello(0, 1).data(), 18), 0);  // nobody yet
  Peer g1, g3, stranger;

  g1.send(port, hello(1, 10));
  EXPECT_EQ(recv_wait(t), hello(1, 10));
  ASSERT_TRUE(t->guest_present[1]);
  g3.send(port, hello(3, 11));
  EXPECT_EQ(recv_wait(t), hello(3, 11));
  ASSERT_TRUE(t->guest_present[3]);
  EXPECT_EQ(g1.recv(), hello(3, 11));  // forwarded to the other guest
  expect_nothing_queued(g3, "no echo to the sender");

  EXPECT_EQ(vask_transport_send(t, hello(0, 12).data(), 18), 18);
  EXPECT_EQ(g1.recv(), hello(0, 12));
  EXPECT_EQ(g3.recv(), hello(0, 12));

  g1.send(port, hello(1, 13));
  EXPECT_EQ(recv_wait(t), hello(1, 13));
  EXPECT_EQ(g3.recv(), hello(1, 13));
  expect_nothing_queued(g1, "no echo to the sender");

  // START and DELAY_SYNC carry no slot byte: byte 10 of these is tick 1 and
  // delay 3. From a stranger neither is taken; neither moves seat 1 or 3.
  Bytes start(32), delay(32);
  start.resize(size_t(vask_proto_encode_start(start.data(), start.size(), kMagic, kSid, 1)));
  delay.resize(size_t(vask_proto_encode_delay_sync(delay.data(), delay.size(), kMagic, kSid, 3, 50)));
  stranger.send(port, start);
  stranger.send(port, delay);
  g1.send(port, hello(1, 14));
  EXPECT_EQ(recv_wait(t), hello(1, 14)) << "the stranger's datagrams were not taken";
  EXPECT_EQ(g3.recv(), hello(1, 14));
  EXPECT_TRUE(vask_sockaddr_same(t->guest_addr[1], g1.addr()));
  EXPECT_TRUE(vask_sockaddr_same(t->guest_addr[3], g3.addr()));
  // From a known guest a delay change travels on.
  g3.send(port, delay);
  EXPECT_EQ(recv_wait(t), delay);
  EXPECT_EQ(g1.recv(), delay);

  // Nothing of these is taken, teaches a seat or goes on to the guests: a
  // datagram too short for the header, one of another session or protocol,
  // one naming the host's slot, one naming a bound seat from elsewhere
  // (a stranger's BYE or HELLO for seat 1), and one that is no HELLO for an
  // unbound seat.
  Bytes bye1(32), ready2(32);
  bye1.resize(size_t(vask_proto_encode_bye(bye1.data(), bye1.size(), kMagic, kSid, 1)));
  ready2.resize(size_t(vask_proto_encode_ready(ready2.data(), ready2.size(), kMagic, kSid, 2)));
  const Bytes ten(10, 0x4B);
  const Bytes refused[] = {ten, hello(2, 20, kSid + 1), hello(2, 21, kSid, kMagic + 1), hello(0, 22), bye1, hello(1, 24),
                           ready2};
  for (const Bytes& d : refused) stranger.send(port, d);
  g3.send(port, hello(3, 15));
  EXPECT_EQ(recv_wait(t), hello(3, 15)) << "a refused datagram was taken";
  EXPECT_EQ(g1.recv(), hello(3, 15));
  for (int s : {0, 2, 4, 5, 6, 7}) EXPECT_FALSE(t->guest_present[s]) << s;
  EXPECT_TRUE(vask_sockaddr_same(t->guest_addr[1], g1.addr()));
  EXPECT_GE(t->drops.stranger, 4u);
  expect_nothing_queued(g1, "nothing refused was forwarded");
  expect_nothing_queued(g3, "nothing refused was forwarded");

  // A HELLO of the session binds its unbound seat.
  stranger.send(port, hello(2, 23));
  EXPECT_EQ(recv_wait(t), hello(2, 23));
  EXPECT_TRUE(t->guest_present[2]);
  EXPECT_EQ(g1.recv(), hello(2, 23));
  EXPECT_EQ(g3.recv(), hello(2, 23));
}

// Keyed datagrams as a peer of the match seals them.
vask_auth_key test_key(const char* text = "a match key both sides hold") {
  vask_auth_key k;
  EXPECT_EQ(vask_auth_key_from_text(text, std::strlen(text), &k), 0);
  return k;
}

Bytes sealed(const Bytes& m, uint8_t slot, uint32_t seq, const vask_auth_key& k = test_key()) {
  Bytes b(m);
  b.resize(m.size() + kVaskAuthTrailerBytes);
  EXPECT_EQ(vask_auth_seal(&k, b.data(), m.size(), b.size(), slot, seq), int(b.size()));
  return b;
}

Bytes bye(uint8_t slot) {
  Bytes b(32);
  b.resize(size_t(vask_proto_encode_bye(b.data(), b.size(), kMagic, kSid, slot)));
  return b;
}

TEST(VaskTransport, KeyedHubBindsSeatsToTheirHelloAndDropsForgeriesReplaysAndReflections) {
  Transport tr;
  vask_transport* t = &tr.t;
  const vask_auth_key key = test_key();
  vask_transport_set_key(t, &key, 0);
  int port = free_port();
  ASSERT_EQ(vask_transport_start_lan_hub(t, loopback_text(port).c_str(), kMagic, kSid), 0);
  Peer g1, g2, stranger;

  // No seat is bound by anything but an authenticated HELLO.
  g1.send(port, hello(1, 1));                                    // no code
  g1.send(port, sealed(hello(1, 2), 1, 5, test_key("another")));  // another key
  g1.send(port, sealed(bye(1), 1, 6));                           // no HELLO
  g1.send(port, sealed(hello(1, 3), 1, 7));
  EXPECT_EQ(recv_wait(t), hello(1, 3)) << "the message comes out without its trailer";
  EXPECT_EQ(t->drops.unauthenticated, 2u);
  EXPECT_EQ(t->drops.stranger, 1u);
  ASSERT_TRUE(t->guest_present[1]);
  g2.send(port, sealed(hello(2, 4), 2, 100));
  EXPECT_EQ(recv_wait(t), hello(2, 4));
  const Bytes forwarded = g1.recv();
  EXPECT_EQ(forwarded, sealed(hello(2, 4), 2, 100)) << "a hub forwards the datagram as sealed";

  // A stranger's attacks change nothing: unkeyed BYE and HELLO for seat 1,
  // a replay of seat 2's datagram, a forged slot byte on a captured one,
  // the host's own datagram reflected back, a datagram of seat 1 from a
  // new address that is older than what seat 1 sent.
  ASSERT_EQ(vask_transport_send(t, hello(0, 9).data(), 18), 18);
  const Bytes own = g1.recv();
  EXPECT_EQ(own.size(), 18 + kVaskAuthTrailerBytes);
  EXPECT_EQ(g2.recv(), own);
  Bytes slot_changed = forwarded;
  slot_changed[10] = 1;
  const Bytes attacks[] = {bye(1), hello(1, 10), forwarded, slot_changed, own, sealed(bye(1), 1, 6)};
  for (const Bytes& d : attacks) stranger.send(port, d);
  g1.send(port, sealed(hello(1, 11), 1, 8));
  EXPECT_EQ(recv_wait(t), hello(1, 11)) << "no attack was taken";
  EXPECT_TRUE(vask_sockaddr_same(t->guest_addr[1], g1.addr()));
  EXPECT_TRUE(vask_sockaddr_same(t->guest_addr[2], g2.addr()));
  EXPECT_EQ(t->drops.unauthenticated, 2u + 4u);
  EXPECT_EQ(t->drops.replayed, 1u);
  EXPECT_EQ(t->drops.stranger, 2u);
  EXPECT_EQ(g2.recv(), sealed(hello(1, 11), 1, 8));
  expect_nothing_queued(g2, "no attack was forwarded");

  // A fresh datagram of seat 1 from a new address moves the seat (a NAT
  // rebinding); the old address is heard no more.
  Peer moved;
  moved.send(port, sealed(hello(1, 12), 1, 9));
  EXPECT_EQ(recv_wait(t), hello(1, 12));
  EXPECT_TRUE(vask_sockaddr_same(t->guest_addr[1], moved.addr()));
  EXPECT_EQ(g2.recv(), sealed(hello(1, 12), 1, 9));

  // Another socket cannot bind the match's port beside it, not even one
  // asking for address reuse.
  vask_socket_t other = vask_os_socket_create_dgram();
  vask_os_setsockopt_reuseaddr(other, 1);
  vask_sockaddr_in a = plat_sockaddr_in_make(kLoopback, uint16_t(port));
  EXPECT_NE(vask_os_bind(other, &a), 0);
  vask_os_socket_destroy(&other);
}

TEST(VaskTransport, KeyedPeerLearnsOnlyAnAuthenticatedHelloAndMovesOnlyOnTheOtherSidesFreshDatagram) {
  Transport tr;
  vask_transport* t = &tr.t;
  const vask_auth_key key = test_key();
  vask_transport_set_key(t, &key, 1);  // a guest of a hub, learning its host
  int port = free_port();
  ASSERT_EQ(vask_transport_start_lan(t, loopback_text(port).c_str(), nullptr), 0);
  Peer host, echo;
  // An impostor echoing this guest's own datagrams, with or without its
  // slot byte changed, never becomes the peer.
  echo.send(port, sealed(hello(1, 1), 1, 20));
  Bytes changed = sealed(hello(1, 1), 1, 21);
  changed[10] = 0;
  echo.send(port, changed);
  host.send(port, sealed(hello(0, 2), 0, 30));
  EXPECT_EQ(recv_wait(t), hello(0, 2));
  ASSERT_TRUE(t->has_peer);
  EXPECT_TRUE(vask_sockaddr_same(t->peer, host.addr()));
  EXPECT_EQ(t->drops.unauthenticated, 2u);
  ASSERT_EQ(vask_transport_send(t, hello(1, 3).data(), 18), 18);
  EXPECT_EQ(host.recv().size(), 18 + kVaskAuthTrailerBytes);

  // Seat 2's datagram forwarded by the hub comes from the host's address;
  // from anywhere else, even fresh, it does not move the peer; nor does a
  // replay of the host's own from elsewhere.
  host.send(port, sealed(hello(2, 4), 2, 40));
  EXPECT_EQ(recv_wait(t), hello(2, 4));
  echo.send(port, sealed(hello(2, 5), 2, 41));
  echo.send(port, sealed(hello(0, 6), 0, 30));
  host.send(port, sealed(hello(0, 7), 0, 31));
  EXPECT_EQ(recv_wait(t), hello(0, 7));
  EXPECT_TRUE(vask_sockaddr_same(t->peer, host.addr()));
  EXPECT_EQ(t->drops.stranger, 1u);
  EXPECT_EQ(t->drops.replayed, 1u);
  // Reordered datagrams of the window still pass once; a copy does not.
  host.send(port, sealed(hello(0, 8), 0, 29));
  host.send(port, sealed(hello(0, 8), 0, 29));
  host.send(port, sealed(hello(0, 9), 0, 32));
  EXPECT_EQ(recv_wait(t), hello(0, 8));
  EXPECT_EQ(recv_wait(t), hello(0, 9));
  EXPECT_EQ(t->drops.replayed, 2u);

  // The host's fresh datagram from a new address moves the peer.
  Peer host_moved;
  host_moved.send(port, sealed(hello(0, 10), 0, 33));
  EXPECT_EQ(recv_wait(t), hello(0, 10));
  EXPECT_TRUE(vask_sockaddr_same(t->peer, host_moved.addr()));

  // The key and the counts survive a restart of the transport.
  ASSERT_EQ(vask_transport_start_lan(t, loopback_text(port).c_str(), loopback_text(host.port).c_str()), 0);
  EXPECT_TRUE(t->keyed);
  EXPECT_EQ(t->drops.replayed, 2u);
  vask_transport_forget_key(t);
  EXPECT_FALSE(t->keyed);
}

TEST(VaskAuth, SealOpensOnlyUnderTheSameKeyAndUnchangedBytes) {
  const vask_auth_key k = test_key();
  const Bytes m = hello(3, 7);
  const Bytes d = sealed(m, 3, 0x01020304u, k);
  uint8_t slot = 0;
  uint32_t seq = 0;
  EXPECT_EQ(vask_auth_open(&k, d.data(), d.size(), &slot, &seq), int(m.size()));
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(seq, 0x01020304u);
  for (size_t i = 0; i < d.size(); i++) {
    Bytes bad = d;
    bad[i] ^= 0x10;
    EXPECT_EQ(vask_auth_open(&k, bad.data(), bad.size(), &slot, &seq), -1) << "byte " << i;
  }
  const vask_auth_key other = test_key("not the key");
  EXPECT_EQ(vask_auth_open(&other, d.data(), d.size(), &slot, &seq), -1);
  EXPECT_EQ(vask_auth_open(&k, d.data(), d.size() - 1, &slot, &seq), -1);
  EXPECT_EQ(vask_auth_open(&k, d.data(), 18 + kVaskAuthTrailerBytes - 1, &slot, &seq), -1);
  // The largest message the session builds fits one datagram sealed.
  uint8_t chunk[kVaskMaxDatagramBytes];
  uint8_t data[kVaskStateChunkMaxBytes] = {};
  const int n = vask_proto_encode_state_chunk(chunk, sizeof chunk, kMagic, kSid, 0, 1, 0, data, sizeof data);
  ASSERT_GT(n, 0);
  EXPECT_GT(vask_auth_seal(&k, chunk, size_t(n), sizeof chunk, 0, 1), 0);
  vask_auth_key empty;
  EXPECT_EQ(vask_auth_key_from_text("", 0, &empty), -1);
  EXPECT_EQ(vask_auth_key_from_text(std::string(kVaskMatchKeyTextMax + 1, 'k').c_str(), kVaskMatchKeyTextMax + 1, &empty), -1);

  // The window: newest only above everything taken; a sequence is taken once;
  // 64 behind the highest is too old.
  vask_auth_window w{};
  EXPECT_TRUE(vask_auth_window_fresh(&w, 5) && vask_auth_window_newest(&w, 5));
  vask_auth_window_take(&w, 100);
  EXPECT_FALSE(vask_auth_window_fresh(&w, 100));
  EXPECT_TRUE(vask_auth_window_fresh(&w, 99));
  EXPECT_FALSE(vask_auth_window_newest(&w, 99));
  vask_auth_window_take(&w, 99);
  EXPECT_FALSE(vask_auth_window_fresh(&w, 99));
  EXPECT_FALSE(vask_auth_window_fresh(&w, 36));
  EXPECT_TRUE(vask_auth_window_fresh(&w, 37));
  vask_auth_window_take(&w, 300);
  EXPECT_FALSE(vask_auth_window_fresh(&w, 100));
  EXPECT_TRUE(vask_auth_window_newest(&w, 301));
}

// An ICE agent stand-in: datagrams waiting to be taken, and those sent.
struct FakeAgent {
  std::deque<Bytes> inbox;
  std::vector<Bytes> sent;
};
int fake_send(void* ctx, const uint8_t* d, size_t n) {
  static_cast<FakeAgent*>(ctx)->sent.emplace_back(d, d + n);
  return int(n);
}
int fake_recv(void* ctx, uint8_t* buf, size_t size, size_t* len) {
  FakeAgent* a = static_cast<FakeAgent*>(ctx);
  if (a->inbox.empty()) return 1;
  Bytes d = a->inbox.front();
  a->inbox.pop_front();
  *len = d.size() < size ? d.size() : size;
  std::memcpy(buf, d.data(), *len);
  return 0;
}

TEST(VaskTransport, IceHubAlternatesSlotsAndForwardsBetweenGuests) {
  setenv("VASK_SIM_LATENCY_MS", "100", 1);  // never used by the ICE hub
  vask_transport t;
  vask_transport_init(&t);
  FakeAgent a2, a5;
  void* ctx[kVaskSlots] = {};
  EXPECT_EQ(vask_transport_start_ice_hub(&t, fake_send, fake_recv, ctx), -1);  // no guest
  ctx[2] = &a2;
  ctx[5] = &a5;
  EXPECT_EQ(vask_transport_start_ice_hub(&t, nullptr, fake_recv, ctx), -1);
  ASSERT_EQ(vask_transport_start_ice_hub(&t, fake_send, fake_recv, ctx), 0);
  a2.inbox = {hello(2, 1), Bytes(10, 0), hello(2, 2)};
  a5.inbox = {hello(5, 1), hello(5, 2)};
  const Bytes order[] = {hello(2, 1), hello(5, 1), hello(2, 2), hello(5, 2)};
  for (const Bytes& want : order) EXPECT_EQ(recv_wait(&t), want);
  uint8_t buf[64];
  EXPECT_EQ(vask_transport_recv(&t, buf, sizeof buf), 0);
  EXPECT_EQ(t.netsim, nullptr);
  EXPECT_TRUE(t.guest_present[2] && t.guest_present[5]);
  EXPECT_EQ(a5.sent, (std::vector<Bytes>{hello(2, 1), hello(2, 2)}));  // the short one was discarded
  EXPECT_EQ(a2.sent, (std::vector<Bytes>{hello(5, 1), hello(5, 2)}));
  EXPECT_EQ(vask_transport_send(&t, hello(0, 3).data(), 18), 18);
  EXPECT_EQ(a2.sent.back(), hello(0, 3));
  EXPECT_EQ(a5.sent.back(), hello(0, 3));
  vask_transport_shutdown(&t);
  EXPECT_EQ(t.mode, 0);
  EXPECT_EQ(t.hub_ctx[2], nullptr);

  // One agent: the session sets mode 2 with its bridges.
  FakeAgent one;
  t.mode = 2;
  t.send_fn = fake_send;
  t.recv_fn = fake_recv;
  t.ice_ctx = &one;
  one.inbox = {hello(1, 9)};
  EXPECT_EQ(vask_transport_send(&t, hello(0, 8).data(), 18), 18);
  EXPECT_EQ(one.sent, (std::vector<Bytes>{hello(0, 8)}));
  EXPECT_EQ(vask_transport_recv(&t, buf, sizeof buf), 0);  // the simulator holds it back
  vask_transport_shutdown(&t);
  clear_sim_env();
}

vask_input_entry entry(uint32_t tick, uint8_t valid) {
  vask_input_entry e{};
  e.tick = tick;
  e.length = 2;
  e.payload[0] = uint8_t(tick);
  e.valid = valid;
  return e;
}

TEST(VaskRing, HoldsOnlyTheExactTickOfEachIndex) {
  static vask_ring r;
  vask_ring_clear(&r);
  vask_input_entry out{};
  EXPECT_EQ(vask_ring_highest_valid(&r), 0u);
  vask_input_entry two = entry(2, 1);
  vask_ring_store(&r, &two);
  EXPECT_EQ(vask_ring_get(&r, 130, &out), 0);  // index 2 holds tick 2
  ASSERT_EQ(vask_ring_get(&r, 2, &out), 1);
  EXPECT_EQ(out.payload[0], 2);
  vask_input_entry ghost = entry(130, 0);
  vask_ring_store(&r, &ghost);  // invalid: ignored
  EXPECT_EQ(vask_ring_get(&r, 2, &out), 1);
  vask_input_entry later = entry(130, 1);
  vask_ring_store(&r, &later);
  EXPECT_EQ(vask_ring_get(&r, 2, &out), 0);
  EXPECT_EQ(vask_ring_get(&r, 130, &out), 1);
  vask_input_entry high = entry(0xFFFFFFF0u, 1), low = entry(7, 1);
  vask_ring_store(&r, &high);
  vask_ring_store(&r, &low);
  EXPECT_EQ(vask_ring_highest_valid(&r), 0xFFFFFFF0u);  // unsigned comparison
  EXPECT_EQ(vask_ring_highest_valid(nullptr), 0u);
  vask_ring_clear(&r);
  EXPECT_EQ(vask_ring_get(&r, 7, &out), 0);
}

// ---- the link simulator -------------------------------------------------------

uint64_t s_now = 0;
uint64_t test_now() { return s_now; }

using Env = std::vector<std::pair<const char*, const char*>>;

// The simulator's environment, and the library's clock at 1000 ms until
// the end of the scope.
struct SimClock {
  explicit SimClock(const Env& env) {
    clear_sim_env();
    for (auto [k, v] : env) setenv(k, v, 1);
    s_now = 1000;
    vask_os_set_clock_for_test(test_now);
  }
  ~SimClock() {
    vask_os_set_clock_for_test(nullptr);
    clear_sim_env();
  }
};

TEST(VaskNetsim, LatencyDeliversAtTheDueTimeAndNotBefore) {
  SimClock clock(Env{{"VASK_SIM_LATENCY_MS", "100"}});
  testing::internal::CaptureStderr();
  vask_netsim* sim = vask_netsim_create();
  ASSERT_NE(sim, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "vask: *** LINK SIMULATOR ENGAGED *** +100ms recv delay, +/-0ms jitter, 0% loss"),
            std::string::npos);
  vask_sockaddr_in src = plat_sockaddr_in_make(kLoopback, 4242), got{};
  const uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  EXPECT_EQ(vask_netsim_hold(sim, a, sizeof a, &src), 1);
  s_now = 1010;
  EXPECT_EQ(vask_netsim_hold(sim, b, sizeof b, nullptr), 1);
  uint8_t buf[16];
  s_now = 1099;
  EXPECT_EQ(vask_netsim_due(sim, buf, sizeof buf, &got), 0u);
  s_now = 1200;  // both due: the earlier first
  ASSERT_EQ(vask_netsim_due(sim, buf, sizeof buf, &got), 3u);
  EXPECT_TRUE(vask_sockaddr_same(got, src));
  ASSERT_EQ(vask_netsim_due(sim, buf, sizeof buf, &got), 2u);
  EXPECT_EQ(vask_sockaddr_ipv4(got), 0u);  // no source was known
  EXPECT_EQ(vask_netsim_due(sim, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(sim->held, 2u);
  EXPECT_EQ(sim->peak_queue, 2u);
  EXPECT_EQ(sim->queue, 0u);

  // Nothing is taken outside 1..1200 bytes; a datagram too big for the
  // caller is reported as the caller's fault and freed.
  uint8_t big[1201] = {};
  EXPECT_EQ(vask_netsim_hold(sim, big, 1201, nullptr), 0);
  EXPECT_EQ(vask_netsim_hold(sim, big, 0, nullptr), 0);
  EXPECT_EQ(vask_netsim_hold(sim, big, 1200, nullptr), 1);
  s_now = 1300;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vask_netsim_due(sim, buf, sizeof buf, nullptr), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dropping a 1200-byte datagram into a 16-byte buffer"),
            std::string::npos);
  EXPECT_EQ(sim->queue, 0u);

  // The status line comes back every ten seconds of receiving.
  testing::internal::CaptureStderr();
  s_now = 1000 + 9999;
  vask_netsim_heartbeat(sim);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  s_now = 1000 + 10000;
  vask_netsim_heartbeat(sim);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("held=3 dropped=0 overflow=0 queue=0/256"),
            std::string::npos);
  testing::internal::CaptureStderr();
  vask_netsim_destroy(sim);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vask: link simulator released — held=3 dropped=0 overflow=0 peak queue=2\n");
}

TEST(VaskNetsim, JitterStaysWithinItsBoundsAndRepeatsWithTheSeed) {
  auto due_times = [](const char* seed) {
    SimClock clock(Env{{"VASK_SIM_LATENCY_MS", "50"}, {"VASK_SIM_JITTER_MS", "20"}, {"VASK_SIM_SEED", seed}});
    testing::internal::CaptureStderr();
    vask_netsim* sim = vask_netsim_create();
    std::vector<uint64_t> due;
    const uint8_t d = 1;
    for (int i = 0; i < 200 && sim; i++) {
      vask_netsim_hold(sim, &d, 1, nullptr);
      due.push_back(sim->slots[i].due_ms);
    }
    vask_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
    return due;
  };
  std::vector<uint64_t> a = due_times("7");
  ASSERT_EQ(a.size(), 200u);
  uint64_t lo = a[0], hi = a[0];
  for (uint64_t t : a) {
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  EXPECT_GE(lo, 1030u);
  EXPECT_LE(hi, 1070u);
  EXPECT_LT(lo, 1040u);  // the spread is used, not just its middle
  EXPECT_GT(hi, 1060u);
  EXPECT_EQ(due_times("7"), a);
  EXPECT_NE(due_times("8"), a);
}

TEST(VaskNetsim, SettingsOutOfRangeAreClampedOrRefused) {
  struct Case {
    Env env;
    bool created;
    uint32_t latency, jitter, loss;
    const char* line;  // printed before the engaged line, or ""
  } cases[] = {
      {{{"VASK_SIM_LOSS_PCT", "95"}},
       true,
       0,
       0,
       90,
       "vask: VASK_SIM_LOSS_PCT=95 clamped to 90 — above that the handshakes never complete and the run measures "
       "nothing\n"},
      {{{"VASK_SIM_LATENCY_MS", "2500"}},
       false,
       0,
       0,
       0,
       "vask: VASK_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling — refusing to engage (a hold that long is "
       "indistinguishable from a hung link)\n"},
      {{{"VASK_SIM_LATENCY_MS", "100"}, {"VASK_SIM_JITTER_MS", "300"}},
       true,
       100,
       100,
       0,
       "vask: VASK_SIM_JITTER_MS=300 clamped to the 100 ms latency (a wider spread would need negative delay)\n"},
      {{{"VASK_SIM_LATENCY_MS", "2000"}}, true, 2000, 0, 0, ""},
      {{{"VASK_SIM_LATENCY_MS", "abc"}, {"VASK_SIM_LOSS_PCT", ""}}, false, 0, 0, 0, ""},
      {{{"VASK_SIM_JITTER_MS", "50"}}, false, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SimClock clock(c.env);
    testing::internal::CaptureStderr();
    vask_netsim* sim = vask_netsim_create();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(sim != nullptr, c.created) << err;
    EXPECT_EQ(err.compare(0, std::strlen(c.line), c.line), 0) << err;
    if (!sim) {
      EXPECT_EQ(err, c.line);
      continue;
    }
    EXPECT_EQ(sim->latency_ms, c.latency);
    EXPECT_EQ(sim->jitter_ms, c.jitter);
    EXPECT_EQ(sim->loss_pct, c.loss);
    EXPECT_EQ(sim->rng, kVaskNetsimDefaultSeed);
    testing::internal::CaptureStderr();
    vask_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
  }
}

TEST(VaskNetsim, LossDropsAndAFullQueueOverflowsUndelayed) {
  {
    SimClock clock(Env{{"VASK_SIM_LOSS_PCT", "90"}});
    testing::internal::CaptureStderr();
    vask_netsim* sim = vask_netsim_create();
    ASSERT_NE(sim, nullptr);
    const uint8_t d = 1;
    uint8_t buf[4];
    for (int i = 0; i < 1000; i++) {
      EXPECT_EQ(vask_netsim_hold(sim, &d, 1, nullptr), 1);
      while (vask_netsim_due(sim, buf, sizeof buf, nullptr)) {
      }
    }
    EXPECT_EQ(sim->dropped + sim->held, 1000u);
    EXPECT_GT(sim->dropped, 850u);
    EXPECT_LT(sim->dropped, 950u);
    vask_netsim_destroy(sim);
    testing::internal::GetCapturedStderr();
  }
  SimClock clock(Env{{"VASK_SIM_LATENCY_MS", "100"}});
  testing::internal::CaptureStderr();
  vask_netsim* sim = vask_netsim_create();
  ASSERT_NE(sim, nullptr);
  testing::internal::GetCapturedStderr();
  const uint8_t d = 1;
  for (uint32_t i = 0; i < kVaskNetsimSlots; i++) ASSERT_EQ(vask_netsim_hold(sim, &d, 1, nullptr), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vask_netsim_hold(sim, &d, 1, nullptr), 0);  // the 257th: deliver it now
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vask: LINK SIMULATOR OVERFLOW — hold queue full at 256, delivering undelayed (total 1). Timings in "
            "this run are NOT the configured ones.\n");
  EXPECT_EQ(sim->overflow, 1u);
  EXPECT_EQ(sim->held, 256u);
  EXPECT_EQ(sim->peak_queue, 256u);
  testing::internal::CaptureStderr();
  vask_netsim_destroy(sim);
  testing::internal::GetCapturedStderr();
}

TEST(VaskNetsim, TransportHoldsReceivedDatagramsUntilDue) {
  SimClock clock(Env{{"VASK_SIM_LATENCY_MS", "100"}});
  vask_transport t;
  vask_transport_init(&t);
  int port = free_port();
  ASSERT_EQ(vask_transport_start_lan(&t, loopback_text(port).c_str(), nullptr), 0);
  Peer a;
  a.send(port, hello(1, 1));
  ASSERT_EQ(vask_os_poll_recv(t.socket, 1000), 1);
  uint8_t buf[kVaskMaxDatagramBytes];
  testing::internal::CaptureStderr();
  EXPECT_EQ(vask_transport_recv(&t, buf, sizeof buf), 0);  // taken into the hold at t = 1000
  EXPECT_NE(testing::internal::GetCapturedStderr().find("LINK SIMULATOR ENGAGED"), std::string::npos);
  ASSERT_NE(t.netsim, nullptr);
  EXPECT_EQ(t.netsim->queue, 1u);
  EXPECT_EQ(t.pending_valid, 0);
  s_now = 1099;
  EXPECT_EQ(vask_transport_recv(&t, buf, sizeof buf), 0);
  s_now = 1100;
  ASSERT_EQ(vask_transport_recv(&t, buf, sizeof buf), 18);
  EXPECT_EQ(Bytes(buf, buf + 18), hello(1, 1));
  EXPECT_TRUE(t.pending_valid);  // learned from the held datagram's source
  EXPECT_TRUE(vask_sockaddr_same(t.pending_peer, a.addr()));
  testing::internal::CaptureStderr();
  vask_transport_shutdown(&t);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("link simulator released"), std::string::npos);
  EXPECT_EQ(t.netsim, nullptr);
  EXPECT_EQ(t.netsim_tried, 0);
}

}  // namespace
