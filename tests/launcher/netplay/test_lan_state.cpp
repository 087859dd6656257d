// The LAN room's state file in a folder of the test's own: the exact lines
// written, the older two-seat form, numbers that do not parse or are out of
// range, the password kept only as its digest, names that would add lines,
// the memory copy of a remote guest, the room-list entry, the clean-up at
// exit, and a reader that always finds a whole room while a writer is
// killed mid-write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/velmor_launcher_c.h"
#include "runtime/checksum/sha256.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_time.h"
#include "tests/launcher/netplay/lan_fixture.h"
#include "tests/net/unsafe_text_cases.h"

namespace {

using lan_test::LanTest;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "every line ends with a line feed";
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string sha_hex(const std::string& s) {
  uint8_t d[32];
  psx_sha256_compute(s.data(), s.size(), d);
  return psx_sha256_hex(d);
}

AeLanLobbyState four_seats_host_in_two() {
  AeLanLobbyState r;
  r.room_name = "Friday";
  r.game_name = "Kestrova";
  r.host_endpoint = "192.168.1.5:7777";
  r.seats = 4;
  r.host_slot = 2;
  r.session_id = 7;
  r.seat_names[0] = "Bea";
  r.seat_ids[0] = "id-bea";
  r.seat_names[2] = "Host";
  r.seat_ids[2] = "id-host";
  r.seat_names[3] = "Cid";
  r.seat_ids[3] = "id-cid";
  return r;
}

TEST_F(LanTest, FourSeatRoomWithTheHostInSeatTwoWritesItsLinesAndReadsBack) {
  AeLanLobbyState r = four_seats_host_in_two();
  r.host_name = "stale";
  ASSERT_TRUE(ae_np_write_lan_state(r));
  const std::vector<std::string> want = {"Friday", "Kestrova", "192.168.1.5:7777", "Host", "Bea", "0", "2", "",
                                         "7", "4", "Bea", "", "Host", "Cid", "id-bea", "", "id-host", "id-cid"};
  EXPECT_EQ(lines_of(file_text()), want);  // no capability line: the file ends after the ids

  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.room_name, "Friday");
  EXPECT_EQ(back.host_endpoint, "192.168.1.5:7777");
  EXPECT_EQ(back.seats, 4);
  EXPECT_EQ(back.host_slot, 2);
  EXPECT_EQ(back.session_id, 7u);
  EXPECT_FALSE(back.started);
  EXPECT_EQ(back.host_name, "Host");
  EXPECT_EQ(back.guest_name, "Bea");
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(back.seat_names[i], r.seat_names[i]) << i;
    EXPECT_EQ(back.seat_ids[i], r.seat_ids[i]) << i;
  }
  EXPECT_EQ(back.match_caps_text, "");

  r.match_caps_text = "{\"v\":1,\"match_caps\":{}}";
  r.started = true;
  ASSERT_TRUE(ae_np_write_lan_state(r));
  const std::vector<std::string> lines = lines_of(file_text());
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[5], "1");
  EXPECT_EQ(lines[18], r.match_caps_text);
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_TRUE(back.started);
  EXPECT_EQ(back.match_caps_text, r.match_caps_text);
}

TEST_F(LanTest, LinesThatDoNotFitTheirRulesReadAsTheDefaults) {
  struct Case {
    const char* name;
    std::string text;
    int seats, host_slot;
    bool started;
    uint32_t session;
    std::vector<std::string> names;
  };
  const std::string head = "Room\nPSX\n10.0.0.1:7777\nHostA\nGuestB\n";
  const std::vector<Case> cases = {
      // Nine lines: the older two-seat form, the host's name in seat 1.
      {"nine lines, host seat 1", head + "0\n1\n\n3\n", 2, 1, false, 3, {"GuestB", "HostA"}},
      {"nine lines, host seat 0", head + "0\n0\n\n3\n", 2, 0, false, 3, {"HostA", "GuestB"}},
      {"seat count 12", head + "0\n0\n\n3\n12\nHostA\nGuestB\nh\ng\n", 2, 0, false, 3, {"HostA", "GuestB"}},
      {"started true", head + "true\n0\n\n3\n2\nHostA\nGuestB\nh\ng\n", 2, 0, false, 3, {"HostA", "GuestB"}},
      {"started 1", head + "1\n0\n\n3\n2\nHostA\nGuestB\nh\ng\n", 2, 0, true, 3, {"HostA", "GuestB"}},
      {"session 0, negative host seat", head + "0\n-4\n\n0\n2\nHostA\n\nh\n\n", 2, 0, false, 1, {"HostA", ""}},
      {"empty session, word for host seat", head + "0\nx\n\n\n2\nHostA\n\n", 2, 0, false, 1, {"HostA", ""}},
      {"host seat beyond the seats", head + "0\n5\n\n9\n3\nA\nB\nC\n", 3, 0, false, 9, {"A", "B", "C"}},
      // Missing name and id lines read as empty; the last line may lack its line feed.
      {"cut after two names", head + "0\n1\n\n2\n4\nG\nHostA", 4, 1, false, 2, {"G", "HostA", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(c.text);
    AeLanLobbyState r;
    ASSERT_TRUE(ae_np_read_lan_state(&r));
    EXPECT_EQ(r.seats, c.seats);
    EXPECT_EQ(r.host_slot, c.host_slot);
    EXPECT_EQ(r.started, c.started);
    EXPECT_EQ(r.session_id, c.session);
    for (size_t i = 0; i < c.names.size(); i++) EXPECT_EQ(r.seat_names[i], c.names[i]) << i;
    EXPECT_EQ(r.host_name, r.seat_names[r.host_slot]);
  }
}

TEST_F(LanTest, SessionZeroIsWrittenAsOne) {
  AeLanLobbyState r = four_seats_host_in_two();
  r.session_id = 0;
  ASSERT_TRUE(ae_np_write_lan_state(r));
  EXPECT_EQ(lines_of(file_text())[8], "1");
}

TEST_F(LanTest, ThePasswordReachesTheFileOnlyAsItsDigest) {
  AeLanLobbyState r = four_seats_host_in_two();
  r.password = "hunter2";
  ASSERT_TRUE(ae_np_write_lan_state(r));
  const std::string text = file_text();
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(lines_of(text)[7], sha_hex("hunter2"));
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.password, sha_hex("hunter2"));
  EXPECT_EQ(back.password, ae_np_lan_password_digest("hunter2"));
  // A record that holds the digest writes it unchanged.
  ASSERT_TRUE(ae_np_write_lan_state(back));
  EXPECT_EQ(lines_of(file_text())[7], sha_hex("hunter2"));

  // An older file's plain password is read as its digest; a digest in
  // capitals as the same digest.
  put_file("R\nPSX\n10.0.0.1:7777\nH\n\n0\n0\nopen sesame\n1\n");
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.password, sha_hex("open sesame"));
  std::string upper = sha_hex("x");
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  put_file("R\nPSX\n10.0.0.1:7777\nH\n\n0\n0\n" + upper + "\n1\n");
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.password, sha_hex("x"));

  // An open room: an empty line, and the digest of an empty password is
  // the empty text.
  r.password.clear();
  ASSERT_TRUE(ae_np_write_lan_state(r));
  EXPECT_EQ(lines_of(file_text())[7], "");
  EXPECT_EQ(ae_np_lan_password_digest(""), "");
}

TEST_F(LanTest, ControlBytesInTextsNeverAddLines) {
  AeLanLobbyState r = four_seats_host_in_two();
  r.room_name = "Fri\nday";
  r.seat_names[0] = "Ann\nEvil";
  r.seat_ids[3] = "id\r\x01" "cid";
  r.password = "pass\nword";
  ASSERT_TRUE(ae_np_write_lan_state(r));
  const std::vector<std::string> lines = lines_of(file_text());
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "Fri day");
  EXPECT_EQ(lines[4], "Ann Evil");
  EXPECT_EQ(lines[17], "id  cid");
  EXPECT_EQ(lines[7], sha_hex("pass\nword"));  // the digest of what the host typed
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.seat_names[0], "Ann Evil");
  EXPECT_EQ(back.seat_names[2], "Host");
  EXPECT_EQ(back.seat_ids[3], "id  cid");
  // A file edited elsewhere with CR LF line ends reads the CR as a blank.
  put_file("R\r\nPSX\n10.0.0.1:7777\nH\n\n0\n0\n\n1\n");
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.room_name, "R ");
}

TEST_F(LanTest, RoomAndSeatNamesAreKeptWithoutControlsOrDirectionChanges) {
  for (const unsafe_text::Case& c : unsafe_text::cases()) {
    SCOPED_TRACE(c.what);
    AeLanLobbyState r = four_seats_host_in_two();
    r.room_name = "a" + c.utf8 + "b";
    r.seat_names[0] = "a" + c.utf8 + "b";
    ASSERT_TRUE(ae_np_write_lan_state(r));
    AeLanLobbyState back;
    ASSERT_TRUE(ae_np_read_lan_state(&back));
    EXPECT_EQ(back.room_name, c.kept);
    EXPECT_EQ(back.seat_names[0], c.kept);
    EXPECT_EQ(ae_np_lan_clean_text("a" + c.utf8 + "b"), c.kept);
  }
}

TEST_F(LanTest, NoRoomWithoutAFileOrAnEndpoint) {
  AeLanLobbyState r;
  r.room_name = "kept";
  EXPECT_FALSE(ae_np_read_lan_state(&r));
  EXPECT_EQ(r.room_name, "kept");  // a file that cannot be opened leaves the record as it was
  EXPECT_FALSE(ae_np_lan_list_visible());
  VelmorLauncherCNetplayLobby entry{};
  EXPECT_FALSE(ae_np_read_lan_lobby(&entry));
  EXPECT_FALSE(ae_np_read_lan_lobby(nullptr));
  put_file("R\nPSX\n\nH\n\n0\n0\n\n1\n");
  EXPECT_FALSE(ae_np_read_lan_state(&r));
  EXPECT_FALSE(ae_np_read_lan_lobby(&entry));
}

TEST_F(LanTest, ARemoteGuestWorksOnItsMemoryCopy) {
  g_lnch_remote_lan = true;
  AeLanLobbyState r = four_seats_host_in_two();
  r.seat_names[2].clear();
  r.host_name = "Host";
  ASSERT_TRUE(ae_np_write_lan_state(r));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(g_lnch_remote_lan_state.seat_names[2], "Host");  // legacy names synchronised on the copy
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.room_name, "Friday");
  // The room list looks only at the file, and leaves the mode as it was.
  EXPECT_FALSE(ae_np_lan_list_visible());
  EXPECT_TRUE(g_lnch_remote_lan);
  g_lnch_remote_lan = false;
  ASSERT_TRUE(ae_np_write_lan_state(r));
  g_lnch_remote_lan = true;
  EXPECT_TRUE(ae_np_lan_list_visible());
  EXPECT_TRUE(g_lnch_remote_lan);
  g_lnch_remote_lan = false;
  r.started = true;
  ASSERT_TRUE(ae_np_write_lan_state(r));
  EXPECT_FALSE(ae_np_lan_list_visible());
}

TEST_F(LanTest, TheRoomListEntryShowsAtMostFourSeats) {
  AeLanLobbyState r;
  r.host_endpoint = "10.1.2.3:7790";
  r.seats = 5;
  r.seat_names[0] = "A";
  r.seat_names[3] = "B";
  r.seat_names[4] = "C";
  r.password = "p";
  ASSERT_TRUE(ae_np_write_lan_state(r));
  VelmorLauncherCNetplayLobby e;
  std::memset(&e, 0x5A, sizeof e);
  g_lnch_lan_latency_ms = 35;
  ASSERT_TRUE(ae_np_read_lan_lobby(&e));
  EXPECT_STREQ(e.id, "lan:10.1.2.3:7790");
  EXPECT_STREQ(e.name, "LAN - Lobby");
  EXPECT_STREQ(e.game, "PSX");
  EXPECT_EQ(e.player_count, 3);
  EXPECT_EQ(e.max_slots, 4);
  EXPECT_EQ(e.has_password, 1);
  EXPECT_EQ(e.rtt_ms, 35);
  EXPECT_STREQ(e.version, "");
  EXPECT_EQ(e.latency_estimated, 0);
  g_lnch_hosting_lan = true;
  ASSERT_TRUE(ae_np_read_lan_lobby(&e));
  EXPECT_EQ(e.rtt_ms, 0);  // the host's own room

  // Texts are cut to their fields, never inside a character.
  r.room_name = std::string(57, 'x') + "\xc3\xa9\xc3\xa9";
  r.game_name = "Kestrova";
  r.seats = 2;
  r.password.clear();
  ASSERT_TRUE(ae_np_write_lan_state(r));
  ASSERT_TRUE(ae_np_read_lan_lobby(&e));
  EXPECT_EQ(std::string(e.name), "LAN - " + std::string(57, 'x'));
  EXPECT_STREQ(e.game, "Kestrova");
  EXPECT_EQ(e.max_slots, 2);
  EXPECT_EQ(e.has_password, 0);
}

TEST_F(LanTest, ExitCleanUpRemovesTheFileOnlyWhileHosting) {
  ASSERT_TRUE(ae_np_write_lan_state(four_seats_host_in_two()));
  ae_np_lan_atexit_cleanup();
  EXPECT_TRUE(std::filesystem::exists(file()));
  g_lnch_hosting_lan = true;
  ae_np_lan_atexit_cleanup();
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(g_lnch_hosting_lan);
}

TEST_F(LanTest, TheFileSitsBesideTheProgram) {
  EXPECT_EQ(ae_np_lan_file(), file());
  // A program path without a folder: the working folder.
  ae_np_lan_set_program_path("kestrova");
  EXPECT_EQ(ae_np_lan_file(), (std::filesystem::current_path() / kAeLanStateFileName).string());
  // None recorded: the running executable's folder.
  ae_np_lan_set_program_path(nullptr);
  EXPECT_EQ(ae_np_lan_file(),
            (std::filesystem::path(plat_self_exe_path()).parent_path() / kAeLanStateFileName).string());
}

// The writer (lan_state_writer) rewrites the file for ever, alternating two
// rooms, and is killed at varied moments while this process keeps reading:
// every read finds one of the two rooms whole.
TEST_F(LanTest, AReaderAlwaysFindsAWholeRoomWhileAWriterIsKilled) {
  const auto check = [](const AeLanLobbyState& r, int* seen) {
    const bool a = r.room_name == "Room A";
    ASSERT_TRUE(a || r.room_name == "Room B") << r.room_name;
    const char tag = a ? 'A' : 'B';
    const int seats = a ? 3 : 8;
    ASSERT_EQ(r.seats, seats);
    ASSERT_EQ(r.host_slot, a ? 0 : 5);
    ASSERT_EQ(r.session_id, a ? 11u : 22u);
    for (int i = 0; i < seats; i++) {
      ASSERT_EQ(r.seat_names[i], std::string(40, tag) + std::to_string(i));
      ASSERT_EQ(r.seat_ids[i], std::string("id-") + tag + std::to_string(i));
    }
    ASSERT_EQ(r.match_caps_text, std::string(300, tag));
    seen[a ? 0 : 1]++;
  };
  int seen[2] = {};
  for (int round = 0; round < 16; round++) {
    SCOPED_TRACE(round);
    PlatChildSpec spec;
    spec.argv = {LAN_STATE_WRITER, dir_.string()};
    spec.lower_priority = false;
    spec.timeout_ms = 30000;
    std::string err;
    PlatChild* child = plat_child_start(spec, &err);
    ASSERT_NE(child, nullptr) << err;
    std::string out;
    char buf[64];
    long n;
    while (out.find('\n') == std::string::npos && (n = plat_child_read(child, buf, sizeof buf)) > 0)
      out.append(buf, size_t(n));
    ASSERT_EQ(out, "ready\n");
    const uint64_t until = plat_time_us() + 5000 + uint64_t(round % 5) * 4000;
    while (plat_time_us() < until) {
      AeLanLobbyState r;
      ASSERT_TRUE(ae_np_read_lan_state(&r));
      check(r, seen);
      if (HasFatalFailure()) break;
    }
    plat_child_kill(child);
    plat_child_wait(child);
    plat_child_free(child);
    ASSERT_FALSE(HasFatalFailure());
    AeLanLobbyState r;
    ASSERT_TRUE(ae_np_read_lan_state(&r));
    check(r, seen);
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  // The next writer clears what a killed one left behind.
  ASSERT_TRUE(ae_np_write_lan_state(four_seats_host_in_two()));
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string(), kAeLanStateFileName);
}

}  // namespace

namespace {

// Every seat of a room's match works out one key from the room: the same
// for the same password digest, challenge and session, another when any of
// them differs, and none without a challenge. The challenge survives the
// state file, where a second launcher on the machine reads it.
TEST_F(LanTest, TheRoomsMatchKeyFollowsItsPasswordChallengeAndSession) {
  const std::string d = ae_np_lan_password_digest("pw"), c = ae_np_lan_new_challenge();
  ASSERT_EQ(c.size(), 32u);
  EXPECT_NE(c, ae_np_lan_new_challenge());
  const std::string k = ae_np_lan_match_key(d, c, 3);
  EXPECT_EQ(k.size(), 64u);
  EXPECT_EQ(k, ae_np_lan_match_key(d, c, 3));
  for (const std::string& other : {ae_np_lan_match_key(d, c, 4), ae_np_lan_match_key("", c, 3),
                                   ae_np_lan_match_key(ae_np_lan_password_digest("pX"), c, 3),
                                   ae_np_lan_match_key(d, ae_np_lan_new_challenge(), 3)})
    EXPECT_NE(other, k);
  EXPECT_EQ(ae_np_lan_match_key(d, "", 3), "");
  AeLanLobbyState r = four_seats_host_in_two();
  r.challenge = c;
  ASSERT_TRUE(ae_np_write_lan_state(r));
  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.challenge, c);
  EXPECT_EQ(back.match_caps_text, "");
}

}  // namespace
