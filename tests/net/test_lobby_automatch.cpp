// Lobby automatch and latency: the queue request and its refusals, the
// server's automatch messages and error texts, the 14-byte latency probe
// against a loopback responder on the lobby clock, the members' latency
// table and the public-endpoint test. Messages go straight to the handler;
// what the client sends is read from its send queue (never upgraded here).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_chat.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_clock.h"
#include "net/lobby/lobby_handoff.h"
#include "net/lobby/lobby_latency.h"
#include "net/lobby/lobby_messages.h"
#include "net/vask/vask_lan_beacon.h"
#include "net/vask/vask_platform.h"
#include "net/vask/vask_rtt_probe.h"

namespace {

uint64_t s_now = 5000000;
uint64_t fake_ms() { return s_now; }

const char kFp[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class LobbyAutomatch : public ::testing::Test {
 protected:
  void SetUp() override {
    lobby_set_clock_for_test(fake_ms, fake_ms);
    lobby_client_reset_keep_identity();
    lobby_automatch_clear();
    std::snprintf(g_lc.game_name, sizeof g_lc.game_name, "%s", "Kestrova");
    psx_lobby_set_disc_fp(kFp);
    g_lc.connected = 1;
  }
  void TearDown() override {
    lobby_automatch_clear();
    lobby_client_reset_keep_identity();
    lobby_set_clock_for_test(nullptr, nullptr);
  }
  static std::string sent(int i) { return i < g_lc.send_count ? g_lc.send_queue[i] : std::string("(none)"); }
  static void msg(const char* text) { handle_server_json(text); }
  static void rulesets() {
    msg(R"({"op":"automatch_rulesets_ok","rulesets":[{"id":"ranked","label":"Ranked"},{"id":""},{"id":"casual","max_slots":4}]})");
  }
};

TEST_F(LobbyAutomatch, RulesetsAreRequestedOnceAndRead) {
  g_lc.connected = 0;
  EXPECT_EQ(psx_lobby_automatch_request_rulesets(), -1);
  g_lc.connected = 1;
  EXPECT_EQ(psx_lobby_automatch_request_rulesets(), 0);
  EXPECT_EQ(psx_lobby_automatch_request_rulesets(), 0);
  ASSERT_EQ(g_lc.send_count, 1);
  EXPECT_EQ(sent(0), R"({"op":"automatch_rulesets","game_name":"Kestrova"})");
  EXPECT_EQ(psx_lobby_automatch_available(), 0);
  rulesets();
  EXPECT_EQ(psx_lobby_automatch_available(), 1);
  ASSERT_EQ(psx_lobby_automatch_ruleset_count(), 2);  // the empty id is not counted
  PsxLobbyAutomatchRuleset r;
  ASSERT_EQ(psx_lobby_automatch_ruleset_get(0, &r), 1);
  EXPECT_STREQ(r.id, "ranked");
  EXPECT_STREQ(r.label, "Ranked");
  EXPECT_EQ(r.max_slots, 2);
  ASSERT_EQ(psx_lobby_automatch_ruleset_get(1, &r), 1);
  EXPECT_EQ(r.max_slots, 4);
  EXPECT_EQ(psx_lobby_automatch_ruleset_get(2, &r), 0);
}

TEST_F(LobbyAutomatch, QueueRefusalsAndTheMessageSent) {
  EXPECT_EQ(psx_lobby_automatch_queue(nullptr, 0, nullptr), -1);  // no ruleset offered
  EXPECT_EQ(psx_lobby_automatch_state(), kAutomatchIdle);
  rulesets();
  // A 63-character fingerprint cannot be stored: the disc cannot be named.
  psx_lobby_set_disc_fp(std::string(kFp, 63).c_str());
  EXPECT_EQ(psx_lobby_automatch_queue(nullptr, 0, nullptr), -1);
  EXPECT_EQ(psx_lobby_automatch_state(), kAutomatchFailed);
  EXPECT_STREQ(psx_lobby_automatch_error(), "this build cannot fingerprint its disc, so it cannot queue");
  psx_lobby_set_disc_fp(kFp);
  g_lc.send_count = 0;
  const std::string longpiece(200, 'x');
  const std::string ex = "a;;b;" + longpiece + "\n";
  ASSERT_EQ(psx_lobby_automatch_queue("", 1, ex.c_str()), 0);
  EXPECT_STREQ(psx_lobby_automatch_error(), "");
  ASSERT_EQ(g_lc.send_count, 1);
  EXPECT_EQ(sent(0),
            std::string(R"({"op":"automatch_queue","titles":[{"game_name":"Kestrova","game_version":"0.2.0","disc_fp":")") +
                kFp + R"(","ruleset_id":"ranked","max_slots":2}],"mods_enabled":true,"mod_exempt":["a","b"]})");
  // A request already waiting refuses a second one.
  EXPECT_EQ(psx_lobby_automatch_queue("casual", 0, nullptr), -1);
  // Exemptions past the array's size fail with their text.
  lobby_automatch_clear();
  std::string many;
  for (int i = 0; i < 10; i++) many += std::string(100, char('a' + i)) + ";";
  EXPECT_EQ(psx_lobby_automatch_queue("ranked", 0, many.c_str()), -1);
  EXPECT_EQ(psx_lobby_automatch_state(), kAutomatchFailed);
  EXPECT_STREQ(psx_lobby_automatch_error(), "too many mod exemptions to declare");
  // A known latency goes with the request.
  lobby_automatch_clear();
  g_am.rtt_ms = 33;
  g_lc.send_count = 0;
  ASSERT_EQ(psx_lobby_automatch_queue("ranked", 0, nullptr), 0);
  EXPECT_NE(sent(0).find(R"("mod_exempt":[],"rtt_ms":33})"), std::string::npos) << sent(0);
  EXPECT_EQ(g_am.rtt_sent, 1);
}

TEST_F(LobbyAutomatch, QueuedFoundAndAnswered) {
  ASSERT_EQ(psx_lobby_automatch_queue("ranked", 0, nullptr), 0);
  msg(R"({"op":"automatch_queued","ticket_id":"t1","titles":[{"game_name":"K","pool":7}]})");
  EXPECT_EQ(psx_lobby_automatch_state(), kAutomatchQueued);
  EXPECT_EQ(psx_lobby_automatch_pool(), 7);
  msg(R"({"op":"automatch_status","queued_secs":12})");
  EXPECT_EQ(psx_lobby_automatch_queued_secs(), 12);
  EXPECT_EQ(psx_lobby_automatch_pool(), 7);  // no titles: kept
  msg(R"({"op":"automatch_status","titles":[]})");
  EXPECT_EQ(psx_lobby_automatch_pool(), 0);
  PsxLobbyAutomatchFound f{};
  EXPECT_EQ(psx_lobby_automatch_found_get(&f), 0);  // not in state found
  msg(R"({"op":"automatch_found","match_id":"m9","opponent":{"handle":"Bo","country":"SE","ruleset_id":"x"},"ruleset_id":"ranked"})");
  EXPECT_EQ(psx_lobby_automatch_state(), kAutomatchFound);
  ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
  EXPECT_STREQ(f.opponent_handle, "Bo");
  EXPECT_STREQ(f.country, "SE");
  EXPECT_STREQ(f.ruleset_id, "ranked");
  EXPECT_EQ(f.est_rtt_ms, -1);
  EXPECT_EQ(f.seconds_left, 15);  // no accept_secs
  s_now += 14001;
  ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
  EXPECT_EQ(f.seconds_left, 1);
  msg(R"({"op":"automatch_found","match_id":"m9","accept_secs":-3})");
  ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
  EXPECT_EQ(f.seconds_left, 0);  // the deadline is now
  g_lc.send_count = 0;
  ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
  EXPECT_EQ(sent(0), R"({"op":"automatch_accept","match_id":"m9","accept":true})");
  EXPECT_EQ(psx_lobby_automatch_state(), kAutomatchAccepted);
  EXPECT_EQ(psx_lobby_automatch_accept(1), -1);  // no longer found
  msg(R"({"op":"joined","lobby_id":"L1","slot":1})");
  EXPECT_EQ(psx_lobby_automatch_room(), 1);
  EXPECT_EQ(psx_lobby_automatch_state(), kAutomatchIdle);
}

TEST_F(LobbyAutomatch, CancellationsRequeueAndErrorTexts) {
  struct Case {
    const char* message;
    int state;
    const char* error;
  } cases[] = {
      {R"({"op":"automatch_cancelled","reason":"declined"})", kAutomatchIdle, ""},
      {R"({"op":"automatch_cancelled","reason":"declined","cooldown_secs":30})", kAutomatchFailed,
       "30 Second Cooldown For Declining"},
      {R"({"op":"automatch_cancelled","reason":"timeout"})", kAutomatchFailed, "The offer lapsed before you answered"},
      {R"({"op":"automatch_cancelled","reason":"admin","cooldown_secs":9})", kAutomatchIdle, ""},
      {R"({"op":"automatch_requeue","queued":false})", kAutomatchFailed, "The server is out of rooms -- try again shortly"},
      {R"({"op":"automatch_requeue"})", kAutomatchQueued, ""},
      {R"({"op":"error","code":"cooldown","retry_secs":0})", kAutomatchFailed, "Cooldown For Declining"},
      {R"({"op":"error","code":"cooldown","retry_secs":45})", kAutomatchFailed, "45 Second Cooldown For Declining"},
      {R"({"op":"error","code":"queue_full"})", kAutomatchFailed, "The queue is full -- try again shortly"},
      {R"({"op":"error","code":"need_account"})", kAutomatchFailed, "Sign in to use automatch"},
      {R"({"op":"error","code":"bad_password"})", kAutomatchQueued, ""},
  };
  for (const Case& c : cases) {
    lobby_automatch_clear();
    msg(R"({"op":"automatch_queued","ticket_id":"t"})");
    ASSERT_EQ(psx_lobby_automatch_state(), kAutomatchQueued);
    msg(c.message);
    EXPECT_EQ(psx_lobby_automatch_state(), c.state) << c.message;
    EXPECT_STREQ(psx_lobby_automatch_error(), c.error) << c.message;
  }
  // Outside automatch an error code is the room's, not automatch's.
  lobby_automatch_clear();
  msg(R"({"op":"error","code":"queue_full"})");
  EXPECT_EQ(psx_lobby_automatch_state(), kAutomatchIdle);
  EXPECT_STREQ(psx_lobby_automatch_error(), "");
}

// A loopback responder: echoes each probe back, or a copy with a foreign
// nonce first when asked.
struct Responder {
  vask_socket_t s = VASK_INVALID_SOCKET;
  int port = 0;
  Responder() {
    s = vask_os_socket_create_dgram();
    for (int p = 41000 + getpid() % 2000, tries = 0; tries < 200; p++, tries++) {
      vask_sockaddr_in a = plat_sockaddr_in_make(0x7F000001u, uint16_t(p));
      if (vask_os_bind(s, &a) == 0) {
        port = p;
        break;
      }
    }
  }
  ~Responder() { vask_os_socket_destroy(&s); }
  // Waits for one datagram (1 s at most): its bytes and sender.
  int receive(uint8_t* buf, vask_sockaddr_in* src) {
    if (vask_os_poll_recv(s, 1000) <= 0) return -1;
    int wb = 0;
    return vask_os_recvfrom(s, buf, 64, src, &wb);
  }
};

TEST_F(LobbyAutomatch, ProbeMeasuresOnceIgnoresForeignNoncesAndTimesOut) {
  Responder r;
  ASSERT_GT(r.port, 0);
  const std::string ep = "127.0.0.1:" + std::to_string(r.port);
  const std::string m = R"({"op":"automatch_rulesets_ok","probe":{"endpoint":")" + ep +
                        R"(","magic":3735928559},"rulesets":[{"id":"ranked"}]})";
  msg(m.c_str());
  ASSERT_NE(g_am.probe_sent_ms, 0u);  // rulesets with an unknown latency send a probe
  uint8_t d[64];
  vask_sockaddr_in src;
  ASSERT_EQ(r.receive(d, &src), 14);
  uint8_t want[14];
  lobby_automatch_probe_datagram(0xDEADBEEFu, 200, lobby_automatch_nonce(s_now), want);
  EXPECT_EQ(std::memcmp(d, want, 14), 0);
  EXPECT_EQ(d[0], 0xEF);
  EXPECT_EQ(d[4], 200);
  msg(R"({"op":"automatch_queued","ticket_id":"t"})");
  g_lc.send_count = 0;
  // A foreign nonce is skipped; the echo of ours measures.
  uint8_t foreign[14];
  std::memcpy(foreign, d, 14);
  foreign[6] ^= 1;
  ASSERT_EQ(vask_os_sendto(r.s, foreign, 14, &src), 14);
  s_now += 40;
  usleep(20000);
  lobby_latency_automatch_answer();
  EXPECT_EQ(g_am.rtt_ms, -1);
  ASSERT_EQ(vask_os_sendto(r.s, d, 14, &src), 14);
  usleep(20000);
  lobby_latency_automatch_answer();
  EXPECT_EQ(g_am.rtt_ms, 40);
  EXPECT_EQ(g_am.probe_socket, -1);
  ASSERT_EQ(g_lc.send_count, 1);
  EXPECT_EQ(sent(0), R"({"op":"automatch_rtt","rtt_ms":40})");
  msg(R"({"op":"automatch_queued","ticket_id":"t"})");  // already reported for this entry
  EXPECT_EQ(g_lc.send_count, 1);

  // A fresh welcome forgets the latency; the next probe goes unanswered and
  // its socket is closed just past 2000 ms, so a late answer is never read.
  lobby_automatch_reset_full();
  msg(m.c_str());
  ASSERT_EQ(r.receive(d, &src), 14);
  s_now += 2000;
  lobby_latency_automatch_answer();
  EXPECT_GE(g_am.probe_socket, 0);
  s_now += 1;
  lobby_latency_automatch_answer();
  EXPECT_EQ(g_am.probe_socket, -1);
  EXPECT_EQ(g_am.probe_sent_ms, 0u);
  EXPECT_EQ(g_am.rtt_ms, -1);
}

TEST(LobbyLatency, PublicEndpointsAndTheMemberTable) {
  struct {
    const char* ep;
    int pub;
  } eps[] = {{"203.0.113.5:1", 1}, {"10.1.2.3:5000", 0}, {"172.31.0.1:5000", 0}, {"100.64.0.1:0", 0},
             {"1.2.3.4", 0},        {"8.8.8.8:53", 1},     {"192.168.1.1:9", 0},   {"169.254.0.1:9", 0},
             {"127.0.0.1:9", 0},    {"224.0.0.1:9", 0},    {"0.1.2.3:9", 0},       {"1.2.3.256:9", 0},
             {"1.2.3:9", 0},        {"1.2.3.4:65536", 0},  {"1.2.3.4:9x", 0},      {"172.32.0.1:9", 1}};
  for (const auto& e : eps) EXPECT_EQ(endpoint_is_public_ipv4(e.ep), e.pub) << e.ep;
  EXPECT_EQ(endpoint_port_is_zero("1.2.3.4"), 1);
  EXPECT_EQ(endpoint_port_is_zero("1.2.3.4:"), 1);
  EXPECT_EQ(endpoint_port_is_zero("1.2.3.4:0"), 1);
  EXPECT_EQ(endpoint_port_is_zero("1.2.3.4:7"), 0);

  lobby_client_reset_keep_identity();
  EXPECT_EQ(lobby_seat_latency_index(66), 10);
  EXPECT_EQ(lobby_seat_latency_index(68), -1);
  EXPECT_EQ(lobby_seat_latency_index(8), -1);
  std::snprintf(g_lc.local_player_id, sizeof g_lc.local_player_id, "%s", "me");
  const char* ids[] = {"me", "p2", "spec"};
  const int slots[] = {0, 1, 66};
  for (int i = 0; i < 3; i++) {
    std::snprintf(g_lc.members[i].player_id, sizeof g_lc.members[i].player_id, "%s", ids[i]);
    g_lc.members[i].slot = slots[i];
  }
  g_lc.member_count = 3;
  EXPECT_EQ(lobby_rtt_store_for_peer("p2", 40), 1);
  EXPECT_EQ(lobby_rtt_store_for_peer("p2", 30), 0);
  EXPECT_EQ(psx_lobby_member_latency_ms(1), 40);
  EXPECT_EQ(lobby_rtt_store_for_peer("p2", 50), 1);
  EXPECT_EQ(psx_lobby_member_latency_ms(1), 50);
  EXPECT_EQ(lobby_rtt_store_for_peer("spec", 12), 1);
  EXPECT_EQ(g_lc.member_latency_ms[10], 12);
  EXPECT_EQ(lobby_rtt_store_for_peer("nobody", 99), 0);
  EXPECT_EQ(lobby_rtt_store_for_peer("me", 7), 1);
  EXPECT_EQ(psx_lobby_member_latency_ms(0), -1);  // the local player's own seat
  EXPECT_EQ(psx_lobby_member_latency_ms(68), -1);
  lobby_latency_members_reset();
  EXPECT_EQ(psx_lobby_member_latency_ms(1), -1);
  lobby_client_reset_keep_identity();
}

}  // namespace

namespace {

void list_room(int i, const char* id, const char* host_ep, std::initializer_list<const char*> lan) {
  PsxLobbyListEntry& e = g_lc.list[i];
  std::memset(&e, 0, sizeof e);
  std::snprintf(e.lobby_id, sizeof e.lobby_id, "%s", id);
  std::snprintf(e.host_endpoint, sizeof e.host_endpoint, "%s", host_ep);
  for (const char* l : lan) std::snprintf(e.lan_endpoints[e.lan_endpoint_count++], 64, "%s", l);
  e.rtt_ms = -1;
  if (i >= g_lc.list_count) g_lc.list_count = i + 1;
}

uint64_t s_vask_now = 777000;
uint64_t vask_fake_ms() { return s_vask_now; }

// Runs body in a child inside a fresh network namespace whose loopback also
// carries 10.77.0.0/16, so private LAN endpoints stay on this machine.
void in_private_namespace(void (*body)()) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link set lo up && ip addr add 10.77.0.1/16 dev lo") != 0)
      _exit(3);
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

TEST(LobbyListRtt, CandidatesPingCapAndAnswersInRecordedOrder) {
  in_private_namespace([] {
    lobby_client_reset_keep_identity();
    // 32 rooms of five distinct candidates each: the 160 pings of a run.
    char eps[5][64];
    for (int r = 0; r < kLobbyMaxListed; r++) {
      for (int k = 0; k < 5; k++) std::snprintf(eps[k], 64, "10.77.%d.%d:9000", r + 1, k + 1);
      list_room(r, ("L" + std::to_string(r)).c_str(), eps[4], {eps[0], eps[1], eps[2], eps[3]});
    }
    lobby_list_rtt_start(1);
    EXPECT_EQ(lobby_list_rtt_pings_for_test(), 160);
    EXPECT_EQ(lobby_list_rtt_active(), 1);
    lobby_latency_close_all();

    // A room reached by its beacon, its LAN endpoint (twice) and its host
    // endpoint, all one address: pinged once.
    lobby_client_reset_keep_identity();
    list_room(0, "LB", "10.77.9.9:9100", {"10.77.9.9:9100", "10.77.9.9:9100"});
    vask_lan_beacon_room b{};
    std::snprintf(b.room_key, sizeof b.room_key, "%s", "LB");
    std::snprintf(b.endpoint, sizeof b.endpoint, "%s", "10.77.9.9:9100");
    std::snprintf(b.name, sizeof b.name, "%s", "Kestrova");
    char dg[512];
    const int n = vask_lan_beacon_format_announce(&b, dg, sizeof dg);
    ASSERT_GT(n, 0);
    ASSERT_EQ(vask_lan_beacon_listen_inject(lobby_lan_beacon_listener_for_test(), (const uint8_t*)dg, size_t(n)), 1);
    lobby_list_rtt_start(1);
    EXPECT_EQ(lobby_list_rtt_pings_for_test(), 1);
    lobby_latency_close_all();

    // Two rooms pinged within one millisecond share a time stamp: the first
    // answer goes to the room pinged first, the second to the other, and
    // the run ends once nothing is pending.
    lobby_client_reset_keep_identity();
    vask_os_set_clock_for_test(vask_fake_ms);
    vask_rtt_probe *r1 = nullptr, *r2 = nullptr;
    ASSERT_EQ(vask_rtt_probe_open(&r1, "10.77.0.1:9201"), 0);
    ASSERT_EQ(vask_rtt_probe_open(&r2, "10.77.0.1:9202"), 0);
    list_room(0, "A", "10.77.0.1:9201", {});
    list_room(1, "B", "10.77.0.1:9202", {});
    g_lc.list[0].rtt_ms = 5;  // known: skipped without the all flag
    lobby_list_rtt_start(0);
    EXPECT_EQ(lobby_list_rtt_pings_for_test(), 1);
    lobby_list_rtt_start(1);
    EXPECT_EQ(g_lc.list[0].rtt_ms, -1);
    ASSERT_EQ(lobby_list_rtt_pings_for_test(), 2);
    uint32_t rtt = 0;
    usleep(20000);
    vask_rtt_probe_pump(r2, &rtt);  // B answers first
    usleep(20000);
    vask_rtt_probe_pump(r1, &rtt);
    s_vask_now += 7;
    usleep(20000);
    lobby_latency_pump_tail();
    EXPECT_EQ(g_lc.list[0].rtt_ms, 7);
    EXPECT_EQ(g_lc.list[1].rtt_ms, 7);
    EXPECT_EQ(lobby_list_rtt_active(), 0);
    vask_rtt_probe_close(&r1);
    vask_rtt_probe_close(&r2);
    vask_os_set_clock_for_test(nullptr);
    lobby_latency_close_all();
  });
}

TEST(LobbyRoomRtt, GuestPingsEveryTwoAndAHalfSecondsAndReports) {
  lobby_set_clock_for_test(fake_ms, fake_ms);
  lobby_client_reset_keep_identity();
  Responder host_port;  // only reserves a free loopback port for the host
  const int port = host_port.port;
  vask_os_socket_destroy(&host_port.s);
  vask_rtt_probe* host = nullptr;
  const std::string ep = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(vask_rtt_probe_open(&host, ep.c_str()), 0);
  g_lc.connected = 1;
  g_lc.socket = 1 << 20;  // never written: the client is not upgraded, texts only queue
  g_lc.in_room = 1;
  std::snprintf(g_lc.local_player_id, sizeof g_lc.local_player_id, "%s", "me");
  std::snprintf(g_lc.join.lobby_id, sizeof g_lc.join.lobby_id, "%s", "L1");
  std::snprintf(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, "%s", ep.c_str());
  g_lc.join.max_slots = 2;
  std::snprintf(g_lc.members[0].player_id, 40, "%s", "me");
  g_lc.members[0].slot = 1;
  std::snprintf(g_lc.members[1].player_id, 40, "%s", "h");
  g_lc.members[1].slot = 0;
  g_lc.member_count = 2;
  uint32_t rtt = 0;
  auto host_pings = [&] {
    usleep(20000);
    int pings = 0;
    // The host's probe answers each ping; a pong never comes back to it.
    while (vask_rtt_probe_pump(host, &rtt) != 0 && pings < 8) pings++;
    return pings;
  };
  lobby_latency_pump_tail();  // first ping at once
  host_pings();
  usleep(20000);
  lobby_latency_pump_tail();
  EXPECT_GE(psx_lobby_member_latency_ms(0), 0);
  bool reported = false;
  for (int i = 0; i < g_lc.send_count; i++)
    reported |= std::string(g_lc.send_queue[i]).find("\"type\":102") != std::string::npos;
  EXPECT_TRUE(reported);
  g_lc.send_count = 0;
  s_now += 2499;
  lobby_latency_pump_tail();
  usleep(20000);
  lobby_latency_pump_tail();
  EXPECT_EQ(g_lc.send_count, 0);  // no ping before 2.5 s
  s_now += 1;
  lobby_latency_pump_tail();
  host_pings();
  usleep(20000);
  lobby_latency_pump_tail();
  EXPECT_EQ(g_lc.send_count, 1);
  lobby_latency_close_all();
  vask_rtt_probe_close(&host);
  lobby_client_reset_keep_identity();
  lobby_set_clock_for_test(nullptr, nullptr);
}

#include "tests/net/lobby_standin.h"

namespace {

// Pumps the latency stages until the advertisement is done (8 s at most);
// the longest single step.
uint64_t pump_until_advertised() {
  uint64_t longest = 0;
  const uint64_t end = standin_now_ms() + 8000;
  while (lobby_host_adv_state() != 2 && standin_now_ms() < end) {
    const uint64_t t0 = standin_now_ms();
    lobby_latency_pump_tail();
    const uint64_t took = standin_now_ms() - t0;
    if (took > longest) longest = took;
    usleep(5000);
  }
  return longest;
}

void host_room(int stun_port, int bind_port, const char* host_endpoint) {
  lobby_client_reset_keep_identity();
  g_lc.in_room = 1;
  g_lc.is_host = 1;
  std::snprintf(g_lc.join.lobby_id, sizeof g_lc.join.lobby_id, "%s", "L7");
  std::snprintf(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, "%s", host_endpoint);
  std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "127.0.0.1:%d", bind_port);
  g_lc.turn.valid = 1;
  std::snprintf(g_lc.turn.stun_host, sizeof g_lc.turn.stun_host, "%s", "127.0.0.1");
  g_lc.turn.stun_port = stun_port;
  // The later attempts ask the public server: here nothing answers there.
  psx_lobby_set_public_stun_host("127.0.0.1");
  lobby_host_adv_arm();
}

bool queued(const std::string& text) {
  for (int i = 0; i < g_lc.send_count; i++)
    if (text == g_lc.send_queue[i]) return true;
  return false;
}

}  // namespace

TEST(LobbyHostAdvert, PublicResultIsAdvertisedPrivateIsRetriedAndFailuresKeepTheEndpoint) {
  LobbyStandin stun;
  ASSERT_TRUE(stun.start("stun"));
  Responder spare;  // a free loopback port for the room's bind
  const int bind_port = spare.port;
  vask_os_socket_destroy(&spare.s);

  ASSERT_TRUE(stun.command("map 203.0.113.7:4000"));
  host_room(stun.port(), bind_port, "");
  EXPECT_LT(pump_until_advertised(), 100u);  // the pump never waits on STUN
  EXPECT_EQ(lobby_host_adv_state(), 2);
  EXPECT_STREQ(g_lc.join.host_endpoint, "203.0.113.7:4000");
  EXPECT_TRUE(queued(R"({"op":"set_host_endpoint","host_endpoint":"203.0.113.7:4000"})"));
  EXPECT_EQ(stun.seen("stun ").size(), 1u);

  // A private mapping is retried on the next attempt (the any-address on the
  // same port); with no public answer at all the old endpoint stays.
  ASSERT_TRUE(stun.command("map 10.1.1.1:5000"));
  host_room(stun.port(), bind_port, "10.0.0.9:7000");
  EXPECT_LT(pump_until_advertised(), 100u);
  EXPECT_EQ(lobby_host_adv_state(), 2);
  EXPECT_STREQ(g_lc.join.host_endpoint, "10.0.0.9:7000");
  EXPECT_TRUE(queued(R"({"op":"set_host_endpoint","host_endpoint":"10.0.0.9:7000"})"));
  EXPECT_EQ(stun.seen("stun ").size(), 3u);

  // A loopback host endpoint is advertised as it is, without discovery.
  host_room(stun.port(), bind_port, "127.0.0.1:6000");
  lobby_latency_pump_tail();
  EXPECT_EQ(lobby_host_adv_state(), 2);
  EXPECT_TRUE(queued(R"({"op":"set_host_endpoint","host_endpoint":"127.0.0.1:6000"})"));
  EXPECT_EQ(stun.seen("stun ").size(), 3u);

  // Leaving the room while pending: idle, nothing sent.
  host_room(stun.port(), bind_port, "");
  g_lc.in_room = 0;
  lobby_latency_pump_tail();
  EXPECT_EQ(lobby_host_adv_state(), 0);
  EXPECT_EQ(g_lc.send_count, 0);

  lobby_latency_close_all();
  psx_lobby_set_public_stun_host(nullptr);
  lobby_client_reset_keep_identity();
}

TEST(LobbyLatency, LatencyReportsOnlyGrowAndStayInRange) {
  lobby_client_reset_keep_identity();
  g_lc.in_room = 1;
  std::snprintf(g_lc.local_player_id, sizeof g_lc.local_player_id, "%s", "h");
  std::snprintf(g_lc.members[0].player_id, 40, "%s", "h");
  g_lc.members[0].slot = 0;
  std::snprintf(g_lc.members[1].player_id, 40, "%s", "g");
  g_lc.members[1].slot = 1;
  g_lc.member_count = 2;
  auto report = [](const char* ms) {
    handle_server_json((std::string(R"({"op":"signal","type":102,"flag":0,"from_player_id":"g","text":")") + ms +
                        "\"}")
                           .c_str());
  };
  report("80000");  // past 60000 ms: nothing changes
  EXPECT_EQ(psx_lobby_member_latency_ms(1), -1);
  report("70");
  report("50");  // a smaller report keeps the larger one
  EXPECT_EQ(psx_lobby_member_latency_ms(1), 70);
  lobby_client_reset_keep_identity();
}

// ---- the waiting-room ICE probe between a host and a guest process -------------------------

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/net/vask_ice_rig.h"

namespace {

// The host's lobby clock: the real one plus a jump the test makes.
uint64_t s_clock_jump = 0;
uint64_t jumping_ms() { return standin_now_ms() + s_clock_jump; }

// A lobby_peer process whose output (standard error too) is collected.
struct PeerProcess {
  PlatChild* child = nullptr;
  std::thread reader;
  std::mutex m;
  std::string out;
  bool start(const std::vector<std::string>& args, unsigned timeout_ms) {
    PlatChildSpec spec;
    spec.argv = {LOBBY_PEER};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.lower_priority = false;
    spec.timeout_ms = timeout_ms;
    std::string err;
    child = plat_child_start(spec, &err);
    if (!child) {
      ADD_FAILURE() << "lobby_peer did not start: " << err;
      return false;
    }
    reader = std::thread([this] {
      char buf[4096];
      long n;
      while ((n = plat_child_read(child, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> g(m);
        out.append(buf, size_t(n));
      }
    });
    return true;
  }
  bool has(const std::string& text) {
    std::lock_guard<std::mutex> g(m);
    return out.find(text) != std::string::npos;
  }
  std::string output() {
    std::lock_guard<std::mutex> g(m);
    return out;
  }
  ~PeerProcess() {
    if (!child) return;
    plat_child_kill(child);
    if (reader.joinable()) reader.join();
    plat_child_wait(child);
    plat_child_free(child);
  }
};

// The messages a connection sent that match.
int sent_by(LobbyStandin& st, int cid, const std::function<bool(const nlohmann::json&)>& match) {
  int n = 0;
  for (const std::string& line : st.seen("recv " + std::to_string(cid) + " ")) {
    const nlohmann::json j = nlohmann::json::parse(from_hex(line.substr(line.rfind(' ') + 1)), nullptr, false);
    if (j.is_object() && match(j)) n++;
  }
  return n;
}

// Pumps the host's lobby (and reads the stand-in) until cond holds.
bool pump_with(LobbyStandin& st, const std::function<bool()>& cond, int timeout_ms) {
  const uint64_t end = standin_now_ms() + uint64_t(timeout_ms);
  while (standin_now_ms() < end) {
    st.wait("\x01", nullptr, 5);  // pumps and reads for 5 ms
    if (cond()) return true;
  }
  return cond();
}

// A direct path on loopback, or the relay should the probe have fallen
// back to it on a busy machine.
bool path_report(const nlohmann::json& j) {
  return j.value("op", "") == "path_report" && (j.value("path", "") == "direct" || j.value("path", "") == "relay");
}
bool latency_report(const nlohmann::json& j) {
  return j.value("op", "") == "signal" && j.value("type", 0) == 102 && j.contains("to_player_id") &&
         j.value("to_player_id", "x").empty();
}

}  // namespace

// The host runs here, the guest in a lobby_peer process; both reach the
// stand-in, which seats them in one room and relays their signals. They
// live in a fresh namespace whose loopback also carries 10.77.0.1, the
// first local address the probes bind.
TEST(LobbyIceRtt, HostAndGuestProcessesMeasureReportAndSendPathReportsEveryTenSeconds) {
  in_private_namespace([] {
    s_clock_jump = 0;
    lobby_set_clock_for_test(jumping_ms, nullptr);
    psx_lobby_set_public_stun_host("127.0.0.1");
    lobby_client_reset_keep_identity();
    LobbyStandin st;
    ASSERT_TRUE(st.start("ws"));
    ASSERT_TRUE(st.command("fullhex"));
    ASSERT_EQ(psx_lobby_connect(st.url().c_str()), 0);
    ASSERT_TRUE(st.wait("open 1", nullptr, 30000));
    ASSERT_TRUE(pump_until([] { return g_lc.upgraded != 0; }));
    PeerProcess guest;
    ASSERT_TRUE(guest.start({"ice", st.url(), "90000"}, 120000));
    ASSERT_TRUE(st.wait("open 2", nullptr, 20000)) << guest.output();
    ASSERT_TRUE(st.command("relay 1 p-host"));
    ASSERT_TRUE(st.command("relay 2 p-g"));
    auto to = [&](int cid, const std::string& t) {
      ASSERT_TRUE(st.command("textto " + std::to_string(cid) + " " + to_hex(t)));
    };
    // The host's room port on loopback: the guest's waiting-room UDP probe
    // pings it, the ICE probes go their own way.
    const std::string room_ep = "127.0.0.1:" + std::to_string(vask_test::free_port());
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "%s", room_ep.c_str());
    const std::string slots = R"("slots":[{"slot":0,"player_id":"p-host"},{"slot":1,"player_id":"p-g"}])";
    to(1, R"({"op":"welcome","player_id":"p-host"})");
    to(1, R"({"op":"created","lobby_id":"L1","host_endpoint":")" + room_ep + "\"," + slots + "}");
    to(2, R"({"op":"welcome","player_id":"p-g"})");
    to(2, R"({"op":"joined","lobby_id":"L1","host_player_id":"p-host","host_endpoint":")" + room_ep + "\"," + slots +
              "}");
    ASSERT_TRUE(pump_with(st, [] { return g_lc.in_room && g_lc.member_count == 2; }, 30000));
    // Without credentials both ask for them (once) and wait.
    auto asks = [](const nlohmann::json& j) { return j.value("op", "") == "get_turn_credentials"; };
    ASSERT_TRUE(pump_with(st, [&] { return sent_by(st, 1, asks) >= 1 && sent_by(st, 2, asks) >= 1; }, 30000));
    pump_with(st, [] { return false; }, 200);
    EXPECT_EQ(sent_by(st, 1, asks), 1);
    EXPECT_EQ(lobby_ice_rtt_open_for_test(), 0);
    // The guest's probe opens first and waits for the host's description.
    vask_ice_test::Coturn turn;
    ASSERT_TRUE(turn.start()) << "coturn (turnserver) is needed";
    const std::string creds = R"({"op":"turn_credentials","ok":true,"stun_host":"127.0.0.1","stun_port":)" +
                              std::to_string(turn.port) + R"(,"turn_host":"127.0.0.1","turn_port":)" +
                              std::to_string(turn.port) + R"(,"username":")" + vask_ice_test::Coturn::kUser +
                              R"(","password":")" + vask_ice_test::Coturn::kPass + R"(","ttl_secs":600})";
    to(2, creds);
    ASSERT_TRUE(pump_with(st, [&] { return guest.has("ICE RTT probe start (controlling=0 force_relay=0)"); }, 30000))
        << guest.output();
    to(1, creds);
    ASSERT_TRUE(pump_with(st, [] { return lobby_ice_rtt_open_for_test() == 1; }, 30000));
    // The host pings over ICE and stores the guest's latency; the guest
    // answers. Each side reports the path once it is known, and the guest
    // reports its UDP measurement of the host to everyone.
    uint64_t first_report_seen = 0;
    const bool measured = pump_with(st,
                                    [&] {
                                      if (!first_report_seen && sent_by(st, 1, path_report) >= 1)
                                        first_report_seen = standin_now_ms();
                                      return psx_lobby_member_latency_ms(1) >= 0 && first_report_seen &&
                                             sent_by(st, 2, path_report) >= 1 && sent_by(st, 2, latency_report) >= 1;
                                    },
                                    40000);
    ASSERT_TRUE(measured) << guest.output();
    EXPECT_TRUE(guest.has("latency 0 ")) << guest.output();
    EXPECT_EQ(psx_lobby_member_latency_ms(0), -1);  // the host's own seat
    // One report until 10 s have passed on the host's clock, then another.
    pump_with(st, [] { return false; }, 300);
    if (standin_now_ms() - first_report_seen < 9000) {
      EXPECT_EQ(sent_by(st, 1, path_report), 1);
    }
    const int before_jump = sent_by(st, 1, path_report);
    s_clock_jump += 10000;
    EXPECT_TRUE(pump_with(st, [&] { return sent_by(st, 1, path_report) == before_jump + 1; }, 30000));

    // A launch closes the probe; a consumed launch and the return to the
    // waiting room open it again.
    to(1, R"({"op":"launch","transport":"ice",)" + slots + "}");
    ASSERT_TRUE(pump_with(st, [] { return psx_lobby_launch_pending() == 1; }, 30000)) << g_lc.join.last_error;
    EXPECT_EQ(lobby_ice_rtt_open_for_test(), 0);
    pump_with(st, [] { return false; }, 100);
    EXPECT_EQ(lobby_ice_rtt_open_for_test(), 0);
    psx_lobby_clear_launch_pending();
    pump_with(st, [] { return false; }, 100);
    EXPECT_EQ(lobby_ice_rtt_open_for_test(), 0);  // still launched
    psx_lobby_resume_waiting_room_rtt();
    EXPECT_TRUE(pump_with(st, [] { return lobby_ice_rtt_open_for_test() == 1; }, 30000));

    psx_lobby_disconnect();
    EXPECT_EQ(lobby_ice_rtt_open_for_test(), 0);
    lobby_client_reset_keep_identity();
    psx_lobby_set_public_stun_host(nullptr);
    lobby_set_clock_for_test(nullptr, nullptr);
  });
}

// ---- a LAN beacon across a bridge of two namespaces ----------------------------------------

namespace {

PlatProcessResult lobby_peer_in(const vask_ice_test::Namespace& ns, std::vector<std::string> args) {
  std::vector<std::string> argv = ns.exec_prefix();
  argv.push_back(LOBBY_PEER);
  argv.insert(argv.end(), args.begin(), args.end());
  PlatProcessResult r;
  if (!plat_process_run(argv, {}, 300000, &r)) r.exit_code = -2;
  return r;
}

}  // namespace

// One process hosts a room on 192.168.77.2:7777 and its latency stages
// publish the room's beacon; another, browsing a list that names the room
// with no endpoint at all, hears the beacon and measures the room through it.
TEST(LobbyLanBeaconBridge, AHostedRoomsBeaconIsListedAndMeasuredInAnotherNamespace) {
  using vask_ice_test::Namespace;
  Namespace bridge("b"), pub("p"), lis("l");
  ASSERT_TRUE(bridge.made && pub.made && lis.made) << "network namespaces (iproute2, root) are needed";
  ASSERT_TRUE(bridge.in({"link", "add", "br0", "type", "bridge"}));
  ASSERT_TRUE(bridge.in({"addr", "add", "192.168.77.1/24", "dev", "br0"}));
  ASSERT_TRUE(bridge.in({"link", "set", "br0", "up"}));
  struct End {
    Namespace* ns;
    const char* peer;
    const char* addr;
  };
  for (const End& e : {End{&pub, "bp", "192.168.77.2/24"}, End{&lis, "bl", "192.168.77.3/24"}}) {
    ASSERT_TRUE(e.ns->in({"link", "set", "lo", "up"}));
    ASSERT_TRUE(e.ns->in({"link", "add", "v0", "type", "veth", "peer", "name", e.peer, "netns", bridge.name}));
    ASSERT_TRUE(e.ns->in({"addr", "add", e.addr, "dev", "v0"}));
    ASSERT_TRUE(e.ns->in({"link", "set", "v0", "up"}));
    ASSERT_TRUE(e.ns->in({"route", "add", "default", "via", "192.168.77.1"}));
    ASSERT_TRUE(bridge.in({"link", "set", e.peer, "master", "br0"}));
    ASSERT_TRUE(bridge.in({"link", "set", e.peer, "up"}));
  }
  auto listed = std::async(std::launch::async, [&] { return lobby_peer_in(lis, {"beacon-browse", "room-77", "15000"}); });
  const PlatProcessResult h = lobby_peer_in(pub, {"beacon-host", "room-77", "192.168.77.2:7777", "6000"});
  const PlatProcessResult l = listed.get();
  EXPECT_EQ(h.exit_code, 0) << h.output;
  EXPECT_NE(h.output.find("psx_lobby: LAN beacon publish room-77 \xe2\x86\x92 192.168.77.2:7777"), std::string::npos)
      << h.output;
  ASSERT_EQ(l.exit_code, 0) << l.output << "\n----\n" << h.output;
  EXPECT_NE(l.output.find("beacon room-77 192.168.77.2:7777"), std::string::npos) << l.output;
  EXPECT_NE(l.output.find("rtt "), std::string::npos) << l.output;
}
