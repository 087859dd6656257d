// Lobby latency, advertisement and beacons (see lobby_latency.h).
#include "net/lobby/lobby_latency.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_clock.h"
#include "net/lobby/lobby_json.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/lobby_signal.h"
#include "net/vask/vask_address.h"
#include "net/vask/vask_ice.h"
#include "net/vask/vask_lan_beacon.h"
#include "net/vask/vask_rtt_probe.h"
#include "net/vask/vask_stun.h"

namespace {

// Limit on the pings of one run over all rooms; rooms reached after it is used up are not measured
// in that run.
constexpr int kListPings = 160;
constexpr int kListCandidates = 5;
// Time a run waits for answers, counted from when its pings have been sent.
constexpr uint64_t kListRunMs = 1500;
constexpr uint64_t kRoomPingMs = 2500;

// One-shot request, cleared by the call that takes it.
int s_list_rtt_on_next_list = 0;

// The waiting-room UDP probe toward the room's peer.
vask_rtt_probe* s_rtt_probe = nullptr;
// 0 makes the next ping due at once.
uint64_t s_next_ping_ms = 0;

// The room-list measurement: one unbound probe, one pending entry per ping.
vask_rtt_probe* s_list_probe = nullptr;
int s_list_active = 0;
int s_list_pend_count = 0;
// Entry i of these three arrays describes one ping: whether it is still awaited, the time stamp
// its answer brings back, and the row of g_lc.list it measures.
int s_list_pend_active[kListPings];
uint64_t s_list_sent_ts[kListPings];
int s_list_lobby_idx[kListPings];
uint64_t s_list_deadline_ms = 0;

// The host endpoint advertisement. STUN discovery (up to four attempts of
// up to a second each) runs on a worker so the pump never waits on it; the
// pump applies the result of the worker of the current generation only.
int s_adv_state = 0;  // 0 idle, 1 pending, 2 done
// Until this time an armed advertisement waits for the TURN credentials, which may name the
// lobby's STUN server.
uint64_t s_adv_deadline_ms = 0;
std::string s_public_stun_host;
// Shared by the worker and the pump, with mu guarding every other field. Each side holds a shared
// pointer, so the job lives until the later of the two lets go.
struct AdvJob {
  std::mutex mu;
  int done = 0;
  int code = 0;
  char result[64] = "";  // a public endpoint, or empty
};
std::shared_ptr<AdvJob> s_adv_job;

// LAN beacons: the hosted room's publisher, the browsing side's listener.
vask_lan_beacon* s_beacon_pub = nullptr;
vask_lan_beacon* s_beacon_listen = nullptr;

// The waiting-room ICE probe toward one member, its status line and the
// path class last reported to the server.
constexpr uint64_t kIceStatusLogMs = 3000;
constexpr uint64_t kPathReportMs = 10000;
vask_ice_rtt* s_ice_rtt = nullptr;
char s_ice_rtt_peer_id[40] = "";
int s_ice_rtt_force_relay = 0;
uint64_t s_ice_rtt_last_log_ms = 0;
char s_ice_path_reported[16] = "";
uint64_t s_ice_path_report_ms = 0;  // never 0 once set
int s_last_report = -1;             // the last ICE latency a guest reported to the room

// Ends a run and closes its probe. Times already written to the room list stay.
void list_clear() {
  vask_rtt_probe_close(&s_list_probe);
  s_list_active = 0;
  s_list_pend_count = 0;
  std::memset(s_list_pend_active, 0, sizeof s_list_pend_active);
  s_list_deadline_ms = 0;
}

int parse_quad(const char* ep, uint32_t* addr) {
  int q[4], port;
  const char* p = ep;
  for (int i = 0; i < 4; i++) {
    char* end = nullptr;
    // strtol would accept leading spaces and a sign, so each part must begin with a digit.
    if (*p < '0' || *p > '9') return 0;
    const long v = std::strtol(p, &end, 10);
    if (v > 255 || *end != (i < 3 ? '.' : ':')) return 0;
    q[i] = int(v);
    p = end + 1;
  }
  char* end = nullptr;
  port = int(std::strtol(p, &end, 10));
  if (end == p || *end || port < 1 || port > 65535) return 0;
  *addr = uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | uint32_t(q[3]);
  return 1;
}

bool private_addr(uint32_t a) {
  // The private ranges 10/8, 172.16/12 and 192.168/16. The middle test compares the top 12 bits:
  // 172.16 to 172.31 all give 0xAC1.
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

// The first member with an id other than the local player (the first with
// an id when the local id is empty).
const PsxLobbyMember* measured_member() {
  for (int i = 0; i < g_lc.member_count; i++) {
    const PsxLobbyMember& m = g_lc.members[i];
    if (!m.player_id[0]) continue;
    if (g_lc.local_player_id[0] && !std::strcmp(m.player_id, g_lc.local_player_id)) continue;
    return &m;
  }
  return nullptr;
}

// An endpoint known from several sources is kept once, at its first position, so it uses one ping;
// past the fifth, candidates are ignored.
void add_candidate(char cands[kListCandidates][64], int* n, const char* ep) {
  if (*n >= kListCandidates || !ep || !ep[0]) return;
  for (int i = 0; i < *n; i++)
    if (!std::strcmp(cands[i], ep)) return;
  std::snprintf(cands[(*n)++], 64, "%s", ep);
}

void beacon_listen_ensure() {
  if (!s_beacon_listen) vask_lan_beacon_listen_open(&s_beacon_listen, kVaskLanBeaconPort);
}

// Drains the answers received so far and ends the run when no ping is awaited or its time is up.
// Rooms that did not answer keep their old value.
void list_collect() {
  if (!s_list_active) return;
  uint32_t rtt = 0;
  uint64_t ts = 0;
  while (s_list_probe && vask_rtt_probe_pump_ex(s_list_probe, &rtt, &ts) == 1) {
    for (int i = 0; i < s_list_pend_count; i++) {
      // The time stamp ties an answer to its ping; one that matches no awaited entry is ignored.
      if (!s_list_pend_active[i] || s_list_sent_ts[i] != ts) continue;
      const int room = s_list_lobby_idx[i];
      // The row is checked against the present list, which may have become shorter since the ping.
      // Only a row without a time is filled, so the first answer wins.
      if (room >= 0 && room < g_lc.list_count && g_lc.list[room].rtt_ms < 0) g_lc.list[room].rtt_ms = int(rtt);
      // One answer settles the room: pings to its other candidates are no longer awaited.
      for (int j = 0; j < s_list_pend_count; j++)
        if (s_list_lobby_idx[j] == room) s_list_pend_active[j] = 0;
      break;
    }
  }
  int any = 0;
  for (int i = 0; i < s_list_pend_count; i++) any |= s_list_pend_active[i];
  if (!any || lobby_mono_ms() >= s_list_deadline_ms) list_clear();
}

// Pump stage 9b: the hosted room's beacon, or the browsing side's listener.
void beacon_stage() {
  if (g_lc.is_host && g_lc.in_room) {
    // A launching room is no longer offered on the LAN.
    if (g_lc.launch_pending) {
      vask_lan_beacon_close(&s_beacon_pub);
      return;
    }
    // Tried at each pump while no publisher is open, so a failed open is repeated.
    if (!s_beacon_pub) lobby_lan_beacon_publish_update();
    if (s_beacon_pub) vask_lan_beacon_publish_tick(s_beacon_pub);
    return;
  }
  vask_lan_beacon_close(&s_beacon_pub);
  beacon_listen_ensure();
  if (!s_beacon_listen) return;
  // A newly heard beacon can supply an address for a room that had no time yet. A run in progress
  // is left alone, because starting another would discard its pings.
  if (vask_lan_beacon_listen_pump(s_beacon_listen) > 0 && g_lc.list_count > 0 && !s_list_active) {
    for (int i = 0; i < g_lc.list_count; i++)
      if (g_lc.list[i].rtt_ms < 0) {
        lobby_list_rtt_start(0);
        break;
      }
  }
}

bool loopback_form(const char* ep) {
  return !std::strncmp(ep, "127.", 4) || !std::strncmp(ep, "::1:", 4) || !std::strcmp(ep, "::1") ||
         !std::strcmp(ep, "localhost") || !std::strncmp(ep, "localhost:", 10);
}

// Completes the advertisement, by beacon and, when an endpoint is known, by a message to the
// server. State 2 is set either way, so adv_stage does not run it again.
void adv_finish() {
  lobby_lan_beacon_publish_update();
  s_adv_state = 2;
  if (!g_lc.join.host_endpoint[0]) return;
  char esc[kLobbyEscName], text[256];
  json_escape(g_lc.join.host_endpoint, esc, sizeof esc);
  std::snprintf(text, sizeof text, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", esc);
  lobby_send(text);
  std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", g_lc.join.host_endpoint);
}

// The worker: four attempts, 1 and 3 bound to the local bind endpoint, 2
// and 4 to the any-address on its port; 1 and 2 ask the lobby's STUN
// server when it names one, 3 and 4 the public one.
void adv_worker(std::shared_ptr<AdvJob> job, std::string bind, int port, std::string lobby_stun, int lobby_stun_port,
                std::string public_stun) {
  // Holds the outcome of the latest attempt: -1 when the mapping was not public, otherwise the
  // discovery's own error.
  int code = -1;
  char out[64] = "";
  for (int attempt = 1; attempt <= 4; attempt++) {
    vask_external_ipv4_config cfg;
    vask_external_ipv4_config_init(&cfg);
    cfg.timeout_ms = kVaskStunMaxTimeoutMs;
    // Set first so that the lobby's server can replace it in attempts 1 and 2. When the lobby
    // names none, all four attempts ask the public server.
    if (!public_stun.empty()) cfg.server_host = public_stun.c_str();
    const bool lobby_server = attempt <= 2 && !lobby_stun.empty();
    if (lobby_server) {
      cfg.server_host = lobby_stun.c_str();
      cfg.server_port = uint16_t(lobby_stun_port);
    }
    char any[32];
    std::snprintf(any, sizeof any, "0.0.0.0:%d", port);
    const char* b = attempt % 2 ? bind.c_str() : any;
    out[0] = 0;
    const int r = vask_external_udp_endpoint_discover(&cfg, b, out, sizeof out);
    // Only a public address ends the search; a private mapping would be of no use to players
    // elsewhere, so the next attempt follows.
    if (r == 0 && endpoint_is_public_ipv4(out)) {
      // The lock is taken only to hand over the result, never during discovery, so the pump does
      // not wait for the network when it looks at the job.
      std::lock_guard<std::mutex> lock(job->mu);
      std::snprintf(job->result, sizeof job->result, "%s", out);
      job->code = 0;
      job->done = 1;
      return;
    }
    if (r == 0) {
      std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) \xe2\x80\x94 retrying\n", out, b,
                   lobby_server ? lobby_stun.c_str() : "(default)");
      code = -1;
    } else {
      code = r;
    }
  }
  std::lock_guard<std::mutex> lock(job->mu);
  // The result stays empty here, which tells the pump to keep the endpoint it has.
  job->code = code;
  job->done = 1;
}

// Pump stage 9a: the host endpoint advertisement.
void adv_stage() {
  if (s_adv_state != 1) return;
  // Leaving the room, losing the host role or launching cancels the advertisement, along with any
  // discovery under way.
  if (!g_lc.is_host || !g_lc.in_room || g_lc.launch_pending) {
    lobby_host_adv_disarm();
    return;
  }
  if (s_adv_job) {
    // This local reference keeps the job, and the mutex locked through it, alive when s_adv_job is
    // reset below.
    std::shared_ptr<AdvJob> job = s_adv_job;
    std::lock_guard<std::mutex> lock(job->mu);
    if (!job->done) return;
    s_adv_job.reset();
    if (job->result[0]) {
      std::snprintf(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, "%s", job->result);
    } else {
      const char* ep = g_lc.join.host_endpoint;
      std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) \xe2\x80\x94 keeping %s%s\n", job->code,
                   ep[0] ? ep : "(none)", endpoint_is_public_ipv4(ep) ? "" : " (use LAN beacon for local list RTT)");
    }
    // The worker is done with the room's port, so the waiting-room probe closed before discovery
    // can open again.
    lobby_rtt_ensure();
    adv_finish();
    return;
  }
  // When the server relays the input no host endpoint is advertised, and the stage counts as done.
  if (using_server_input_relay()) {
    s_adv_state = 2;
    return;
  }
  if (!g_lc.turn.valid && lobby_mono_ms() < s_adv_deadline_ms) return;
  if (!g_lc.local_bind[0]) {
    s_adv_state = 2;
    return;
  }
  // A loopback endpoint is advertised as it stands, without asking a STUN server.
  if (g_lc.join.host_endpoint[0] && loopback_form(g_lc.join.host_endpoint)) {
    adv_finish();
    return;
  }
  // The attempts bind the room's endpoint: the waiting-room probe lets go.
  vask_rtt_probe_close(&s_rtt_probe);
  // Without a colon rfind's result turns negative here and the port reads 0; a port outside 1 to
  // 65535 then becomes 7777.
  const int c = int(std::string(g_lc.local_bind).rfind(':'));
  int port = c >= 0 ? std::atoi(g_lc.local_bind + c + 1) : 0;
  if (port < 1 || port > 65535) port = 7777;
  std::string lobby_stun;
  int lobby_stun_port = 0;
  if (g_lc.turn.valid && g_lc.turn.stun_host[0]) {
    lobby_stun = g_lc.turn.stun_host;
    // 3478 is the standard STUN port, used when the server states none.
    lobby_stun_port = g_lc.turn.stun_port < 1 ? 3478 : g_lc.turn.stun_port;
  }
  s_adv_job = std::make_shared<AdvJob>();
  // The worker gets copies of all it needs, because g_lc and the statics belong to the pump's
  // thread. It is detached, so nothing waits for it when the room closes.
  std::thread(adv_worker, s_adv_job, std::string(g_lc.local_bind), port, lobby_stun, lobby_stun_port,
              s_public_stun_host)
      .detach();
}

// Pump stage 9c: the waiting-room UDP probe.
void room_probe_stage() {
  if (s_adv_job) return;  // discovery holds the room's port
  // Outside a waiting room, or when the server relays input, the probe gives up its socket.
  if (!g_lc.in_room || g_lc.launch_pending || g_lc.launched || using_server_input_relay()) {
    vask_rtt_probe_close(&s_rtt_probe);
    return;
  }
  lobby_rtt_ensure();
  if (!s_rtt_probe) return;
  uint32_t rtt = 0;
  while (vask_rtt_probe_pump(s_rtt_probe, &rtt) == 1) {
    const PsxLobbyMember* peer = measured_member();
    // The probe has one peer and its answers name no member, so each time is credited to the first
    // other member.
    if (peer) lobby_rtt_store_for_peer(peer->player_id, int(rtt));
    // Guests report what they measured to the room; the host only stores its own.
    if (!g_lc.is_host) {
      char text[16];
      std::snprintf(text, sizeof text, "%d", int(rtt));
      psx_lobby_send_signal(kSignalLatencyReport, 0, text);
    }
  }
  const uint64_t now = lobby_mono_ms();
  // While no peer is known the due time does not move, so the first ping leaves as soon as there
  // is one.
  if (now >= s_next_ping_ms && vask_rtt_probe_peer_known(s_rtt_probe)) {
    vask_rtt_probe_ping(s_rtt_probe);
    s_next_ping_ms = now + kRoomPingMs;
  }
}


// The probe's state of the ICE path: "direct", "relay", "fail" or none.
const char* path_class(const char* path) {
  if (!std::strcmp(path, "host") || !std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "direct";
  if (!std::strcmp(path, "relay")) return "relay";
  if (!std::strcmp(path, "failed")) return "fail";
  return nullptr;
}

// Pump stage 9d: the waiting-room ICE probe.
void ice_probe_stage() {
  if (!g_lc.in_room || g_lc.launch_pending || g_lc.launched || g_lc.member_count < 2) {
    lobby_ice_rtt_close();
    return;
  }
  const PsxLobbyMatchCaps& caps = g_lc.match_caps;
  if (caps.valid && caps.relay_host && caps.relay_via_ice) {  // the host ICE hub measures instead
    lobby_ice_rtt_close();
    return;
  }
  const PsxLobbyTurnCredentials turn = psx_lobby_turn_credentials();
  if (!turn.valid) {
    // Asked for only while no request is marked as made, since this stage runs at every pump.
    if (!g_lc.turn_requested && psx_lobby_connected()) psx_lobby_request_turn_credentials();
    return;
  }
  const int force_relay = caps.valid ? (caps.force_turn ? 1 : 0) : 0;
  const PsxLobbyMember* peer = measured_member();
  if (!peer) {
    lobby_ice_rtt_close();
    return;
  }
  psx_lobby_set_ice_signal_accept(1);
  // A probe serves one member in one relay mode; when either changes it is closed and built anew.
  if (!s_ice_rtt || std::strcmp(s_ice_rtt_peer_id, peer->player_id) != 0 || s_ice_rtt_force_relay != force_relay) {
    lobby_ice_rtt_close();
    // Signals queued for the former probe would mislead the new one.
    psx_lobby_clear_signals();
    // Needed again because lobby_ice_rtt_close has just switched acceptance off.
    psx_lobby_set_ice_signal_accept(1);
    VaskIceConfig cfg{};
    if (turn.stun_host[0]) {
      cfg.stun_host = turn.stun_host;
      cfg.stun_port = uint16_t(turn.stun_port < 1 ? 3478 : turn.stun_port);
    } else {
      cfg.stun_host = s_public_stun_host.empty() ? kVaskDefaultStunHost : s_public_stun_host.c_str();
      cfg.stun_port = kVaskDefaultStunPort;
    }
    // TURN is configured only when host, user name and password are all present.
    const bool have_turn = turn.turn_host[0] && turn.username[0] && turn.password[0];
    if (have_turn) {
      cfg.turn_host = turn.turn_host;
      cfg.turn_port = uint16_t(turn.turn_port < 1 ? 3478 : turn.turn_port);
      cfg.turn_username = turn.username;
      cfg.turn_password = turn.password;
    }
    // Leaves without a probe, so the next pump comes through here again and can start once usable
    // credentials have arrived.
    if (force_relay && !have_turn) return;  // relay-only needs a TURN server
    cfg.force_relay = uint8_t(force_relay);
    cfg.gather_early = uint8_t(g_lc.is_host ? 1 : 0);  // the host pings
    vask_local_address local[1] = {};
    if (vask_ipv4_enumerate(local, 1) > 0) cfg.bind_address = local[0].address;
    cfg.local_port = 0;
    if (vask_ice_rtt_open(&s_ice_rtt, &cfg, lobby_ice_rtt_emit, nullptr) != 0) {
      s_ice_rtt = nullptr;
      return;
    }
    // Recorded only after a successful open; these two values decide at later pumps whether the
    // probe still fits.
    std::snprintf(s_ice_rtt_peer_id, sizeof s_ice_rtt_peer_id, "%s", peer->player_id);
    s_ice_rtt_force_relay = force_relay;
    std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", g_lc.is_host ? 1 : 0,
                 force_relay);
  }
  // The member's signals reach the probe as the remote side's.
  int type = 0, flag = 0;
  static char text[kVaskIceSignalTextBytes];
  while (psx_lobby_poll_signal(&type, &flag, text, int(sizeof text))) {
    static vask_ice_signal sig;
    // Types 1 and 3 become 2 and 4; all others pass unchanged.
    sig.type = type == 1 ? 2 : type == 3 ? 4 : type;
    sig.flag = uint8_t(flag & 0xFF);
    sig.slot = 255;
    std::snprintf(sig.text, sizeof sig.text, "%s", text);
    vask_ice_rtt_push_signal(s_ice_rtt, &sig);
  }
  vask_ice_rtt_pump(s_ice_rtt);
  const int rtt = vask_ice_rtt_ms(s_ice_rtt);
  if (rtt >= 0) {
    lobby_rtt_store_for_peer(s_ice_rtt_peer_id, rtt);
    // This stage runs at every pump, so a guest sends its time only when it differs from the last
    // one sent.
    if (!g_lc.is_host && rtt != s_last_report) {
      char ms[16];
      std::snprintf(ms, sizeof ms, "%d", rtt);
      psx_lobby_send_signal(kSignalLatencyReport, 0, ms);
      s_last_report = rtt;
    }
  }
  char path[16];
  vask_ice_rtt_selected_path(s_ice_rtt, path, sizeof path);
  const uint64_t now = lobby_mono_ms();
  // 0 means nothing logged yet, so a clock reading of 0 is stored as 1.
  if (!s_ice_rtt_last_log_ms || now - s_ice_rtt_last_log_ms >= kIceStatusLogMs) {
    s_ice_rtt_last_log_ms = now ? now : 1;
    std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n", vask_ice_state_name(vask_ice_rtt_state(s_ice_rtt)),
                 path, rtt);
  }
  const char* cls = path_class(path);
  // The path is reported only in a room of exactly two.
  if (!cls || g_lc.member_count != 2) return;
  // Sent at once on a change, otherwise every 10 seconds: "direct" sent at 5000 is repeated from
  // 15000, while "relay" at 6000 goes out immediately.
  if (std::strcmp(cls, s_ice_path_reported) != 0 || !s_ice_path_report_ms || now - s_ice_path_report_ms >= kPathReportMs) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "{\"op\":\"path_report\",\"path\":\"%s\"}", cls);
    lobby_send(msg);
    std::snprintf(s_ice_path_reported, sizeof s_ice_path_reported, "%s", cls);
    s_ice_path_report_ms = now ? now : 1;
    std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", cls);
  }
}

}  // namespace

// Callback through which the ICE probe sends its signals to the room. They are dropped while the
// lobby is disconnected or no room is joined.
void lobby_ice_rtt_emit(const vask_ice_signal* signal, void*) {
  if (!signal || !psx_lobby_connected() || !g_lc.in_room) return;
  psx_lobby_send_signal(signal->type, signal->flag & 0xFF, signal->text);
}

// Forgets everything tied to the probe, so the next one logs and reports afresh. Returns 1 when
// signal acceptance was left on for a match start, else 0.
int lobby_ice_rtt_close() {
  vask_ice_rtt_close(&s_ice_rtt);
  s_ice_rtt_peer_id[0] = 0;
  s_ice_rtt_force_relay = 0;
  s_ice_rtt_last_log_ms = 0;
  s_ice_path_reported[0] = 0;
  s_ice_path_report_ms = 0;
  s_last_report = -1;
  // The match start takes the ring's signals from here on: it stays open.
  const int keep = g_lc.launch_pending || g_lc.launched ? 1 : 0;
  if (!keep) psx_lobby_set_ice_signal_accept(0);
  return keep;
}

void psx_lobby_resume_waiting_room_rtt() {
  // Cleared before the close, which would otherwise see a launched match and leave signal
  // acceptance on.
  g_lc.launched = 0;
  lobby_latency_room_probes_close();
}

void lobby_rtt_ensure() {
  if (!g_lc.in_room || g_lc.launch_pending || g_lc.launched || using_server_input_relay()) {
    vask_rtt_probe_close(&s_rtt_probe);
    return;
  }
  if (!s_rtt_probe) {
    // The host, and the guest of a two-seat room, probe from the endpoint the match will use.
    // Guests of larger rooms pass null, in line with the port 0 that fill_peer_bind_from_join
    // gives them.
    const bool bind = g_lc.local_bind[0] && (g_lc.is_host || g_lc.join.max_slots <= 2);
    if (vask_rtt_probe_open(&s_rtt_probe, bind ? g_lc.local_bind : nullptr) != 0) {
      s_rtt_probe = nullptr;
      return;
    }
  }
  const char* target = nullptr;
  // The derived peer comes first; a guest without one falls back on the host's endpoint. A host
  // that knows no peer sets none and sends no pings yet.
  if (!endpoint_port_is_zero(g_lc.join.peer)) target = g_lc.join.peer;
  else if (!g_lc.is_host && !endpoint_port_is_zero(g_lc.join.host_endpoint)) target = g_lc.join.host_endpoint;
  if (target) vask_rtt_probe_set_peer(s_rtt_probe, target);
}

void lobby_latency_automatch_answer() { lobby_automatch_probe_poll(); }

// The order matters: adv_stage takes the room's port for discovery or frees it before
// room_probe_stage wants it, and beacon_stage may start a list run that list_collect then serves
// in the same pump.
void lobby_latency_pump_tail() {
  adv_stage();
  beacon_stage();
  room_probe_stage();
  ice_probe_stage();
  list_collect();
}

void lobby_latency_close_all() {
  s_list_rtt_on_next_list = 0;
  lobby_host_adv_disarm();
  list_clear();
  vask_rtt_probe_close(&s_rtt_probe);
  s_next_ping_ms = 0;
  lobby_ice_rtt_close();
  vask_lan_beacon_close(&s_beacon_pub);
  vask_lan_beacon_close(&s_beacon_listen);
}

void lobby_latency_members_reset() {
  // -1 stands for not measured, below every real time, so the first one stored replaces it.
  for (int& ms : g_lc.member_latency_ms) ms = -1;
  s_next_ping_ms = 0;
}

void lobby_latency_room_probes_close() {
  lobby_ice_rtt_close();
  vask_rtt_probe_close(&s_rtt_probe);
  s_next_ping_ms = 0;
}

// Starts the advertisement over, with up to 500 ms for the TURN credentials to arrive. A discovery
// still running loses its claim, and its result is never applied.
void lobby_host_adv_arm() {
  s_adv_state = 1;
  s_adv_deadline_ms = lobby_mono_ms() + 500;
  s_adv_job.reset();
}

void lobby_host_adv_disarm() {
  // A worker still running finishes on its own; its result is dropped.
  s_adv_state = 0;
  s_adv_deadline_ms = 0;
  s_adv_job.reset();
}

int lobby_host_adv_state() { return s_adv_state; }

// Null goes back to the default server. Read when a discovery or ICE probe starts, so one already
// running keeps its server.
void psx_lobby_set_public_stun_host(const char* host) { s_public_stun_host = host ? host : ""; }

void lobby_lan_beacon_publish_update() {
  if (!g_lc.is_host || !g_lc.in_room || g_lc.launch_pending || !g_lc.join.lobby_id[0]) return;
  uint32_t a = 0;
  // Only a private address is published. A bind to the any-address or to loopback tells others on
  // the LAN nothing useful, so the publisher is closed.
  if (!parse_quad(g_lc.local_bind, &a) || a == 0 || !private_addr(a)) {
    vask_lan_beacon_close(&s_beacon_pub);
    return;
  }
  if (!s_beacon_pub && vask_lan_beacon_publish_open(&s_beacon_pub, kVaskLanBeaconPort) != 0) {
    s_beacon_pub = nullptr;
    return;
  }
  if (vask_lan_beacon_publish_set(s_beacon_pub, g_lc.join.lobby_id, g_lc.local_bind, g_lc.game_name) != 0) {
    vask_lan_beacon_close(&s_beacon_pub);
    return;
  }
  std::fprintf(stderr, "psx_lobby: LAN beacon publish %s \xe2\x86\x92 %s\n", g_lc.join.lobby_id, g_lc.local_bind);
}

void lobby_list_rtt_request_next() { s_list_rtt_on_next_list = 1; }

int lobby_list_rtt_take_request() {
  const int r = s_list_rtt_on_next_list;
  s_list_rtt_on_next_list = 0;
  return r;
}

// Replaces any run in progress. With all set, every row is marked unmeasured and pinged anew;
// otherwise only rows without a time are.
void lobby_list_rtt_start(int all) {
  list_clear();
  if (g_lc.list_count <= 0) return;
  beacon_listen_ensure();
  // Beacons already waiting are taken in before the lookups below, so they count in this run.
  if (s_beacon_listen) vask_lan_beacon_listen_pump(s_beacon_listen);
  if (vask_rtt_probe_open(&s_list_probe, nullptr) != 0) {
    s_list_probe = nullptr;
    return;
  }
  if (all)
    for (int i = 0; i < g_lc.list_count; i++) g_lc.list[i].rtt_ms = -1;
  // This machine's private /24 networks, from the first 16 addresses.
  vask_local_address local[16] = {};
  uint32_t nets[8];
  int net_count = 0;
  const int n_local = vask_ipv4_enumerate(local, 16);
  for (int i = 0; i < n_local && i < 16 && net_count < 8; i++) {
    uint32_t a = 0;
    char ep[32];
    // parse_quad insists on a port, so a dummy one is added; only the address is used.
    std::snprintf(ep, sizeof ep, "%.15s:1", local[i].address);
    if (parse_quad(ep, &a) && private_addr(a)) nets[net_count++] = a & 0xFFFFFF00u;
  }
  for (int r = 0; r < g_lc.list_count && s_list_pend_count < kListPings; r++) {
    const PsxLobbyListEntry& e = g_lc.list[r];
    if (!all && e.rtt_ms >= 0) continue;
    char cands[kListCandidates][64];
    int nc = 0;
    char beacon[64] = "";
    if (s_beacon_listen && e.lobby_id[0] && vask_lan_beacon_lookup(s_beacon_listen, e.lobby_id, beacon, sizeof beacon) &&
        !endpoint_port_is_zero(beacon))
      add_candidate(cands, &nc, beacon);
    // The first pass adds addresses on one of this machine's networks, the second the other
    // private ones. As five candidates at most are kept, the likeliest must come first.
    for (int pass = 0; pass < 2; pass++)
      for (int k = 0; k < e.lan_endpoint_count && k < kLobbyMaxLanEndpoints; k++) {
        uint32_t a = 0;
        if (!parse_quad(e.lan_endpoints[k], &a) || !private_addr(a)) continue;
        bool same_net = false;
        for (int j = 0; j < net_count; j++) same_net |= (a & 0xFFFFFF00u) == nets[j];
        if (same_net == (pass == 0)) add_candidate(cands, &nc, e.lan_endpoints[k]);
      }
    // The advertised endpoint comes last, and is left out when the five places are taken.
    if (!endpoint_port_is_zero(e.host_endpoint)) add_candidate(cands, &nc, e.host_endpoint);
    for (int c = 0; c < nc && s_list_pend_count < kListPings; c++) {
      uint64_t ts = 0;
      // One socket serves all targets: the peer is set anew before each ping. A target that fails
      // uses no entry.
      if (vask_rtt_probe_set_peer(s_list_probe, cands[c]) != 0 || vask_rtt_probe_ping_ts(s_list_probe, &ts) != 0)
        continue;
      const int i = s_list_pend_count++;
      s_list_pend_active[i] = 1;
      s_list_sent_ts[i] = ts;
      s_list_lobby_idx[i] = r;
    }
  }
  if (s_list_pend_count > 0) {
    s_list_active = 1;
    s_list_deadline_ms = lobby_mono_ms() + kListRunMs;
  } else {
    // Nothing was sent, so the probe is closed at once and no run is shown as active.
    list_clear();
  }
}

int lobby_list_rtt_active() { return s_list_active; }
int lobby_ice_rtt_open_for_test() { return s_ice_rtt ? 1 : 0; }
int lobby_list_rtt_pings_for_test() { return s_list_pend_count; }
vask_lan_beacon* lobby_lan_beacon_listener_for_test() {
  beacon_listen_ensure();
  return s_beacon_listen;
}

namespace {
int endpoint_port(const char* ep) {
  const char* c = ep ? std::strrchr(ep, ':') : nullptr;
  return c ? std::atoi(c + 1) : 0;
}
}  // namespace

// Player seats are their own index. Spectator seats follow from index 8 wherever the room's
// numbering puts them, so seat base + 1 gives 9. Seats in neither range give -1.
int lobby_seat_latency_index(int seat) {
  if (seat < 0) return -1;
  if (seat <= kLobbyMaxPlayerSeat) return seat;
  const int base = g_lc.join.spectator_slot_base < 1 ? kLobbyDefaultSpectatorBase : g_lc.join.spectator_slot_base;
  if (seat >= base && seat < base + kLobbySpectatorSeats) return 8 + seat - base;
  return -1;
}

int psx_lobby_member_latency_ms(int seat) {
  const int idx = lobby_seat_latency_index(seat);
  if (idx < 0) return -1;
  for (int i = 0; i < g_lc.member_count; i++) {
    const PsxLobbyMember& m = g_lc.members[i];
    // The local player's own seat shows no time, whatever the table holds.
    if (m.slot == seat && g_lc.local_player_id[0] && !std::strcmp(m.player_id, g_lc.local_player_id)) return -1;
  }
  return g_lc.member_latency_ms[idx];
}

// Returns 1 only when the seat's entry was raised; an unknown member or a seat without an index
// gives 0.
int lobby_rtt_store_for_peer(const char* player_id, int ms) {
  if (!player_id || !player_id[0]) return 0;
  for (int i = 0; i < g_lc.member_count; i++) {
    const PsxLobbyMember& m = g_lc.members[i];
    if (std::strcmp(m.player_id, player_id) != 0) continue;
    const int idx = lobby_seat_latency_index(m.slot);
    if (idx < 0) return 0;
    // An entry only grows until the table is reset: the worst round trip
    // seen is the one the seat list shows.
    if (ms <= g_lc.member_latency_ms[idx]) return 0;
    g_lc.member_latency_ms[idx] = ms;
    return 1;
  }
  return 0;
}

namespace {
// "a.b.c.d:port" with port 1..65535 into its four numbers: 1, else 0.
int parse_ipv4_endpoint(const char* ep, int q[4], int* port) {
  if (!ep) return 0;
  const char* p = ep;
  for (int i = 0; i < 4; i++) {
    if (*p < '0' || *p > '9') return 0;
    int v = 0, digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      // At most three digits, which also keeps v from overflowing.
      if (++digits > 3) return 0;
    }
    if (v > 255) return 0;
    q[i] = v;
    if (*p++ != (i < 3 ? '.' : ':')) return 0;
  }
  if (*p < '0' || *p > '9') return 0;
  long v = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (++digits > 5) return 0;
  }
  // The text must end right after the port; anything trailing refuses it.
  if (*p || v < 1 || v > 65535) return 0;
  *port = int(v);
  return 1;
}
}  // namespace

// Refuses what the open internet cannot reach as one host: 0.x, loopback, link-local, the private
// ranges, and everything from 224 up. 172.15.x passes, 172.16.x does not.
int endpoint_is_public_ipv4(const char* ep) {
  int q[4], port;
  if (!parse_ipv4_endpoint(ep, q, &port)) return 0;
  if (q[0] == 0 || q[0] >= 224 || q[0] == 10 || q[0] == 127) return 0;
  if (q[0] == 169 && q[1] == 254) return 0;
  if (q[0] == 172 && q[1] >= 16 && q[1] <= 31) return 0;
  if (q[0] == 192 && q[1] == 168) return 0;
  return 1;
}

int endpoint_port_is_zero(const char* ep) {
  const char* c = ep ? std::strrchr(ep, ':') : nullptr;
  // A null text, a missing colon and an empty or non-numeric port count as zero too, so callers
  // need only this test before using an endpoint.
  return !c || !c[1] || std::atoi(c + 1) == 0 ? 1 : 0;
}

int using_server_input_relay() {
  const PsxLobbyJoinInfo& j = g_lc.join;
  // A hosted or ICE transport rules the server's relay out, even when the match asks for it.
  if (j.transport_host || j.transport_ice) return 0;
  if (g_lc.match_caps.valid && g_lc.match_caps.force_input_relay) return 1;
  // Both endpoints the same address: the server relays input for the room.
  return endpoint_port(j.host_endpoint) != 0 && endpoint_port(j.guest_endpoint) != 0 &&
                 !std::strcmp(j.host_endpoint, j.guest_endpoint) &&
                 (!g_lc.local_bind[0] || std::strcmp(g_lc.local_bind, j.host_endpoint) != 0)
             ? 1
             : 0;
}
