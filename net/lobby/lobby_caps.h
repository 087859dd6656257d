// Match capabilities and offers: the settings every seat of a room's match
// must run with ("match_caps" in lobby messages, kept as the room's
// PsxLobbyMatchCaps), and what each player offers (BIOS images, memory
// card, mod packages).
//
// Every text the server sends is untrusted: package fields are held to
// their character sets both ways, and a malformed object or array leaves
// the record not valid (the match start then uses its own settings). This
// client offers no mod transfer; the need-mods list only informs the user.
// Called on the thread that pumps the lobby.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/lobby/lobby_json.h"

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

struct PsxLobbyMatchCaps {
  int valid;  // an object was read (or the host set one)
  int aspect_num;
  int aspect_den;
  int turbo_loads;
  int bios_hle;
  int fast_boot;
  int auto_skip_fmv;
  int input_delay;       // 0..20
  int input_prediction;  // 2..16
  int force_input_relay;
  int relay_host;     // "relay":"host"
  int relay_via_ice;  // "relay_via":"ice"
  int force_turn;
  int rollback;
  int multitap_analog;
  int guest_memcard;
  int guest_memcard_active;
  char language[16];
  char session_bios[16];  // "openbios", "scph1001" or empty
  uint32_t session_bios_crc;
  char mod_plan_fp[72];
  int mod_count;
  PsxLobbyModPkg mods[kLobbyMaxModPkgs];
};

// A seat's BIOS offer (also the local player's).
struct PsxLobbyBiosOffer {
  int present;
  int can_openbios;
  int can_scph1001;
  int prefer_openbios;
  uint32_t retail_crc;
};

struct PsxLobbyMemcardOffer {
  int present;
  int has_card;
  int share;
};

struct PsxLobbyModOffer {
  int present;
  int count;
  PsxLobbyModPkg pkgs[kLobbyMaxModPkgs];
};

// The defaults, also the room's values outside a room: all zero except
// aspect 4/3, input delay 6, prediction 10 and the guest memory card, not
// valid.
void lobby_caps_defaults(PsxLobbyMatchCaps* caps);
// A copy of the room's record.
PsxLobbyMatchCaps psx_lobby_match_caps();
// Copies caps into the room's record; null resets it to the defaults.
// Sends nothing.
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps);

// Reads a "match_caps" object into *caps: 1 when it was read and is valid.
int parse_match_caps_object(const LobbyJson& object, PsxLobbyMatchCaps* caps);
// Writes the capabilities member (,"match_caps":{...}) into out: its
// length, or 0 (out empty) when it cannot be written.
size_t append_match_caps_json(const PsxLobbyMatchCaps* caps, char* out, size_t size);
// Writes a package array ([...]) into out: its length, or 0 (out empty).
size_t append_mod_pkg_array(const PsxLobbyModPkg* pkgs, int count, char* out, size_t size);

// Host only (connected, in a room, a valid record): sends set_match_caps
// and makes caps the room's record. 0, or -1 (nothing sent).
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
// The compact form of the room's record ({"v":1,"match_caps":{...}}): 1,
// or 0 with out emptied. Decoding accepts only a valid record whose plan,
// when it lists packages, names a 64-character fingerprint.
int psx_lobby_encode_match_caps(char* out, size_t size);
int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchCaps* out);

// The fingerprint of the title's netplay settings plan: the one package the
// caps carry, resolved by the mod runtime as the start-up commit resolves a
// plan. False with the first error otherwise (an unusable caps record, a
// package that is not installed, or a plan that cannot be resolved).
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string* fingerprint,
                                              std::string* error);

// The local player's offers (null clears one). A BIOS offer that allows
// neither image is stored allowing the replacement BIOS; a mod offer's
// count is clamped to 0..12.
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer);
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer);
const PsxLobbyBiosOffer* psx_lobby_bios_offer();
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer();
const PsxLobbyModOffer* psx_lobby_mod_offer();

// An "error" reply: rebuilds the need-mods list from it (code "need_mods"),
// or empties it (any other code).
void lobby_caps_need_mods_from_error(const LobbyJson& msg, const char* code);

// The need-mods list of the last "need_mods" error.
int psx_lobby_need_mods_count();
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out);
// Fixed refusals: this client transfers no mods.
int psx_lobby_need_mods_can_transfer();
int psx_lobby_mod_xfer_start();
void psx_lobby_mod_xfer_cancel();
int psx_lobby_mod_xfer_progress();
int psx_lobby_mod_xfer_failed(char* reason, size_t size);
