// The callback table against the stand-in lobby service: this launcher
// hosts an online room, and the pump re-announces ready when an offer
// changes (a retail image named in "bios.cfg" beside the executable), else
// once a second while the room does not show it ready; the same card offer
// twice goes to the client again without a ready; chat reaches the server
// cleaned. (The list request, which also scans the LAN by broadcast, is
// tested inside a network namespace: test_lan_pump.cpp.)
#include "lan_fixture.h"

#include "launcher/netplay/ae_np_callbacks.h"
#include "runtime/checksum/crc32.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "tests/net/lobby_standin.h"

#include <fstream>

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

}  // namespace
