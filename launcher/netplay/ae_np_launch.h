// Match launch planning: the launch record of a pending start, the LAN
// start bookkeeping and the BIOS agreed for the session.
//
// Built so far: the records and the interface the room actions use; the
// planning itself (start requests, pending launches, the seat plan, the
// session BIOS token) is not built yet and its functions do nothing.
// Launcher thread only.
#pragma once
#include <cstdint>

#include "launcher/velmor_launcher_c.h"

// A launch record this process built for a LAN room; active while it waits.
extern VelmorLauncherCNetplayLaunch g_lnch_pending_direct_launch;
// The LAN room's session number of the last start (initially 1).
extern int g_lnch_lan_session_id;
// The host lets the guest's memory card into the started match.
extern int g_lnch_lan_guest_memcard_active;

// Keeps the session's BIOS: "openbios" or "scph1001" (with its CRC); any
// other text, or null, clears it.
void ae_np_set_session_bios_token(const char* token, uint32_t crc);
