// Match launch planning: the seat-to-slot plan, endpoint texts, the session
// BIOS token, LAN starts turned into launch records, the rematch and the
// hand-off query's answer file.
#include <gtest/gtest.h>

#include <string>

#include "launcher/netplay/ae_np_launch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_handoff.h"
#include "tests/launcher/netplay/lan_fixture.h"

using namespace lan_test;

namespace {

// One row of the plan table: what goes in first, then the expected plan. Rows cover duplicates,
// negative seats, the host's own seat and a list longer than the plan can hold.
struct PlanCase {
  std::vector<int> seats;
  int host_seat, local_seat, local_is_host;
  // local_slot is -1 when the local seat has no place in the plan. slot_mask has one bit per slot,
  // so 3 slots give 7 and 9 give 511. With no guest at all the plan still has 2 slots and mask 3.
  int local_slot, slot_count, slot_mask;
  std::vector<int> guest_seats;  // the first ones; the rest -1
};

// The host takes slot 0 and the guests follow in rising seat order, whatever the input order. In
// {3, 1, 1, -1, 0} with host seat 0, the second 1, the -1 and the 0 drop out, leaving guests {1,
// 3}; local seat 3 is the second guest and so gets slot 2. Of nine guests the first eight in the
// list stay: 9 down to 2 are kept and sorted, and seat 1, the ninth, gets no slot.
TEST(LaunchPlan, SeatsToSlots) {
  const PlanCase cases[] = {
      {{3, 1, 1, -1, 0}, 0, 3, 0, 2, 3, 7, {1, 3}},
      {{3, 1, 1, -1, 0}, 0, 0, 1, 0, 3, 7, {1, 3}},
      {{}, 0, 1, 0, -1, 2, 3, {}},
      {{0, -2}, 0, 1, 0, -1, 2, 3, {}},  // nothing but the host
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, 0, 1, 0, -1, 9, 511, {2, 3, 4, 5, 6, 7, 8, 9}},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, 0, 2, 0, 1, 9, 511, {2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const PlanCase& c : cases) {
    AeSlotPlan plan;
    ae_np_plan_session_slots(c.seats.data(), int(c.seats.size()), c.host_seat, c.local_seat, c.local_is_host, &plan);
    EXPECT_EQ(plan.local_slot, c.local_slot);
    EXPECT_EQ(plan.slot_count, c.slot_count);
    EXPECT_EQ(plan.slot_mask, c.slot_mask);
    EXPECT_EQ(plan.host_seat, c.host_seat);
    // The whole array is compared, so entries past the last guest must be -1 and not left over
    // from uninitialised memory.
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(plan.guest_seats[i], i < int(c.guest_seats.size()) ? c.guest_seats[i] : -1) << i;
  }
}

TEST(LaunchPlan, HostPortAddress) {
  vask_sockaddr_in a{};
  ASSERT_EQ(netplay_hostport_addr(":7777", &a), 0);
  EXPECT_EQ(vask_sockaddr_ipv4(a), 0u);
  EXPECT_EQ(vask_sockaddr_port(a), 7777);
  ASSERT_EQ(netplay_hostport_addr("0.0.0.0:9", &a), 0);
  EXPECT_EQ(vask_sockaddr_ipv4(a), 0u);
  ASSERT_EQ(netplay_hostport_addr("127.0.0.1:80", &a), 0);
  EXPECT_EQ(vask_sockaddr_ipv4(a), kLoopback);
  EXPECT_EQ(vask_sockaddr_port(a), 80);
  // In turn: a port above 65535, no colon, no digits after the colon, a stray character after the
  // digits, and an empty text.
  for (const char* bad : {"127.0.0.1:70000", "127.0.0.1", "127.0.0.1:", "127.0.0.1:12x", ""})
    EXPECT_EQ(netplay_hostport_addr(bad, &a), -1) << bad;
  EXPECT_EQ(netplay_hostport_addr((std::string(128, 'a') + ":1").c_str(), &a), -1);
}

// The token is a BIOS name plus a CRC, and the CRC is kept for the retail name alone. A name that
// is neither of the two known ones empties the token instead of leaving the previous one in force.
TEST(LaunchPlan, SessionBiosToken) {
  ae_np_set_session_bios_token("scph1001", 0x1234abcdu);
  EXPECT_STREQ(g_lnch_session_bios, "scph1001");
  EXPECT_EQ(g_lnch_session_bios_crc, 0x1234abcdu);
  ae_np_set_session_bios_token("openbios", 0x55u);
  EXPECT_STREQ(g_lnch_session_bios, "openbios");
  // The CRC 0x55 passed along with "openbios" is dropped.
  EXPECT_EQ(g_lnch_session_bios_crc, 0u);
  ae_np_set_session_bios_token("other", 1);
  EXPECT_STREQ(g_lnch_session_bios, "");
  ae_np_set_session_bios_token(nullptr, 1);
  EXPECT_STREQ(g_lnch_session_bios, "");
  testing::internal::CaptureStdout();
  // The token is empty at this point, after the null above, yet the line expected below names
  // openbios: an empty token is logged as the replacement BIOS.
  ae_np_log_settled_bios("LAN");
  ae_np_set_session_bios_token("scph1001", 0x11223344u);
  ae_np_log_settled_bios("lobby");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tolvane: LAN settled session BIOS = openbios\n"), std::string::npos) << out;
  // The text between "(retail " and the CRC is left open, which is why the line is checked in two
  // pieces.
  EXPECT_NE(out.find("tolvane: lobby settled session BIOS = scph1001 (retail "), std::string::npos) << out;
  EXPECT_NE(out.find(", crc 11223344)\n"), std::string::npos) << out;
  // The token is global to the process, so it must not stay set for the tests that follow.
  ae_np_set_session_bios_token(nullptr, 0);
}

class LaunchLan : public LanTest {
 protected:
  // Pending record, token and memory card flag are globals that outlive a test. A record left
  // valid or a token left set would change what the next test's ae_np_launch_pending sees.
  void TearDown() override {
    std::memset(&g_lnch_pending_direct_launch, 0, sizeof g_lnch_pending_direct_launch);
    ae_np_set_session_bios_token(nullptr, 0);
    g_lnch_lan_guest_memcard_active = 0;
    LanTest::TearDown();
  }
  // Seat 1 stays empty on purpose. The guest in seat 2 then gets slot 1, so a test that mixes up
  // seats and slots fails.
  AeLanLobbyState room(const std::string& endpoint, int seats) {
    AeLanLobbyState r;
    r.room_name = "Room";
    r.game_name = "PSX";
    r.host_endpoint = endpoint;
    r.seats = seats;
    r.seat_names[0] = "Host";
    r.seat_ids[0] = "id-host";
    r.seat_names[2] = "Guest";
    r.seat_ids[2] = "id-guest";
    return r;
  }
};

TEST_F(LaunchLan, HostStartedRoomBecomesLaunchRecord) {
  // The host listens on any address and keeps just the port of its endpoint: 7790 from the first
  // text, and the default 7777 for the second, which has none.
  for (const char* endpoint : {"192.168.1.5:7790", "hostname"}) {
    AeLanLobbyState r = room(endpoint, 3);
    r.started = true;
    r.session_id = 5;
    // A hosting launcher takes the started room from the written LAN state, so the room has to be
    // stored before the launch is asked for.
    ASSERT_TRUE(ae_np_write_lan_state(r));
    g_lnch_hosting_lan = true;
    g_lnch_lan_guest_memcard_active = 1;
    // This call turns the started room into the pending record; ae_np_fill_launch then copies that
    // record out.
    ASSERT_EQ(ae_np_launch_pending(nullptr), 1);
    VelmorLauncherCNetplayLaunch l;
    ASSERT_EQ(ae_np_fill_launch(nullptr, &l), 1);
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.slot, 0);
    EXPECT_EQ(l.input_player, -1);
    EXPECT_STREQ(l.host_endpoint, std::string(endpoint).find(':') != std::string::npos ? "0.0.0.0:7790"
                                                                                          : "0.0.0.0:7777");
    EXPECT_STREQ(l.guest_endpoint, "");
    EXPECT_EQ(l.session_id, 5u);
    EXPECT_EQ(g_lnch_lan_session_id, 5);
    // players follows the room's seat count, 3, while slot_count covers the two occupied seats, 0
    // and 2.
    EXPECT_EQ(l.players, 3);
    EXPECT_EQ(l.slot_count, 2);
    EXPECT_EQ(l.slot_mask, 3);
    // slot_seats leads from slot back to lobby seat: slot 1 is seat 2, and unused slots hold -1.
    EXPECT_EQ(l.slot_seats[0], 0);
    EXPECT_EQ(l.slot_seats[1], 2);
    EXPECT_EQ(l.slot_seats[2], -1);
    EXPECT_EQ(l.slot_plan_present, 1);
    // The room sets no delay, prediction or rollback, so these are the values a launch gets by
    // default.
    EXPECT_EQ(l.input_delay, 6);
    EXPECT_EQ(l.input_prediction, 10);
    EXPECT_EQ(l.rollback, 1);
    EXPECT_EQ(l.guest_memcard_active, 1);
    ae_np_clear_launch_pending(nullptr);
    EXPECT_EQ(g_lnch_pending_direct_launch.valid, 0);
  }
}

TEST_F(LaunchLan, GuestWaitsForTokenThenAimsAtHost) {
  AeLanLobbyState r = room("10.0.0.2:7777", 2);
  r.started = true;
  r.session_id = 0;
  // A joined launcher works from the remote state held in memory, not from the written one the
  // host uses.
  g_lnch_joined_lan = g_lnch_remote_lan = true;
  g_lnch_remote_lan_state = r;
  // This holds the lobby seat, not the match slot: seat 2 becomes slot 1 in the record.
  g_lnch_lan_my_slot = 2;
  EXPECT_EQ(ae_np_launch_pending(nullptr), 0);  // no session BIOS yet
  ae_np_set_session_bios_token("openbios", 0);
  ASSERT_EQ(ae_np_launch_pending(nullptr), 1);
  const VelmorLauncherCNetplayLaunch& l = g_lnch_pending_direct_launch;
  EXPECT_EQ(l.slot, 1);
  // On a guest the host field is its own local end, any address and any port, and the guest field
  // carries the address to reach the host at.
  EXPECT_STREQ(l.host_endpoint, "0.0.0.0:0");
  EXPECT_STREQ(l.guest_endpoint, "10.0.0.2:7777");
  EXPECT_EQ(l.session_id, 1u);  // session 0 counts as 1
  EXPECT_EQ(l.players, 2);
}

TEST_F(LaunchLan, HostStartSettlesAndRematchReopens) {
  // Port 0 lets the system pick a free port, so the test cannot collide with another program.
  AeLanLobbyState r = room("127.0.0.1:0", 3);
  r.session_id = 4;
  ASSERT_TRUE(ae_np_write_lan_state(r));
  g_lnch_hosting_lan = true;
  g_lnch_lan_endpoint = "127.0.0.1:0";
  g_lnch_lan_my_slot = 0;
  VelmorLauncherCSettings settings = {};
  // The guest has only a retail dump that the host lacks: refused.
  ae_np_lan_store_slot_bios(2, 0, 0, 1, 0x11112222u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ae_np_request_start(nullptr, &settings), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tolvane: LAN start refused: "), std::string::npos) << out;
  // A refused start leaves no trace: no token, and below, a stored room that is still not started.
  EXPECT_STREQ(g_lnch_session_bios, "");
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_FALSE(back.started);

  // Storing an offer for the same seat replaces the earlier one, which is what lets the second try
  // settle on openbios.
  ae_np_lan_store_slot_bios(2, 1, 1, 0, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ae_np_request_start(nullptr, &settings), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tolvane: LAN settled session BIOS = openbios\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tolvane: LAN guest memcard (P2 card as slot 2) = off\n"), std::string::npos) << out;
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_TRUE(back.started);
  // A start takes the next session number. From 4 it reaches 5, so the refused try above did not
  // use one up.
  EXPECT_EQ(back.session_id, 5u);
  EXPECT_EQ(g_lnch_lan_session_id, 5);
  EXPECT_STREQ(g_lnch_session_bios, "openbios");

  ASSERT_EQ(ae_np_launch_pending(nullptr), 1);
  EXPECT_EQ(g_lnch_lan_udp, VASK_INVALID_SOCKET);  // the match takes the port
  // A rematch undoes the start: record and token are dropped, the stored room is open again, and
  // the lobby's UDP socket, closed for the match, is reopened.
  ae_np_prepare_lobby_rematch();
  EXPECT_EQ(g_lnch_pending_direct_launch.valid, 0);
  EXPECT_STREQ(g_lnch_session_bios, "");
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_FALSE(back.started);
  EXPECT_NE(g_lnch_lan_udp, VASK_INVALID_SOCKET);
}

// The message is line based: session, delay, prediction, rollback, BIOS name and CRC. With content
// negotiation on, the header changes and a JSON object follows; with it off, an empty line ends
// the message.
TEST_F(LaunchLan, StartMessageReachesTheGuestInBothForms) {
  for (int negotiation : {0, 1}) {
    SCOPED_TRACE(negotiation);
    AeLanLobbyState r = room("127.0.0.1:0", 3);
    r.session_id = 7;
    ASSERT_TRUE(ae_np_write_lan_state(r));
    g_lnch_hosting_lan = true;
    g_netplay_content_negotiation = negotiation;
    ASSERT_TRUE(ae_np_lan_udp_ensure(true, 0));
    Guest guest;
    ASSERT_TRUE(vask_os_socket_valid(guest.s));
    // Entering the address and the flag by hand replaces the join exchange; the start is sent to
    // this peer.
    g_lnch_lan_peers[2] = guest.addr;
    g_lnch_lan_peer_ok[2] = 1;
    ae_np_lan_store_slot_bios(2, 1, 1, 0, 0);
    VelmorLauncherCSettings settings = {};
    testing::internal::CaptureStdout();
    const int started = ae_np_request_start(nullptr, &settings);
    testing::internal::GetCapturedStdout();
    // The result is checked after the capture has ended, because a failing ASSERT returns at once
    // and would leave stdout captured.
    ASSERT_EQ(started, 0);
    // The room update goes first; the start message follows it.
    std::string start;
    for (int round = 0; round < 20 && start.empty(); ++round)
      for (const std::string& m : guest.receive(2000, 200))
        if (m.find(" START\n") != std::string::npos) start = m;
    // The session is 8 because the start moves it on from 7.
    const std::string want = negotiation ? "ZENU6 START\n8\n6\n10\n1\nopenbios\n0\n{" : "ZENU1 START\n8\n6\n10\n1\nopenbios\n0\n\n";
    // The JSON part is left open, so the new form is compared up to its opening brace, and the old
    // form in full on the next line.
    EXPECT_EQ(start.substr(0, want.size()), want) << start;
    if (!negotiation) EXPECT_EQ(start, want);
    // Socket and globals are put back here so the second pass starts from a closed lobby.
    ae_np_lan_udp_close();
    lan_test::reset_lobby_globals();
  }
}

class LaunchQuery : public LanTest {
 protected:
  // Queries travel by file: the text goes into query.json and the answer is read from the same
  // path with ".answer" added. The result is 0 even when the answer holds an error, since the
  // caller learns of that from the JSON.
  std::string ask(const std::string& query) {
    const std::string path = (dir_ / "query.json").string();
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(plat_file_replace_text(path, query));
    VelmorLauncherCSettings settings = {};
    EXPECT_EQ(ae_np_answer_query(path.c_str(), &settings, ""), 0);
    std::string answer;
    EXPECT_TRUE(plat_file_read_all(path + ".answer", &answer));
    return answer;
  }
};

TEST_F(LaunchQuery, UnknownAndUnsettledQueries) {
  EXPECT_EQ(ask("{\"handoff_query\":\"weather\"}"),
            "{\"v\":1,\"engine\":\"tolvane\",\"handoff\":1,\"error\":\"unknown query\"}\n");
  EXPECT_EQ(ask(""), "{\"v\":1,\"engine\":\"tolvane\",\"handoff\":1,\"error\":\"unknown query\"}\n");
  testing::internal::CaptureStdout();
  // No seat record comes with this query, so there is no room to settle. The error's wording is
  // left open; just the frame around it is checked.
  const std::string settle = ask("{\"handoff_query\":\"settle\",\"handoff_player_id\":\"p1\"}");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(settle.rfind("{\"v\":1,\"engine\":\"tolvane\",\"handoff\":1,\"error\":\"", 0), 0u) << settle;
  EXPECT_EQ(settle.substr(settle.size() - 2), "}\n");
}

// A joined room replayed from the record: seats without a retail dump
// settle on the replacement BIOS and the answer carries the start message
// naming it; a member offering only a retail dump the others lack is refused
// with the settlement's own text.
TEST_F(LaunchQuery, SettleOverAJoinedRoom) {
  const std::string seat =
      R"("handoff_seat":{"op":"joined","lobby_id":"L9","local_slot":1,"host_player_id":"p1",)"
      R"("slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}]})";
  testing::internal::CaptureStdout();
  const std::string open = ask("{\"handoff_query\":\"settle\",\"handoff_player_id\":\"p2\"," + seat + "}");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(open.rfind("{\"v\":1,\"engine\":\"tolvane\",\"handoff\":1,\"start\":{\"op\":\"start\"", 0), 0u) << open;
  EXPECT_NE(open.find("\"session_bios\":\"openbios\""), std::string::npos) << open;
  EXPECT_EQ(open.find("\"error\""), std::string::npos) << open;

  // The host can use nothing but its retail dump and the guest nothing but openbios, so no BIOS
  // suits both.
  const std::string retail_only =
      R"({"handoff_query":"settle","handoff_player_id":"p2",)"
      R"("handoff_seat":{"op":"joined","lobby_id":"L9","local_slot":1,"host_player_id":"p1",)"
      R"("slots":[{"slot":0,"player_id":"p1","bios_offer":{"retail_crc":"1234abcd","can_openbios":false,)"
      R"("can_scph1001":true}},{"slot":1,"player_id":"p2","bios_offer":{"can_openbios":true}}]}})";
  testing::internal::CaptureStdout();
  const std::string refused = ask(retail_only);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused.rfind("{\"v\":1,\"engine\":\"tolvane\",\"handoff\":1,\"error\":\"", 0), 0u) << refused;
  EXPECT_EQ(refused.find("\"start\""), std::string::npos) << refused;
  // The two texts ruled out here are more general errors; the player must see the precise reason
  // instead.
  EXPECT_EQ(refused.find("the match cannot be settled"), std::string::npos) << "the settlement's own text";
  EXPECT_EQ(refused.find("the launch record has no seat"), std::string::npos) << refused;
  EXPECT_EQ(refused,
            "{\"v\":1,\"engine\":\"tolvane\",\"handoff\":1,\"error\":\"A player has no usable BIOS dump for this "
            "game (or an older build), and not everyone has OpenBIOS.\"}\n");
  // The lobby client is shared by the whole process, so its connection state is dropped before the
  // next test.
  psx_lobby_disconnect();
}

TEST_F(LaunchQuery, UnwritableAnswerFails) {
  const std::string path = (dir_ / "missing" / "query.json").string();
  VelmorLauncherCSettings settings = {};
  // The folder does not exist, so no answer can be written beside the query; this is reported
  // through the result, 1.
  EXPECT_EQ(ae_np_answer_query(path.c_str(), &settings, ""), 1);
}

}  // namespace
