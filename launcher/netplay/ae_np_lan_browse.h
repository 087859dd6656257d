// LAN room browsing: the rooms found by broadcast and the state file's own
// room, with their latency.
//
// Built so far: the latency shown for the state file's room. The scan, its
// list and the probes are not built yet. Launcher thread only.
#pragma once

// Latency of the state file's room in milliseconds: 0 when this process
// hosts, -1 unknown.
extern int g_lnch_lan_latency_ms;
