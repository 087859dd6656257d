// Lobby signalling, TURN credentials and the glue to the host relay and the
// host-side ICE hub: the stages of each lobby pump step that drive the relay
// and the hub, and their teardown when the lobby disconnects.
//
// Not built yet: the relay and the hub do not exist in this build, so the
// stages have nothing to drive and the teardown nothing to release. Called
// on the thread that pumps the lobby.
#pragma once

// Pump stage: create the host relay on first use and update it.
void lobby_signal_relay_step();
// Pump stage: create the host ICE hub on first use, expire a stale launch
// stash and update the hub.
void lobby_signal_hub_step();
// Disconnect: the relay leaves, the stashed launch agents and the hub are
// destroyed.
void lobby_signal_teardown();
