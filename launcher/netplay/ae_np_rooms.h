// The launcher's room actions, online or on the LAN: create (with its port
// search), join (a LAN room answers a ping and a join, or is read from the
// state file when it lives on this machine), leave, the member list, kicks,
// moves, seat moves and swaps, and the room's spectator queries. Each call
// picks the lobby client or the LAN lobby by the mode flags
// (ae_np_lan_udp.h) like the other callback slots (ae_np_callbacks.h).
// Launcher thread only.
#pragma once
#include <cstddef>

#include "launcher/velmor_launcher_c.h"

// 0, the online create's result, -1 while the mod plan is refused, -4 when
// no port binds or the LAN room cannot be set up. The bind text (96 bytes)
// comes back with the port used.
int ae_np_create(void* user, const char* room_name, char* bind, const char* password,
                 const VelmorLauncherCSettings* settings, int lan, int players);
// 0, the online join's result, -1 refused, -2 bad password, -3 the LAN
// host does not answer. room_id "lan:<endpoint>" names a LAN room; the bind
// text (64 bytes) gets "0.0.0.0:7778" when it names no port.
int ae_np_join(void* user, const char* room_id, const char* password, char* bind);
void ae_np_leave(void* user);
int ae_np_in_lobby(void* user);
int ae_np_member_count(void* user);
int ae_np_member_get(void* user, int index, VelmorLauncherCNetplayMember* out);
int ae_np_kick_member(void* user, int slot);
int ae_np_move_member(void* user, int from_slot, int to_slot);
int ae_np_lobby_max_slots(void* user);
int ae_np_seat_move_self(void* user, int seat);
int ae_np_seat_swap_request(void* user, int seat);
int ae_np_seat_swap_incoming(void* user, char* name, size_t size, int* seat);
int ae_np_seat_swap_respond(void* user, int accept);
int ae_np_seat_swap_outgoing(void* user);
void ae_np_seat_swap_clear(void* user);
int ae_np_lobby_allow_spectators(void* user);
int ae_np_lobby_max_spectators(void* user);
int ae_np_lobby_spectator_count(void* user);
int ae_np_local_is_spectator(void* user);
int ae_np_spectator_slot(void* user, int index);

// How long a LAN join waits for the host's pong and its answer (ms).
constexpr int kAeLanPingWaitMs = 750;
constexpr int kAeLanJoinWaitMs = 1000;
