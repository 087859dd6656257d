// Launch and signal messages: the server's start of a room's match, checked
// against the client's own view of the room, and the ICE signalling and
// latency reports members send each other through the server.
//
// A launch is accepted (launch pending) or refused with "sfu_required",
// "missing_endpoints" or "ice_not_connected" in last_error. Signals from
// players who are not members of the room are dropped; hub signals must
// also come from a seated player. Called by the message handler on the
// thread that pumps the lobby.
#pragma once

#include "net/lobby/lobby_json.h"

// A "launch" message.
void lobby_launch_receive(const LobbyJson& msg);
// A "signal" message.
void lobby_signal_receive(const LobbyJson& msg);
