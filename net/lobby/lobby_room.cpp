// The lobby's room while room handling is not built (see lobby_room.h):
// never in a room, nothing pending.
#include "net/lobby/lobby_room.h"

int psx_lobby_in_lobby() { return 0; }
int psx_lobby_is_host() { return 0; }
PsxLobbyJoinInfo psx_lobby_join_info() { return PsxLobbyJoinInfo{}; }

PsxLobbyMatchCaps psx_lobby_match_caps() {
  PsxLobbyMatchCaps c{};
  c.aspect_num = 4;
  c.aspect_den = 3;
  c.input_delay = 6;
  c.input_prediction = 10;
  c.guest_memcard = 1;
  return c;
}

int psx_lobby_launch_pending() { return 0; }
