// Rooms, seats and seat swaps: the server's picture of the open rooms (the
// room list), the one room the local player is in (its join information,
// members and seats), and the requests that create, join, leave and
// rearrange a room, called by the launcher.
//
// Seats 0..7 are player seats; a room may have up to four spectator seats
// from a spectator base upwards (64 when the room reports none). The server
// decides every seat rule; the client refuses only seats outside that set.
// The state lives in g_lc (lobby_client.h) and follows the messages
// (lobby_messages.h): "created" and "joined" enter a room, updates reseat
// it, the server's room end or psx_lobby_leave leave it.
//
// Operations return 0 done (the message queued or sent) or -1 refused, and
// queue nothing when refused. Everything runs on the thread that pumps the
// lobby.
#pragma once
#include <cstddef>

#include "net/lobby/lobby_caps.h"
#include "net/lobby/lobby_json.h"

constexpr int kLobbyMaxListed = 32;
constexpr int kLobbyMaxLanEndpoints = 4;
constexpr int kLobbyMaxMembers = 12;   // player seats first, then spectators
constexpr int kLobbyMaxPlayerSeat = 7;
constexpr int kLobbySpectatorSeats = 4;
constexpr int kLobbyDefaultSpectatorBase = 64;
constexpr size_t kLobbyReadyTextBytes = 512;  // a set_ready text must fit 511 characters
constexpr size_t kLobbyStartTextBytes = 9647; // a start text must stay below

// The room the local player is in (or last was): what the create or join
// reply, the updates and the launch said.
struct PsxLobbyJoinInfo {
  int ok;  // the create or join was granted; 0 once refused
  char lobby_id[40];
  int session_id;
  int local_slot;
  char host_endpoint[64];  // address:port
  char guest_endpoint[64];
  char bind[64];
  char peer[64];
  int player_count;
  int max_slots;
  int local_is_spectator;
  int allow_spectators;
  int max_spectators;
  int spectator_count;
  int spectator_slot_base;   // below 1 means 64
  int spectator_relay_base;  // first spectator wire slot
  int host_spectates;
  int transport_host;
  int transport_ice;
  int relay_via_ice;
  char last_error[192];  // last room error code or text for the user
};

// One open room of the list.
struct PsxLobbyListEntry {
  char lobby_id[40];
  char name[64];
  char game_name[64];
  char game_version[64];  // "dev" when the server sent none
  int player_count;
  int max_slots;
  int has_password;
  char host_endpoint[64];
  char lan_endpoints[kLobbyMaxLanEndpoints][64];
  int lan_endpoint_count;
  int rtt_ms;  // -1 unknown
  char host_country[4];
  int allow_spectators;
  int max_spectators;
  int spectator_count;
};

// One seated member of the room.
struct PsxLobbyMember {
  int slot;
  char player_id[40];
  char display_name[64];
  int ready;
  int is_spectator;
  PsxLobbyBiosOffer bios_offer;
  PsxLobbyMemcardOffer memcard_offer;
  char country[4];
  char account[40];
  char path[8];  // the member's reported connection path class
  int path_fresh;
};

// The seat arrays of a "created", "joined", "lobby_update" or "launch":
// the room's spectator settings, then "slots" and "spectators" into the
// members (at most 12 together), the local player's ready flag, spectator
// flag and seat.
void parse_slots_array(const LobbyJson& msg);

// The version this client plays: the mod netplay version while a mod
// netplay profile is active, else client_version, "0.2.0" when empty.
const char* lobby_effective_version();
// The player seats asked for when creating (2..8).
int lobby_max_slots_pref();

int psx_lobby_request_list();
int psx_lobby_list_count();
int psx_lobby_list_get(int index, PsxLobbyListEntry* out);
// Null texts count as empty; caps may be null.
int psx_lobby_create(const char* room_name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
// Always 0.
int psx_lobby_leave();
int psx_lobby_kick(int seat);
int psx_lobby_move_member(int from_seat, int to_seat);
int psx_lobby_seat_move_self(int seat);
int psx_lobby_seat_swap_request(int target_seat);
// 1 and the asker's name (cut to name_size) and seat when a request waits.
int psx_lobby_seat_swap_incoming(char* name, size_t name_size, int* seat);
int psx_lobby_seat_swap_respond(int accept);
// 0 none, 1 request pending, 2 accepted, -1 declined.
int psx_lobby_seat_swap_outgoing();
void psx_lobby_seat_swap_clear();
void psx_lobby_set_allow_spectators(int flag);
int psx_lobby_allow_spectators_pref();
int psx_lobby_allow_spectators();
int psx_lobby_max_spectators();
int psx_lobby_spectator_count();
int psx_lobby_local_is_spectator();
int psx_lobby_spectator_slot_base();
int psx_lobby_spectator_slot(int index);
int psx_lobby_local_wire_slot();
int psx_lobby_seat_valid(int seat);
int psx_lobby_in_lobby();
int psx_lobby_is_host();
const char* psx_lobby_host_player_id();
// A copy of the joined-room record.
PsxLobbyJoinInfo psx_lobby_join_info();
int psx_lobby_member_count();
int psx_lobby_member_get(int index, PsxLobbyMember* out);
int psx_lobby_member_is_host(const PsxLobbyMember* member);
int psx_lobby_local_ready();
int psx_lobby_all_ready();
int psx_lobby_set_ready(int ready);
int psx_lobby_ready_message(int ready, char* buf, size_t size);
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* buf, size_t size);
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);
void psx_lobby_set_max_slots(int n);
