// Lobby latency measurement, host endpoint advertisement and LAN beacons:
// the automatch probe's answer at the start of each lobby pump step, the
// stages at its end, the room-list measurement the room list asks for, and
// the closing of every probe and beacon the client owns.
//
// The stages: the host endpoint advertisement (STUN discovery on a worker),
// the LAN beacon publisher or listener, the waiting-room UDP probe, the
// waiting-room ICE probe with its path reports, and the room-list
// measurement. Called on the thread that pumps the lobby.
#pragma once

// Pump stage 1: read the automatch probe's answer.
void lobby_latency_automatch_answer();
// Last pump stages: host advertisement, LAN beacon, waiting-room probe, ICE
// probe, room-list measurement.
void lobby_latency_pump_tail();
// Closes the list, waiting-room and ICE probes, the LAN beacon publisher and
// listener, clears their tables, the advertisement state and the request
// to measure the next list.
void lobby_latency_close_all();

// A room starts or ends: every member latency unknown (-1), no waiting-room
// ping scheduled.
void lobby_latency_members_reset();
// Closes the waiting-room ICE and UDP probes (leaving or losing a room, a
// launch, a consumed launch).
void lobby_latency_room_probes_close();
// The ICE probe's emit function: broadcasts its signal to the room when
// connected and in a room.
struct vask_ice_signal;
void lobby_ice_rtt_emit(const vask_ice_signal* signal, void* user);
// Closes the ICE probe and its reporting state; signal accepting goes off
// unless a launch is pending or launched (then the match start reads the
// ring). 1 when it stayed on for that reason, else 0.
int lobby_ice_rtt_close();
// After a match: launched cleared, the ICE and waiting-room probes closed
// so the next pump steps open them afresh.
void psx_lobby_resume_waiting_room_rtt();
// Tests: 1 while the waiting-room ICE probe is open.
int lobby_ice_rtt_open_for_test();
// The host endpoint advertisement: armed by a created room, disarmed when
// the room ends.
void lobby_host_adv_arm();
void lobby_host_adv_disarm();
// 0 idle, 1 pending, 2 done.
int lobby_host_adv_state();
// The public STUN server asked when the lobby names none (port 19302);
// null or empty: the built-in one.
void psx_lobby_set_public_stun_host(const char* host);
// (Re)publishes or withdraws the hosted room's LAN beacon.
void lobby_lan_beacon_publish_update();

// The room list: a list request asks that the next list be measured
// afresh; the list handler takes (and clears) that request.
void lobby_list_rtt_request_next();
int lobby_list_rtt_take_request();
// Starts measuring the listed rooms (all: forget the known values first).
void lobby_list_rtt_start(int all);
// 1 while a list measurement runs.
int lobby_list_rtt_active();
// Tests: the pings sent in the current run.
int lobby_list_rtt_pings_for_test();
// Tests: the beacon listener (opened when missing), to feed announcements.
struct vask_lan_beacon;
vask_lan_beacon* lobby_lan_beacon_listener_for_test();
// Opens, aims or closes the waiting-room probe.
void lobby_rtt_ensure();

// Latency table entry of a seat: seats 0..7 are entries 0..7, the four
// spectator seats from the room's base (64 when not positive) entries 8..11;
// -1 for any other seat.
int lobby_seat_latency_index(int seat);
// Latency to a member's seat: -1 unknown, for an unmappable seat or the
// local player's own.
int psx_lobby_member_latency_ms(int seat);
// Stores a latency for that member's seat; only a larger value replaces
// the stored one until the table is reset. 1 stored, 0 refused or kept.
int lobby_rtt_store_for_peer(const char* player_id, int ms);

// A public unicast IPv4 endpoint "a.b.c.d:port" (port 1..65535): not 0/8,
// 224 and above, 10/8, 127/8, 169.254/16, 172.16/12 or 192.168/16.
int endpoint_is_public_ipv4(const char* ep);
// No ":", nothing after it, or port 0.
int endpoint_port_is_zero(const char* ep);

// The room relays input through the server: never for transport "host" or
// "ice"; when the capabilities force it; else when both endpoints are the
// same address with a port and the local bind endpoint differs.
int using_server_input_relay();
