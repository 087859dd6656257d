// The lobby message protocol: one JSON object per websocket text frame,
// naming its kind in "op". What each object the server sends changes in the
// client's state, and the texts of what the client sends.
//
// handle_server_json takes one received frame (the lobby client calls it
// from its pump, on the pumping thread): the frame is parsed once, and a
// text that is not one valid JSON object is ignored. Its "op" picks the
// handler, tested in the protocol's order (first match wins; an unknown op
// is ignored): welcome, turn_credentials, lobby_list, created,
// host_endpoint_ok, joined, lobby_update, launch, seat_swap_ask,
// seat_swap_result, server_chat, chat, signal, the automatch ops, error,
// and lobby_closed / left / kicked. Handlers of launch, signal, chat,
// automatch, capabilities and endpoint derivation live in their own
// modules.
//
// Everything the server sends is untrusted: keys are read by lobby_json.h's
// rules (object keys only, strings cut on a character boundary with control
// bytes as spaces), and every list is bounded (32 rooms of at most 4 LAN
// endpoints, 64 online players, 12 members).
//
// Outgoing texts: every string field goes through json_escape with the
// capacities below; numbers are written with %d and flags as the bare words
// true and false. The builders write a whole text into out and return its
// length, or -1 (out emptied) when it does not fit.
#pragma once
#include <cstddef>

// json_escape capacities of the fields the client sends.
constexpr size_t kLobbyEscRoomName = 264;  // room name, password
constexpr size_t kLobbyEscId = 88;         // lobby id, match id, player ids
constexpr size_t kLobbyEscName = 136;      // game name and version, bind endpoint, display name
constexpr size_t kLobbyEscDiscFp = 152;
constexpr size_t kLobbyEscChat = 520;
constexpr size_t kLobbyEscRuleset = 104;
constexpr size_t kLobbyEscExemption = 328;
constexpr size_t kLobbyEscModName = 136;
constexpr size_t kLobbyEscSignalText = 4097;  // at most 4095 characters

// One received text frame of at most 17806 bytes, NUL-terminated.
void handle_server_json(const char* text);

// Queues (without sending) the room-list request: with the game name and
// the version when the version this client plays is a real one, with the
// game name only when it is "dev", else {"op":"list"}. 1 queued, 0 not.
int queue_list_request();

int lobby_msg_set_match_caps(const char* caps_member, char* out, size_t size);
int lobby_msg_chat(const char* text, char* out, size_t size);
int lobby_msg_server_chat(const char* game_name, const char* text, char* out, size_t size);
// accounts: the names already quoted and comma-separated.
int lobby_msg_set_blocks(const char* accounts, char* out, size_t size);
int lobby_msg_automatch_rulesets(const char* game_name, char* out, size_t size);
// exempt_array: a JSON array of strings; rtt_ms below 0 leaves "rtt_ms" out.
int lobby_msg_automatch_queue(const char* game_name, const char* game_version, const char* disc_fp,
                              const char* ruleset_id, int mods_enabled, const char* exempt_array, int rtt_ms,
                              char* out, size_t size);
int lobby_msg_automatch_rtt(int rtt_ms, char* out, size_t size);
int lobby_msg_automatch_accept(const char* match_id, int accept, char* out, size_t size);
int lobby_msg_automatch_cancel(char* out, size_t size);
// to_player_id null or empty: a broadcast to the room.
int lobby_msg_signal(const char* lobby_id, const char* to_player_id, int type, int flag, const char* text,
                     char* out, size_t size);
int lobby_msg_set_host_endpoint(const char* endpoint, char* out, size_t size);
int lobby_msg_path_report(const char* path, char* out, size_t size);
