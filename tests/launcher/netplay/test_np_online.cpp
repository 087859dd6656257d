// The callback table against the stand-in lobby service: this launcher
// hosts an online room, and the pump re-announces ready when an offer
// changes (a retail image named in "bios.cfg" beside the executable), else
// once a second while the room does not show it ready; the same card offer
// twice goes to the client again without a ready; chat reaches the server
// cleaned. (The list request, which also scans the LAN by broadcast, is
// tested inside a network namespace: test_lan_pump.cpp.) A joined guest's
// launch record and a host start the BIOS settlement refuses are here too.
#include "lan_fixture.h"

#include "launcher/netplay/ae_np_callbacks.h"
#include "launcher/netplay/ae_np_launch.h"
#include "net/lobby/lobby_signal.h"
#include "runtime/checksum/crc32.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "tests/net/lobby_standin.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace {

using lan_test::LanTest;

uint32_t s_clock_ms = 100000;
uint32_t fake_clock() { return s_clock_ms; }

class OnlineRoom : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    ae_np_fill_runtime_slots(&g_lnch_netplay_callbacks);
    ae_np_set_clock_for_test(fake_clock);
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
  }
  void TearDown() override {
    psx_lobby_disconnect();
    ae_np_set_clock_for_test(nullptr);
    g_lnch_lobby_url.clear();
    LanTest::TearDown();
  }
  const VelmorLauncherCNetplayCallbacks& t() const { return g_lnch_netplay_callbacks; }

  void say(const std::string& json) { ASSERT_TRUE(standin_.command("text " + to_hex(json))); }

  // One pump through the table, then a chat line with a marker: every text
  // the client sent before the marker reached the stand-in.
  std::vector<std::string> sent_until_mark() {
    t().pump(t().user);
    const std::string mark = "mark" + std::to_string(++marks_);
    EXPECT_EQ(t().chat_send(t().user, mark.c_str()), 0);
    std::vector<std::string> texts;
    const uint64_t end = standin_now_ms() + 10000;
    while (standin_now_ms() < end) {
      t().pump(t().user);
      std::string line;
      while (standin_.wait("recv ", &line, 5, false)) {
        char hex[20000] = "";
        std::sscanf(line.c_str(), "recv %*d %*d %19999s", hex);
        const std::string text = from_hex(hex);
        if (text.find("\"" + mark + "\"") != std::string::npos) return texts;
        texts.push_back(text);
      }
    }
    ADD_FAILURE() << "the marker never arrived";
    return texts;
  }
  static int readies(const std::vector<std::string>& texts) {
    int n = 0;
    for (const std::string& x : texts) n += x.find("\"op\":\"set_ready\"") != std::string::npos;
    return n;
  }

  void host_a_room() {
    ASSERT_TRUE(standin_.start("ws"));
    ASSERT_TRUE(standin_.command("fullhex"));
    g_lnch_lobby_url = standin_.url();
    ASSERT_EQ(t().connect(t().user), 0);
    ASSERT_TRUE(standin_.wait("open ", nullptr, 10000));
    say(R"({"op":"welcome","player_id":"p1"})");
    say(R"({"op":"created","lobby_id":"L1","slots":[{"slot":0,"player_id":"p1","display_name":"Me"}]})");
    const uint64_t end = standin_now_ms() + 10000;
    while (!psx_lobby_in_lobby() && standin_now_ms() < end) {
      t().pump(t().user);
      plat_sleep_us(2000);
    }
    ASSERT_EQ(psx_lobby_in_lobby(), 1);
    ASSERT_EQ(t().is_host(t().user), 1);
  }

  // This launcher joins as "p2" a room the stand-in describes.
  void join_a_room(const std::string& joined) {
    ASSERT_TRUE(standin_.start("ws"));
    g_lnch_lobby_url = standin_.url();
    ASSERT_EQ(t().connect(t().user), 0);
    ASSERT_TRUE(standin_.wait("open ", nullptr, 10000));
    say(R"({"op":"welcome","player_id":"p2"})");
    say(joined);
    const uint64_t end = standin_now_ms() + 10000;
    while (!psx_lobby_in_lobby() && standin_now_ms() < end) {
      t().pump(t().user);
      plat_sleep_us(2000);
    }
    ASSERT_EQ(psx_lobby_in_lobby(), 1);
    ASSERT_EQ(t().is_host(t().user), 0);
  }

  LobbyStandin standin_;
  int marks_ = 0;
};

// A retail image registered as a backend, written where the test puts it.
struct Retail {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(2048, 0x5A);
  BiosImageDesc image{};
  BiosBackendDesc backend{};
  Retail() {
    bytes[1] = 0x01;
    image.size = uint32_t(bytes.size());
    image.crc32 = crc32_compute(bytes.data(), bytes.size());
    image.image_id = "RETAIL-ONLINE";
    backend.image = &image;
    psx_bios_register(&backend);
  }
  void write(const std::filesystem::path& p) const {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

TEST_F(OnlineRoom, ReadyIsAnnouncedAgainOnAChangedOfferOrEverySecondWhileNotShownReady) {
  host_a_room();
  // The first pump in the room announces ready with the offers.
  EXPECT_EQ(readies(sent_until_mark()), 1);
  EXPECT_EQ(readies(sent_until_mark()), 0) << "nothing changed, no time passed";
  s_clock_ms += 999;
  EXPECT_EQ(readies(sent_until_mark()), 0);
  s_clock_ms += 1;
  EXPECT_EQ(readies(sent_until_mark()), 1) << "1000 ms and not shown ready";
  // The room shows the player ready: no more repeats.
  say(R"({"op":"lobby_update","host_player_id":"p1","slots":[{"slot":0,"player_id":"p1","ready":true}]})");
  sent_until_mark();
  ASSERT_EQ(t().local_ready(t().user), 1);
  s_clock_ms += 5000;
  EXPECT_EQ(readies(sent_until_mark()), 0);

  // A retail image chosen in the launcher (bios.cfg beside the executable)
  // changes the BIOS offer: announced at once, preferring it.
  static Retail retail;
  retail.write(dir_ / "scph.bin");
  std::ofstream(dir_ / "bios.cfg") << (dir_ / "scph.bin").string() << "\n";
  std::vector<std::string> sent = sent_until_mark();
  ASSERT_EQ(readies(sent), 1);
  EXPECT_EQ(psx_lobby_bios_offer()->can_scph1001, 1);
  EXPECT_EQ(psx_lobby_bios_offer()->retail_crc, retail.image.crc32);
  EXPECT_EQ(psx_lobby_bios_offer()->prefer_openbios, 0);
  EXPECT_EQ(readies(sent_until_mark()), 0);

  // Found only near the executable: offered, not preferred; a change.
  std::filesystem::remove(dir_ / "bios.cfg");
  ASSERT_EQ(readies(sent_until_mark()), 1);
  EXPECT_EQ(psx_lobby_bios_offer()->can_scph1001, 1);
  EXPECT_EQ(psx_lobby_bios_offer()->prefer_openbios, psx_bios_bundled() ? 1 : 0);
}

TEST_F(OnlineRoom, TheSameCardOfferTwiceIsHandedOverWithoutAReady) {
  host_a_room();
  sent_until_mark();  // the first announcement
  t().memcard_offer_set(t().user, 1, 1);
  EXPECT_GE(readies(sent_until_mark()), 1) << "a new offer is announced";
  sent_until_mark();
  // The same again: the client holds it again, nothing is sent.
  psx_lobby_set_memcard_offer(nullptr);
  t().memcard_offer_set(t().user, 1, -1);
  EXPECT_EQ(psx_lobby_memcard_offer()->present, 1);
  EXPECT_EQ(psx_lobby_memcard_offer()->has_card, 1);
  EXPECT_EQ(psx_lobby_memcard_offer()->share, 1);
  EXPECT_EQ(readies(sent_until_mark()), 0);
}

TEST_F(OnlineRoom, ChatAndNamesReachTheServerCleaned) {
  host_a_room();
  t().set_player_name(t().user, "Bo\nb\x01y");
  EXPECT_STREQ(t().player_name(t().user), "Bo by");
  t().set_player_name(t().user, "\x02\x03");
  EXPECT_STREQ(t().player_name(t().user), "Player");
  EXPECT_EQ(t().chat_send(t().user, "\x01\x02"), -1);
  ASSERT_EQ(t().chat_send(t().user, "a\nb\x01" "c"), 0);
  bool seen = false;
  for (const std::string& x : sent_until_mark()) seen |= x.find("\"text\":\"a bc\"") != std::string::npos;
  EXPECT_TRUE(seen);
  EXPECT_EQ(t().server_chat_send(t().user, "\n"), 0) << "a line feed becomes a blank";
  EXPECT_EQ(t().server_chat_send(t().user, "\x05"), -1);
}

// The online fill of a joined guest: a spectator needs the host's relay
// slot, a player must be in the seat table, equal endpoints force the input
// relay, and the room's session BIOS becomes the token.
struct FillCase {
  const char* name;
  std::string joined;
  int filled;
  const char* line;  // on stderr
  int spectator, relay_slot, force_relay;
  const char* token;
};

const FillCase& fill_case(int i) {
  static const std::string head = R"({"op":"joined","lobby_id":"L1","host_player_id":"p1",)";
  static const FillCase cases[] = {
      {"spectator without a relay slot",
       head + R"("local_slot":64,"spectator_slot_base":64,"spectator_relay_base":0,"allow_spectators":true,)"
              R"("slots":[{"slot":0,"player_id":"p1"}],"spectators":[{"slot":64,"player_id":"p2"}],"match_caps":{}})",
       0, "refusing to launch as a spectator - the host published no spectator relay slot (lobby seat 64)", 1, 0, 0,
       ""},
      {"spectator with a relay slot",
       head + R"("local_slot":64,"spectator_slot_base":64,"spectator_relay_base":10,"allow_spectators":true,)"
              R"("slots":[{"slot":0,"player_id":"p1"}],"spectators":[{"slot":65,"player_id":"p2"}],"match_caps":{}})",
       1, nullptr, 1, 11, 0, ""},
      {"guest missing from the seat table",
       head + R"("local_slot":1,"spectator_relay_base":0,"slots":[{"slot":0,"player_id":"p1"},)"
              R"({"slot":2,"player_id":"p3"}],"match_caps":{}})",
       0, "this peer (seat 1) is not in the start's seat table - refusing to launch", 0, 0, 0, ""},
      {"equal endpoints force the relay; the room's BIOS is the token",
       head + R"("local_slot":1,"spectator_relay_base":0,"host_endpoint":"203.0.113.5:7000",)"
              R"("guest_endpoint":"203.0.113.5:7000","slots":[{"slot":0,"player_id":"p1"},)"
              R"({"slot":1,"player_id":"p2"}],"match_caps":{"session_bios":"scph1001","session_bios_crc":"1234abcd"}})",
       1, "launch force_input_relay inferred (host_endpoint==guest_endpoint=203.0.113.5:7000)", 0, 0, 1, "scph1001"},
  };
  return cases[i];
}

// One stand-in per test: each case is its own test.
class OnlineFill : public OnlineRoom, public testing::WithParamInterface<int> {};

TEST_P(OnlineFill, JoinedGuestsLaunchRecord) {
  const FillCase& c = fill_case(GetParam());
  SCOPED_TRACE(c.name);
  ae_np_set_session_bios_token(nullptr, 0);
  join_a_room(c.joined);
  if (HasFatalFailure()) return;
  VelmorLauncherCNetplayLaunch l = {};
  testing::internal::CaptureStderr();
  const int filled = t().fill_launch(t().user, &l);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(filled, c.filled);
  if (c.line) EXPECT_NE(err.find(c.line), std::string::npos) << err;
  EXPECT_STREQ(g_lnch_session_bios, c.token);
  if (filled) {
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.is_spectator, c.spectator);
    EXPECT_EQ(l.spectator_relay_slot, c.relay_slot);
    EXPECT_EQ(l.force_input_relay, c.force_relay);
    if (!c.spectator) EXPECT_EQ(l.slot, 1);
  }
  if (c.token[0]) EXPECT_EQ(g_lnch_session_bios_crc, 0x1234abcdu);
}
INSTANTIATE_TEST_SUITE_P(Cases, OnlineFill, testing::Range(0, 4));


// The host's start refused by the settlement: the refusal is printed,
// stored as the room's last error, the token is cleared and no start goes
// to the server.
TEST_F(OnlineRoom, RefusedStartBecomesTheLastError) {
  host_a_room();
  say(R"({"op":"lobby_update","host_player_id":"p1","slots":[{"slot":0,"player_id":"p1"},)"
      R"({"slot":1,"player_id":"p2","bios_offer":{"retail_crc":"1234abcd","can_openbios":false,"can_scph1001":true}}]})");
  const uint64_t end = standin_now_ms() + 10000;
  while (psx_lobby_member_count() < 2 && standin_now_ms() < end) {
    t().pump(t().user);
    plat_sleep_us(2000);
  }
  ASSERT_EQ(psx_lobby_member_count(), 2);
  ae_np_set_session_bios_token("openbios", 0);
  VelmorLauncherCSettings settings = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(t().request_start(t().user, &settings), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string reason =
      "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.";
  EXPECT_NE(out.find("tolvane: lobby start refused: " + reason), std::string::npos) << out;
  EXPECT_EQ(std::string(psx_lobby_join_info().last_error), reason);
  EXPECT_STREQ(g_lnch_session_bios, "");
  for (const std::string& x : sent_until_mark()) EXPECT_EQ(x.find("\"op\":\"start\""), std::string::npos) << x;
}

// The host's start deals a fresh match key: one signal of type 103 to each
// other member (players and spectators), addressed to that member alone and
// sent before the start; the start itself carries no key, and the next
// start deals another.
TEST_F(OnlineRoom, AStartDealsAFreshMatchKeyToEveryMemberBeforeTheStart) {
  host_a_room();
  const std::string offer = R"("bios_offer":{"can_openbios":true,"can_scph1001":false})";
  say(R"({"op":"lobby_update","host_player_id":"p1","slots":[{"slot":0,"player_id":"p1",)" + offer +
      R"(},{"slot":1,"player_id":"p2",)" + offer + R"(}],"spectators":[{"slot":64,"player_id":"p3"}]})");
  const uint64_t end = standin_now_ms() + 10000;
  while (psx_lobby_member_count() < 3 && standin_now_ms() < end) {
    t().pump(t().user);
    plat_sleep_us(2000);
  }
  ASSERT_EQ(psx_lobby_member_count(), 3);
  std::string keys[2];
  for (std::string& key : keys) {
    VelmorLauncherCSettings settings = {};
    ASSERT_EQ(t().request_start(t().user, &settings), 0) << psx_lobby_join_info().last_error;
    key = psx_lobby_match_key();
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    std::vector<std::string> to;  // the members the key went to, before the start
    bool started = false;
    for (const std::string& x : sent_until_mark()) {
      const nlohmann::json j = nlohmann::json::parse(x, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << x;
      if (j.value("op", "") == "start") {
        started = true;
        EXPECT_EQ(x.find(key), std::string::npos) << "the start carries the key";
      } else if (j.value("op", "") == "signal" && j.value("type", 0) == 103) {
        EXPECT_FALSE(started) << "the key came after the start";
        EXPECT_EQ(j.value("text", ""), key);
        to.push_back(j.value("to_player_id", ""));
      }
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(to, (std::vector<std::string>{"p2", "p3"}));
  }
  EXPECT_NE(keys[0], keys[1]);
}

// A joined guest takes the match key from the room's host alone (another
// member's copy and a malformed one are refused and never reach the signal
// ring), and its launch record's key is that key, for that session only.
TEST_F(OnlineRoom, AGuestTakesTheMatchKeyOnlyFromTheHost) {
  join_a_room(R"({"op":"joined","lobby_id":"L1","host_player_id":"p1","local_slot":1,"spectator_relay_base":0,)"
              R"("host_endpoint":"203.0.113.5:7000","guest_endpoint":"203.0.113.6:7000","slots":[)"
              R"({"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"},{"slot":2,"player_id":"p3"}],)"
              R"("match_caps":{}})");
  if (HasFatalFailure()) return;
  psx_lobby_set_ice_signal_accept(1);
  auto key_signal = [](const char* from, const std::string& text) {
    return std::string(R"({"op":"signal","from_player_id":")") + from + R"(","type":103,"flag":0,"text":")" + text +
           "\"}";
  };
  const std::string key(64, 'a');
  testing::internal::CaptureStderr();
  say(key_signal("p1", key));
  say(key_signal("p3", std::string(64, 'b')));
  say(key_signal("p1", std::string(63, 'c')));
  say(key_signal("p1", std::string(62, 'd') + "zz"));
  // A seat list after them: once it is in, every signal before it was read.
  say(R"({"op":"lobby_update","host_player_id":"p1","slots":[{"slot":0,"player_id":"p1"},)"
      R"({"slot":1,"player_id":"p2"},{"slot":2,"player_id":"p3"},{"slot":3,"player_id":"p4"}]})");
  const uint64_t end = standin_now_ms() + 10000;
  while (psx_lobby_member_count() < 4 && standin_now_ms() < end) {
    t().pump(t().user);
    plat_sleep_us(2000);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(psx_lobby_member_count(), 4);
  EXPECT_EQ(std::string(psx_lobby_match_key()), key);
  EXPECT_NE(err.find("psx_lobby: a match key from \"p3\" refused (not the room's host)"), std::string::npos) << err;
  EXPECT_NE(err.find("psx_lobby: a malformed match key from the host refused"), std::string::npos) << err;
  EXPECT_EQ(err.find("bbbb"), std::string::npos) << "a key was logged";
  int type = 0, flag = 0;
  char text[2048];
  EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0) << type;
  VelmorLauncherCNetplayLaunch l = {};
  ASSERT_EQ(t().fill_launch(t().user, &l), 1);
  EXPECT_EQ(std::string(ae_np_launch_match_key(l.session_id)), key);
  EXPECT_STREQ(ae_np_launch_match_key(l.session_id + 1), "");
  // Leaving the room wipes it.
  psx_lobby_leave();
  EXPECT_STREQ(psx_lobby_match_key(), "");
}

}  // namespace
