// Match hand-off from the lobby: the bind and peer endpoints derived from a
// room's join information, the room host's player id taken from a reply,
// the BIOS the room agrees on before a start, and whether a launch waits
// for the match start.
//
// Built so far: the launch-pending flag (the launch message handler sets
// it, leaving the room and the room's end clear it). Not built yet: bind and peer stay as they are, the host id is not read
// from replies (the host knows itself from the room it created), and the
// BIOS settlement agrees on nothing (an empty token). Called on the thread
// that pumps the lobby.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/lobby/lobby_json.h"

// Derives bind and peer of the join information.
void fill_peer_bind_from_join();
// Stores a reply's "host_player_id" as the room host's id.
void ingest_host_player_id(const LobbyJson& reply);
// Agrees one BIOS for the room: 0 agreed (token and *crc filled), 1 refused
// (refusal text written), -1 for a token buffer below 9 bytes or null.
int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal,
                                  size_t refusal_size);
// A launch was announced and not consumed.
int psx_lobby_launch_pending();
