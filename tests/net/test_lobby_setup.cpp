// Lobby match set-up: capabilities and offers in both directions, the
// signal ring and its senders, the ICE launch stash, launch decisions and
// the relay endpoint rewrite, and the hand-off record with bind, peer and
// the room's BIOS settlement. Messages go straight to the handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_clock.h"
#include "net/lobby/lobby_handoff.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/lobby_signal.h"
#include "net/vask/vask_host_ice.h"
#include "net/vask/vask_ice.h"
#include "tests/net/lobby_standin.h"

namespace {

// Time moves only when a test changes this value, and it is not set back between tests, so tests
// work with differences and not with absolute times.
uint64_t s_now_ms = 1000000000;
uint64_t fake_ms() { return s_now_ms; }

int s_destroyed = 0;
// Counts without touching the pointer, because the agents passed in here are made-up addresses.
void count_destroy(vask_ice_agent*) { s_destroyed++; }
// Gives distinct, non-null pointers that must never be dereferenced: 1 becomes 16, 2 becomes 32.
// An n of 0 would give null and look like a missing agent.
vask_ice_agent* fake_agent(uintptr_t n) { return reinterpret_cast<vask_ice_agent*>(n * 16); }

// The client keeps its state in the global g_lc, so the tests set rooms and members up by writing
// to it directly. The reset before and after each test keeps one test's room out of the next.
class LobbySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    lobby_set_clock_for_test(fake_ms, fake_ms);
    lobby_client_reset_keep_identity();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(1);
    psx_lobby_set_bios_offer(nullptr);
  }
  // Stashed agents are discarded here so that none outlives its test, and the fake clock is taken
  // out again for the tests that run against real time.
  void TearDown() override {
    psx_lobby_ice_discard();
    lobby_set_clock_for_test(nullptr, nullptr);
    lobby_client_reset_keep_identity();
  }
  // Writes member i straight into the room. member_count only grows, to i + 1, so fill the indexes
  // from 0 without gaps or the count will cover members that were never set.
  static void seat(int i, const char* id, int slot, int spectator = 0) {
    PsxLobbyMember& m = g_lc.members[i];
    std::memset(&m, 0, sizeof m);
    std::snprintf(m.player_id, sizeof m.player_id, "%s", id);
    m.slot = slot;
    m.is_spectator = spectator;
    if (i >= g_lc.member_count) g_lc.member_count = i + 1;
  }
  // host says whether the local player hosts; me and host_id must agree with it, and with ids
  // given to seat(), for the client to find its own place in the room.
  static void in_room(int host, const char* me, const char* host_id) {
    g_lc.in_room = 1;
    g_lc.is_host = host;
    std::snprintf(g_lc.local_player_id, sizeof g_lc.local_player_id, "%s", me);
    std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", host_id);
  }
};

// A text that does not parse is reported but does not stop the caller, since EXPECT is not fatal.
// Refused capabilities come back with valid at 0.
PsxLobbyMatchCaps read_caps(const std::string& obj) {
  LobbyJson j;
  EXPECT_EQ(lobby_json_parse(obj.c_str(), &j), 1) << obj;
  PsxLobbyMatchCaps c;
  parse_match_caps_object(j, &c);
  return c;
}

std::string write_caps(const PsxLobbyMatchCaps& c) {
  char out[12000];
  append_match_caps_json(&c, out, sizeof out);
  return out;
}

TEST_F(LobbySetup, CapabilitiesAreClampedAndWrittenWithTheirRules) {
  // Out-of-range numbers are pulled to the nearest limit and not refused. Delay goes from -5 to 0
  // and from 99 to 20, prediction from 1 to 2 and from 40 to 16.
  PsxLobbyMatchCaps c = read_caps(R"({"input_delay":-5,"input_prediction":1})");
  EXPECT_EQ(c.valid, 1);
  EXPECT_EQ(c.input_delay, 0);
  EXPECT_EQ(c.input_prediction, 2);
  EXPECT_EQ(c.bios_hle, 1);  // missing reads as on
  c = read_caps(R"({"input_delay":99,"input_prediction":40,"session_bios":"scph1001","session_bios_crc":"1234abcd"})");
  EXPECT_EQ(c.input_delay, 20);
  EXPECT_EQ(c.input_prediction, 16);
  EXPECT_EQ(c.session_bios_crc, 0x1234abcdu);

  lobby_caps_defaults(&c);
  c.valid = 1;
  // The checksum is set on purpose although it must not be written: "hle" empties both the name
  // and the checksum, and "openbios" keeps its name but still loses the checksum.
  std::strcpy(c.session_bios, "hle");
  c.session_bios_crc = 0x1234abcd;
  std::string t = write_caps(c);
  EXPECT_NE(t.find("\"session_bios\":\"\",\"session_bios_crc\":\"\""), std::string::npos) << t;
  EXPECT_NE(t.find("\"language\":\"en\""), std::string::npos);
  EXPECT_EQ(t.find("mod_plan_fp"), std::string::npos);  // no plan, no tail
  std::strcpy(c.session_bios, "openbios");
  EXPECT_NE(write_caps(c).find("\"session_bios\":\"openbios\",\"session_bios_crc\":\"\""), std::string::npos);
  // Characters that do not belong in a language tag are left out, so "en US" becomes "enUS". When
  // nothing remains, as with "!! ?", the writer falls back to "en".
  const struct { const char* in; const char* out; } langs[] = {{"pt-BR", "pt-BR"}, {"en US", "enUS"}, {"", "en"}, {"!! ?", "en"}};
  for (const auto& l : langs) {
    std::strcpy(c.language, l.in);
    EXPECT_NE(write_caps(c).find(std::string("\"language\":\"") + l.out + "\""), std::string::npos) << l.in;
  }
  // A mod_plan_fp of 64 characters switches on the tail of the object, and then the mods array is
  // written even when it is empty.
  const std::string fp(64, 'a');
  std::strcpy(c.mod_plan_fp, fp.c_str());
  EXPECT_NE(write_caps(c).find(",\"mod_plan_fp\":\"" + fp + "\",\"mods\":[]}"), std::string::npos);
}

TEST_F(LobbySetup, PackagesAndTheCompactFormHoldToTheirSets) {
  LobbyJson j;
  // Gives the number of packages, or -1 when the capabilities as a whole were refused. One bad
  // package is enough for that; it is not just left out of the list.
  auto mods = [&](const std::string& arr) {
    PsxLobbyMatchCaps c = read_caps("{\"mods\":" + arr + "}");
    return c.valid ? c.mod_count : -1;
  };
  // 4294967295 is the largest unsigned 32-bit value and is accepted; one more is refused, and so
  // is a negative size. An id may hold "/", "." and ":", but no space.
  EXPECT_EQ(mods(R"([{"id":"Mod/1.0:x","size":4294967295}])"), 1);
  EXPECT_EQ(mods(R"([{"id":"Mod 1"}])"), -1);
  EXPECT_EQ(mods(R"([{"id":"m","size":4294967296}])"), -1);
  EXPECT_EQ(mods(R"([{"id":"m","size":-1}])"), -1);
  EXPECT_EQ(mods(R"([{"ver":"1"}])"), -1);  // no id
  EXPECT_EQ(lobby_json_parse(R"({"mods":[{"id":"m","size":12x}]})", &j), 0);  // not even read

  // The writing side applies the same id rule: a space in the id gives length 0 instead of an
  // array the reader would refuse.
  PsxLobbyModPkg bad{};
  std::strcpy(bad.id, "a b");
  char arr[256];
  EXPECT_EQ(append_mod_pkg_array(&bad, 1, arr, sizeof arr), 0u);

  PsxLobbyMatchCaps c;
  lobby_caps_defaults(&c);
  c.valid = 1;
  c.mod_count = 1;
  std::strcpy(c.mods[0].id, "pack");
  // One character short of the 64 that are required. Encoding still reports success, so it is the
  // decoding side that turns the text down.
  std::strcpy(c.mod_plan_fp, std::string(63, 'b').c_str());
  psx_lobby_set_local_match_caps(&c);
  char text[12000];
  ASSERT_EQ(psx_lobby_encode_match_caps(text, sizeof text), 1);
  PsxLobbyMatchCaps back;
  EXPECT_EQ(psx_lobby_decode_match_caps(text, &back), 0);  // 63 characters
  std::strcpy(c.mod_plan_fp, std::string(64, 'b').c_str());
  // Encoding works from the stored local capabilities, so a change to c counts only after it has
  // been set again.
  psx_lobby_set_local_match_caps(&c);
  ASSERT_EQ(psx_lobby_encode_match_caps(text, sizeof text), 1);
  ASSERT_EQ(psx_lobby_decode_match_caps(text, &back), 1);
  EXPECT_STREQ(back.mods[0].id, "pack");
}

TEST_F(LobbySetup, OffersAndTheNeedModsList) {
  PsxLobbyBiosOffer o{1, 0, 0, 0, 0};
  psx_lobby_set_bios_offer(&o);
  EXPECT_EQ(psx_lobby_bios_offer()->can_openbios, 1);

  std::string list;
  // Builds m0 to m11, twelve packages, which is the most that is kept. A thirteenth empties the
  // list instead of cutting it to twelve, so a partial list is not shown as if it were complete.
  for (int i = 0; i < 12; ++i) list += std::string(i ? "," : "") + "{\"id\":\"m" + std::to_string(i) + "\"}";
  handle_server_json(("{\"op\":\"error\",\"code\":\"need_mods\",\"need_mods\":[" + list + "]}").c_str());
  EXPECT_EQ(psx_lobby_need_mods_count(), 12);
  handle_server_json(("{\"op\":\"error\",\"code\":\"need_mods\",\"need_mods\":[" + list + ",{\"id\":\"x\"}]}").c_str());
  EXPECT_EQ(psx_lobby_need_mods_count(), 0);
}

TEST_F(LobbySetup, LaunchRefusalsAndTheRelayRewrite) {
  in_room(0, "g", "h");
  seat(0, "h", 0);
  seat(1, "g", 1);
  // The two endpoints differ and no relay endpoint is given, so the server input relay does not
  // apply and ice_p2p is refused. A refusal leaves nothing pending and puts its reason in
  // last_error.
  handle_server_json(R"({"op":"launch","transport":"ice_p2p","host_endpoint":"1.2.3.4:5","guest_endpoint":"1.2.3.4:6"})");
  EXPECT_EQ(psx_lobby_launch_pending(), 0);
  EXPECT_STREQ(g_lc.join.last_error, "sfu_required");
  handle_server_json(R"({"op":"launch","transport":"udp"})");
  EXPECT_STREQ(g_lc.join.last_error, "missing_endpoints");

  // A loopback relay address means the server's own machine and is of no use to another one. It is
  // replaced by the lobby's host name when the peer address is public, and by the peer address
  // when that is a private one. A relay address that is not loopback stays as it is; the port is
  // kept in each case.
  const struct { const char* peer; const char* relay; const char* want; } rows[] = {
      {"203.0.113.9", "127.0.0.1:7000", "lobby.example:7000"},
      {"192.168.1.10", "127.0.0.1:7000", "192.168.1.10:7000"},
      {"203.0.113.9", "10.0.0.5:7000", "10.0.0.5:7000"},
  };
  for (const auto& r : rows) {
    std::strcpy(g_lc.peer_address, r.peer);
    std::strcpy(g_lc.host, "lobby.example");
    handle_server_json((std::string(R"({"op":"launch","transport":"udp","relay_endpoint":")") + r.relay + "\"}").c_str());
    EXPECT_STREQ(g_lc.join.host_endpoint, r.want) << r.relay;
    EXPECT_STREQ(g_lc.join.guest_endpoint, r.want);
    EXPECT_EQ(psx_lobby_launch_pending(), 1);
  }
}

// The server input relay: both endpoints one address with a port, a local
// bind that differs (or a relay endpoint) and a transport other than
// "host". It binds the any-address, aims at the relay and lets ice_p2p
// through; without it the direct rules decide.
TEST_F(LobbySetup, LaunchDecisionsWithAndWithoutTheServerInputRelay) {
  // kRelay names one address for both players, which is the mark of the relay; kApart names two.
  const char kRelay[] = R"("host_endpoint":"5.6.7.8:9000","guest_endpoint":"5.6.7.8:9000")";
  const char kApart[] = R"("host_endpoint":"5.6.7.8:9000","guest_endpoint":"9.9.9.9:9001")";
  const struct Row {
    const char* what;
    int host;
    const char* local_bind;
    std::string launch;
    int pending;
    const char* error;
    const char* bind;
    const char* peer;
  } rows[] = {
      {"guest, ice_p2p through the relay", 0, "0.0.0.0:7778",
       std::string(R"({"op":"launch","transport":"ice_p2p",)") + kRelay + "}", 1, "", "0.0.0.0:0", "5.6.7.8:9000"},
      {"guest bound to the relay's own endpoint: no relay, ice_p2p refused", 0, "5.6.7.8:9000",
       std::string(R"({"op":"launch","transport":"ice_p2p",)") + kRelay + "}", 0, "sfu_required", "", ""},
      {"guest bound to the relay's own endpoint, udp: the direct guest rules", 0, "5.6.7.8:9000",
       std::string(R"({"op":"launch","transport":"udp",)") + kRelay + "}", 1, "", "5.6.7.8:9000", "5.6.7.8:9000"},
      {"host of four through the relay: no multi-guest hub", 1, "0.0.0.0:7777",
       std::string(R"({"op":"launch","transport":"udp","player_count":4,)") + kRelay + "}", 1, "", "0.0.0.0:0",
       "5.6.7.8:9000"},
      {"host of four, endpoints apart: a multi-guest host without a peer", 1, "0.0.0.0:7777",
       std::string(R"({"op":"launch","transport":"udp","player_count":4,)") + kApart + "}", 1, "", "0.0.0.0:7777", ""},
      {"transport host never relays", 0, "0.0.0.0:7778",
       std::string(R"({"op":"launch","transport":"host",)") + kRelay + "}", 1, "", "0.0.0.0:7778", "5.6.7.8:9000"},
      {"a relay endpoint forces the relay for ice_p2p", 0, "0.0.0.0:7778",
       std::string(R"({"op":"launch","transport":"ice_p2p","relay_endpoint":"10.0.0.5:7000",)") + kApart + "}", 1, "",
       "0.0.0.0:0", "10.0.0.5:7000"},
      {"host of two through the relay, no guest endpoint needed", 1, "0.0.0.0:7777",
       std::string(R"({"op":"launch","transport":"udp",)") + kRelay + "}", 1, "", "0.0.0.0:0", "5.6.7.8:9000"},
  };
  for (const Row& r : rows) {
    // A launch leaves its result in g_lc.join, so without this reset a pending launch or an error
    // from one row could decide the next.
    lobby_client_reset_keep_identity();
    in_room(r.host, r.host ? "h" : "g", "h");
    seat(0, "h", 0);
    seat(1, "g", 1);
    // Has to be set before the launch arrives, because the relay decision compares it with the
    // endpoints.
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "%s", r.local_bind);
    handle_server_json(r.launch.c_str());
    EXPECT_EQ(psx_lobby_launch_pending(), r.pending) << r.what;
    EXPECT_STREQ(g_lc.join.last_error, r.error) << r.what;
    // A refused launch has no bind or peer worth comparing.
    if (!r.pending) continue;
    EXPECT_STREQ(g_lc.join.bind, r.bind) << r.what;
    EXPECT_STREQ(g_lc.join.peer, r.peer) << r.what;
  }
}

TEST_F(LobbySetup, AnIceLaunchNeedsEveryGuestsHubAgent) {
  // The hub has to exist for this case, so that the launch fails for want of the guest's agent and
  // not for want of a hub.
  lobby_signal_hub_step();  // creates the hub (inactive: not connected)
  in_room(1, "h", "h");
  seat(0, "h", 0);
  seat(1, "g", 1);
  // last_error holds only a short code; which player is missing is said on stderr alone, so that
  // is captured as well.
  testing::internal::CaptureStderr();
  handle_server_json(R"({"op":"launch","transport":"host","relay_via":"ice","host_endpoint":"1.2.3.4:5",)"
                     R"("slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"g"}]})");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_lobby_launch_pending(), 0);
  EXPECT_STREQ(g_lc.join.last_error, "ice_not_connected");
  EXPECT_NE(log.find("\"g\" (seat 1) is not connected over ICE"), std::string::npos) << log;
  lobby_signal_teardown();
}

TEST_F(LobbySetup, SignalsKeepTheirSendersRealSeatAndStrangersAreDropped) {
  in_room(0, "g", "h");
  seat(0, "h", 0);
  seat(1, "g", 1);
  // A spectator: a member of the room, but not a seated player, so its type 131 signal is refused
  // just like a stranger's.
  seat(2, "s", 64, 1);
  lobby_signal_hub_step();
  testing::internal::CaptureStderr();
  handle_server_json(R"({"op":"signal","type":131,"flag":0,"text":"x","from_player_id":"s"})");
  handle_server_json(R"({"op":"signal","type":131,"flag":0,"text":"x","from_player_id":"nobody"})");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("refused (not a seated player)"), std::string::npos);
  // This one is sent before the genuine signal. Had it been held, the first poll below would
  // return "forged".
  handle_server_json(R"({"op":"signal","type":7,"flag":3,"text":"forged","from_player_id":"nobody"})");
  handle_server_json(R"({"op":"signal","type":7,"flag":3,"text":"claims 3","from_player_id":"h"})");
  int type, flag, seat_of;
  char from[40], text[64];
  ASSERT_EQ(psx_lobby_poll_signal_full(&type, &flag, &seat_of, from, sizeof from, text, sizeof text), 1);
  EXPECT_STREQ(text, "claims 3");
  EXPECT_STREQ(from, "h");
  // The seat comes from the member list, looked up by the sender's id. The message itself only
  // claims something in its flag and text, and neither changes the seat.
  EXPECT_EQ(seat_of, 0);
  EXPECT_EQ(flag, 3);
  EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);  // the stranger's never held
  lobby_signal_teardown();

  for (int i = 1; i <= 33; ++i)
    lobby_signal_ring_push(9, 0, "h", 0, std::to_string(i).c_str());
  // The ring holds 32 signals and drops the oldest when full: after 33 pushes "1" is gone and "2"
  // to "33" come out in order. This relies on the ring being empty beforehand, which the last poll
  // above has shown.
  for (int i = 2; i <= 33; ++i) {
    ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
    EXPECT_EQ(std::to_string(i), text);
  }
}

TEST_F(LobbySetup, CredentialsStashAndItsExpiry) {
  g_lc.connected = 1;
  g_lc.socket = 1 << 20;  // never written: nothing is upgraded
  g_lc.turn.valid = 1;
  g_lc.turn.ttl_secs = 600;
  // The credentials last 600 seconds and are 539 seconds old, which is still fresh enough: the
  // call succeeds and queues nothing. One second more makes 540, 60 seconds before the end, and a
  // new request is queued.
  g_lc.turn_obtained_at = int64_t(s_now_ms / 1000) - 539;
  g_lc.send_count = 0;
  EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
  EXPECT_EQ(g_lc.send_count, 0);
  g_lc.turn_obtained_at -= 1;
  EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
  EXPECT_EQ(g_lc.send_count, 1);
  // The made-up socket number and the queued request are taken away before any later step could
  // try to use them.
  g_lc.connected = 0;
  g_lc.socket = -1;
  g_lc.send_count = 0;

  // Must be in place before the first fake agent is stashed, since the real destroyer would follow
  // the pointer.
  lobby_signal_set_agent_destroyer_for_test(count_destroy);
  s_destroyed = 0;
  // A stash is built in three steps: prepare chooses the host form (1) or the guest form (0), the
  // agents are added, and commit makes them available to the taker.
  lobby_ice_stash_prepare(1);
  for (int i = 0; i < 3; ++i) lobby_ice_stash_add_seat(i + 1, "p", fake_agent(uintptr_t(i) + 1));
  lobby_ice_stash_commit();
  vask_host_ice_seat out[3];
  // An array that is too small takes nothing and keeps the stash whole, so the caller can try
  // again with a larger one, as the next call does.
  EXPECT_EQ(psx_lobby_ice_take_hub(out, 2), -1);
  EXPECT_STREQ(psx_lobby_ice_launch_error(), "output array too small for 3 seats");
  EXPECT_EQ(psx_lobby_ice_take_hub(out, 3), 3);
  EXPECT_EQ(out[2].agent, fake_agent(3));
  // A stash can be taken once. After that the agents belong to the taker, which is why the destroy
  // count stays at 0.
  EXPECT_EQ(psx_lobby_ice_take_hub(out, 3), -1);
  EXPECT_EQ(s_destroyed, 0);  // handed over, not destroyed

  lobby_ice_stash_prepare(1);
  lobby_ice_stash_add_seat(1, "p", fake_agent(7));
  lobby_ice_stash_add_seat(2, "q", fake_agent(8));
  lobby_ice_stash_commit();
  // The limit is exclusive: at 60000 ms the stash is still held, at 60001 ms it is dropped. The
  // hub step does the check, so it has to run after the clock has moved.
  s_now_ms += 60000;
  lobby_signal_hub_step();
  EXPECT_EQ(s_destroyed, 0);  // 60 s exactly: still held
  s_now_ms += 1;
  lobby_signal_hub_step();
  // Expiry destroys both agents of the stash, as nobody took them over.
  EXPECT_EQ(s_destroyed, 2);
  EXPECT_EQ(psx_lobby_ice_take_hub(out, 3), -1);  // expired

  lobby_ice_stash_prepare(0);
  lobby_ice_stash_set_guest(fake_agent(9));
  lobby_ice_stash_commit();
  // Disconnecting also destroys an agent that was not taken: two from the expired stash and this
  // one make three.
  psx_lobby_disconnect();
  EXPECT_EQ(s_destroyed, 3);
  EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
  // Comes last because no fake agent is left by now; with one still stashed, the real destroyer
  // would be given its made-up address.
  lobby_signal_set_agent_destroyer_for_test(nullptr);
  lobby_signal_teardown();
}

TEST_F(LobbySetup, HandOffRecordBindPeerAndSettlement) {
  char err[128];
  EXPECT_EQ(psx_lobby_ingest_record(R"({"handoff_player_id":"g","handoff_seat":"x","handoff_launch":{}})", err,
                                    sizeof err),
            -1);
  EXPECT_STREQ(err, "the launch record has no seat");
  // Left over from an earlier room on purpose: taking in the record must clear the peer address
  // but still use the local bind.
  std::strcpy(g_lc.peer_address, "1.1.1.1");
  std::strcpy(g_lc.local_bind, "0.0.0.0:7001");
  // The name holds braces and an escaped quote, so a reader that finds the nested objects by
  // counting braces has to skip over strings, or it would cut the seat object short.
  const std::string rec =
      R"({"handoff_player_id":"g","handoff_seat":{"op":"joined","lobby_id":"L","host_endpoint":"5.6.7.8:7000",)"
      R"("guest_endpoint":"9.9.9.9:7001","player_count":2,"max_slots":2,"name":"a } { \" b",)"
      R"("slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"g"}]},)"
      R"("handoff_launch":{"op":"launch","transport":"udp","host_endpoint":"5.6.7.8:7000","guest_endpoint":"9.9.9.9:7001","player_count":2,)"
      R"("slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"g"}]}})";
  ASSERT_EQ(psx_lobby_ingest_record(rec.c_str(), err, sizeof err), 0) << err;
  EXPECT_EQ(psx_lobby_handoff_active(), 1);
  EXPECT_STREQ(g_lc.peer_address, "");
  EXPECT_STREQ(g_lc.join.lobby_id, "L");
  // The local player "g" is the guest, so it keeps its own bind and aims at the host's endpoint.
  EXPECT_STREQ(g_lc.join.bind, "0.0.0.0:7001");
  EXPECT_STREQ(g_lc.join.peer, "5.6.7.8:7000");
  // The same join with four players instead of two no longer uses the local bind: it binds the
  // any-address with port 0, which lets the system pick a port.
  g_lc.join.player_count = 4;
  fill_peer_bind_from_join();
  EXPECT_STREQ(g_lc.join.bind, "0.0.0.0:0");

  char token[16], why[200];
  // Starts at a value that is not expected, so the comparison below shows that the call wrote it.
  uint32_t crc = 1;
  // Both members offer the same checksum, so the room settles on that BIOS and returns 0. With two
  // different checksums below, the call returns 1 and gives a reason.
  g_lc.members[0].bios_offer = {1, 1, 1, 0, 0x11111111};
  g_lc.members[1].bios_offer = {1, 0, 1, 0, 0x11111111};
  EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, why, sizeof why), 0);
  EXPECT_STREQ(token, "scph1001");
  EXPECT_EQ(crc, 0x11111111u);
  g_lc.members[1].bios_offer = {1, 0, 1, 0, 0x22222222};
  EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, why, sizeof why), 1);
  EXPECT_NE(why[0], 0);
  // "scph1001" and "openbios" each need nine bytes with the terminator, so a token buffer of 8 is
  // refused with -1 instead of being given a shortened name.
  EXPECT_EQ(psx_lobby_settle_session_bios(token, 8, &crc, why, sizeof why), -1);
}

// A record may carry the signal that brought the room host's match key:
// it is replayed after the room, so a key from anyone else is refused.
TEST_F(LobbySetup, AHandOffRecordCarriesTheHostsMatchKey) {
  const std::string key(64, 'e');
  struct Case {
    const char* from;
    std::string held;
  };
  // "h" is the host named in the record, so its key is held. "x" is not, and its key is dropped
  // while the rest of the record is still accepted.
  for (const Case& c : {Case{"h", key}, Case{"x", ""}}) {
    SCOPED_TRACE(c.from);
    // Without this the key held in the first case could still be there in the second, which
    // expects none.
    lobby_match_key_forget();
    const std::string rec =
        R"({"handoff_player_id":"g","handoff_seat":{"op":"joined","lobby_id":"L","host_player_id":"h",)"
        R"("host_endpoint":"5.6.7.8:7000","guest_endpoint":"9.9.9.9:7001","player_count":2,"max_slots":2,)"
        R"("slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"g"}]},)"
        R"("handoff_match_key":{"op":"signal","from_player_id":")" + std::string(c.from) +
        R"(","type":103,"flag":0,"text":")" + key + R"("},)"
        R"("handoff_launch":{"op":"launch","transport":"udp","host_endpoint":"5.6.7.8:7000","guest_endpoint":"9.9.9.9:7001","player_count":2,)"
        R"("slots":[{"slot":0,"player_id":"h"},{"slot":1,"player_id":"g"}]}})";
    char err[128];
    ASSERT_EQ(psx_lobby_ingest_record(rec.c_str(), err, sizeof err), 0) << err;
    EXPECT_EQ(std::string(psx_lobby_match_key()), c.held);
  }
  lobby_match_key_forget();
}

}  // namespace

// ---- an ICE launch over the stand-in ------------------------------------------------------

// The other player's hub runs here beside the lobby client: its signals
// reach the client as the server's "signal" messages, and the client's hub
// signals reach it from what the stand-in received.
struct OtherHub {
  vask_host_ice* h = vask_host_ice_create();
  std::string id;
  int seat = 0;
  VaskHostIcePeerArg peer{};
  bool host = false;
  std::deque<std::string> out;  // signal JSON for the client, as the server relays it
  ~OtherHub() { vask_host_ice_destroy(&h); }
  // A plain callback without an object, so the hub finds its owner through user. The signal is
  // only queued here; the loop in run_ice_launch sends it on. The peer id in the first parameter
  // is not needed because there is just one peer.
  static void emit(const char*, int type, int flag, const char* text, void* user) {
    OtherHub* o = static_cast<OtherHub*>(user);
    nlohmann::json j = {{"op", "signal"}, {"type", type}, {"flag", flag}, {"text", text}, {"from_player_id", o->id}};
    o->out.push_back(j.dump());
  }
  // Reports success and sends nothing: this hub's signals travel through emit instead.
  static int send_json(const char*, void*) { return 0; }
  // The arguments are built anew for each call, while peers and user point into this object, which
  // must therefore stay where it is as long as the hub is in use.
  void update() {
    VaskHostIceArgs a{};
    a.active = 1;
    a.is_host = host;
    a.local_slot = seat;
    a.peers = &peer;
    a.count = 1;
    a.stun_host = "";
    a.bind_address = "127.0.0.1";
    a.emit_signal = emit;
    a.send_json = send_json;
    a.user = this;
    vask_host_ice_update(h, &a);
  }
};

// The client hosts (or joins) room L1 of p-host and p-g with the relay over
// ICE, its hub connects to the other player's, then the server launches.
void run_ice_launch(bool client_hosts) {
  setenv("VASK_HOST_ICE_BIND", "127.0.0.1", 1);  // the lobby's hub stays on loopback
  setenv("VASK_HOST_ICE_NO_STUN", "1", 1);
  lobby_client_reset_keep_identity();
  LobbyStandin standin;
  // A failed ASSERT returns from this function only, and standin is then torn down by its
  // destructor.
  ASSERT_TRUE(standin.start("ws"));
  // The loop below decodes the last field of each reported message as hex, so this has to be
  // agreed before the client sends anything.
  ASSERT_TRUE(standin.command("fullhex", "ok", nullptr, 5000));
  ASSERT_EQ(psx_lobby_connect(standin.url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return g_lc.upgraded != 0; }));
  // Sends one server message to the client, in hex so that quotes and spaces in the JSON cannot
  // break up the command. A failure inside returns from the lambda only; the waits that follow
  // then notice the missing message.
  auto say = [&](const std::string& t) { ASSERT_TRUE(standin.command("text " + to_hex(t))); };
  const std::string me = client_hosts ? "p-host" : "p-g";
  // The same seats are used for the room and for the launch, so the launch names exactly the guest
  // the hub has connected to.
  const std::string slots =
      R"("slots":[{"slot":0,"player_id":"p-host"},{"slot":1,"player_id":"p-g","display_name":"Gus"}])";
  say("{\"op\":\"welcome\",\"player_id\":\"" + me + "\"}");
  if (client_hosts)
    say(R"({"op":"created","lobby_id":"L1","host_endpoint":"127.0.0.1:7777","match_caps":{"relay":"host","relay_via":"ice"},)" +
        slots + "}");
  else
    say(R"({"op":"joined","lobby_id":"L1","host_endpoint":"127.0.0.1:7777","host_player_id":"p-host",)"
        R"("match_caps":{"relay":"host","relay_via":"ice"},)" + slots + "}");
  // Both members have to be known before the hubs can start, since the client needs the other
  // player's id and seat to address its signals.
  ASSERT_TRUE(pump_until([] { return g_lc.in_room && g_lc.member_count == 2; }));
  ASSERT_TRUE(g_lc.match_caps.relay_via_ice);

  OtherHub other;
  // The other side takes the role the client does not have: when the client hosts as p-host in
  // seat 0, this one is p-g in seat 1 with p-host as its peer, and the reverse.
  other.host = !client_hosts;
  other.id = client_hosts ? "p-g" : "p-host";
  other.seat = client_hosts ? 1 : 0;
  other.peer = {client_hosts ? "p-host" : "p-g", client_hosts ? 0 : 1};
  // Points into other.id, so that string must not change while this is in use.
  const char* other_id = other.id.c_str();
  const uint64_t end = standin_now_ms() + 15000;
  while (standin_now_ms() < end && !vask_host_ice_peer_completed(lobby_host_ice(), other_id)) {
    other.update();
    while (!other.out.empty()) {
      say(other.out.front());
      other.out.pop_front();
    }
    psx_lobby_pump();
    std::string line;
    // Waits 3 ms at most for each message, so the other hub is updated again soon even when the
    // client is silent.
    while (standin.wait("recv ", &line, 3, false)) {
      const std::string text = from_hex(line.substr(line.rfind(' ') + 1));
      // The last argument turns exceptions off: text that is not JSON gives a discarded value,
      // which the object test on the next line skips.
      nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
      if (!j.is_object() || j.value("op", "") != "signal") continue;
      // The room's latency reports go to everyone; only the hub's signals are addressed.
      if (!vask_host_ice_sig_is_ours(j.value("type", 0))) continue;
      EXPECT_EQ(j.value("to_player_id", ""), other.id);
      // Handed over under the client's own id and seat, as the server would mark the sender.
      vask_host_ice_push_signal(other.h, me.c_str(), client_hosts ? 0 : 1, j.value("type", 0), j.value("flag", 0),
                                j.value("text", "").c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The loop also ends when time runs out, so the connection is checked once more before the
  // launch. A launch without it would be refused.
  ASSERT_TRUE(vask_host_ice_peer_completed(lobby_host_ice(), other_id));
  say(R"({"op":"launch","transport":"host","relay_via":"ice","host_endpoint":"127.0.0.1:7777",)" + slots + "}");
  ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() != 0; })) << g_lc.join.last_error;
  if (client_hosts) {
    // A host takes one entry for each guest, with seat and id, while a guest takes a single agent
    // for its link to the host. Either way the agent then belongs to the test, which has to
    // destroy it.
    vask_host_ice_seat seats[8];
    ASSERT_EQ(psx_lobby_ice_take_hub(seats, 8), 1);
    EXPECT_EQ(seats[0].seat, 1);
    EXPECT_STREQ(seats[0].peer_id, "p-g");
    ASSERT_NE(seats[0].agent, nullptr);
    psx_lobby_ice_destroy_agent(seats[0].agent);
  } else {
    vask_ice_agent* a = psx_lobby_ice_take_guest_agent();
    ASSERT_NE(a, nullptr);
    psx_lobby_ice_destroy_agent(a);
  }
  psx_lobby_disconnect();
  // Gives the disconnect up to 8 seconds to finish before the state is reset. The result is not
  // checked, as this is only clean-up.
  pump_until([] { return !psx_lobby_connecting(); }, 8000);
  lobby_client_reset_keep_identity();
  // The variables hold for the whole process and would otherwise still apply to tests that run
  // later.
  unsetenv("VASK_HOST_ICE_BIND");
  unsetenv("VASK_HOST_ICE_NO_STUN");
}

// The client is p-host and the other hub plays the guest p-g.
TEST(LobbyIceLaunch, AHostWhoseGuestIsConnectedOverIceStashesItsAgent) { run_ice_launch(true); }
// The roles are swapped: the client is p-g, and the other hub plays the host.
TEST(LobbyIceLaunch, AGuestConnectedToTheHostOverIceStashesItsAgent) { run_ice_launch(false); }
