// Match hand-off from the lobby (see lobby_handoff.h).
#include "net/lobby/lobby_handoff.h"

#include "runtime/platform/platform_crypto.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_latency.h"
#include "net/lobby/lobby_messages.h"
#include "net/netplay/netplay_bios.h"

namespace {

// Size of the offer array in the BIOS settlement; add ignores offers past it.
constexpr int kSettleEntries = 12;

int g_handoff_active = 0;

void set_err(char* err, size_t size, const char* text) {
  if (err && size) std::snprintf(err, size, "%s", text);
}

// Takes the text after the last colon; 0 stands for no usable port. "host:7777" gives 7777, "host"
// gives 0.
int endpoint_port(const char* ep) {
  const char* c = std::strrchr(ep, ':');
  return c ? std::atoi(c + 1) : 0;
}

// The object value of a record key as text, or empty when the key is
// absent or its value is not an object.
std::string record_object(const LobbyJson& rec, const char* key) {
  const LobbyJson* v = json_get_object(rec, key);
  return v ? v->dump() : std::string();
}

// Writes into g_lc as it goes, so a record refused for its missing seat has already replaced the
// player id, and the server's address too.
int replay_parsed(const LobbyJson& rec, char* err, size_t size) {
  char id[40];
  if (!json_get_str(rec, "handoff_player_id", id, sizeof id) || !id[0]) {
    set_err(err, size, "the launch record names no player");
    return -1;
  }
  // Copies the whole 40-byte buffer, which json_get_str has terminated; the destination must stay
  // at least that large.
  std::memcpy(g_lc.local_player_id, id, sizeof id);
  char url[256];
  PsxLobbyUrl u;
  // The URL is optional: when it is absent or does not parse, host and port keep their earlier
  // values.
  if (json_get_str(rec, "handoff_lobby_url", url, sizeof url) && parse_ws_url(url, &u) == 0) {
    std::memcpy(g_lc.host, u.host, sizeof g_lc.host);
    g_lc.port = u.port;
  }
  // json_get_str leaves the buffer alone when the key holds something other than a string, so it
  // is emptied here to drop an earlier address.
  if (!json_get_str(rec, "handoff_server_ip", g_lc.peer_address, sizeof g_lc.peer_address))
    g_lc.peer_address[0] = 0;
  const std::string seat = record_object(rec, "handoff_seat");
  const std::string room = record_object(rec, "handoff_room");
  if (seat.empty()) {
    set_err(err, size, "the launch record has no seat");
    return -1;
  }
  handle_server_json(seat.c_str());
  if (!room.empty()) handle_server_json(room.c_str());
  // The match key the room's host dealt for this start, as the server
  // passed it on (a signal message): replayed like the others, so only the
  // room's host's key is taken.
  std::string key = record_object(rec, "handoff_match_key");
  if (!key.empty()) {
    handle_server_json(key.c_str());
    plat_secure_zero(&key[0], key.size());
  }
  return 0;
}

}  // namespace

// Chooses one of three routes: ICE, which needs no peer, the server's input relay, or a direct
// connection whose bind and peer depend on the role and the room's size.
void fill_peer_bind_from_join() {
  PsxLobbyJoinInfo& j = g_lc.join;
  const int server_relay = j.transport_host ? 0 : using_server_input_relay();
  // A player count below 2 is not taken as known and the seat count stands in: count 0 with 4
  // seats gives 4, which makes the host a multi-guest one.
  const int room_size = j.player_count >= 2 ? j.player_count : j.max_slots;
  const int multi_guest_host = g_lc.is_host && room_size > 2 && !server_relay;
  j.bind[0] = 0;
  j.peer[0] = 0;
  auto put = [](char* dst, const char* src) { std::snprintf(dst, 64, "%.63s", src); };
  if (j.relay_via_ice) {
    put(j.bind, "0.0.0.0:0");
    return;
  }
  if (server_relay) {
    put(j.bind, "0.0.0.0:0");
    // The host endpoint comes first; the guest's is used only when the host's has no port.
    if (endpoint_port(j.host_endpoint)) put(j.peer, j.host_endpoint);
    else if (endpoint_port(j.guest_endpoint)) put(j.peer, j.guest_endpoint);
    return;
  }
  if (g_lc.is_host) {
    put(j.bind, g_lc.local_bind);
    // With several guests no single endpoint can be the peer, so the field stays empty.
    if (!multi_guest_host && !j.transport_host && endpoint_port(j.guest_endpoint)) put(j.peer, j.guest_endpoint);
    return;
  }
  // A guest in a larger room lets the system pick its port; in a room of two it uses the agreed
  // local bind.
  put(j.bind, room_size > 2 ? "0.0.0.0:0" : g_lc.local_bind);
  put(j.peer, j.host_endpoint);
}

void ingest_host_player_id(const LobbyJson& reply) {
  char id[40];
  if (json_get_str(reply, "host_player_id", id, sizeof id) && id[0])
    std::memcpy(g_lc.host_player_id, id, sizeof id);
}

int psx_lobby_replay_room(const char* record, char* err, size_t size) {
  set_err(err, size, "");
  if (!record) return -1;
  LobbyJson rec;
  if (!lobby_json_parse(record, &rec)) {
    set_err(err, size, "the launch record names no player");
    return -1;
  }
  return replay_parsed(rec, err, size);
}

int psx_lobby_ingest_record(const char* record, char* err, size_t size) {
  set_err(err, size, "");
  if (!record) return -1;
  LobbyJson rec;
  if (!lobby_json_parse(record, &rec)) {
    set_err(err, size, "the launch record names no player");
    return -1;
  }
  // The launch is replayed only onto a rebuilt room; a failure here keeps the reason replay_parsed
  // wrote.
  if (replay_parsed(rec, err, size) != 0) return -1;
  const std::string launch = record_object(rec, "handoff_launch");
  if (launch.empty()) {
    set_err(err, size, "the launch record has no launch");
    return -1;
  }
  handle_server_json(launch.c_str());
  // The handler's outcome is read from the flag it leaves in g_lc, so a launch it turned down
  // shows as no launch pending.
  if (g_lc.launch_pending) {
    g_handoff_active = 1;
    return 0;
  }
  if (err && size) {
    if (g_lc.join.last_error[0])
      std::snprintf(err, size, "the match could not be joined: %s", g_lc.join.last_error);
    else
      std::snprintf(err, size, "the launch was refused");
  }
  return -1;
}

int psx_lobby_handoff_active() { return g_handoff_active; }

int psx_lobby_json_str(const char* text, const char* key, char* out, size_t size) {
  if (!out || !size) return 0;
  out[0] = 0;
  if (!text || !key) return 0;
  LobbyJson j;
  if (!lobby_json_parse(text, &j)) return 0;
  return json_get_str(j, key, out, size) ? 1 : 0;
}

int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal,
                                  size_t refusal_size) {
  if (!token || token_size < 9) return -1;
  // The outputs are cleared before settling, so a refusal leaves an empty token and a zero CRC.
  token[0] = 0;
  if (crc) *crc = 0;
  if (refusal && refusal_size) refusal[0] = 0;
  NetplayBiosOffer offers[kSettleEntries];
  int n = 0;
  // The seats in the order the room lists them, the local one last; the
  // settlement reads no host flag, so only the local mark travels.
  auto add = [&](const PsxLobbyBiosOffer& o, int local) {
    if (n >= kSettleEntries) return;
    NetplayBiosOffer& e = offers[n++];
    e.present = o.present;
    e.can_openbios = o.can_openbios;
    e.can_scph1001 = o.can_scph1001;
    e.prefer_openbios = o.prefer_openbios;
    e.retail_crc = o.retail_crc;
    e.is_local = local;
  };
  const PsxLobbyBiosOffer* local = psx_lobby_bios_offer();
  const bool have_local = local && local->present;
  // Without a member list the local offer is settled alone, or no offer when there is none.
  if (g_lc.member_count == 0) {
    if (have_local) add(*local, 1);
  } else {
    for (int i = 0; i < g_lc.member_count; ++i) {
      const PsxLobbyMember& m = g_lc.members[i];
      // An empty local id matches nobody; otherwise a member without an id would be taken for the
      // local player.
      const bool is_local = g_lc.local_player_id[0] && !std::strcmp(m.player_id, g_lc.local_player_id);
      // The local offer is added after the loop, so its listed copy is skipped to count it once.
      // Members A, local, B are settled as A, B, local.
      if (have_local && is_local) continue;
      add(m.bios_offer, is_local);
    }
    if (have_local) add(*local, 1);
  }
  NetplayBiosSettlement s;
  netplay_bios_settle(&s, offers, n);
  if (s.verdict == kNetplayBiosRefused) {
    if (refusal && refusal_size) netplay_bios_describe_refusal(&s, offers, n, refusal, refusal_size);
    return 1;
  }
  std::snprintf(token, token_size, "%s", netplay_bios_token(s.verdict));
  if (crc) *crc = s.crc;
  return 0;
}

int psx_lobby_launch_pending() { return g_lc.launch_pending ? 1 : 0; }

void psx_lobby_clear_launch_pending() {
  // Cleared before the probes close: lobby_ice_rtt_close reads this flag and would otherwise keep
  // accepting ICE signals.
  g_lc.launch_pending = 0;
  lobby_latency_room_probes_close();
}
