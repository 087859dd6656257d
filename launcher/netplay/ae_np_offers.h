// The local player's offers and the host's match capabilities as the
// launcher builds them from its settings and the launcher-side preferences
// (ae_np_settings.h), for the lobby and the LAN lobby. Launcher thread only.
#pragma once
#include "launcher/velmor_launcher_c.h"
#include "net/lobby/lobby_caps.h"

#include <string>

// The memory-card offer: set once the launcher has made one.
struct AeNpMemcardOffer {
  int valid;
  int has_card;
  int share;
};
extern AeNpMemcardOffer g_lnch_memcard_offer;
// The last reason why no mod plan could be built; empty when fine. Room
// creation and the match start refuse while it is set.
extern std::string g_lnch_mod_plan_error;

// The local BIOS offer as last built by ae_np_refresh_bios_offer; the
// launcher's OpenBIOS permission (1 unless the launcher forbids it).
extern PsxLobbyBiosOffer g_lnch_bios_offer;
extern int g_lnch_openbios_allowed;
// Builds the BIOS offer from the BIOS path (or none): the built-in BIOS
// when allowed and compiled in; the retail image's CRC from the path, the
// "bios.cfg" choice or an image near the executable; which one the player
// prefers. Then the local LAN seat's BIOS record follows it.
void ae_np_refresh_bios_offer(const char* bios_path);

// Match capabilities from the settings (or none): aspect, loading and
// skipping choices, then the preferences, each within its range.
PsxLobbyMatchCaps* ae_netplay_caps_from_settings(PsxLobbyMatchCaps* caps, const VelmorLauncherCSettings* settings);
// Offers the caps' aspect to the title's netplay profile and writes back
// the one it accepts (nothing changes without a profile with flags).
void title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps);
// The room's mod plan into the caps from the enabled features (or, without
// features, the enabled packages) of the mod provider, or the title
// profile's one settings package: at most 12 packages, each with the ids
// and options of its features, and the plan's fingerprint. 1 when built
// (an empty plan included); 0 with the plan emptied and the reason in
// g_lnch_mod_plan_error.
int ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps);
// Publishes the host's capabilities: the LAN room's when hosting one with
// content negotiation, the online room's when hosting one; else nothing.
void ae_np_push_match_caps(const VelmorLauncherCSettings* settings);
// Sets the memory-card offer (share negative keeps the stored share). A
// changed offer re-announces ready in an online room. 0.
void ae_np_memcard_offer_set(void* user, int has_card, int share);

// With content negotiation on: the local mod offer (each installed package
// in each installed version, at most 12 entries) to the lobby client;
// withdrawn when the provider lists no packages.
void ae_np_refresh_mod_offer();
// A plan or offer entry from a provider package: id, version and name,
// active, size 0. The active flag.
int ae_fill_lobby_mod_pkg_from_package(PsxLobbyModPkg* out, const VelmorLauncherCModPackage* pkg);
// One entry of the lobby client's need-mods list: 1 filled, 0 none.
int ae_np_need_mods_get(void* user, int index, VelmorLauncherCNetplayNeedMod* out);

// The mod provider the offers read (the mod runtime's; tests set their own).
extern const VelmorLauncherCModProvider* g_lnch_mod_provider;
// 1 when the plan's package is installed and usable here; else 0 with the
// reason ("not installed", "version mismatch", the image's own reason or
// "does not match your game image") in reason (at most 96 characters and
// never beyond size).
int ae_mod_pkg_installed(const PsxLobbyModPkg* pkg, char* reason, size_t size);
// The online room's mod plan: its count, one package, how many are missing.
int ae_np_lobby_mods_count(void* user);
int ae_np_lobby_mods_get(void* user, int index, VelmorLauncherCNetplayLobbyMod* out);
int ae_np_lobby_mods_missing(void* user);
