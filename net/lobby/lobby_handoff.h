// Match hand-off from the lobby: the bind and peer endpoints derived from a
// room's join information, the room host's player id taken from a reply,
// the BIOS the room agrees on before a start, and whether a launch waits
// for the match start.
//
// A game process that did not negotiate the match rebuilds the room from a
// hand-off record: one JSON object holding "handoff_player_id",
// "handoff_lobby_url", "handoff_server_ip" and the server's own seat, room
// and launch messages ("handoff_seat", "handoff_room", "handoff_launch"),
// which are replayed through the message handler, and optionally the
// signal message that brought the room host's match key for the start
// ("handoff_match_key", replayed after the room; a record holding it is a
// secret of its player's). The record is parsed
// whole and its keys are read as object keys only (lobby_json.h), never
// inside a string value. Called on the thread that pumps the lobby.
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
// Clears the launch-pending flag and closes the waiting-room probes.
void psx_lobby_clear_launch_pending();
// Replays the identity, seat and room of a hand-off record: 0, or -1 with
// the reason in err (cut to size; nothing written for null or size 0).
int psx_lobby_replay_room(const char* record, char* err, size_t size);
// Replays the record, then its launch: 0 when a launch is pending (the
// hand-off flag is then set for the life of the process), else -1.
int psx_lobby_ingest_record(const char* record, char* err, size_t size);
int psx_lobby_handoff_active();
// One string value of a JSON text by key, as the message handler reads it:
// 1 found, 0 not (out emptied first; null out or size 0 gives 0).
int psx_lobby_json_str(const char* text, const char* key, char* out, size_t size);
