// The local player's offers and the host's match capabilities (see
// ae_np_offers.h).
#include "launcher/netplay/ae_np_offers.h"

#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/lobby/lobby_rooms.h"
#include "net/netplay/netplay_profile.h"
#include "runtime/host/host_bios_files.h"
#include "runtime/host/host_paths.h"
#include "runtime/host/host_mod_lookup.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/psx_bios_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

AeNpMemcardOffer g_lnch_memcard_offer = {};
std::string g_lnch_mod_plan_error;
PsxLobbyBiosOffer g_lnch_bios_offer = {};
int g_lnch_openbios_allowed = 1;
const VelmorLauncherCModProvider* g_lnch_mod_provider = TolvaneV4::mod_runtime_launcher_provider();

namespace {

int clamp_int(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

int rollback_wanted() { return g_lnch_rollback && psx_mod_netplay_rollback_supported() ? 1 : 0; }

// The file's CRC when it is a usable retail image: a registered backend
// of its size and CRC-32 that is not the built-in BIOS and has a CRC.
bool usable_retail(const std::filesystem::path& path, uint32_t* crc) {
  if (path.empty()) return false;
  BiosBackendDesc* b = bios_backend_for_file(path, nullptr, nullptr);
  if (!b || !b->image || b->image->bundled || b->image->crc32 == 0) return false;
  if (crc) *crc = b->image->crc32;
  return true;
}

}  // namespace

void ae_np_refresh_bios_offer(const char* bios_path) {
  const std::string exe_dir = exe_dir_from_argv("");
  PsxLobbyBiosOffer offer = {};
  offer.present = 1;
  offer.can_openbios = g_lnch_openbios_allowed && psx_bios_bundled() ? 1 : 0;
  const bool path_given = bios_path && bios_path[0];
  uint32_t crc = 0;
  const bool given_retail = path_given && usable_retail(resolve_bios_path(bios_path, exe_dir), &crc);
  bool cached_retail = false;
  if (!given_retail) {
    cached_retail = usable_retail(read_cached_path(exe_dir, "bios.cfg"), &crc);
    if (!cached_retail && !usable_retail(discover_retail_bios_near(exe_dir), &crc)) crc = 0;
  }
  offer.can_scph1001 = crc != 0 && psx_bios_has_selectable() ? 1 : 0;
  offer.retail_crc = offer.can_scph1001 ? crc : 0;
  // A retail image found only near the executable is offered but not
  // preferred: the player chose it neither by path nor in the launcher.
  offer.prefer_openbios = 1;
  if (path_given ? given_retail : cached_retail) offer.prefer_openbios = 0;
  if (!offer.can_openbios && offer.can_scph1001) offer.prefer_openbios = 0;
  g_lnch_bios_offer = offer;
  psx_lobby_set_bios_offer(&offer);
  ae_np_lan_sync_local_slot_bios();
}

void title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps) {
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
  // The profile's aspect choices are its view flags: none, nothing to agree.
  if (!caps || !profile || !profile->aspect_mask) return;
  const long long num = caps->aspect_num, den = caps->aspect_den;
  int wanted = 0;
  if (num > 0 && den > 0) {
    if (num * 9 == den * 21) wanted = 2;
    else if (num * 9 == den * 16) wanted = 1;
  }
  // A refused aspect falls back to 4:3, which every profile runs.
  int accepted = psx_mod_netplay_set_aspect(wanted) ? wanted : 0;
  if (accepted != wanted) psx_mod_netplay_set_aspect(0);
  if (accepted == 2) caps->aspect_num = 21, caps->aspect_den = 9;
  else if (accepted == 1) caps->aspect_num = 16, caps->aspect_den = 9;
  else caps->aspect_num = 4, caps->aspect_den = 3;
}

PsxLobbyMatchCaps* ae_netplay_caps_from_settings(PsxLobbyMatchCaps* caps, const VelmorLauncherCSettings* settings) {
  if (!caps) return caps;
  std::memset(caps, 0, sizeof *caps);
  caps->valid = 1;
  const int aspect = settings ? settings->display_aspect : 0;
  if (aspect == 1) caps->aspect_num = 16, caps->aspect_den = 9;
  else if (aspect == 2) caps->aspect_num = 21, caps->aspect_den = 9;
  else caps->aspect_num = 4, caps->aspect_den = 3;
  title_netplay_fix_caps_view(caps);
  caps->turbo_loads = settings && settings->turbo_loads ? 1 : 0;
  caps->auto_skip_fmv = settings && settings->skip_fmv ? 1 : 0;
  caps->input_delay = clamp_int(g_lnch_lobby_input_delay, 2, 20);
  caps->input_prediction = clamp_int(g_lnch_lobby_input_prediction, 2, 16);
  caps->force_input_relay = g_lnch_force_input_relay ? 1 : 0;
  caps->relay_host = g_lnch_relay_host ? 1 : 0;
  caps->force_turn = g_lnch_force_turn ? 1 : 0;
  caps->rollback = rollback_wanted();
  caps->multitap_analog = (settings ? settings->multitap_analog : g_lnch_multitap_analog) ? 1 : 0;
  caps->guest_memcard = g_lnch_guest_memcard ? 1 : 0;
  caps->guest_memcard_active = 0;
  return caps;
}

void ae_np_push_match_caps(const VelmorLauncherCSettings* settings) {
  if (g_lnch_hosting_lan) {
    // The LAN room's capability text travels only with content
    // negotiation, and never while the mod plan is refused.
    if (!g_netplay_content_negotiation || !g_lnch_mod_plan_error.empty()) return;
    PsxLobbyMatchCaps caps;
    ae_netplay_caps_from_settings(&caps, settings);
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return;
    psx_lobby_set_local_match_caps(&caps);
    static char text[8192];
    if (!psx_lobby_encode_match_caps(text, sizeof text)) return;
    room.match_caps_text = text;
    if (ae_np_write_lan_state(room)) ae_np_lan_send_update_to_peers(room);
    return;
  }
  if (g_lnch_joined_lan || !psx_lobby_in_lobby() || !psx_lobby_is_host()) return;
  PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  if (!caps.valid) ae_netplay_caps_from_settings(&caps, settings);
  caps.valid = 1;
  caps.input_delay = clamp_int(g_lnch_lobby_input_delay, 2, 20);
  caps.input_prediction = clamp_int(g_lnch_lobby_input_prediction, 2, 16);
  caps.force_input_relay = g_lnch_force_input_relay ? 1 : 0;
  caps.relay_host = g_lnch_relay_host ? 1 : 0;
  caps.force_turn = g_lnch_force_turn ? 1 : 0;
  caps.rollback = rollback_wanted();
  caps.multitap_analog = (settings ? settings->multitap_analog : g_lnch_multitap_analog) ? 1 : 0;
  caps.guest_memcard = g_lnch_guest_memcard ? 1 : 0;
  caps.guest_memcard_active = 0;
  title_netplay_fix_caps_view(&caps);
  psx_lobby_set_match_caps(&caps);
}

void ae_np_memcard_offer_set(void*, int has_card, int share) {
  AeNpMemcardOffer next = {1, has_card ? 1 : 0, share < 0 ? g_lnch_memcard_offer.share : (share ? 1 : 0)};
  const PsxLobbyMemcardOffer held = {1, next.has_card, next.share};
  if (g_lnch_memcard_offer.valid && g_lnch_memcard_offer.has_card == next.has_card &&
      g_lnch_memcard_offer.share == next.share) {
    // The same offer: the lobby client gets it again, nobody else.
    psx_lobby_set_memcard_offer(&held);
    return;
  }
  g_lnch_memcard_offer = next;
  psx_lobby_set_memcard_offer(&held);
  if (g_lnch_hosting_lan) {
    ae_np_lan_sync_local_slot_memcard();
    AeLanLobbyState room;
    if (ae_np_read_lan_state(&room)) ae_np_lan_send_update_to_peers(room);
  } else if (g_lnch_joined_lan) {
    ae_np_lan_sync_local_slot_memcard();
    ae_np_lan_send_memcard_offer_to_host();
  } else if (psx_lobby_in_lobby()) {
    psx_lobby_set_ready(1);
  }
}

namespace {

void put_reason(char* reason, size_t size, const char* text) {
  if (!reason || !size) return;
  std::snprintf(reason, std::min<size_t>(size, 97), "%s", text);
}

// The image check of an installed package.
int usable_image(const VelmorLauncherCModPackage& pkg, char* reason, size_t size) {
  if (!pkg.has_load_problem) return 1;
  put_reason(reason, size, pkg.load_problem[0] ? pkg.load_problem : "does not match your game image");
  return 0;
}

}  // namespace

int ae_mod_pkg_installed(const PsxLobbyModPkg* want, char* reason, size_t size) {
  if (reason && size) reason[0] = 0;
  if (!want || !want->id[0]) return 0;
  VelmorLauncherCModPackage pkg;
  if (!ae_mod_package_get_by_id(g_lnch_mod_provider, want->id, &pkg)) {
    put_reason(reason, size, "not installed");
    return 0;
  }
  if (!want->ver[0] || std::strcmp(want->ver, pkg.version) == 0) return usable_image(pkg, reason, size);
  const VelmorLauncherCModProvider* p = g_lnch_mod_provider;
  if (p->version_count && p->version_get) {
    const int n = p->version_count(p->user, want->id);
    for (int i = 0; i < n; ++i) {
      VelmorLauncherCModVersion v;
      std::memset(&v, 0, sizeof v);
      if (p->version_get(p->user, want->id, i, &v) && std::strcmp(v.version, want->ver) == 0)
        return usable_image(pkg, reason, size);
    }
  }
  put_reason(reason, size, "version mismatch");
  return 0;
}

int ae_np_lobby_mods_count(void*) {
  const PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  if (!caps.valid || caps.mod_count < 0) return 0;
  return std::min(caps.mod_count, kLobbyMaxModPkgs);
}

int ae_np_lobby_mods_get(void* user, int index, VelmorLauncherCNetplayLobbyMod* out) {
  if (!out || index < 0 || index >= ae_np_lobby_mods_count(user)) return 0;
  const PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  const PsxLobbyModPkg& m = caps.mods[index];
  std::memset(out, 0, sizeof *out);
  std::snprintf(out->id, sizeof out->id, "%s", m.id);
  std::snprintf(out->version, sizeof out->version, "%s", m.ver);
  std::snprintf(out->name, sizeof out->name, "%s", m.name);
  out->builtin = m.builtin;
  out->size = m.size;
  out->installed = ae_mod_pkg_installed(&m, out->installed_version, sizeof out->installed_version);
  std::snprintf(out->features, sizeof out->features, "%.191s", m.feats);
  return 1;
}

int ae_np_lobby_mods_missing(void* user) {
  const PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  int missing = 0;
  for (int i = 0; i < ae_np_lobby_mods_count(user); ++i)
    if (!ae_mod_pkg_installed(&caps.mods[i], nullptr, 0)) ++missing;
  return missing;
}
