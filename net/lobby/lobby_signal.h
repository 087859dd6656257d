// Lobby signalling, TURN credentials and the glue to the host relay and the
// host-side ICE hub: the stages of each lobby pump step that drive the relay
// and the hub, the ICE agents stashed for a launched match, the signal ring,
// and their teardown when the room ends or the lobby disconnects.
//
// Built so far: the TURN credentials record (the message handler fills it
// from the server's reply), its request and its expiry. Not built yet: the relay and the hub do not
// exist in this build, no launch stashes ICE agents and no signal is held,
// so the stages have nothing to drive, the teardowns nothing to release, the
// hand-overs nothing to hand and every signal sent is refused. Called on the
// thread that pumps the lobby.
#pragma once

struct vask_ice_agent;
struct vask_host_ice_seat;

// STUN and TURN servers the lobby hands out. The password is a secret of
// the server's: it stays in memory and is never logged.
struct PsxLobbyTurnCredentials {
  int valid;
  char stun_host[128];
  int stun_port;  // 3478 used when below 1
  char turn_host[128];
  int turn_port;  // 3478 used when below 1
  char username[192];
  char password[128];
  int ttl_secs;
};

// Pump stage: create the host relay on first use and update it.
void lobby_signal_relay_step();
// Pump stage: create the host ICE hub on first use, expire a stale launch
// stash and update the hub.
void lobby_signal_hub_step();
// Disconnect: the relay leaves, the stashed launch agents and the hub are
// destroyed.
void lobby_signal_teardown();
// Leaving a room: the host relay leaves.
void lobby_signal_relay_leave();
// Destroys every stashed launch agent and clears the stash.
void psx_lobby_ice_discard();
// Empties the signal ring.
void psx_lobby_clear_signals();
// Received signals are held only while accepting is on.
void psx_lobby_set_ice_signal_accept(int flag);
// Whether this build can run ICE (and so the host ICE hub).
int psx_lobby_ice_available();
// The player's choice to carry the host relay over ICE (initially 1).
int psx_lobby_relay_via_ice_pref();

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
// The same with the seat the lobby found for the sender's player id (-1
// when it is no seated member), for consumers that must know who spoke.
int psx_lobby_poll_signal_from(int* type, int* flag, int* sender_seat, char* text, int size);
// Asks the server for TURN credentials unless the held ones have at least
// 60 s of lifetime left: 0, or -1 unless connected.
int psx_lobby_request_turn_credentials();
// The held credentials, cleared first when expired.
PsxLobbyTurnCredentials psx_lobby_turn_credentials();
// Broadcasts a signal to the room: 0, or -1 unless connected and in a room.
int psx_lobby_send_signal(int type, int flag, const char* text);
