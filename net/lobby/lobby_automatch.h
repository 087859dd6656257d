// Automatch: the queue for a quick match, its latency probe and the offers
// it leads to.
//
// Not built yet: the client never queues, so there is no state to clear and
// no probe socket to close. Called on the thread that pumps the lobby.
#pragma once

// Disconnect: clears the automatch state and closes its probe socket.
void lobby_automatch_clear();
