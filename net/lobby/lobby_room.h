// The lobby's room as the match start and the mod runtime read it: the
// joined room, the room's match capabilities, and whether a launch is
// pending.
//
// The lobby's message handlers, rooms and capabilities are not built yet:
// the bodies in lobby_room.cpp answer as a client that never joined a
// room. No room is joined, nothing is pending, the capabilities are the
// defaults outside a room. The records are the lobby's own, so their
// readers already read them as they will once the room handling lands.
//
// Single-threaded: the thread that pumps the lobby.
#pragma once
#include <cstdint>

constexpr int kLobbyMaxModPkgs = 12;

// One mod package of a plan, an offer or the need list.
struct PsxLobbyModPkg {
  char id[96];
  char ver[32];
  char name[64];
  char feats[384];
  int builtin;
  uint32_t size;
};

// The settings every seat of a room runs with, as the host published them.
struct PsxLobbyMatchCaps {
  int valid;
  int aspect_num;
  int aspect_den;
  int turbo_loads;
  int bios_hle;
  int fast_boot;
  int auto_skip_fmv;
  int input_delay;
  int input_prediction;
  int force_input_relay;
  int relay_host;
  int relay_via_ice;
  int force_turn;
  int rollback;
  int multitap_analog;
  int guest_memcard;
  int guest_memcard_active;
  char language[16];
  char session_bios[16];  // "openbios", "scph1001" or ""
  uint32_t session_bios_crc;
  char mod_plan_fp[72];
  int mod_count;  // 0..12
  PsxLobbyModPkg mods[kLobbyMaxModPkgs];
};

// The joined room (zeroed outside a room).
struct PsxLobbyJoinInfo {
  int ok;
  char lobby_id[40];
  int session_id;
  int local_slot;
  char host_endpoint[64];
  char guest_endpoint[64];
  char bind[64];
  char peer[64];
  int player_count;
  int max_slots;
  int local_is_spectator;
  int allow_spectators, max_spectators, spectator_count;
  int spectator_slot_base;
  int spectator_relay_base;
  int host_spectates;
  int transport_host;
  int transport_ice;
  int relay_via_ice;  // the host relay runs over ICE connections made in the waiting room
  char last_error[192];
};

// In a room.
int psx_lobby_in_lobby();
// This player hosts the room.
int psx_lobby_is_host();
PsxLobbyJoinInfo psx_lobby_join_info();
// The room's capabilities: outside a room the defaults (4:3, delay 6,
// prediction 10, the guest's card on), not valid.
PsxLobbyMatchCaps psx_lobby_match_caps();
// A launch was announced and not consumed.
int psx_lobby_launch_pending();
