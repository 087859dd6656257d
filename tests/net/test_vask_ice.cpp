// ICE agents on libnice and the signal hold: the relay-only description
// filter, remote address classes, the hold's limits, two agents connecting
// on 127.0.0.1 with their signals piped, the receive ring's limits, and
// relay paths through a coturn server the test starts on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/vask/vask_ice.h"
#include "tests/net/vask_ice_rig.h"

namespace {

using namespace vask_ice_test;

// Builds a signal in zeroed storage. Text longer than the signal's own buffer is cut by snprintf
// and still ends in a zero. Slot 255 is a filler value that no test seats a peer at, so a
// different slot read back later must have come from the call that took the signal.
vask_ice_signal signal_of(int type, const std::string& text, uint8_t flag = 0) {
  vask_ice_signal s{};
  s.type = type;
  s.flag = flag;
  s.slot = 255;
  std::snprintf(s.text, sizeof s.text, "%s", text.c_str());
  return s;
}

// Runs the relay filter over one text. The static buffer is overwritten by the next call, but the
// return converts it to a std::string, so callers hold their own copy. Its 8192 bytes leave room
// for the oversized text further down, which comes back whole.
std::string filtered(const std::string& in) {
  static char out[8192];
  vask_ice_filter_relay_sdp(in.c_str(), out, sizeof out);
  return out;
}

TEST(VaskIceFilter, RelayOnlyDescriptionsKeepOnlyRelayCandidates) {
  struct Case {
    const char* what;
    std::string in, want;
  };
  // The one line that has to survive the first case. There the input ends its lines in CR LF and
  // the wanted text in LF alone, so the filter rewrites line ends as well. In the second case the
  // last line has no line end at all and is given one.
  const std::string relay = "a=candidate:2 1 UDP 16777215 203.0.113.7 50000 typ relay raddr 0.0.0.0 rport 0";
  const Case cases[] = {
      {"a host line before a relay line is dropped",
       "m=- 0 ICE/SDP\r\na=candidate:1 1 UDP 2015364095 192.168.1.5 5000 typ host\r\n" + relay + "\r\n",
       "m=- 0 ICE/SDP\n" + relay + "\n"},
      {"blank-led and bare candidate lines count, empty lines stay",
       "v=0\n\n  candidate:1 1 UDP 1 10.0.0.1 9 typ srflx raddr 1.1.1.1 rport 1\n\tcandidate:3 1 UDP 1 1.1.1.1 9 typ "
       "relay\na=ice-ufrag:x",
       "v=0\n\n\tcandidate:3 1 UDP 1 1.1.1.1 9 typ relay\na=ice-ufrag:x\n"},
      {"a line that names typ relay elsewhere is not a candidate", "a=note: typ host\n", "a=note: typ host\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(filtered(k.in), k.want);
  }
  // Over 4095 bytes after filtering: the text goes unfiltered.
  std::string big = "a=candidate:9 1 UDP 1 10.1.1.1 1 typ host\n";
  while (big.size() < 4200) big += relay + "\n";
  // Measured after filtering: dropping the 42-byte host line from at least 4200 bytes leaves 4158
  // or more, still above 4095. The host line therefore has to come back too. A filter that cut the
  // text or returned nothing would fail here.
  EXPECT_EQ(filtered(big), big);
}

TEST(VaskIceAgent, RemoteCandidatesAreClassedByTheirConnectionAddress) {
  struct Case {
    const char* line;
    int public_count;
    int only_private;
  };
  const Case cases[] = {
      {"a=candidate:1 1 UDP 2015364095 192.168.1.5 5000 typ host", 0, 1},
      {"candidate:1 1 UDP 2015364095 203.0.113.9 5000 typ host", 1, 0},
      {"a=candidate:1 1 UDP 2015364095 peer.example.invalid 5000 typ host", 0, 1},
      {"a=candidate:1 1 UDP 2015364095 172.31.0.1 5000 typ host", 0, 1},
      {"a=candidate:1 1 UDP 2015364095 172.32.0.1 5000 typ host", 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    Side s;
    make(s, loopback_config(false));
    const vask_ice_signal sig = signal_of(4, k.line);
    vask_ice_agent_push_signal(s.a, &sig);
    // The total counts the candidate whatever its class, the unresolvable name included. The
    // public count and the only-private flag then split that total: the flag is 1 when there is a
    // remote candidate and none of them is public.
    EXPECT_EQ(vask_ice_agent_remote_candidates(s.a), 1);
    EXPECT_EQ(vask_ice_agent_remote_public_candidates(s.a), k.public_count);
    EXPECT_EQ(vask_ice_agent_remote_only_private(s.a), k.only_private);
  }
  EXPECT_STREQ(vask_ice_state_name(4), "completed");
  // A number without a state behind it still yields a printable name, so callers can log the
  // result directly.
  EXPECT_STREQ(vask_ice_state_name(6), "unknown");
}

// Walks one hold through its limits in order; later steps depend on what earlier ones left in it.
// The time passed to each push is what expiry compares against: p0 is stamped 1000 and p1 to p7
// are stamped 2001 to 2007, so p0 ages out first.
TEST(VaskSigHold, HoldsTwentyFourSignalsForEightPeersAndExpiresWholeQueues) {
  vask_sig_hold h{};
  const vask_ice_signal sig = signal_of(2, "v=0");
  for (int i = 0; i < kVaskSigHoldItems; i++) ASSERT_EQ(vask_sig_hold_push(&h, "p0", 1, &sig, 1000), 0);
  EXPECT_EQ(vask_sig_hold_push(&h, "p0", 1, &sig, 1000), -1);  // the 25th
  EXPECT_EQ(h.refused, 1u);
  // p0 already occupies one queue, so the loop starts at 1 and fills the remaining seven. That p0
  // is full does not stop other peers from being held: the item limit applies to each queue by
  // itself.
  for (int p = 1; p < kVaskSigHoldQueues; p++)
    ASSERT_EQ(vask_sig_hold_push(&h, ("p" + std::to_string(p)).c_str(), 2, &sig, 2000 + p), 0);
  EXPECT_EQ(vask_sig_hold_push(&h, "p8", 1, &sig, 3000), -1);  // a ninth peer
  EXPECT_EQ(h.refused, 2u);
  // A missing peer id is refused before the counter is touched, which is why refused still reads 2
  // below. The counter speaks of lack of room, not of bad calls.
  EXPECT_EQ(vask_sig_hold_push(&h, "", 1, &sig, 3000), -1);  // not counted
  EXPECT_EQ(vask_sig_hold_push(&h, nullptr, 1, &sig, 3000), -1);
  EXPECT_EQ(h.refused, 2u);
  ASSERT_NE(vask_sig_hold_get(&h, "p3", 0), nullptr);
  // The signal was built with slot 255, yet 2 is read back: the slot given to the push replaces
  // the one inside the signal.
  EXPECT_EQ(vask_sig_hold_get(&h, "p3", 0)->slot, 2);
  EXPECT_EQ(vask_sig_hold_get(&h, "p3", 1), nullptr);
  // Queues older than the age go whole; younger ones stay.
  vask_sig_hold_expire(&h, 31000, 30000);
  // At 31000 the p0 queue is exactly 30000 ms old and stays; one millisecond later it is 30001 and
  // goes. The limit is strict, and p1, stamped 2001, is only 29000 old at that point.
  EXPECT_EQ(vask_sig_hold_count(&h, "p0"), kVaskSigHoldItems);
  vask_sig_hold_expire(&h, 31001, 30000);
  EXPECT_EQ(vask_sig_hold_count(&h, "p0"), 0);
  EXPECT_EQ(vask_sig_hold_count(&h, "p1"), 1);
  // All eight queues were taken before the expiry, so this push can succeed only because expiring
  // p0 gave its queue back.
  EXPECT_EQ(vask_sig_hold_push(&h, "p0", 1, &sig, 31001), 0);  // a new queue
  vask_sig_hold_drop(&h, "p1");
  EXPECT_EQ(vask_sig_hold_count(&h, "p1"), 0);
  vask_sig_hold_clear(&h);
  EXPECT_EQ(vask_sig_hold_count(&h, "p0"), 0);
  // Clearing empties the queues but leaves the refusal count, which runs for the life of the hold.
  EXPECT_EQ(h.refused, 2u);
}

TEST(VaskIceAgent, TwoAgentsOnLoopbackConnectAndCarryDatagramsBothWays) {
  Side x, y;
  make(x, loopback_config(true));
  make(y, loopback_config(false));
  ASSERT_TRUE(connect(x, y)) << vask_ice_agent_state(x.a) << " " << vask_ice_agent_state(y.a);
  EXPECT_EQ(x.descriptions, 1);
  EXPECT_EQ(y.descriptions, 1);
  // Sending returns the number of bytes taken: "ping from x" has 11.
  EXPECT_EQ(send_text(x.a, "ping from x"), 11);
  EXPECT_EQ(recv_text(y.a), "ping from x");
  EXPECT_EQ(send_text(y.a, "pong from y"), 11);
  EXPECT_EQ(recv_text(x.a), "pong from y");
  char kind[16], local[64], remote[64];
  EXPECT_EQ(vask_ice_agent_selected_info(x.a, kind, sizeof kind, local, sizeof local, remote, sizeof remote), 0);
  EXPECT_STREQ(kind, "host");
  // rfind with position 0 can match at the start alone, so this is a prefix test. The port after
  // the colon is picked at run time and cannot be compared.
  EXPECT_EQ(std::string(local).rfind("127.0.0.1:", 0), 0u) << local;
  EXPECT_EQ(std::string(remote).rfind("127.0.0.1:", 0), 0u) << remote;
  EXPECT_EQ(vask_ice_agent_remote_only_private(x.a), 1);

  // A frozen agent ignores a new description but still receives.
  vask_ice_agent_freeze(y.a);
  // A third agent supplies a description with credentials y has not seen. An agent that is not
  // frozen would take a second description as an ICE restart, as the relay restart test shows;
  // here y must neither answer nor leave its completed state, and its path to x must go on
  // working.
  Side z;
  make(z, loopback_config(true));
  ASSERT_EQ(vask_ice_agent_start_gathering(z.a), 0);
  vask_ice_agent_poll(z.a);
  for (const vask_ice_signal& s : z.out) {
    const vask_ice_signal p = as_pushed(s);
    vask_ice_agent_push_signal(y.a, &p);
  }
  EXPECT_EQ(y.descriptions, 1);
  EXPECT_EQ(vask_ice_agent_state(y.a), VASK_ICE_COMPLETED);
  EXPECT_EQ(send_text(x.a, "still here"), 10);
  EXPECT_EQ(recv_text(y.a), "still here");
}

// Datagrams are injected straight into the ring, so no connection is needed and the counts are
// exact.
TEST(VaskIceAgent, TheReceiveRingKeepsTwoHundredFiftySixDatagramsOfAtMost2048Bytes) {
  Side s;
  make(s, loopback_config(false));
  std::vector<uint8_t> big(3000, 0x5A);
  vask_ice_agent_inject_recv_for_test(s.a, big.data(), big.size());
  uint8_t buf[2048];
  size_t len = 0;
  EXPECT_EQ(vask_ice_agent_recv(s.a, buf, sizeof buf, &len), -1);  // never queued
  for (int i = 0; i < 257; i++) {
    // Each datagram carries its own number, low byte first: 1 is {1, 0} and 256 is {0, 1}. The
    // first byte is enough to tell which datagram a read returned.
    uint8_t d[2] = {uint8_t(i), uint8_t(i >> 8)};
    vask_ice_agent_inject_recv_for_test(s.a, d, 2);
  }
  // 257 datagrams into 256 places push out one. The 3000-byte datagram injected earlier is not
  // part of this count: it was turned away for its size, not displaced.
  EXPECT_EQ(vask_ice_agent_recv_drops(s.a), 1u);
  ASSERT_EQ(vask_ice_agent_recv(s.a, buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(buf[0], 1);  // the oldest (0) gave way
  // A short buffer cuts the datagram.
  ASSERT_EQ(vask_ice_agent_recv(s.a, buf, 1, &len), 0);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(buf[0], 2);
  // Datagrams are still queued here, so the failure comes from the zero capacity and not from an
  // empty ring.
  EXPECT_EQ(vask_ice_agent_recv(s.a, buf, 0, &len), -1);
}

// Holds y in the connecting state long enough to test it. Only y is given signals; x is never told
// of y, so no pair can complete while the checks run.
TEST(VaskIceAgent, SendingWhileConnectingFails) {
  Side x, y;
  make(x, loopback_config(true));
  make(y, loopback_config(false));
  ASSERT_EQ(vask_ice_agent_start_gathering(x.a), 0);
  ASSERT_EQ(vask_ice_agent_start_gathering(y.a), 0);
  vask_ice_agent_poll(x.a);
  // y learns x's credentials and one candidate where nobody answers: it
  // keeps checking (x never says it gathered everything).
  ASSERT_FALSE(x.out.empty());
  // The description must come out before any candidate, since the text of the first signal is used
  // below as y's remote description.
  ASSERT_EQ(x.out.front().type, 1);
  char bare[kVaskIceSignalTextBytes];
  // The relay filter is borrowed here to strip x's host candidates out of its description. What
  // remains gives y the credentials to start checking but no address of x that would answer.
  vask_ice_filter_relay_sdp(x.out.front().text, bare, sizeof bare);
  // An agent emits its description as type 1, and the receiving side is handed it as type 2.
  // Candidates are pushed as type 4.
  const vask_ice_signal d = signal_of(2, bare);
  vask_ice_agent_push_signal(y.a, &d);
  const vask_ice_signal dead = signal_of(4, "a=candidate:1 1 UDP 2015364095 127.0.0.1 9 typ host");
  vask_ice_agent_push_signal(y.a, &dead);
  // The state changes on another thread's time, so the test polls up to a deadline. The assert
  // after the loop tells a timeout from success.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(vask_ice_test::kAgentHangMs);
  while (vask_ice_agent_state(y.a) != VASK_ICE_CONNECTING && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(vask_ice_agent_state(y.a), VASK_ICE_CONNECTING);
  EXPECT_EQ(send_text(y.a, "too early"), -1);
  EXPECT_EQ(vask_ice_agent_restart_force_relay(y.a), -1);  // no TURN
}

// ---- through coturn -----------------------------------------------------------------

class VaskIceTurn : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one has a server of its own. A fatal failure
  // in SetUp skips the test body, which can therefore rely on the server running.
  Coturn turn;
  void SetUp() override { ASSERT_TRUE(turn.start()) << "coturn (turnserver) is needed: tools/setup.sh installs it"; }
};

TEST_F(VaskIceTurn, RelayOnlyAgentsSelectRelayPairs) {
  Side x, y;
  // Capturing starts before the agents are made so that messages from their creation are included.
  // It must end before any ASSERT can return from the test: gtest allows one stderr capture at a
  // time, and one left open would break the next test that captures. That is why the result of
  // connect is kept in a variable first.
  testing::internal::CaptureStderr();
  make(x, turn.config(true, true));
  make(y, turn.config(false, true));
  const bool ok = connect(x, y);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err << turn.log;
  EXPECT_NE(err.find("vask_ice: force_relay — strip non-relay"), std::string::npos) << err;
  // The TURN password must not reach the log, even though both agents were configured with it.
  EXPECT_EQ(err.find(Coturn::kPass), std::string::npos);
  char kind[16];
  // Outputs the caller does not want are passed as null with size 0.
  vask_ice_agent_selected_info(x.a, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "relay");
  char local[512], remote[512];
  vask_ice_agent_selected_candidates(x.a, local, sizeof local, remote, sizeof remote);
  EXPECT_NE(std::string(local).find(" typ relay"), std::string::npos) << local;
  EXPECT_NE(std::string(remote).find(" typ relay"), std::string::npos) << remote;
  EXPECT_EQ(send_text(x.a, "over the relay"), 14);
  EXPECT_EQ(recv_text(y.a), "over the relay");
}

TEST_F(VaskIceTurn, TheRelayOnlyRestartWorksOnceAndThePeerFollowsIt) {
  Side x, y;
  make(x, turn.config(true, false));
  make(y, turn.config(false, false));
  ASSERT_TRUE(connect(x, y));
  char kind[16];
  vask_ice_agent_selected_info(x.a, kind, sizeof kind, nullptr, 0, nullptr, 0);
  // The agents have a TURN server but are not limited to it, so on one machine a direct pair wins.
  // Without this check the later "relay" result would not prove that the restart changed the path.
  EXPECT_STRNE(kind, "relay");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vask_ice_agent_restart_force_relay(x.a), 0);
  EXPECT_EQ(vask_ice_agent_restart_force_relay(x.a), -1);
  // The restart sends x's second description at once, within the call. The wait below also asks
  // for y's relay-only flag, because both agents may still report completed from the first
  // connection.
  EXPECT_EQ(x.descriptions, 2);  // the peer sees an ICE restart
  // y takes the second description as a restart and goes relay-only too.
  const bool ok = pump_until(x, y, [&] { return completed(x) && completed(y) && vask_ice_agent_is_force_relay(y.a); },
                             vask_ice_test::kAgentHangMs);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err;
  EXPECT_NE(err.find("vask_ice: auto TURN fallback"), std::string::npos) << err;
  EXPECT_NE(err.find("vask_ice: peer ICE restart — adopting force_relay"), std::string::npos) << err;
  // Following the peer's restart uses up y's own single restart, so both sides cannot keep
  // restarting each other in turn.
  EXPECT_EQ(vask_ice_agent_relay_fallback_done(y.a), 1);
  EXPECT_EQ(vask_ice_agent_restart_force_relay(y.a), -1);
  vask_ice_agent_selected_info(y.a, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "relay");
  EXPECT_EQ(send_text(y.a, "relayed back"), 12);
  EXPECT_EQ(recv_text(x.a), "relayed back");
}

}  // namespace

// ---- the host-side hub -----------------------------------------------------------------

#include "net/vask/vask_host_ice.h"
#include "tests/net/vask_session_rig.h"

namespace {

using namespace vask_ice_test;

// Strings are copied out of the callback's arguments, so a message can wait in the queue after the
// callback has returned.
struct HubMsg {
  std::string to;
  int type, flag;
  std::string text;
};

// One hub and what it sent: signals toward peers and lobby messages.
struct HubEnd {
  // The hub belongs to this object and is destroyed with it. Pass a HubEnd by reference, as the
  // helpers below do: a copy would hold the same pointer, and both would destroy it.
  vask_host_ice* h = vask_host_ice_create();
  std::string id;
  int seat = 0;
  std::deque<HubMsg> out;
  std::vector<std::string> json;
  bool lobby_refuses = false;
  std::vector<VaskHostIcePeerArg> peers;
  bool host = false;
  ~HubEnd() { vask_host_ice_destroy(&h); }
  static void emit(const char* peer, int type, int flag, const char* text, void* user) {
    static_cast<HubEnd*>(user)->out.push_back({peer, type, flag, text});
  }
  static int send_json(const char* text, void* user) {
    HubEnd* e = static_cast<HubEnd*>(user);
    // A refused message is not recorded, so json holds just what the lobby accepted and its size
    // can be used to count reports.
    if (e->lobby_refuses) return -1;
    e->json.push_back(text);
    return 0;
  }
  // Describes the whole room anew on each call and drives the hub's timed work. A test changes the
  // room by assigning peers and calling update again; entries are made or removed to match. Fields
  // not set here stay zero.
  void update() {
    VaskHostIceArgs a{};
    a.active = 1;
    a.is_host = host;
    a.local_slot = seat;
    a.peers = peers.data();
    a.count = int(peers.size());
    a.stun_host = "";  // no STUN server: nothing leaves the machine
    a.bind_address = "127.0.0.1";
    a.emit_signal = emit;
    a.send_json = send_json;
    a.user = this;
    vask_host_ice_update(h, &a);
  }
  VaskHostIceStatus status() const {
    VaskHostIceStatus s;
    vask_host_ice_status(h, &s);
    return s;
  }
  // Looks into the hub's own table to reach the agent for injection. The pointer is borrowed: it
  // is good while the entry stays in the hub, and null is returned when the peer has none.
  vask_ice_agent* agent_of(const std::string& peer) const {
    for (const vask_host_ice_peer& p : h->peers)
      if (p.in_use && peer == p.peer_id) return p.agent;
    return nullptr;
  }
};

// Hands one hub's signals to the other, as the lobby would.
void deliver(HubEnd& from, HubEnd& to) {
  // The sender's id and seat are passed along as the origin, since the receiver matches signals by
  // both. The return value is left unchecked because a signal may properly be held or refused, but
  // each message must be addressed to the other hub.
  while (!from.out.empty()) {
    HubMsg m = from.out.front();
    from.out.pop_front();
    EXPECT_EQ(m.to, to.id);
    vask_host_ice_push_signal(to.h, from.id.c_str(), from.seat, m.type, m.flag, m.text.c_str());
  }
}

// Both hubs are updated before anything is delivered, so signals made in a round arrive in the
// same round. The last call to done covers a condition met just as the time ran out.
bool run_hubs(HubEnd& a, HubEnd& b, const std::function<bool()>& done, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    a.update();
    b.update();
    deliver(a, b);
    deliver(b, a);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

void inject_text(vask_ice_agent* a, const std::string& t) {
  // The text enters the agent's receive ring as if the peer had sent it, and the hub reads it at
  // its next update.
  vask_ice_agent_inject_recv_for_test(a, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

// The clock hook takes a plain function, so the time lives in a global. It stands still unless a
// test moves it, and each test that installs it must put the real clock back.
uint64_t s_hub_clock = 0;
uint64_t hub_clock() { return s_hub_clock; }

// Follows one pair from first signal to a running match. The stages build on each other: early
// signals are held, the pair completes, round trips and path reports are checked under a fake
// clock, and the agents then leave the hubs for two sessions.
TEST(VaskHostIce, CrossWiredHubsCompleteMeasureAndHandTheirAgentsToAMatch) {
  HubEnd host, guest;
  host.id = "host-p";
  host.host = true;
  host.seat = 0;
  guest.id = "guest-p";
  guest.seat = 1;
  guest.peers = {{"host-p", 0}};
  // The host sees another seat first: the guest's early signals find no
  // entry and are held.
  host.peers = {{"spare-p", 2}};
  // At this point the host must send nothing to spare-p. Anything it queued would be handed to the
  // guest later, where deliver expects every message to be addressed to guest-p.
  host.update();
  guest.update();
  ASSERT_FALSE(guest.out.empty());
  EXPECT_EQ(guest.out.front().type, 131);
  EXPECT_EQ(guest.out.front().flag, 1);
  deliver(guest, host);
  const int held = vask_host_ice_held_count(host.h, "guest-p");
  EXPECT_GE(held, 2);  // the description and at least one candidate
  // Now the guest is seated: its entry is made and the held signals go to
  // the new agent in order, which then answers.
  host.peers = {{"guest-p", 1}};
  host.update();
  EXPECT_EQ(vask_host_ice_held_count(host.h, "guest-p"), 0);
  // One entry, not two: the update that seated the guest also removed spare-p, which is no longer
  // in the list.
  EXPECT_EQ(host.status().count, 1);
  ASSERT_FALSE(host.out.empty());
  EXPECT_EQ(host.out.front().type, 131);
  EXPECT_EQ(host.out.front().flag, 1);
  // An agent cannot be taken before it has completed; the entry stays and the hub goes on driving
  // it.
  EXPECT_EQ(vask_host_ice_take_completed(host.h, "guest-p"), nullptr);  // still connecting
  // A round trip below zero means none has been measured yet, so completion alone is not enough
  // here: probes must also have gone out and come back on both sides. Completion is asked by peer
  // id, the round trip by seat.
  ASSERT_TRUE(run_hubs(host, guest,
                       [&] {
                         return vask_host_ice_peer_completed(host.h, "guest-p") &&
                                vask_host_ice_peer_completed(guest.h, "host-p") &&
                                vask_host_ice_peer_rtt_ms(host.h, 1) >= 0 && vask_host_ice_peer_rtt_ms(guest.h, 0) >= 0;
                       },
                       10000));
  const VaskHostIceStatus hs = host.status();
  EXPECT_EQ(hs.mode, 1);
  EXPECT_EQ(hs.completed, 1);
  EXPECT_STREQ(hs.entries[0].kind, "host");
  EXPECT_EQ(hs.entries[0].generation, 1);
  ASSERT_FALSE(guest.json.empty());
  EXPECT_EQ(guest.json.front(), "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
  EXPECT_STREQ(guest.status().last_path, "direct");
  EXPECT_TRUE(host.json.empty());  // only guests report

  // Round trips are smoothed with weight one quarter; answers from the
  // future or older than 59999 ms are ignored.
  s_hub_clock = vask_os_monotonic_ms() + 100000;
  vask_os_set_clock_for_test(hub_clock);
  host.update();
  host.update();
  vask_ice_agent* ha = host.agent_of("guest-p");
  ASSERT_NE(ha, nullptr);
  int rtt = vask_host_ice_peer_rtt_ms(host.h, 1);
  ASSERT_GE(rtt, 0);
  // age_ms is how long ago the question was stamped and wait_ms how long the peer sat on it before
  // answering. The difference is the time spent on the wire.
  struct Answer {
    uint64_t age_ms;
    unsigned wait_ms;
    bool counts;
  };
  const Answer answers[] = {{100, 0, true}, {200, 120, true}, {60000, 0, false}, {59999, 0, true}};
  for (const Answer& k : answers) {
    inject_text(ha, "VASKHP1Q" + std::to_string(s_hub_clock - k.age_ms) + " " + std::to_string(k.wait_ms));
    host.update();
    // Repeats the hub's integer arithmetic, with 2 added so that the division by 4 rounds.
    // Starting from 0, the sample of 100 gives (0 + 100 + 2) / 4 = 25, and 200 - 120 = 80 then
    // gives (75 + 80 + 2) / 4 = 39. The 60000 row changes nothing, while 59999 still counts and
    // gives (117 + 59999 + 2) / 4 = 15029.
    if (k.counts) rtt = (3 * rtt + int(k.age_ms - k.wait_ms) + 2) / 4;
    EXPECT_EQ(vask_host_ice_peer_rtt_ms(host.h, 1), rtt) << k.age_ms;
  }
  // The stamp lies 5 ms ahead of the clock. In unsigned arithmetic its age would wrap to a huge
  // number, and the average must not move.
  inject_text(ha, "VASKHP1Q" + std::to_string(s_hub_clock + 5) + " 0");
  host.update();
  EXPECT_EQ(vask_host_ice_peer_rtt_ms(host.h, 1), rtt);
  // A guest repeats "direct" every 45 s, and again on the next update when
  // the lobby did not take it.
  guest.update();  // the clock jumped past the real clock's next report
  const size_t reports = guest.json.size();
  guest.update();
  EXPECT_EQ(guest.json.size(), reports);
  // The clock moves once for both updates that follow. The refused report is not counted as sent,
  // so the second update tries again without waiting another 45 s.
  s_hub_clock += 45000;
  guest.lobby_refuses = true;
  guest.update();
  EXPECT_EQ(guest.json.size(), reports);
  guest.lobby_refuses = false;
  guest.update();
  EXPECT_EQ(guest.json.size(), reports + 1);
  vask_os_set_clock_for_test(nullptr);

  // The launch takes both ends; sessions adopt them and play.
  vask_ice_agent* to_guest = vask_host_ice_take_completed(host.h, "guest-p");
  vask_ice_agent* to_host = vask_host_ice_take_completed(guest.h, "host-p");
  ASSERT_NE(to_guest, nullptr);
  ASSERT_NE(to_host, nullptr);
  EXPECT_EQ(host.status().count, 0);
  EXPECT_TRUE(vask_ice_agent_is_frozen(to_guest));
  auto hseat = vask_test::make_seat(vask_test::config(2, 0));
  auto gseat = vask_test::make_seat(vask_test::config(2, 1));
  // Names the seat that is reached through the agent: the host's link leads to seat 1. The host
  // takes an array of such pairs because it may serve several guests; the guest has one agent,
  // toward the host.
  const vask_session_ice_pair pair{1, to_guest};
  ASSERT_EQ(vask_session_start_ice_hub_adopt(hseat->s, &pair, 1), 0);
  ASSERT_EQ(vask_session_adopt_ice_agent(gseat->s, to_host), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until &&
         (vask_session_sim_tick(hseat->s) < 60 || vask_session_sim_tick(gseat->s) < 60)) {
    // One thread drives both seats, so neither may block: a tick is advanced only once the session
    // admits it, and otherwise the loop goes on pumping so that the other seat's input can arrive.
    for (vask_test::Seat* p : {hseat.get(), gseat.get()}) {
      vask_session_pump(p->s);
      if (vask_session_is_running(p->s) && vask_session_try_admit(p->s, vask_session_sim_tick(p->s)))
        vask_session_advance(p->s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(vask_session_sim_tick(hseat->s), 60u);
  EXPECT_GE(vask_session_sim_tick(gseat->s), 60u);
  ASSERT_GE(hseat->published.size(), 50u);
  ASSERT_GE(gseat->published.size(), 50u);
  // The seats may stop at different ticks, so the comparison covers the first 50 results, which
  // both are known to have.
  for (size_t i = 0; i < 50; i++) EXPECT_EQ(hseat->published[i], gseat->published[i]) << i;
  vask_session_stats st;
  vask_session_get_stats(hseat->s, &st);
  EXPECT_STREQ(st.path, "hub");
  vask_session_get_stats(gseat->s, &st);
  EXPECT_STREQ(st.path, "host");
  EXPECT_EQ(st.ice_state, uint32_t(VASK_ICE_COMPLETED));
}

TEST(VaskHostIce, RefusesForeignSignalsHoldsForAWhileAndSeatsAtMostEight) {
  HubEnd idle;
  // This hub was never updated, so it belongs to no room and refuses even a well-formed signal.
  EXPECT_EQ(vask_host_ice_push_signal(idle.h, "a", 1, 131, 1, "v=0"), -1);  // idle
  HubEnd host;
  host.id = "host-p";
  host.host = true;
  static const char* const kIds[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"};
  // Seats are i + 1, so p0 sits at 1 and p1 at 2. Seat 0 is left for the host itself.
  for (int i = 0; i < 9; i++) host.peers.push_back({kIds[i], i + 1});
  host.update();
  EXPECT_EQ(host.status().count, 8);  // no ninth entry
  struct Case {
    const char* what;
    const char* id;
    int seat, type, flag;
  };
  // p1 really sits at seat 2, so each row is wrong in one respect alone. Types 132 and 136 lie
  // inside the range and are refused by a hub that is hosting.
  const Case refused[] = {
      {"type 132", "p1", 2, 132, 1},
      {"type 136", "p1", 2, 136, 1},
      {"outside 131..136", "p1", 2, 137, 1},
      {"flag 256", "p1", 2, 131, 256},
      {"negative seat", "p1", -1, 131, 1},
      {"empty id", "", 2, 131, 1},
  };
  for (const Case& k : refused) EXPECT_EQ(vask_host_ice_push_signal(host.h, k.id, k.seat, k.type, k.flag, "x"), -1)
      << k.what;
  // Each refusal is counted exactly once, six in all.
  EXPECT_EQ(host.status().rejected, uint32_t(std::size(refused)));
  // A seat that is not the entry's is held, not applied.
  EXPECT_EQ(vask_host_ice_push_signal(host.h, "p1", 5, 133, 1, "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host"), 0);
  EXPECT_EQ(vask_host_ice_held_count(host.h, "p1"), 1);

  HubEnd guest;
  guest.id = "guest-p";
  guest.seat = 1;
  guest.peers = {{"host-p", 0}, {"other-p", 2}};
  guest.update();
  // other-p is in the guest's peer list and its seat matches, yet the signal is refused and
  // counted: a guest exchanges signals with the host alone.
  EXPECT_EQ(vask_host_ice_push_signal(guest.h, "other-p", 2, 131, 1, "v=0"), -1);  // not the host
  EXPECT_EQ(guest.status().rejected, 1u);

  // Held signals older than 30 s are dropped by the update.
  s_hub_clock = vask_os_monotonic_ms() + 100000;
  // Installed before the hub's first update, so that the hold's stamps and its expiry use the same
  // clock.
  vask_os_set_clock_for_test(hub_clock);
  HubEnd late;
  late.id = "host-p";
  late.host = true;
  late.peers = {{"seated-p", 1}};
  late.update();
  EXPECT_EQ(vask_host_ice_push_signal(late.h, "unseated-p", 3, 133, 1, "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host"),
            0);
  // Exactly 30000 ms is still kept; the next millisecond drops it, the same strict limit as in the
  // hold itself.
  s_hub_clock += 30000;
  late.update();
  EXPECT_EQ(vask_host_ice_held_count(late.h, "unseated-p"), 1);
  s_hub_clock += 1;
  late.update();
  EXPECT_EQ(vask_host_ice_held_count(late.h, "unseated-p"), 0);
  vask_os_set_clock_for_test(nullptr);
  // Leaving the room clears the hub.
  vask_host_ice_update(late.h, nullptr);
  EXPECT_EQ(late.status().mode, 0);
  EXPECT_EQ(late.status().count, 0);
}

}  // namespace

// ---- separate namespaces: the relay fall-back ------------------------------------------

#include <future>

namespace {

using namespace vask_ice_test;

// Runs one seat as a separate process inside its namespace and waits for it. The arguments are
// positional and end with the number of ticks to play. The 300 s limit is longer than the 240 s
// after which a seat gives up, so a stuck seat can report its own failure first. An exit code of
// -2 means the process could not be run to its end.
PlatProcessResult run_peer(const Namespace& ns, int seat, const TempDir& dir, const std::string& bind,
                           const Coturn& turn) {
  std::vector<std::string> argv = ns.exec_prefix();
  for (const std::string& a : {std::string(VASK_ICE_PEER), std::to_string(seat), dir.path.string(), bind, turn.ip,
                               std::to_string(turn.port), std::string(Coturn::kUser), std::string(Coturn::kPass),
                               std::string("300")})
    argv.push_back(a);
  PlatProcessResult r;
  if (!plat_process_run(argv, {"VASK_ICE_RELAY_FALLBACK_MS=2000"}, 300000, &r)) r.exit_code = -2;
  return r;
}

// Reads a value from "key value" output, taking the last place where the key occurs: from "ticks
// 300\n" the key "ticks" yields "300". A value at the very end of the text works too, because
// substr clamps the length. A missing key gives an empty string.
std::string field(const std::string& out, const std::string& key) {
  const size_t at = out.rfind(key + " ");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 1;
  return out.substr(from, out.find_first_of(" \n", from) - from);
}

// Two seats in namespaces of their own, bridged in a third where coturn
// runs; nftables drops everything the seats send each other directly, so
// only the relay joins them. An agent with TURN gathers a relay candidate
// at once and would simply connect through it, so for the fall-back to be
// needed the first attempt must stall: the TURN server is unreachable
// until a seat has restarted relay-only (after the 2 s stall limit).
TEST(VaskIceNamespaces, SessionsWithoutADirectPathFallBackToTheRelayAndPlay) {
  // Declared first so that they are destroyed last: the server and the temporary directory below
  // go away while the namespaces still exist.
  Namespace t("t"), a("a"), b("b");
  ASSERT_TRUE(t.made && a.made && b.made) << "network namespaces (iproute2, root) are needed";
  const std::string nft = program("nft");
  ASSERT_FALSE(nft.empty()) << "nftables is needed: tools/setup.sh installs it";
  ASSERT_TRUE(t.in({"link", "set", "lo", "up"}));
  ASSERT_TRUE(t.in({"link", "add", "br0", "type", "bridge"}));
  ASSERT_TRUE(t.in({"addr", "add", "10.77.0.1/24", "dev", "br0"}));
  ASSERT_TRUE(t.in({"link", "set", "br0", "up"}));
  struct End {
    Namespace* ns;
    const char* dev;
    const char* peer;
    const char* addr;
  };
  for (const End& e : {End{&a, "va", "ta", "10.77.0.2/24"}, End{&b, "vb", "tb", "10.77.0.3/24"}}) {
    ASSERT_TRUE(e.ns->in({"link", "set", "lo", "up"}));
    // Creates a veth pair with one end in the seat's namespace and the other placed directly in t,
    // where it is joined to the bridge. Both ends must be up before anything passes.
    ASSERT_TRUE(e.ns->in({"link", "add", e.dev, "type", "veth", "peer", "name", e.peer, "netns", t.name}));
    ASSERT_TRUE(e.ns->in({"addr", "add", e.addr, "dev", e.dev}));
    ASSERT_TRUE(e.ns->in({"link", "set", e.dev, "up"}));
    ASSERT_TRUE(t.in({"link", "set", e.peer, "master", "br0"}));
    ASSERT_TRUE(t.in({"link", "set", e.peer, "up"}));
  }
  auto nft_in_t = [&](std::vector<std::string> args, std::string* out = nullptr) {
    std::vector<std::string> argv = t.exec_prefix();
    argv.push_back(nft);
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out);
  };
  ASSERT_TRUE(nft_in_t({"add", "table", "bridge", "vask"}));
  ASSERT_TRUE(nft_in_t({"add", "chain", "bridge", "vask", "seatpath", "{", "type", "filter", "hook", "forward", "priority",
                        "0", ";", "policy", "accept", ";", "}"}));
  ASSERT_TRUE(nft_in_t({"add", "rule", "bridge", "vask", "seatpath", "ip", "saddr", "10.77.0.2", "ip", "daddr",
                        "10.77.0.3", "counter", "drop"}));
  ASSERT_TRUE(nft_in_t({"add", "rule", "bridge", "vask", "seatpath", "ip", "saddr", "10.77.0.3", "ip", "daddr",
                        "10.77.0.2", "counter", "drop"}));
  // The temporary block has a table of its own, so deleting that table lifts it in one step and
  // leaves the rules between the seats in force. It must be in place before the seats start, or
  // they would connect through the relay at the first attempt.
  ASSERT_TRUE(nft_in_t({"add", "table", "inet", "vask_hold"}));
  ASSERT_TRUE(nft_in_t({"add", "chain", "inet", "vask_hold", "turnport", "{", "type", "filter", "hook", "input",
                        "priority", "0", ";", "}"}));
  ASSERT_TRUE(nft_in_t({"add", "rule", "inet", "vask_hold", "turnport", "udp", "dport", "3478", "drop"}));
  Coturn turn;
  ASSERT_TRUE(turn.start("10.77.0.1", t.exec_prefix(), true)) << "coturn (turnserver) is needed";
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  // The tasks use the namespaces, directory and server by reference. A future from std::async
  // waits in its destructor, and these are destroyed before the objects they use, so an early
  // return from a failed assert is held until both seats have ended.
  auto host = std::async(std::launch::async, [&] { return run_peer(a, 0, dir, "10.77.0.2", turn); });
  auto guest = std::async(std::launch::async, [&] { return run_peer(b, 1, dir, "10.77.0.3", turn); });
  bool fell_back = false;
  // Until a seat has fallen back; the bound is reached only by seats that
  // hang (they give up themselves after 240 s).
  while (!fell_back && std::chrono::steady_clock::now() - started < std::chrono::seconds(240)) {
    fell_back = std::filesystem::exists(dir.path / "fallback0") || std::filesystem::exists(dir.path / "fallback1");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto fell_back_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(fell_back);
  // The timer was started before the seats, so a time under the 2000 ms stall limit would mean
  // that a seat fell back without waiting for it.
  EXPECT_GE(fell_back_ms, 2000);
  ASSERT_TRUE(nft_in_t({"delete", "table", "inet", "vask_hold"}));
  // Both results are collected before either is checked, so a failure can print the output of both
  // seats.
  const PlatProcessResult h = host.get(), g = guest.get();
  ASSERT_EQ(h.exit_code, 0) << h.output << "\n----\n" << g.output;
  ASSERT_EQ(g.exit_code, 0) << g.output << "\n----\n" << h.output;
  EXPECT_EQ(field(h.output, "ticks"), "300");
  // Equal digests show that both seats played the same match over the relay, not merely that both
  // reached the last tick.
  EXPECT_EQ(field(h.output, "digest"), field(g.output, "digest"));
  EXPECT_EQ(field(h.output, "path"), "relay") << h.output;
  EXPECT_EQ(field(g.output, "path"), "relay") << g.output;
  // Both must report it although one seat may have restarted first: the other adopts the restart
  // and marks its own as used.
  EXPECT_EQ(field(h.output, "fallback"), "1") << h.output;
  EXPECT_EQ(field(g.output, "fallback"), "1") << g.output;
  // Every remote candidate is private, so the early limit (the smaller of
  // 2500 and the stall) is the one that fired.
  const std::string both = h.output + g.output;
  EXPECT_NE(both.find("vask_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides "
                      "can gather typ relay (early=2000ms stall=2000ms)"),
            std::string::npos)
      << both;
  EXPECT_EQ(both.find(Coturn::kPass), std::string::npos);
  std::string rules;
  ASSERT_TRUE(nft_in_t({"list", "table", "bridge", "vask"}, &rules));
  // nft prints "packets 0 " for a counter that was never hit. Its absence means that both drop
  // rules caught traffic, so the direct path was tried and blocked in each direction.
  EXPECT_EQ(rules.find("packets 0 "), std::string::npos) << rules;  // the seats did try each other directly
}

}  // namespace
