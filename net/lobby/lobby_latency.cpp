// Lobby latency, advertisement and beacons (see lobby_latency.h): nothing is
// measured or advertised yet, so the stages and closes do nothing.
#include "net/lobby/lobby_latency.h"

#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"

namespace {

int s_list_rtt_on_next_list = 0;

}  // namespace

void lobby_latency_automatch_answer() { lobby_automatch_probe_poll(); }
void lobby_latency_pump_tail() {}
void lobby_latency_close_all() { s_list_rtt_on_next_list = 0; }

void lobby_latency_members_reset() {
  for (int& ms : g_lc.member_latency_ms) ms = -1;
}

void lobby_latency_room_probes_close() {}
void lobby_host_adv_arm() {}
void lobby_host_adv_disarm() {}
void lobby_lan_beacon_publish_update() {}

void lobby_list_rtt_request_next() { s_list_rtt_on_next_list = 1; }

int lobby_list_rtt_take_request() {
  const int r = s_list_rtt_on_next_list;
  s_list_rtt_on_next_list = 0;
  return r;
}

void lobby_list_rtt_start(int) {}
int lobby_list_rtt_active() { return 0; }

namespace {
int endpoint_port(const char* ep) {
  const char* c = ep ? std::strrchr(ep, ':') : nullptr;
  return c ? std::atoi(c + 1) : 0;
}
}  // namespace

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
    if (m.slot == seat && g_lc.local_player_id[0] && !std::strcmp(m.player_id, g_lc.local_player_id)) return -1;
  }
  return g_lc.member_latency_ms[idx];
}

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
  if (*p || v < 1 || v > 65535) return 0;
  *port = int(v);
  return 1;
}
}  // namespace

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
  return !c || !c[1] || std::atoi(c + 1) == 0 ? 1 : 0;
}

int using_server_input_relay() {
  const PsxLobbyJoinInfo& j = g_lc.join;
  if (j.transport_host || j.transport_ice) return 0;
  if (g_lc.match_caps.valid && g_lc.match_caps.force_input_relay) return 1;
  // Both endpoints the same address: the server relays input for the room.
  return endpoint_port(j.host_endpoint) != 0 && endpoint_port(j.guest_endpoint) != 0 &&
                 !std::strcmp(j.host_endpoint, j.guest_endpoint) &&
                 (!g_lc.local_bind[0] || std::strcmp(g_lc.local_bind, j.host_endpoint) != 0)
             ? 1
             : 0;
}
