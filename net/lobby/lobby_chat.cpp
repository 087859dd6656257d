// Lobby chat and the online list (see lobby_chat.h). The chat histories are
// not built yet.
#include "net/lobby/lobby_chat.h"

#include "net/lobby/lobby_client.h"

int psx_lobby_online_count() { return g_lc.online_count; }

int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out) {
  if (!out || index < 0 || index >= g_lc.online_count) return 0;
  *out = g_lc.online[index];
  return 1;
}

void psx_lobby_chat_clear() {}

void lobby_chat_receive(const LobbyJson&, int) {}
