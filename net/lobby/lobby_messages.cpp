// The lobby message protocol (see lobby_messages.h).
//
// Each handler reads its keys from the parsed message by lobby_json.h's
// rules and writes the client state in g_lc. Absent keys give the
// documented defaults (or keep the stored value where the protocol says
// so); over-long strings are cut to their fields; lists stop at their
// bounds and the rest of the array is not read. Only the parse allocates.
#include "net/lobby/lobby_messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_caps.h"
#include "net/lobby/lobby_chat.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_clock.h"
#include "net/lobby/lobby_handoff.h"
#include "net/lobby/lobby_json.h"
#include "net/lobby/lobby_latency.h"
#include "net/lobby/lobby_launch.h"
#include "net/lobby/lobby_rooms.h"
#include "net/lobby/lobby_signal.h"
#include "runtime/mods/mod_netplay_profile.h"

namespace {

// The longest op compared in this module has 16 characters, so an op cut to 31 cannot match one of
// those names because it was cut.
constexpr size_t kOpBytes = 32;
// Also the fallback for turn_port when a reply names no port.
constexpr int kDefaultStunPort = 3478;
constexpr int kDefaultTurnTtlSecs = 86400;
constexpr size_t kLanJoinedBytes = 256;  // a room's LAN endpoints joined with "|"

// Declared apart from the definition because GCC does not take an attribute after the parameter
// list of a definition. With it, the compiler checks each call's arguments against its format
// string.
void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fflush(stderr);
}

// snprintf's result into a builder's: the length, or -1 with out emptied.
int fitted(int n, char* out, size_t size) {
  // snprintf returns the length the whole text would have had, without the NUL, so a result equal
  // to size is already a cut text. The 25-character automatch_cancel text fits a 26-byte buffer;
  // with 25 bytes n equals size and the caller gets -1 and an empty string, not half a JSON
  // object.
  if (n < 0 || size_t(n) >= size) {
    if (out && size) out[0] = 0;
    return -1;
  }
  return n;
}

const char* flag_word(int v) { return v ? "true" : "false"; }

// ---- welcome and credentials ------------------------------------------------------------

void on_welcome(const LobbyJson& m) {
  json_get_str(m, "player_id", g_lc.local_player_id, sizeof g_lc.local_player_id);
  lobby_automatch_reset_full();
  // hello is queued ahead of the list and credentials requests, so it comes first among the three
  // texts queued here.
  queue_hello();
  log_line("psx_lobby: hello as \"%s\" for game \"%s\"\n", g_lc.display_name,
           g_lc.game_name[0] ? g_lc.game_name : "(none)");
  queue_list_request();
  if (psx_lobby_connected()) {
    queue_send("{\"op\":\"get_turn_credentials\"}");
    // Stays set until on_turn_credentials sees the answer, whether that answer grants credentials
    // or refuses them.
    g_lc.turn_requested = 1;
  }
}

void on_turn_credentials(const LobbyJson& m) {
  const int ok = json_get_true(m, "ok");
  g_lc.turn_requested = 0;
  // The old record goes before ok is looked at, so a refused request also drops the credentials of
  // an earlier reply.
  std::memset(&g_lc.turn, 0, sizeof g_lc.turn);
  g_lc.turn_obtained_at = 0;
  if (!ok) {
    char error[64] = "";
    json_get_str(m, "error", error, sizeof error);
    log_line("psx_lobby: turn_credentials failed (%s) \xe2\x80\x94 online ICE requires Coturn (or PSX_NET_TURN_* / "
             "PSX_NET_ALLOW_STUN_ONLY=1)\n",
             error[0] ? error : "unknown");
    return;
  }
  PsxLobbyTurnCredentials& t = g_lc.turn;
  json_get_str(m, "stun_host", t.stun_host, sizeof t.stun_host);
  json_get_str(m, "turn_host", t.turn_host, sizeof t.turn_host);
  json_get_str(m, "username", t.username, sizeof t.username);
  json_get_str(m, "password", t.password, sizeof t.password);
  t.stun_port = json_get_int(m, "stun_port", kDefaultStunPort);
  t.turn_port = json_get_int(m, "turn_port", kDefaultStunPort);
  t.ttl_secs = json_get_int(m, "ttl_secs", kDefaultTurnTtlSecs);
  // A missing stun_host does not make the record incomplete: it is logged as "(none)" and the
  // record still becomes valid.
  if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
    // Half a record is no use to anyone; the secret does not linger in it.
    std::memset(&t, 0, sizeof t);
    log_line("psx_lobby: turn_credentials ok but incomplete fields\n");
    return;
  }
  t.valid = 1;
  // Whole seconds, the unit of ttl_secs, so the two can be added or compared directly: 5999 ms is
  // stored as 5.
  g_lc.turn_obtained_at = int64_t(lobby_wall_ms() / 1000);
  log_line("psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
           t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
           unsigned(t.ttl_secs));
}

// ---- the room list ----------------------------------------------------------------------

void join_lan_endpoints(const PsxLobbyListEntry& e, char* out, size_t size) {
  // n is the length written so far and each piece starts on the previous NUL. Endpoints "a:1" and
  // "b:2" give "a:1", then "|b:2" at offset 3, so "a:1|b:2" with n at 7.
  size_t n = 0;
  out[0] = 0;
  for (int i = 0; i < e.lan_endpoint_count; i++) {
    const int w = std::snprintf(out + n, size - n, "%s%s", i ? "|" : "", e.lan_endpoints[i]);
    // A list that does not fit keeps the part that did. on_lobby_list joins the old and the new
    // entry with the same buffer size, so both are cut at the same place and still compare equal.
    if (w < 0 || size_t(w) >= size - n) {
      out[size - 1] = 0;
      return;
    }
    n += size_t(w);
  }
}

void read_online_players(const LobbyJson& m) {
  // Reset before the array is looked up, so a list message without "players" empties the online
  // list and does not keep the old one.
  g_lc.online_count = 0;
  const LobbyJson* players = json_get_array(m, "players");
  if (!players) return;
  for (const LobbyJson& e : *players) {
    if (g_lc.online_count >= kLobbyMaxOnline) break;
    if (!e.is_object()) continue;
    // Filled in a local record and copied into the list once it has passed both filters below, so
    // a skipped player takes no place.
    PsxLobbyOnlinePlayer p{};
    json_get_str(e, "display_name", p.display_name, sizeof p.display_name);
    json_get_str(e, "country", p.country, sizeof p.country);
    json_get_str(e, "lobby_id", p.lobby_id, sizeof p.lobby_id);
    json_get_str(e, "lobby_name", p.lobby_name, sizeof p.lobby_name);
    p.hosting = json_get_true(e, "hosting");
    json_get_str(e, "tag", p.tag, sizeof p.tag);
    json_get_str(e, "account", p.account, sizeof p.account);
    json_get_str(e, "game_name", p.game_name, sizeof p.game_name);
    if (!p.display_name[0]) continue;
    // A player who reports no game is kept. This is looser than the room filter in on_lobby_list,
    // which drops a room without a game name once the client has one.
    if (g_lc.game_name[0] && p.game_name[0] && std::strcmp(p.game_name, g_lc.game_name) != 0) continue;
    g_lc.online[g_lc.online_count++] = p;
  }
}

void read_list_entry(const LobbyJson& e, PsxLobbyListEntry* r) {
  std::memset(r, 0, sizeof *r);
  // -1 means not measured. The zero left by memset would read as a measured round trip of 0 ms.
  r->rtt_ms = -1;
  json_get_str(e, "lobby_id", r->lobby_id, sizeof r->lobby_id);
  json_get_str(e, "name", r->name, sizeof r->name);
  json_get_str(e, "game_name", r->game_name, sizeof r->game_name);
  json_get_str(e, "game_version", r->game_version, sizeof r->game_version);
  r->player_count = json_get_int(e, "player_count", 0);
  r->max_slots = json_get_int(e, "max_slots", 2);
  r->has_password = json_get_true(e, "has_password");
  json_get_str(e, "host_country", r->host_country, sizeof r->host_country);
  r->allow_spectators = json_get_true(e, "allow_spectators");
  r->max_spectators = json_get_int(e, "max_spectators", 0);
  r->spectator_count = json_get_int(e, "spectator_count", 0);
  json_get_str(e, "host_endpoint", r->host_endpoint, sizeof r->host_endpoint);
  if (const LobbyJson* lan = json_get_array(e, "lan_endpoints")) {
    for (const LobbyJson& item : *lan) {
      if (r->lan_endpoint_count >= kLobbyMaxLanEndpoints) break;
      char* slot = r->lan_endpoints[r->lan_endpoint_count];
      // The count moves on only for a usable, non-empty text. Otherwise the same slot is emptied
      // and taken by the next item, so the stored endpoints have no gaps: "x", 5, "y" would end up
      // in slots 0 and 1 if the number is refused.
      if (json_text(item, slot, sizeof r->lan_endpoints[0]) && slot[0]) r->lan_endpoint_count++;
      else slot[0] = 0;
    }
  }
}

void on_lobby_list(const LobbyJson& m) {
  read_online_players(m);

  // What the old list measured, so an unchanged room keeps its round trip.
  struct Known {
    char lobby_id[40];
    char host_endpoint[64];
    char lan[kLanJoinedBytes];
    int rtt_ms;
  };
  // Static to keep the table off the stack. Its contents are rewritten on each list, and entries
  // past known_count are stale and must not be read.
  static Known known[kLobbyMaxListed];
  const int known_count = g_lc.list_count < kLobbyMaxListed ? g_lc.list_count : kLobbyMaxListed;
  for (int i = 0; i < known_count; i++) {
    // Copied out first because the new entries are written over the same g_lc.list array further
    // down.
    std::memcpy(known[i].lobby_id, g_lc.list[i].lobby_id, sizeof known[i].lobby_id);
    std::memcpy(known[i].host_endpoint, g_lc.list[i].host_endpoint, sizeof known[i].host_endpoint);
    join_lan_endpoints(g_lc.list[i], known[i].lan, sizeof known[i].lan);
    known[i].rtt_ms = g_lc.list[i].rtt_ms;
  }
  // Non-zero when a fresh measurement of all rooms was asked for, as psx_lobby_request_list does.
  // Old round trips are then not carried over.
  const int measure_all = lobby_list_rtt_take_request();

  g_lc.list_count = 0;
  const LobbyJson* lobbies = json_get_array(m, "lobbies");
  if (!lobbies) return;
  const char* own = lobby_effective_version();
  // A "dev" client, or one whose active mod profile gives no version, sees rooms of every version.
  // Other clients see the rooms of their own version and those that name none.
  const bool every_version = std::strcmp(own, "dev") == 0 || !own[0];
  bool full = false;
  for (const LobbyJson& e : *lobbies) {
    // Tested when a further element turns up, so exactly kLobbyMaxListed elements that are all
    // kept do not count as full; one more element does, even if the filters would have dropped it.
    if (g_lc.list_count >= kLobbyMaxListed) {
      full = true;
      break;
    }
    if (!e.is_object()) continue;
    // The entry is read straight into the next free place but counts only once list_count is
    // raised at the end of the loop. A continue before that leaves the place to be overwritten by
    // the next element.
    PsxLobbyListEntry* r = &g_lc.list[g_lc.list_count];
    read_list_entry(e, r);
    if (g_lc.game_name[0] && std::strcmp(r->game_name, g_lc.game_name) != 0) continue;
    // A room without a version is shown as "dev" and skips the version comparison, since that sits
    // in the else branch.
    if (!r->game_version[0]) std::strcpy(r->game_version, "dev");
    else if (!every_version && std::strcmp(r->game_version, own) != 0) continue;
    if (!measure_all) {
      char lan[kLanJoinedBytes];
      join_lan_endpoints(*r, lan, sizeof lan);
      for (int i = 0; i < known_count; i++) {
        // The id alone is not enough: a room whose host or LAN endpoints changed is reached by
        // another path, so its old time no longer holds and rtt_ms stays -1.
        if (std::strcmp(known[i].lobby_id, r->lobby_id) == 0 &&
            std::strcmp(known[i].host_endpoint, r->host_endpoint) == 0 && std::strcmp(known[i].lan, lan) == 0) {
          r->rtt_ms = known[i].rtt_ms;
          break;
        }
      }
    }
    g_lc.list_count++;
  }

  // A requested refresh starts the probes with 1 even for an empty list. Otherwise an empty list
  // starts nothing, a list that was not cut starts a pass unless one is running, and a cut list
  // starts one only if some room still lacks a time.
  if (measure_all) {
    lobby_list_rtt_start(1);
  } else if (g_lc.list_count == 0) {
  } else if (!full) {
    if (!lobby_list_rtt_active()) lobby_list_rtt_start(0);
  } else {
    for (int i = 0; i < g_lc.list_count; i++) {
      const PsxLobbyListEntry& r = g_lc.list[i];
      // A room with neither a host endpoint nor a LAN endpoint has no address to measure, so it
      // must not start a pass by itself.
      if (r.rtt_ms == -1 && (r.host_endpoint[0] || r.lan_endpoint_count > 0)) {
        lobby_list_rtt_start(0);
        break;
      }
    }
  }
}

// ---- rooms ------------------------------------------------------------------------------

// Entering a room: what the last one left behind goes.
void room_enter_common() {
  // Called by on_created and on_joined but not by on_lobby_update, which reports on the room the
  // client already sits in and must not throw away its connections, latencies or pending launch.
  psx_lobby_ice_discard();
  lobby_latency_members_reset();
  g_lc.join.relay_via_ice = 0;
  g_lc.in_room = 1;
  g_lc.join.ok = 1;
  g_lc.all_ready = 0;
  g_lc.launch_pending = 0;
}

void read_endpoints(const LobbyJson& m) {
  json_get_str(m, "host_endpoint", g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint);
  json_get_str(m, "guest_endpoint", g_lc.join.guest_endpoint, sizeof g_lc.join.guest_endpoint);
}

// The tail shared by "joined" and "lobby_update".
void room_tail(const LobbyJson& m) {
  // Without "match_caps" the stored capabilities stay. The callers have already stored the
  // endpoints and the host role, so fill_peer_bind_from_join works from this message's values.
  if (const LobbyJson* caps = json_get_object(m, "match_caps")) parse_match_caps_object(*caps, &g_lc.match_caps);
  fill_peer_bind_from_join();
  parse_slots_array(m);
}

void on_created(const LobbyJson& m) {
  psx_lobby_chat_clear();
  room_enter_common();
  g_lc.is_host = 1;
  PsxLobbyJoinInfo& j = g_lc.join;
  json_get_str(m, "lobby_id", j.lobby_id, sizeof j.lobby_id);
  j.session_id = json_get_int(m, "session_id", 1);
  j.local_slot = json_get_int(m, "local_slot", 0);
  read_endpoints(m);
  j.player_count = 1;
  // If the server does not confirm the size, the room takes the size psx_lobby_create asked for.
  j.max_slots = json_get_int(m, "max_slots", lobby_max_slots_pref());
  j.last_error[0] = 0;
  // The creator is taken as host first. ingest_host_player_id gets the message afterwards, so an
  // id named there can still replace this one.
  if (g_lc.local_player_id[0]) std::memcpy(g_lc.host_player_id, g_lc.local_player_id, sizeof g_lc.host_player_id);
  ingest_host_player_id(m);
  room_tail(m);
  // room_tail has just rebuilt the member list through parse_slots_array, which sets the count to
  // 0 when the message holds no seats.
  if (g_lc.member_count == 0) {
    // A reply without seats: the host sits alone in seat 0.
    PsxLobbyMember& me = g_lc.members[0];
    std::memset(&me, 0, sizeof me);
    std::memcpy(me.player_id, g_lc.local_player_id, sizeof me.player_id);
    std::memcpy(me.display_name, g_lc.display_name, sizeof me.display_name);
    g_lc.member_count = 1;
  }
  lobby_host_adv_arm();
  lobby_lan_beacon_publish_update();
}

void on_joined(const LobbyJson& m) {
  psx_lobby_chat_clear();
  lobby_automatch_room_joined();
  room_enter_common();
  g_lc.is_host = 0;
  PsxLobbyJoinInfo& j = g_lc.join;
  json_get_str(m, "lobby_id", j.lobby_id, sizeof j.lobby_id);
  j.session_id = json_get_int(m, "session_id", 1);
  // The defaults describe the smallest room with a guest: the host in seat 0, this player in seat
  // 1, two players in all. parse_slots_array corrects the seat if the seat list names this player.
  j.local_slot = json_get_int(m, "local_slot", 1);
  read_endpoints(m);
  j.player_count = json_get_int(m, "player_count", 2);
  j.max_slots = json_get_int(m, "max_slots", 2);
  j.last_error[0] = 0;
  ingest_host_player_id(m);
  room_tail(m);
}

void on_lobby_update(const LobbyJson& m) {
  PsxLobbyJoinInfo& j = g_lc.join;
  g_lc.in_room = 1;
  read_endpoints(m);
  // The stored value is the fallback here, so an update that leaves a key out does not change it.
  // all_ready differs: when absent it becomes 0.
  j.player_count = json_get_int(m, "player_count", j.player_count);
  j.max_slots = json_get_int(m, "max_slots", j.max_slots);
  j.session_id = json_get_int(m, "session_id", j.session_id);
  g_lc.all_ready = json_get_true(m, "all_ready");
  ingest_host_player_id(m);
  // Both ids must be known, because two empty strings would compare equal and make this client the
  // host. The role is worked out again on each update, so it follows a host change in either
  // direction.
  if (g_lc.host_player_id[0] && g_lc.local_player_id[0])
    g_lc.is_host = std::strcmp(g_lc.host_player_id, g_lc.local_player_id) == 0 ? 1 : 0;
  room_tail(m);
}

void on_seat_swap_ask(const LobbyJson& m) {
  json_get_str(m, "asker_player_id", g_lc.swap_asker_player_id, sizeof g_lc.swap_asker_player_id);
  json_get_str(m, "asker_name", g_lc.swap_asker_name, sizeof g_lc.swap_asker_name);
  g_lc.swap_from_slot = json_get_int(m, "from_slot", -1);
  g_lc.swap_in_pending = 1;
}

// swap_out is 0 when idle, 1 while psx_lobby_seat_swap_request waits for an answer, 2 when
// accepted and -1 when refused. A result without "accept" counts as refused.
void on_seat_swap_result(const LobbyJson& m) { g_lc.swap_out = json_get_true(m, "accept") ? 2 : -1; }

// Room codes that refuse a create or join even while the client sits in a
// room (the others, there, concern something else).
bool refuses_room(const char* code) {
  static const char* const kCodes[] = {"bad_password",     "full",        "gone",
                                       "already_in_lobby", "lobby_limit", "version_mismatch",
                                       "game_mismatch",    "disc_mismatch", "need_mods"};
  for (const char* c : kCodes)
    if (std::strcmp(code, c) == 0) return true;
  return false;
}

void on_error(const LobbyJson& m) {
  char code[64] = "";
  json_get_str(m, "code", code, sizeof code);
  // Stored before the automatch check, so the code is also readable as the last error when
  // automatch takes the message over.
  psx_lobby_set_last_error(code);
  if (lobby_automatch_error(code, m)) return;
  lobby_caps_need_mods_from_error(m, code);
  // Outside a room any remaining error fails the pending create or join. Inside one, "full" clears
  // join.ok, while a code outside the list leaves it alone.
  if (!g_lc.in_room || refuses_room(code)) g_lc.join.ok = 0;
}

// "lobby_closed", "left", "kicked": the server ended the room; no leave is
// sent.
void on_room_ended() {
  psx_lobby_chat_clear();
  psx_lobby_ice_discard();
  lobby_automatch_room_ended();
  g_lc.swap_in_pending = 0;
  g_lc.swap_asker_player_id[0] = 0;
  g_lc.swap_asker_name[0] = 0;
  g_lc.swap_from_slot = 0;
  g_lc.swap_out = 0;
  g_lc.launched = 0;
  lobby_latency_room_probes_close();
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  g_lc.all_ready = 0;
  g_lc.launch_pending = 0;
  lobby_host_adv_disarm();
  g_lc.in_room = 0;
  g_lc.is_host = 0;
  g_lc.host_player_id[0] = 0;
  lobby_match_key_forget();
  // Clears the lobby id and last_error too. psx_lobby_leave, the other way out of a room, keeps
  // the join information.
  std::memset(&g_lc.join, 0, sizeof g_lc.join);
  psx_lobby_set_local_match_caps(nullptr);
  lobby_latency_members_reset();
}

}  // namespace

void handle_server_json(const char* text) {
  LobbyJson m;
  if (!lobby_json_parse(text, &m)) return;
  char op[kOpBytes] = "";
  json_get_str(m, "op", op, sizeof op);
  // An object without a usable "op" stops here, before the comparisons and before
  // lobby_automatch_handle_op could be given an empty name.
  if (!op[0]) return;
  if (!std::strcmp(op, "welcome")) on_welcome(m);
  else if (!std::strcmp(op, "turn_credentials")) on_turn_credentials(m);
  else if (!std::strcmp(op, "lobby_list")) on_lobby_list(m);
  else if (!std::strcmp(op, "created")) on_created(m);
  else if (!std::strcmp(op, "host_endpoint_ok")) {
  } else if (!std::strcmp(op, "joined")) on_joined(m);
  else if (!std::strcmp(op, "lobby_update")) on_lobby_update(m);
  else if (!std::strcmp(op, "launch")) lobby_launch_receive(m);
  else if (!std::strcmp(op, "seat_swap_ask")) on_seat_swap_ask(m);
  else if (!std::strcmp(op, "seat_swap_result")) on_seat_swap_result(m);
  else if (!std::strcmp(op, "server_chat")) lobby_chat_receive(m, 0);
  else if (!std::strcmp(op, "chat")) lobby_chat_receive(m, 1);
  else if (!std::strcmp(op, "signal")) lobby_signal_receive(m);
  else if (lobby_automatch_handle_op(op, m)) {
  } else if (!std::strcmp(op, "error")) on_error(m);
  else if (!std::strcmp(op, "lobby_closed") || !std::strcmp(op, "left") || !std::strcmp(op, "kicked"))
    on_room_ended();
}

int queue_list_request() {
  // An active mod profile decides the version by itself: if it has none, the request falls back to
  // "dev" and does not look at client_version.
  const bool profile = psx_mod_netplay_is_active() != 0;
  const char* version;
  bool real;
  if (profile) {
    const char* pv = psx_mod_netplay_version(nullptr);
    real = pv && pv[0] && std::strcmp(pv, "dev") != 0;
    version = pv && pv[0] ? pv : "dev";
  } else {
    // An empty client_version counts as real because the request then carries the built-in
    // "0.2.0". Only a literal "dev" turns the version off here.
    real = !g_lc.client_version[0] || std::strcmp(g_lc.client_version, "dev") != 0;
    version = g_lc.client_version[0] ? g_lc.client_version : "0.2.0";
  }
  char game[kLobbyEscName], ver[kLobbyEscName], msg[512];
  json_escape(g_lc.game_name, game, sizeof game);
  json_escape(version, ver, sizeof ver);
  // version is never empty at this point, so a real version is sent even without a game name. With
  // game "X" and version "dev" the request names just the game; with no game and "dev" it is the
  // bare list.
  if (real && (game[0] || ver[0]))
    std::snprintf(msg, sizeof msg, "{\"op\":\"list\",\"game_name\":\"%s\",\"game_version\":\"%s\"}", game, ver);
  else if (game[0])
    std::snprintf(msg, sizeof msg, "{\"op\":\"list\",\"game_name\":\"%s\"}", game);
  else
    std::snprintf(msg, sizeof msg, "{\"op\":\"list\"}");
  return queue_send(msg);
}

// ---- texts other modules send -----------------------------------------------------------

int lobby_msg_set_match_caps(const char* caps_member, char* out, size_t size) {
  if (!out || !size) return -1;
  // caps_member goes in unescaped, right after the op value. It must be empty, null or a complete
  // member with its leading comma, or the text is not valid JSON.
  return fitted(std::snprintf(out, size, "{\"op\":\"set_match_caps\"%s}", caps_member ? caps_member : ""), out,
                size);
}

int lobby_msg_chat(const char* text, char* out, size_t size) {
  if (!out || !size) return -1;
  // json_escape bounds the text by this buffer, so a long chat line is limited here and not by the
  // size of out.
  char t[kLobbyEscChat];
  json_escape(text, t, sizeof t);
  return fitted(std::snprintf(out, size, "{\"op\":\"chat\",\"text\":\"%s\"}", t), out, size);
}

int lobby_msg_server_chat(const char* game_name, const char* text, char* out, size_t size) {
  if (!out || !size) return -1;
  char g[kLobbyEscName], t[kLobbyEscChat];
  json_escape(game_name, g, sizeof g);
  json_escape(text, t, sizeof t);
  return fitted(std::snprintf(out, size, "{\"op\":\"server_chat\",\"game_name\":\"%s\",\"text\":\"%s\"}", g, t), out,
                size);
}

int lobby_msg_set_blocks(const char* accounts, char* out, size_t size) {
  if (!out || !size) return -1;
  // The list is placed between the brackets as it stands. Null gives an empty array, not a missing
  // key.
  return fitted(std::snprintf(out, size, "{\"op\":\"set_blocks\",\"accounts\":[%s]}", accounts ? accounts : ""), out,
                size);
}

int lobby_msg_automatch_rulesets(const char* game_name, char* out, size_t size) {
  if (!out || !size) return -1;
  char g[kLobbyEscName];
  json_escape(game_name, g, sizeof g);
  return fitted(std::snprintf(out, size, "{\"op\":\"automatch_rulesets\",\"game_name\":\"%s\"}", g), out, size);
}

int lobby_msg_automatch_queue(const char* game_name, const char* game_version, const char* disc_fp,
                              const char* ruleset_id, int mods_enabled, const char* exempt_array, int rtt_ms,
                              char* out, size_t size) {
  if (!out || !size) return -1;
  char g[kLobbyEscName], v[kLobbyEscName], fp[kLobbyEscDiscFp], r[kLobbyEscRuleset], rtt[32] = "";
  json_escape(game_name, g, sizeof g);
  json_escape(game_version, v, sizeof v);
  json_escape(disc_fp, fp, sizeof fp);
  json_escape(ruleset_id, r, sizeof r);
  // 10 characters of key and comma plus at most 10 digits fit the 32 bytes. For -1 the string
  // stays empty and the object closes right after mod_exempt; 45 adds ,"rtt_ms":45.
  if (rtt_ms >= 0) std::snprintf(rtt, sizeof rtt, ",\"rtt_ms\":%d", rtt_ms);
  // One title with two slots is sent. The exemption array is inserted unescaped, and null or empty
  // becomes [] so that the key still has a value.
  return fitted(std::snprintf(out, size,
                              "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"%s\",\"game_version\":\"%s\","
                              "\"disc_fp\":\"%s\",\"ruleset_id\":\"%s\",\"max_slots\":2}],\"mods_enabled\":%s,"
                              "\"mod_exempt\":%s%s}",
                              g, v, fp, r, flag_word(mods_enabled), exempt_array && exempt_array[0] ? exempt_array : "[]",
                              rtt),
                out, size);
}

int lobby_msg_automatch_rtt(int rtt_ms, char* out, size_t size) {
  if (!out || !size) return -1;
  return fitted(std::snprintf(out, size, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", rtt_ms), out, size);
}

int lobby_msg_automatch_accept(const char* match_id, int accept, char* out, size_t size) {
  if (!out || !size) return -1;
  char id[kLobbyEscId];
  json_escape(match_id, id, sizeof id);
  return fitted(std::snprintf(out, size, "{\"op\":\"automatch_accept\",\"match_id\":\"%s\",\"accept\":%s}", id,
                              flag_word(accept)),
                out, size);
}

int lobby_msg_automatch_cancel(char* out, size_t size) {
  if (!out || !size) return -1;
  return fitted(std::snprintf(out, size, "{\"op\":\"automatch_cancel\"}"), out, size);
}

int lobby_msg_signal(const char* lobby_id, const char* to_player_id, int type, int flag, const char* text,
                     char* out, size_t size) {
  if (!out || !size) return -1;
  char id[kLobbyEscId], to[kLobbyEscId];
  // Static because of its 4097 bytes, so this builder must not run on two threads at once. The
  // finished text is in out before the next call reuses the buffer.
  static char t[kLobbyEscSignalText];
  json_escape(lobby_id, id, sizeof id);
  json_escape(to_player_id, to, sizeof to);
  json_escape(text, t, sizeof t);
  return fitted(std::snprintf(out, size,
                              "{\"op\":\"signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%d,\"flag\":%d,"
                              "\"text\":\"%s\"}",
                              id, to, type, flag, t),
                out, size);
}

int lobby_msg_set_host_endpoint(const char* endpoint, char* out, size_t size) {
  if (!out || !size) return -1;
  char e[kLobbyEscName];
  json_escape(endpoint, e, sizeof e);
  return fitted(std::snprintf(out, size, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", e), out, size);
}

int lobby_msg_path_report(const char* path, char* out, size_t size) {
  if (!out || !size) return -1;
  char p[kLobbyEscName];
  json_escape(path, p, sizeof p);
  return fitted(std::snprintf(out, size, "{\"op\":\"path_report\",\"path\":\"%s\"}", p), out, size);
}
