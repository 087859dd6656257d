// Match launch planning: the host's start request (BIOS agreement, guest
// memory card), the detection of a pending launch, the seat-to-slot plan,
// the launch record filled from an online or a LAN room, the BIOS kept for
// the session, the rematch, and the answer to the hand-off query another
// program asks with --netplay-query.
//
// A launch record returned 0 by ae_np_fill_launch may hold partial values
// and is never used. Launcher thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/velmor_launcher_c.h"
#include "net/vask/vask_platform.h"

// A launch record this process built for a LAN room; active while it waits.
extern VelmorLauncherCNetplayLaunch g_lnch_pending_direct_launch;
// The match key of the LAN room's pending launch ("" when it has none) for
// the launch of that session id: kept beside the record, in memory only.
const char* ae_np_launch_match_key(uint32_t session_id);
// The LAN room's session number of the last start (initially 1).
extern int g_lnch_lan_session_id;
// The host lets the guest's memory card into the started match.
extern int g_lnch_lan_guest_memcard_active;
// The BIOS agreed for the session: "", "openbios" or "scph1001" (then with
// the retail image's CRC).
extern char g_lnch_session_bios[16];
extern uint32_t g_lnch_session_bios_crc;

// The seat-to-slot plan of a match: session slot 0 is the host, slots 1..8
// the guests' lobby seats in ascending order.
struct AeSlotPlan {
  int local_slot;
  int slot_count;
  int slot_mask;
  int host_seat;
  int guest_seats[8];  // lobby seat of session slot 1 + i, -1 unused
};

int ae_np_request_start(void* user, const VelmorLauncherCSettings* settings);
int ae_np_launch_pending(void* user);
void ae_np_clear_launch_pending(void* user);
int ae_np_fill_launch(void* user, VelmorLauncherCNetplayLaunch* out);
void ae_np_plan_session_slots(const int* seats, int count, int host_seat, int local_seat, int local_is_host,
                              AeSlotPlan* plan);
int ae_np_launch_is_ice_hub(const VelmorLauncherCNetplayLaunch* launch);
int ae_np_ingest_launch(void* user, const char* record, char* error, size_t size);
void ae_np_prepare_lobby_rematch();
// Answers the query file at path into path + ".answer" (temporary file and
// rename): 0 written, 1 not. The disc of an identity query is checked by
// the game info's disc_verify slot handed over below.
int ae_np_answer_query(const char* path, const VelmorLauncherCSettings* settings, const char* launcher_disc_path);
// The session's disc check, the disc_verify slot of the game info record
// the host fills (null: no disc is checked, the identity answer then
// carries an empty fingerprint and disc_ok false).
void ae_np_set_disc_verify(int (*disc_verify)(const char* path, VelmorLauncherCDiscVerify* out));

// Keeps the session's BIOS: "openbios" or "scph1001" (with its CRC); any
// other text, or null, clears it.
void ae_np_set_session_bios_token(const char* token, uint32_t crc);
// Writes the settled BIOS line ("LAN" or "lobby") to standard output.
void ae_np_log_settled_bios(const char* where);

// "host:port" to an IPv4 address (empty host or "0.0.0.0": any): 0, or -1.
int netplay_hostport_addr(const char* text, vask_sockaddr_in* out);
