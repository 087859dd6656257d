// Lobby latency, advertisement and beacons (see lobby_latency.h): nothing is
// measured or advertised yet, so the stages and closes do nothing.
#include "net/lobby/lobby_latency.h"

#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_client.h"

namespace {

int s_list_rtt_on_next_list = 0;

}  // namespace

void lobby_latency_automatch_answer() {}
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
