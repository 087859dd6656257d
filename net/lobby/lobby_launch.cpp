// Launch and signal messages (see lobby_launch.h).
#include "net/lobby/lobby_launch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_handoff.h"
#include "net/lobby/lobby_latency.h"
#include "net/lobby/lobby_signal.h"
#include "net/vask/vask_host_ice.h"
#include "runtime/platform/platform_crypto.h"

namespace {

constexpr int kSignalProbeA = 100;  // waiting-room probe types the client ignores here
constexpr int kSignalProbeB = 101;
constexpr int kMaxLatencyMs = 60000;

// The printf format attribute lets the compiler check each call's arguments against its format
// string. Output goes to stderr, and callers supply their own newline.
void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// True for the 10/8, 172.16/12 and 192.168/16 ranges, so 172.31 is in and 172.32 is out. The
// trailing %c catches leftovers: a plain dotted quad yields 4 conversions, while anything after
// it, such as a port, yields 5 and fails. Loopback is not private here; the next function covers
// it.
bool is_private_v4(const char* h) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(h, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return false;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool is_loopback_name(const char* h) { return !std::strncmp(h, "127.", 4) || !std::strcmp(h, "::1") || !std::strcmp(h, "localhost"); }

// Port after the last colon. A missing colon and a non-numeric port both give 0, which the callers
// below treat as having no usable endpoint.
int endpoint_port(const char* ep) {
  const char* c = std::strrchr(ep, ':');
  return c ? std::atoi(c + 1) : 0;
}

// A relay endpoint the server reports from its own side (its loopback, or
// a private address) is rewritten to an address this client can reach.
void rewrite_relay_endpoint(char* ep, size_t size) {
  const char* colon = std::strrchr(ep, ':');
  if (!colon) return;
  char host[128];
  const size_t hl = size_t(colon - ep);
  if (hl >= sizeof host) return;
  std::memcpy(host, ep, hl);
  host[hl] = 0;
  char* end = nullptr;
  const long port = std::strtol(colon + 1, &end, 10);
  // The whole remainder must be a number from 1 to 65535; otherwise the endpoint stays exactly as
  // the server sent it.
  if (!end || *end || port < 1 || port > 65535) return;
  // A host already in a private range is kept. Only loopback, public addresses and names go on to
  // the choice below.
  if (is_private_v4(host)) return;
  const char* repl = nullptr;
  // A private or loopback peer address wins and replaces even a public relay host. Otherwise only
  // a loopback relay host is replaced, by the configured lobby host, provided that is not loopback
  // too. With neither case met, repl stays null and nothing changes.
  if (g_lc.peer_address[0] && (is_private_v4(g_lc.peer_address) || is_loopback_name(g_lc.peer_address)))
    repl = g_lc.peer_address;
  else if (is_loopback_name(host) && g_lc.host[0] && !is_loopback_name(g_lc.host))
    repl = g_lc.host;
  if (!repl || !std::strcmp(repl, host)) return;
  char out[256];
  const int n = std::snprintf(out, sizeof out, "%s:%ld", repl, port);
  // n excludes the terminator, so it must be strictly below size for the copy of n + 1 bytes to
  // fit. A result that is too long leaves the old endpoint whole rather than cut.
  if (n < 1 || n > 63 || size_t(n) >= size) return;
  log_line("psx_lobby: relay_endpoint %s \xe2\x86\x92 %s (WS peer/host)\n", ep, out);
  std::memcpy(ep, out, size_t(n) + 1);
}

void member_label(const PsxLobbyMember& m, char* out, size_t size) {
  std::snprintf(out, size, "%s", m.display_name[0] ? m.display_name : m.player_id);
}

// The ICE hub hand-over of a launch carried over ICE: 0 stashed, -1 with
// the stash's error text set.
int prepare_ice_stash() {
  lobby_ice_stash_prepare(g_lc.is_host);
  vask_host_ice* hub = lobby_host_ice();
  char err[200];
  if (!hub) {
    lobby_ice_stash_fail("no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    return -1;
  }
  if (!g_lc.is_host) {
    // An empty host id gives a null agent and so takes the same failure path as a host that is not
    // connected.
    vask_ice_agent* a = g_lc.host_player_id[0] ? vask_host_ice_take_completed(hub, g_lc.host_player_id) : nullptr;
    if (!a) {
      lobby_ice_stash_fail("this client is not connected to the host over ICE");
      return -1;
    }
    lobby_ice_stash_set_guest(a);
    lobby_ice_stash_commit();
    return 0;
  }
  // Every guest must be connected before any agent leaves the hub.
  int guests = 0;
  // This pass only checks. If the third guest is not connected, the agents of the first two are
  // still in the hub when the launch is refused.
  for (int i = 0; i < g_lc.member_count; ++i) {
    const PsxLobbyMember& m = g_lc.members[i];
    if (!std::strcmp(m.player_id, g_lc.local_player_id)) continue;
    char who[64];
    member_label(m, who, sizeof who);
    if (m.is_spectator) {
      std::snprintf(err, sizeof err, "\"%s\" is a spectator; spectators are not on the ICE host-relay path", who);
      lobby_ice_stash_fail(err);
      return -1;
    }
    // Counting before comparing admits exactly kLobbyIceStashSeats guests; the next one fails.
    if (++guests > kLobbyIceStashSeats) {
      lobby_ice_stash_fail("too many guests for the ICE hub");
      return -1;
    }
    if (!vask_host_ice_peer_completed(hub, m.player_id)) {
      std::snprintf(err, sizeof err, "\"%s\" (seat %d) is not connected over ICE", who, m.slot);
      lobby_ice_stash_fail(err);
      return -1;
    }
  }
  if (!guests) {
    lobby_ice_stash_fail("no guest is seated");
    return -1;
  }
  // Second pass, now taking the agents. It repeats only the skip of the local player, because the
  // first pass has already returned on any spectator or unconnected guest.
  for (int i = 0; i < g_lc.member_count; ++i) {
    const PsxLobbyMember& m = g_lc.members[i];
    if (!std::strcmp(m.player_id, g_lc.local_player_id)) continue;
    lobby_ice_stash_add_seat(m.slot, m.player_id, vask_host_ice_take_completed(hub, m.player_id));
  }
  lobby_ice_stash_commit();
  return 0;
}

// Clears launch_pending but leaves launched, the probes and the signal ring as they were. The join
// fields already written from the message stay too.
void refuse(const char* code) {
  psx_lobby_set_last_error(code);
  g_lc.launch_pending = 0;
}

// Order matters. Both launch flags are set before the probes close, because closing the ICE probe
// turns signal accepting off unless a launch is pending or launched. The ring is then emptied, so
// the match start does not read waiting-room signals, and accepting is switched on for the new
// ones.
void accept_launch() {
  g_lc.join.last_error[0] = 0;
  g_lc.launch_pending = 1;
  g_lc.launched = 1;
  lobby_latency_room_probes_close();
  psx_lobby_clear_signals();
  psx_lobby_set_ice_signal_accept(1);
  lobby_host_adv_disarm();  // the LAN beacon is closed by the latency module's own stages
}

}  // namespace

// Copies the launch message into the shared join and capability state, then picks a route from the
// transport and relay fields. Every path ends in either accept_launch or refuse.
void lobby_launch_receive(const LobbyJson& m) {
  PsxLobbyJoinInfo& j = g_lc.join;
  PsxLobbyMatchCaps& caps = g_lc.match_caps;
  json_get_str(m, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  json_get_str(m, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  char relay_ep[64], transport[24];
  json_get_str(m, "relay_endpoint", relay_ep, sizeof relay_ep);
  json_get_str(m, "transport", transport, 16);
  j.transport_host = !std::strcmp(transport, "host");
  j.transport_ice = !std::strcmp(transport, "ice");

  psx_lobby_host_relay_release_port();
  psx_lobby_ice_discard();
  lobby_ice_clear_error();

  // The current values serve as fallbacks, so a key absent from the message keeps what the join
  // state already held.
  j.player_count = json_get_int(m, "player_count", j.player_count);
  j.max_slots = json_get_int(m, "max_slots", j.max_slots);
  j.session_id = json_get_int(m, "session_id", j.session_id);
  if (const LobbyJson* c = json_get_object(m, "match_caps")) parse_match_caps_object(*c, &caps);

  char via[12];
  json_get_str(m, "relay_via", via, sizeof via);
  caps.relay_via_ice = !std::strcmp(via, "ice");
  j.relay_via_ice = 0;
  if (caps.relay_via_ice) {
    caps.valid = 1;
    // The join flag needs transport "host" as well; with any other transport only the capability
    // is marked and the ordinary routes below decide.
    j.relay_via_ice = j.transport_host;
  }

  // A usable relay endpoint becomes both the host and the guest endpoint, so both sides aim at the
  // server. Without one, the force flag is cleared, even if match_caps or an earlier launch had
  // set it.
  if (!j.transport_ice && relay_ep[0] && endpoint_port(relay_ep) != 0) {
    rewrite_relay_endpoint(relay_ep, sizeof relay_ep);
    std::snprintf(j.host_endpoint, sizeof j.host_endpoint, "%s", relay_ep);
    std::snprintf(j.guest_endpoint, sizeof j.guest_endpoint, "%s", relay_ep);
    caps.valid = 1;
    caps.force_input_relay = 1;
  } else if (caps.valid) {
    caps.force_input_relay = 0;
  }

  // Must follow the endpoint rewrite above and precede the peer check below, which reads j.peer.
  fill_peer_bind_from_join();
  parse_slots_array(m);

  // Decided before any endpoint check, since this route runs over agents that are already
  // connected.
  if (j.relay_via_ice) {
    if (prepare_ice_stash() != 0) {
      refuse("ice_not_connected");
      log_line("psx_lobby: launch refused - %s\n", psx_lobby_ice_launch_error());
      return;
    }
    accept_launch();
    return;
  }

  const int server_relay = !j.transport_host && using_server_input_relay();
  // A player_count below 2 is not taken as a seat count: with player_count 1 and max_slots 4,
  // seats is 4.
  const int seats = j.player_count >= 2 ? j.player_count : j.max_slots;
  const int multi_guest_host = g_lc.is_host && seats > 2 && !server_relay;
  const int peer_missing = !j.peer[0] || endpoint_port(j.peer) == 0;
  json_get_str(m, "transport", transport, sizeof transport);

  if (!std::strcmp(transport, "ice_p2p") && !j.transport_ice) {
    if (!server_relay) {
      log_line("psx_lobby: launch transport=ice_p2p refused \xe2\x80\x94 online lobbies require SFU (\xc2\xa7" "108; upgrade "
               "lobby server)\n");
      refuse("sfu_required");
      return;
    }
    if (peer_missing) return refuse("missing_endpoints");
    return accept_launch();
  }
  // No endpoints are required here; the peers find each other through the signals that
  // accept_launch lets in.
  if (j.transport_ice) {
    log_line("psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)\n");
    return accept_launch();
  }
  if (server_relay) {
    if (peer_missing) return refuse("missing_endpoints");
    return accept_launch();
  }
  if (!j.host_endpoint[0]) return refuse("missing_endpoints");
  if (g_lc.is_host) {
    // A host with more than two seats may launch without a guest endpoint, as the single field
    // could not name several guests. With two seats it is required.
    if (!multi_guest_host && !j.guest_endpoint[0]) return refuse("missing_endpoints");
    return accept_launch();
  }
  if (peer_missing) return refuse("missing_endpoints");
  accept_launch();
}

// Sorts a signal by type: probe types are dropped, match keys, host ICE signals and latency
// reports are handled here, and the rest goes to the signal ring. The text buffer is static, so
// calls must not overlap.
void lobby_signal_receive(const LobbyJson& m) {
  const int type = json_get_int(m, "type", 0);
  const int flag = json_get_int(m, "flag", 0);
  static char text[2048];
  char from[40];
  // The text is ICE signalling (descriptions span lines) for an agent, never
  // shown or logged, so its line ends stay; it is only cut to the ring's size.
  text[0] = 0;
  if (const LobbyJson* t = json_find(m, "text"); t && t->is_string()) {
    const std::string& raw = t->get_ref<const std::string&>();
    const size_t n = raw.size() < sizeof text - 1 ? raw.size() : sizeof text - 1;
    std::memcpy(text, raw.data(), n);
    text[n] = 0;
  }
  json_get_str(m, "from_player_id", from, sizeof from);
  if (type == kSignalProbeA || type == kSignalProbeB) return;
  if (type == kSignalMatchKey) {
    lobby_match_key_receive(from, text);
    // The buffer outlives this call, so the key is wiped at once instead of lingering until the
    // next signal overwrites it.
    plat_secure_zero(text, sizeof text);
    return;
  }
  const PsxLobbyMember* sender = lobby_member_by_id(from);
  if (vask_host_ice_sig_is_ours(type)) {
    vask_host_ice* hub = lobby_host_ice();
    // The hub gets the seat from the member table, so a sender outside the room or a spectator
    // never reaches it.
    if (sender && !sender->is_spectator && hub && from[0]) {
      vask_host_ice_push_signal(hub, from, sender->slot, type, flag, text);
    } else {
      log_line("psx_lobby: host-ice signal from \"%s\" refused (not a seated player)\n", from);
    }
    return;
  }
  if (type == kSignalLatencyReport) {
    if (!sender) return;
    const int base = g_lc.join.spectator_slot_base < 1 ? kLobbyDefaultSpectatorBase : g_lc.join.spectator_slot_base;
    int idx = -1;
    // Player seats map to themselves and spectators to the entries from 8 up: with base 64, seat
    // 66 is entry 10. A sender can therefore only change its own entry.
    if (sender->slot >= 0 && sender->slot <= kLobbyMaxPlayerSeat) idx = sender->slot;
    else if (sender->slot >= base && sender->slot < base + kLobbySpectatorSeats) idx = 8 + sender->slot - base;
    if (idx < 0) return;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Text without leading digits is refused, as is anything outside 0 to 60000; characters after
    // the number are ignored.
    if (end == text || v < 0 || v > kMaxLatencyMs) return;
    // Keeps the largest report: after 80, a report of 45 changes nothing. Unknown is -1, so even a
    // first report of 0 is stored.
    if (v > g_lc.member_latency_ms[idx]) g_lc.member_latency_ms[idx] = int(v);
    return;
  }
  // Only members of the room may reach a peer's agent; the seat kept is the
  // one the member table gives the sender, whatever its flag claims.
  if (!sender) return;
  lobby_signal_ring_push(type, flag, from, sender->slot, text);
}
