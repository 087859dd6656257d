// Lobby signalling and relay glue (see lobby_signal.h): no relay or hub
// exists yet, so every stage does nothing.
#include "net/lobby/lobby_signal.h"

void lobby_signal_relay_step() {}
void lobby_signal_hub_step() {}
void lobby_signal_teardown() {}
