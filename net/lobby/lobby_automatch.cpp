// Automatch (see lobby_automatch.h): nothing queues yet.
#include "net/lobby/lobby_automatch.h"

void lobby_automatch_clear() {}
void lobby_automatch_reset_full() {}
void lobby_automatch_room_joined() {}
void lobby_automatch_room_ended() {}
int lobby_automatch_handle_op(const char*, const LobbyJson&) { return 0; }
int lobby_automatch_error(const char*, const LobbyJson&) { return 0; }
