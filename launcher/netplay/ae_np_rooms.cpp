// The launcher's room actions (see ae_np_rooms.h).
#include "launcher/netplay/ae_np_rooms.h"

#include "launcher/netplay/ae_np_launch.h"
#include "launcher/netplay/ae_np_lan_browse.h"
#include "launcher/netplay/ae_np_lan_pump.h"
#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_offers.h"
#include "launcher/netplay/ae_np_ports.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_latency.h"
#include "net/lobby/lobby_rooms.h"
#include "net/vask/vask_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Carries out the player's room actions on one of two routes: the lobby client for an online room,
// or a LAN room kept in a state file and spoken over a UDP socket. Creating and joining set the
// hosting and joined flags, later calls pick their route from them, and leaving clears them. A LAN
// guest comes in two forms: on the host's own machine it edits the state file directly, while on
// another machine (g_lnch_remote_lan) it reads a copy in memory and sends the host requests. Most
// LAN changes follow one order: read the room, change it, write it, then tell the peers.
bool lan_mode() { return g_lnch_hosting_lan || g_lnch_joined_lan; }
int clamp_int(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
  // The array's size comes from its type, so a long text is cut to fit and a null one becomes
  // empty.
  std::snprintf(dst, N, "%s", src ? src : "");
}

const char* display_name_or(const char* fallback) {
  const char* name = psx_lobby_display_name();
  return name && name[0] ? name : fallback;
}

// Forgets any LAN room: socket, flags, the guest's copy, the endpoint.
void drop_lan(bool keep_hosting_flag = false) {
  ae_np_lan_udp_close();
  // ae_np_leave passes true because it has already cleared the flag itself by then.
  if (!keep_hosting_flag) g_lnch_hosting_lan = false;
  g_lnch_joined_lan = false;
  g_lnch_remote_lan = false;
  g_lnch_remote_lan_state = AeLanLobbyState();
  g_lnch_lan_endpoint.clear();
}

void leave_online_room() {
  if (psx_lobby_in_lobby()) psx_lobby_leave();
}

// Reads the state file itself, never the guest's memory copy.
bool read_state_file(AeLanLobbyState* room) {
  const bool remote = g_lnch_remote_lan;
  // While the flag is set, ae_np_read_lan_state gives the guest's copy. It is switched off for
  // this one read and put back whether or not the read works.
  g_lnch_remote_lan = false;
  const bool ok = ae_np_read_lan_state(room);
  g_lnch_remote_lan = remote;
  return ok;
}

// A same-machine guest's own seat: by id (the host's seat does not count),
// then the remembered seat while it is named, then by name.
int same_machine_seat(const AeLanLobbyState& room) {
  const int by_id = ae_np_lan_find_slot_by_id(room, ae_np_lan_local_player_id());
  // A match on the host's seat is passed over, so a guest whose id equals the host's still reaches
  // the checks below instead of taking the host's seat for its own.
  if (by_id >= 0 && by_id != room.host_slot) return by_id;
  const int mine = g_lnch_lan_my_slot;
  // The remembered seat may come from an earlier state of the room, so it is checked against the
  // present seat count before it is used as an index.
  if (mine >= 0 && mine < room.seats && mine != room.host_slot && !room.seat_names[mine].empty()) return mine;
  // The fallback name must be the one join_same_machine seated the guest under, or an unnamed
  // player would not be found again.
  return ae_np_lan_find_guest_slot_by_name(room, display_name_or("Player"));
}

int named_seats(const AeLanLobbyState& room) {
  int n = 0;
  for (int i = 0; i < room.seats && i < kAeLanMaxSeats; ++i) n += room.seat_names[i].empty() ? 0 : 1;
  return n;
}

bool resolve_endpoint(const std::string& endpoint, vask_sockaddr_in* out) {
  char host[64];
  // A text without a host part fails here, but a missing port does not: "host:" resolves with port
  // 7777, while "host" without a colon is refused.
  if (!ae_np_lan_endpoint_host(endpoint.c_str(), host)) return false;
  const int port = ae_np_lan_endpoint_port(endpoint.c_str());
  return vask_os_resolve_sockaddr(host, uint16_t(port), out) == 0;
}

// The host answers "ZENU1 PONG" within 750 ms (polled every 5 ms).
bool ping_host(const vask_sockaddr_in& host) {
  // The ping uses a socket of its own, so it works before the lobby socket is open and leaves that
  // one alone.
  vask_socket_t s = vask_os_socket_create_dgram();
  if (!vask_os_socket_valid(s)) return false;
  vask_os_set_nonblocking(s);
  vask_os_sendto(s, kAeLanPing, std::strlen(kAeLanPing), &host);
  bool answered = false;
  const uint64_t start = vask_os_monotonic_ms();
  while (!answered && vask_os_monotonic_ms() - start < uint64_t(kAeLanPingWaitMs)) {
    // One ping is sent and not repeated. Other datagrams do not end the wait, which runs on until
    // the answer or the time limit.
    if (vask_os_poll_recv(s, 5) != 1) continue;
    char buf[64];
    const int n = vask_os_recvfrom(s, buf, sizeof buf, nullptr, nullptr);
    answered = n >= 10 && std::memcmp(buf, kAeLanPong, 10) == 0;
  }
  vask_os_socket_destroy(&s);
  return answered;
}

// Joins a room that lives in this machine's state file.
int join_same_machine(AeLanLobbyState room, const std::string& endpoint, const char* password) {
  // The typed password is compared by its digest. -2 means a wrong password, as it does in
  // join_remote.
  if (ae_np_lan_password_digest(password) != room.password) return -2;
  const int seat = ae_np_lan_seat_guest(&room, ae_np_lan_local_player_id(), display_name_or("Player"));
  if (seat < 0) return -1;
  room.started = false;
  ae_np_lan_sync_legacy_names(&room);
  // The room is this function's own copy and the flags below change after the write, so a failed
  // write leaves the launcher outside the room with its earlier state.
  if (!ae_np_write_lan_state(room)) return -1;
  g_lnch_joined_lan = true;
  g_lnch_hosting_lan = false;
  g_lnch_lan_my_slot = seat;
  g_lnch_lan_endpoint = endpoint;
  return 0;
}

// Joins a room on another machine through its lobby socket. The password
// never travels: the join carries a code over the room's challenge (from
// its beacon, or from the host's refusal of a join that had none), and only
// the password's digest is kept.
int join_remote(const std::string& endpoint, const vask_sockaddr_in& host, const char* password, const char* challenge) {
  AeLanLobbyState room;
  room.room_name = "Direct";
  room.game_name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
  room.host_endpoint = endpoint;
  room.password = ae_np_lan_password_digest(password);
  room.challenge = challenge ? challenge : "";
  // Failures from here on go through this, so the lobby socket and any half-made guest state are
  // gone before the code is returned: -3 for no socket or no answer in time, -2 for a wrong
  // password, -1 for another refusal or no seat.
  auto fail = [](int code) {
    drop_lan(true);
    return code;
  };
  if (!ae_np_lan_udp_ensure(false, 0)) return fail(-3);
  char join[kAeLanJoinBytes];
  // The room is captured by reference, so a second call builds its code over whatever challenge
  // the room holds by then.
  auto send_join = [&] {
    ae_np_lan_format_join(join, ae_np_lan_join_proof(room.password, room.challenge, ae_np_lan_local_player_id()).c_str());
    ae_np_lan_udp_sendto(host, join);
  };
  send_join();
  bool retried = false;
  // One time limit covers both tries; the second join does not start it again.
  const uint64_t start = vask_os_monotonic_ms();
  while (vask_os_monotonic_ms() - start < uint64_t(kAeLanJoinWaitMs)) {
    if (vask_os_poll_recv(g_lnch_lan_udp, 5) != 1) continue;
    static char buf[kAeLanRecvBytes];
    vask_sockaddr_in from{};
    // One byte of the buffer is held back for the terminator, which the text comparisons and
    // parsers below need.
    const int n = vask_os_recvfrom(g_lnch_lan_udp, buf, sizeof buf - 1, &from, nullptr);
    if (n <= 0) continue;
    buf[n] = 0;
    // Only the host answers a join.
    if (!vask_sockaddr_same(from, host)) continue;
    int seat = -1;
    if (std::strncmp(buf, "ZENU1 ERR\n", 10) == 0) {
      // The challenge starts at byte 23, after the 10 bytes of "ZENU1 ERR\n" and the 13 of
      // "bad_password\n", and runs to the next line end. "ZENU1 ERR\nbad_password\nabc\n" offers
      // "abc".
      const bool bad_password = std::strncmp(buf + 10, "bad_password\n", 13) == 0;
      // A refusal names the challenge; one not answered yet gets one more try.
      std::string offered = bad_password ? std::string(buf + 23) : std::string();
      offered = offered.substr(0, offered.find('\n'));
      // Trying again makes sense just when the challenge is new: the same challenge would give the
      // same code and the same refusal. The retried mark keeps a host that names a new challenge
      // with each refusal from holding the loop in resends.
      if (bad_password && !retried && !offered.empty() && offered != room.challenge && !room.password.empty()) {
        retried = true;
        room.challenge = offered;
        send_join();
        continue;
      }
      return fail(bad_password ? -2 : -1);
    } else if (std::strncmp(buf, "ZENU1 ROOM\n", 11) == 0) {
      std::string c(buf + 11);
      c = c.substr(0, c.find('\n'));
      if (!c.empty()) room.challenge = c;
      continue;
    } else if (std::strncmp(buf, "ZENU3 UPDATE\n", 13) == 0) {
      // An update that cannot be parsed is skipped and the wait goes on. Here the own seat is
      // found by player id; the two older forms below look for the display name.
      if (ae_np_lan_parse_zenu3_update(buf + 13, &room) != 0) continue;
      seat = ae_np_lan_find_slot_by_id(room, ae_np_lan_local_player_id());
    } else if (std::strncmp(buf, "ZENU2 UPDATE\n", 13) == 0) {
      if (ae_np_lan_parse_zenu2_update(buf + 13, &room) != 0) continue;
      seat = ae_np_lan_find_guest_slot_by_name(room, display_name_or("Player"));
    } else if (std::strncmp(buf, "ZENU1 UPDATE\n", 13) == 0) {
      if (ae_np_lan_parse_zenu1_update(buf + 13, &room) != 0) continue;
      seat = ae_np_lan_find_guest_slot_by_name(room, display_name_or("Player"));
    } else {
      continue;
    }
    // An update that does not list this player means the host gave no seat.
    if (seat < 0) return fail(-1);
    // The endpoint the player joined by is kept, whatever a parsed update put there, because a
    // host's own bind text may be the any-address, which is no use to a guest.
    room.host_endpoint = endpoint;
    ae_np_lan_sync_legacy_names(&room);
    // From here on ae_np_read_lan_state serves the copy stored on the next line, and leaving or
    // moving goes through requests to the host.
    g_lnch_remote_lan = true;
    g_lnch_remote_lan_state = room;
    g_lnch_hosting_lan = false;
    g_lnch_joined_lan = true;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_endpoint = endpoint;
    g_lnch_lan_join_pulse_ms = ae_np_lan_now_ms();
    return 0;
  }
  return fail(-3);
}

// The room as the host reads it, seat checked: the seat's index or -1.
bool host_room(AeLanLobbyState* room) { return g_lnch_hosting_lan && ae_np_read_lan_state(room); }

bool lan_write_and_send(AeLanLobbyState* room) {
  room->started = false;
  ae_np_lan_sync_legacy_names(room);
  // The peers hear of the change after it is in the file, so a failed write does not announce a
  // room that the file does not hold.
  if (!ae_np_write_lan_state(*room)) return false;
  ae_np_lan_send_update_to_peers(*room);
  return true;
}

void register_cleanup_once() {
  static bool registered = false;
  // The mark is set when atexit accepts the handler, so a refused registration is tried again with
  // the next LAN room.
  if (!registered) registered = std::atexit(ae_np_lan_atexit_cleanup) == 0;
}

}  // namespace

int ae_np_create(void*, const char* room_name, char* bind, const char* password,
                 const VelmorLauncherCSettings* settings, int lan, int players) {
  // The seats are limited by the game as well as the request. With 6 players asked for and a game
  // for 3 the room gets 3; a game count of 8 is taken as 4; a request of 1 or less gives 2 seats.
  const int seats = players > 1 ? std::min(players, clamp_int(g_lnch_game_players, 2, 4)) : 2;
  g_lnch_host_max_slots = seats;
  PsxLobbyMatchCaps caps;
  // These capabilities go into the online room's creation at the end; the LAN branch publishes its
  // own through ae_np_push_match_caps.
  ae_netplay_caps_from_settings(&caps, settings);
  std::string bind_text = bind && bind[0] ? bind : "0.0.0.0:7777";
  const int port = ae_np_lan_endpoint_port(bind_text.c_str());

  if (lan) {
    // This is checked before the online room is left, so a refused creation does not cost the
    // player the room they are in.
    if (!g_lnch_mod_plan_error.empty()) return -1;
    leave_online_room();
    // An earlier lobby socket has to be closed first: if it held the same port, the probe below
    // would find that port taken.
    ae_np_lan_udp_close();
    g_lnch_remote_lan = false;
    g_lnch_lan_my_slot = 0;
    AeLanLobbyState room;
    room.room_name = room_name && room_name[0] ? room_name : "LAN Lobby";
    room.game_name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
    room.host_endpoint = bind_text;
    room.host_name = display_name_or("Host");
    room.password = password ? password : "";
    room.challenge = ae_np_lan_new_challenge();
    // Joins are proved over the challenge, so no room is opened without one.
    if (room.challenge.empty()) return -1;
    room.host_slot = 0;
    room.seats = seats;
    room.seat_names[0] = room.host_name;
    room.seat_ids[0] = ae_np_lan_local_player_id();
    // The order is probe, open, write. A LAN room does not move to another port when this one is
    // busy; any of the three failing closes the socket and gives -4.
    if (!launcher_udp_port_available(unsigned(port)) || !ae_np_lan_udp_ensure(true, port) ||
        !ae_np_write_lan_state(room)) {
      ae_np_lan_udp_close();
      return -4;
    }
    g_lnch_hosting_lan = true;
    g_lnch_joined_lan = false;
    g_lnch_lan_endpoint = room.host_endpoint;
    // Records left from an earlier room are cleared before the local seat's own is filled in
    // again; the other way round would wipe it.
    for (int i = 0; i < kAeLanMaxSeats; ++i) ae_np_lan_clear_slot_bios(i);
    ae_np_set_session_bios_token(nullptr, 0);
    ae_np_lan_sync_local_slot_bios();
    register_cleanup_once();
    // This has to follow the hosting flag, since capabilities are published for a room that is
    // being hosted.
    ae_np_push_match_caps(settings);
    if (bind) std::snprintf(bind, 96, "%s", bind_text.c_str());
    return 0;
  }

  const int free_port = launcher_udp_find_free_port(unsigned(port), 32);
  if (free_port < 0) return -4;
  if (free_port != port) {
    char host[64] = "0.0.0.0";
    // A text such as "myhost", with no colon, ends in -4 when the port has to change, rather than
    // being bound to the any-address unasked.
    if (!ae_np_lan_endpoint_host(bind_text.c_str(), host)) {
      // Only a text that names no host (empty, or a bare ":port") takes
      // the any-address.
      if (!bind_text.empty() && bind_text[0] != ':') return -4;
      std::snprintf(host, sizeof host, "0.0.0.0");
    }
    char rebuilt[128];
    const int n = std::snprintf(rebuilt, sizeof rebuilt, "%s:%d", host, free_port);
    // 95 characters and the terminator fill the 96 bytes that the caller's bind buffer must have.
    if (n < 1 || n > 95) return -4;
    bind_text = rebuilt;
  }
  // The caller gets the final bind text here, so a moved port is reported even if the mod plan
  // stops the creation next.
  if (bind) std::snprintf(bind, 96, "%s", bind_text.c_str());
  if (!g_lnch_mod_plan_error.empty()) {
    std::fprintf(stderr, "tolvane: cannot create modded lobby: %s\n", g_lnch_mod_plan_error.c_str());
    std::fflush(stderr);
    return -1;
  }
  // The state file is removed while the hosting flag still tells that it belongs to this launcher;
  // drop_lan clears that flag.
  if (g_lnch_hosting_lan) std::remove(ae_np_lan_file().c_str());
  drop_lan();
  g_lnch_lan_my_slot = -1;
  psx_lobby_set_max_slots(seats);
  ae_np_refresh_mod_offer();
  psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
  return psx_lobby_create(room_name && room_name[0] ? room_name : "Netplay Lobby", g_lnch_netplay_game_name.c_str(),
                          psx_lobby_game_version(), password ? password : "", bind_text.c_str(), &caps);
}

int ae_np_join(void*, const char* room_id, const char* password, char* bind) {
  // The launcher's join buffer holds 64 bytes.
  if (bind) {
    const char* colon = std::strrchr(bind, ':');
    if (!bind[0] || !colon || !colon[1] || std::atoi(colon + 1) == 0) std::snprintf(bind, 64, "0.0.0.0:7778");
  }
  const char* guest_bind = bind ? bind : "0.0.0.0:7778";
  ae_np_refresh_mod_offer();
  if (!password) password = "";
  if (!room_id) return -1;

  // Room ids that start with "lan:" carry an endpoint, so "lan:host:7777" joins "host:7777". Other
  // ids go to the lobby client, after any LAN room has been dropped.
  if (std::strncmp(room_id, "lan:", 4) != 0) {
    drop_lan();
    g_lnch_lan_my_slot = -1;
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_join(room_id, password, guest_bind);
  }
  const std::string endpoint = room_id + 4;
  if (endpoint.empty()) return -1;
  // The online room is left before the host is known to answer, so a LAN join that fails
  // afterwards does not bring it back.
  leave_online_room();
  // A discovered room brings the host's delay, prediction and rollback choices with it. For an
  // endpoint that was not discovered the present values stay.
  if (const AeLanDiscovered* d = ae_np_lan_discovered_find(endpoint.c_str())) {
    g_lnch_lobby_input_delay = d->input_delay;
    g_lnch_lobby_input_prediction = d->input_prediction;
    g_lnch_rollback = d->rollback;
  }
  vask_sockaddr_in host{};
  if (!resolve_endpoint(endpoint, &host) || !ping_host(host)) return -3;
  AeLanLobbyState local;
  // The endpoints are compared as text. The same room under another spelling of its address does
  // not match and is joined over the socket instead.
  if (read_state_file(&local) && !g_lnch_hosting_lan && local.host_endpoint == endpoint)
    return join_same_machine(local, endpoint, password);
  // A room that was not discovered has no challenge yet; join_remote then learns it from the
  // host's first refusal.
  const AeLanDiscovered* seen = ae_np_lan_discovered_find(endpoint.c_str());
  return join_remote(endpoint, host, password, seen ? seen->challenge : "");
}

void ae_np_leave(void*) {
  // This comes first because lan_mode reads the flags that the rest of the function clears.
  if (g_netplay_content_negotiation && lan_mode()) psx_lobby_set_local_match_caps(nullptr);
  if (g_lnch_hosting_lan) {
    // The guests are told while the socket is still open; drop_lan closes it further down.
    for (int seat = 0; seat < kAeLanMaxSeats; ++seat)
      if (g_lnch_lan_peer_ok[seat]) ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], kAeLanKick);
    std::remove(ae_np_lan_file().c_str());
    g_lnch_hosting_lan = false;
  } else if (g_lnch_joined_lan && !g_lnch_remote_lan) {
    AeLanLobbyState room;
    if (ae_np_read_lan_state(&room)) {
      // The seat is looked up afresh, as the host may have moved this guest since it joined.
      // Without a seat there is nothing to give back and the file is left alone.
      const int seat = same_machine_seat(room);
      if (seat >= 0 && seat < kAeLanMaxSeats) {
        room.seat_names[seat].clear();
        room.seat_ids[seat].clear();
        room.started = false;
        ae_np_lan_sync_legacy_names(&room);
        ae_np_write_lan_state(room);
      }
    }
  } else if (g_lnch_joined_lan) {
    char msg[kAeLanRequestBytes];
    ae_np_lan_format_leave(msg, sizeof msg, ae_np_lan_local_player_id());
    // This must be sent before drop_lan closes the socket. No answer is awaited, so leaving goes
    // on even when the message is lost.
    ae_np_lan_send_to_host(msg);
  }
  drop_lan(true);
  g_lnch_lan_my_slot = -1;
  g_lnch_pending_direct_launch = {};
  psx_lobby_leave();
}

int ae_np_in_lobby(void*) {
  if (g_lnch_joined_lan && !g_lnch_remote_lan) {
    AeLanLobbyState room;
    // For a guest on the host's machine this query is also how moves and removals are noticed:
    // each call reads the file again, and either follows the guest to its present seat or ends the
    // membership.
    const int seat = ae_np_read_lan_state(&room) ? same_machine_seat(room) : -1;
    if (seat >= 0) {
      g_lnch_lan_my_slot = seat;
      return 1;
    }
    // The host removed this guest (or closed the room).
    g_lnch_joined_lan = false;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
    return psx_lobby_in_lobby();
  }
  if (g_lnch_hosting_lan) {
    AeLanLobbyState room;
    // The host counts as being in the room for as long as its state file can be read.
    return ae_np_read_lan_state(&room) ? 1 : 0;
  }
  if (g_lnch_joined_lan) return 1;
  return psx_lobby_in_lobby();
}

int ae_np_member_count(void*) {
  if (!lan_mode()) {
    const int n = psx_lobby_member_count();
    // Being in a room counts as at least one member, even while the lobby client lists none.
    return psx_lobby_in_lobby() ? std::max(1, n) : n;
  }
  AeLanLobbyState room;
  // An unreadable state still counts the local player.
  if (!ae_np_read_lan_state(&room)) return 1;
  return std::max(1, named_seats(room));
}

int ae_np_member_get(void*, int index, VelmorLauncherCNetplayMember* out) {
  if (!out) return 0;
  if (!lan_mode()) {
    PsxLobbyMember m;
    if (!psx_lobby_member_get(index, &m)) return 0;
    std::memset(out, 0, sizeof *out);
    out->slot = m.slot;
    copy_text(out->name, m.display_name);
    copy_text(out->player_id, m.account);
    out->ready = m.ready;
    const char* host_id = psx_lobby_host_player_id();
    // The ids decide when both are known. Slot 0 stands in for the host just when one of them is
    // missing; the local mark below has no such fallback and stays 0.
    out->is_host = host_id && host_id[0] && m.player_id[0] ? std::strcmp(host_id, m.player_id) == 0 : m.slot == 0;
    const char* me = psx_lobby_player_id();
    out->is_local = me && me[0] && m.player_id[0] && std::strcmp(me, m.player_id) == 0 ? 1 : 0;
    out->latency_ms = psx_lobby_member_latency_ms(m.slot);
    out->bios_offered = m.bios_offer.present;
    out->can_scph1001 = m.bios_offer.can_scph1001;
    out->prefer_openbios = m.bios_offer.prefer_openbios;
    out->is_spectator = m.is_spectator;
    out->memcard_capable = m.memcard_offer.present;
    out->memcard_present = m.memcard_offer.has_card;
    out->memcard_offered = m.memcard_offer.share;
    copy_text(out->country, m.country);
    return 1;
  }
  AeLanLobbyState room;
  if (index < 0 || !ae_np_read_lan_state(&room)) return 0;
  // The host's own seat is wherever the host sits now (moves change it).
  if (g_lnch_hosting_lan) g_lnch_lan_my_slot = room.host_slot;
  for (int seat = 0, seen = 0; seat < room.seats && seat < kAeLanMaxSeats; ++seat) {
    // The index counts named seats, not seat numbers. With seats "A", empty, "B", index 1 gives
    // seat 2, because the empty seat is passed over without raising the count.
    if (room.seat_names[seat].empty() || seen++ != index) continue;
    if (seat == g_lnch_lan_my_slot) {
      // The own records are brought up to date before they are copied out below, so the local row
      // shows the present offers.
      ae_np_lan_sync_local_slot_bios();
      ae_np_lan_sync_local_slot_memcard();
    }
    // Fields that a LAN seat does not fill, such as player id, country and the spectator mark,
    // stay zero or empty through this.
    std::memset(out, 0, sizeof *out);
    out->slot = seat;
    copy_text(out->name, room.seat_names[seat].c_str());
    out->ready = 1;
    out->is_host = seat == room.host_slot ? 1 : 0;
    out->latency_ms = -1;
    out->is_local = seat == g_lnch_lan_my_slot ? 1 : 0;
    const AeLanSlotBios& b = g_lnch_lan_slot_bios[seat];
    out->bios_offered = b.known;
    out->can_scph1001 = b.can_scph1001;
    out->prefer_openbios = b.prefer_openbios;
    const AeLanSlotMemcard& c = g_lnch_lan_slot_memcard[seat];
    out->memcard_capable = c.known;
    out->memcard_present = c.has_card;
    out->memcard_offered = c.share;
    return 1;
  }
  return 0;
}

int ae_np_kick_member(void*, int slot) {
  if (!lan_mode()) return psx_lobby_in_lobby() && psx_lobby_is_host() ? psx_lobby_kick(slot) : -1;
  AeLanLobbyState room;
  // The host cannot kick its own seat, and an empty seat gives -1 as well.
  if (!host_room(&room) || slot < 0 || slot >= room.seats || slot >= kAeLanMaxSeats || slot == room.host_slot ||
      room.seat_names[slot].empty())
    return -1;
  const std::string name = room.seat_names[slot];
  room.seat_names[slot].clear();
  room.seat_ids[slot].clear();
  ae_np_lan_clear_slot_bios(slot);
  room.started = false;
  ae_np_lan_sync_legacy_names(&room);
  // No guest has been told anything yet, so a failed write returns without a kick message going
  // out.
  if (!ae_np_write_lan_state(room)) return -1;
  // The kick is sent while the seat's address is still marked as good, and the mark is cleared
  // before the update goes out. A guest on this machine finds out from the file, in
  // ae_np_in_lobby.
  if (g_lnch_lan_peer_ok[slot]) {
    ae_np_lan_udp_sendto(g_lnch_lan_peers[slot], kAeLanKick);
    g_lnch_lan_peer_ok[slot] = 0;
  }
  ae_np_lan_send_update_to_peers(room);
  if (!name.empty()) ae_np_lan_chat_announce(name.c_str(), "was kicked.");
  return 0;
}

int ae_np_move_member(void*, int from, int to) {
  if (from < 0 || to < 0 || from == to) return -1;
  if (!lan_mode()) return psx_lobby_in_lobby() && psx_lobby_is_host() ? psx_lobby_move_member(from, to) : -1;
  AeLanLobbyState room;
  if (!host_room(&room) || std::max(from, to) >= room.seats || std::max(from, to) >= kAeLanMaxSeats) return -1;
  // Name, id and peer address must change places together, or messages for one player would go to
  // another. The target may be an empty seat, which makes this a plain move.
  std::swap(room.seat_names[from], room.seat_names[to]);
  std::swap(room.seat_ids[from], room.seat_ids[to]);
  // The host's mark follows its seat. With the host in seat 0, moving 0 to 2 or 2 to 0 both give
  // 2. Without the else the second test would turn the first case back to 0.
  if (room.host_slot == from) room.host_slot = to;
  else if (room.host_slot == to) room.host_slot = from;
  std::swap(g_lnch_lan_peers[from], g_lnch_lan_peers[to]);
  std::swap(g_lnch_lan_peer_ok[from], g_lnch_lan_peer_ok[to]);
  return lan_write_and_send(&room) ? 0 : -1;
}

int ae_np_lobby_max_slots(void*) {
  if (!lan_mode()) {
    if (!psx_lobby_in_lobby()) return 0;
    const PsxLobbyJoinInfo info = psx_lobby_join_info();
    if (info.max_slots > 1) return info.max_slots;
    // Until the join info names a size, the seat count remembered from the last ae_np_create is
    // used; 0 means the size is not known.
    return g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots : 0;
  }
  AeLanLobbyState room;
  if (ae_np_read_lan_state(&room) && room.seats >= 2) return room.seats;
  return g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots : 0;
}

int ae_np_seat_move_self(void*, int seat) {
  if (!lan_mode()) return psx_lobby_seat_move_self(seat);
  if (g_lnch_joined_lan) {
    char msg[kAeLanRequestBytes];
    ae_np_lan_format_seat_move(msg, sizeof msg, ae_np_lan_local_player_id(), seat);
    // For a guest 0 means that the request was sent, not that the seat has changed.
    return ae_np_lan_send_to_host(msg) ? 0 : -1;
  }
  AeLanLobbyState room;
  // The host moves itself to an empty seat here; a taken one needs ae_np_seat_swap_request and the
  // other player's consent.
  if (!host_room(&room) || seat < 0 || seat >= room.seats || seat >= kAeLanMaxSeats || seat == room.host_slot ||
      !room.seat_names[seat].empty())
    return -1;
  return ae_np_lan_swap_seats(room.host_slot, seat) ? 0 : -1;
}

int ae_np_seat_swap_request(void*, int seat) {
  if (!lan_mode()) return psx_lobby_seat_swap_request(seat);
  if (g_lnch_lan_swap.result == 1) return -1;  // one request at a time
  if (g_lnch_joined_lan) {
    char msg[kAeLanRequestBytes];
    // This is the same message that ae_np_seat_move_self sends; the difference is the waiting
    // mark, which is set once the message is out.
    ae_np_lan_format_seat_move(msg, sizeof msg, ae_np_lan_local_player_id(), seat);
    if (!ae_np_lan_send_to_host(msg)) return -1;
    g_lnch_lan_swap.result = 1;
    return 0;
  }
  AeLanLobbyState room;
  // The host can ask just a named seat with a known peer address, since the question travels over
  // the socket.
  if (!host_room(&room) || seat < 0 || seat >= room.seats || seat >= kAeLanMaxSeats || seat == room.host_slot ||
      room.seat_names[seat].empty() || !g_lnch_lan_peer_ok[seat])
    return -1;
  char msg[kAeLanSwapAskBytes];
  ae_np_lan_format_swap_ask(msg, sizeof msg, ae_np_lan_local_player_id(), room.seat_names[room.host_slot].c_str(),
                            room.host_slot);
  ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], msg);
  g_lnch_lan_swap.result = 1;
  return 0;
}

int ae_np_seat_swap_incoming(void*, char* name, size_t size, int* seat) {
  if (!lan_mode()) return psx_lobby_seat_swap_incoming(name, size, seat);
  if (!g_lnch_lan_swap.pending) return 0;
  // Reading does not use up the request, so this can be polled until ae_np_seat_swap_respond
  // answers it. Either output may be null.
  if (name && size) std::snprintf(name, size, "%s", g_lnch_lan_swap.requester_name);
  if (seat) *seat = g_lnch_lan_swap.requester_seat;
  return 1;
}

int ae_np_seat_swap_respond(void*, int accept) {
  if (!lan_mode()) return psx_lobby_seat_swap_respond(accept);
  if (!g_lnch_lan_swap.pending) return -1;
  // Cleared before the answer goes out, so a request is answered at most once, even when sending
  // fails.
  g_lnch_lan_swap.pending = 0;
  const std::string requester = g_lnch_lan_swap.requester_id;
  if (g_lnch_joined_lan) {
    char msg[kAeLanRequestBytes];
    ae_np_lan_format_swap_answer(msg, sizeof msg, ae_np_lan_local_player_id(), requester.c_str(), accept ? 1 : 0);
    return ae_np_lan_send_to_host(msg) ? 0 : -1;
  }
  // The host has nobody to send its answer to and applies it directly.
  ae_np_lan_host_seat_answer(ae_np_lan_local_player_id(), requester.c_str(), accept ? 1 : 0);
  return 0;
}

int ae_np_seat_swap_outgoing(void*) { return lan_mode() ? g_lnch_lan_swap.result : psx_lobby_seat_swap_outgoing(); }

void ae_np_seat_swap_clear(void*) {
  if (!lan_mode()) {
    psx_lobby_seat_swap_clear();
    return;
  }
  // 1 means that a request is still waiting, so clearing removes a finished result but not an open
  // request.
  if (g_lnch_lan_swap.result != 1) g_lnch_lan_swap.result = 0;
}

int ae_np_lobby_allow_spectators(void*) {
  // A LAN room reports no spectators, so this and the calls below answer 0 there and outside a
  // room, and -1 where a slot is asked for.
  return lan_mode() || !psx_lobby_in_lobby() ? 0 : psx_lobby_allow_spectators();
}
int ae_np_lobby_max_spectators(void*) { return lan_mode() || !psx_lobby_in_lobby() ? 0 : psx_lobby_max_spectators(); }
int ae_np_lobby_spectator_count(void*) {
  return lan_mode() || !psx_lobby_in_lobby() ? 0 : psx_lobby_spectator_count();
}
int ae_np_local_is_spectator(void*) {
  return lan_mode() || !psx_lobby_in_lobby() ? 0 : psx_lobby_local_is_spectator();
}
int ae_np_spectator_slot(void*, int index) {
  return lan_mode() || !psx_lobby_in_lobby() ? -1 : psx_lobby_spectator_slot(index);
}
