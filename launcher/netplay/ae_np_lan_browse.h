// LAN room browsing: a scan broadcasts "ZENU1 BROWSE" to the lobby ports
// 7777..7808, collects the beacons hosts answer with, and keeps the rooms
// (at most 16, insertion order) with the latency the answer took; a room
// another launcher of this machine hosts is listed from the state file, and
// a host lists its own room at 0 ms.
//
// Entries live across scans: one drops out only when a scan ends more than
// 8000 ms after its last beacon (and the room list drops it sooner, see
// ae_np_lan_discovered_prune). Launcher thread only; the scan socket is
// non-blocking and errors end or prevent a scan silently.
#pragma once
#include <cstdint>

#include "net/vask/vask_platform.h"

constexpr int kAeLanDiscoveredMax = 16;
constexpr uint32_t kAeLanDiscoveredKeepMs = 8000;
constexpr int kAeLanBrowseFirstPort = 7777;
constexpr int kAeLanBrowseLastPort = 7808;

struct AeLanDiscovered {
  char endpoint[64];  // the beacon sender's address and the room's lobby port
  char name[64];
  char game[64];
  int players = 0;
  int max_players = 2;
  int has_password = 0;
  int rtt_ms = -1;  // 0 for this process's own room, -1 unknown
  int input_delay = 6;
  int input_prediction = 10;
  int rollback = 1;
  uint32_t session_id = 1;
  uint32_t last_seen_ms = 0;
  char challenge[40] = "";  // the room's join challenge, "" when the beacon carried none
};

extern AeLanDiscovered g_lnch_lan_discovered[kAeLanDiscoveredMax];
extern int g_lnch_lan_discovered_n;
// Latency of the state file's room in milliseconds: 0 when this process
// hosts, -1 unknown.
extern int g_lnch_lan_latency_ms;

// Starts a scan of duration_ms unless one runs.
void ae_np_lan_browse_start(uint32_t duration_ms);
// The scan's socket is open.
bool ae_np_lan_browse_active();
// Drains beacon answers into the list and ends the scan at its deadline.
void ae_np_lan_browse_pump();
// The state file's room is to be listed when the scan ends; reading it
// clears it (the pump lists it then when no scan runs).
bool ae_np_lan_browse_take_file_pending();
// Lists the state file's room with unknown latency.
void ae_np_lan_file_promote_without_rtt();
// The launcher's refresh action: a host lists its own room and scans
// 200 ms; anyone else but a guest scans 300 ms and lists the state file's
// room when the scan ends.
void ae_np_lan_rescan();
// A "ZENU1 BEACON" from sender, arrived at arrival during a scan started at
// scan_t0, into *out (the latency is their difference): false when the
// datagram is not a beacon or misses one of its first six lines.
bool ae_np_lan_parse_beacon(const char* data, const vask_sockaddr_in& sender, uint32_t arrival, uint32_t scan_t0,
                            AeLanDiscovered* out);
// Puts an entry in the list: in place of the entry of the same endpoint,
// else appended, else over the entry seen longest ago.
void ae_np_lan_discovered_insert(const AeLanDiscovered& entry);
// Drops the entries last seen more than 8000 ms before now, keeping order.
void ae_np_lan_discovered_prune(uint32_t now_ms);
// The entry of this endpoint, or null.
const AeLanDiscovered* ae_np_lan_discovered_find(const char* endpoint);
// The millisecond tick the list is stamped with; tests set their own
// (null restores the steady clock).
uint32_t ae_np_lan_now_ms();
// Tests: no scan, no pending file listing, an empty list.
void ae_np_lan_browse_reset_for_test();
void ae_np_lan_set_clock_for_test(uint32_t (*now_ms)());
