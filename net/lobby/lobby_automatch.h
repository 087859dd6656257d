// Automatch: the queue for a quick match, its latency probe and the offers
// it leads to.
//
// Not built yet: the client never queues, so there is no state to reset, no
// server message it handles and no error it takes, and no probe socket to
// close. Called on the thread that pumps the lobby.
#pragma once

#include "net/lobby/lobby_json.h"

// Disconnect: clears the automatch state and closes its probe socket.
void lobby_automatch_clear();
// "welcome": the full reset (state, rulesets, probe, measured latency).
void lobby_automatch_reset_full();
// "joined": remembers whether the room came from an automatch proposal,
// then resets the match.
void lobby_automatch_room_joined();
// The room ended: match reset, the room no longer from automatch.
void lobby_automatch_room_ended();
// An automatch server message: 1 when op was one of them.
int lobby_automatch_handle_op(const char* op, const LobbyJson& msg);
// An "error" reply: 1 when the code ended a pending automatch (nothing else
// is then done with the error).
int lobby_automatch_error(const char* code, const LobbyJson& msg);
