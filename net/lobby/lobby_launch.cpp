// Launch and signal messages (see lobby_launch.h): not built yet.
#include "net/lobby/lobby_launch.h"

void lobby_launch_receive(const LobbyJson&) {}

void lobby_signal_receive(const LobbyJson&) {}
