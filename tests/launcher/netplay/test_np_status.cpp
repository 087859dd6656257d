// The launcher's addresses and status texts: local addresses inside a
// network namespace made with veth adapters (iproute2, root), the public
// address from a loopback IP-echo stand-in, the ICE and relay status texts
// from given status records, the JSON escaper, the identity in the settings
// file and the account slots' log lines.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "launcher/netplay/ae_np_account.h"
#include "launcher/netplay/ae_np_callbacks.h"
#include "launcher/netplay/ae_np_identity.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_settings.h"
#include "launcher/netplay/ae_np_status.h"
#include "net/lobby/lobby_client.h"
#include "net/vask/vask_account.h"
#include "net/vask/vask_host_ice.h"
#include "net/vask/vask_host_relay.h"
#include "net/vask/vask_ice.h"
#include "runtime/config/user_settings.h"
#include "runtime/platform/platform_process.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs body in a forked child inside a fresh network namespace; the child's
// failures fail the test.
void in_fresh_namespace(void (*body)()) {
  // The child gets a copy of the test state, so failures it records are invisible to the parent.
  // The exit code is what carries them back.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The namespace is changed in the child alone, so the adapters a test creates never touch the
    // parent's network.
    if (unshare(CLONE_NEWNET) != 0) _exit(3);
    body();
    // A failed ASSERT in body merely returns from body, so this line is still reached and turns it
    // into 1. _exit ends the child without running exit handlers or the remaining tests a second
    // time.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // False when a signal ended the child, so a crash inside body also fails the test.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no network namespace (root is needed)";
}

// Commands joined with && stop at the first failure, so true means that each of them worked.
bool sh(const char* cmd) { return std::system(cmd) == 0; }

std::vector<VelmorLauncherCNetplayLocalAddress> addresses() {
  std::vector<VelmorLauncherCNetplayLocalAddress> list;
  ae_np_collect_local_addresses(&list);
  return list;
}

}  // namespace

TEST(NpStatus, LocalAddressesComeFromAdaptersThatAreUpWithLoopbackLeftOut) {
  // The lambda must capture nothing, because it is passed as a plain function pointer.
  in_fresh_namespace([] {
    char buf[64];
    // Only loopback (up) and an adapter that is down: nothing to hand out.
    // (veth pairs stand in for adapters: this kernel has no dummy links.)
    ASSERT_TRUE(sh("ip link set lo up && ip link add dz type veth peer name dy && ip addr add 10.6.0.1/24 dev dz"));
    // With no address the result is 0, but the buffer still receives a text fit for display.
    EXPECT_EQ(ae_np_local_ip(nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Unavailable");
    EXPECT_EQ(ae_np_local_ip(nullptr, nullptr, 8), 0);
    VelmorLauncherCNetplayLocalAddress a;
    EXPECT_EQ(ae_np_local_address_get(nullptr, 0, &a), 0);
    // Two adapters with one address: one entry, the first adapter's name.
    ASSERT_TRUE(sh("ip link add d0 type veth peer name d1 && ip addr add 10.5.0.7/24 dev d0 && "
                   "ip addr add 10.5.0.7/24 dev d1 && ip addr add 192.168.9.2/24 dev d1 && ip link set d0 up && "
                   "ip link set d1 up"));
    // The pair carries traffic (runs) a moment after both ends are up.
    auto list = addresses();
    // Waits at most 500 times 10 ms, 5 seconds, for both addresses to show up.
    for (int i = 0; i < 500 && list.size() < 2; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      list = addresses();
    }
    // The system lists adapters by index: the first of the pair keeps the
    // shared address.
    const char* first = if_nametoindex("d0") < if_nametoindex("d1") ? "d0" : "d1";
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].address, "10.5.0.7");
    EXPECT_STREQ(list[0].adapter, first);
    EXPECT_STREQ(list[1].address, "192.168.9.2");
    EXPECT_STREQ(list[1].adapter, "d1");
    // The single-address call agrees with the first entry of the list.
    EXPECT_EQ(ae_np_local_ip(nullptr, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "10.5.0.7");
    ASSERT_NE(ae_np_local_address_get(nullptr, 1, &a), 0);
    EXPECT_STREQ(a.address, "192.168.9.2");
    // With two entries the valid indexes are 0 and 1; an index past the end or below zero gives 0.
    EXPECT_EQ(ae_np_local_address_get(nullptr, 2, &a), 0);
    EXPECT_EQ(ae_np_local_address_get(nullptr, -1, &a), 0);
    EXPECT_EQ(ae_np_local_address_get(nullptr, 0, nullptr), 0);
  });
}

namespace {

// A one-answer IP-echo stand-in on 127.0.0.1: python3 answering each
// connection with the given reply (hex), or closing at once for "-".
struct EchoStandin {
  // Stays null until a start succeeds, which tells the destructor whether there is a process to
  // end.
  PlatChild* child = nullptr;
  int port = 0;
  // The script binds port 0 and prints the port it was given after it has begun to listen, so once
  // this returns true a connection can be made without a race.
  bool start(const std::string& reply_hex) {
    PlatChildSpec spec;
    spec.argv = {"/usr/bin/python3", "-c",
                 "import socket,sys\n"
                 "s=socket.socket();s.bind(('127.0.0.1',0));s.listen(4)\n"
                 "print('READY',s.getsockname()[1],flush=True)\n"
                 "r=b'' if sys.argv[1]=='-' else bytes.fromhex(sys.argv[1])\n"
                 "while True:\n"
                 "  c,_=s.accept();c.settimeout(3)\n"
                 "  try:\n"
                 "    c.recv(2048);c.sendall(r)\n"
                 "  except Exception: pass\n"
                 "  c.close()\n",
                 reply_hex};
    spec.lower_priority = false;
    spec.timeout_ms = 60000;
    std::string err;
    child = plat_child_start(spec, &err);
    if (!child) return false;
    // A read may bring just part of the line, so pieces are joined until the line feed. If the
    // script ends early there is no READY line and the scan below returns false.
    std::string out;
    char buf[256];
    long n;
    while (out.find('\n') == std::string::npos && (n = plat_child_read(child, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return std::sscanf(out.c_str(), "READY %d", &port) == 1;
  }
  ~EchoStandin() {
    if (!child) return;
    // The script loops forever, so it has to be killed before the wait, or the wait would not end
    // by itself. The handle is freed last.
    plat_child_kill(child);
    plat_child_wait(child);
    plat_child_free(child);
  }
};

std::string hex(const std::string& s) {
  static const char k[] = "0123456789abcdef";
  std::string h;
  // The unsigned type matters: a byte of 0x80 or more in a signed char would give a negative
  // index. A carriage return, 13, becomes "0d".
  for (unsigned char c : s) {
    h += k[c >> 4];
    h += k[c & 15];
  }
  return h;
}

}  // namespace

// The reply may come with HTTP headers and blanks around the address or as the bare address. A
// reply without an address and a connection closed without data both give 0.
TEST(NpStatus, ThePublicAddressIsTheDottedRunOfTheEchoReply) {
  const struct {
    std::string reply;
    int result;
    const char* ip;
  } rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n  1.2.3.4\n", 1, "1.2.3.4"},
      {"203.0.113.9", 1, "203.0.113.9"},
      {"HTTP/1.1 200 OK\r\n\r\nno address here", 0, ""},
      {"", 0, ""},
  };
  for (const auto& r : rows) {
    // Each row has its own process, since the script knows one reply, and therefore its own port
    // to announce.
    EchoStandin echo;
    ASSERT_TRUE(echo.start(r.reply.empty() ? "-" : hex(r.reply)));
    ae_np_set_ip_echo_service("127.0.0.1", echo.port);
    char buf[64] = "";
    EXPECT_EQ(ae_np_external_ip(nullptr, buf, sizeof buf), r.result) << r.reply;
    // The buffer is compared on success alone; its content after a failure is not laid down here.
    if (r.result) EXPECT_STREQ(buf, r.ip);
  }
  EXPECT_EQ(ae_np_external_ip(nullptr, nullptr, 64), 0);
  // The setting is global and the last echo process is gone, so its port must not stay configured.
  ae_np_set_ip_echo_service(nullptr, 0);
}

namespace {

// The tests edit this record between calls, and fake_ice hands it to the status code as if it came
// from a running hub.
VaskHostIceStatus s_ice;
int fake_ice(VaskHostIceStatus* out) {
  *out = s_ice;
  // Mode 0 stands for no hub status. In the texts below, mode 1 is the host's side and mode 2 the
  // guest's.
  return s_ice.mode != 0;
}
VaskHostRelayStatus s_relay;
int fake_relay(VaskHostRelayStatus* out) {
  *out = s_relay;
  // Role 0 means no relay status; role 1 gives the host's texts and role 2 the guest's.
  return s_relay.role != 0;
}

// The count grows to cover the highest index written and never shrinks, so rewriting entry 0
// changes a seat's state without adding a seat.
void ice_entry(int i, int slot, int state, const char* kind) {
  s_ice.entries[i].slot = slot;
  s_ice.entries[i].state = state;
  std::snprintf(s_ice.entries[i].kind, sizeof s_ice.entries[i].kind, "%s", kind);
  if (i >= s_ice.count) s_ice.count = i + 1;
}

void member(int i, const char* id, int slot, const char* path, int fresh) {
  PsxLobbyMember& m = g_lc.members[i];
  // The entry is wiped first, so fields this function does not set, such as is_spectator, must be
  // set after the call.
  std::memset(&m, 0, sizeof m);
  std::snprintf(m.player_id, sizeof m.player_id, "%s", id);
  m.slot = slot;
  std::snprintf(m.path, sizeof m.path, "%s", path);
  m.path_fresh = fresh;
  if (i >= g_lc.member_count) g_lc.member_count = i + 1;
}

class NpStatusTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lobby client's record is global. Members or room flags left by an earlier test would
    // alter the counts in the texts.
    lobby_client_reset_keep_identity();
    s_ice = {};
    s_relay = {};
    ae_np_set_ice_status_source_for_test(fake_ice);
    ae_np_set_relay_status_source_for_test(fake_relay);
  }
  void TearDown() override {
    ae_np_set_ice_status_source_for_test(nullptr);
    ae_np_set_relay_status_source_for_test(nullptr);
    lobby_client_reset_keep_identity();
    // The relay test turns this on, and with it on the relay status gives no text.
    g_lnch_hosting_lan = false;
  }
};

}  // namespace

TEST_F(NpStatusTexts, IceStatusLines) {
  char buf[512];
  EXPECT_EQ(ae_np_ice_status_line(buf, sizeof buf), 0);  // no hub status
  s_ice.mode = 1;
  ASSERT_EQ(ae_np_ice_status_line(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Waiting for guests to connect through you...");
  ice_entry(0, 1, VASK_ICE_COMPLETED, "host");
  ice_entry(1, 2, VASK_ICE_CONNECTING, "");
  ice_entry(2, 3, VASK_ICE_COMPLETED, "");
  ASSERT_EQ(ae_np_ice_status_line(buf, sizeof buf), 1);
  // Seats are shown counting from 1, so slot 1 reads "Seat 2". The connection kind appears in
  // brackets when it is known, and the advice closes the list.
  EXPECT_STREQ(buf,
               "Seat 2: connected (host)\nSeat 3: connecting\nSeat 4: connected\nPlay starts once every seat is "
               "connected. A seat that stays on failed can't reach you; check its firewall.");
  // A 30-byte buffer: the first line and part of the next, no advice.
  char small[30];
  ASSERT_EQ(ae_np_ice_status_line(small, sizeof small), 1);
  // The first line takes 25 characters with its line feed, "Seat" takes 4 and the ending zero 1,
  // which fills the 30 bytes exactly.
  EXPECT_STREQ(small, "Seat 2: connected (host)\nSeat");
  EXPECT_EQ(std::strstr(small, "Play starts"), nullptr);

  // The whole record is cleared because ice_entry cannot lower the count; the host's three seats
  // would otherwise remain.
  s_ice = {};
  s_ice.mode = 2;
  ASSERT_EQ(ae_np_ice_status_line(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Connecting to the host...");
  ice_entry(0, 0, VASK_ICE_FAILED, "");
  ae_np_ice_status_line(buf, sizeof buf);
  EXPECT_STREQ(buf, "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
  ice_entry(0, 0, VASK_ICE_COMPLETED, "relay");
  ae_np_ice_status_line(buf, sizeof buf);
  EXPECT_STREQ(buf, "Connection to the host: connected (relay).");
}

TEST_F(NpStatusTexts, RelayStatusTexts) {
  // The buffer starts as "x" to show that it is emptied even when there is no status to give.
  char buf[256] = "x";
  EXPECT_EQ(ae_np_relay_status(nullptr, buf, sizeof buf), 0);  // not in a room
  EXPECT_STREQ(buf, "");
  g_lc.in_room = 1;
  g_lc.is_host = 1;
  std::snprintf(g_lc.local_player_id, sizeof g_lc.local_player_id, "%s", "h");
  std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", "h");
  // Of these four, the guests in slots 1 and 2 make up the total. The host itself and the
  // spectator are left out, and the stale "direct" of g2 does not count as reachable, hence 1 of
  // 2.
  member(0, "h", 0, "", 0);
  member(1, "g1", 1, "direct", 1);
  member(2, "g2", 2, "direct", 0);  // stale
  member(3, "s", 64, "direct", 1);
  g_lc.members[3].is_spectator = 1;
  s_relay.role = 1;
  s_relay.port.port = 7777;
  std::snprintf(s_relay.port.stage, sizeof s_relay.port.stage, "%s", "upnp");
  ASSERT_EQ(ae_np_relay_status(nullptr, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "You carry the match. Opening UDP port 7777 (upnp)...");
  // done ends the "Opening" text. What follows depends on the endpoint: a filled one is shown as
  // the match's address, an empty one gives way to the port step's own message.
  s_relay.port.done = 1;
  std::snprintf(s_relay.port.endpoint, sizeof s_relay.port.endpoint, "%s", "45.45.0.1:7777");
  std::snprintf(s_relay.port.method, sizeof s_relay.port.method, "%s", "upnp");
  ae_np_relay_status(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "You carry the match at 45.45.0.1:7777 (upnp). Guests who can reach you: 1 of 2. Any guest who "
                    "cannot sends the match through the lobby server's relay.");
  // A fresh path for g2 makes it 2 of 2, and the sentence about the server's relay disappears as
  // nobody needs it.
  g_lc.members[2].path_fresh = 1;
  ae_np_relay_status(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "You carry the match at 45.45.0.1:7777 (upnp). Guests who can reach you: 2 of 2.");
  s_relay.port.endpoint[0] = 0;
  std::snprintf(s_relay.port.message, sizeof s_relay.port.message, "%s", "No router answered.");
  ae_np_relay_status(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "No router answered.");

  // The room still marks this player as host, so the guest texts that follow come from the relay
  // role and not from the lobby's flag.
  s_relay = {};
  s_relay.role = 2;
  s_relay.probing = 1;
  ae_np_relay_status(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "The host carries the match. Checking you can reach the host...");
  // Once probing is over, the path decides: "direct" and "fail" each have their own text, both
  // naming the endpoint that was probed.
  s_relay.probing = 0;
  std::snprintf(s_relay.probed_endpoint, sizeof s_relay.probed_endpoint, "%s", "45.45.0.1:7777");
  std::snprintf(s_relay.path, sizeof s_relay.path, "%s", "direct");
  ae_np_relay_status(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "The host carries the match; you reach it directly (45.45.0.1:7777).");
  std::snprintf(s_relay.path, sizeof s_relay.path, "%s", "fail");
  ae_np_relay_status(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "The host's port did not answer (45.45.0.1:7777): the lobby server will relay this match. Retrying.");
  // The hub's text wins; LAN mode has none.
  s_ice.mode = 2;
  ae_np_relay_status(nullptr, buf, sizeof buf);
  EXPECT_STREQ(buf, "Connecting to the host...");
  g_lnch_hosting_lan = true;
  EXPECT_EQ(ae_np_relay_status(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(ae_np_relay_status(nullptr, nullptr, 0), 0);
}

TEST(NpIdentity, JsonEscapingAndTheExecutablesFolder) {
  // The function appends, so the text already there must survive in front of the opening quote.
  std::string t = "x=";
  ae_np_json_escaped(&t, "a\tb\"c\\d\xc3\xa9");
  // The tab turns into a blank, the quote and the backslash each gain a backslash, and the two
  // UTF-8 bytes pass through unchanged.
  EXPECT_EQ(t, "x=\"a b\\\"c\\\\d\xc3\xa9\"");
  const std::string saved = g_lnch_argv0;
  g_lnch_argv0 = "/opt/kestrova/kestrova";
  char out[64];
  ASSERT_EQ(ae_np_exe_dir_path(nullptr, "netplay_secret", out, sizeof out), 1);
  EXPECT_STREQ(out, "/opt/kestrova/netplay_secret");
  // The folder with its slash and the name are 14 characters each.
  EXPECT_EQ(ae_np_exe_dir_path(nullptr, "netplay_secret", out, 28), 0);  // 28 characters and the zero need 29
  EXPECT_EQ(ae_np_exe_dir_path(nullptr, "netplay_secret", out, 29), 1);
  g_lnch_argv0 = saved;
}

TEST(NpIdentity, SavingKeepsAnUnparsableFileAndWritesAGoodOne) {
  const fs::path dir = test_scratch_dir("lan") / "identity";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "settings.toml";
  // The table header and the string are both left unclosed, so the file cannot be parsed. Saving
  // into it must not cost the user what it holds.
  const std::string broken = "[netplay\nplayer_name = \"x\n";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // save reads it.
  std::ofstream(file) << broken;
  g_lnch_settings_path = file.string();
  ae_np_save_identity("Bo", "ws://lobby.example:9000/x");
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
  fs::remove(file);
  // Null and empty arguments leave a stored value alone. The first call creates the file with the
  // name, the second adds the address, and the third changes neither.
  ae_np_save_identity("Bo", nullptr);
  ae_np_save_identity(nullptr, "ws://lobby.example:9000/x");
  ae_np_save_identity("", "");
  const TolvaneV4::UserSettings s = TolvaneV4::load_user_settings(file);
  EXPECT_FALSE(s.parse_failed);
  EXPECT_TRUE(s.has_player_name);
  EXPECT_EQ(s.player_name, "Bo");
  EXPECT_TRUE(s.has_lobby_url);
  EXPECT_EQ(s.lobby_url, "ws://lobby.example:9000/x");
  g_lnch_settings_path.clear();
  ae_np_save_identity("Al", nullptr);  // no settings file: nothing written
  // The old file still says "Bo", so the name "Al" went nowhere.
  EXPECT_EQ(TolvaneV4::load_user_settings(file).player_name, "Bo");
}

TEST(NpAccount, TheSlotsFollowTheAccountAndLogChangesOfState) {
  vask_account_reset_for_test();
  const fs::path dir = test_scratch_dir("lan") / "account";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Set before the account slots are used, so that files under the user's data folder go to the
  // scratch folder and not to the real one.
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  VelmorLauncherCNetplayCallbacks t{};
  // The table starts with null slots and two functions fill separate parts of it: one the account
  // slots, the other the address and relay status slots.
  ae_np_fill_account_slots(&t);
  ae_np_fill_address_slots(&t);
  ASSERT_NE(t.account_state, nullptr);
  ASSERT_NE(t.relay_status, nullptr);
  ASSERT_NE(t.local_ip, nullptr);
  ASSERT_NE(t.external_ip, nullptr);
  ASSERT_NE(t.local_address_get, nullptr);
  // The pump keeps the account on the lobby in use.
  const std::string saved_url = g_lnch_lobby_url;
  g_lnch_lobby_url = "ws://127.0.0.1:9/lobby";  // nothing listens there
  // One step takes host and port from the lobby address and hands them to the account, with no
  // sign-in needed.
  ae_np_account_pump_step();
  char host[64];
  int port = 0;
  vask_account_server(host, sizeof host, &port);
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_EQ(port, 9);
  testing::internal::CaptureStderr();
  t.account_state(t.user);
  t.account_state(t.user);  // unchanged: no second line
  // 0 means the request was accepted, not that it worked. The failure to connect arrives later,
  // from work in the background.
  EXPECT_EQ(t.account_login_begin(t.user), 0);
  // Waits at most 2000 times 5 ms, 10 seconds, for the attempt to end.
  for (int i = 0; i < 2000 && vask_account_busy(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(t.account_state(t.user), kVaskAccountError);
  EXPECT_EQ(t.account_available(t.user), 1);
  EXPECT_STREQ(t.account_error(t.user), "Could not reach the lobby server to start the sign-in.");
  EXPECT_STREQ(t.account_handle(t.user), "");
  // Nobody is signed in, so there is no account whose handle could be set.
  EXPECT_EQ(t.account_set_handle(t.user, "Bo"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("netplay.account: sign-in request accepted=1\n"), std::string::npos) << err;
  const size_t first = err.find("netplay.account: state=");
  ASSERT_NE(first, std::string::npos) << err;
  // The search starts just past the first state line, so a second "state=0" from the repeated
  // query would be found here.
  EXPECT_EQ(err.find("netplay.account: state=0", first + 1), std::string::npos) << err;
  // The error state and its reason must be adjacent lines, in this order.
  EXPECT_NE(err.find("netplay.account: state=3\nnetplay.account: failure=Could not reach the lobby server to start the "
                     "sign-in.\n"),
            std::string::npos)
      << err;
  g_lnch_lobby_url = saved_url;
  vask_account_reset_for_test();
  unsetenv("XDG_DATA_HOME");
}
