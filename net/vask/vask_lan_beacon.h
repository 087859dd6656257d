// LAN room beacons: a host whose room is reachable on a private network
// announces it once a second by UDP broadcast ("VASKBC1" text datagrams on
// port 48777); listeners keep a table of the 32 rooms heard last and use
// their endpoints to measure latency over the LAN.
//
// Only endpoints on private networks (10/8, 172.16/12, 192.168/16) are
// announced or accepted, so a beacon can never point a listener at an
// address outside the local network. One object per handle, no threads;
// the owner (the lobby client) pumps it. Nothing is allocated after open.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t kVaskLanBeaconPort = 48777;
constexpr int kVaskLanBeaconRooms = 32;
constexpr uint64_t kVaskLanBeaconFreshMs = 5000;
constexpr uint64_t kVaskLanBeaconIntervalMs = 1000;
constexpr int kVaskLanBeaconMaxBytes = 511;

struct vask_lan_beacon_room {
  char room_key[40];  // the room's lobby id, non-empty
  char endpoint[64];  // a.b.c.d:port on a private network
  char name[64];
  char note[32];
  char detail[64];
  int pw;
  int players;
  int max;
  int started;
};

struct vask_lan_beacon;

int vask_lan_beacon_publish_open(vask_lan_beacon** out, uint16_t port);
// Sets the announced room (key, endpoint, name): 0, or -1 (the room is
// cleared) for an empty key or an endpoint that is not private.
int vask_lan_beacon_publish_set(vask_lan_beacon* b, const char* room_key, const char* endpoint, const char* name);
int vask_lan_beacon_publish_set_room(vask_lan_beacon* b, const vask_lan_beacon_room* room);
// Broadcasts when due: 0, or -1 on a listener, a closed socket, a room too
// long for a datagram or a failed send.
int vask_lan_beacon_publish_tick(vask_lan_beacon* b);
int vask_lan_beacon_listen_open(vask_lan_beacon** out, uint16_t port);
// Reads every pending datagram: the announcements accepted.
int vask_lan_beacon_listen_pump(vask_lan_beacon* b);
// Parses one datagram: 1 accepted, 0 not (always 0 on a publisher).
int vask_lan_beacon_listen_inject(vask_lan_beacon* b, const uint8_t* data, size_t len);
// 1 and the endpoint of a fresh entry with that key, else 0.
int vask_lan_beacon_lookup(const vask_lan_beacon* b, const char* room_key, char* out, size_t size);
int vask_lan_beacon_count(const vask_lan_beacon* b);  // fresh entries
int vask_lan_beacon_get(const vask_lan_beacon* b, int index, vask_lan_beacon_room* out);
void vask_lan_beacon_close(vask_lan_beacon** b);
// The datagram text: its length, or -1 (bad arguments, size below 32, or
// the text does not fit).
int vask_lan_beacon_format_announce(const vask_lan_beacon_room* room, char* buf, size_t size);
// 1 when the text is a.b.c.d:port (port 1..65535) on a private network.
int vask_lan_beacon_endpoint_valid(const char* endpoint);
