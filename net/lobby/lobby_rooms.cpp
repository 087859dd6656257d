// Rooms, seats and seat swaps (see lobby_rooms.h).
//
// Message texts are built into buffers and sent through the lobby client's
// queue. The create, join and start texts (up to 17 KB with their
// capabilities and mod offer) are built in static buffers, off the caller's
// stack: everything here runs on the one pumping thread.
#include "net/lobby/lobby_rooms.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_handoff.h"
#include "net/lobby/lobby_latency.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/lobby_signal.h"
#include "net/netplay/netplay_bios.h"
#include "runtime/mods/mod_netplay_profile.h"

namespace {

// psx_lobby_set_max_slots keeps the room size between these two, both included.
constexpr int kMinSlots = 2, kMaxSlots = 8;
constexpr size_t kRoomTextBytes = kLobbyQueueTextBytes;  // create and join texts must be shorter
constexpr size_t kModOfferMemberChars = 8910;
constexpr size_t kModArrayBytes = 8846;

// Kept across rooms.
int g_lobby_max_slots = 2;
// Sent with the next create. What the current room allows is g_lc.join.allow_spectators, which
// comes from the server.
int g_allow_spectators_pref = 0;

const char* flag_word(int v) { return v ? "true" : "false"; }

bool connected() { return psx_lobby_connected() != 0; }

// A base below 1 means the server has not given one. The fallback keeps spectator seat numbers
// from starting at 0, where the player seats start.
int spectator_base() {
  return g_lc.join.spectator_slot_base < 1 ? kLobbyDefaultSpectatorBase : g_lc.join.spectator_slot_base;
}

// A null source is treated as an empty string, so strlen is not called on it.
void copy_cut(char* dst, size_t cap, const char* src) { json_copy_text(src, src ? std::strlen(src) : 0, dst, cap); }

int send_text(const char* fmt, int a, int b = 0) {
  char msg[128];
  // Formats with one %d ignore b, since printf discards surplus arguments. The longest text sent
  // this way, the move with two ten-digit numbers, stays well below 128 bytes.
  std::snprintf(msg, sizeof msg, fmt, a, b);
  lobby_send(msg);
  return 0;
}

void read_member(const LobbyJson& e, int index, int spectator, PsxLobbyMember* r) {
  std::memset(r, 0, sizeof *r);
  // The caller's index stands in for a missing "slot". It counts the records stored so far, over
  // both arrays.
  r->slot = json_get_int(e, "slot", index);
  json_get_str(e, "player_id", r->player_id, sizeof r->player_id);
  json_get_str(e, "path", r->path, sizeof r->path);
  r->path_fresh = json_get_true(e, "path_fresh");
  json_get_str(e, "display_name", r->display_name, sizeof r->display_name);
  r->ready = json_get_true(e, "ready");
  if (const LobbyJson* b = json_get_object(e, "bios_offer")) {
    PsxLobbyBiosOffer& o = r->bios_offer;
    o.present = 1;
    char crc[16] = "", prefer[24] = "";
    json_get_str(*b, "retail_crc", crc, sizeof crc);
    // The checksum travels as text, the form psx_lobby_ready_message writes with
    // netplay_bios_format_crc, and is turned back into a number here.
    o.retail_crc = netplay_bios_parse_crc(crc);
    // The two defaults differ: a member who sends an offer without these keys counts as able to
    // run openbios but not scph1001.
    o.can_openbios = json_get_bool(*b, "can_openbios", 1);
    o.can_scph1001 = json_get_true(*b, "can_scph1001");
    json_get_str(*b, "prefer", prefer, sizeof prefer);
    // Any other word, or none, counts as not preferring openbios.
    o.prefer_openbios = std::strcmp(prefer, "openbios") == 0 ? 1 : 0;
  }
  json_get_str(e, "country", r->country, sizeof r->country);
  json_get_str(e, "account", r->account, sizeof r->account);
  if (const LobbyJson* c = json_get_object(e, "memcard_offer")) {
    // present separates a member who made no card offer from one who offered has_card and share as
    // false.
    r->memcard_offer.present = 1;
    r->memcard_offer.has_card = json_get_true(*c, "has_card");
    r->memcard_offer.share = json_get_true(*c, "share");
  }
  r->is_spectator = spectator;
}

}  // namespace

// ---- seat arrays ------------------------------------------------------------------------

void parse_slots_array(const LobbyJson& msg) {
  PsxLobbyJoinInfo& j = g_lc.join;
  // The list is rebuilt from scratch, so a message without seat arrays leaves no members.
  // on_created relies on this to notice a reply without seats.
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  j.local_is_spectator = 0;
  // Stored values are the fallback for the spectator keys, so a shorter update keeps them.
  // host_spectates is the exception: without the key it becomes 0.
  j.allow_spectators = json_get_bool(msg, "allow_spectators", j.allow_spectators);
  j.max_spectators = json_get_int(msg, "max_spectators", j.max_spectators);
  j.spectator_count = json_get_int(msg, "spectator_count", j.spectator_count);
  j.spectator_relay_base = json_get_int(msg, "spectator_relay_base", j.spectator_relay_base);
  j.host_spectates = json_get_true(msg, "host_spectates");
  j.spectator_slot_base = json_get_int(msg, "spectator_slot_base", j.spectator_slot_base);
  int n = 0;
  static const char* const kArrays[2] = {"slots", "spectators"};
  for (int spectator = 0; spectator < 2; spectator++) {
    const LobbyJson* seats = json_get_array(msg, kArrays[spectator]);
    if (!seats) continue;
    for (const LobbyJson& e : *seats) {
      // n runs on from the players into the spectators, so both share the one bound and the
      // players are stored first. With 5 players stored, the first spectator goes to index 5 and
      // gets slot 5 if it names none.
      if (n >= kLobbyMaxMembers) break;
      if (!e.is_object()) continue;
      PsxLobbyMember* r = &g_lc.members[n];
      read_member(e, n, spectator, r);
      // The entry with this player's own id brings the seat, the ready flag and the spectator role
      // up to date; this is how a seat move reaches local_slot. An empty local id is not compared,
      // since it would match any entry without one.
      if (g_lc.local_player_id[0] && std::strcmp(r->player_id, g_lc.local_player_id) == 0) {
        g_lc.local_ready = r->ready;
        j.local_is_spectator = r->is_spectator;
        j.local_slot = r->slot;
      }
      n++;
    }
  }
  g_lc.member_count = n;
}

// The profile's version may be empty, which on_lobby_list takes as no version filter. Without a
// profile the result is never empty.
const char* lobby_effective_version() {
  if (psx_mod_netplay_is_active()) {
    const char* v = psx_mod_netplay_version(nullptr);
    return v ? v : "";
  }
  return g_lc.client_version[0] ? g_lc.client_version : "0.2.0";
}

int lobby_max_slots_pref() { return g_lobby_max_slots; }

// ---- the room list ----------------------------------------------------------------------

int psx_lobby_request_list() {
  // Marks the next list reply for a full measurement: on_lobby_list then drops the known round
  // trips and probes the rooms again.
  lobby_list_rtt_request_next();
  const int queued = queue_list_request();
  // queue_list_request does not send by itself. Before the connection is upgraded the request
  // waits in the queue, and the call still returns 0.
  if (g_lc.upgraded) flush_pending();
  return queued ? 0 : -1;
}

int psx_lobby_list_count() { return g_lc.list_count; }

int psx_lobby_list_get(int index, PsxLobbyListEntry* out) {
  if (!out || index < 0 || index >= g_lc.list_count) return 0;
  *out = g_lc.list[index];
  return 1;
}

// ---- create, join, leave ----------------------------------------------------------------

int psx_lobby_create(const char* room_name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps) {
  // Checked before anything is stored, so a call without a connection changes no state.
  if (!connected()) return -1;
  const char* game;
  const char* version;
  if (game_name && game_name[0]) {
    // An active profile wins over the caller's version, then client_version, then the built-in
    // one. The result is stored, so later list requests and joins without a profile use the same
    // name and version as this room.
    const char* chosen = psx_mod_netplay_is_active()       ? psx_mod_netplay_version(nullptr)
                         : game_version && game_version[0] ? game_version
                         : g_lc.client_version[0]          ? g_lc.client_version
                                                           : "0.2.0";
    copy_cut(g_lc.game_name, sizeof g_lc.game_name, game_name);
    // Through a copy: the chosen version may be client_version itself.
    char stored[64];
    copy_cut(stored, sizeof stored, chosen && chosen[0] ? chosen : "0.2.0");
    std::memcpy(g_lc.client_version, stored, sizeof stored);
    game = g_lc.game_name;
    version = g_lc.client_version;
  } else {
    // Without a game name from the caller the game_version argument is not used either; the stored
    // game and the effective version apply.
    game = g_lc.game_name[0] ? g_lc.game_name : "Game";
    version = lobby_effective_version();
  }
  copy_cut(g_lc.local_bind, sizeof g_lc.local_bind, host_bind && host_bind[0] ? host_bind : "0.0.0.0:7777");
  g_lc.join.last_error[0] = 0;

  static char member[kRoomTextBytes];
  member[0] = 0;
  const bool with_caps = caps && caps->valid;
  // From here on a failure returns -1 with the game name, version and bind address already stored,
  // but with match_caps unchanged.
  if (with_caps && append_match_caps_json(caps, member, sizeof member) == 0) return -1;

  char name[kLobbyEscRoomName], pass[kLobbyEscRoomName], g[kLobbyEscName], v[kLobbyEscName], bind[kLobbyEscName],
      display[kLobbyEscName], fp[kLobbyEscDiscFp];
  // Each field is escaped in its own bounded buffer, so quotes in a room name or password cannot
  // end the JSON string early. member is already JSON and goes in as it is.
  json_escape(room_name && room_name[0] ? room_name : "Lobby", name, sizeof name);
  json_escape(game, g, sizeof g);
  json_escape(version, v, sizeof v);
  json_escape(password, pass, sizeof pass);
  json_escape(g_lc.local_bind, bind, sizeof bind);
  json_escape(g_lc.display_name[0] ? g_lc.display_name : "Host", display, sizeof display);
  json_escape(g_lc.disc_fingerprint, fp, sizeof fp);
  static char msg[kRoomTextBytes];
  const int n = std::snprintf(msg, sizeof msg,
                              "{\"op\":\"create\",\"name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\","
                              "\"password\":\"%s\",\"max_slots\":%d,\"allow_spectators\":%s,\"host_bind\":\"%s\","
                              "\"display_name\":\"%s\",\"disc_fp\":\"%s\"%s}",
                              name, g, v, pass, g_lobby_max_slots, flag_word(g_allow_spectators_pref), bind, display,
                              fp, member);
  // A text that reaches the buffer size has been cut and would not parse, so it is not sent at
  // all.
  if (n < 0 || size_t(n) >= sizeof msg) return -1;
  if (!lobby_send(msg)) return -1;
  // Stored after the text was accepted for sending, so a failed create does not change the
  // capabilities the client shows.
  if (with_caps) g_lc.match_caps = *caps;
  return 0;
}

int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
  // Needs the room's id and a connection but not in_room == 0: a join may be tried while sitting
  // in another room, which is why on_error has codes that refuse a room from inside one.
  if (!connected() || !lobby_id || !lobby_id[0]) return -1;
  const char* version = lobby_effective_version();
  copy_cut(g_lc.local_bind, sizeof g_lc.local_bind, guest_bind && guest_bind[0] ? guest_bind : "0.0.0.0:7778");
  g_lc.join.last_error[0] = 0;

  static char member[kRoomTextBytes];
  member[0] = 0;
  const PsxLobbyModOffer* offer = psx_lobby_mod_offer();
  if (offer && offer->present) {
    if (offer->count < 0 || offer->count > kLobbyMaxModPkgs) return -1;
    // An offer that is present but lists no packages sends no "mod_offer" key, the same as having
    // no offer.
    if (offer->count > 0) {
      static char pkgs[kModArrayBytes];
      if (append_mod_pkg_array(offer->pkgs, offer->count, pkgs, sizeof pkgs) == 0) return -1;
      const int n = std::snprintf(member, sizeof member, ",\"mod_offer\":{\"pkgs\":%s}", pkgs);
      if (n < 0 || size_t(n) > kModOfferMemberChars) return -1;
    }
  }

  char id[kLobbyEscId], pass[kLobbyEscRoomName], bind[kLobbyEscName], display[kLobbyEscName], g[kLobbyEscName],
      v[kLobbyEscName], fp[kLobbyEscDiscFp];
  json_escape(lobby_id, id, sizeof id);
  json_escape(password, pass, sizeof pass);
  json_escape(g_lc.local_bind, bind, sizeof bind);
  json_escape(g_lc.display_name[0] ? g_lc.display_name : "Guest", display, sizeof display);
  json_escape(g_lc.game_name, g, sizeof g);
  json_escape(version, v, sizeof v);
  json_escape(g_lc.disc_fingerprint, fp, sizeof fp);
  static char msg[kRoomTextBytes];
  const int n = std::snprintf(msg, sizeof msg,
                              "{\"op\":\"join\",\"lobby_id\":\"%s\",\"password\":\"%s\",\"guest_bind\":\"%s\","
                              "\"display_name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\",\"disc_fp\":\"%s\"%s}",
                              id, pass, bind, display, g, v, fp, member);
  // A return of 0 means that the request was passed on, not that the room was entered. on_joined
  // reports entry, and on_error clears join.ok on a refusal.
  if (n < 0 || size_t(n) >= sizeof msg) return -1;
  return lobby_send(msg) ? 0 : -1;
}

int psx_lobby_leave() {
  // Runs first, while in_room, the host id and the member list still describe the room being left.
  lobby_signal_relay_leave();
  psx_lobby_ice_discard();
  // With a full queue the leave text is dropped, but the local state below is cleared all the
  // same, so the client is out of the room on its own side in either case.
  if (g_lc.send_count < kLobbySendQueueTexts) queue_send("{\"op\":\"leave\"}");
  if (g_lc.upgraded) flush_pending();
  lobby_latency_room_probes_close();
  g_lc.launched = 0;
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  g_lc.all_ready = 0;
  g_lc.launch_pending = 0;
  psx_lobby_clear_signals();
  psx_lobby_set_ice_signal_accept(0);
  lobby_host_adv_disarm();
  g_lc.in_room = 0;
  g_lc.is_host = 0;
  g_lc.host_player_id[0] = 0;
  lobby_match_key_forget();
  psx_lobby_set_local_match_caps(nullptr);
  lobby_latency_members_reset();
  // The join information stays: its lobby id is readable until the next
  // room.
  return 0;
}

// ---- seats ------------------------------------------------------------------------------

int psx_lobby_kick(int seat) {
  // Kicking takes the host role, while psx_lobby_seat_move_self below is open to every member.
  // Neither changes the local list; the new seating comes back through parse_slots_array.
  if (!connected() || !g_lc.in_room || !g_lc.is_host || !psx_lobby_seat_valid(seat)) return -1;
  return send_text("{\"op\":\"kick\",\"slot\":%d}", seat);
}

int psx_lobby_move_member(int from_seat, int to_seat) {
  if (!connected() || !g_lc.in_room || !g_lc.is_host) return -1;
  // The seats must differ, so a move onto itself is refused here and does not reach the server.
  if (!psx_lobby_seat_valid(from_seat) || !psx_lobby_seat_valid(to_seat) || from_seat == to_seat) return -1;
  return send_text("{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from_seat, to_seat);
}

int psx_lobby_seat_move_self(int seat) {
  if (!connected() || !g_lc.in_room || !psx_lobby_seat_valid(seat)) return -1;
  return send_text("{\"op\":\"seat_move\",\"to_slot\":%d}", seat);
}

int psx_lobby_seat_swap_request(int target_seat) {
  // One request at a time: while swap_out is 1 another is refused, until on_seat_swap_result
  // writes 2 or -1.
  if (!connected() || !g_lc.in_room || !psx_lobby_seat_valid(target_seat) || g_lc.swap_out == 1) return -1;
  send_text("{\"op\":\"seat_swap_request\",\"target_slot\":%d}", target_seat);
  g_lc.swap_out = 1;
  return 0;
}

int psx_lobby_seat_swap_incoming(char* name, size_t name_size, int* seat) {
  // Reading does not consume the question. It stays pending until psx_lobby_seat_swap_respond or
  // the end of the room clears it, or a newer ask replaces it.
  if (!g_lc.swap_in_pending) return 0;
  if (name && name_size) copy_cut(name, name_size, g_lc.swap_asker_name);
  if (seat) *seat = g_lc.swap_from_slot;
  return 1;
}

int psx_lobby_seat_swap_respond(int accept) {
  if (!g_lc.swap_in_pending) return -1;
  char asker[kLobbyEscId];
  // The asker's id is escaped into a local buffer first because the stored copy is wiped a few
  // lines down.
  json_escape(g_lc.swap_asker_player_id, asker, sizeof asker);
  g_lc.swap_in_pending = 0;
  g_lc.swap_asker_player_id[0] = 0;
  g_lc.swap_asker_name[0] = 0;
  g_lc.swap_from_slot = 0;
  // The question is already gone at this point, so an answer given without a connection or a room
  // returns -1 and cannot be given again.
  if (!connected() || !g_lc.in_room) return -1;
  char msg[192];
  std::snprintf(msg, sizeof msg, "{\"op\":\"seat_swap_answer\",\"accept\":%s,\"asker_player_id\":\"%s\"}",
                flag_word(accept), asker);
  lobby_send(msg);
  return 0;
}

int psx_lobby_seat_swap_outgoing() { return g_lc.swap_out; }

void psx_lobby_seat_swap_clear() {
  // Clears a result, 2 or -1, once the caller has dealt with it. A request still waiting keeps its
  // 1, so its answer is not lost and no second one can be started.
  if (g_lc.swap_out != 1) g_lc.swap_out = 0;
}

void psx_lobby_set_allow_spectators(int flag) { g_allow_spectators_pref = flag != 0 ? 1 : 0; }
int psx_lobby_allow_spectators_pref() { return g_allow_spectators_pref; }
int psx_lobby_allow_spectators() { return g_lc.join.allow_spectators; }
int psx_lobby_max_spectators() { return g_lc.join.max_spectators; }
int psx_lobby_spectator_count() { return g_lc.join.spectator_count; }
int psx_lobby_local_is_spectator() { return g_lc.join.local_is_spectator ? 1 : 0; }
int psx_lobby_spectator_slot_base() { return spectator_base(); }

int psx_lobby_spectator_slot(int index) {
  return index >= 0 && index < kLobbySpectatorSeats ? spectator_base() + index : -1;
}

int psx_lobby_local_wire_slot() {
  // Translates a spectator's seat into the relay's numbering. With a slot base of 8, a relay base
  // of 20 and local slot 9, d is 1 and the result is 21, provided that kLobbySpectatorSeats is
  // above 1. Players, and rooms without a relay base, get -1.
  const PsxLobbyJoinInfo& j = g_lc.join;
  if (!j.local_is_spectator || j.spectator_relay_base <= 0) return -1;
  const int d = j.local_slot - spectator_base();
  return d >= 0 && d < kLobbySpectatorSeats ? j.spectator_relay_base + d : -1;
}

int psx_lobby_seat_valid(int seat) {
  // Two separate ranges are valid: the player seats from 0, and kLobbySpectatorSeats seats from
  // the spectator base. Numbers between them are refused.
  if (seat >= 0 && seat <= kLobbyMaxPlayerSeat) return 1;
  const int base = spectator_base();
  // The difference is compared, not base plus count, because a large base from the server could
  // overflow the sum. seat >= base is tested first, so the difference is not negative.
  return seat >= base && seat - base < kLobbySpectatorSeats ? 1 : 0;
}

int psx_lobby_in_lobby() { return g_lc.in_room; }
int psx_lobby_is_host() { return g_lc.is_host; }
const char* psx_lobby_host_player_id() { return g_lc.host_player_id; }
PsxLobbyJoinInfo psx_lobby_join_info() { return g_lc.join; }
int psx_lobby_member_count() { return g_lc.member_count; }

int psx_lobby_member_get(int index, PsxLobbyMember* out) {
  if (!out || index < 0 || index >= g_lc.member_count) return 0;
  *out = g_lc.members[index];
  return 1;
}

int psx_lobby_member_is_host(const PsxLobbyMember* member) {
  // Both ids must be non-empty, or a member without an id would pass as host while the host is
  // still unknown.
  return member && member->player_id[0] && g_lc.host_player_id[0] &&
                 std::strcmp(member->player_id, g_lc.host_player_id) == 0
             ? 1
             : 0;
}

// ---- ready and start --------------------------------------------------------------------

int psx_lobby_local_ready() { return g_lc.local_ready; }

// The server's flag alone is not enough: a host sitting alone could be "all ready", so at least
// two players are required.
int psx_lobby_all_ready() { return g_lc.all_ready && g_lc.in_room && g_lc.join.player_count > 1 ? 1 : 0; }

int psx_lobby_ready_message(int ready, char* buf, size_t size) {
  if (!buf || !size) return -1;
  const PsxLobbyBiosOffer* bios = psx_lobby_bios_offer();
  const PsxLobbyMemcardOffer* card = psx_lobby_memcard_offer();
  char card_member[96] = "";
  // The longest form has 55 characters and fits the 96 bytes. Without an offer the string stays
  // empty, and both texts below end without the member.
  if (card && card->present)
    std::snprintf(card_member, sizeof card_member, ",\"memcard_offer\":{\"v\":1,\"has_card\":%s,\"share\":%s}",
                  flag_word(card->has_card), flag_word(card->share));
  int n;
  if (bios && bios->present) {
    char crc[16];
    // The checksum belongs to the retail BIOS, so a player who cannot run scph1001 sends the form
    // of 0 whatever number is stored.
    netplay_bios_format_crc(bios->can_scph1001 ? bios->retail_crc : 0, crc, sizeof crc);
    n = std::snprintf(buf, size,
                      "{\"op\":\"set_ready\",\"ready\":%s,\"bios_offer\":{\"v\":1,\"prefer\":\"%s\","
                      "\"can_openbios\":%s,\"can_scph1001\":%s,\"retail_crc\":\"%s\"}%s}",
                      flag_word(ready), bios->prefer_openbios ? "openbios" : "scph1001", flag_word(bios->can_openbios),
                      flag_word(bios->can_scph1001), crc, card_member);
  } else {
    n = std::snprintf(buf, size, "{\"op\":\"set_ready\",\"ready\":%s%s}", flag_word(ready), card_member);
  }
  // The buffer is emptied on failure so that a caller who misses the -1 does not send a cut
  // object.
  if (n < 0 || size_t(n) >= size) {
    buf[0] = 0;
    return -1;
  }
  return 0;
}

// local_ready is not touched here. It changes when the server's next seat list carries this
// player's entry.
int psx_lobby_set_ready(int ready) {
  if (!connected() || !g_lc.in_room) return -1;
  char msg[kLobbyReadyTextBytes];
  if (psx_lobby_ready_message(ready, msg, sizeof msg) != 0) return -1;
  lobby_send(msg);
  return 0;
}

int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* buf, size_t size) {
  if (!buf || !size) return -1;
  static char member[kLobbyStartTextBytes];
  member[0] = 0;
  // Null or invalid capabilities give the plain {"op":"start"}; capabilities that cannot be
  // written make the whole call fail and do not start a match without them.
  if (caps && caps->valid && append_match_caps_json(caps, member, sizeof member) == 0) {
    buf[0] = 0;
    return -1;
  }
  const int n = std::snprintf(buf, size, "{\"op\":\"start\"%s}", member);
  if (n < 0 || size_t(n) >= size) {
    buf[0] = 0;
    return -1;
  }
  return 0;
}

int psx_lobby_request_start(const PsxLobbyMatchCaps* caps) {
  if (!connected() || !g_lc.in_room || !g_lc.is_host) return -1;
  static PsxLobbyMatchCaps copy;
  const bool with_caps = caps && caps->valid;
  if (with_caps) {
    // Worked on as a copy, so the caller's record keeps its empty session_bios and the changed one
    // becomes match_caps only after the start was sent. Static because the record holds twelve mod
    // packages.
    copy = *caps;
    if (!copy.session_bios[0]) {
      char token[sizeof copy.session_bios] = "", refusal[192] = "";
      uint32_t crc = 0;
      const int r = psx_lobby_settle_session_bios(token, sizeof token, &crc, refusal, sizeof refusal);
      // 1 is a refusal: the reason becomes the last error and no start is sent. 0 delivers a token
      // and checksum. With any other result the start goes out with session_bios left empty.
      if (r == 1) {
        psx_lobby_set_last_error(refusal);
        return -1;
      }
      if (r == 0) {
        std::memcpy(copy.session_bios, token, sizeof copy.session_bios);
        // The token array has the size of the field, so the copy fills it whole and this line
        // guarantees the terminator.
        copy.session_bios[sizeof copy.session_bios - 1] = 0;
        copy.session_bios_crc = crc;
      }
    }
    // Worked out anew for each start, overwriting what the caller passed: it takes a host relay,
    // the player's preference and ICE being available together.
    copy.relay_via_ice = copy.relay_host && psx_lobby_relay_via_ice_pref() && psx_lobby_ice_available() ? 1 : 0;
  }
  static char msg[kLobbyStartTextBytes];
  // Built before the key is dealt, so a start text that does not fit fails without having sent a
  // key to anyone.
  if (psx_lobby_start_message(with_caps ? &copy : nullptr, msg, sizeof msg) != 0) return -1;
  // The match key goes to every member before the start does: the server
  // passes each member's texts on in order, so every seat holds it when the
  // launch comes.
  if (lobby_match_key_deal() != 0) {
    psx_lobby_set_last_error("the match key could not be sent to every member");
    return -1;
  }
  if (!lobby_send(msg)) return -1;
  if (with_caps) g_lc.match_caps = copy;
  return 0;
}

// 1 becomes 2 and 12 becomes 8. The value counts for the next create and does not resize a room
// that is already open.
void psx_lobby_set_max_slots(int n) { g_lobby_max_slots = n < kMinSlots ? kMinSlots : n > kMaxSlots ? kMaxSlots : n; }
