// Automatch (see lobby_automatch.h): nothing queues yet.
#include "net/lobby/lobby_automatch.h"

void lobby_automatch_clear() {}
