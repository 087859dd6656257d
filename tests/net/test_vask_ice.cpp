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

vask_ice_signal signal_of(int type, const std::string& text, uint8_t flag = 0) {
  vask_ice_signal s{};
  s.type = type;
  s.flag = flag;
  s.slot = 255;
  std::snprintf(s.text, sizeof s.text, "%s", text.c_str());
  return s;
}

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
    EXPECT_EQ(vask_ice_agent_remote_candidates(s.a), 1);
    EXPECT_EQ(vask_ice_agent_remote_public_candidates(s.a), k.public_count);
    EXPECT_EQ(vask_ice_agent_remote_only_private(s.a), k.only_private);
  }
  EXPECT_STREQ(vask_ice_state_name(4), "completed");
  EXPECT_STREQ(vask_ice_state_name(6), "unknown");
}

TEST(VaskSigHold, HoldsTwentyFourSignalsForEightPeersAndExpiresWholeQueues) {
  vask_sig_hold h{};
  const vask_ice_signal sig = signal_of(2, "v=0");
  for (int i = 0; i < kVaskSigHoldItems; i++) ASSERT_EQ(vask_sig_hold_push(&h, "p0", 1, &sig, 1000), 0);
  EXPECT_EQ(vask_sig_hold_push(&h, "p0", 1, &sig, 1000), -1);  // the 25th
  EXPECT_EQ(h.refused, 1u);
  for (int p = 1; p < kVaskSigHoldQueues; p++)
    ASSERT_EQ(vask_sig_hold_push(&h, ("p" + std::to_string(p)).c_str(), 2, &sig, 2000 + p), 0);
  EXPECT_EQ(vask_sig_hold_push(&h, "p8", 1, &sig, 3000), -1);  // a ninth peer
  EXPECT_EQ(h.refused, 2u);
  EXPECT_EQ(vask_sig_hold_push(&h, "", 1, &sig, 3000), -1);  // not counted
  EXPECT_EQ(vask_sig_hold_push(&h, nullptr, 1, &sig, 3000), -1);
  EXPECT_EQ(h.refused, 2u);
  ASSERT_NE(vask_sig_hold_get(&h, "p3", 0), nullptr);
  EXPECT_EQ(vask_sig_hold_get(&h, "p3", 0)->slot, 2);
  EXPECT_EQ(vask_sig_hold_get(&h, "p3", 1), nullptr);
  // Queues older than the age go whole; younger ones stay.
  vask_sig_hold_expire(&h, 31000, 30000);
  EXPECT_EQ(vask_sig_hold_count(&h, "p0"), kVaskSigHoldItems);
  vask_sig_hold_expire(&h, 31001, 30000);
  EXPECT_EQ(vask_sig_hold_count(&h, "p0"), 0);
  EXPECT_EQ(vask_sig_hold_count(&h, "p1"), 1);
  EXPECT_EQ(vask_sig_hold_push(&h, "p0", 1, &sig, 31001), 0);  // a new queue
  vask_sig_hold_drop(&h, "p1");
  EXPECT_EQ(vask_sig_hold_count(&h, "p1"), 0);
  vask_sig_hold_clear(&h);
  EXPECT_EQ(vask_sig_hold_count(&h, "p0"), 0);
  EXPECT_EQ(h.refused, 2u);
}

TEST(VaskIceAgent, TwoAgentsOnLoopbackConnectAndCarryDatagramsBothWays) {
  Side x, y;
  make(x, loopback_config(true));
  make(y, loopback_config(false));
  ASSERT_TRUE(connect(x, y)) << vask_ice_agent_state(x.a) << " " << vask_ice_agent_state(y.a);
  EXPECT_EQ(x.descriptions, 1);
  EXPECT_EQ(y.descriptions, 1);
  EXPECT_EQ(send_text(x.a, "ping from x"), 11);
  EXPECT_EQ(recv_text(y.a), "ping from x");
  EXPECT_EQ(send_text(y.a, "pong from y"), 11);
  EXPECT_EQ(recv_text(x.a), "pong from y");
  char kind[16], local[64], remote[64];
  EXPECT_EQ(vask_ice_agent_selected_info(x.a, kind, sizeof kind, local, sizeof local, remote, sizeof remote), 0);
  EXPECT_STREQ(kind, "host");
  EXPECT_EQ(std::string(local).rfind("127.0.0.1:", 0), 0u) << local;
  EXPECT_EQ(std::string(remote).rfind("127.0.0.1:", 0), 0u) << remote;
  EXPECT_EQ(vask_ice_agent_remote_only_private(x.a), 1);

  // A frozen agent ignores a new description but still receives.
  vask_ice_agent_freeze(y.a);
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

TEST(VaskIceAgent, TheReceiveRingKeepsTwoHundredFiftySixDatagramsOfAtMost2048Bytes) {
  Side s;
  make(s, loopback_config(false));
  std::vector<uint8_t> big(3000, 0x5A);
  vask_ice_agent_inject_recv_for_test(s.a, big.data(), big.size());
  uint8_t buf[2048];
  size_t len = 0;
  EXPECT_EQ(vask_ice_agent_recv(s.a, buf, sizeof buf, &len), -1);  // never queued
  for (int i = 0; i < 257; i++) {
    uint8_t d[2] = {uint8_t(i), uint8_t(i >> 8)};
    vask_ice_agent_inject_recv_for_test(s.a, d, 2);
  }
  EXPECT_EQ(vask_ice_agent_recv_drops(s.a), 1u);
  ASSERT_EQ(vask_ice_agent_recv(s.a, buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(buf[0], 1);  // the oldest (0) gave way
  // A short buffer cuts the datagram.
  ASSERT_EQ(vask_ice_agent_recv(s.a, buf, 1, &len), 0);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(vask_ice_agent_recv(s.a, buf, 0, &len), -1);
}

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
  ASSERT_EQ(x.out.front().type, 1);
  char bare[kVaskIceSignalTextBytes];
  vask_ice_filter_relay_sdp(x.out.front().text, bare, sizeof bare);
  const vask_ice_signal d = signal_of(2, bare);
  vask_ice_agent_push_signal(y.a, &d);
  const vask_ice_signal dead = signal_of(4, "a=candidate:1 1 UDP 2015364095 127.0.0.1 9 typ host");
  vask_ice_agent_push_signal(y.a, &dead);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (vask_ice_agent_state(y.a) != VASK_ICE_CONNECTING && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(vask_ice_agent_state(y.a), VASK_ICE_CONNECTING);
  EXPECT_EQ(send_text(y.a, "too early"), -1);
  EXPECT_EQ(vask_ice_agent_restart_force_relay(y.a), -1);  // no TURN
}

// ---- through coturn -----------------------------------------------------------------

class VaskIceTurn : public ::testing::Test {
 protected:
  Coturn turn;
  void SetUp() override { ASSERT_TRUE(turn.start()) << "coturn (turnserver) is needed: tools/setup.sh installs it"; }
};

TEST_F(VaskIceTurn, RelayOnlyAgentsSelectRelayPairs) {
  Side x, y;
  testing::internal::CaptureStderr();
  make(x, turn.config(true, true));
  make(y, turn.config(false, true));
  const bool ok = connect(x, y, 15000);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err << turn.log;
  EXPECT_NE(err.find("vask_ice: force_relay — strip non-relay"), std::string::npos) << err;
  EXPECT_EQ(err.find(Coturn::kPass), std::string::npos);
  char kind[16];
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
  ASSERT_TRUE(connect(x, y, 15000));
  char kind[16];
  vask_ice_agent_selected_info(x.a, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STRNE(kind, "relay");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vask_ice_agent_restart_force_relay(x.a), 0);
  EXPECT_EQ(vask_ice_agent_restart_force_relay(x.a), -1);
  EXPECT_EQ(x.descriptions, 2);  // the peer sees an ICE restart
  // y takes the second description as a restart and goes relay-only too.
  const bool ok = pump_until(x, y, [&] { return completed(x) && completed(y) && vask_ice_agent_is_force_relay(y.a); },
                             15000);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err;
  EXPECT_NE(err.find("vask_ice: auto TURN fallback"), std::string::npos) << err;
  EXPECT_NE(err.find("vask_ice: peer ICE restart — adopting force_relay"), std::string::npos) << err;
  EXPECT_EQ(vask_ice_agent_relay_fallback_done(y.a), 1);
  EXPECT_EQ(vask_ice_agent_restart_force_relay(y.a), -1);
  vask_ice_agent_selected_info(y.a, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "relay");
  EXPECT_EQ(send_text(y.a, "relayed back"), 12);
  EXPECT_EQ(recv_text(x.a), "relayed back");
}

}  // namespace
