// Lobby latency, advertisement and beacons (see lobby_latency.h): nothing is
// measured or advertised yet, so the stages and closes do nothing.
#include "net/lobby/lobby_latency.h"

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
