// The launcher's netplay callback table (see ae_np_callbacks.h).
#include "launcher/netplay/ae_np_callbacks.h"

#include "launcher/netplay/ae_np_account.h"
#include "launcher/netplay/ae_np_identity.h"
#include "launcher/netplay/ae_np_lan_browse.h"
#include "launcher/netplay/ae_np_lan_pump.h"
#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_launch.h"
#include "launcher/netplay/ae_np_offers.h"
#include "launcher/netplay/ae_np_rooms.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_caps.h"
#include "net/lobby/lobby_chat.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_rooms.h"
#include "runtime/mods/mod_netplay_profile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

// Routes the launcher's netplay slots to either the LAN room code or the online lobby client,
// choosing anew on each call from the hosting and joined flags. Getters for match options read the
// online room's agreed caps when there are some and the launcher's own setting otherwise; setters
// store that setting and, as a rule, push it to the room. The pump drives the account step, the
// lobby client, LAN browsing and LAN traffic, and last of all renews the ready announcement from
// the offers. Part of the table is filled during static initialisation and the rest by
// ae_np_fill_runtime_slots, once the content negotiation setting is known.
bool g_lnch_chat_was_seated = false;

namespace {

int clamp_int(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

// Read afresh on each call, so hosting, joining or leaving a LAN room changes the back end from
// the next call on.
bool lan_mode() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

// The online room's agreed capabilities, when it has them.
bool room_caps(PsxLobbyMatchCaps* caps) {
  // On LAN the caps are not even read, so callers fall back to the launcher's own g_lnch_
  // settings. The same fallback applies online until the client marks its caps valid.
  if (lan_mode()) return false;
  *caps = psx_lobby_match_caps();
  return caps->valid != 0;
}

// N comes from the destination array, so a text that is too long is cut to N - 1 bytes and still
// terminated. A null source gives an empty string.
template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

uint32_t steady_ms() {
  using namespace std::chrono;
  // The count is cut to 32 bits and wraps after about 49 days, so times are to be compared by
  // unsigned difference and not by size.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
// A pointer so that ae_np_set_clock_for_test can put another time source in its place.
uint32_t (*s_now_ms)() = steady_ms;

// What the pump announced last with ready, to tell when an offer changed.
struct AnnouncedOffers {
  // Tells whether bios below holds an announced offer; while false its contents mean nothing. The
  // other two flags do the same for their offers.
  bool bios_kept = false;
  PsxLobbyBiosOffer bios{};
  bool memcard_kept = false;
  PsxLobbyMemcardOffer memcard{};
  bool mods_kept = false;
  PsxLobbyModOffer mods{};
  // When ready was last announced, by s_now_ms; the one second repeat is measured from here.
  uint32_t stamp_ms = 0;
};
AnnouncedOffers s_announced;

// Whenever "in a room" changes the LAN chat ring starts afresh, numbered
// on from the last line so the screens never see a number twice.
void chat_follow_seated() {
  // Only the change between seated and not seated is noticed. Passing straight from one room to
  // another between two calls leaves the ring as it is.
  const bool seated = lan_mode() || psx_lobby_in_lobby();
  if (seated == g_lnch_chat_was_seated) return;
  g_lnch_chat_was_seated = seated;
  g_lnch_lan_chat_head = 0;
  g_lnch_lan_chat_count = 0;
  // If the last line had number 7, the base becomes 8 and the first line of the new room, at index
  // 0, is shown as 8.
  g_lnch_lan_chat_seq_base = g_lnch_lan_chat_seq + 1;
}

// Sends ready and then copies the offers, so that the next pump pass compares against what went
// out with it. Copies are needed because the pointers lead into the lobby client, whose offers
// change under them. A null offer clears its flag and leaves the old copy unused.
void announce_ready(const PsxLobbyBiosOffer* bios, const PsxLobbyMemcardOffer* memcard,
                    const PsxLobbyModOffer* mods) {
  psx_lobby_set_ready(1);
  s_announced.stamp_ms = s_now_ms();
  s_announced.bios_kept = bios != nullptr;
  if (bios) s_announced.bios = *bios;
  s_announced.memcard_kept = memcard != nullptr;
  if (memcard) s_announced.memcard = *memcard;
  s_announced.mods_kept = mods != nullptr;
  if (mods) s_announced.mods = *mods;
}

// In an online room: offers that changed since the last announcement are
// announced with ready at once; otherwise ready is repeated once a second
// while the client does not show the player as ready.
void pump_ready_offers() {
  if (lan_mode() || !psx_lobby_in_lobby()) return;
  // Both offers are refreshed before they are read below; otherwise a change in the settings would
  // be noticed a pass late.
  ae_np_refresh_bios_offer(nullptr);
  ae_np_refresh_mod_offer();
  // The offers as the lobby client holds them.
  const PsxLobbyBiosOffer* bios = psx_lobby_bios_offer();
  const PsxLobbyMemcardOffer* memcard = psx_lobby_memcard_offer();
  const PsxLobbyModOffer* mods = psx_lobby_mod_offer();
  bool changed = !bios || !bios->present || !s_announced.bios_kept ||
                 bios->can_openbios != s_announced.bios.can_openbios ||
                 bios->can_scph1001 != s_announced.bios.can_scph1001 ||
                 bios->prefer_openbios != s_announced.bios.prefer_openbios;
  // A memory card offer counts only while it is present, so a card that is merely absent does not
  // cause an announcement.
  if (!changed && memcard && memcard->present)
    changed = !s_announced.memcard_kept || memcard->has_card != s_announced.memcard.has_card ||
              memcard->share != s_announced.memcard.share;
  // Mods are compared byte for byte, so a difference in whichever field is enough. Without content
  // negotiation they are left out of the decision.
  if (!changed && g_netplay_content_negotiation)
    changed = !s_announced.mods_kept || !mods || std::memcmp(mods, &s_announced.mods, sizeof *mods) != 0;
  if (changed) {
    announce_ready(bios, memcard, mods);
    return;
  }
  // The unsigned difference holds across the clock's wrap: a stamp of 0xFFFFFF00 and a time of
  // 0x2E8 are 1000 ms apart, so ready is repeated.
  if (!psx_lobby_local_ready() && s_now_ms() - s_announced.stamp_ms >= 1000) announce_ready(bios, memcard, mods);
}

// The returned text belongs to g_lnch_lobby_url or to the lobby client. In the first case it stops
// being valid once another URL is set.
const char* ae_np_default_url(void*) { return g_lnch_lobby_url.empty() ? psx_lobby_default_url() : g_lnch_lobby_url.c_str(); }

void ae_np_set_lobby_url(void*, const char* url) {
  // An empty or null URL goes back to the default, and it is the default's text that is then saved
  // and synced.
  g_lnch_lobby_url = url && url[0] ? url : psx_lobby_default_url();
  // The null name leaves the saved player name alone. The account client follows after this, and
  // its sync ignores a URL it already has.
  ae_np_save_identity(nullptr, g_lnch_lobby_url.c_str());
  velmor_netplay_account_sync(g_lnch_lobby_url.c_str());
}

// What the lobby is told of this game before and after a connect.
void publish_game_identity() {
  // Shared by the two calls in ae_np_connect, so both publish the same game name, disc
  // fingerprint, slot count and mod offer.
  psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), nullptr);
  psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
  psx_lobby_set_max_slots(g_lnch_game_players);
  ae_np_refresh_mod_offer();
}

int ae_np_connect(void*) {
  publish_game_identity();
  // The result is kept across the second publishing, so the caller sees the outcome of the connect
  // itself.
  const int result = psx_lobby_connect(g_lnch_lobby_url.empty() ? psx_lobby_default_url() : g_lnch_lobby_url.c_str());
  publish_game_identity();
  return result;
}

int ae_np_connected(void*) { return psx_lobby_connected(); }
int ae_np_connecting(void*) { return psx_lobby_connecting(); }
// A name reaches the lobby and the LAN room cleaned as chat is, so it can
// never carry a line break or a control byte into a message or the state
// file.
void ae_np_set_player_name(void*, const char* name) {
  char clean[256];
  // A null name, or one that cleans to nothing, such as a lone tab, shows as "Player". That
  // fallback is not saved, so the name in the settings file survives it.
  if (!name || !ae_np_clean_chat_text(name, clean)) {
    psx_lobby_set_display_name("Player");
    return;
  }
  psx_lobby_set_display_name(clean);
  // The cleaned form is what gets saved, so the file and the lobby agree on the name. The null URL
  // leaves the saved lobby URL alone.
  ae_np_save_identity(clean, nullptr);
}
const char* ae_np_player_name(void*) { return psx_lobby_display_name(); }

void ae_np_request_list(void*) {
  // The LAN is scanned in every scope; scope 1 lists LAN rooms only and so spares the server the
  // request.
  ae_np_lan_rescan();
  if (g_lnch_list_scope != 1) psx_lobby_request_list();
}

int ae_np_is_host(void*) {
  // The LAN roles are asked first, because the lobby client's answer concerns an online room.
  if (g_lnch_hosting_lan) return 1;
  if (g_lnch_joined_lan) return 0;
  return psx_lobby_is_host();
}
int ae_np_local_ready(void*) { return psx_lobby_local_ready(); }
int ae_np_all_ready(void*) { return psx_lobby_all_ready(); }

const char* ae_np_last_error(void*) {
  // Static, so that the returned pointer outlives the call. The next call overwrites it, so a
  // caller that wants to keep the text must copy it.
  static PsxLobbyJoinInfo info;
  info = psx_lobby_join_info();
  return info.last_error[0] ? info.last_error : nullptr;
}
void ae_np_clear_last_error(void*) { psx_lobby_set_last_error(""); }

int ae_np_force_input_relay_get(void*) {
  PsxLobbyMatchCaps caps;
  // In a room with agreed caps the room's value is shown, which for a guest may differ from the
  // guest's own stored setting.
  return room_caps(&caps) ? caps.force_input_relay : g_lnch_force_input_relay;
}
void ae_np_force_input_relay_set(void*, int on) {
  // Stored as 0 or 1 before the push. The stored value is also what the getter gives back when
  // there are no room caps.
  g_lnch_force_input_relay = on ? 1 : 0;
  ae_np_push_match_caps(nullptr);
}
int ae_np_force_turn_get(void*) {
  PsxLobbyMatchCaps caps;
  return room_caps(&caps) ? caps.force_turn : g_lnch_force_turn;
}
void ae_np_force_turn_set(void*, int on) {
  if (lan_mode()) return;  // LAN paths never go through TURN
  g_lnch_force_turn = on ? 1 : 0;
  ae_np_push_match_caps(nullptr);
}
int ae_np_multitap_analog_get(void*) {
  // Forced digital pads win over both the room's caps and the stored setting.
  if (g_force_digital_pads) return 0;
  PsxLobbyMatchCaps caps;
  return room_caps(&caps) ? caps.multitap_analog : g_lnch_multitap_analog;
}
void ae_np_multitap_analog_set(void*, int on) {
  // With digital pads forced, asking for analog stores 0, so lifting the force later does not
  // bring the request back.
  g_lnch_multitap_analog = on && !g_force_digital_pads ? 1 : 0;
  ae_np_push_match_caps(nullptr);
}

void ae_np_push_match_caps_cb(void*) { ae_np_push_match_caps(nullptr); }

int ae_np_allow_spectators_get(void*) { return psx_lobby_allow_spectators_pref(); }
int ae_np_allow_spectators_set(void*, int on) {
  // Spectators belong to online rooms, so on LAN the set is refused and the preference stays
  // unchanged.
  if (lan_mode()) return -1;
  psx_lobby_set_allow_spectators(on);
  return 0;
}
int ae_np_host_can_spectate(void*) {
  if (lan_mode()) return 0;
  // The condition binds before the choice: 1 needs both an online room and being its host.
  return psx_lobby_in_lobby() && psx_lobby_is_host() ? 1 : 0;
}

int ae_np_online_count(void*) { return psx_lobby_connected() ? psx_lobby_online_count() : 0; }
int ae_np_online_get(void*, int index, VelmorLauncherCNetplayOnlinePlayer* out) {
  if (!out) return 0;
  PsxLobbyOnlinePlayer e;
  if (!psx_lobby_online_get(index, &e)) return 0;
  copy_text(out->name, e.display_name);
  copy_text(out->account, e.account);
  copy_text(out->country, e.country);
  copy_text(out->lobby_name, e.lobby_name);
  // Either an id or a name is enough, so a player whose room name is empty still shows as being in
  // a room.
  out->in_lobby = e.lobby_id[0] || e.lobby_name[0] ? 1 : 0;
  out->hosting = e.hosting;
  // The entry's tag is the front of its player id.
  const char* me = psx_lobby_player_id();
  const size_t tag_len = std::strlen(e.tag);
  // The check on tag_len matters: comparing zero characters always matches, so without it an entry
  // with an empty tag would be marked as the local player. With a tag of "ab12", a player id
  // beginning "ab12" matches.
  out->is_local = tag_len && me && me[0] && std::strncmp(me, e.tag, tag_len) == 0 ? 1 : 0;
  return 1;
}

void copy_chat_line(const PsxLobbyChatEntry& line, VelmorLauncherCNetplayChatMessage* out) {
  // Cleared first, so fields that are not set below read as zero and not as leftovers from the
  // caller's buffer.
  std::memset(out, 0, sizeof *out);
  copy_text(out->name, line.from);
  copy_text(out->mid, line.mid);
  copy_text(out->from_account, line.from_account);
  copy_text(out->text, line.text);
  out->is_local = line.is_self;
  out->status = line.system;
  out->seq = line.seq;
}

int ae_np_server_chat_send(void*, const char* text) {
  if (lan_mode() || !psx_lobby_connected()) return -1;
  char clean[256];
  // Text that cleans to nothing is refused. A lone tab is dropped and gives length 0, while a lone
  // line feed becomes a space and is sent.
  if (!ae_np_clean_chat_text(text, clean)) return -1;
  return psx_lobby_send_server_chat(clean);
}
// Zero on LAN hides the server's lines although the lobby client may still hold some.
int ae_np_server_chat_count(void*) { return lan_mode() ? 0 : psx_lobby_server_chat_count(); }
int ae_np_server_chat_get(void*, int index, VelmorLauncherCNetplayChatMessage* out) {
  if (!out) return 0;
  PsxLobbyChatEntry line;
  if (!psx_lobby_server_chat_get(index, &line)) return 0;
  copy_chat_line(line, out);
  return 1;
}

int ae_np_chat_report(void*, const char* const* lines, int count, const char* player, const char* reason) {
  if (lan_mode()) return -1;
  return psx_lobby_report_chat(lines, count, player, reason);
}
int ae_np_set_blocks(void*, const char* blocks) {
  if (lan_mode()) return -1;
  return psx_lobby_set_blocks(blocks);
}

// 1 lists LAN rooms only and 2 online rooms only; with other values the list holds online rooms
// followed by LAN rooms.
void ae_np_list_scope_set(void*, int scope) { g_lnch_list_scope = scope; }

// Mod transfer: forwards to the lobby client, which offers none.
int ae_np_need_mods_count(void*) { return psx_lobby_need_mods_count(); }
int ae_np_need_mods_can_transfer(void*) { return psx_lobby_need_mods_can_transfer(); }
int ae_np_mod_xfer_start(void*) { return psx_lobby_mod_xfer_start(); }
void ae_np_mod_xfer_cancel(void*) {}
int ae_np_mod_xfer_progress(void*) { return psx_lobby_mod_xfer_progress(); }
int ae_np_mod_xfer_failed(void*, char* buffer, size_t size) { return psx_lobby_mod_xfer_failed(buffer, size); }

// Automatch: online only.
int ae_np_automatch_available(void*) {
  if (lan_mode() || !psx_lobby_connected()) return 0;
  // Asked for again on each call until the rulesets have arrived, so a screen polling this slot is
  // what brings them in.
  if (!g_am.rulesets_ok) psx_lobby_automatch_request_rulesets();
  return psx_lobby_automatch_available();
}
int ae_np_automatch_ruleset_count(void*) { return psx_lobby_automatch_ruleset_count(); }
int ae_np_automatch_ruleset_get(void*, int index, VelmorLauncherCNetplayRuleset* out) {
  if (!out) return 0;
  PsxLobbyAutomatchRuleset rs;
  if (!psx_lobby_automatch_ruleset_get(index, &rs)) return 0;
  copy_text(out->id, rs.id);
  copy_text(out->name, rs.label);
  copy_text(out->description, rs.caps_summary);
  copy_text(out->version, rs.game_version);
  // A ruleset without a usable slot count is shown as a match for two.
  out->players = rs.max_slots > 0 ? rs.max_slots : 2;
  return 1;
}
int ae_np_automatch_queue(void*, const char* ruleset) {
  if (lan_mode() || !psx_lobby_connected()) return -1;
  // Whatever failure code the client gives, the launcher sees only 0 or -1.
  return psx_lobby_automatch_queue(ruleset, 0, "") == 0 ? 0 : -1;
}
int ae_np_automatch_cancel(void*) { return psx_lobby_automatch_cancel(); }
int ae_np_automatch_state(void*) { return psx_lobby_automatch_state(); }
int ae_np_automatch_queued_secs(void*) { return psx_lobby_automatch_queued_secs(); }
int ae_np_automatch_pool(void*) { return psx_lobby_automatch_pool(); }
int ae_np_automatch_found_get(void*, VelmorLauncherCNetplayFound* out) {
  if (!out) return 0;
  PsxLobbyAutomatchFound found;
  // With no match found, 0 is returned and out is left untouched.
  if (!psx_lobby_automatch_found_get(&found)) return 0;
  copy_text(out->handle, found.opponent_handle);
  copy_text(out->discord_username, found.discord_username);
  copy_text(out->country, found.country);
  copy_text(out->ruleset_label, found.ruleset_label);
  out->est_rtt_ms = found.est_rtt_ms;
  out->accept_secs = found.seconds_left;
  return 1;
}
int ae_np_automatch_accept(void*, int accept) { return psx_lobby_automatch_accept(accept); }
const char* ae_np_automatch_error(void*) { return psx_lobby_automatch_error(); }

int ae_np_relay_host_get(void*) {
  if (lan_mode()) return 0;
  PsxLobbyMatchCaps caps;
  // Outside a room the stored setting is shown, since caps count only while the player is in a
  // lobby.
  return psx_lobby_in_lobby() && room_caps(&caps) ? caps.relay_host : g_lnch_relay_host;
}
void ae_np_relay_host_set(void*, int on) {
  g_lnch_relay_host = on ? 1 : 0;
  // On LAN the choice is stored but not pushed, so it is there for a later online room. Forcing
  // TURN differs: on LAN that setter drops the change altogether.
  if (!lan_mode()) ae_np_push_match_caps(nullptr);
}
int ae_np_relay_via_ice_get(void*) {
  if (lan_mode() || !psx_lobby_ice_available()) return 0;
  PsxLobbyMatchCaps caps;
  // Relaying through ICE counts only together with host relay: caps of relay_host 0 and
  // relay_via_ice 1 give 0. Without room caps the stored choice is returned by itself.
  if (psx_lobby_in_lobby() && room_caps(&caps)) return caps.relay_host && caps.relay_via_ice ? 1 : 0;
  return g_lnch_relay_via_ice;
}
void ae_np_relay_via_ice_set(void*, int on) {
  g_lnch_relay_via_ice = on ? 1 : 0;
  if (!lan_mode()) ae_np_push_match_caps(nullptr);
}

}  // namespace

int ae_np_clean_chat_text(const char* text, char out[256]) {
  int n = 0;
  // Unsigned bytes matter here: with a signed char, bytes from 128 up, as in UTF-8 names, would be
  // negative and fail the test against 32. The limit counts bytes written, so dropped ones use up
  // no room, and 255 leaves a place for the terminator. "a\r\nb" becomes "a", two spaces and "b",
  // length 4. Null gives an empty text and 0.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p && n < 255; ++p) {
    if (*p == '\n' || *p == '\r') out[n++] = ' ';
    else if (*p >= 32) out[n++] = static_cast<char>(*p);
  }
  out[n] = 0;
  return n;
}

void ae_np_pump(void*) {
  ae_np_account_pump_step();
  // Runs ahead of pump_ready_offers, so the offers and the ready state are judged on what the
  // client has just received.
  psx_lobby_pump();
  // A running scan handles its own pending flag when it ends. The other branch catches a flag left
  // set with no scan open, and taking the flag clears it even when LAN mode then prevents the
  // promotion.
  if (ae_np_lan_browse_active()) {
    ae_np_lan_browse_pump();
  } else if (ae_np_lan_browse_take_file_pending() && !lan_mode()) {
    ae_np_lan_file_promote_without_rtt();
  }
  ae_np_lan_udp_pump();
  pump_ready_offers();
}

int ae_np_set_ready(void*, int ready) {
  // The offers are brought up to date before ready is sent, so the room does not judge readiness
  // on old ones. Withdrawing ready needs no offers.
  if (ready) {
    ae_np_refresh_bios_offer(nullptr);
    ae_np_refresh_mod_offer();
  }
  return psx_lobby_set_ready(ready);
}

int ae_np_input_delay_get(void*) {
  PsxLobbyMatchCaps caps;
  // The room's value comes from elsewhere and is clamped on reading, so 30 is shown as 20 and 0 as
  // 2. The stored setting was already clamped by the setter.
  return room_caps(&caps) ? clamp_int(caps.input_delay, 2, 20) : g_lnch_lobby_input_delay;
}
void ae_np_input_delay_set(void*, int frames) {
  g_lnch_lobby_input_delay = clamp_int(frames, 2, 20);
  ae_np_push_match_caps(nullptr);
}
int ae_np_input_prediction_get(void*) {
  PsxLobbyMatchCaps caps;
  // The same scheme as the input delay, but with an upper bound of 16.
  return room_caps(&caps) ? clamp_int(caps.input_prediction, 2, 16) : g_lnch_lobby_input_prediction;
}
void ae_np_input_prediction_set(void*, int frames) {
  g_lnch_lobby_input_prediction = clamp_int(frames, 2, 16);
  ae_np_push_match_caps(nullptr);
}
int ae_np_rollback_get(void*) {
  // Support is checked before the caps, so a game whose mod profile rules rollback out shows 0
  // even in a room that agreed to it.
  if (!psx_mod_netplay_rollback_supported()) return 0;
  PsxLobbyMatchCaps caps;
  return room_caps(&caps) ? caps.rollback : g_lnch_rollback;
}
void ae_np_rollback_set(void*, int on) {
  g_lnch_rollback = on && psx_mod_netplay_rollback_supported() ? 1 : 0;
  ae_np_push_match_caps(nullptr);
}

int ae_np_guest_memcard_get(void*) {
  // A LAN guest sees the host's permission, a LAN host its own setting. Only after these two are
  // the online caps considered.
  if (g_lnch_joined_lan) return g_lnch_lan_guest_memcard_allow;
  if (g_lnch_hosting_lan) return g_lnch_guest_memcard;
  PsxLobbyMatchCaps caps;
  return room_caps(&caps) ? caps.guest_memcard : g_lnch_guest_memcard;
}
int ae_np_guest_memcard_set(void*, int on) {
  // The guest's card is the host's choice: a guest cannot change it.
  if (g_lnch_joined_lan) return -1;
  if (g_lnch_hosting_lan) {
    g_lnch_guest_memcard = on ? 1 : 0;
    // The stored room is read back because the update to the peers is built from it. When it
    // cannot be read no update goes out, but the new setting stands.
    AeLanLobbyState room;
    if (ae_np_read_lan_state(&room)) ae_np_lan_send_update_to_peers(room);
    return 0;
  }
  // Outside a room the choice is accepted and kept for the next one; inside, only the host may
  // make it.
  if (psx_lobby_in_lobby() && !psx_lobby_is_host()) return -1;
  g_lnch_guest_memcard = on ? 1 : 0;
  ae_np_push_match_caps(nullptr);
  return 0;
}

int ae_np_chat_send(void*, const char* text) {
  // Must come before the push below: otherwise the first line said in a new room would be erased
  // by the next call that notices the change of room.
  chat_follow_seated();
  char clean[256];
  if (!ae_np_clean_chat_text(text, clean)) return -1;
  if (g_lnch_joined_lan) {
    // A guest needs a remote room, an open socket and the host's endpoint. The line is only sent
    // to the host as a request; nothing is put into the guest's own ring here.
    if (!g_lnch_remote_lan || g_lnch_lan_udp == VASK_INVALID_SOCKET || g_lnch_lan_endpoint.empty()) return -1;
    char msg[1024];
    ae_np_lan_format_chat_request(msg, sizeof msg, ae_np_lan_local_player_id(), clean);
    return ae_np_lan_send_to_host(msg) ? 0 : -1;
  }
  if (g_lnch_hosting_lan) {
    AeLanLobbyState room;
    if (!ae_np_read_lan_state(&room)) return -1;
    // The slot comes from the state file and is used as an index, so it is clamped into the seat
    // array first.
    const int host = clamp_int(room.host_slot, 0, kAeLanMaxSeats - 1);
    std::string name = room.seat_names[host];
    if (name.empty()) name = psx_lobby_display_name();
    const char* id = ae_np_lan_local_player_id();
    // The host enters its own line into its ring directly, then sends the same id, name and text
    // to each seat with a known peer.
    ae_np_lan_chat_push(id, name.c_str(), clean, 0);
    char msg[1024];
    ae_np_lan_format_chat(msg, sizeof msg, id, name.c_str(), clean);
    for (int seat = 0; seat < kAeLanMaxSeats; ++seat)
      if (g_lnch_lan_peer_ok[seat]) ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], msg);
    return 0;
  }
  return psx_lobby_send_chat(clean);
}

int ae_np_chat_count(void*) {
  // Polling the count is also what empties the ring after a change of room. ae_np_chat_get does
  // not do so, so a reader asks for the count first.
  chat_follow_seated();
  return lan_mode() ? g_lnch_lan_chat_count : psx_lobby_chat_count();
}

int ae_np_chat_get(void*, int index, VelmorLauncherCNetplayChatMessage* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (lan_mode()) {
    if (index < 0 || index >= g_lnch_lan_chat_count) return 0;
    // Index 0 is the oldest line, at the head, and the modulo carries the index round the end. In
    // a ring of 4 with its head at 3, index 2 is slot 1.
    const AeLanChatEntry& e = g_lnch_lan_chat[(g_lnch_lan_chat_head + index) % kAeLanChatEntries];
    copy_text(out->name, e.sender_name);
    copy_text(out->text, e.text);
    out->status = e.system;
    // LAN lines carry no flag for the player's own, so the sender's id decides it.
    out->is_local = std::strcmp(e.sender_id, ae_np_lan_local_player_id()) == 0 ? 1 : 0;
    out->seq = static_cast<int>(g_lnch_lan_chat_seq_base) + index;
    return 1;
  }
  PsxLobbyChatEntry line;
  if (!psx_lobby_chat_get(index, &line)) return 0;
  copy_chat_line(line, out);
  return 1;
}

// The LAN part of the list: the discovered rooms heard in the last 8000 ms,
// or, when none is, the state file's visible room.
int lan_rows() {
  // Pruning happens on each count, so rooms that fell silent leave the list without a new scan.
  ae_np_lan_discovered_prune(ae_np_lan_now_ms());
  if (g_lnch_lan_discovered_n > 0) return g_lnch_lan_discovered_n;
  return ae_np_lan_list_visible() ? 1 : 0;
}

int ae_np_list_count(void*) {
  const int online = g_lnch_list_scope == 1 ? 0 : psx_lobby_list_count();
  if (g_lnch_list_scope == 2) return online;
  // Online rooms take the first indices and LAN rooms follow, the order on which ae_np_list_get
  // relies.
  return online + lan_rows();
}

int ae_np_list_get(void*, int index, VelmorLauncherCNetplayLobby* out) {
  if (!out) return 0;
  const int online = g_lnch_list_scope == 1 ? 0 : psx_lobby_list_count();
  if (g_lnch_list_scope != 1 && index < online) {
    PsxLobbyListEntry e;
    if (!psx_lobby_list_get(index, &e)) return 0;
    copy_text(out->id, e.lobby_id);
    copy_text(out->name, e.name);
    copy_text(out->game, e.game_name);
    copy_text(out->version, e.game_version);
    out->player_count = e.player_count;
    out->max_slots = e.max_slots;
    out->has_password = e.has_password;
    out->rtt_ms = e.rtt_ms;
    copy_text(out->host_country, e.host_country);
    out->allow_spectators = e.allow_spectators;
    out->max_spectators = e.max_spectators;
    out->spectator_count = e.spectator_count;
    return 1;
  }
  if (g_lnch_list_scope == 2) return 0;
  if (g_lnch_list_scope == 1 && index < 0) {
    PsxLobbyListEntry e;
    return psx_lobby_list_get(index, &e);  // refuses
  }
  // With 3 online rooms, index 4 is LAN row 1. lan_rows prunes again, so a row that expired since
  // the last count is refused and not read past the end.
  const int k = index - online;
  if (k < 0 || k >= lan_rows()) return 0;
  // No discovered room means the single row comes from the state file.
  if (g_lnch_lan_discovered_n == 0) return k == 0 && ae_np_read_lan_lobby(out) ? 1 : 0;
  const AeLanDiscovered& d = g_lnch_lan_discovered[k];
  std::memset(out, 0, sizeof *out);
  // The "lan:" prefix tells this id from an online lobby id and carries the endpoint along.
  std::snprintf(out->id, sizeof out->id, "lan:%s", d.endpoint);
  std::snprintf(out->name, sizeof out->name, "LAN - %s", d.name[0] ? d.name : "Lobby");
  copy_text(out->game, d.game[0] ? d.game : "PSX");
  out->player_count = d.players;
  out->max_slots = d.max_players;
  out->has_password = d.has_password;
  out->rtt_ms = d.rtt_ms;
  return 1;
}

void ae_np_set_clock_for_test(uint32_t (*now_ms)()) {
  s_now_ms = now_ms ? now_ms : steady_ms;
  // Forgetting the old announcement also drops its stamp, which came from the previous clock.
  s_announced = AnnouncedOffers();
}

// Slots 1 to 45.
VelmorLauncherCNetplayCallbacks g_lnch_netplay_callbacks = [] {
  // Zeroed first, so slots not assigned here are null and count as features that are not there
  // until the runtime fill.
  VelmorLauncherCNetplayCallbacks t = {};
  t.default_url = ae_np_default_url;
  t.set_lobby_url = ae_np_set_lobby_url;
  t.connect = ae_np_connect;
  t.connected = ae_np_connected;
  t.pump = ae_np_pump;
  t.set_player_name = ae_np_set_player_name;
  t.player_name = ae_np_player_name;
  t.request_list = ae_np_request_list;
  t.list_count = ae_np_list_count;
  t.list_get = ae_np_list_get;
  t.create = ae_np_create;
  t.join = ae_np_join;
  t.leave = ae_np_leave;
  t.in_lobby = ae_np_in_lobby;
  t.is_host = ae_np_is_host;
  t.member_count = ae_np_member_count;
  t.member_get = ae_np_member_get;
  t.move_member = ae_np_move_member;
  t.local_ready = ae_np_local_ready;
  t.all_ready = ae_np_all_ready;
  t.set_ready = ae_np_set_ready;
  t.kick_member = ae_np_kick_member;
  t.last_error = ae_np_last_error;
  t.request_start = ae_np_request_start;
  t.launch_pending = ae_np_launch_pending;
  t.clear_launch_pending = ae_np_clear_launch_pending;
  t.fill_launch = ae_np_fill_launch;
  t.clear_last_error = ae_np_clear_last_error;
  t.input_delay_get = ae_np_input_delay_get;
  t.input_delay_set = ae_np_input_delay_set;
  t.force_input_relay_get = ae_np_force_input_relay_get;
  t.force_input_relay_set = ae_np_force_input_relay_set;
  t.lobby_max_slots = ae_np_lobby_max_slots;
  t.force_turn_get = ae_np_force_turn_get;
  t.force_turn_set = ae_np_force_turn_set;
  t.rollback_get = ae_np_rollback_get;
  t.rollback_set = ae_np_rollback_set;
  t.input_prediction_get = ae_np_input_prediction_get;
  t.input_prediction_set = ae_np_input_prediction_set;
  t.multitap_analog_get = ae_np_multitap_analog_get;
  t.multitap_analog_set = ae_np_multitap_analog_set;
  t.connecting = ae_np_connecting;
  // Runs during static initialisation, so it must not rely on globals of other source files that
  // need a constructor; their order is not fixed.
  ae_np_fill_address_slots(&t);
  return t;
}();

void ae_np_fill_runtime_slots(VelmorLauncherCNetplayCallbacks* t) {
  if (!t) return;
  // Mod transfer only where peers negotiate mod content.
  const bool negotiation = g_netplay_content_negotiation != 0;
  // Null is written explicitly, so filling the table again after negotiation was turned off also
  // takes the earlier functions away.
  t->need_mods_count = negotiation ? ae_np_need_mods_count : nullptr;
  t->need_mods_get = negotiation ? ae_np_need_mods_get : nullptr;
  t->need_mods_can_transfer = negotiation ? ae_np_need_mods_can_transfer : nullptr;
  t->mod_xfer_start = negotiation ? ae_np_mod_xfer_start : nullptr;
  t->mod_xfer_cancel = negotiation ? ae_np_mod_xfer_cancel : nullptr;
  t->mod_xfer_progress = negotiation ? ae_np_mod_xfer_progress : nullptr;
  t->mod_xfer_failed = negotiation ? ae_np_mod_xfer_failed : nullptr;
  t->push_match_caps_cb = ae_np_push_match_caps_cb;
  t->lobby_mods_count = ae_np_lobby_mods_count;
  t->lobby_mods_get = ae_np_lobby_mods_get;
  t->lobby_mods_missing = ae_np_lobby_mods_missing;
  // Shares the transfer functions with the slots above, but is set whether or not negotiation is
  // on.
  t->lobby_mods_download = ae_np_mod_xfer_start;
  t->lobby_mods_can_download = ae_np_need_mods_can_transfer;
  t->seat_move_self = ae_np_seat_move_self;
  t->seat_swap_request = ae_np_seat_swap_request;
  t->seat_swap_incoming = ae_np_seat_swap_incoming;
  t->seat_swap_respond = ae_np_seat_swap_respond;
  t->seat_swap_outgoing = ae_np_seat_swap_outgoing;
  t->seat_swap_clear = ae_np_seat_swap_clear;
  t->allow_spectators_get = ae_np_allow_spectators_get;
  t->allow_spectators_set = ae_np_allow_spectators_set;
  t->lobby_allow_spectators = ae_np_lobby_allow_spectators;
  t->lobby_max_spectators = ae_np_lobby_max_spectators;
  t->lobby_spectator_count = ae_np_lobby_spectator_count;
  t->local_is_spectator = ae_np_local_is_spectator;
  t->spectator_slot = ae_np_spectator_slot;
  t->memcard_offer_set = ae_np_memcard_offer_set;
  t->guest_memcard_get = ae_np_guest_memcard_get;
  t->guest_memcard_set = ae_np_guest_memcard_set;
  t->chat_send = ae_np_chat_send;
  t->chat_count = ae_np_chat_count;
  t->chat_get = ae_np_chat_get;
  t->host_can_spectate = ae_np_host_can_spectate;
  t->online_count = ae_np_online_count;
  t->online_get = ae_np_online_get;
  t->server_chat_send = ae_np_server_chat_send;
  t->server_chat_count = ae_np_server_chat_count;
  t->server_chat_get = ae_np_server_chat_get;
  t->chat_report = ae_np_chat_report;
  t->set_blocks = ae_np_set_blocks;
  t->list_scope_set = ae_np_list_scope_set;
  t->automatch_available = ae_np_automatch_available;
  t->automatch_ruleset_count = ae_np_automatch_ruleset_count;
  t->automatch_ruleset_get = ae_np_automatch_ruleset_get;
  t->automatch_queue = ae_np_automatch_queue;
  t->automatch_cancel = ae_np_automatch_cancel;
  t->automatch_state = ae_np_automatch_state;
  t->automatch_queued_secs = ae_np_automatch_queued_secs;
  t->automatch_pool = ae_np_automatch_pool;
  t->automatch_found_get = ae_np_automatch_found_get;
  t->automatch_accept = ae_np_automatch_accept;
  t->automatch_error = ae_np_automatch_error;
  t->ingest_launch = ae_np_ingest_launch;
  t->relay_host_get = ae_np_relay_host_get;
  t->relay_host_set = ae_np_relay_host_set;
  t->relay_via_ice_get = ae_np_relay_via_ice_get;
  t->relay_via_ice_set = ae_np_relay_via_ice_set;
  ae_np_fill_account_slots(t);
}
