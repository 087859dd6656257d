// The local player's offers and the host's match capabilities (see
// ae_np_offers.h).
#include "launcher/netplay/ae_np_offers.h"

#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/lobby/lobby_rooms.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "runtime/overlay/psx_bios_files.h"
#include "runtime/platform/path_text.h"
#include "launcher/netplay/ae_np_mod_lookup.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/psx_bios_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Starts with valid 0, so the first ae_np_memcard_offer_set counts as a change even when it brings
// zeros.
AeNpMemcardOffer g_lnch_memcard_offer = {};
// Cleared at the start of ae_np_fill_caps_mod_plan and set by plan_failed. Empty therefore means
// the last plan was not refused, and ae_np_push_match_caps relies on that for a LAN room.
std::string g_lnch_mod_plan_error;
PsxLobbyBiosOffer g_lnch_bios_offer = {};
int g_lnch_openbios_allowed = 1;
const VelmorLauncherCModProvider* g_lnch_mod_provider = TolvaneV4::mod_runtime_launcher_provider();

namespace {

int clamp_int(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

// Rollback is announced only when the player wants it and the mod runtime supports it; both places
// that build capabilities ask here, so they cannot disagree.
int rollback_wanted() { return g_lnch_rollback && psx_mod_netplay_rollback_supported() ? 1 : 0; }

// The file's CRC when it is a usable retail image: a registered backend
// of its size and CRC-32 that is not the built-in BIOS and has a CRC.
bool usable_retail(const std::filesystem::path& path, uint32_t* crc) {
  // On each false return crc stays as the caller set it, which lets ae_np_refresh_bios_offer start
  // from 0 and read 0 as "none found".
  if (path.empty()) return false;
  BiosBackendDesc* b = bios_backend_for_file(path, nullptr, nullptr);
  if (!b || !b->image || b->image->bundled || b->image->crc32 == 0) return false;
  if (crc) *crc = b->image->crc32;
  return true;
}

}  // namespace

// Looks for a retail image in three places, stopping at the first usable one: the given path, the
// path cached in bios.cfg, then the surroundings of the executable. The result goes to the global,
// the lobby client and the LAN slot, in that order.
void ae_np_refresh_bios_offer(const char* bios_path) {
  const std::string exe_dir = ae_np_exe_dir();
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
  // The CRC is offered only together with the ability to run the image, so a reader never sees a
  // CRC beside can_scph1001 0.
  offer.can_scph1001 = crc != 0 && psx_bios_has_selectable() ? 1 : 0;
  offer.retail_crc = offer.can_scph1001 ? crc : 0;
  // A retail image found only near the executable is offered but not
  // preferred: the player chose it neither by path nor in the launcher.
  offer.prefer_openbios = 1;
  // A given path decides alone. If it names no usable retail image, the built-in BIOS stays
  // preferred even when the cached path supplied the CRC; the cached image counts as a choice only
  // when no path was given.
  if (path_given ? given_retail : cached_retail) offer.prefer_openbios = 0;
  // With retail as the only possibility the preference has to follow it. When neither BIOS can
  // run, prefer_openbios stays 1.
  if (!offer.can_openbios && offer.can_scph1001) offer.prefer_openbios = 0;
  g_lnch_bios_offer = offer;
  psx_lobby_set_bios_offer(&offer);
  ae_np_lan_sync_local_slot_bios();
}

// Brings the aspect in caps down to one the title profile accepts and sets the same view in the
// mod runtime, so the two match. Without a profile, or with an empty aspect mask, caps keeps the
// aspect it came with.
void title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps) {
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
  // The profile's aspect choices are its view flags: none, nothing to agree.
  if (!caps || !profile || !profile->aspect_mask) return;
  // Comparing cross products recognises unreduced ratios: 32:18 gives 32 * 9 = 288 and 18 * 16 =
  // 288, so it counts as 16:9. The wide type keeps the products from overflowing. Zero, negative
  // or other ratios leave wanted at 0, which is 4:3.
  const long long num = caps->aspect_num, den = caps->aspect_den;
  int wanted = 0;
  if (num > 0 && den > 0) {
    if (num * 9 == den * 21) wanted = 2;
    else if (num * 9 == den * 16) wanted = 1;
  }
  // A refused aspect falls back to 4:3, which every profile runs.
  int accepted = psx_mod_netplay_set_aspect(wanted) ? wanted : 0;
  // Reached only when a wide view was refused; the runtime is then told to use 4:3, to agree with
  // what is written into caps below.
  if (accepted != wanted) psx_mod_netplay_set_aspect(0);
  if (accepted == 2) caps->aspect_num = 21, caps->aspect_den = 9;
  else if (accepted == 1) caps->aspect_num = 16, caps->aspect_den = 9;
  else caps->aspect_num = 4, caps->aspect_den = 3;
}

// Rebuilds the whole record from the settings and the launcher's globals, so anything agreed in it
// before is lost. Null settings give 4:3, no turbo loads and no movie skipping, while the multitap
// choice falls back to its global. The caps pointer is returned as given, null included.
PsxLobbyMatchCaps* ae_netplay_caps_from_settings(PsxLobbyMatchCaps* caps, const VelmorLauncherCSettings* settings) {
  if (!caps) return caps;
  std::memset(caps, 0, sizeof *caps);
  caps->valid = 1;
  const int aspect = settings ? settings->display_aspect : 0;
  if (aspect == 1) caps->aspect_num = 16, caps->aspect_den = 9;
  else if (aspect == 2) caps->aspect_num = 21, caps->aspect_den = 9;
  else caps->aspect_num = 4, caps->aspect_den = 3;
  // Must follow the aspect assignment above, since it reads those two fields and may replace them.
  title_netplay_fix_caps_view(caps);
  caps->turbo_loads = settings && settings->turbo_loads ? 1 : 0;
  caps->auto_skip_fmv = settings && settings->skip_fmv ? 1 : 0;
  // The limits apply whatever the stored setting says: a delay of 0 goes out as 2 and one of 50 as
  // 20.
  caps->input_delay = clamp_int(g_lnch_lobby_input_delay, 2, 20);
  caps->input_prediction = clamp_int(g_lnch_lobby_input_prediction, 2, 16);
  caps->force_input_relay = g_lnch_force_input_relay ? 1 : 0;
  caps->relay_host = g_lnch_relay_host ? 1 : 0;
  caps->force_turn = g_lnch_force_turn ? 1 : 0;
  caps->rollback = rollback_wanted();
  caps->multitap_analog = (settings ? settings->multitap_analog : g_lnch_multitap_analog) ? 1 : 0;
  caps->guest_memcard = g_lnch_guest_memcard ? 1 : 0;
  // Records only the wish to allow guest cards; the active mark starts at 0 in each record built
  // here.
  caps->guest_memcard_active = 0;
  // A failed plan leaves the caps without one; the reason stays in
  // g_lnch_mod_plan_error.
  if (g_netplay_content_negotiation) ae_np_fill_caps_mod_plan(caps);
  return caps;
}

namespace {

// Empties fingerprint, count and entries together, so a refused plan cannot leave a fingerprint
// that belongs to other packages.
void clear_plan(PsxLobbyMatchCaps* caps) {
  caps->mod_plan_fp[0] = 0;
  caps->mod_count = 0;
  std::memset(caps->mods, 0, sizeof caps->mods);
}

// Replaces an empty reason with a general one, because an empty g_lnch_mod_plan_error reads as
// success. It returns 0 so that callers can pass the result straight on.
int plan_failed(PsxLobbyMatchCaps* caps, const std::string& why) {
  clear_plan(caps);
  g_lnch_mod_plan_error = why.empty() ? "the mod plan could not be built" : why;
  return 0;
}

void store_fingerprint(PsxLobbyMatchCaps* caps, const std::string& fp) {
  std::snprintf(caps->mod_plan_fp, sizeof caps->mod_plan_fp, "%s", fp.c_str());
}

// The feature's piece of a features text: its id and chosen options.
std::string feature_piece(const VelmorLauncherCModFeature& f) {
  char text[kAeFeatureTextBytes];
  std::snprintf(text, sizeof text, "%s", f.id);
  ae_append_feature_options(text, g_lnch_mod_provider, &f);
  return text;
}

// Finds the entry a package already has, so that its features gather in one place; -1 means the
// plan does not hold it yet.
int plan_index(const PsxLobbyMatchCaps& caps, const char* id) {
  for (int i = 0; i < caps.mod_count; ++i)
    if (std::strcmp(caps.mods[i].id, id) == 0) return i;
  return -1;
}

}  // namespace

// Zeroes the entry first, so feats is empty and callers add features afterwards. The precision in
// each format stops the read at the end of the source array even when it has no terminator. A null
// package leaves a zeroed entry and returns 0.
int ae_fill_lobby_mod_pkg_from_package(PsxLobbyModPkg* out, const VelmorLauncherCModPackage* pkg) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!pkg) return 0;
  std::snprintf(out->id, sizeof out->id, "%.*s", int(sizeof pkg->id), pkg->id);
  std::snprintf(out->ver, sizeof out->ver, "%.*s", int(sizeof pkg->version), pkg->version);
  std::snprintf(out->name, sizeof out->name, "%.*s", int(sizeof pkg->name), pkg->name);
  // The provider's package record carries no inactive mark: every package
  // it lists is active.
  out->builtin = 1;
  out->size = 0;
  return out->builtin;
}

// Returns 1 with a plan in caps, which may be empty, or 0 with an empty plan and the reason in
// g_lnch_mod_plan_error. A profile without a content key takes the short path and returns inside
// it. The other cases collect enabled features by package and then fingerprint the result.
int ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps) {
  if (!caps) return 0;
  g_lnch_mod_plan_error.clear();
  clear_plan(caps);
  const VelmorLauncherCModProvider* p = g_lnch_mod_provider;
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();

  // A title profile without content negotiation brings at most its own
  // settings package, with the one feature it names.
  if (profile && !profile->content_key) {
    // A profile that names no settings package has nothing to agree on, so the empty plan is a
    // success.
    if (!profile->loading_package) return 1;
    VelmorLauncherCModPackage pkg;
    if (!p || !p->feature_count || !p->feature_get || !ae_mod_package_get_by_id(p, profile->loading_package, &pkg))
      return plan_failed(caps, "Title netplay settings package is unavailable");
    VelmorLauncherCModFeature found;
    bool have = false;
    const int n = p->feature_count(p->user);
    // The loop ends as soon as have is set, before found is zeroed again, so found still holds the
    // matching feature afterwards.
    for (int i = 0; i < n && !have; ++i) {
      std::memset(&found, 0, sizeof found);
      have = p->feature_get(p->user, i, &found) && std::strcmp(found.package_id, profile->loading_package) == 0 &&
             std::strcmp(found.id, profile->loading_feature) == 0;
    }
    if (!have) return plan_failed(caps, "Title netplay settings feature is unavailable");
    ae_fill_lobby_mod_pkg_from_package(&caps->mods[0], &pkg);
    std::snprintf(caps->mods[0].feats, sizeof caps->mods[0].feats, "%s", feature_piece(found).c_str());
    caps->mod_count = 1;
    std::string fp, why;
    // This fingerprint is computed from caps itself, so the entry, its features and the count must
    // be complete before the call.
    if (!mod_runtime_netplay_settings_fingerprint(caps, &fp, &why)) return plan_failed(caps, why);
    store_fingerprint(caps, fp);
    return 1;
  }

  if (!profile) {
    std::string why;
    // Runs before the provider is looked at, so a failure here refuses the plan even if no mod is
    // enabled.
    if (!mod_runtime_prepare_resources(g_launcher_disc_path, &why)) return plan_failed(caps, why);
  }
  // No provider means no mods: the plan stays empty, without a fingerprint, and counts as built.
  if (!p || !p->package_count || !p->package_get) return 1;

  if (p->feature_count && p->feature_get) {
    const int n = p->feature_count(p->user);
    for (int i = 0; i < n; ++i) {
      VelmorLauncherCModFeature f;
      std::memset(&f, 0, sizeof f);
      if (!p->feature_get(p->user, i, &f) || !f.enabled) continue;
      // Host-only features never run on a guest, so the guests need not
      // have them.
      if (mod_runtime_feature_host_only(f.package_id, f.id)) continue;
      // Under a profile with a content key only its loading features enter the plan; other enabled
      // features are left out.
      if (profile && !psx_mod_netplay_loading_feature(f.package_id, f.id)) continue;
      // Features of one package share an entry: "a" and "b" give the feats text "a,b", and
      // mod_count rises once.
      int at = plan_index(*caps, f.package_id);
      if (at < 0) {
        VelmorLauncherCModPackage pkg;
        if (!ae_mod_package_get_by_id(p, f.package_id, &pkg)) continue;
        // The limit is tested only when a new package needs an entry, so further features of a
        // listed package still go in. One package too many refuses the whole plan, because a
        // shortened one would not describe the enabled mods.
        if (caps->mod_count == kLobbyMaxModPkgs) return plan_failed(caps, "too many enabled mods for lobby caps");
        at = caps->mod_count++;
        ae_fill_lobby_mod_pkg_from_package(&caps->mods[at], &pkg);
      }
      // A piece goes in only whole: a cut one would name another feature.
      char* text = caps->mods[at].feats;
      const size_t used = std::strlen(text);
      if (used >= kAeFeatureTextBytes - 1) continue;
      const std::string piece = (used ? "," : "") + feature_piece(f);
      // With 380 characters used, ",ab" makes 383 and fits, while ",abc" is left out whole; a
      // shorter feature later may still go in. The extra byte copied is the terminator.
      if (used + piece.size() <= kAeFeatureTextBytes - 1) std::memcpy(text + used, piece.c_str(), piece.size() + 1);
    }
  } else if (!profile) {
    // Used when the provider cannot list features: enabled packages enter by id and version alone,
    // with feats empty.
    const int n = p->package_count(p->user);
    for (int i = 0; i < n && caps->mod_count < kLobbyMaxModPkgs; ++i) {
      VelmorLauncherCModPackage pkg;
      std::memset(&pkg, 0, sizeof pkg);
      if (!p->package_get(p->user, i, &pkg) || !pkg.enabled || !pkg.id[0]) continue;
      ae_fill_lobby_mod_pkg_from_package(&caps->mods[caps->mod_count++], &pkg);
    }
  }

  // An empty plan keeps an empty fingerprint. Otherwise a fingerprint is required, and without one
  // the collected entries are dropped again by plan_failed.
  if (caps->mod_count > 0) {
    std::string why;
    const std::string fp = mod_runtime_plan_fingerprint_portable(g_launcher_disc_path, &why);
    if (fp.empty()) return plan_failed(caps, "enabled mods did not produce a portable netplay fingerprint");
    store_fingerprint(caps, fp);
  }
  return 1;
}

// Offers what is installed, whether enabled or not, unlike the plan, which holds enabled mods
// only. The list is cut at kLobbyMaxModPkgs entries.
void ae_np_refresh_mod_offer() {
  if (!g_netplay_content_negotiation) return;
  const VelmorLauncherCModProvider* p = g_lnch_mod_provider;
  if (!p || !p->package_count || !p->package_get) {
    psx_lobby_set_mod_offer(nullptr);
    return;
  }
  // The static record is reused between calls, so it has to be zeroed each time; offer.count
  // starts from that zero.
  static PsxLobbyModOffer offer;
  std::memset(&offer, 0, sizeof offer);
  offer.present = 1;
  const int n = p->package_count(p->user);
  for (int i = 0; i < n && offer.count < kLobbyMaxModPkgs; ++i) {
    VelmorLauncherCModPackage pkg;
    std::memset(&pkg, 0, sizeof pkg);
    if (!p->package_get(p->user, i, &pkg) || !pkg.id[0]) continue;
    // A package takes one entry for each version the provider returns, so three versions use three
    // of the slots. Without a version list it takes one entry with the version in its own record.
    const int versions = p->version_count && p->version_get ? p->version_count(p->user, pkg.id) : 0;
    if (versions <= 0) {
      ae_fill_lobby_mod_pkg_from_package(&offer.pkgs[offer.count++], &pkg);
      continue;
    }
    for (int v = 0; v < versions && offer.count < kLobbyMaxModPkgs; ++v) {
      VelmorLauncherCModVersion ver;
      std::memset(&ver, 0, sizeof ver);
      if (!p->version_get(p->user, pkg.id, v, &ver)) continue;
      PsxLobbyModPkg& e = offer.pkgs[offer.count++];
      ae_fill_lobby_mod_pkg_from_package(&e, &pkg);
      // Must come after the fill, which has just written the package record's version into the
      // same field.
      std::snprintf(e.ver, sizeof e.ver, "%.*s", int(sizeof ver.version), ver.version);
    }
  }
  psx_lobby_set_mod_offer(&offer);
}

// On 0 the output is left untouched, so the caller must not read it.
int ae_np_need_mods_get(void*, int index, VelmorLauncherCNetplayNeedMod* out) {
  if (!out) return 0;
  PsxLobbyModPkg e;
  if (!psx_lobby_need_mods_get(index, &e)) return 0;
  std::memset(out, 0, sizeof *out);
  std::snprintf(out->id, sizeof out->id, "%s", e.id);
  std::snprintf(out->version, sizeof out->version, "%s", e.ver);
  std::snprintf(out->name, sizeof out->name, "%s", e.name);
  out->size = e.size;
  return 1;
}

// Publishes the host's current choices, through the room state on a LAN or through the lobby
// client online. A LAN room gets a record built anew from the settings, whereas online the record
// the lobby already holds is updated. Guests return without sending anything.
void ae_np_push_match_caps(const VelmorLauncherCSettings* settings) {
  if (g_lnch_hosting_lan) {
    // The LAN room's capability text travels only with content
    // negotiation, and never while the mod plan is refused.
    if (!g_netplay_content_negotiation) return;
    PsxLobbyMatchCaps caps;
    ae_netplay_caps_from_settings(&caps, settings);
    // Can be tested only after the capabilities are built, since building them is what sets or
    // clears the reason.
    if (!g_lnch_mod_plan_error.empty()) return;
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return;
    // The encoder takes no record as argument, so the new capabilities are handed to the lobby
    // client first.
    psx_lobby_set_local_match_caps(&caps);
    static char text[8192];
    if (!psx_lobby_encode_match_caps(text, sizeof text)) return;
    room.match_caps_text = text;
    // The room was read whole and only its capability text replaced, so the other fields go back
    // as they were. Peers are told only once the state has been written.
    if (ae_np_write_lan_state(room)) ae_np_lan_send_update_to_peers(room);
    return;
  }
  if (g_lnch_joined_lan || !psx_lobby_in_lobby() || !psx_lobby_is_host()) return;
  PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  // Settings fill the record only when the lobby has none yet. With a valid one, turbo loads and
  // movie skipping stay as the lobby holds them, and the lines below renew the fields the
  // launcher's globals govern.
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
  // On a refused plan nothing is published: caps is a local copy, and the return comes before both
  // the mod offer and the capabilities are sent.
  if (g_netplay_content_negotiation && !ae_np_fill_caps_mod_plan(&caps)) {
    std::fprintf(stderr, "tolvane: cannot publish lobby mod plan: %s\n", g_lnch_mod_plan_error.c_str());
    std::fflush(stderr);
    return;
  }
  ae_np_refresh_mod_offer();
  psx_lobby_set_match_caps(&caps);
}

void ae_np_memcard_offer_set(void*, int has_card, int share) {
  // A negative share means "leave it as it is": with has_card 0 and share 1 held, a call with 1
  // and -1 gives has_card 1 and share 1. Flags are reduced to 0 or 1 so that the comparison below
  // sees only real changes.
  AeNpMemcardOffer next = {1, has_card ? 1 : 0, share < 0 ? g_lnch_memcard_offer.share : (share ? 1 : 0)};
  const PsxLobbyMemcardOffer held = {1, next.has_card, next.share};
  if (g_lnch_memcard_offer.valid && g_lnch_memcard_offer.has_card == next.has_card &&
      g_lnch_memcard_offer.share == next.share) {
    // The same offer: the lobby client gets it again, nobody else.
    psx_lobby_set_memcard_offer(&held);
    return;
  }
  // Stored before the calls below, which take no offer as argument.
  g_lnch_memcard_offer = next;
  psx_lobby_set_memcard_offer(&held);
  if (g_lnch_hosting_lan) {
    ae_np_lan_sync_local_slot_memcard();
    // The room is read after the host's own slot was synchronised, so the update sent to the peers
    // starts from the state that step left.
    AeLanLobbyState room;
    if (ae_np_read_lan_state(&room)) ae_np_lan_send_update_to_peers(room);
  } else if (g_lnch_joined_lan) {
    ae_np_lan_sync_local_slot_memcard();
    ae_np_lan_send_memcard_offer_to_host();
  } else if (psx_lobby_in_lobby()) {
    // Reached only by a changed offer, as a repeated one has returned above.
    psx_lobby_set_ready(1);
  }
}

namespace {

void put_reason(char* reason, size_t size, const char* text) {
  if (!reason || !size) return;
  // Writes at most 96 characters and the terminator, fewer when the buffer is smaller; longer
  // reasons are cut.
  std::snprintf(reason, std::min<size_t>(size, 97), "%s", text);
}

// The image check of an installed package.
int usable_image(const VelmorLauncherCModPackage& pkg, char* reason, size_t size) {
  // The flag decides, not the text: a package marked with a problem but without a description is
  // still refused, with the general reason.
  if (!pkg.has_load_problem) return 1;
  put_reason(reason, size, pkg.load_problem[0] ? pkg.load_problem : "does not match your game image");
  return 0;
}

}  // namespace

// Returns 1 when the wanted id is installed in the wanted version and its package has no load
// problem. Otherwise it returns 0 with a short reason, which stays empty if want is null or has no
// id. The reason buffer may be null.
int ae_mod_pkg_installed(const PsxLobbyModPkg* want, char* reason, size_t size) {
  if (reason && size) reason[0] = 0;
  if (!want || !want->id[0]) return 0;
  VelmorLauncherCModPackage pkg;
  if (!ae_mod_package_get_by_id(g_lnch_mod_provider, want->id, &pkg)) {
    put_reason(reason, size, "not installed");
    return 0;
  }
  // An empty wanted version accepts whichever one is installed. Otherwise the package record's own
  // version is tried first, then the provider's version list.
  if (!want->ver[0] || std::strcmp(want->ver, pkg.version) == 0) return usable_image(pkg, reason, size);
  // Needs no null check, because the lookup above succeeds only with a provider.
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

// The count comes from the lobby's record, so it is held between 0 and kLobbyMaxModPkgs; the two
// functions below index caps.mods by it.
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
  // Despite its name, installed_version receives the reason text: empty when the package is
  // usable, otherwise for example "not installed" or "version mismatch".
  out->installed = ae_mod_pkg_installed(&m, out->installed_version, sizeof out->installed_version);
  // The display text is limited to 191 characters, so a longer features text is cut here and must
  // not be compared with the plan's.
  std::snprintf(out->features, sizeof out->features, "%.191s", m.feats);
  return 1;
}

// Counts whatever ae_mod_pkg_installed refuses, so a wrong version or a load problem is missing
// here just like an absent package.
int ae_np_lobby_mods_missing(void* user) {
  const PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  int missing = 0;
  for (int i = 0; i < ae_np_lobby_mods_count(user); ++i)
    if (!ae_mod_pkg_installed(&caps.mods[i], nullptr, 0)) ++missing;
  return missing;
}
