// Match hand-off from the lobby (see lobby_handoff.h): only the
// launch-pending flag is built.
#include "net/lobby/lobby_handoff.h"

#include "net/lobby/lobby_client.h"

void fill_peer_bind_from_join() {}

void ingest_host_player_id(const LobbyJson&) {}

int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal,
                                  size_t refusal_size) {
  if (!token || token_size < 9) return -1;
  token[0] = 0;
  if (crc) *crc = 0;
  if (refusal && refusal_size) refusal[0] = 0;
  return 0;
}

int psx_lobby_launch_pending() { return g_lc.launch_pending ? 1 : 0; }
