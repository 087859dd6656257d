// The lobby message protocol (see lobby_messages.h). Until the handlers are
// built, received messages change nothing.
#include "net/lobby/lobby_messages.h"

void handle_server_json(const char*) {}
