// Lobby chat, the online list and reports: the room chat among members and
// the server-wide chat of one game (a history of 64 lines each), the
// players the server lists as online, the block list the server applies to
// this account, chat reports to the server's moderators, and the identity
// the client announces (display name, game name and version, disc
// fingerprint).
//
// Received lines are untrusted: their fields are cut to size on a character
// boundary with control bytes as spaces (lobby_json.h), and player lines
// pass through the chat filter (vask_chat_filter.h) before they are stored;
// the server's own system lines are not filtered. A history is a ring: the
// 65th line overwrites the oldest, and each line's seq keeps counting.
//
// The state lives in g_lc (lobby_client.h): a new room and the end of a room
// empty the room history; the server history, the online list and the block
// list last until the client state is reset on a new connection; the
// identity outlives resets. Everything runs on the thread that pumps the
// lobby.
#pragma once
#include <cstddef>

#include "net/lobby/lobby_json.h"

constexpr int kLobbyMaxOnline = 64;
constexpr int kLobbyChatLines = 64;
constexpr size_t kLobbyBlocksChars = 10495;  // the quoted, comma-separated names of set_blocks
constexpr size_t kLobbyReportBytes = 2048;

struct PsxLobbyOnlinePlayer {
  char display_name[64];
  char country[4];
  char lobby_id[40];
  char lobby_name[64];
  int hosting;
  char tag[12];
  char game_name[64];
  char account[40];
};

// One chat line.
struct PsxLobbyChatEntry {
  char from_player_id[40];
  char from[64];  // the sender's display name
  char text[256]; // after the chat filter (system lines as sent)
  char mid[40];   // the server's message id, empty for system lines
  char from_account[40];
  int is_self;  // sent by the local player
  int system;   // the server's own line (room chat only)
  int seq;      // running number of the line in its history
};

// A ring of the last 64 lines: head is the oldest, seq only grows.
struct PsxLobbyChatHistory {
  PsxLobbyChatEntry lines[kLobbyChatLines];
  int head;
  int count;
  int seq;
};

int psx_lobby_online_count();
// Copies player index: 1, or 0 when out of range or out is null.
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out);

// Room chat: needs a connection, a room and a non-empty text. 0 sent or
// queued, -1 refused.
int psx_lobby_send_chat(const char* text);
int psx_lobby_chat_count();
// Line index counted from the oldest: 1, or 0 when out of range.
int psx_lobby_chat_get(int index, PsxLobbyChatEntry* out);
// Empties the room chat history.
void psx_lobby_chat_clear();
// Server chat of this client's game: needs a connection and a non-empty
// text, no room.
int psx_lobby_send_server_chat(const char* text);
int psx_lobby_server_chat_count();
int psx_lobby_server_chat_get(int index, PsxLobbyChatEntry* out);

// Sends the block list: account names separated by ';' (null: none). Names
// of 1 to 39 characters go out quoted, the others are skipped, as are names
// that would take the list past 10495 characters. -1 unless connected.
int psx_lobby_set_blocks(const char* accounts);
// Reports chat lines (their message ids) to the server's moderators, with
// the game, version, server, room and scope as context. -1 unless
// connected, or when the report cannot be built.
int psx_lobby_report_chat(const char* const* mids, int mid_count, const char* reason, const char* note);

// Identity. The display name (null ignored, at most 63 bytes on a character
// boundary); a change while connected sends the hello again.
void psx_lobby_set_display_name(const char* name);
const char* psx_lobby_display_name();
const char* psx_lobby_player_id();
// Game name (at most 63 bytes; null empties it) and version (at most 63;
// empty or null gives "0.2.0").
void psx_lobby_set_game_identity(const char* game_name, const char* version);
// The mod netplay version while a mod netplay profile is active, else the
// client's version ("0.2.0" when empty).
const char* psx_lobby_game_version();
// Exactly 64 hex digits are stored in lower case; anything else empties the
// fingerprint.
void psx_lobby_set_disc_fp(const char* text);
const char* psx_lobby_disc_fp();

// A "chat" (room 1) or "server_chat" (room 0) message.
void lobby_chat_receive(const LobbyJson& msg, int room);
