// Lobby signalling, TURN credentials and the glue to the host relay and the
// host-side ICE hub: the stages of each lobby pump step that drive the relay
// and the hub, and their teardown when the lobby disconnects.
//
// Not built yet: the relay and the hub do not exist in this build, so the
// stages have nothing to drive and the teardown nothing to release; no
// launch stashes ICE agents, no signal is received and every signal sent is
// refused. Called on the thread that pumps the lobby.
#pragma once

struct vask_ice_agent;
struct vask_host_ice_seat;

// Pump stage: create the host relay on first use and update it.
void lobby_signal_relay_step();
// Pump stage: create the host ICE hub on first use, expire a stale launch
// stash and update the hub.
void lobby_signal_hub_step();
// Disconnect: the relay leaves, the stashed launch agents and the hub are
// destroyed.
void lobby_signal_teardown();

// The ICE agents a launch stashed, handed to the match start (they become
// the caller's): the seat count, or -1 with psx_lobby_ice_launch_error
// saying why.
int psx_lobby_ice_take_hub(vask_host_ice_seat* out, int capacity);
// The stashed guest agent (the caller's from then on), or null.
vask_ice_agent* psx_lobby_ice_take_guest_agent();
// Why the last hand-over failed.
const char* psx_lobby_ice_launch_error();
// Destroys an agent handed out earlier; null is ignored.
void psx_lobby_ice_destroy_agent(vask_ice_agent* agent);
// Takes the oldest received signal (text cut to size - 1): 1, or 0 when
// none waits.
int psx_lobby_poll_signal(int* type, int* flag, char* text, int size);
// Broadcasts a signal to the room: 0, or -1 unless connected and in a room.
int psx_lobby_send_signal(int type, int flag, const char* text);
