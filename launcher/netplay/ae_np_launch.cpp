// Match launch planning (see ae_np_launch.h).
#include "launcher/netplay/ae_np_launch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/netplay/ae_np_identity.h"
#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_offers.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/lobby/lobby_caps.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_handoff.h"
#include "net/lobby/lobby_latency.h"
#include "net/lobby/lobby_rooms.h"
#include "net/lobby/lobby_signal.h"
#include "net/netplay/netplay_bios.h"
#include "net/netplay/netplay_match.h"
#include "net/vask/vask_platform.h"
#include "runtime/platform/platform_file.h"

// Turns an agreed room, LAN or online, into the record a match starts from. ae_np_request_start
// settles BIOS, guest card and capabilities and announces the start. ae_np_launch_pending is then
// polled: a started LAN room becomes g_lnch_pending_direct_launch, while an online one stays with
// the lobby client until ae_np_fill_launch builds its record. ae_np_clear_launch_pending drops the
// launch, and ae_np_prepare_lobby_rematch returns to the waiting room. The session BIOS token and
// the match key are shared state, set before or while the record is made. A separate path answers
// another program's query file.
VelmorLauncherCNetplayLaunch g_lnch_pending_direct_launch = {};
int g_lnch_lan_session_id = 1;
int g_lnch_lan_guest_memcard_active = 0;
// Empty means that no BIOS is settled. A LAN guest does not launch in that state, so clearing it
// also holds back the next launch.
char g_lnch_session_bios[16] = {};
uint32_t g_lnch_session_bios_crc = 0;

namespace {

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// The BIOS offer from the settings' path, or without one.
void refresh_bios(const VelmorLauncherCSettings* settings) {
  ae_np_refresh_bios_offer(settings && settings->bios_path[0] ? settings->bios_path : nullptr);
}

// The online start's guest memory card: the first member on seat 1 brings
// its card when it offers one and shares it.
int decide_lobby_guest_memcard() {
  int on = 0;
  // The host's own setting comes first: when it is off, the members' offers are not looked at.
  if (g_lnch_guest_memcard) {
    const int n = psx_lobby_member_count();
    for (int i = 0; i < n; ++i) {
      PsxLobbyMember m;
      if (!psx_lobby_member_get(i, &m) || m.slot != 1) continue;
      on = m.memcard_offer.present && m.memcard_offer.has_card && m.memcard_offer.share ? 1 : 0;
      break;
    }
  }
  std::printf("tolvane: lobby guest memcard (P2 card as slot 2) = %s\n", on ? "on" : "off");
  std::fflush(stdout);
  return on;
}

// The seat count of a match: the first of the candidates that is at least
// 2, else 2; at most 4.
int seat_count_of(int a, int b, int c) {
  // Examples: (0, 3, 0) gives 3, (1, 0, 0) gives 2, and (8, 0, 0) is cut to 4.
  int n = a >= 2 ? a : (b >= 2 ? b : (c >= 2 ? c : 2));
  return n > 4 ? 4 : n;
}

// slot_seats maps a session slot to its lobby seat: index 0 is the host, index 1 + i the guest in
// slot 1 + i, and -1 marks an unused slot.
void fill_plan_fields(VelmorLauncherCNetplayLaunch* out, const AeSlotPlan& plan) {
  out->slot_count = plan.slot_count;
  out->slot_mask = plan.slot_mask;
  out->slot_seats[0] = plan.host_seat;
  for (int i = 0; i < 8; ++i) out->slot_seats[1 + i] = plan.guest_seats[i];
  out->slot_plan_present = 1;
}

// The match key of the pending launch and the session it is for.
char s_match_key[65];
// Stored with the key so that ae_np_launch_match_key can refuse a key left from an earlier match.
uint32_t s_match_key_session;

// The online room's record; 0 when there is none to launch.
int fill_online(VelmorLauncherCNetplayLaunch* out) {
  // A return of 0 means no launch, even if some fields of *out have been filled by then, so
  // callers must go by the return value.
  const PsxLobbyJoinInfo join = psx_lobby_join_info();
  const PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  if (!join.ok || !caps.valid) return 0;
  const int is_host = psx_lobby_is_host();
  out->valid = 1;
  out->slot = join.local_slot;
  out->is_spectator = join.local_is_spectator ? 1 : 0;
  out->spectator_relay_slot = 0;
  if (join.host_spectates) {
    out->host_spectates = 1;
    // A spectating host still runs the session, so it takes slot 0 and is not marked as a
    // spectator itself.
    if (is_host) out->slot = 0, out->is_spectator = 0;
  } else {
    out->host_spectates = 0;
  }
  if (out->is_spectator && !is_host) {
    const int wire = psx_lobby_local_wire_slot();
    // Slot 0 belongs to the host, so only a positive number can be a relay slot.
    if (wire <= 0) {
      std::fprintf(stderr,
                   "netplay: refusing to launch as a spectator - the host published no spectator relay slot "
                   "(lobby seat %d)\n",
                   join.local_slot);
      return 0;
    }
    out->spectator_relay_slot = wire;
  }
  out->input_player = -1;
  copy_text(out->host_endpoint, sizeof out->host_endpoint, join.bind);
  copy_text(out->guest_endpoint, sizeof out->guest_endpoint, join.peer);
  out->session_id = static_cast<uint32_t>(join.session_id);
  // The key the room's host dealt over the lobby for this start ("" from a
  // host that deals none: the match then plays as before).
  copy_text(s_match_key, sizeof s_match_key, psx_lobby_match_key());
  // Has to equal the session id put in the record, because the key is later looked up by that
  // number.
  s_match_key_session = out->session_id;
  out->input_delay = caps.input_delay;
  out->input_prediction = clamp_int(caps.input_prediction, 2, 16);
  // A spectating host needs a place beyond the players: two seats give 3, and eight seats are cut
  // to 4 and give 5. The count is raised again below if the plan has more slots.
  out->players = seat_count_of(join.max_slots, g_lnch_game_players, 0) + (out->host_spectates ? 1 : 0);

  int seats[8];
  int count = 0;
  int host_seat = -1;
  int own_seat = -1;
  const char* host_id = psx_lobby_host_player_id();
  const int n = psx_lobby_member_count();
  for (int i = 0; i < n; ++i) {
    PsxLobbyMember m;
    if (!psx_lobby_member_get(i, &m)) continue;
    // Empty ids are ruled out first; otherwise a member without an id would match an unknown host
    // or local player.
    if (host_id && host_id[0] && std::strcmp(m.player_id, host_id) == 0) host_seat = m.slot;
    if (g_lc.local_player_id[0] && std::strcmp(m.player_id, g_lc.local_player_id) == 0) own_seat = m.slot;
    // Spectators take no session slot. The range check and the count keep the list within its
    // eight entries.
    if (!m.is_spectator && m.slot >= 0 && m.slot < 8 && count < 8) seats[count++] = m.slot;
  }
  // The join record's seat wins, and the seat found in the member list serves only when that one
  // is negative. A spectator gets -1, which no planned seat equals.
  int local_seat = join.local_slot >= 0 ? join.local_slot : own_seat;
  if (out->is_spectator) local_seat = -1;
  AeSlotPlan plan;
  ae_np_plan_session_slots(seats, count, host_seat, local_seat, is_host, &plan);
  if (!out->is_spectator) {
    // Without a slot of its own this peer would play under a number that the others assign to
    // nobody or to someone else, so the launch is refused.
    if (plan.local_slot < 0) {
      std::fprintf(stderr, "netplay: this peer (seat %d) is not in the start's seat table - refusing to launch\n",
                   local_seat);
      return 0;
    }
    // Replaces the lobby seat set above by the session slot. With seats 0, 2 and 5 and the host on
    // 0, the player on seat 5 gets slot 2.
    out->slot = plan.local_slot;
  }
  fill_plan_fields(out, plan);
  if (out->players < plan.slot_count) out->players = plan.slot_count;

  out->host_transport = join.transport_host ? 1 : 0;
  out->force_input_relay = 0;
  // The input relay is considered only for an online match using neither the host transport nor
  // ICE. Besides the explicit capability, one identical non-empty endpoint for both sides is taken
  // as a sign of a relay.
  if (!g_lnch_hosting_lan && !g_lnch_joined_lan && !join.transport_host && !join.transport_ice) {
    if (caps.force_input_relay) {
      out->force_input_relay = 1;
    } else if (join.host_endpoint[0] && join.guest_endpoint[0] &&
               std::strcmp(join.host_endpoint, join.guest_endpoint) == 0) {
      out->force_input_relay = 1;
      std::fprintf(stderr, "tolvane: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n",
                   join.host_endpoint);
    }
  }
  out->force_turn = caps.force_turn ? 1 : 0;
  out->rollback = caps.rollback ? 1 : 0;
  out->guest_memcard_active = caps.guest_memcard_active ? 1 : 0;
  // An empty token in the capabilities leaves an already settled session BIOS untouched.
  if (caps.session_bios[0]) ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
  return 1;
}

// The text after the last ':' of an endpoint, "7777" without one.
std::string endpoint_port(const std::string& endpoint) {
  // "host:7788" gives "7788"; both "host" and "host:" give the default.
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon + 1 >= endpoint.size()) return "7777";
  return endpoint.substr(colon + 1);
}

// A started LAN room becomes the pending direct launch.
void lan_pending_from_state() {
  AeLanLobbyState room;
  // Each early return leaves the pending record invalid, so the next poll of ae_np_launch_pending
  // simply tries again.
  if (!ae_np_read_lan_state(&room) || !room.started) return;
  // The host sends its seat table, already marked started, ahead of the start message. A guest
  // that has seen only the table has no BIOS token yet and must wait.
  if (g_lnch_joined_lan && !g_lnch_session_bios[0]) return;
  if (g_netplay_content_negotiation) {
    // The guest also needs the start message of this very session: with the room at session 4 and
    // the last start seen for session 3, it keeps waiting.
    if (g_lnch_joined_lan && g_lnch_remote_lan &&
        g_lnch_lan_start_plan_session != static_cast<int>(room.session_id))
      return;
    if (!room.match_caps_text.empty()) {
      PsxLobbyMatchCaps caps;
      // Capabilities that cannot be decoded block the launch, so that this side does not play with
      // settings other than the host's.
      if (!psx_lobby_decode_match_caps(room.match_caps_text.c_str(), &caps)) return;
      psx_lobby_set_local_match_caps(&caps);
    }
  }
  // The host's match uses the same port as its lobby socket, so that port must be free before the
  // match opens it. Closing comes after all the checks, which lets a room that is still waiting
  // keep its socket.
  ae_np_lan_udp_close();
  g_lnch_lan_session_id = room.session_id ? static_cast<int>(room.session_id) : 1;
  VelmorLauncherCNetplayLaunch& l = g_lnch_pending_direct_launch;
  // Fields not set below, such as the spectator and relay ones, must read as 0 and not keep values
  // from an earlier match.
  std::memset(&l, 0, sizeof l);
  l.valid = 1;
  int seats[kAeLanMaxSeats];
  int count = 0;
  const int limit = std::min(room.seats, kAeLanMaxSeats);
  for (int s = 0; s < limit; ++s)
    if (!room.seat_names[s].empty() || !room.seat_ids[s].empty()) seats[count++] = s;
  const bool host = g_lnch_hosting_lan;
  // A guest that does not know its seat yet is taken to sit on seat 1.
  const int local_seat = host ? room.host_slot : (g_lnch_lan_my_slot < 0 ? 1 : g_lnch_lan_my_slot);
  AeSlotPlan plan;
  ae_np_plan_session_slots(seats, count, room.host_slot, local_seat, host ? 1 : 0, &plan);
  fill_plan_fields(&l, plan);
  l.input_player = -1;
  l.session_id = static_cast<uint32_t>(g_lnch_lan_session_id);
  // The planner gives the host slot 0 in any case, so the fallback matters for a guest whose seat
  // is not in the table: it gets slot 1.
  l.slot = plan.local_slot >= 0 ? plan.local_slot : (host ? 0 : 1);
  l.input_delay = g_lnch_lobby_input_delay;
  l.input_prediction = g_lnch_lobby_input_prediction;
  l.players = seat_count_of(room.seats, g_lnch_host_max_slots, g_lnch_game_players);
  l.rollback = g_lnch_rollback ? 1 : 0;
  l.guest_memcard_active = g_lnch_lan_guest_memcard_active ? 1 : 0;
  // Each seat works the match key out from the room (its challenge and
  // password); none is sent.
  const std::string key = ae_np_lan_match_key(room.password, room.challenge, l.session_id);
  copy_text(s_match_key, sizeof s_match_key, key.c_str());
  s_match_key_session = l.session_id;
  // The host listens on all interfaces at the room's port and names no peer. A guest binds port 0,
  // letting the system choose, and puts the host's address in guest_endpoint, which therefore
  // holds the other side and not the guest itself.
  if (host) {
    std::snprintf(l.host_endpoint, sizeof l.host_endpoint, "0.0.0.0:%s", endpoint_port(room.host_endpoint).c_str());
    l.guest_endpoint[0] = '\0';
  } else {
    copy_text(l.host_endpoint, sizeof l.host_endpoint, "0.0.0.0:0");
    copy_text(l.guest_endpoint, sizeof l.guest_endpoint, room.host_endpoint.c_str());
  }
}

int request_start_online(const VelmorLauncherCSettings* settings) {
  if (!psx_lobby_is_host()) return -1;
  // The BIOS and mod offers are refreshed before the capabilities are built, so that the start
  // describes the present settings.
  refresh_bios(settings);
  ae_np_refresh_mod_offer();
  psx_lobby_set_ready(1);
  PsxLobbyMatchCaps caps;
  ae_netplay_caps_from_settings(&caps, settings);
  caps.guest_memcard_active = decide_lobby_guest_memcard();
  char reason[192] = {};
  // Fills the token and CRC straight into the capabilities that are sent. A refusal leaves its
  // reason as the lobby's last error and drops any token from an earlier start.
  if (psx_lobby_settle_session_bios(caps.session_bios, sizeof caps.session_bios, &caps.session_bios_crc, reason,
                                    sizeof reason) != 0) {
    std::printf("tolvane: lobby start refused: %s\n", reason);
    std::fflush(stdout);
    psx_lobby_set_last_error(reason);
    ae_np_set_session_bios_token(nullptr, 0);
    return -1;
  }
  // A mod plan error stops the start before the token is recorded and the request goes to the
  // lobby.
  if (!g_lnch_mod_plan_error.empty()) return -1;
  ae_np_set_session_bios_token(caps.session_bios[0] ? caps.session_bios : "openbios", caps.session_bios_crc);
  ae_np_log_settled_bios("lobby");
  return psx_lobby_request_start(&caps);
}

int request_start_lan(const VelmorLauncherCSettings* settings) {
  // The steps run from checks to commitment: the room is marked started only after the player
  // count, BIOS, mods and capabilities have passed, so a refused start leaves it waiting.
  ae_np_push_match_caps(settings);
  if (!g_lnch_mod_plan_error.empty()) return -1;
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return -1;
  int named = 0;
  for (int s = 0; s < kAeLanMaxSeats; ++s) named += room.seat_names[s].empty() ? 0 : 1;
  // A match needs two named seats, the host's included.
  if (named < 2) return -1;

  refresh_bios(settings);
  const char* token = "openbios";
  uint32_t crc = 0;
  // Read again after the BIOS refresh. If this read fails, the settlement is skipped and the token
  // stays "openbios" with CRC 0.
  if (ae_np_read_lan_state(&room)) {
    ae_np_lan_sync_local_slot_bios();
    NetplayBiosOffer offers[kAeLanMaxSeats] = {};
    int n = 0;
    for (int s = 0; s < kAeLanMaxSeats; ++s) {
      // Offers are packed without gaps: with names on seats 0 and 3 they become offers 0 and 1,
      // and n is 2.
      if (room.seat_names[s].empty()) continue;
      const AeLanSlotBios& b = g_lnch_lan_slot_bios[s];
      NetplayBiosOffer& o = offers[n++];
      // A named seat with an unknown BIOS still takes part, as an offer that is not present, so
      // the settlement sees every player.
      o.present = b.known;
      o.can_openbios = b.can_openbios;
      o.can_scph1001 = b.can_scph1001;
      o.prefer_openbios = b.prefer_openbios;
      o.retail_crc = b.retail_crc;
      o.is_local = s == room.host_slot ? 1 : 0;
    }
    NetplayBiosSettlement settled;
    netplay_bios_settle(&settled, offers, n);
    if (settled.verdict == kNetplayBiosRefused) {
      char reason[192] = {};
      netplay_bios_describe_refusal(&settled, offers, n, reason, sizeof reason);
      std::printf("tolvane: LAN start refused: %s\n", reason);
      std::fflush(stdout);
      psx_lobby_set_last_error(reason);
      // Clears the token of an earlier start, so that a refused one cannot leave the session
      // looking settled.
      ae_np_set_session_bios_token(nullptr, 0);
      return -1;
    }
    token = netplay_bios_token(settled.verdict);
    crc = settled.crc;
  }
  ae_np_set_session_bios_token(token, crc);
  ae_np_log_settled_bios("LAN");

  ae_np_lan_sync_local_slot_memcard();
  const AeLanSlotMemcard& card = g_lnch_lan_slot_memcard[1];
  // Decided once and then used in the capabilities, the start message and the host's own launch
  // record, which have to agree. Only seat 1 can bring the card; its flags count only when known
  // is set as well.
  g_lnch_lan_guest_memcard_active = g_lnch_guest_memcard && room.seats >= 2 &&
                                            (!room.seat_names[1].empty() || !room.seat_ids[1].empty()) &&
                                            card.known && card.has_card && card.share
                                        ? 1
                                        : 0;
  // The start buffer is 8448 bytes, so a full capability text still leaves 256 bytes for the lines
  // before it.
  static char caps_text[8192];
  caps_text[0] = '\0';
  if (g_netplay_content_negotiation) {
    PsxLobbyMatchCaps caps;
    ae_netplay_caps_from_settings(&caps, settings);
    if (!g_lnch_mod_plan_error.empty()) return -1;
    copy_text(caps.session_bios, sizeof caps.session_bios, g_lnch_session_bios);
    caps.session_bios_crc = g_lnch_session_bios_crc;
    caps.guest_memcard_active = g_lnch_lan_guest_memcard_active;
    // The encoder takes no capabilities as an argument and works on the local set, so the new set
    // has to be installed first. If encoding fails, the earlier set is put back, or none if there
    // was no valid one.
    const PsxLobbyMatchCaps before = psx_lobby_match_caps();
    psx_lobby_set_local_match_caps(&caps);
    if (!psx_lobby_encode_match_caps(caps_text, sizeof caps_text)) {
      psx_lobby_set_local_match_caps(before.valid ? &before : nullptr);
      return -1;
    }
    room.match_caps_text = caps_text;
  }
  room.started = true;
  // Each start gets a new number, which tells its messages and match key from those of the last
  // one. The highest value wraps to 1, not 0, because 0 is read as "unset" and replaced by 1
  // elsewhere.
  room.session_id = room.session_id == static_cast<uint32_t>(-1) ? 1 : room.session_id + 1;
  g_lnch_lan_session_id = static_cast<int>(room.session_id);
  // The room is stored before any guest is told: the host's own launch is built from this copy, so
  // a failed write must end the start while the guests are still waiting.
  if (!ae_np_write_lan_state(room)) return -1;
  ae_np_lan_send_update_to_peers(room);
  std::printf("tolvane: LAN guest memcard (P2 card as slot 2) = %s\n", g_lnch_lan_guest_memcard_active ? "on" : "off");
  std::fflush(stdout);

  static char msg[kAeLanStartBytes];
  const char* tok = g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios";
  // The guests receive limited values: a delay of 25 is sent as 20, and a prediction of 1 as 2.
  const int delay = clamp_int(g_lnch_lobby_input_delay, 2, 20);
  const int pred = clamp_int(g_lnch_lobby_input_prediction, 2, 16);
  // Both forms share the first six fields. With content negotiation the capability text follows
  // and fills the rest; without it a BIOS CRC line ends the message.
  if (g_netplay_content_negotiation) {
    std::snprintf(msg, sizeof msg, "ZENU6 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s", room.session_id, delay, pred,
                  g_lnch_rollback ? 1 : 0, tok, g_lnch_lan_guest_memcard_active, caps_text);
  } else {
    char crc_text[16] = {};
    netplay_bios_format_crc(g_lnch_session_bios_crc, crc_text, sizeof crc_text);
    std::snprintf(msg, sizeof msg, "ZENU1 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s\n", room.session_id, delay, pred,
                  g_lnch_rollback ? 1 : 0, tok, g_lnch_lan_guest_memcard_active, crc_text);
  }
  // One datagram goes to each flagged seat, without waiting for an answer; the result is 0 even if
  // no seat is flagged.
  for (int s = 0; s < kAeLanMaxSeats; ++s)
    if (g_lnch_lan_peer_ok[s]) ae_np_lan_udp_sendto(g_lnch_lan_peers[s], msg);
  return 0;
}

}  // namespace

// A key stored for session 5 is not given out for session 6; the caller gets "" instead. The
// pointer refers to static storage that the next launch overwrites.
const char* ae_np_launch_match_key(uint32_t session_id) {
  return s_match_key[0] && s_match_key_session == session_id ? s_match_key : "";
}


void ae_np_set_session_bios_token(const char* token, uint32_t crc) {
  // Cleared before the token is looked at, so null or an unknown name means "not settled". For the
  // same reason the token must not point into g_lnch_session_bios.
  g_lnch_session_bios[0] = '\0';
  g_lnch_session_bios_crc = 0;
  if (!token) return;
  if (std::strcmp(token, "openbios") == 0 || std::strcmp(token, "scph1001") == 0) {
    copy_text(g_lnch_session_bios, sizeof g_lnch_session_bios, token);
    // Only the retail BIOS keeps a CRC; one passed along with "openbios" is dropped and stays 0.
    if (std::strcmp(token, "scph1001") == 0) g_lnch_session_bios_crc = crc;
  }
}

void ae_np_log_settled_bios(const char* where) {
  if (std::strcmp(g_lnch_session_bios, "scph1001") == 0 && g_lnch_session_bios_crc != 0) {
    char name[32] = {};
    netplay_bios_describe_crc(g_lnch_session_bios_crc, name, sizeof name);
    std::printf("tolvane: %s settled session BIOS = %s (retail %s, crc %08x)\n", where, g_lnch_session_bios, name,
                g_lnch_session_bios_crc);
  } else {
    std::printf("tolvane: %s settled session BIOS = %s\n", where,
                g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios");
  }
  std::fflush(stdout);
}

// Numbers the session's slots from the lobby seats; peers with the same set of seats and the same
// host get the same numbers. Seats 4, 0, 2, 2 with the host on 0 leave guests 2 and 4, in slots 1
// and 2; slot_count is 3, slot_mask is 7, and the player on seat 4 finds local_slot 2.
void ae_np_plan_session_slots(const int* seats, int count, int host_seat, int local_seat, int local_is_host,
                              AeSlotPlan* plan) {
  if (!plan) return;
  // The host is slot 0 wherever it sits. A guest starts at -1 and keeps that if its seat is not
  // among the guests found.
  plan->local_slot = local_is_host ? 0 : -1;
  plan->slot_count = 1;
  plan->slot_mask = 1;
  plan->host_seat = host_seat;
  for (int& s : plan->guest_seats) s = -1;
  int kept[8];
  int n = 0;
  for (int i = 0; seats && i < count && n < 8; ++i) {
    const int s = seats[i];
    // Negative seats and repeats are dropped, and the host's seat too, since it already has slot
    // 0.
    if (s < 0 || s == host_seat || std::find(kept, kept + n, s) != kept + n) continue;
    kept[n++] = s;
  }
  // Without guests the plan still has two slots (mask 3), with no seat behind the second, and a
  // guest asking for its slot gets -1.
  if (n == 0) {
    plan->slot_count = 2;
    plan->slot_mask = 3;
    return;
  }
  // Peers may list their members in different orders; sorting makes the slot numbers depend on the
  // seats alone.
  std::sort(kept, kept + n);
  for (int i = 0; i < n; ++i) {
    plan->guest_seats[i] = kept[i];
    if (!local_is_host && kept[i] == local_seat) plan->local_slot = 1 + i;
  }
  plan->slot_count = n + 1;
  plan->slot_mask = (1 << plan->slot_count) - 1;
}

int ae_np_launch_pending(void*) {
  // A LAN record, once built, is kept until it is cleared, so repeated polls do not read the room
  // or close the socket again.
  if (g_lnch_pending_direct_launch.valid) return 1;
  if (g_lnch_hosting_lan || g_lnch_joined_lan) lan_pending_from_state();
  return g_lnch_pending_direct_launch.valid ? 1 : psx_lobby_launch_pending();
}

void ae_np_clear_launch_pending(void*) {
  // The lobby's ICE agents already carry the match's paths: the match takes
  // them over before the lobby lets its launch go.
  if (!g_lnch_pending_direct_launch.valid && psx_lobby_launch_pending()) psx_netplay_ice_stash_from_lobby();
  std::memset(&g_lnch_pending_direct_launch, 0, sizeof g_lnch_pending_direct_launch);
  psx_lobby_clear_launch_pending();
}

int ae_np_fill_launch(void*, VelmorLauncherCNetplayLaunch* out) {
  if (!out) return 0;
  // The LAN record comes first. An online record is built anew on each call, which also stores its
  // match key again.
  if (g_lnch_pending_direct_launch.valid) {
    *out = g_lnch_pending_direct_launch;
    return 1;
  }
  return fill_online(out);
}

int ae_np_launch_is_ice_hub(const VelmorLauncherCNetplayLaunch* launch) {
  // A LAN room is ruled out before the lobby's join record is read, since that record describes
  // online rooms only.
  if (!launch || !launch->host_transport || g_lnch_hosting_lan || g_lnch_joined_lan) return 0;
  const PsxLobbyJoinInfo join = psx_lobby_join_info();
  return join.ok && join.relay_via_ice ? 1 : 0;
}

int ae_np_ingest_launch(void*, const char* record, char* error, size_t size) {
  return psx_lobby_ingest_record(record, error, size);
}

int ae_np_request_start(void*, const VelmorLauncherCSettings* settings) {
  return g_lnch_hosting_lan ? request_start_lan(settings) : request_start_online(settings);
}

void ae_np_prepare_lobby_rematch() {
  std::memset(&g_lnch_pending_direct_launch, 0, sizeof g_lnch_pending_direct_launch);
  // With the token gone, a LAN guest cannot launch again until the next start brings a new one.
  ae_np_set_session_bios_token(nullptr, 0);
  psx_lobby_set_ready(0);
  psx_lobby_clear_launch_pending();
  psx_lobby_clear_signals();
  psx_lobby_set_ice_signal_accept(0);
  psx_lobby_resume_waiting_room_rtt();
  if (!g_lnch_hosting_lan && !g_lnch_joined_lan) return;
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return;
  // Must be stored as well: ae_np_launch_pending builds a launch from any LAN room marked started
  // and would begin the finished match again.
  room.started = false;
  ae_np_write_lan_state(room);
  if (g_lnch_remote_lan) g_lnch_remote_lan_state.started = false;
  if (g_lnch_hosting_lan && !g_lnch_lan_endpoint.empty()) {
    // The lobby socket was closed when the match began, so the host opens it again on the port its
    // guests know. The close also cleared the peer flags, so the table reaches a guest only after
    // its flag is set again.
    const int port = std::atoi(endpoint_port(g_lnch_lan_endpoint).c_str());
    if (ae_np_lan_udp_ensure(true, port)) ae_np_lan_send_update_to_peers(room);
  } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
    ae_np_lan_udp_ensure(false, 0);
    // Forgets when the last join was sent, so the repeat interval is not counted from a join made
    // before the match.
    g_lnch_lan_join_pulse_ms = 0;
  }
}

// Text that cannot be split into host and port and a host that cannot be resolved give the same
// result, -1.
int netplay_hostport_addr(const char* text, vask_sockaddr_in* out) {
  if (!text || !out) return -1;
  char host[128];
  uint16_t port = 0;
  if (vask_os_parse_hostport(text, host, sizeof host, &port) != 0) return -1;
  return vask_os_resolve_sockaddr(host, port, out) == 0 ? 0 : -1;
}

namespace {
// Null until a verifier is set; an identity query then reports the disc as not usable.
int (*s_disc_verify)(const char* path, VelmorLauncherCDiscVerify* out);
}  // namespace

void ae_np_set_disc_verify(int (*disc_verify)(const char* path, VelmorLauncherCDiscVerify* out)) {
  s_disc_verify = disc_verify;
}

// The return value concerns the answer file only: 0 when it was put in place, else 1. A query that
// cannot be met is still answered, with an "error" field, and also returns 0.
int ae_np_answer_query(const char* path, const VelmorLauncherCSettings* settings, const char* launcher_disc_path) {
  if (!path || !path[0]) return 1;
  // The query is read whole up to 4 MiB; a larger one answers as an empty
  // one rather than being cut somewhere inside a value.
  constexpr long kMaxQueryBytes = 4L << 20;
  std::string query;
  // A file that cannot be opened leaves the query empty, which ends as "unknown query" below.
  if (FILE* f = std::fopen(path, "rb")) {
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
      query.append(buf, got);
      // Checked after each block of up to 64 KiB, so memory use stays close to the limit; a query
      // of exactly 4 MiB is still accepted.
      if (static_cast<long>(query.size()) > kMaxQueryBytes) {
        query.clear();
        break;
      }
    }
    std::fclose(f);
  }
  char kind[32] = {};
  char disc[1024] = {};
  psx_lobby_json_str(query.c_str(), "handoff_query", kind, sizeof kind);
  psx_lobby_json_str(query.c_str(), "handoff_disc", disc, sizeof disc);

  // The object stays open until the closing brace at the end, so each branch adds fields that
  // begin with a comma.
  std::string answer = "{\"v\":1,\"engine\":\"tolvane\",\"handoff\":1";
  refresh_bios(settings);
  static char msg[kLobbyStartTextBytes];
  if (std::strcmp(kind, "identity") == 0) {
    // A disc named in the query takes precedence over the launcher's own.
    const char* disc_path = disc[0] ? disc : (launcher_disc_path ? launcher_disc_path : "");
    // Zeroed so that without a path or a verifier the answer says "disc_ok":false.
    VelmorLauncherCDiscVerify verify = {};
    if (disc_path[0] && s_disc_verify) s_disc_verify(disc_path, &verify);
    answer += ",\"join_fields\":{\"disc_fp\":";
    ae_np_json_escaped(&answer, verify.fingerprint);
    answer += "}";
    answer += verify.netplay_ok ? ",\"disc_ok\":true" : ",\"disc_ok\":false";
    answer += ",\"disc_detail\":";
    ae_np_json_escaped(&answer, verify.message);
    // The lobby's messages go in unescaped, as JSON values, and a message that cannot be built
    // leaves its field out. Both use one static buffer, so the first must be copied into the
    // answer before the second is made.
    if (psx_lobby_ready_message(1, msg, sizeof msg) == 0) answer += ",\"ready\":", answer += msg;
    PsxLobbyMatchCaps caps;
    ae_netplay_caps_from_settings(&caps, settings);
    if (psx_lobby_start_message(&caps, msg, sizeof msg) == 0) answer += ",\"start\":", answer += msg;
  } else if (std::strcmp(kind, "settle") == 0) {
    char reason[256] = {};
    bool settled = false;
    // The room described in the query is loaded into the lobby first, because the guest card and
    // the BIOS settlement are worked out from its members. Either step can fail and leave its
    // reason for the error field.
    if (psx_lobby_replay_room(query.c_str(), reason, sizeof reason) == 0) {
      PsxLobbyMatchCaps caps;
      ae_netplay_caps_from_settings(&caps, settings);
      caps.guest_memcard_active = decide_lobby_guest_memcard();
      if (psx_lobby_settle_session_bios(caps.session_bios, sizeof caps.session_bios, &caps.session_bios_crc,
                                        reason, sizeof reason) == 0) {
        settled = true;
        if (psx_lobby_start_message(&caps, msg, sizeof msg) == 0) answer += ",\"start\":", answer += msg;
      }
    }
    if (!settled) {
      answer += ",\"error\":";
      ae_np_json_escaped(&answer, reason[0] ? reason : "the match cannot be settled");
    }
  } else {
    answer += ",\"error\":";
    ae_np_json_escaped(&answer, "unknown query");
  }
  answer += "}\n";
  // Another program reads the answer: it appears whole or not at all.
  return plat_file_replace(std::string(path) + ".answer", answer.data(), answer.size()) ? 0 : 1;
}
