// The lobby message protocol and the rooms it describes: the JSON reader's
// rules, the texts the client sends (golden), and scripted exchanges with
// the stand-in lobby on 127.0.0.1: welcome, credentials, the room list and
// online list, create and join, updates, errors, the server's room end and
// leaving, seats and seat swaps, and texts crafted to mislead the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_json.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/lobby_rooms.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "tests/net/lobby_standin.h"
#include "tests/net/unsafe_text_cases.h"

namespace {

int g_handled = 0;

// The fixture installs this as the client's text handler. It passes the text on to
// handle_server_json, so the real handling still runs. The count rises for a frame the reader
// refuses too, which is why say() can deliver malformed texts without waiting in vain.
void count_and_handle(const char* text, size_t) {
  g_handled++;
  handle_server_json(text);
}

// ---- the reader ---------------------------------------------------------------------------

TEST(LobbyReader, KeysAreObjectKeysFoundFirstInDocumentOrder) {
  LobbyJson m;
  // The word lobby_id occurs three times here: as the value of "name", as a key inside the array
  // under "a", and as a top-level key. The lookup descends into nested containers in text order,
  // so the deep key is found before the later top-level one.
  ASSERT_EQ(lobby_json_parse(R"({"name":"lobby_id","a":{"b":[{"lobby_id":"deep"}]},"lobby_id":"top",)"
                             R"("dup":"first","dup":"second","n":{"dup":"nested"}})",
                             &m),
            1);
  char out[16];
  EXPECT_STREQ(json_get_str(m, "lobby_id", out, sizeof out), "deep");  // the string value never matches
  EXPECT_STREQ(json_get_str(m, "dup", out, sizeof out), "first");
  // Seeds the buffer so the next checks can tell a buffer left alone from one that was emptied.
  std::strcpy(out, "kept");
  EXPECT_EQ(json_get_str(m, "a", out, sizeof out), nullptr);  // not a string: out untouched
  EXPECT_STREQ(out, "kept");
  // A missing key returns null like a key of the wrong type does, but it empties the buffer. A
  // caller that ignores the result gets an empty text in one case and its old content in the
  // other.
  EXPECT_EQ(json_get_str(m, "absent", out, sizeof out), nullptr);
  EXPECT_STREQ(out, "");

  // In order: no text, an array, a bare string, a missing closing brace, text after the object,
  // and half of a surrogate pair. Only one complete object is accepted as a message.
  const char* refused[] = {"", "[1,2]", "\"text\"", "{\"op\":\"x\"", "{\"op\":\"x\"} trailing", "{\"a\":\"\\ud800\"}"};
  for (const char* t : refused) EXPECT_EQ(lobby_json_parse(t, &m), 0) << t;
  // Containers nested below the message: 64 levels are read, 65 refuse it.
  auto nested = [](int levels) {
    // levels counts the arrays under "d" and leaves out the message object itself: nested(2) gives
    // {"op":"x","d":[[]]}.
    return "{\"op\":\"x\",\"d\":" + std::string(size_t(levels), '[') + std::string(size_t(levels), ']') + "}";
  };
  EXPECT_EQ(lobby_json_parse(nested(kLobbyJsonMaxDepth).c_str(), &m), 1);
  EXPECT_EQ(lobby_json_parse(nested(kLobbyJsonMaxDepth + 1).c_str(), &m), 0);
  // So are objects of 128 keys; one more refuses the frame.
  auto wide = [](int keys) {
    // The keys go into the inner object "o", so the message's own two keys do not count towards
    // the limit: wide(2) gives {"op":"x","o":{"k0":0,"k1":0}}.
    std::string t = "{\"op\":\"x\",\"o\":{";
    for (int i = 0; i < keys; i++) {
      t += i ? ",\"k" : "\"k";
      t += std::to_string(i);
      t += "\":0";
    }
    return t + "}}";
  };
  EXPECT_EQ(lobby_json_parse(wide(kLobbyJsonMaxKeys).c_str(), &m), 1);
  EXPECT_EQ(lobby_json_parse(wide(kLobbyJsonMaxKeys + 1).c_str(), &m), 0);
}

// Runs three accessors over one message to show where they differ on a value of the wrong type:
// the integer reader gives 0, the flag reader gives the caller's default, and json_get_true gives
// 0.
TEST(LobbyReader, NumbersFlagsAndTextsKeepTheProtocolsLiteralRules) {
  LobbyJson m;
  ASSERT_EQ(lobby_json_parse(R"({"i":-12,"q":"7","f":2.9,"big":99999999999,"neg":-99999999999,"nul":null,)"
                             R"("t":true,"fa":false,"s":"true","name":"a\nb\u0001c\td\u00e9","cut":"ab\u00e9"})",
                             &m),
            1);
  // The default of 5 is returned only for the missing key. A key that is present but holds a
  // string, null or a flag reads as 0, so "7" in quotes is not 7. The fraction 2.9 is cut to 2,
  // and values beyond the int range stop at its ends. The lowest int is spelled as a subtraction
  // because 2147483648 alone does not fit an int.
  struct IntCase {
    const char* key;
    int def, value;
  } ints[] = {{"i", 5, -12}, {"q", 5, 0}, {"f", 5, 2}, {"big", 5, 2147483647}, {"neg", 5, -2147483647 - 1},
              {"nul", 5, 0}, {"t", 5, 0},  {"none", 5, 5}};
  for (const IntCase& c : ints) EXPECT_EQ(json_get_int(m, c.key, c.def), c.value) << c.key;
  // The default is 7 so that a returned default cannot be mistaken for a real 0 or 1. The string
  // "true" and the number -12 are no flags: json_get_bool falls back to 7 for them, and
  // json_get_true reports 0.
  struct BoolCase {
    const char* key;
    int def, with_default, only_true;
  } bools[] = {{"t", 7, 1, 1}, {"fa", 7, 0, 0}, {"s", 7, 7, 0}, {"i", 7, 7, 0}, {"none", 7, 7, 0}};
  for (const BoolCase& c : bools) {
    EXPECT_EQ(json_get_bool(m, c.key, c.def), c.with_default) << c.key;
    EXPECT_EQ(json_get_true(m, c.key), c.only_true) << c.key;
  }
  char out[64];
  EXPECT_STREQ(json_get_str(m, "name", out, sizeof out), "a b c d\xc3\xa9");
  // The cut never leaves half a character: 3 bytes of room hold "ab", not
  // "ab" and the first byte of the accent.
  EXPECT_STREQ(json_get_str(m, "cut", out, 4), "ab");
  // Two letters, the two bytes of the accent and the terminator make exactly 5, so one more byte
  // of room than above keeps the whole character.
  EXPECT_STREQ(json_get_str(m, "cut", out, 5), "ab\xc3\xa9");
}

// ---- the texts the client sends -------------------------------------------------------------

TEST(LobbyTexts, BuildersWriteTheProtocolsTemplates) {
  using Build = std::function<int(char*, size_t)>;
  // The whole-text operations report 0; their length is the text's.
  auto whole = [](int r, char* out) { return r == 0 ? int(std::strlen(out)) : -1; };
  // Pairs a builder with the exact text it must produce, key order included. The rows also fix
  // what null stands for: a null block list goes out as [], a null receiver as an empty
  // to_player_id. The block list and the match caps are handed over as ready JSON, the caps with
  // their own leading comma, while chat text is escaped.
  struct Case {
    Build build;
    std::string expected;
  } cases[] = {
      {[](char* o, size_t n) { return lobby_msg_chat("hi \"all\"\n", o, n); },
       R"({"op":"chat","text":"hi \"all\"\n"})"},
      {[](char* o, size_t n) { return lobby_msg_server_chat("Kestrova", "yo", o, n); },
       R"({"op":"server_chat","game_name":"Kestrova","text":"yo"})"},
      {[](char* o, size_t n) { return lobby_msg_set_blocks("\"alice\",\"bob\"", o, n); },
       R"({"op":"set_blocks","accounts":["alice","bob"]})"},
      {[](char* o, size_t n) { return lobby_msg_set_blocks(nullptr, o, n); }, R"({"op":"set_blocks","accounts":[]})"},
      {[](char* o, size_t n) { return lobby_msg_automatch_rulesets("Kestrova", o, n); },
       R"({"op":"automatch_rulesets","game_name":"Kestrova"})"},
      {[](char* o, size_t n) {
         // The exempt list is ready JSON and goes out as it is, and 42 becomes rtt_ms. The next
         // row passes a null list and -1: the list turns into [] and rtt_ms is left out
         // altogether. max_slots is 2 in both rows although no argument carries it.
         return lobby_msg_automatch_queue("Kestrova", "1.0", "ab12", "duel", 1, "[\"a\",\"b\"]", 42, o, n);
       },
       R"({"op":"automatch_queue","titles":[{"game_name":"Kestrova","game_version":"1.0","disc_fp":"ab12",)"
       R"("ruleset_id":"duel","max_slots":2}],"mods_enabled":true,"mod_exempt":["a","b"],"rtt_ms":42})"},
      {[](char* o, size_t n) { return lobby_msg_automatch_queue("K", "v", "", "r", 0, nullptr, -1, o, n); },
       R"({"op":"automatch_queue","titles":[{"game_name":"K","game_version":"v","disc_fp":"",)"
       R"("ruleset_id":"r","max_slots":2}],"mods_enabled":false,"mod_exempt":[]})"},
      {[](char* o, size_t n) { return lobby_msg_automatch_rtt(17, o, n); }, R"({"op":"automatch_rtt","rtt_ms":17})"},
      {[](char* o, size_t n) { return lobby_msg_automatch_accept("m-1", 0, o, n); },
       R"({"op":"automatch_accept","match_id":"m-1","accept":false})"},
      {[](char* o, size_t n) { return lobby_msg_automatch_cancel(o, n); }, R"({"op":"automatch_cancel"})"},
      {[](char* o, size_t n) { return lobby_msg_signal("L1", nullptr, 3, 2, "a=candidate\r\n", o, n); },
       R"({"op":"signal","lobby_id":"L1","to_player_id":"","type":3,"flag":2,"text":"a=candidate\r\n"})"},
      {[](char* o, size_t n) { return lobby_msg_signal("L1", "p-2", 1, 0, "sdp", o, n); },
       R"({"op":"signal","lobby_id":"L1","to_player_id":"p-2","type":1,"flag":0,"text":"sdp"})"},
      {[](char* o, size_t n) { return lobby_msg_set_host_endpoint("203.0.113.5:7777", o, n); },
       R"({"op":"set_host_endpoint","host_endpoint":"203.0.113.5:7777"})"},
      {[](char* o, size_t n) { return lobby_msg_path_report("direct", o, n); }, R"({"op":"path_report","path":"direct"})"},
      {[](char* o, size_t n) { return lobby_msg_set_match_caps(",\"match_caps\":{\"v\":1}", o, n); },
       R"({"op":"set_match_caps","match_caps":{"v":1}})"},
      {[&](char* o, size_t n) { return whole(psx_lobby_ready_message(1, o, n), o); },
       R"({"op":"set_ready","ready":true})"},
      {[&](char* o, size_t n) { return whole(psx_lobby_ready_message(0, o, n), o); },
       R"({"op":"set_ready","ready":false})"},
      {[&](char* o, size_t n) { return whole(psx_lobby_start_message(nullptr, o, n), o); }, R"({"op":"start"})"},
  };
  for (const Case& c : cases) {
    char out[1024];
    // The builders return the length without the terminator, so the result is compared with the
    // size of the expected text.
    EXPECT_EQ(c.build(out, sizeof out), int(c.expected.size())) << c.expected;
    EXPECT_EQ(std::string(out), c.expected);
  }

  // A text that does not fit is not written at all.
  char small[12] = "xxxxxxxxxxx";
  // The message would be 28 characters and the buffer has 12 bytes. The buffer starts full of x,
  // so the empty string found afterwards shows that the builder cleared it and left no partial
  // JSON behind.
  EXPECT_EQ(lobby_msg_chat("hello", small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  std::strcpy(small, "xxxxxxxxxxx");
  EXPECT_EQ(psx_lobby_ready_message(0, small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  // A null buffer is refused even when the stated capacity would be large enough.
  EXPECT_EQ(psx_lobby_ready_message(0, nullptr, 64), -1);
  // Fields are escaped into their capacities: a chat text keeps 518 bytes.
  char big[2048];
  // The output buffer has plenty of room, so the cut comes from the limit on the text field. 82 of
  // the 600 letters are dropped and the builder still reports success: an overlong field is
  // shortened, only an overlong message fails.
  ASSERT_GT(lobby_msg_chat(std::string(600, 'c').c_str(), big, sizeof big), 0);
  EXPECT_EQ(std::string(big), "{\"op\":\"chat\",\"text\":\"" + std::string(518, 'c') + "\"}");
}

// Calls each request with no link open. They must all return -1 and leave no trace in the client's
// state, neither a pending swap nor a queued message.
TEST(LobbyTexts, RequestsNeedAConnection) {
  lobby_client_reset_keep_identity();
  // The room flags are forced on so that the refusals below cannot be put down to being outside a
  // room or to not being the host.
  g_lc.in_room = 1;
  g_lc.is_host = 1;
  EXPECT_EQ(psx_lobby_create("R", "Kestrova", "1", "", nullptr, nullptr), -1);
  EXPECT_EQ(psx_lobby_join("L1", "", nullptr), -1);
  EXPECT_EQ(psx_lobby_kick(1), -1);
  EXPECT_EQ(psx_lobby_move_member(1, 2), -1);
  EXPECT_EQ(psx_lobby_seat_move_self(1), -1);
  EXPECT_EQ(psx_lobby_seat_swap_request(1), -1);
  EXPECT_EQ(psx_lobby_set_ready(1), -1);
  EXPECT_EQ(psx_lobby_request_start(nullptr), -1);
  // A refused swap request must not count as pending, or later requests would be blocked by a
  // question the server never received.
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);
  // Nothing may wait in the send queue either, where a later connection could deliver it.
  EXPECT_EQ(g_lc.send_count, 0);
  // g_lc is shared by all tests, so the forced flags are dropped again.
  lobby_client_reset_keep_identity();
}

TEST(LobbyTexts, MaxSlotsAreClampedToTwoThroughEight) {
  // Values outside the range go to the nearer end: 12 is stored as 8, and both 1 and -3 as 2. The
  // two ends themselves are kept.
  struct Case {
    int in, stored;
  } cases[] = {{12, 8}, {1, 2}, {5, 5}, {-3, 2}, {8, 8}, {2, 2}};
  for (const Case& c : cases) {
    psx_lobby_set_max_slots(c.in);
    EXPECT_EQ(lobby_max_slots_pref(), c.stored) << c.in;
  }
  // The preference outlives this test, so it goes back to 2, the value the fixture sets as well.
  psx_lobby_set_max_slots(2);
}

// ---- exchanges with the stand-in ------------------------------------------------------------

constexpr char kLocalId[] = "p-ann";

class LobbyExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the connection is made, so that the first server text is already counted.
    psx_lobby_set_text_handler_for_test(count_and_handle);
    // The reset keeps the identity fields, which is why they are written one by one below.
    lobby_client_reset_keep_identity();
    std::strcpy(g_lc.display_name, "Ann");
    std::strcpy(g_lc.game_name, "Kestrova");
    std::strcpy(g_lc.client_version, "1.2.0");
    // An empty fingerprint goes out as "disc_fp":"", which the join text checked further down
    // relies on.
    std::memset(g_lc.disc_fingerprint, 0, sizeof g_lc.disc_fingerprint);
    psx_lobby_set_max_slots(2);
    psx_lobby_set_allow_spectators(0);
    ASSERT_TRUE(standin_.start("ws"));
    ASSERT_TRUE(standin_.command("fullhex", "ok", nullptr, 5000));
    ASSERT_EQ(psx_lobby_connect(standin_.url().c_str()), 0);
    // A result of 0 from psx_lobby_connect only means that the attempt has begun. Pumping carries
    // it through to the upgrade.
    ASSERT_TRUE(pump_until([] { return g_lc.upgraded != 0; }));
    ASSERT_TRUE(standin_.wait("open "));
  }
  void TearDown() override {
    psx_lobby_disconnect();
    // Waits for the attempt or the closing to finish while the test handler is still in place.
    // Resetting the state earlier would let an old connection reach into the next test.
    pump_until([] { return !psx_lobby_connecting(); }, 8000);
    psx_lobby_set_text_handler_for_test(nullptr);
    // Tests clear the profile themselves, but a failed ASSERT leaves the test before that point.
    // This covers that exit.
    psx_mod_netplay_clear_for_test();
    // The identity outlives resets: the next test starts without this one's.
    g_lc.display_name[0] = g_lc.game_name[0] = g_lc.client_version[0] = g_lc.disc_fingerprint[0] = 0;
    lobby_client_reset_keep_identity();
    psx_lobby_set_max_slots(2);
    psx_lobby_set_allow_spectators(0);
  }

  // The server sends text; returns once the client handled it.
  void say(const std::string& text) {
    // Read before the command goes out, so any growth comes from a text handled after this point.
    const int before = g_handled;
    // Hex keeps the quotes, spaces and line breaks of the JSON from being read as part of the
    // command.
    ASSERT_TRUE(standin_.command("text " + to_hex(text)));
    // A failing ASSERT returns from say() alone and the calling test goes on, so the text is
    // printed to show which message was not handled.
    ASSERT_TRUE(pump_until([&] { return g_handled > before; })) << text;
  }
  // The next text the client sent.
  std::string sent() {
    std::string line;
    // gtest's ASSERT macros cannot be used in a function that returns a value, so a timeout
    // becomes a readable string that makes the caller's comparison fail.
    if (!standin_.wait("recv ", &line)) return "(nothing sent)";
    const size_t sp = line.rfind(' ');
    return from_hex(line.substr(sp + 1));
  }
  // Nothing was sent since the last text taken: a marker is the next text.
  void expect_nothing_sent() {
    // Texts arrive in the order they were sent, so an unwanted one would come out of sent() ahead
    // of the marker. This avoids waiting for a timeout, but needs an open connection. lobby_send
    // reports success as 1, unlike the psx_lobby requests, which return 0.
    EXPECT_EQ(lobby_send("{\"op\":\"marker\"}"), 1);
    EXPECT_EQ(sent(), "{\"op\":\"marker\"}");
  }
  void welcome() {
    say(std::string("{\"op\":\"welcome\",\"player_id\":\"") + kLocalId + "\"}");
    // Takes the three texts a welcome draws from the client. Left in place, they would be returned
    // by the test's next sent().
    for (int i = 0; i < 3; i++) sent();  // hello, list, credentials
  }
  // The local player hosts room L1 alone.
  void host_room() {
    welcome();
    ASSERT_EQ(psx_lobby_create("R", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    sent();
    // The reply names neither seats nor a seat count, so the client seats itself as host from what
    // it already knows.
    say(R"({"op":"created","lobby_id":"L1","host_endpoint":"203.0.113.5:7777"})");
    ASSERT_TRUE(psx_lobby_is_host());
  }
  // The local player is a guest of room L2, in seat 1.
  void join_room() {
    welcome();
    ASSERT_EQ(psx_lobby_join("L2", nullptr, nullptr), 0);
    sent();
    // The second seat carries the id given in the welcome. The client finds its own seat by that
    // id, so the two must match for the room to come out as described.
    say(R"({"op":"joined","lobby_id":"L2","host_endpoint":"203.0.113.9:7777","guest_endpoint":"198.51.100.2:7778",)"
        R"("host_player_id":"p-host","slots":[{"slot":0,"player_id":"p-host","display_name":"Hal"},)"
        R"({"slot":1,"player_id":"p-ann","display_name":"Ann"}]})");
    ASSERT_TRUE(psx_lobby_in_lobby());
  }

  LobbyStandin standin_;
};

// Each row sends another welcome over the same connection, after changing the identity, and
// expects hello, the list request and the credentials request in that order.
TEST_F(LobbyExchange, WelcomeSendsHelloListAndCredentialsRequest) {
  // Registration is given this object's address. Static storage keeps that address valid even if
  // the test ends before the profile is cleared.
  static const PSXModNetplayProfile kProfile = {"kestrova.test", "m-7"};
  // The rows vary only in the list request. A version of "dev" is left out, which asks for all
  // versions. An empty game name is still written next to a version, but without one both keys are
  // dropped. An active profile's version, here m-7, takes the place of the client's own, even of
  // "dev".
  struct Case {
    const char* game;
    const char* version;
    bool profile;
    const char* list;
  } cases[] = {
      {"Kestrova", "1.2.0", false, R"({"op":"list","game_name":"Kestrova","game_version":"1.2.0"})"},
      {"", "1.2.0", false, R"({"op":"list","game_name":"","game_version":"1.2.0"})"},
      {"Kestrova", "dev", false, R"({"op":"list","game_name":"Kestrova"})"},
      {"", "dev", false, R"({"op":"list"})"},
      {"Kestrova", "dev", true, R"({"op":"list","game_name":"Kestrova","game_version":"m-7"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::strcpy(g_lc.game_name, c.game);
    std::strcpy(g_lc.client_version, c.version);
    if (c.profile) {
      ASSERT_EQ(psx_mod_register_netplay_profile(&kProfile), 1);
      psx_mod_netplay_set_active(1);
    }
    // The row before left this at 1. Clearing it makes the check below prove that this welcome set
    // it.
    g_lc.turn_requested = 0;
    // The id holds quotes and a line break. The quotes are kept and the line break becomes a
    // space.
    say(R"({"op":"welcome","player_id":"p-\"1\"\n"})");
    EXPECT_STREQ(g_lc.local_player_id, "p-\"1\" ");
    EXPECT_EQ(sent(), std::string("{\"op\":\"hello\",\"display_name\":\"Ann\",\"game_name\":\"") + c.game + "\"}");
    EXPECT_EQ(sent(), c.list);
    EXPECT_EQ(sent(), R"({"op":"get_turn_credentials"})");
    EXPECT_EQ(g_lc.turn_requested, 1);
    psx_mod_netplay_clear_for_test();
  }
}

// Sends three replies, one complete, one without a password and one that failed, and reads the log
// of all three at the end.
TEST_F(LobbyExchange, TurnCredentialsAreKeptOnlyWholeAndThePasswordIsNeverLogged) {
  welcome();
  testing::internal::CaptureStderr();
  say(R"({"op":"turn_credentials","ok":true,"stun_host":"stun.example","turn_host":"turn.example",)"
      R"("username":"u1","password":"s3cret-pw","turn_port":5349,"ttl_secs":600})");
  // A copy, because each later reply overwrites g_lc.turn.
  const PsxLobbyTurnCredentials t = g_lc.turn;
  EXPECT_EQ(t.valid, 1);
  EXPECT_STREQ(t.stun_host, "stun.example");
  // The reply names no stun_port, so the standard STUN port is filled in. The turn_port it does
  // name is taken as given.
  EXPECT_EQ(t.stun_port, 3478);
  EXPECT_EQ(t.turn_port, 5349);
  EXPECT_STREQ(t.password, "s3cret-pw");
  EXPECT_EQ(t.ttl_secs, 600);
  EXPECT_GT(g_lc.turn_obtained_at, 0);
  // The welcome had set this to 1. An answer ends the wait for credentials.
  EXPECT_EQ(g_lc.turn_requested, 0);
  // This reply is marked ok but lacks the password. The record is emptied as a whole: neither the
  // username it brought nor the earlier valid set remains.
  say(R"({"op":"turn_credentials","ok":true,"turn_host":"turn.example","username":"u1"})");
  EXPECT_EQ(g_lc.turn.valid, 0);
  EXPECT_STREQ(g_lc.turn.username, "");
  // Here ok is the string "true" and not the flag, so the reply counts as failed. It carries a
  // password as well, which must stay out of the failure message too. The line break in the error
  // is logged as a space, so the entry stays on one line.
  say(R"({"op":"turn_credentials","ok":"true","error":"no\ncoturn","password":"s3cret-pw"})");
  EXPECT_EQ(g_lc.turn.valid, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << log;
  EXPECT_NE(log.find("psx_lobby: turn_credentials ok stun=stun.example:3478 turn=turn.example:5349 user=u1 ttl=600s\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("psx_lobby: turn_credentials ok but incomplete fields\n"), std::string::npos) << log;
  EXPECT_NE(log.find("psx_lobby: turn_credentials failed (no coturn)"), std::string::npos) << log;
}

// Sends two create requests, one with everything given and one with almost nothing, then answers
// with a bare reply and checks the room the client builds from its own settings.
TEST_F(LobbyExchange, CreatedSeatsTheHostAloneWhenTheReplyHasNoSeats) {
  welcome();
  std::strcpy(g_lc.disc_fingerprint, std::string(64, 'a').c_str());
  psx_lobby_set_max_slots(4);
  psx_lobby_set_allow_spectators(1);
  // Naming a game makes the call store the identity passed with it: version 1.3.0 replaces the
  // 1.2.0 from SetUp. The null bind address goes out as port 7777 on all interfaces.
  ASSERT_EQ(psx_lobby_create("Ann's \"room\"", "Kestrova", "1.3.0", "pw", nullptr, nullptr), 0);
  EXPECT_EQ(sent(), "{\"op\":\"create\",\"name\":\"Ann's \\\"room\\\"\",\"game_name\":\"Kestrova\",\"game_version\":"
                    "\"1.3.0\",\"password\":\"pw\",\"max_slots\":4,\"allow_spectators\":true,\"host_bind\":"
                    "\"0.0.0.0:7777\",\"display_name\":\"Ann\",\"disc_fp\":\"" +
                        std::string(64, 'a') + "\"}");
  EXPECT_STREQ(g_lc.client_version, "1.3.0");
  // Without a game name the stored identity goes out and nothing is stored.
  g_lc.game_name[0] = 0;
  g_lc.display_name[0] = 0;
  ASSERT_EQ(psx_lobby_create(nullptr, nullptr, "9.9", nullptr, "0.0.0.0:7790", nullptr), 0);
  EXPECT_EQ(sent(), "{\"op\":\"create\",\"name\":\"Lobby\",\"game_name\":\"Game\",\"game_version\":\"1.3.0\","
                    "\"password\":\"\",\"max_slots\":4,\"allow_spectators\":true,\"host_bind\":\"0.0.0.0:7790\","
                    "\"display_name\":\"Host\",\"disc_fp\":\"" +
                        std::string(64, 'a') + "\"}");
  EXPECT_STREQ(g_lc.game_name, "");
  EXPECT_STREQ(g_lc.client_version, "1.3.0");
  // The host's own seat is filled from the stored name, so it has to be back before the reply
  // arrives.
  std::strcpy(g_lc.display_name, "Ann");

  say(R"({"op":"created","lobby_id":"L1","host_endpoint":"203.0.113.5:7777"})");
  const PsxLobbyJoinInfo* j = &g_lc.join;
  EXPECT_TRUE(psx_lobby_in_lobby());
  EXPECT_TRUE(psx_lobby_is_host());
  EXPECT_EQ(j->ok, 1);
  EXPECT_STREQ(j->lobby_id, "L1");
  // The reply names no session, and 1 is used in its place.
  EXPECT_EQ(j->session_id, 1);
  EXPECT_EQ(j->local_slot, 0);
  EXPECT_EQ(j->player_count, 1);
  EXPECT_EQ(j->max_slots, 4);  // the asked-for seats when the reply names none
  EXPECT_STREQ(j->host_endpoint, "203.0.113.5:7777");
  EXPECT_STREQ(psx_lobby_host_player_id(), kLocalId);
  ASSERT_EQ(psx_lobby_member_count(), 1);
  PsxLobbyMember me;
  ASSERT_EQ(psx_lobby_member_get(0, &me), 1);
  EXPECT_EQ(psx_lobby_member_get(1, &me), 0);
  // Fetched again so that the checks below do not depend on what the refused call for index 1 did
  // to the record.
  ASSERT_EQ(psx_lobby_member_get(0, &me), 1);
  EXPECT_EQ(me.slot, 0);
  EXPECT_STREQ(me.player_id, kLocalId);
  EXPECT_STREQ(me.display_name, "Ann");
  EXPECT_EQ(me.ready, 0);
  EXPECT_EQ(psx_lobby_member_is_host(&me), 1);
  EXPECT_EQ(psx_lobby_local_ready(), 0);
  psx_lobby_set_max_slots(2);
}

// Follows a guest through a join: the request with its stored identity, then a reply in which the
// local player sits in seat 2 and brings offers of its own.
TEST_F(LobbyExchange, JoinedSeatsTheGuestFromTheSeatArrays) {
  welcome();
  ASSERT_EQ(psx_lobby_join("L\"2", "secret", "0.0.0.0:7791"), 0);
  EXPECT_EQ(sent(), R"({"op":"join","lobby_id":"L\"2","password":"secret","guest_bind":"0.0.0.0:7791",)"
                    R"("display_name":"Ann","game_name":"Kestrova","game_version":"1.2.0","disc_fp":""})");
  // An empty room id is refused before anything goes out, whatever the password.
  EXPECT_EQ(psx_lobby_join("", "x", nullptr), -1);
  expect_nothing_sent();

  say(R"({"op":"joined","lobby_id":"L2","session_id":9,"host_endpoint":"203.0.113.9:7777","max_slots":4,)"
      R"("slots":[{"slot":0,"player_id":"p-host","display_name":"Hal","country":"SE","account":"hal#1"},)"
      R"({"slot":2,"player_id":"p-ann","display_name":"Ann","ready":true,"path":"direct","path_fresh":true,)"
      R"("bios_offer":{"v":1,"prefer":"openbios","can_scph1001":true,"retail_crc":"1a2b3c4d"},)"
      R"("memcard_offer":{"v":1,"has_card":true,"share":"yes"}}],"spectators":[]})");
  const PsxLobbyJoinInfo* j = &g_lc.join;
  EXPECT_TRUE(psx_lobby_in_lobby());
  EXPECT_FALSE(psx_lobby_is_host());
  EXPECT_EQ(j->ok, 1);
  EXPECT_EQ(j->session_id, 9);
  EXPECT_EQ(j->player_count, 2);
  EXPECT_EQ(j->max_slots, 4);
  // The lookup by player id decides the seat. A client that kept the default would believe it sat
  // in seat 1.
  EXPECT_EQ(j->local_slot, 2);  // the seat parser's, over the reply's default 1
  // The reply does not repeat the bind address. It is the one handed to the join request.
  EXPECT_STREQ(g_lc.local_bind, "0.0.0.0:7791");
  EXPECT_EQ(psx_lobby_local_ready(), 1);
  ASSERT_EQ(psx_lobby_member_count(), 2);
  PsxLobbyMember m;
  ASSERT_EQ(psx_lobby_member_get(0, &m), 1);
  EXPECT_STREQ(m.country, "SE");
  EXPECT_STREQ(m.account, "hal#1");
  EXPECT_EQ(m.bios_offer.present, 0);
  // The index counts members in the order of the seat array and is not a seat number: index 1 is
  // the player in seat 2.
  ASSERT_EQ(psx_lobby_member_get(1, &m), 1);
  EXPECT_EQ(m.slot, 2);
  EXPECT_STREQ(m.path, "direct");
  EXPECT_EQ(m.path_fresh, 1);
  EXPECT_EQ(m.bios_offer.present, 1);
  EXPECT_EQ(m.bios_offer.can_openbios, 1);  // absent reads as allowed
  EXPECT_EQ(m.bios_offer.can_scph1001, 1);
  EXPECT_EQ(m.bios_offer.prefer_openbios, 1);
  // The checksum travels as hex digits in a string and is kept as a number.
  EXPECT_EQ(m.bios_offer.retail_crc, 0x1a2b3c4du);
  EXPECT_EQ(m.memcard_offer.present, 1);
  EXPECT_EQ(m.memcard_offer.has_card, 1);
  EXPECT_EQ(m.memcard_offer.share, 0);  // only true is true
  EXPECT_EQ(m.is_spectator, 0);
}

// Sends two updates, each lacking keys the client already has values for, to show which are
// emptied and which are kept.
TEST_F(LobbyExchange, UpdateWithoutHostEndpointEmptiesItAndReseats) {
  join_room();
  // join_room gave both endpoints a value, so finding them empty after this update shows that a
  // missing key clears them. The local player moves from seat 1 to seat 3 and becomes ready.
  say(R"({"op":"lobby_update","all_ready":true,"player_count":3,"slots":[{"slot":0,"player_id":"p-host"},)"
      R"({"slot":3,"player_id":"p-ann","ready":true},{"slot":1,"player_id":"p-cy"}]})");
  const PsxLobbyJoinInfo* j = &g_lc.join;
  EXPECT_STREQ(j->host_endpoint, "");
  EXPECT_STREQ(j->guest_endpoint, "");
  EXPECT_EQ(j->player_count, 3);
  EXPECT_EQ(j->max_slots, 2);  // kept when absent
  EXPECT_EQ(j->local_slot, 3);
  EXPECT_EQ(psx_lobby_member_count(), 3);
  EXPECT_EQ(psx_lobby_local_ready(), 1);
  EXPECT_EQ(psx_lobby_all_ready(), 1);
  // This update has no seats at all. The member list becomes empty, and the local ready flag falls
  // back to 0 with the seat it was read from.
  say(R"({"op":"lobby_update","all_ready":true,"player_count":1,"host_endpoint":"203.0.113.9:7777"})");
  EXPECT_STREQ(j->host_endpoint, "203.0.113.9:7777");
  EXPECT_EQ(psx_lobby_member_count(), 0);
  EXPECT_EQ(psx_lobby_all_ready(), 0);  // one player is never all ready
  EXPECT_EQ(psx_lobby_local_ready(), 0);
}

TEST_F(LobbyExchange, RoomErrorsClearOkByCodeInsideARoomAndAlwaysOutside) {
  // Inside a room, four codes clear ok, while not_host and rate_limited leave it at 1, since a
  // refused action does not undo the room. Outside a room both codes tried here clear it, not_host
  // included.
  struct Case {
    const char* code;
    bool in_room;
    int ok_after;
  } cases[] = {
      {"full", true, 0},          {"bad_password", true, 0}, {"need_mods", true, 0},
      {"disc_mismatch", true, 0}, {"not_host", true, 1},     {"rate_limited", true, 1},
      {"not_host", false, 0},     {"full", false, 0},
  };
  welcome();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Either text brings the client into the state the row needs, whatever the row before left
    // behind.
    if (c.in_room) say(R"({"op":"created","lobby_id":"L1"})");
    else say(R"({"op":"left"})");
    // The "left" text and the earlier errors set ok to 0. Forcing it to 1 makes a 0 afterwards the
    // work of this error alone.
    g_lc.join.ok = 1;
    say(std::string("{\"op\":\"error\",\"code\":\"") + c.code + "\"}");
    EXPECT_EQ(psx_lobby_join_info().ok, c.ok_after);
    EXPECT_STREQ(psx_lobby_join_info().last_error, c.code);
    // An error leaves the room membership as it was, even when it clears ok.
    EXPECT_EQ(psx_lobby_in_lobby(), c.in_room ? 1 : 0);
  }
}

// Three rows end the room by a server text and the last by the client's own call. Each row first
// fills in swaps and match caps, so there is something to clear.
TEST_F(LobbyExchange, TheServersRoomEndClearsTheRoomAndLeavingKeepsTheRecord) {
  for (const char* end : {"lobby_closed", "left", "kicked", "leave"}) {
    SCOPED_TRACE(end);
    join_room();
    say(R"({"op":"seat_swap_ask","asker_player_id":"p-host","asker_name":"Hal","from_slot":0})");
    ASSERT_EQ(psx_lobby_seat_swap_request(0), 0);
    EXPECT_EQ(sent(), R"({"op":"seat_swap_request","target_slot":0})");
    g_lc.match_caps.valid = 1;
    // Any value other than the default works here. The check below expects 6 again, which shows
    // that the caps return to their defaults and are not merely marked invalid.
    g_lc.match_caps.input_delay = 2;
    const bool leave = std::strcmp(end, "leave") == 0;
    if (leave) {
      EXPECT_EQ(psx_lobby_leave(), 0);
      EXPECT_EQ(sent(), R"({"op":"leave"})");
    } else {
      say(std::string("{\"op\":\"") + end + "\"}");
    }
    EXPECT_FALSE(psx_lobby_in_lobby());
    EXPECT_FALSE(psx_lobby_is_host());
    EXPECT_EQ(psx_lobby_member_count(), 0);
    EXPECT_STREQ(psx_lobby_host_player_id(), "");
    EXPECT_EQ(psx_lobby_match_caps().valid, 0);
    EXPECT_EQ(psx_lobby_match_caps().input_delay, 6);
    EXPECT_EQ(psx_lobby_match_caps().aspect_num, 4);
    const PsxLobbyJoinInfo* j = &g_lc.join;
    char name[16];
    int seat = -1;
    if (leave) {
      // Leaving tells the server; the room's id stays readable and the swaps
      // wait for the next room.
      EXPECT_STREQ(j->lobby_id, "L2");
      EXPECT_EQ(j->ok, 1);
      EXPECT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &seat), 1);
      EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 1);
    } else {
      EXPECT_STREQ(j->lobby_id, "");
      EXPECT_STREQ(j->host_endpoint, "");
      EXPECT_EQ(j->ok, 0);
      EXPECT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &seat), 0);
      EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);
      expect_nothing_sent();  // the server ended it: no leave goes out
    }
    // The leave row keeps its swaps, and a pending one makes the next request return -1. Dropping
    // both by hand lets any row follow any other.
    g_lc.swap_out = 0;
    g_lc.swap_in_pending = 0;
  }
}

// prefix followed by n in decimal.
std::string numbered(const char* prefix, int n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

// A room-list message from its parts.
std::string room(const std::string& id, const std::string& game, const char* version, const std::string& extra = "") {
  // A null version leaves the key out, which is different from an empty one. extra is raw JSON
  // that begins with its own comma and goes in just before the closing brace.
  std::string r = "{\"lobby_id\":\"" + id + "\",\"name\":\"Room " + id + "\",\"game_name\":\"" + game + "\"";
  if (version) r += std::string(",\"game_version\":\"") + version + "\"";
  return r + extra + "}";
}

// Joins finished room texts into one message. players is a raw JSON array, and without it the key
// is missing from the message.
std::string lobby_list(const std::vector<std::string>& rooms, const std::string& players = "") {
  std::string m = "{\"op\":\"lobby_list\",\"lobbies\":[";
  for (size_t i = 0; i < rooms.size(); i++) m += (i ? "," : "") + rooms[i];
  m += "]";
  if (!players.empty()) m += ",\"players\":" + players;
  return m + "}";
}

std::vector<std::string> listed_ids() {
  std::vector<std::string> ids;
  // Walks the indices until psx_lobby_list_get returns 0, so the result shows the order of the
  // list as well as its content.
  PsxLobbyListEntry e;
  for (int i = 0; psx_lobby_list_get(i, &e); i++) ids.push_back(e.lobby_id);
  return ids;
}

TEST_F(LobbyExchange, RoomListKeepsTheOwnGameAndVersion) {
  static const PSXModNetplayProfile kProfile = {"kestrova.test", "m-7"};
  // Seven rooms that differ in game and version: C has no version, E has an empty game name, F is
  // a "dev" build and G carries the profile's version. Only A has the optional fields, which are
  // checked at the end.
  const std::string list =
      lobby_list({room("A", "Kestrova", "1.2.0", R"(,"player_count":2,"max_slots":4,"has_password":true,)"
                                                 R"("host_country":"NO","allow_spectators":true,"max_spectators":3,)"
                                                 R"("spectator_count":1,"host_endpoint":"203.0.113.1:7777",)"
                                                 R"("lan_endpoints":["", "192.168.1.4:7777", 5, "10.0.0.4:7777",)"
                                                 R"("10.0.0.5:7777","10.0.0.6:7777","10.0.0.7:7777"])"),
                  room("B", "Kestrova", "1.1.0"), room("C", "Kestrova", nullptr), room("D", "Other", "1.2.0"),
                  room("E", "", "1.2.0"), room("F", "Kestrova", "dev"), room("G", "Kestrova", "m-7")});
  // C passes in each row, as a room without a version is not filtered by one. A "dev" client takes
  // any version but still only its own game, so D and E are missing. With the profile active, m-7
  // replaces 1.2.0: A drops out and G comes in. A client without a game name filters by version
  // alone and gets D and E.
  struct Case {
    const char* game;
    const char* version;
    bool profile;
    std::vector<std::string> ids;
  } cases[] = {
      {"Kestrova", "1.2.0", false, {"A", "C"}},
      {"Kestrova", "dev", false, {"A", "B", "C", "F", "G"}},
      {"Kestrova", "", false, {"C"}},  // no version of its own: "0.2.0"
      {"Kestrova", "1.2.0", true, {"C", "G"}},
      {"", "1.2.0", false, {"A", "C", "D", "E"}},
  };
  welcome();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.game) + "/" + c.version);
    std::strcpy(g_lc.game_name, c.game);
    std::strcpy(g_lc.client_version, c.version);
    if (c.profile) {
      ASSERT_EQ(psx_mod_register_netplay_profile(&kProfile), 1);
      psx_mod_netplay_set_active(1);
    }
    say(list);
    EXPECT_EQ(listed_ids(), c.ids);
    psx_mod_netplay_clear_for_test();
  }
  // The last row emptied the game name. With the identity restored, the list is A and C again, and
  // the checks below read them at index 0 and 1.
  std::strcpy(g_lc.game_name, "Kestrova");
  std::strcpy(g_lc.client_version, "1.2.0");
  say(list);
  PsxLobbyListEntry e;
  ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
  EXPECT_STREQ(e.name, "Room A");
  EXPECT_EQ(e.player_count, 2);
  EXPECT_EQ(e.max_slots, 4);
  EXPECT_EQ(e.has_password, 1);
  EXPECT_STREQ(e.host_country, "NO");
  EXPECT_EQ(e.allow_spectators, 1);
  EXPECT_EQ(e.max_spectators, 3);
  EXPECT_EQ(e.spectator_count, 1);
  // The room has not been measured yet. -1 stands for that, as 0 could be a real round trip.
  EXPECT_EQ(e.rtt_ms, -1);
  ASSERT_EQ(e.lan_endpoint_count, 4);  // empty and non-text items skipped, four kept
  EXPECT_STREQ(e.lan_endpoints[0], "192.168.1.4:7777");
  EXPECT_STREQ(e.lan_endpoints[3], "10.0.0.6:7777");
  ASSERT_EQ(psx_lobby_list_get(1, &e), 1);
  // Room C came without a version or a seat count. It reads as "dev" with 2 seats.
  EXPECT_STREQ(e.game_version, "dev");
  EXPECT_EQ(e.max_slots, 2);
  EXPECT_EQ(psx_lobby_list_get(2, &e), 0);
}

TEST_F(LobbyExchange, RoomNamesAreKeptWithoutControlsOrDirectionChanges) {
  welcome();
  std::strcpy(g_lc.game_name, "Kestrova");
  std::strcpy(g_lc.client_version, "1.2.0");
  // The cases come from a shared table that holds the raw text and the name expected after
  // filtering.
  for (const unsafe_text::Case& c : unsafe_text::cases()) {
    SCOPED_TRACE(c.what);
    // The letters on both sides show that a filtered character does not take its neighbours with
    // it. The room is written out by hand because room() derives the name from the id.
    say(lobby_list({"{\"lobby_id\":\"A\",\"name\":\"a" + c.utf8 + "b\",\"game_name\":\"Kestrova\","
                    "\"game_version\":\"1.2.0\"}"}));
    PsxLobbyListEntry e;
    ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
    EXPECT_EQ(std::string(e.name), c.kept);
  }
}

// Three rooms get round trips, then the list arrives in another order with one room changed. The
// values must follow the rooms, not their positions.
TEST_F(LobbyExchange, RoomListCarriesRoundTripsOverUnchangedRooms) {
  welcome();
  const std::string a = room("A", "Kestrova", "1.2.0", R"(,"host_endpoint":"203.0.113.1:7777","lan_endpoints":["10.0.0.1:7777"])");
  say(lobby_list({a, room("B", "Kestrova", "1.2.0", R"(,"lan_endpoints":["10.0.0.2:7777"])"),
                  room("C", "Kestrova", "1.2.0")}));
  ASSERT_EQ(psx_lobby_list_count(), 3);
  // Written straight into the list in place of real measurements, with a different number for each
  // room so that a mix-up shows.
  g_lc.list[0].rtt_ms = 40;
  g_lc.list[1].rtt_ms = 55;
  g_lc.list[2].rtt_ms = 70;
  say(lobby_list({room("C", "Kestrova", "1.2.0"), a,
                  room("B", "Kestrova", "1.2.0", R"(,"lan_endpoints":["10.0.0.3:7777"])")}));
  ASSERT_EQ(psx_lobby_list_count(), 3);
  // C moved from index 2 to the front and still has its 70.
  EXPECT_EQ(g_lc.list[0].rtt_ms, 70);
  EXPECT_EQ(g_lc.list[1].rtt_ms, 40);
  EXPECT_EQ(g_lc.list[2].rtt_ms, -1);  // its LAN endpoints changed
  // Asking for the list asks for fresh measurements: nothing carries over.
  ASSERT_EQ(psx_lobby_request_list(), 0);
  EXPECT_EQ(sent(), R"({"op":"list","game_name":"Kestrova","game_version":"1.2.0"})");
  // Both rooms are unchanged since the list before, yet their 70 and 40 are gone, because the
  // request in between asked for new measurements.
  say(lobby_list({room("C", "Kestrova", "1.2.0"), a}));
  EXPECT_EQ(g_lc.list[0].rtt_ms, -1);
  EXPECT_EQ(g_lc.list[1].rtt_ms, -1);
}

TEST_F(LobbyExchange, RoomAndPlayerListsAreBounded) {
  welcome();
  std::vector<std::string> rooms;
  // One room more than the list can hold, each matching the client's game and version so that the
  // filter removes none of them.
  for (int i = 0; i < 33; i++) rooms.push_back(room(numbered("R", i), "Kestrova", "1.2.0"));
  std::string players = "[";
  for (int i = 0; i < 65; i++)
    players += std::string(i ? "," : "") + "{\"display_name\":\"P" + std::to_string(i) + "\",\"game_name\":\"Kestrova\"}";
  players += "]";
  say(lobby_list(rooms, players));
  EXPECT_EQ(psx_lobby_list_count(), 32);
  // The first 32 are kept and the rest dropped, so R31 is last and R32 is missing.
  EXPECT_EQ(listed_ids().back(), "R31");
  EXPECT_EQ(psx_lobby_online_count(), 64);
  PsxLobbyOnlinePlayer p;
  // Index 63 is the last of the 64 kept players. The 65th, P64, was dropped.
  ASSERT_EQ(psx_lobby_online_get(63, &p), 1);
  EXPECT_STREQ(p.display_name, "P63");
  EXPECT_EQ(psx_lobby_online_get(64, &p), 0);

  // Players without a room list: the rooms are gone, the players listed. A
  // player's "lobby_id" is no room; other games and nameless players are
  // not listed.
  say(R"({"op":"lobby_list","players":[{"display_name":"Bo","lobby_id":"L7","lobby_name":"Bo's","hosting":true,)"
      R"("country":"DK","tag":"pro","account":"bo#2","game_name":"Kestrova"},{"display_name":"Cy","game_name":"Other"},)"
      R"({"display_name":"","game_name":"Kestrova"},{"display_name":"Di"}]})");
  EXPECT_EQ(psx_lobby_list_count(), 0);
  ASSERT_EQ(psx_lobby_online_count(), 2);
  ASSERT_EQ(psx_lobby_online_get(0, &p), 1);
  EXPECT_STREQ(p.lobby_id, "L7");
  EXPECT_STREQ(p.lobby_name, "Bo's");
  EXPECT_EQ(p.hosting, 1);
  EXPECT_STREQ(p.country, "DK");
  EXPECT_STREQ(p.tag, "pro");
  EXPECT_STREQ(p.account, "bo#2");
  // Di has no game name and is listed, while Cy, with another game, is not. Of the four players
  // only Bo and Di remain, so Di moves up to index 1.
  ASSERT_EQ(psx_lobby_online_get(1, &p), 1);
  EXPECT_STREQ(p.display_name, "Di");
}

// Spectators sit in a separate block of seat numbers that begins at a base the server can move.
// The test fills both blocks past their limits, then moves the base.
TEST_F(LobbyExchange, SeatsAndSpectatorSeatsFollowTheRoomsBase) {
  join_room();
  std::string slots = "[", spectators = "[";
  for (int i = 0; i < 10; i++)
    slots += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(i) + ",\"player_id\":\"s" + std::to_string(i) + "\"}";
  for (int i = 0; i < 5; i++)
    spectators += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(64 + i) + ",\"player_id\":\"" +
                  (i == 1 ? std::string(kLocalId) : numbered("w", i)) + "\"}";
  // The base of 0 in this update is not taken: the check further down still finds 64. The five
  // spectators sit in seats 64 to 68, the second of them being the local player.
  say("{\"op\":\"lobby_update\",\"spectator_slot_base\":0,\"spectator_relay_base\":10,\"allow_spectators\":true,"
      "\"max_spectators\":4,\"spectator_count\":5,\"slots\":" +
      slots + "]," + "\"spectators\":" + spectators + "]}");
  ASSERT_EQ(psx_lobby_member_count(), 12);  // ten players, the first two spectators
  PsxLobbyMember m;
  ASSERT_EQ(psx_lobby_member_get(9, &m), 1);
  EXPECT_STREQ(m.player_id, "s9");
  EXPECT_EQ(m.is_spectator, 0);
  ASSERT_EQ(psx_lobby_member_get(11, &m), 1);
  EXPECT_STREQ(m.player_id, kLocalId);
  EXPECT_EQ(m.is_spectator, 1);
  EXPECT_EQ(psx_lobby_local_is_spectator(), 1);
  EXPECT_EQ(psx_lobby_join_info().local_slot, 65);
  // The relay numbers spectators from its own base: seat 65 is one past the seat base 64, so the
  // wire slot is 10 + 1 = 11.
  EXPECT_EQ(psx_lobby_local_wire_slot(), 11);
  EXPECT_EQ(psx_lobby_allow_spectators(), 1);
  EXPECT_EQ(psx_lobby_max_spectators(), 4);
  EXPECT_EQ(psx_lobby_spectator_count(), 5);
  EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
  // With four spectators allowed, the valid seats are 0 to 7 and 64 to 67. The gap between the
  // blocks is refused, as are the numbers just past each block.
  struct Seat {
    int seat, valid;
  } seats[] = {{0, 1}, {7, 1}, {8, 0}, {-1, 0}, {63, 0}, {64, 1}, {66, 1}, {67, 1}, {68, 0}};
  for (const Seat& s : seats) EXPECT_EQ(psx_lobby_seat_valid(s.seat), s.valid) << s.seat;
  EXPECT_EQ(psx_lobby_spectator_slot(0), 64);
  EXPECT_EQ(psx_lobby_spectator_slot(3), 67);
  // The argument is a position within the spectator block, not a seat number, so with four
  // spectators 3 is the last one accepted.
  EXPECT_EQ(psx_lobby_spectator_slot(4), -1);
  // Settings absent from a later update are kept; the seats are read anew.
  say(R"({"op":"lobby_update","spectator_slot_base":32,"slots":[{"player_id":"p-ann"},{"player_id":"x"}]})");
  EXPECT_EQ(psx_lobby_spectator_slot_base(), 32);
  // The block moved with its base: 32 + 3 = 35 is now its last seat, and 66 from the old block is
  // refused below.
  EXPECT_EQ(psx_lobby_seat_valid(35), 1);
  EXPECT_EQ(psx_lobby_seat_valid(66), 0);
  EXPECT_EQ(psx_lobby_allow_spectators(), 1);
  EXPECT_EQ(psx_lobby_local_is_spectator(), 0);
  // The local player is now in the player array, and the wire slot is -1 for someone who is not a
  // spectator.
  EXPECT_EQ(psx_lobby_local_wire_slot(), -1);
  ASSERT_EQ(psx_lobby_member_get(1, &m), 1);
  EXPECT_EQ(m.slot, 1);  // no "slot": the member's place in the arrays
}

// Tries the same kinds of request first as a guest and then as host. A refused one must return -1
// and send nothing.
TEST_F(LobbyExchange, SeatRequestsAreCheckedBeforeTheyGoOut) {
  join_room();
  // A guest may move itself but not others.
  EXPECT_EQ(psx_lobby_kick(0), -1);
  EXPECT_EQ(psx_lobby_move_member(0, 1), -1);
  EXPECT_EQ(psx_lobby_request_start(nullptr), -1);
  // Seat 68 is one past the last spectator seat. The refusal is about the number, since the same
  // call with 66 goes through below.
  EXPECT_EQ(psx_lobby_seat_move_self(68), -1);
  expect_nothing_sent();
  ASSERT_EQ(psx_lobby_seat_move_self(66), 0);
  EXPECT_EQ(sent(), R"({"op":"seat_move","to_slot":66})");
  ASSERT_EQ(psx_lobby_set_ready(1), 0);
  EXPECT_EQ(sent(), R"({"op":"set_ready","ready":true})");
  EXPECT_EQ(psx_lobby_local_ready(), 0);  // until the server's seats say so

  // Ends the guest's room first, so that host_room starts from outside any room.
  say(R"({"op":"left"})");
  host_room();
  // A move onto the same seat is refused, as are 8 and 68, which lie just past the two blocks of
  // seats.
  EXPECT_EQ(psx_lobby_move_member(2, 2), -1);
  EXPECT_EQ(psx_lobby_move_member(2, 8), -1);
  EXPECT_EQ(psx_lobby_kick(68), -1);
  expect_nothing_sent();
  // The host is alone in this room, yet requests about seats 2 and 1 go out. The client checks the
  // numbers, not whether anyone sits there.
  ASSERT_EQ(psx_lobby_move_member(2, 64), 0);
  EXPECT_EQ(sent(), R"({"op":"move","from_slot":2,"to_slot":64})");
  ASSERT_EQ(psx_lobby_kick(1), 0);
  EXPECT_EQ(sent(), R"({"op":"kick","slot":1})");
  ASSERT_EQ(psx_lobby_request_start(nullptr), 0);
  EXPECT_EQ(sent(), R"({"op":"start"})");
}

// The outgoing swap has four states: 0 for none, 1 while waiting, -1 when refused and 2 when
// accepted. Only a waiting request blocks a new one.
TEST_F(LobbyExchange, ASeatSwapWaitsForItsResult) {
  join_room();
  ASSERT_EQ(psx_lobby_seat_swap_request(0), 0);
  EXPECT_EQ(sent(), R"({"op":"seat_swap_request","target_slot":0})");
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 1);
  EXPECT_EQ(psx_lobby_seat_swap_request(0), -1);
  psx_lobby_seat_swap_clear();  // a pending request is not cleared
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 1);
  expect_nothing_sent();
  say(R"({"op":"seat_swap_result","accept":false})");
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), -1);
  // No clear is needed after a refusal. The new request simply replaces the old result.
  ASSERT_EQ(psx_lobby_seat_swap_request(65), 0);
  EXPECT_EQ(sent(), R"({"op":"seat_swap_request","target_slot":65})");
  say(R"({"op":"seat_swap_result","accept":true})");
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 2);
  psx_lobby_seat_swap_clear();
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);

  // Incoming: the asker's name is cut on a character boundary.
  char name[8];
  int seat = -1;
  EXPECT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &seat), 0);
  // With no question waiting there is nobody to answer, so the call fails even though the link is
  // up.
  EXPECT_EQ(psx_lobby_seat_swap_respond(1), -1);
  say(R"({"op":"seat_swap_ask","asker_player_id":"p-\"bo","asker_name":"B\u00f3\u00f3\u00f3","from_slot":3})");
  // A capacity of 7 leaves 6 bytes for the name. B and two accented letters take 5, and the third
  // letter would need 7, so it is dropped whole.
  ASSERT_EQ(psx_lobby_seat_swap_incoming(name, 7, &seat), 1);
  EXPECT_STREQ(name, "B\xc3\xb3\xc3\xb3");
  EXPECT_EQ(seat, 3);
  ASSERT_EQ(psx_lobby_seat_swap_respond(1), 0);
  // The id is stored unescaped and escaped again for the answer, so its quote arrives intact.
  EXPECT_EQ(sent(), R"({"op":"seat_swap_answer","accept":true,"asker_player_id":"p-\"bo"})");
  // The first answer used up the question, and a second one finds nothing to respond to.
  EXPECT_EQ(psx_lobby_seat_swap_respond(0), -1);

  // After the link dropped, an answer clears the request and reports -1.
  ASSERT_TRUE(standin_.command("close"));
  ASSERT_TRUE(pump_until([] { return !psx_lobby_connected(); }));
  handle_server_json(R"({"op":"seat_swap_ask","asker_player_id":"p-host","asker_name":"Hal","from_slot":0})");
  ASSERT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &seat), 1);
  EXPECT_EQ(psx_lobby_seat_swap_respond(1), -1);
  EXPECT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &seat), 0);
  // The failed answer must not stay queued, or a later connection would send it for a question
  // that is long over.
  EXPECT_EQ(g_lc.send_count, 0);
}

// Sends names and frames that resemble protocol keys or messages, and checks that values are taken
// only from real keys in complete messages.
TEST_F(LobbyExchange, CraftedTextsDoNotMisleadTheReader) {
  join_room();
  const PsxLobbyJoinInfo* j = &g_lc.join;
  // A member named like a key, with a crafted value after it.
  say(R"({"op":"lobby_update","slots":[{"slot":0,"player_id":"p-host","display_name":"host_endpoint",)"
      R"("account":":\"6.6.6.6:1\",\"guest_endpoint\":\"6.6.6.6:2\""},{"slot":1,"player_id":"p-ann",)"
      R"("display_name":"Ren\u00e9e\nline\u0001x"}],"host_endpoint":"203.0.113.9:7777","guest_endpoint":"198.51.100.2:7778"})");
  // The real endpoints come after the crafted strings in the text. A reader that searched for the
  // bare word would have met the ones inside the member's name and account first.
  EXPECT_STREQ(j->host_endpoint, "203.0.113.9:7777");
  EXPECT_STREQ(j->guest_endpoint, "198.51.100.2:7778");
  PsxLobbyMember m;
  ASSERT_EQ(psx_lobby_member_get(0, &m), 1);
  EXPECT_STREQ(m.display_name, "host_endpoint");
  ASSERT_EQ(psx_lobby_member_get(1, &m), 1);
  // The literal is split because a hex escape in C++ takes in every hex digit that follows, and
  // the next letter is an e.
  EXPECT_STREQ(m.display_name, "Ren\xc3\xa9" "e line x");
  // The same name without real endpoints: the endpoints are empty, not
  // taken from the name.
  say(R"({"op":"lobby_update","slots":[{"player_id":"p-x","display_name":"host_endpoint"}],"name":"guest_endpoint"})");
  EXPECT_STREQ(j->host_endpoint, "");
  EXPECT_STREQ(j->guest_endpoint, "");
  // A long name is cut before a character that does not fit.
  say("{\"op\":\"lobby_update\",\"slots\":[{\"player_id\":\"p-ann\",\"display_name\":\"" + std::string(62, 'n') +
      "\\u00e9\"}]}");
  ASSERT_EQ(psx_lobby_member_get(0, &m), 1);
  // With the accent the name is 64 bytes long. The accent's two bytes do not fit after the 62
  // letters, and it is left out entirely rather than cut in half.
  EXPECT_EQ(std::string(m.display_name), std::string(62, 'n'));
  // A repeated key keeps its first value.
  say(R"({"op":"lobby_update","host_endpoint":"203.0.113.1:1","host_endpoint":"6.6.6.6:1"})");
  EXPECT_STREQ(j->host_endpoint, "203.0.113.1:1");
  // Truncated, non-object and over-deep frames are ignored; the next is
  // handled.
  for (const std::string& bad : {std::string(R"({"op":"lobby_update","host_endpoint":"6.6.6.6:1")"),
                                std::string(R"(["op","lobby_closed"])"),
                                "{\"op\":\"lobby_closed\",\"d\":" + std::string(80, '[') + std::string(80, ']') + "}"}) {
    // say() still returns for a refused frame, as the counter rises before the text is parsed. The
    // last frame names lobby_closed before its 80 nested arrays, so a client that acted before
    // reading the whole text would leave the room here.
    say(bad);
    EXPECT_TRUE(psx_lobby_in_lobby());
    EXPECT_STREQ(j->host_endpoint, "203.0.113.1:1");
  }
  // Shows that the refused frames did no lasting harm: the connection is still up and the next
  // valid update is applied.
  say(R"({"op":"lobby_update","host_endpoint":"203.0.113.2:2"})");
  EXPECT_STREQ(j->host_endpoint, "203.0.113.2:2");
}

}  // namespace
