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
#include "runtime/overlay/psx_bios_backend.h"

#include <algorithm>
#include <cstring>

AeNpMemcardOffer g_lnch_memcard_offer = {};
std::string g_lnch_mod_plan_error;
PsxLobbyBiosOffer g_lnch_bios_offer = {};
int g_lnch_openbios_allowed = 1;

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
    static char text[8192];
    if (!append_match_caps_json(&caps, text, sizeof text)) return;
    room.match_caps_text = text;
    psx_lobby_set_local_match_caps(&caps);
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
  psx_lobby_set_local_match_caps(&caps);
}

void ae_np_memcard_offer_set(void*, int has_card, int share) {
  AeNpMemcardOffer next = {1, has_card ? 1 : 0, share < 0 ? g_lnch_memcard_offer.share : (share ? 1 : 0)};
  if (g_lnch_memcard_offer.valid && g_lnch_memcard_offer.has_card == next.has_card &&
      g_lnch_memcard_offer.share == next.share)
    return;  // the same offer: nobody needs to hear it again
  g_lnch_memcard_offer = next;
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
