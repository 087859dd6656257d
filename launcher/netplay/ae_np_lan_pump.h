// The LAN lobby's message pump: on the host it announces the room (a beacon
// every 2 s while not started), answers pings and browse requests and
// applies the guests' requests to the room in the state file; on a guest
// on another machine it repeats the join every 400 ms and applies the
// host's seat tables, capabilities, chat, swap questions, start and kick to
// its copy of the room.
//
// The host trusts a request that names a seated player only from the
// address stored for that seat. A join under an id that already holds a
// seat moves the seat to a new address only once the old one has been
// silent for 2 s (a live guest pulses every 400 ms), so knowing another's
// id (ids travel in seat tables and chat) is not enough to take its seat,
// while a guest that reopened its socket still gets its seat back. A guest
// reads only datagrams from its host's endpoint. Each pass reads at most
// 256 datagrams so a flood cannot hold the launcher's frame; the rest
// waits for the next pass. Launcher thread only; the pump never blocks.
#pragma once
#include <cstdint>

#include "launcher/netplay/ae_np_lan_state.h"

constexpr int kAeLanPumpMaxDatagrams = 256;
constexpr uint32_t kAeLanBeaconEveryMs = 2000;
constexpr uint32_t kAeLanJoinPulseMs = 400;
constexpr uint32_t kAeLanSeatTakeoverSilentMs = 2000;

// One pass of the host's or the guest's work. Nothing for a process that
// neither hosts nor is a guest of a room on another machine.
void ae_np_lan_udp_pump();
// The body of a version 3 or 2 seat table (after the token line) into
// *room: 0, or -1 when a required line is missing (room then partly
// written). Names and ids are cleared first; legacy names synchronised.
int ae_np_lan_parse_zenu3_update(const char* text, AeLanLobbyState* room);
int ae_np_lan_parse_zenu2_update(const char* text, AeLanLobbyState* room);
// The version 1 table: host name, guest name, host seat, started; two
// seats, the names placed by the host seat.
int ae_np_lan_parse_zenu1_update(const char* text, AeLanLobbyState* room);
