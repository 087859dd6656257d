// Lobby signalling and relay glue (see lobby_signal.h): no relay, hub,
// stash or ring exists yet, so every stage and teardown does nothing, no
// agent is handed out and no signal held. The TURN credentials are real.
#include "net/lobby/lobby_signal.h"

#include <cstring>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_clock.h"
#include "net/vask/vask_host_ice.h"

namespace {

constexpr int64_t kTurnRefreshMarginSecs = 60;  // credentials this close to expiry are asked for again

int64_t wall_secs() { return int64_t(lobby_wall_ms() / 1000); }

bool turn_lifetime_known() { return g_lc.turn.valid && g_lc.turn_obtained_at > 0 && g_lc.turn.ttl_secs != 0; }

}  // namespace

void lobby_signal_relay_step() {}
void lobby_signal_hub_step() {}
void lobby_signal_teardown() {}
void lobby_signal_relay_leave() {}
void psx_lobby_ice_discard() {}
void psx_lobby_clear_signals() {}
void psx_lobby_set_ice_signal_accept(int) {}
int psx_lobby_ice_available() { return 0; }
int psx_lobby_relay_via_ice_pref() { return 1; }

int psx_lobby_ice_take_hub(vask_host_ice_seat*, int) { return -1; }
vask_ice_agent* psx_lobby_ice_take_guest_agent() { return nullptr; }
const char* psx_lobby_ice_launch_error() { return "no ICE handover is pending"; }
void psx_lobby_ice_destroy_agent(vask_ice_agent* agent) { vask_host_ice_destroy_agent(agent); }
int psx_lobby_poll_signal(int* type, int* flag, char* text, int size) {
  if (type) *type = 0;
  if (flag) *flag = 0;
  if (text && size > 0) text[0] = '\0';
  return 0;
}
int psx_lobby_poll_signal_from(int* type, int* flag, int* sender_seat, char* text, int size) {
  if (sender_seat) *sender_seat = -1;
  return psx_lobby_poll_signal(type, flag, text, size);
}
int psx_lobby_send_signal(int, int, const char*) { return -1; }

int psx_lobby_request_turn_credentials() {
  if (!psx_lobby_connected()) return -1;
  const int64_t now = wall_secs();
  if (turn_lifetime_known() && now >= g_lc.turn_obtained_at &&
      now - g_lc.turn_obtained_at + kTurnRefreshMarginSecs < g_lc.turn.ttl_secs)
    return 0;
  queue_send("{\"op\":\"get_turn_credentials\"}");
  g_lc.turn_requested = 1;
  return 0;
}

PsxLobbyTurnCredentials psx_lobby_turn_credentials() {
  const int64_t now = wall_secs();
  if (turn_lifetime_known() && (now < g_lc.turn_obtained_at || now - g_lc.turn_obtained_at >= g_lc.turn.ttl_secs)) {
    std::memset(&g_lc.turn, 0, sizeof g_lc.turn);
    g_lc.turn_obtained_at = 0;
    g_lc.turn_requested = 0;
  }
  return g_lc.turn;
}
