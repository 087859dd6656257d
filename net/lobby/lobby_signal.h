// Lobby signalling, TURN credentials and the glue to the host relay and the
// host-side ICE hub: the stages of each lobby pump step that drive the relay
// and the hub, the ICE agents stashed for a launched match, the signal ring,
// and their teardown when the room ends or the lobby disconnects.
//
// The signal ring keeps, beside each signal, its sender's player id and
// the seat the member table gives that sender (never the seat the sender
// claims in its flag), so a consumer can keep only its own peer's signals.
// The TURN password stays in memory and is never logged. Called on the
// thread that pumps the lobby.
#pragma once

struct vask_ice_agent;
struct vask_host_ice_seat;
struct vask_host_ice;
struct VaskHostIceStatus;
struct VaskHostRelayStatus;
struct PsxLobbyMember;

constexpr int kLobbyIceStashSeats = 8;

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
// A guest's latency report to the room: signal type 102, text "%d" ms.
constexpr int kSignalLatencyReport = 102;
// The match key of a room's start: signal type 103 whose text is the key
// (64 hexadecimal digits). The host makes a fresh key for each start and
// sends it to every other member, players and spectators, each addressed
// to that member alone over the lobby's connection and ahead of the start
// itself; a member takes it only from the room's host. Never logged, never
// put in the signal ring.
constexpr int kSignalMatchKey = 103;
// The key of the room's last start ("" when none came).
const char* psx_lobby_match_key();
// The host's part of a start: a fresh key, kept and sent to every other
// member. 0, or -1 when no key could be made or a member's copy could not
// be sent.
int lobby_match_key_deal();
// A member's part: the key from a signal of the given sender.
void lobby_match_key_receive(const char* from, const char* text);
// Wipes the key (the room ended or was left).
void lobby_match_key_forget();
// Broadcasts a signal to the room: 0, or -1 unless connected and in a room.
int psx_lobby_send_signal(int type, int flag, const char* text);
// Takes the oldest signal with its sender's id (cut to from_size - 1) and
// seat.
int psx_lobby_poll_signal_full(int* type, int* flag, int* sender_seat, char* from, int from_size, char* text,
                               int size);

// Preferences stored for the launcher: the host relay (initially 1) and
// carrying it over ICE.
int psx_lobby_set_relay_host_pref(int flag);
int psx_lobby_relay_host_pref();
int psx_lobby_set_relay_via_ice_pref(int flag);
// The hub's and the relay's status records: true when the first field is
// non-zero.
int psx_lobby_host_ice_status(VaskHostIceStatus* out);
int psx_lobby_host_relay_status(VaskHostRelayStatus* out);
// Asks the relay to release the port it opened.
void psx_lobby_host_relay_release_port();

// For the launch and signal handlers (lobby_launch.cpp).
// The member with this player id, or null.
const PsxLobbyMember* lobby_member_by_id(const char* player_id);
// The host ICE hub, null before the first pump.
vask_host_ice* lobby_host_ice();
// Appends a received signal while accepting is on (the oldest goes when 32
// are held).
void lobby_signal_ring_push(int type, int flag, const char* from, int seat, const char* text);
// The launch stash: prepare (discard the old one, no error), add seats or
// the guest agent, then commit (pending) or fail (discard, keep the text).
void lobby_ice_stash_prepare(int is_host);
int lobby_ice_stash_add_seat(int seat, const char* player_id, vask_ice_agent* agent);
void lobby_ice_stash_set_guest(vask_ice_agent* agent);
void lobby_ice_stash_fail(const char* error);
void lobby_ice_stash_commit();
void lobby_ice_clear_error();
// Tests: stashed agents are destroyed through destroy (null restores it).
void lobby_signal_set_agent_destroyer_for_test(void (*destroy)(vask_ice_agent*));
