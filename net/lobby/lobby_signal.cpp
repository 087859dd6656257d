// Lobby signalling and relay glue (see lobby_signal.h): no relay, hub,
// stash or ring exists yet, so every stage and teardown does nothing, no
// agent is ever handed out and no signal held.
#include "net/lobby/lobby_signal.h"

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
// No agent is ever handed out in this build, so there is none to destroy.
void psx_lobby_ice_destroy_agent(vask_ice_agent*) {}
int psx_lobby_poll_signal(int* type, int* flag, char* text, int size) {
  if (type) *type = 0;
  if (flag) *flag = 0;
  if (text && size > 0) text[0] = '\0';
  return 0;
}
int psx_lobby_send_signal(int, int, const char*) { return -1; }
