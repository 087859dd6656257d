// Lobby chat, blocks, reports and identity through the stand-in lobby on
// 127.0.0.1: the room and server histories (the ring, system lines, the
// filter, untrusted texts), the texts the client sends (golden), and the
// identity it announces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/lobby/lobby_chat.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/lobby_rooms.h"
#include "net/vask/vask_chat_filter.h"
#include "tests/net/lobby_standin.h"
#include "tests/net/unsafe_text_cases.h"

namespace {

// The welcome in SetUp hands this id to the client, so lines with from_player_id "p-ann" are the
// local player's and lines from "p-bo" are not.
constexpr char kLocalId[] = "p-ann";
// One entry to a line. The entry with the tilde is masked inside a longer word: "fragger" becomes
// "*****er", five stars because the doubled g goes with it.
constexpr char kWords[] = "darn\n~frag\n";

// Goes on growing from test to test, so a waiter must note the value first and look at the
// difference.
int g_handled = 0;

// Runs the real handle_server_json, so chat state changes as it does in the game. The length is
// dropped, so the handler relies on the text being zero-terminated.
void count_and_handle(const char* text, size_t) {
  g_handled++;
  handle_server_json(text);
}

// Each test starts connected, upgraded, welcomed and with the opening texts already read, so the
// next sent() returns what the test itself caused. The client's state is global, so SetUp and
// TearDown both put it into a known state.
class LobbyChat : public ::testing::Test {
 protected:
  void SetUp() override {
    vask_chat_filter_set_words_for_test(kWords);
    psx_lobby_set_text_handler_for_test(count_and_handle);
    lobby_client_reset_keep_identity();
    // The identity is set before connecting. Once connected, a changed name sends another hello,
    // and the count of opening texts read below would be wrong.
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("Kestrova", "1.2.0");
    psx_lobby_set_disc_fp(nullptr);
    ASSERT_TRUE(standin_.start("ws"));
    ASSERT_TRUE(standin_.command("fullhex"));
    ASSERT_EQ(psx_lobby_connect(standin_.url().c_str()), 0);
    // The upgrade must be through before say() is used, because texts from the server reach the
    // handler only over an upgraded link.
    ASSERT_TRUE(pump_until([] { return g_lc.upgraded != 0; }));
    ASSERT_TRUE(standin_.wait("open "));
    say(std::string("{\"op\":\"welcome\",\"player_id\":\"") + kLocalId + "\"}");
    // Left unread, these would be taken for the answer to the first sent() of a test.
    for (int i = 0; i < 3; i++) sent();  // hello, list, credentials
  }
  // The final reset keeps the identity, so name, game, version and fingerprint have to be cleared
  // one by one or they would leak into the next test.
  void TearDown() override {
    psx_lobby_disconnect();
    pump_until([] { return !psx_lobby_connecting(); }, 8000);
    psx_lobby_set_text_handler_for_test(nullptr);
    vask_chat_filter_set_words_for_test(nullptr);
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity(nullptr, nullptr);
    // Cleared in the struct itself, so the "1.2.0" from SetUp cannot pass through a reset that
    // keeps the identity.
    g_lc.client_version[0] = 0;
    psx_lobby_set_disc_fp(nullptr);
    lobby_client_reset_keep_identity();
  }

  // Returns once the text has been through handle_server_json, so the caller can check the state
  // at once. A failed ASSERT here leaves say() but not the test that called it.
  void say(const std::string& text) {
    // Read before the command goes out; read later, it could already include this text and the
    // wait would not end.
    const int before = g_handled;
    ASSERT_TRUE(standin_.command("text " + to_hex(text)));
    ASSERT_TRUE(pump_until([&] { return g_handled > before; })) << text;
  }
  // Takes the next text the server received, in sending order, and uses it up. If none comes, the
  // returned words match no JSON, so the caller's comparison fails with a readable message.
  std::string sent() {
    std::string line;
    if (!standin_.wait("recv ", &line)) return "(nothing sent)";
    // The line has the form "recv 1 5 6c61746572": connection, size, bytes in hex. The part after
    // the last space is the text.
    return from_hex(line.substr(line.rfind(' ') + 1));
  }
  // Proves silence without waiting for a timeout: texts leave in order, so anything sent earlier
  // would be read here in place of the marker.
  void expect_nothing_sent() {
    EXPECT_EQ(lobby_send("{\"op\":\"marker\"}"), 1);
    EXPECT_EQ(sent(), "{\"op\":\"marker\"}");
  }
  // Reads away the join text, then plays the server's answer. The client counts as in the room
  // after "joined", with another player as host.
  void join_room() {
    ASSERT_EQ(psx_lobby_join("L2", nullptr, nullptr), 0);
    sent();
    say(R"({"op":"joined","lobby_id":"L2","host_player_id":"p-host"})");
    ASSERT_TRUE(psx_lobby_in_lobby());
  }
  // Cleared first, so a failed get yields an empty entry and not stray bytes. It uses EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  PsxLobbyChatEntry room_line(int index) {
    PsxLobbyChatEntry e;
    std::memset(&e, 0, sizeof e);
    EXPECT_EQ(psx_lobby_chat_get(index, &e), 1) << index;
    return e;
  }

  LobbyStandin standin_;
};

TEST_F(LobbyChat, TheSixtyFifthLineOverwritesTheFirstAndSeqGoesOn) {
  join_room();
  const int before = g_handled;
  ASSERT_TRUE(standin_.command("chatn chat 65 p-bo"));
  // One pump may handle several texts, so the count can jump past a value; hence "at least" and
  // not "equal".
  ASSERT_TRUE(pump_until([&] { return g_handled >= before + 65; }));
  ASSERT_EQ(psx_lobby_chat_count(), 64);
  PsxLobbyChatEntry e = room_line(0);
  EXPECT_STREQ(e.text, "line 2");
  EXPECT_EQ(e.seq, 2);
  EXPECT_STREQ(e.mid, "m2");
  EXPECT_STREQ(e.from, "Bo");
  EXPECT_STREQ(e.from_account, "bo#1");
  EXPECT_STREQ(e.from_player_id, "p-bo");
  EXPECT_EQ(e.is_self, 0);
  EXPECT_EQ(e.system, 0);
  e = room_line(63);
  EXPECT_STREQ(e.text, "line 65");
  EXPECT_EQ(e.seq, 65);
  EXPECT_EQ(psx_lobby_chat_get(64, &e), 0);
  EXPECT_EQ(psx_lobby_chat_get(-1, &e), 0);
  EXPECT_EQ(psx_lobby_server_chat_count(), 0);

  // A new room starts an empty history; its count goes on.
  say(R"({"op":"joined","lobby_id":"L3"})");
  EXPECT_EQ(psx_lobby_chat_count(), 0);
  say(R"({"op":"chat","text":"hi","from_player_id":"p-bo"})");
  // Joining L3 emptied the ring but did not restart the count, so after 65 lines the next is 66
  // and a seq is not used twice across rooms.
  EXPECT_EQ(room_line(0).seq, 66);
}

TEST_F(LobbyChat, ControlsAndDirectionChangesNeverReachAStoredLineOrName) {
  join_room();
  // Serves as message id and as history index. The index matches the line only until the ring
  // wraps, so with the extra line after the loop there may be at most 63 cases.
  int line = 0;
  for (const unsafe_text::Case& c : unsafe_text::cases()) {
    SCOPED_TRACE(c.what);
    say("{\"op\":\"chat\",\"from_player_id\":\"p-bo\",\"from\":\"a" + c.utf8 + "b\",\"text\":\"a" + c.utf8 +
        "b\",\"mid\":\"m" + std::to_string(line) + "\"}");
    const PsxLobbyChatEntry e = room_line(line++);
    // The case sits between "a" and "b", and c.kept is the whole expected string with both letters
    // in it.
    EXPECT_EQ(std::string(e.text), c.kept);
    EXPECT_EQ(std::string(e.from), c.kept);
    // The server's chat is kept the same way.
    say("{\"op\":\"server_chat\",\"from_player_id\":\"p-bo\",\"from\":\"a" + c.utf8 + "b\",\"text\":\"a" +
        c.utf8 + "b\"}");
    PsxLobbyChatEntry s;
    ASSERT_EQ(psx_lobby_server_chat_get(psx_lobby_server_chat_count() - 1, &s), 1);
    EXPECT_EQ(std::string(s.text), c.kept);
    EXPECT_EQ(std::string(s.from), c.kept);
  }
  // An override escaped in the JSON text is the same character.
  say(R"({"op":"chat","from_player_id":"p-bo","text":"gpj.\u202Eexe"})");
  // The escape is decoded before the text is cleaned; a check on the raw JSON would see only plain
  // ASCII and let the override through.
  EXPECT_STREQ(room_line(line).text, "gpj.exe");
}

TEST_F(LobbyChat, PlayerLinesAreFilteredAndSystemLinesAreNot) {
  join_room();
  say(R"({"op":"chat","system":true,"from_player_id":"p-ann","from":"Ann","text":"darn joined","mid":"m9",)"
      R"("from_account":"ann#1"})");
  PsxLobbyChatEntry e = room_line(0);
  // The system flag outweighs the sender: the id is the local player's, yet is_self stays 0, the
  // word stays unmasked, and the message id and account are left empty.
  EXPECT_EQ(e.system, 1);
  EXPECT_EQ(e.is_self, 0);
  EXPECT_STREQ(e.text, "darn joined");
  EXPECT_STREQ(e.mid, "");
  EXPECT_STREQ(e.from_account, "");
  EXPECT_STREQ(e.from_player_id, "p-ann");

  say(R"({"op":"chat","from_player_id":"p-ann","from":"Ann","text":"oh DARN, a fragger","mid":"m10"})");
  e = room_line(1);
  EXPECT_EQ(e.system, 0);
  EXPECT_EQ(e.is_self, 1);
  // Matching ignores case, and the masked text keeps its length.
  EXPECT_STREQ(e.text, "oh ****, a *****er");
  EXPECT_STREQ(e.mid, "m10");

  // Control bytes become spaces first: a space between the letters is filler.
  say(R"({"op":"chat","from_player_id":"p-bo","text":"d\u0001a\nr\u007fn"})");
  // The text becomes "d a r n", seven characters, and the spaces are masked along with the
  // letters.
  EXPECT_STREQ(room_line(2).text, "*******");
  // A long line is cut to 255 bytes before a character that does not fit,
  // so it is still filtered.
  std::string longer = "darn " + std::string(249, 'x') + "\\u00e9tail";
  say("{\"op\":\"chat\",\"from_player_id\":\"p-bo\",\"text\":\"" + longer + "\"}");
  // "darn " and 249 x make 254 bytes. The two-byte character would make 256, so it is left out
  // together with the tail behind it.
  EXPECT_EQ(std::string(room_line(3).text), "**** " + std::string(249, 'x'));
  // An empty text (or none) is not stored; "system" means nothing on the
  // server chat.
  say(R"({"op":"chat","from_player_id":"p-bo","text":""})");
  say(R"({"op":"chat","from_player_id":"p-bo","text":5})");
  // Four lines were stored above; the empty text and the number 5 in place of a text added none.
  EXPECT_EQ(psx_lobby_chat_count(), 4);
  say(R"({"op":"server_chat","from_player_id":"p-bo","text":""})");
  say(R"({"op":"server_chat","system":true,"from_player_id":"p-ann","text":"darn","mid":"s1","from_account":"a#1"})");
  ASSERT_EQ(psx_lobby_server_chat_count(), 1);
  PsxLobbyChatEntry s;
  ASSERT_EQ(psx_lobby_server_chat_get(0, &s), 1);
  EXPECT_STREQ(s.text, "****");
  EXPECT_EQ(s.system, 0);
  EXPECT_EQ(s.is_self, 1);
  EXPECT_STREQ(s.mid, "s1");
  // The server chat has its own count: four room lines came before, yet its first stored line is
  // 1.
  EXPECT_EQ(s.seq, 1);
  EXPECT_EQ(psx_lobby_server_chat_get(1, &s), 0);

  // The room's end empties the room history, not the server's.
  say(R"({"op":"left"})");
  EXPECT_EQ(psx_lobby_chat_count(), 0);
  EXPECT_EQ(psx_lobby_server_chat_count(), 1);
  // Clears the room's history; the server line must survive this as it survived leaving.
  psx_lobby_chat_clear();
  EXPECT_EQ(psx_lobby_server_chat_count(), 1);
}

TEST_F(LobbyChat, ChatTextsGoOutOnlyWhereTheyMayGo) {
  EXPECT_EQ(psx_lobby_send_chat("hi"), -1);  // not in a room
  EXPECT_EQ(psx_lobby_send_server_chat(""), -1);
  EXPECT_EQ(psx_lobby_send_server_chat(nullptr), -1);
  expect_nothing_sent();
  ASSERT_EQ(psx_lobby_send_server_chat("hello \"all\""), 0);
  // A server line names the game, while a room line below carries the text alone.
  EXPECT_EQ(sent(), R"({"op":"server_chat","game_name":"Kestrova","text":"hello \"all\""})");
  join_room();
  EXPECT_EQ(psx_lobby_send_chat(""), -1);
  expect_nothing_sent();
  // A newline is not stripped on the way out but sent escaped.
  ASSERT_EQ(psx_lobby_send_chat("gg\n"), 0);
  EXPECT_EQ(sent(), R"({"op":"chat","text":"gg\n"})");
}

TEST_F(LobbyChat, BlocksAndReportsHaveTheirTexts) {
  const std::string forty(40, 'q'), thirty_nine(39, 'q');
  // Empty names between semicolons are skipped, and so is a name of 40 characters, while one of 39
  // is kept whole. A name too long is left out, not cut, since a cut name would block another
  // account.
  ASSERT_EQ(psx_lobby_set_blocks(("alice;;bob;" + forty + ";" + thirty_nine).c_str()), 0);
  EXPECT_EQ(sent(), "{\"op\":\"set_blocks\",\"accounts\":[\"alice\",\"bob\",\"" + thirty_nine + "\"]}");
  ASSERT_EQ(psx_lobby_set_blocks("alice;;bob;"), 0);
  EXPECT_EQ(sent(), R"({"op":"set_blocks","accounts":["alice","bob"]})");
  // Null still sends a text, with an empty list, so the server drops the blocks it had.
  ASSERT_EQ(psx_lobby_set_blocks(nullptr), 0);
  EXPECT_EQ(sent(), R"({"op":"set_blocks","accounts":[]})");
  ASSERT_EQ(psx_lobby_set_blocks("a\"b"), 0);  // never ends the string early
  EXPECT_EQ(sent(), R"({"op":"set_blocks","accounts":["a\"b"]})");
  // The list stops before the name that would take it past 10495 characters.
  std::string many;
  // Starting at 100 keeps the number at three digits, so every name has 36 characters.
  for (int i = 0; i < 300; i++) many += std::string(33, 'a') + std::to_string(100 + i) + ";";
  ASSERT_EQ(psx_lobby_set_blocks(many.c_str()), 0);
  // A name takes 36 characters, two quotes and a comma, 39 in all; the first has no comma, hence
  // the minus one. That gives 10490, and one more name would make 10529.
  EXPECT_EQ(std::strlen(g_lc.blocks), 269u * 39 - 1);  // 269 quoted names of 36
  sent();

  const char* ids[] = {"", "m1"};
  // Empty ids are skipped and an empty reason becomes "other". Outside a room the scope is
  // "server". The control byte in the note goes out as an escape, whereas json_escape drops such
  // bytes.
  ASSERT_EQ(psx_lobby_report_chat(ids, 2, "", "bad\x01"), 0);
  EXPECT_EQ(sent(), R"({"op":"chat_report","v":1,"reason":"other","note":"bad\u0001","game":"Kestrova",)"
                    R"("game_version":"1.2.0","platform":"psx","server":"127.0.0.1","lobby":"","scope":"server",)"
                    R"("mids":["m1"]})");
  join_room();
  const char* two[] = {"m1", "m2"};
  ASSERT_EQ(psx_lobby_report_chat(two, 2, "abuse", ""), 0);
  EXPECT_EQ(sent(), R"({"op":"chat_report","v":1,"reason":"abuse","note":"","game":"Kestrova",)"
                    R"("game_version":"1.2.0","platform":"psx","server":"127.0.0.1","lobby":"L2","scope":"lobby",)"
                    R"("mids":["m1","m2"]})");
  const char* none[] = {"", ""};
  // With no usable id left the report is refused, not sent with an empty list.
  EXPECT_EQ(psx_lobby_report_chat(none, 2, "abuse", ""), -1);
  expect_nothing_sent();

  psx_lobby_disconnect();
  EXPECT_EQ(psx_lobby_set_blocks("alice"), -1);
  EXPECT_EQ(psx_lobby_report_chat(two, 2, "abuse", ""), -1);
  EXPECT_EQ(psx_lobby_send_server_chat("hi"), -1);
}

TEST_F(LobbyChat, ANameChangeWhileConnectedSendsTheHelloAgain) {
  psx_lobby_set_display_name("Ann");  // unchanged: nothing
  // Null leaves the name as it is and does not clear it.
  psx_lobby_set_display_name(nullptr);
  expect_nothing_sent();
  EXPECT_STREQ(psx_lobby_display_name(), "Ann");
  psx_lobby_set_display_name("Ann \"B\"");
  EXPECT_EQ(sent(), R"({"op":"hello","display_name":"Ann \"B\"","game_name":"Kestrova"})");
  EXPECT_STREQ(psx_lobby_player_id(), kLocalId);
  // Cut to 63 bytes before a character that does not fit.
  psx_lobby_set_display_name((std::string(62, 'n') + "\xc3\xa9").c_str());
  // 62 letters and the two-byte character make 64 bytes, so both of its bytes go; half a character
  // would be broken UTF-8.
  EXPECT_EQ(std::string(psx_lobby_display_name()), std::string(62, 'n'));
  sent();
  psx_lobby_disconnect();
  psx_lobby_set_display_name("Cy");
  EXPECT_STREQ(psx_lobby_display_name(), "Cy");
  // Without a connection the name is stored but no hello is queued.
  EXPECT_EQ(g_lc.send_count, 0);
}

TEST_F(LobbyChat, TheDiscFingerprintAndVersionAreStoredByTheirRules) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string in;
    std::string stored;
  } cases[] = {
      {upper, lower}, {lower, lower}, {upper.substr(0, 63), ""}, {upper + "0", ""},
      {upper.substr(0, 10) + "g" + upper.substr(11), ""}, {"", ""},
  };
  // A good value is stored before each case, so a refused one has to clear it. Were bad input
  // merely ignored, the old fingerprint would still be there and the check would fail.
  for (const Case& c : cases) {
    psx_lobby_set_disc_fp(upper.c_str());
    psx_lobby_set_disc_fp(c.in.c_str());
    EXPECT_EQ(std::string(psx_lobby_disc_fp()), c.stored) << c.in;
  }
  psx_lobby_set_disc_fp(upper.c_str());
  psx_lobby_set_disc_fp(nullptr);
  EXPECT_STREQ(psx_lobby_disc_fp(), "");

  // Create and join carry the stored fingerprint.
  psx_lobby_set_disc_fp(upper.c_str());
  ASSERT_EQ(psx_lobby_join("L2", nullptr, nullptr), 0);
  EXPECT_EQ(sent(), R"({"op":"join","lobby_id":"L2","password":"","guest_bind":"0.0.0.0:7778",)"
                    R"("display_name":"Ann","game_name":"Kestrova","game_version":"1.2.0","disc_fp":")" +
                        lower + "\"}");
  ASSERT_EQ(psx_lobby_create("R", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(sent().find("\"disc_fp\":\"" + lower + "\""), std::string::npos);

  // Each call replaces both values: an empty version gives "0.2.0", and a null name empties the
  // game name without touching the version passed with it.
  psx_lobby_set_game_identity("Other", "");
  EXPECT_STREQ(g_lc.game_name, "Other");
  EXPECT_STREQ(psx_lobby_game_version(), "0.2.0");
  psx_lobby_set_game_identity(nullptr, "2.0.1");
  EXPECT_STREQ(g_lc.game_name, "");
  EXPECT_STREQ(psx_lobby_game_version(), "2.0.1");
}

}  // namespace
