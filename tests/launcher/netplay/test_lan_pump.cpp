// The LAN lobby end to end through the callback table and its pump: a host
// created with the room slot serves joins, chat, seat moves and swaps,
// cards, kicks and leaves from guests that are loopback sockets; a guest's
// pump applies the host's tables; joins by ping and handshake, or through
// the state file of the same machine (a second process); the room list
// with its discovered rooms.
//
// The host beacons by broadcast, so every test that runs a room does it in
// a child process inside a network namespace of its own (loopback only),
// where nothing leaves the machine and the fixed ports 7777 and up are free;
// three launchers (lan_harness, each played from a script) meet in three
// namespaces on one bridge.
#include "lan_fixture.h"

#include "launcher/netplay/ae_np_callbacks.h"
#include "launcher/netplay/ae_np_lan_pump.h"
#include "launcher/netplay/ae_np_launch.h"
#include "launcher/netplay/ae_np_rooms.h"
#include "tests/net/lobby_standin.h"
#include "tests/net/vask_ice_rig.h"

#include <fcntl.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {

using lan_test::Guest;
using lan_test::kLoopback;
using lan_test::LanTest;
using lan_test::tokens;

uint32_t s_ms = 500000;
uint32_t test_clock() { return s_ms; }

// Runs body in a forked child inside a fresh network namespace with its
// loopback up; the child's failures fail the test.
void in_own_netns(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
      std::fprintf(stderr, "no network namespace (root and iproute2 are needed)\n");
      _exit(3);
    }
    body();
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

const VelmorLauncherCNetplayCallbacks& table() {
  ae_np_fill_runtime_slots(&g_lnch_netplay_callbacks);
  return g_lnch_netplay_callbacks;
}

// Pumps the table until cond holds (at most timeout_ms).
bool pump_until(const std::function<bool()>& cond, int timeout_ms = 5000) {
  const uint64_t end = vask_os_monotonic_ms() + uint64_t(timeout_ms);
  for (;;) {
    table().pump(nullptr);
    if (cond()) return true;
    if (vask_os_monotonic_ms() >= end) return false;
    vask_os_sleep_micros(2000);
  }
}

vask_sockaddr_in host_addr() { return plat_sockaddr_in_make(kLoopback, 7777); }

void send(const Guest& g, const std::string& text) {
  const vask_sockaddr_in to = host_addr();
  vask_os_sendto(g.s, text.data(), text.size(), &to);
}

// Messages a guest got while the host pumped, until one starts with want.
std::vector<std::string> pump_and_receive(const Guest& g, const std::string& want, int timeout_ms = 3000) {
  std::vector<std::string> got;
  pump_until(
      [&] {
        char buf[kAeLanRecvBytes];
        while (vask_os_poll_recv(g.s, 0) == 1) {
          const int n = vask_os_recvfrom(g.s, buf, sizeof buf - 1, nullptr, nullptr);
          if (n < 0) break;
          got.emplace_back(buf, size_t(n));
        }
        for (const std::string& m : got)
          if (m.compare(0, want.size(), want) == 0) return true;
        return false;
      },
      timeout_ms);
  return got;
}

bool has(const std::vector<std::string>& msgs, const std::string& prefix) {
  for (const std::string& m : msgs)
    if (m.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// What a guest of this build puts in its join for a password: the proof
// over the hosted room's challenge, never the password.
std::string proof(const char* id, const char* password = "pw") {
  AeLanLobbyState r;
  ae_np_read_lan_state(&r);
  return ae_np_lan_join_proof(ae_np_lan_password_digest(password), r.challenge, id);
}

std::string join3(const char* id, const char* name, const char* password) {
  return std::string("ZENU3 JOIN\n") + id + "\n" + name + "\n" + proof(id, password) + "\nopenbios\n1\n0\n1\n1\n0\n";
}

int announcements(const char* words) {
  int n = 0;
  for (int i = 0; i < g_lnch_lan_chat_count; ++i) {
    const AeLanChatEntry& e = g_lnch_lan_chat[(g_lnch_lan_chat_head + i) % kAeLanChatEntries];
    n += e.system && std::strstr(e.text, words) ? 1 : 0;
  }
  return n;
}

std::string last_chat() {
  if (!g_lnch_lan_chat_count) return "";
  return g_lnch_lan_chat[(g_lnch_lan_chat_head + g_lnch_lan_chat_count - 1) % kAeLanChatEntries].text;
}

class LanRoom : public LanTest {
 protected:
  // A forked child is another launcher: its own player id (a forked
  // process would keep its parent's).
  static void as_another_launcher() {
    std::snprintf(g_lc.local_player_id, sizeof g_lc.local_player_id, "other-launcher");
    ae_np_lan_forget_player_id_for_test();
  }
  // This process hosts a room of `seats` on 127.0.0.1:7777.
  void host(int seats, const char* password = "pw") {
    g_lnch_game_players = 4;
    psx_lobby_set_display_name("Host");
    char bind[96] = "127.0.0.1:7777";
    ASSERT_EQ(table().create(nullptr, "Den", bind, password, nullptr, 1, seats), 0);
    ASSERT_TRUE(g_lnch_hosting_lan);
    ASSERT_STREQ(bind, "127.0.0.1:7777");
  }
  AeLanLobbyState room() {
    AeLanLobbyState r;
    EXPECT_TRUE(ae_np_read_lan_state(&r));
    return r;
  }
  void TearDown() override {
    ae_np_lan_set_clock_for_test(nullptr);
    LanTest::TearDown();
  }
};

TEST_F(LanRoom, JoinsArePasswordCheckedSeatedOnceAndRefusedWhenFull) {
  in_own_netns([&] {
    host(3);
    Guest ann, bea, cal;
    // A wrong password, then the right one.
    // A wrong password, the password itself in clear, and another player's
    // proof: each refused with the challenge to answer.
    const std::string refusal = "ZENU1 ERR\nbad_password\n" + room().challenge + "\n";
    ASSERT_EQ(room().challenge.size(), 32u);
    for (const std::string& offered : {join3("id-ann", "Ann", "bad"), std::string("ZENU3 JOIN\nid-ann\nAnn\npw\n"),
                                       std::string("ZENU3 JOIN\nid-ann\nAnn\n") + proof("id-bea") + "\n"}) {
      send(ann, offered);
      EXPECT_TRUE(has(pump_and_receive(ann, "ZENU1 ERR"), refusal)) << offered;
    }
    EXPECT_EQ(room().seat_names[1], "");
    send(ann, join3("id-ann", "Ann", "pw"));
    std::vector<std::string> got = pump_and_receive(ann, "ZENU5 CHAT");
    EXPECT_EQ(tokens(got),
              (std::vector<std::string>{"ZENU1 ROOM", "ZENU3 UPDATE", "ZENU4 UPDATE", "ZENU5 UPDATE", "ZENU5 CHAT"}))
        << "the room's challenge, the seat table, then the join's announcement, come to the new guest";
    EXPECT_EQ(got[0], "ZENU1 ROOM\n" + room().challenge + "\n");
    AeLanLobbyState r = room();
    EXPECT_EQ(r.seat_names[1], "Ann");
    EXPECT_EQ(r.seat_ids[1], "id-ann");
    EXPECT_EQ(g_lnch_lan_peer_ok[1], 1);
    EXPECT_EQ(g_lnch_lan_slot_memcard[1].has_card, 1);
    EXPECT_EQ(announcements("Ann has joined."), 1);
    // The member list: occupied seats in order, with their records.
    VelmorLauncherCNetplayMember m{};
    ASSERT_EQ(table().member_get(nullptr, 0, &m), 1);
    EXPECT_STREQ(m.name, "Host");
    EXPECT_EQ(m.is_host, 1);
    EXPECT_EQ(m.is_local, 1);
    ASSERT_EQ(table().member_get(nullptr, 1, &m), 1);
    EXPECT_STREQ(m.name, "Ann");
    EXPECT_EQ(m.slot, 1);
    EXPECT_EQ(m.ready, 1);
    EXPECT_EQ(m.is_host, 0);
    EXPECT_EQ(m.is_local, 0);
    EXPECT_EQ(m.latency_ms, -1);
    EXPECT_EQ(m.bios_offered, 1);
    EXPECT_EQ(m.prefer_openbios, 1);
    EXPECT_EQ(m.memcard_present, 1);
    EXPECT_EQ(m.memcard_offered, 1);
    EXPECT_EQ(table().member_get(nullptr, 2, &m), 0);
    EXPECT_EQ(table().lobby_max_slots(nullptr), 3);
    EXPECT_EQ(table().in_lobby(nullptr), 1);
    EXPECT_EQ(table().lobby_allow_spectators(nullptr), 0);
    EXPECT_EQ(table().spectator_slot(nullptr, 0), -1);
    // The 400 ms pulses refresh the seat without a word.
    for (int i = 0; i < 3; ++i) {
      send(ann, join3("id-ann", "Ann", "pw"));
      pump_and_receive(ann, "ZENU5 UPDATE");
    }
    EXPECT_EQ(announcements("has joined."), 1);
    // Bea takes the last seat; Cal finds the room full.
    send(bea, join3("id-bea", "Bea", "pw"));
    pump_and_receive(bea, "ZENU5 UPDATE");
    EXPECT_EQ(room().seat_names[2], "Bea");
    EXPECT_TRUE(has(pump_and_receive(ann, "ZENU5 CHAT"), "ZENU5 CHAT\n"));
    send(cal, join3("id-cal", "Cal", "pw"));
    EXPECT_TRUE(has(pump_and_receive(cal, "ZENU1 ERR"), "ZENU1 ERR\nfull\n"));
    EXPECT_EQ(table().member_count(nullptr), 3);
    // Bea's join without its capability block: her seat's records reset.
    send(bea, "ZENU3 JOIN\nid-bea\nBea\n" + proof("id-bea") + "\n");
    pump_and_receive(bea, "ZENU5 UPDATE");
    EXPECT_EQ(g_lnch_lan_slot_bios[2].known, 0);
    EXPECT_EQ(g_lnch_lan_slot_bios[2].can_openbios, 1);
    EXPECT_EQ(g_lnch_lan_slot_memcard[2].known, 0);
    // A prefer line that is neither BIOS also resets the record.
    send(ann, "ZENU3 JOIN\nid-ann\nAnn\n" + proof("id-ann") + "\nretail\n1\n1\n0\n0\n0\n");
    pump_and_receive(ann, "ZENU5 UPDATE");
    EXPECT_EQ(g_lnch_lan_slot_bios[1].known, 0);
  });
}

// A join by address to a room with a password, captured by a stand-in host
// on 127.0.0.1:7777: the first join, made without the challenge, is
// refused with it; the one retry answers it with the proof for this player;
// a wrong password ends in the refusal; the password is in no datagram.
TEST_F(LanRoom, AJoinProvesThePasswordWithoutSendingIt) {
  in_own_netns([&] {
    const std::string challenge = "00112233445566778899aabbccddeeff";
    const std::string secret = "pw-secret";
    std::vector<std::string> joins, all;
    // Bound before the join starts, so its first datagram finds the room.
    vask_socket_t s = vask_os_socket_create_dgram();
    const vask_sockaddr_in at = host_addr();
    ASSERT_EQ(vask_os_bind(s, &at), 0);
    std::thread host([&] {
      char buf[kAeLanRecvBytes];
      const uint64_t until = vask_os_monotonic_ms() + 20000;
      while (vask_os_monotonic_ms() < until && joins.size() < 2) {
        if (vask_os_poll_recv(s, 50) != 1) continue;
        vask_sockaddr_in from{};
        const int n = vask_os_recvfrom(s, buf, sizeof buf - 1, &from, nullptr);
        if (n <= 0) continue;
        const std::string m(buf, size_t(n));
        all.push_back(m);
        const std::string reply = m.rfind("ZENU1 PING", 0) == 0   ? std::string(kAeLanPong)
                                  : m.rfind("ZENU3 JOIN", 0) == 0 ? "ZENU1 ERR\nbad_password\n" + challenge + "\n"
                                                                   : std::string();
        if (m.rfind("ZENU3 JOIN", 0) == 0) joins.push_back(m);
        if (!reply.empty()) vask_os_sendto(s, reply.data(), reply.size(), &from);
      }
      vask_os_socket_destroy(&s);
    });
    char bind[64] = "";
    const int r = table().join(nullptr, "lan:127.0.0.1:7777", secret.c_str(), bind);
    host.join();
    EXPECT_EQ(r, -2) << "a refused proof is a wrong password";
    ASSERT_EQ(joins.size(), 2u);
    const std::string id = ae_np_lan_local_player_id();
    const std::string digest = ae_np_lan_password_digest(secret);
    auto proof_line = [](const std::string& join) {
      size_t at = 0;
      for (int i = 0; i < 3; ++i) at = join.find('\n', at) + 1;
      return join.substr(at, join.find('\n', at) - at);
    };
    EXPECT_EQ(proof_line(joins[0]), ae_np_lan_join_proof(digest, "", id));
    EXPECT_EQ(proof_line(joins[1]), ae_np_lan_join_proof(digest, challenge, id));
    EXPECT_TRUE(ae_np_lan_proof_ok(digest, challenge, id, proof_line(joins[1])));
    EXPECT_FALSE(ae_np_lan_proof_ok(ae_np_lan_password_digest("other"), challenge, id, proof_line(joins[1])));
    for (const std::string& m : all) {
      EXPECT_EQ(m.find(secret), std::string::npos) << m;
      EXPECT_EQ(m.find(digest), std::string::npos) << m;
    }
  });
}

TEST_F(LanRoom, AnOlderLaunchersJoinGetsAnAddressId) {
  in_own_netns([&] {
    host(2);
    Guest old;
    send(old, "ZENU1 JOIN\nOld\n" + proof("") + "\n");
    pump_and_receive(old, "ZENU5 UPDATE");
    char id[kAeLanLegacyIdBytes];
    ae_np_lan_format_legacy_id(id, sizeof id, old.addr);
    EXPECT_EQ(room().seat_ids[1], id);
    EXPECT_EQ(room().seat_names[1], "Old");
    EXPECT_EQ(announcements("Old has joined."), 1);
    send(old, "ZENU1 LEAVE\nOld\n");
    pump_and_receive(old, "never", 300);
    EXPECT_EQ(room().seat_names[1], "");
    EXPECT_EQ(announcements("Old has left."), 1);
  });
}

TEST_F(LanRoom, ChatSeatsSwapsKicksAndLeavesThroughTheHost) {
  in_own_netns([&] {
    host(4);
    Guest ann, bea, eve;
    send(ann, join3("id-ann", "Ann", "pw"));
    pump_and_receive(ann, "ZENU5 UPDATE");
    send(bea, join3("id-bea", "Bea", "pw"));
    pump_and_receive(bea, "ZENU5 UPDATE");
    pump_and_receive(ann, "ZENU5 UPDATE");

    // Chat: a carriage return becomes a blank, control bytes alone are
    // dropped, the ring's copy passes the chat filter.
    send(ann, "ZENU5 CHATREQ\nid-ann\nhi\rthere\n");
    EXPECT_TRUE(has(pump_and_receive(bea, "ZENU5 CHAT"), "ZENU5 CHAT\nid-ann\nAnn\nhi there\n"));
    EXPECT_EQ(last_chat(), "hi there");
    const int lines = g_lnch_lan_chat_count;
    send(ann, "ZENU5 CHATREQ\nid-ann\n\x01\x02\n");
    pump_and_receive(ann, "never", 300);
    EXPECT_EQ(g_lnch_lan_chat_count, lines);
    // An override would show the rest of the line reversed: dropped.
    send(ann, "ZENU5 CHATREQ\nid-ann\ngpj.\xE2\x80\xAE" "exe \xC2\x9B" "2J\n");
    EXPECT_TRUE(has(pump_and_receive(bea, "ZENU5 CHAT"), "ZENU5 CHAT\nid-ann\nAnn\ngpj.exe  2J\n"));
    EXPECT_EQ(last_chat(), "gpj.exe  2J");
    send(ann, "ZENU5 CHATREQ\nid-ann\nyou bastard\n");
    pump_and_receive(bea, "ZENU5 CHAT");
    EXPECT_EQ(last_chat().find("bastard"), std::string::npos) << last_chat();

    // Requests that name Ann from Eve's address change nothing.
    send(eve, "ZENU5 CHATREQ\nid-ann\nspoof\n");
    send(eve, "ZENU3 LEAVE\nid-ann\n");
    send(eve, "ZENU5 SEATMOVE\nid-ann\n3\n");
    pump_and_receive(eve, "never", 300);
    EXPECT_NE(last_chat(), "spoof");
    EXPECT_EQ(room().seat_names[1], "Ann");

    // A move to a free seat.
    send(ann, "ZENU5 SEATMOVE\nid-ann\n3\n");
    pump_and_receive(ann, "ZENU5 UPDATE");
    EXPECT_EQ(room().seat_names[3], "Ann");
    EXPECT_TRUE(vask_sockaddr_same(g_lnch_lan_peers[3], ann.addr));
    // A swap Bea (seat 2) agrees to, and one she refuses.
    send(ann, "ZENU5 SEATMOVE\nid-ann\n2\n");
    EXPECT_TRUE(has(pump_and_receive(bea, "ZENU5 SWAPASK"), "ZENU5 SWAPASK\nid-ann\nAnn\n3\n"));
    send(bea, "ZENU5 SWAPANS\nid-bea\nid-ann\n1\n");
    EXPECT_TRUE(has(pump_and_receive(ann, "ZENU5 SWAPRES"), "ZENU5 SWAPRES\n1\n"));
    EXPECT_EQ(room().seat_names[2], "Ann");
    EXPECT_EQ(room().seat_names[3], "Bea");
    send(ann, "ZENU5 SEATMOVE\nid-ann\n3\n");
    pump_and_receive(bea, "ZENU5 SWAPASK");
    send(bea, "ZENU5 SWAPANS\nid-bea\nid-ann\n0\n");
    EXPECT_TRUE(has(pump_and_receive(ann, "ZENU5 SWAPRES"), "ZENU5 SWAPRES\n0\n"));
    EXPECT_EQ(room().seat_names[2], "Ann");

    // Kicks: the host's seat and an empty one are refused.
    EXPECT_EQ(table().kick_member(nullptr, 0), -1);
    EXPECT_EQ(table().kick_member(nullptr, 1), -1);
    EXPECT_EQ(table().kick_member(nullptr, 2), 0);
    EXPECT_TRUE(has(pump_and_receive(ann, "ZENU1 KICK"), "ZENU1 KICK\n"));
    EXPECT_EQ(announcements("Ann was kicked."), 1);
    send(bea, "ZENU3 LEAVE\nid-bea\n");
    pump_and_receive(bea, "never", 300);
    EXPECT_EQ(announcements("Bea has left."), 1);
    EXPECT_EQ(table().member_count(nullptr), 1);
  });
}

TEST_F(LanRoom, ALiveSeatMovesToANewAddressOnlyOnceTheOldOneIsSilent) {
  in_own_netns([&] {
    ae_np_lan_set_clock_for_test(test_clock);
    host(2);
    Guest ann, thief;
    send(ann, join3("id-ann", "Ann", "pw"));
    pump_and_receive(ann, "ZENU5 UPDATE");
    // Ann pulses; a join under her id from elsewhere is ignored.
    s_ms += 1500;
    send(ann, join3("id-ann", "Ann", "pw"));
    pump_and_receive(ann, "ZENU5 UPDATE");
    s_ms += 1500;
    send(thief, join3("id-ann", "Ann", "pw"));
    EXPECT_FALSE(has(pump_and_receive(thief, "ZENU5 UPDATE", 500), "ZENU5 UPDATE"));
    EXPECT_TRUE(vask_sockaddr_same(g_lnch_lan_peers[1], ann.addr));
    // Silent for 2 s (a guest that reopened its socket): the seat follows.
    s_ms += 2001;
    send(thief, join3("id-ann", "Ann", "pw"));
    EXPECT_TRUE(has(pump_and_receive(thief, "ZENU5 UPDATE"), "ZENU5 UPDATE"));
    EXPECT_TRUE(vask_sockaddr_same(g_lnch_lan_peers[1], thief.addr));
    EXPECT_EQ(announcements("has joined."), 1);
  });
}

// A guest of a room on another machine, whose host is a loopback socket.
class LanGuest : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(vask_sockaddr_port(host_.addr));
    g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
  }
  // Pumps the guest once and returns its address as the host saw its join.
  vask_sockaddr_in guest_addr() {
    ae_np_lan_udp_pump();
    char buf[kAeLanRecvBytes];
    vask_sockaddr_in from{};
    EXPECT_EQ(vask_os_poll_recv(host_.s, 3000), 1);
    const int n = vask_os_recvfrom(host_.s, buf, sizeof buf - 1, &from, nullptr);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(std::max(n, 0))).compare(0, 11, "ZENU3 JOIN\n"), 0);
    return from;
  }
  void deliver(const Guest& from, const vask_sockaddr_in& to, const std::string& text) {
    vask_os_sendto(from.s, text.data(), text.size(), &to);
    const uint64_t end = vask_os_monotonic_ms() + 3000;
    // Until the guest's socket has taken it.
    while (vask_os_monotonic_ms() < end && vask_os_poll_recv(g_lnch_lan_udp, 0) != 1) vask_os_sleep_micros(1000);
    ae_np_lan_udp_pump();
  }
  static std::string update5(const char* my_id) {
    return std::string("ZENU5 UPDATE\n2\n0\n0\n7\n1\nhid\nHost\n1\n1\n1\n0\n0\n0\n0\n") + my_id +
           "\nMe\n1\n0\n1\n1\n1\n1\n0\n";
  }
  Guest host_;
  Guest other_;
};

TEST_F(LanGuest, UpdatesFromTheHostAloneAreAppliedAndAMissingSeatLeaves) {
  const vask_sockaddr_in me = guest_addr();
  const std::string id = ae_np_lan_local_player_id();
  deliver(host_, me, update5(id.c_str()));
  EXPECT_EQ(g_lnch_lan_my_slot, 1);
  EXPECT_EQ(g_lnch_remote_lan_state.seat_names[1], "Me");
  EXPECT_EQ(g_lnch_remote_lan_state.session_id, 7u);
  EXPECT_EQ(g_lnch_lan_slot_bios[1].can_scph1001, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].has_card, 1);
  EXPECT_EQ(g_lnch_lan_guest_memcard_allow, 1);
  // Cut in the middle of a row: the copy stays as it was.
  const std::string cut = update5("someone").substr(0, 60);
  deliver(host_, me, cut);
  EXPECT_EQ(g_lnch_remote_lan_state.seat_names[1], "Me");
  EXPECT_TRUE(g_lnch_joined_lan);
  // Another sender's table without this guest is not the host's.
  deliver(other_, me, update5("someone"));
  EXPECT_TRUE(g_lnch_joined_lan);
  // Chat and a swap question from the host.
  deliver(host_, me, "ZENU5 CHAT\nhid\nHost\nhello\n");
  EXPECT_EQ(last_chat(), "hello");
  deliver(host_, me, "ZENU5 SWAPASK\nhid\nHost\n0\n");
  char name[64];
  int seat = -1;
  EXPECT_EQ(table().seat_swap_incoming(nullptr, name, sizeof name, &seat), 1);
  EXPECT_STREQ(name, "Host");
  EXPECT_EQ(seat, 0);
  // The host's table without this guest: it is out of the room.
  deliver(host_, me, update5("someone"));
  EXPECT_FALSE(g_lnch_joined_lan);
  EXPECT_FALSE(vask_os_socket_valid(g_lnch_lan_udp));
  EXPECT_EQ(g_lnch_lan_my_slot, -1);
  EXPECT_EQ(table().in_lobby(nullptr), 0);
}

TEST_F(LanGuest, AStartTakesTheHostsSettings) {
  const vask_sockaddr_in me = guest_addr();
  deliver(host_, me, update5(ae_np_lan_local_player_id()));
  deliver(host_, me, "ZENU1 START\n9\n30\n1\n0\nopenbios\n1\n\n");
  EXPECT_TRUE(g_lnch_remote_lan_state.started);
  EXPECT_EQ(g_lnch_remote_lan_state.session_id, 9u);
  EXPECT_EQ(g_lnch_lan_session_id, 9);
  EXPECT_EQ(g_lnch_lobby_input_delay, 20);
  EXPECT_EQ(g_lnch_lobby_input_prediction, 2);
  EXPECT_EQ(g_lnch_rollback, 0);
  EXPECT_EQ(g_lnch_lan_guest_memcard_active, 1);
  g_lnch_lan_guest_memcard_active = 0;
  g_lnch_lan_session_id = 1;
}

TEST_F(LanGuest, AKickEndsTheRoom) {
  const vask_sockaddr_in me = guest_addr();
  deliver(host_, me, "ZENU1 KICK\n");
  EXPECT_FALSE(g_lnch_joined_lan);
  EXPECT_TRUE(g_lnch_remote_lan_state.host_endpoint.empty());
}

TEST_F(LanRoom, JoinsByHandshakeAndByTheSameMachinesFile) {
  in_own_netns([&] {
    // The bind text's port 0 is replaced; "lan:" alone and a silent host
    // are refused.
    char bind[64] = "0.0.0.0:0";
    EXPECT_EQ(table().join(nullptr, "lan:", "", bind), -1);
    EXPECT_STREQ(bind, "0.0.0.0:7778");
    const uint64_t t0 = vask_os_monotonic_ms();
    EXPECT_EQ(table().join(nullptr, "lan:127.0.0.1:7790", "", bind), -3);
    EXPECT_GE(vask_os_monotonic_ms() - t0, uint64_t(kAeLanPingWaitMs));

    // A host in another process with the same executable folder: the join
    // goes through the state file. A second host folder is "another
    // machine" and answers the handshake.
    const std::filesystem::path other = dir_ / "other";
    std::filesystem::create_directories(other);
    std::fflush(stdout);
    const pid_t host_pid = fork();
    if (host_pid == 0) {
      ae_np_lan_set_program_path((other / "kestrova").string().c_str());
      as_another_launcher();
      host(3);
      // Serve until a guest holds a seat for a while, then kick it.
      pump_until([&] { return !room().seat_names[1].empty(); }, 10000);
      pump_until([] { return false; }, 500);
      _exit(table().kick_member(nullptr, 1) == 0 ? 0 : 1);
    }
    psx_lobby_set_display_name("Gus");
    bool joined = false;
    for (int i = 0; i < 20 && !joined; ++i) joined = table().join(nullptr, "lan:127.0.0.1:7777", "pw", bind) == 0;
    ASSERT_TRUE(joined);
    EXPECT_TRUE(g_lnch_remote_lan);
    EXPECT_EQ(g_lnch_lan_my_slot, 1);
    EXPECT_EQ(g_lnch_remote_lan_state.seat_names[0], "Host");
    // Pulses keep the seat until the host kicks.
    EXPECT_TRUE(pump_until([] { return !g_lnch_joined_lan; }, 10000));
    int status = 0;
    waitpid(host_pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Same machine: the host runs beside this process on this folder.
    const pid_t local_pid = fork();
    if (local_pid == 0) {
      as_another_launcher();
      host(2);
      pump_until([&] { return !room().seat_names[1].empty(); }, 10000);
      _exit(table().kick_member(nullptr, 1) == 0 ? 0 : 1);
    }
    joined = false;
    for (int i = 0; i < 20 && !joined; ++i) joined = table().join(nullptr, "lan:127.0.0.1:7777", "pw", bind) == 0;
    ASSERT_TRUE(joined);
    EXPECT_FALSE(g_lnch_remote_lan);
    EXPECT_TRUE(g_lnch_joined_lan);
    waitpid(local_pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Removed by the host: this guest sees itself out at its next call.
    EXPECT_EQ(table().in_lobby(nullptr), 0);
    EXPECT_FALSE(g_lnch_joined_lan);
  });
}

TEST_F(LanRoom, CreatePicksAFreePortAndKeepsSeatsToTheTitle) {
  in_own_netns([&] {
    LobbyStandin standin;
    ASSERT_TRUE(standin.start("ws"));
    ASSERT_TRUE(standin.command("fullhex"));
    ASSERT_EQ(psx_lobby_connect(standin.url().c_str()), 0);
    ASSERT_TRUE(standin.wait("open ", nullptr, 10000));
    ASSERT_TRUE(standin.command("text " + to_hex(R"({"op":"welcome","player_id":"p1"})")));
    ASSERT_TRUE(pump_until([] { return g_lc.upgraded != 0; }));
    // 7777 held: the room gets 7778 and the bind text says so.
    vask_socket_t held[32];
    for (int i = 0; i < 32; ++i) {
      held[i] = vask_os_socket_create_dgram();
      const vask_sockaddr_in a = plat_sockaddr_in_make(0, uint16_t(7777 + i));
      ASSERT_EQ(vask_os_bind(held[i], &a), 0);
      if (i == 0) {
        g_lnch_game_players = 2;
        char bind[96] = "0.0.0.0:7777";
        EXPECT_EQ(table().create(nullptr, "Online", bind, "", nullptr, 0, 8), 0);
        EXPECT_STREQ(bind, "0.0.0.0:7778");
        EXPECT_EQ(g_lnch_host_max_slots, 2);
        std::string line;
        ASSERT_TRUE(standin.wait("recv ", &line));
        while (line.find(to_hex("\"op\":\"create\"")) == std::string::npos && standin.wait("recv ", &line)) {
        }
        EXPECT_NE(line.find(to_hex("0.0.0.0:7778")), std::string::npos);
      }
    }
    // Scope 1 keeps the list request off the server (the LAN is scanned):
    // of the two requests only the second reaches it.
    auto lists = [&] {
      int n = 0;
      for (const std::string& l : standin.seen("recv "))
        n += from_hex(l.substr(l.rfind(' ') + 1)).find("\"op\":\"list\"") != std::string::npos;
      return n;
    };
    pump_until([] { return false; }, 200);
    const int before = lists();
    table().list_scope_set(nullptr, 1);
    table().request_list(nullptr);
    EXPECT_TRUE(ae_np_lan_browse_active());
    table().list_scope_set(nullptr, 0);
    table().request_list(nullptr);
    EXPECT_TRUE(pump_until([&] { return lists() > before; }));
    pump_until([] { return false; }, 200);
    EXPECT_EQ(lists(), before + 1);
    // All of 7777..7808 held: no room.
    char bind[96] = "0.0.0.0:7777";
    EXPECT_EQ(table().create(nullptr, "Online", bind, "", nullptr, 0, 2), -4);
    EXPECT_EQ(table().create(nullptr, "Lan", bind, "", nullptr, 1, 2), -4);
    for (vask_socket_t& s : held) vask_os_socket_destroy(&s);
    // A refused mod plan refuses a room.
    g_lnch_mod_plan_error = "too many enabled mods for lobby caps";
    EXPECT_EQ(table().create(nullptr, "Lan", bind, "", nullptr, 1, 2), -1);
    psx_lobby_disconnect();
  });
}

TEST_F(LanTest, DiscoveredRoomsAreKeptSixteenAtATimeAndDropWhenSilent) {
  ae_np_lan_set_clock_for_test(test_clock);
  g_lnch_lan_discovered_n = 0;
  // A six-line beacon: the defaults for the rest; the sender's address
  // with the room's port.
  AeLanDiscovered e;
  const vask_sockaddr_in from = plat_sockaddr_in_make(0xC0A80114u, 5000);
  ASSERT_TRUE(ae_np_lan_parse_beacon("ZENU1 BEACON\nDen\nKestrova\n10.0.0.5:7790\n1\n3\n1\n", from, s_ms + 40, s_ms, &e));
  EXPECT_STREQ(e.endpoint, "192.168.1.20:7790");
  EXPECT_EQ(e.rtt_ms, 40);
  EXPECT_EQ(e.max_players, 3);
  EXPECT_EQ(e.has_password, 1);
  EXPECT_EQ(e.input_delay, 6);
  EXPECT_EQ(e.input_prediction, 10);
  EXPECT_EQ(e.rollback, 1);
  EXPECT_EQ(e.session_id, 1u);
  EXPECT_FALSE(ae_np_lan_parse_beacon("ZENU1 BEACON\nDen\nKestrova\n10.0.0.5:7790\n1\n3", from, 0, 0, &e));
  ASSERT_TRUE(ae_np_lan_parse_beacon("ZENU1 BEACON\nDen\nK\n:x\n1\n9\n0\n4\n30\n1\n0\n", from, 0, 0, &e));
  EXPECT_STREQ(e.endpoint, "192.168.1.20:7777");
  EXPECT_EQ(e.max_players, 8);
  EXPECT_EQ(e.input_delay, 20);
  EXPECT_EQ(e.input_prediction, 2);
  EXPECT_EQ(e.rollback, 0);

  // Sixteen rooms, then a seventeenth over the one heard longest ago.
  for (int i = 0; i < 17; ++i) {
    AeLanDiscovered r;
    std::snprintf(r.endpoint, sizeof r.endpoint, "10.0.0.%d:7777", i + 1);
    r.last_seen_ms = s_ms - uint32_t(i == 3 ? 2000 : 1000 - i);
    ae_np_lan_discovered_insert(r);
  }
  ASSERT_EQ(g_lnch_lan_discovered_n, 16);
  EXPECT_STREQ(g_lnch_lan_discovered[3].endpoint, "10.0.0.17:7777");
  // The room list drops one silent for 8001 ms at the next count.
  const auto& t = table();
  g_lnch_lan_discovered[0].last_seen_ms = s_ms - 8001;
  g_lnch_lan_discovered[1].last_seen_ms = s_ms - 8000;
  t.list_scope_set(nullptr, 1);
  EXPECT_EQ(t.list_count(nullptr), 15);
  VelmorLauncherCNetplayLobby row{};
  ASSERT_EQ(t.list_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.id, "lan:10.0.0.2:7777");
  EXPECT_STREQ(row.name, "LAN - Lobby");
  EXPECT_STREQ(row.game, "PSX");
  t.list_scope_set(nullptr, 2);
  EXPECT_EQ(t.list_count(nullptr), 0);
  t.list_scope_set(nullptr, 0);
  g_lnch_lan_discovered_n = 0;
}

TEST_F(LanRoom, AScanEndKeepsRoomsHeardWithinEightSecondsAndAHostListsItsOwnAtZero) {
  in_own_netns([&] {
    ae_np_lan_set_clock_for_test(test_clock);
    g_lnch_lan_discovered_n = 0;
    AeLanDiscovered old_room, recent;
    std::snprintf(old_room.endpoint, sizeof old_room.endpoint, "10.0.0.9:7777");
    old_room.last_seen_ms = s_ms - 9000;
    std::snprintf(recent.endpoint, sizeof recent.endpoint, "10.0.0.7:7777");
    recent.last_seen_ms = s_ms - 7000;
    ae_np_lan_discovered_insert(old_room);
    ae_np_lan_discovered_insert(recent);
    ae_np_lan_browse_start(100);
    ASSERT_TRUE(ae_np_lan_browse_active());
    ae_np_lan_browse_pump();
    EXPECT_EQ(g_lnch_lan_discovered_n, 2) << "the scan runs on";
    s_ms += 100;
    ae_np_lan_browse_pump();
    EXPECT_FALSE(ae_np_lan_browse_active());
    ASSERT_EQ(g_lnch_lan_discovered_n, 1);
    EXPECT_STREQ(g_lnch_lan_discovered[0].endpoint, "10.0.0.7:7777");

    g_lnch_lan_discovered_n = 0;
    host(2, "");
    table().request_list(nullptr);
    EXPECT_EQ(g_lnch_lan_latency_ms, 0);
    const AeLanDiscovered* own = ae_np_lan_discovered_find("127.0.0.1:7777");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->rtt_ms, 0);
    EXPECT_EQ(own->players, 1);
    table().leave(nullptr);
    EXPECT_FALSE(std::filesystem::exists(file()));
  });
}

// Three launchers, each in its own namespace on one bridge the test makes:
// the guests find the host's room by broadcast with its latency and
// settings, join it across the bridge, chat through it and leave.
struct Bridge {
  vask_ice_test::Namespace br{"lbr"}, a{"lha"}, b{"lgb"}, c{"lgc"};
  bool ok = false;
  Bridge() {
    if (!br.made || !a.made || !b.made || !c.made) return;
    if (!br.in({"link", "add", "br0", "type", "bridge"}) || !br.in({"link", "set", "br0", "up"})) return;
    const char* ips[3] = {"10.88.0.1/24", "10.88.0.2/24", "10.88.0.3/24"};
    vask_ice_test::Namespace* sides[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      const std::string v = "v" + std::to_string(i), p = "p" + sides[i]->name.substr(5);
      if (!vask_ice_test::run({a.ip, "link", "add", "name", v, "netns", sides[i]->name, "type", "veth", "peer", "name",
                               p, "netns", br.name}) ||
          !br.in({"link", "set", p, "master", "br0"}) || !br.in({"link", "set", p, "up"}) ||
          !sides[i]->in({"addr", "add", ips[i], "dev", v}) || !sides[i]->in({"link", "set", v, "up"}) ||
          !sides[i]->in({"link", "set", "lo", "up"}) ||
          // The limited broadcast (255.255.255.255) needs a route out.
          !sides[i]->in({"route", "add", "default", "dev", v}))
        return;
    }
    ok = true;
  }
};

// One launcher (lan_harness) run from its script inside a namespace.
struct Harness {
  PlatChild* child = nullptr;
  std::string out;
  Harness(const std::string& ns, const std::vector<std::string>& args) {
    PlatChildSpec spec;
    spec.argv = {vask_ice_test::program("ip"), "netns", "exec", ns, LAN_HARNESS};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.timeout_ms = 90000;
    std::string err;
    child = plat_child_start(spec, &err);
    EXPECT_NE(child, nullptr) << err;
  }
  // Everything it printed, once it ended; its exit status.
  int finish() {
    if (!child) return -1;
    char buf[4096];
    long n;
    while ((n = plat_child_read(child, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    const int status = plat_child_wait(child);
    plat_child_free(child);
    child = nullptr;
    return status;
  }
  bool said(const std::string& line) const {
    return ("\n" + out).find("\n" + line) != std::string::npos;
  }
  ~Harness() {
    if (child) plat_child_free(child);
  }
};

TEST(LanBridge, ThreeLaunchersOnABridgeBrowseJoinChatAndLeave) {
  Bridge net;
  ASSERT_TRUE(net.ok) << "network namespaces and a bridge are needed (root, iproute2)";
  const std::filesystem::path dir = test_scratch_dir("lan") / "bridge";
  std::filesystem::remove_all(dir);
  const std::string h = (dir / "host").string(), g1 = (dir / "g1").string(), g2 = (dir / "g2").string();
  for (const std::string& d : {h, g1, g2}) std::filesystem::create_directories(d);
  Harness host(net.a.name, {h, "Host", "set_delay:9", "create:Den:10.88.0.1:7777:pw:3", "members:3:30000",
                            "wait:" + g1 + "/done:30000", "wait:" + g2 + "/done:30000", "pump:300", "announcements",
                            "leave"});
  auto guest = [&](const std::string& ns, const std::string& me, const std::string& other, const char* name,
                   bool speaks) {
    std::vector<std::string> steps = {me, name, "browse:20000", "join:lan:10.88.0.1:7777:pw", "delay",
                                      "members:3:20000"};
    if (speaks) steps.insert(steps.end(), {"pump:300", "chat:hello\rall"});
    steps.insert(steps.end(), {"heard:hello_all:20000", "touch:" + me + "/heard", "wait:" + other + "/heard:20000",
                               "leave", "in_lobby", "touch:" + me + "/done"});
    return std::make_unique<Harness>(ns, steps);
  };
  auto ann = guest(net.b.name, g1, g2, "Ann", true);
  auto bea = guest(net.c.name, g2, g1, "Bea", false);
  EXPECT_EQ(ann->finish(), 0);
  EXPECT_EQ(bea->finish(), 0);
  EXPECT_EQ(host.finish(), 0);
  for (const Harness* g : {ann.get(), bea.get()}) {
    EXPECT_TRUE(g->said("room lan:10.88.0.1:7777 LAN - Den ")) << g->out;
    const size_t rtt = g->out.find("rtt=");
    ASSERT_NE(rtt, std::string::npos) << g->out;
    EXPECT_GE(std::atoi(g->out.c_str() + rtt + 4), 0);
    EXPECT_TRUE(g->said("join 0\n")) << g->out;
    EXPECT_TRUE(g->said("delay 9\n")) << "the room's settings came with the beacon\n" << g->out;
    EXPECT_TRUE(g->said("members 3 ")) << g->out;
    EXPECT_TRUE(g->said("heard 1\n")) << g->out;
    EXPECT_TRUE(g->said("in_lobby 0\n")) << g->out;
  }
  EXPECT_TRUE(host.said("create 0 10.88.0.1:7777\n")) << host.out;
  EXPECT_TRUE(host.said("members 3 Host,")) << host.out;
  for (const char* line : {"announce Ann has joined.", "announce Bea has joined.", "announce Ann has left.",
                           "announce Bea has left."})
    EXPECT_TRUE(host.said(line)) << line << "\n" << host.out;
}

}  // namespace
