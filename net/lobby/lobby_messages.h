// The lobby message protocol: what each JSON object the server sends
// changes in the client's state.
//
// The lobby client (lobby_client.h) calls handle_server_json once per text
// frame it receives, on the pumping thread. The handlers of the protocol's
// operations are not built yet: every message is read and left without
// effect, so a connected client never sees a welcome and sends no hello of
// its own accord.
#pragma once

// One received text frame of at most 17806 bytes, NUL-terminated.
void handle_server_json(const char* text);
