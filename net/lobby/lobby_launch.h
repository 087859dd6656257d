// Launch and signal messages: the server's start of a room's match, checked
// against the client's own view of the room, and the ICE signalling and
// latency reports members send each other through the server.
//
// Not built yet: a launch is not taken (no match becomes pending) and
// signals are dropped. Called by the message handler on the thread that
// pumps the lobby.
#pragma once

#include "net/lobby/lobby_json.h"

// A "launch" message.
void lobby_launch_receive(const LobbyJson& msg);
// A "signal" message.
void lobby_signal_receive(const LobbyJson& msg);
