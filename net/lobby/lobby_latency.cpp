// Lobby latency, advertisement and beacons (see lobby_latency.h): nothing is
// measured yet, so every stage does nothing.
#include "net/lobby/lobby_latency.h"

void lobby_latency_automatch_answer() {}
void lobby_latency_pump_tail() {}
void lobby_latency_close_all() {}
