// The LAN lobby's messages byte for byte: the beacon, the join with its
// capability block, the three seat-table updates (eight seats with long
// names cut at their buffers), the capability message and the small
// requests; every one within its buffer and free of stray line feeds. Then
// the seat table over loopback UDP: only seats with their peer flag, in
// seat order, "ZENU6 MODS" first when the room has capabilities.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/lobby/lobby_chat.h"
#include "tests/launcher/netplay/lan_fixture.h"

namespace {

using lan_test::Guest;
using lan_test::LanTest;
using lan_test::tokens;

// Traces on for the whole program (read once, at the first send), so that
// the order of the sends can be read back from standard error.
const bool kTraceOn = setenv("PSX_NET_LOBBY_TRACE", "1", 1) == 0;

TEST_F(LanTest, BeaconOfARoomWithDefaultsAndClampedSettings) {
  AeLanLobbyState r;
  r.host_endpoint = "192.168.1.5:7777";
  r.seats = 2;
  r.seat_names[0] = "Host";
  r.session_id = 0;
  g_lnch_lobby_input_delay = 25;
  g_lnch_lobby_input_prediction = 1;
  g_lnch_rollback = 1;
  char buf[kAeLanBeaconBytes];
  const int n = ae_np_lan_format_beacon(buf, r);
  const std::string want = "ZENU1 BEACON\nLAN Lobby\nPSX\n192.168.1.5:7777\n1\n2\n0\n1\n20\n2\n1\n\n";
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(n, int(want.size()));

  // A password shows only as its flag; names with line feeds stay on their
  // line; a name too long for the beacon is cut within its 768 bytes.
  r.password = "secret";
  r.room_name = "Fri\nday";
  r.game_name = std::string(900, 'g');
  ae_np_lan_format_beacon(buf, r);
  const std::string b(buf);
  EXPECT_EQ(b.find("secret"), std::string::npos);
  EXPECT_EQ(b.rfind("ZENU1 BEACON\nFri day\n", 0), 0u);
  EXPECT_EQ(b.size(), kAeLanBeaconBytes - 1);
}

TEST_F(LanTest, JoinWithoutABiosOfferCarriesTheReplacementBios) {
  psx_lobby_set_display_name("Ann");
  const std::string id = ae_np_lan_local_player_id();
  char buf[kAeLanJoinBytes];
  // The lobby client holds no BIOS offer: "openbios", 1, 0 and the CRC of 0
  // (an empty line); no memory-card offer: 0, 0.
  int n = ae_np_lan_format_join(buf, "pw");
  std::string want = "ZENU3 JOIN\n" + id + "\nAnn\npw\nopenbios\n1\n0\n0\n0\n\n";
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(n, int(want.size()));

  g_lnch_memcard_offer = {1, 1, 0};
  psx_lobby_set_display_name("");
  n = ae_np_lan_format_join(buf, nullptr);
  want = "ZENU3 JOIN\n" + id + "\nPlayer\n\nopenbios\n1\n0\n1\n0\n\n";
  EXPECT_EQ(std::string(buf), want);

  // The proof as given, a line feed a blank; a long one leaves no room
  // for the block, and the message stays within 448 bytes.
  n = ae_np_lan_format_join(buf, "a\nb");
  EXPECT_NE(std::string(buf).find("\na b\nopenbios\n"), std::string::npos);
  n = ae_np_lan_format_join(buf, std::string(500, 'p').c_str());
  EXPECT_EQ(n, int(kAeLanJoinBytes - 1));
  EXPECT_EQ(std::strlen(buf), kAeLanJoinBytes - 1);
  EXPECT_EQ(std::string(buf).find("openbios"), std::string::npos);
  // A header of 440 bytes: the first piece of the block is cut to the
  // seven bytes left, the others no longer start.
  const size_t header = std::strlen("ZENU3 JOIN\n") + id.size() + 1 + std::strlen("Player\n") + 1;
  n = ae_np_lan_format_join(buf, std::string(440 - header, 'p').c_str());
  EXPECT_EQ(n, int(kAeLanJoinBytes - 1));
  EXPECT_EQ(std::string(buf).substr(440), "openbio");
}

AeLanLobbyState two_seat_room() {
  AeLanLobbyState r;
  r.host_endpoint = "10.0.0.1:7777";
  r.seats = 2;
  r.session_id = 0;
  r.seat_names[0] = "Host";
  r.seat_ids[0] = "hid";
  return r;
}

TEST_F(LanTest, SeatTableUpdatesOfATwoSeatRoom) {
  AeLanLobbyState r = two_seat_room();
  r.seat_names[1] = "Ann\nX";
  r.seat_ids[1] = "gid";
  ae_np_lan_store_slot_bios(1, 0, 1, 1, 0x1234);
  g_lnch_lan_slot_memcard[1] = {1, 1, 0};
  g_lnch_guest_memcard = 0;
  char buf[kAeLanUpdate5Bytes];
  ASSERT_GT(ae_np_lan_format_update(3, r, buf, kAeLanUpdate3Bytes), 0);
  EXPECT_STREQ(buf, "ZENU3 UPDATE\n2\n0\n0\n1\nhid\nHost\ngid\nAnn X\n");
  ASSERT_GT(ae_np_lan_format_update(4, r, buf, kAeLanUpdate4Bytes), 0);
  EXPECT_STREQ(buf, "ZENU4 UPDATE\n2\n0\n0\n1\nhid\nHost\n0\n1\n1\n0\ngid\nAnn X\n1\n0\n1\n1\n");
  ASSERT_GT(ae_np_lan_format_update(5, r, buf, kAeLanUpdate5Bytes), 0);
  EXPECT_STREQ(buf,
               "ZENU5 UPDATE\n2\n0\n0\n1\n0\nhid\nHost\n0\n1\n1\n0\n0\n0\n0\ngid\nAnn X\n1\n0\n1\n1\n1\n1\n0\n");
  EXPECT_EQ(ae_np_lan_format_update(2, r, buf, sizeof buf), -1);
  EXPECT_EQ(ae_np_lan_format_update(6, r, buf, sizeof buf), -1);
}

// Eight seats with 326-character names: each update holds the rows that
// start below its row limit, the last one cut at the buffer's end.
TEST_F(LanTest, EightLongSeatsAreCutAtEachUpdatesBuffer) {
  AeLanLobbyState r;
  r.host_endpoint = "10.0.0.1:7777";
  r.seats = 8;
  r.host_slot = 3;
  r.started = true;
  r.session_id = 9;
  for (int i = 0; i < 8; i++) {
    r.seat_names[i] = std::string(326, char('a' + i));
    r.seat_ids[i] = "id" + std::to_string(i);
  }
  const struct {
    int version;
    size_t size, limit;
    std::string header;
  } forms[] = {
      {3, kAeLanUpdate3Bytes, kAeLanUpdate3RowLimit, "ZENU3 UPDATE\n8\n3\n1\n9\n"},
      {4, kAeLanUpdate4Bytes, kAeLanUpdate4RowLimit, "ZENU4 UPDATE\n8\n3\n1\n9\n"},
      {5, kAeLanUpdate5Bytes, kAeLanUpdate5RowLimit, "ZENU5 UPDATE\n8\n3\n1\n9\n1\n"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.version);
    std::string whole = f.header;
    for (int i = 0; i < 8; i++) {
      if (whole.size() >= f.limit) break;
      whole += r.seat_ids[i] + "\n" + r.seat_names[i] + "\n";
      whole += f.version == 3 ? "" : f.version == 4 ? "0\n1\n1\n0\n" : "0\n1\n1\n0\n0\n0\n0\n";
    }
    std::vector<char> buf(f.size + 16, '#');
    const int n = ae_np_lan_format_update(f.version, r, buf.data(), f.size);
    ASSERT_GT(n, 0);
    EXPECT_LT(size_t(n), f.size);
    EXPECT_EQ(std::strlen(buf.data()), size_t(n));
    EXPECT_EQ(buf[f.size], '#');
    EXPECT_EQ(std::string(buf.data()), whole.substr(0, f.size - 1));
    EXPECT_GT(whole.size(), f.size - 1) << "a row is cut";
  }
}

TEST_F(LanTest, CapabilitiesAndRequestsByteForByte) {
  AeLanLobbyState r = two_seat_room();
  char buf[kAeLanStartBytes];
  EXPECT_EQ(ae_np_lan_format_mods(r, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  r.match_caps_text = "{\"v\":1,\"match_caps\":{\"rollback\":true}}";
  r.session_id = 4;
  ae_np_lan_format_mods(r, buf, sizeof buf);
  EXPECT_STREQ(buf, "ZENU6 MODS\n4\n{\"v\":1,\"match_caps\":{\"rollback\":true}}");

  const vask_sockaddr_in from = plat_sockaddr_in_make(0xC0A80105u, 7778);
  struct Case {
    std::string got, want;
  };
  auto text = [](auto fmt) {
    char b[kAeLanRequestBytes];
    fmt(b);
    return std::string(b);
  };
  const std::vector<Case> cases = {
      {text([&](char* b) { ae_np_lan_format_legacy_id(b, kAeLanLegacyIdBytes, from); }), "zenu1-c0a80105-1e62"},
      {text([](char* b) { ae_np_lan_format_leave(b, kAeLanRequestBytes, "pid"); }), "ZENU3 LEAVE\npid\n"},
      {text([](char* b) { ae_np_lan_format_seat_move(b, kAeLanRequestBytes, "pid", 3); }), "ZENU5 SEATMOVE\npid\n3\n"},
      {text([](char* b) { ae_np_lan_format_swap_ask(b, kAeLanSwapAskBytes, "pid", "Ann\nB", 1); }),
       "ZENU5 SWAPASK\npid\nAnn B\n1\n"},
      {text([](char* b) { ae_np_lan_format_swap_answer(b, kAeLanRequestBytes, "aid", "pid", 7); }),
       "ZENU5 SWAPANS\naid\npid\n1\n"},
      {text([](char* b) { ae_np_lan_format_swap_result(b, kAeLanRequestBytes, 0); }), "ZENU5 SWAPRES\n0\n"},
      {text([](char* b) { ae_np_lan_format_chat_request(b, kAeLanRequestBytes, "pid", "hi\r\nthere"); }),
       "ZENU5 CHATREQ\npid\nhi  there\n"},
      {text([](char* b) { ae_np_lan_format_chat(b, kAeLanChatBytes, "", "", "Ann has joined."); }),
       "ZENU5 CHAT\n\n\nAnn has joined.\n"},
      {text([](char* b) { ae_np_lan_format_memcard(b, kAeLanRequestBytes, "pid", 1, 0); }),
       "ZENU5 MEMCARD\npid\n1\n0\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // A swap question is cut within its 224 bytes.
  char ask[kAeLanSwapAskBytes + 8];
  std::memset(ask, '#', sizeof ask);
  const int n = ae_np_lan_format_swap_ask(ask, kAeLanSwapAskBytes, "pid", std::string(400, 'n').c_str(), 1);
  EXPECT_EQ(n, int(kAeLanSwapAskBytes - 1));
  EXPECT_EQ(ask[kAeLanSwapAskBytes], '#');
}

// The host's room in the state file, guests at seats 1, 2 and 4 (seat 2's
// peer flag off); the seat table goes to seats 1 and 4 only, in seat order,
// the capability message before the three updates.
TEST_F(LanTest, SeatTableReachesOnlyFlaggedSeatsInSeatOrder) {
  AeLanLobbyState r = two_seat_room();
  r.seats = 5;
  for (int i : {1, 2, 4}) {
    r.seat_names[i] = "G" + std::to_string(i);
    r.seat_ids[i] = "g" + std::to_string(i);
  }
  r.match_caps_text = "{\"v\":1}";
  ASSERT_TRUE(ae_np_write_lan_state(r));
  g_lnch_hosting_lan = true;
  ASSERT_TRUE(ae_np_lan_udp_ensure(false, 0));
  Guest g1, g2, g4;
  ASSERT_TRUE(vask_os_socket_valid(g1.s) && vask_os_socket_valid(g2.s) && vask_os_socket_valid(g4.s));
  g_lnch_lan_peers[1] = g1.addr;
  g_lnch_lan_peers[2] = g2.addr;
  g_lnch_lan_peers[4] = g4.addr;
  g_lnch_lan_peer_ok[1] = g_lnch_lan_peer_ok[4] = 1;

  testing::internal::CaptureStderr();
  ae_np_lan_send_update_to_peers(r);
  const std::string trace = testing::internal::GetCapturedStderr();
  const std::vector<std::string> want = {"ZENU6 MODS", "ZENU3 UPDATE", "ZENU4 UPDATE", "ZENU5 UPDATE"};
  const std::vector<std::string> got1 = g1.receive(), got4 = g4.receive();
  EXPECT_EQ(tokens(got1), want);
  EXPECT_EQ(tokens(got4), want);
  ASSERT_EQ(got1.size(), 4u);
  EXPECT_EQ(got1[0], "ZENU6 MODS\n1\n{\"v\":1}");
  EXPECT_EQ(got1[1], "ZENU3 UPDATE\n5\n0\n0\n1\nhid\nHost\ng1\nG1\ng2\nG2\n\n\ng4\nG4\n");
  EXPECT_TRUE(g2.receive(300).empty());
  ASSERT_TRUE(kTraceOn);
  std::string order;
  char line[96];
  for (int seat : {1, 4})
    for (const std::string& t : want) {
      const vask_sockaddr_in& a = g_lnch_lan_peers[seat];
      std::snprintf(line, sizeof line, "LAN trace: send %s to %08x:%u\n", t.c_str(), vask_sockaddr_ipv4(a),
                    unsigned(vask_sockaddr_port(a)));
      order += line;
    }
  EXPECT_EQ(trace, order);

  // Without capabilities the updates come alone.
  r.match_caps_text.clear();
  ae_np_lan_send_update_to_peers(r);
  EXPECT_EQ(tokens(g1.receive()), std::vector<std::string>(want.begin() + 1, want.end()));
  // Closing the socket forgets every guest.
  ae_np_lan_udp_close();
  EXPECT_EQ(g_lnch_lan_peer_ok[1] + g_lnch_lan_peer_ok[4], 0);
  ae_np_lan_send_update_to_peers(r);
  EXPECT_TRUE(g1.receive(200).empty());
}

TEST_F(LanTest, AGuestSendsOnlyToItsHostsDottedAddress) {
  Guest host;
  ASSERT_TRUE(vask_os_socket_valid(host.s));
  char endpoint[32];
  std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%u", unsigned(vask_sockaddr_port(host.addr)));
  g_lnch_lan_endpoint = endpoint;
  EXPECT_FALSE(ae_np_lan_send_to_host(kAeLanPing));  // not a guest yet
  g_lnch_joined_lan = g_lnch_remote_lan = true;
  EXPECT_FALSE(ae_np_lan_send_to_host(kAeLanPing));  // no socket
  ASSERT_TRUE(ae_np_lan_udp_ensure(false, 0));
  g_lnch_memcard_offer = {1, 1, 1};
  EXPECT_TRUE(ae_np_lan_send_to_host(kAeLanPing));
  ae_np_lan_send_memcard_offer_to_host();
  const std::vector<std::string> got = host.receive();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "ZENU1 PING\n");
  EXPECT_EQ(got[1], std::string("ZENU5 MEMCARD\n") + ae_np_lan_local_player_id() + "\n1\n1\n");
  g_lnch_lan_endpoint = "localhost:7777";
  EXPECT_FALSE(ae_np_lan_send_to_host(kAeLanPing));
  g_lnch_lan_endpoint = ":7777";
  EXPECT_FALSE(ae_np_lan_send_to_host(kAeLanPing));
}

TEST_F(LanTest, TheHostSocketBindsItsPort) {
  Guest taken;  // a port in use
  ASSERT_TRUE(vask_os_socket_valid(taken.s));
  EXPECT_FALSE(ae_np_lan_udp_ensure(true, vask_sockaddr_port(taken.addr)));
  EXPECT_FALSE(vask_os_socket_valid(g_lnch_lan_udp));
  ASSERT_TRUE(ae_np_lan_udp_ensure(false, 0));
  const vask_socket_t s = g_lnch_lan_udp;
  EXPECT_TRUE(ae_np_lan_udp_ensure(true, vask_sockaddr_port(taken.addr)));  // it exists: kept as it is
  EXPECT_EQ(g_lnch_lan_udp, s);
}

}  // namespace
