// Lobby chat, the online list and reports: the room and server chat
// histories, the players the server lists as online, the block list and
// chat reports.
//
// Built so far: the online list, which each "lobby_list" message replaces
// (lobby_messages.cpp fills it), and its getters. The chat histories are not
// built yet: received lines are not stored and clearing has nothing to
// empty. Called on the thread that pumps the lobby.
#pragma once

#include "net/lobby/lobby_json.h"

constexpr int kLobbyMaxOnline = 64;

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

int psx_lobby_online_count();
// Copies player index: 1, or 0 when out of range or out is null.
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out);

// Empties the room chat history.
void psx_lobby_chat_clear();
// A "chat" (room 1) or "server_chat" (room 0) message.
void lobby_chat_receive(const LobbyJson& msg, int room);
