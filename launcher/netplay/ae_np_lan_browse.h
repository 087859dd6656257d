// LAN room browsing: the rooms found by broadcast and the state file's own
// room, with their latency.
//
// Built so far: the latency shown for the state file's room and the scan's
// interface; the scan, its list and the probes are not built yet. Launcher
// thread only.
#pragma once

// Latency of the state file's room in milliseconds: 0 when this process
// hosts, -1 unknown.
extern int g_lnch_lan_latency_ms;
// The scan's socket is open.
bool ae_np_lan_browse_active();
// Drains beacon answers into the list and ends the scan at its deadline.
void ae_np_lan_browse_pump();
// The state file's room is to be listed when the scan ends; reading it
// clears it (the pump lists it then when no scan runs).
bool ae_np_lan_browse_take_file_pending();
// Lists the state file's room with unknown latency.
void ae_np_lan_file_promote_without_rtt();
// The launcher's refresh action.
void ae_np_lan_rescan();
