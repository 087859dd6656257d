// The LAN lobby's messages and socket (see ae_np_lan_udp.h).
#include "launcher/netplay/ae_np_lan_udp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_offers.h"
#include "launcher/netplay/ae_np_ports.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/lobby/lobby_caps.h"
#include "net/lobby/lobby_chat.h"
#include "net/netplay/netplay_bios.h"

// Builds the LAN lobby's text messages and sends them over one process-wide UDP socket. The
// formatters only fill a caller's buffer, cleaning each name, id and chat text on the way; every
// datagram then leaves through ae_np_lan_udp_sendto, which drops the text silently while there is
// no socket. So ae_np_lan_udp_ensure has to succeed first. A host walks its peer table and sends
// to the flagged seats, while a guest works the host's address out from g_lnch_lan_endpoint. The
// globals below hold the role, the room copy and the peers, and are shared with the launch code.
vask_socket_t g_lnch_lan_udp = VASK_INVALID_SOCKET;
bool g_lnch_hosting_lan = false;
bool g_lnch_joined_lan = false;
bool g_lnch_remote_lan = false;
AeLanLobbyState g_lnch_remote_lan_state;
std::string g_lnch_lan_endpoint;
int g_lnch_lan_my_slot = -1;
// An entry means something only while the flag of the same index in g_lnch_lan_peer_ok is set;
// closing the socket clears the flags and leaves the old addresses in place.
vask_sockaddr_in g_lnch_lan_peers[kAeLanMaxSeats] = {};
uint8_t g_lnch_lan_peer_ok[kAeLanMaxSeats] = {};
uint32_t g_lnch_lan_beacon_announce_ms = 0;
uint32_t g_lnch_lan_join_pulse_ms = 0;
int g_lnch_lan_start_plan_session = 0;

namespace {

// Only the variable's presence counts: set to "0" or to nothing it still turns the traces on.
bool trace_on() {
  static const bool on = std::getenv("PSX_NET_LOBBY_TRACE") != nullptr;
  return on;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A text field of a message line: control bytes as spaces.
std::string field(const char* s) { return ae_np_lan_clean_text(s ? s : ""); }
std::string field(const std::string& s) { return ae_np_lan_clean_text(s); }

// Appends to a message of *len bytes in a buffer of size bytes, cutting
// what does not fit; *len stays the length actually held.
void append(char* buf, size_t size, int* len, const char* fmt, ...) {
  // One byte is kept for the terminator, so a full buffer (447 of 448 bytes) takes nothing more.
  if (*len < 0 || size_t(*len) + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf + *len, size - size_t(*len), fmt, ap);
  va_end(ap);
  // A failed conversion may have left part of its output behind; ending the text at the old length
  // keeps the earlier fields intact.
  if (n < 0) {
    buf[*len] = 0;
    return;
  }
  // vsnprintf returns the length the whole text needed, not what it wrote. With 440 of 448 bytes
  // used and 20 more wanted, room is 7, so *len becomes 447 and stays on the terminator.
  const size_t room = size - size_t(*len) - 1;
  *len += int(size_t(n) < room ? size_t(n) : room);
}

// A whole message: the length held (the text cut to the buffer), 0 for
// no buffer.
int format(char* buf, size_t size, const char* fmt, ...) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0) {
    buf[0] = 0;
    return 0;
  }
  // A cut text reports size - 1, which is how ae_np_lan_format_update recognises a header that did
  // not fit.
  return size_t(n) < size ? n : int(size - 1);
}

// Counts the occupied seats for the beacon. The second bound keeps a seat count above the array
// size from reading past it.
int named_seats(const AeLanLobbyState& r) {
  int n = 0;
  for (int i = 0; i < r.seats && i < kAeLanMaxSeats; i++)
    if (!r.seat_names[i].empty()) n++;
  return n;
}

}  // namespace

bool ae_np_lan_trace_on() { return trace_on(); }

// An existing socket is returned as it is, and bind and port are then ignored. Moving from a
// guest's unbound socket to a host's bound one, or to another port, needs ae_np_lan_udp_close
// first.
bool ae_np_lan_udp_ensure(bool bind, int port) {
  if (vask_os_startup() != 0) return false;
  if (vask_os_socket_valid(g_lnch_lan_udp)) return true;
  vask_socket_t s = vask_os_socket_create_dgram();
  if (!vask_os_socket_valid(s)) return false;
  if (vask_os_set_nonblocking(s) != 0) {
    vask_os_socket_destroy(&s);
    return false;
  }
  if (bind) {
    const vask_sockaddr_in any = plat_sockaddr_in_make(0, uint16_t(port));
    // The range is tested on the int because the cast above wraps: 65537 would otherwise bind port
    // 1.
    if (port < 0 || port > 65535 || vask_os_bind(s, &any) != 0) {
      vask_os_socket_destroy(&s);
      return false;
    }
  }
  // Published only after every step has worked, so a failed attempt leaves the global unset and
  // the next call can try again.
  g_lnch_lan_udp = s;
  return true;
}

void ae_np_lan_udp_close() {
  if (trace_on()) {
    std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", g_lnch_hosting_lan ? 1 : 0,
                 g_lnch_joined_lan ? 1 : 0);
    std::fflush(stderr);
  }
  vask_os_socket_destroy(&g_lnch_lan_udp);
  // Without its flag a seat gets no update or start message, so after reopening the socket the
  // host reaches a guest only once that flag is set again.
  std::memset(g_lnch_lan_peer_ok, 0, sizeof g_lnch_lan_peer_ok);
}

void ae_np_lan_udp_sendto(const vask_sockaddr_in& addr, const char* text) {
  if (!text || !vask_os_socket_valid(g_lnch_lan_udp)) return;
  if (trace_on()) {
    // The print stops at the first line feed, which keeps ids, proofs and chat out of the trace.
    // The %.*s precision must be an int, hence the casts.
    const char* nl = std::strchr(text, '\n');
    const int first = nl ? int(nl - text) : int(std::strlen(text));
    std::fprintf(stderr, "LAN trace: send %.*s to %08x:%u\n", first, text, vask_sockaddr_ipv4(addr),
                 unsigned(vask_sockaddr_port(addr)));
    std::fflush(stderr);
  }
  vask_os_sendto(g_lnch_lan_udp, text, std::strlen(text), &addr);
}

// The endpoint is parsed anew for each message, so a changed g_lnch_lan_endpoint counts from the
// next send. True means that the address was usable and the text was handed on, not that it
// arrived.
bool ae_np_lan_send_to_host(const char* text) {
  if (!g_lnch_joined_lan || !g_lnch_remote_lan || !vask_os_socket_valid(g_lnch_lan_udp)) return false;
  char host[64];
  if (!ae_np_lan_endpoint_host(g_lnch_lan_endpoint.c_str(), host)) return false;
  uint32_t addr = 0;
  if (plat_ipv4_parse(host, &addr) != 0) return false;
  const int port = ae_np_lan_endpoint_port(g_lnch_lan_endpoint.c_str());
  ae_np_lan_udp_sendto(plat_sockaddr_in_make(addr, uint16_t(port)), text);
  return true;
}

// The buffer must hold kAeLanBeaconBytes, as no size is passed. Values are brought into range here
// and the room is left alone: a seat count of 0 goes out as 2, session 0 as 1, an input delay of
// 25 as 20 and a prediction of 1 as 2.
int ae_np_lan_format_beacon(char* buffer, const AeLanLobbyState& room) {
  // The password itself never goes into a beacon: only whether there is one,
  // and the challenge a join answers to prove it.
  return format(buffer, kAeLanBeaconBytes, "ZENU1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n%s\n",
                room.room_name.empty() ? "LAN Lobby" : field(room.room_name).c_str(),
                room.game_name.empty() ? "PSX" : field(room.game_name).c_str(), field(room.host_endpoint).c_str(),
                named_seats(room), room.seats < 2 ? 2 : room.seats, room.password.empty() ? 0 : 1,
                room.session_id ? room.session_id : 1u, clamp(g_lnch_lobby_input_delay, 2, 20),
                clamp(g_lnch_lobby_input_prediction, 2, 16), g_lnch_rollback ? 1 : 0, field(room.challenge).c_str());
}

// Adds six lines in a fixed order. A missing offer is replaced by defaults rather than skipped,
// because fields are told apart only by their line position.
void ae_np_append_lan_bios_join(char* buffer, int* length) {
  if (!buffer || !length) return;
  const PsxLobbyBiosOffer* bios = psx_lobby_bios_offer();
  const bool valid = bios && bios->present;
  if (valid)
    append(buffer, kAeLanJoinBytes, length, "%s\n%d\n%d\n", bios->prefer_openbios ? "openbios" : "scph1001",
           bios->can_openbios ? 1 : 0, bios->can_scph1001 ? 1 : 0);
  else
    append(buffer, kAeLanJoinBytes, length, "openbios\n1\n0\n");
  const AeNpMemcardOffer& card = g_lnch_memcard_offer;
  append(buffer, kAeLanJoinBytes, length, "%d\n%d\n", card.valid && card.has_card ? 1 : 0,
         card.valid && card.share ? 1 : 0);
  char crc[16];
  // The CRC is passed on only when the retail BIOS can be used; otherwise 0 takes its place, and
  // the line is still sent.
  netplay_bios_format_crc(valid && bios->can_scph1001 ? bios->retail_crc : 0, crc, sizeof crc);
  append(buffer, kAeLanJoinBytes, length, "%s\n", crc);
}

// A null proof becomes an empty line, so the capability lines behind it keep their places. The
// strings that field returns live until the end of the whole format call, which makes their c_str
// pointers valid there.
int ae_np_lan_format_join(char* buffer, const char* proof) {
  if (!buffer) return 0;
  const char* name = psx_lobby_display_name();
  int len = format(buffer, kAeLanJoinBytes, "ZENU3 JOIN\n%s\n%s\n%s\n", field(ae_np_lan_local_player_id()).c_str(),
                   name && name[0] ? field(name).c_str() : "Player", field(proof ? proof : "").c_str());
  ae_np_append_lan_bios_join(buffer, &len);
  return len;
}

int ae_np_lan_format_update(int version, const AeLanLobbyState& room, char* buffer, size_t size) {
  if (!buffer || size == 0 || version < 3 || version > 5) return -1;
  const size_t row_limit = version == 3   ? kAeLanUpdate3RowLimit
                           : version == 4 ? kAeLanUpdate4RowLimit
                                          : kAeLanUpdate5RowLimit;
  const unsigned session = room.session_id ? room.session_id : 1u;
  int len = version == 5 ? format(buffer, size, "ZENU5 UPDATE\n%d\n%d\n%d\n%u\n%d\n", room.seats, room.host_slot,
                                  room.started ? 1 : 0, session, g_lnch_guest_memcard ? 1 : 0)
                         : format(buffer, size, "ZENU%d UPDATE\n%d\n%d\n%d\n%u\n", version, room.seats,
                                  room.host_slot, room.started ? 1 : 0, session);
  // A header cut by format has length size - 1 and so fails here, before a row could follow a
  // broken header.
  if (len <= 0 || size_t(len) + 1 >= size) return -1;
  // The limit is checked before a row, not after it: with 1407 bytes held, version 3 still starts
  // a row, and the 128 bytes between limit and buffer size are there to take it. Rows have 2 lines
  // in version 3, 6 in version 4 and 9 in version 5.
  for (int i = 0; i < room.seats && i < kAeLanMaxSeats && size_t(len) < row_limit; i++) {
    // Kept in named strings because the branches below use their c_str pointers in later
    // statements.
    const std::string id = field(room.seat_ids[i]), name = field(room.seat_names[i]);
    const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
    const AeLanSlotMemcard& c = g_lnch_lan_slot_memcard[i];
    if (version == 3)
      append(buffer, size, &len, "%s\n%s\n", id.c_str(), name.c_str());
    else if (version == 4)
      append(buffer, size, &len, "%s\n%s\n%d\n%d\n%d\n%d\n", id.c_str(), name.c_str(), b.known ? 1 : 0,
             b.prefer_openbios ? 1 : 0, b.can_openbios ? 1 : 0, b.can_scph1001 ? 1 : 0);
    else
      append(buffer, size, &len, "%s\n%s\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n", id.c_str(), name.c_str(),
             b.known ? 1 : 0, b.prefer_openbios ? 1 : 0, b.can_openbios ? 1 : 0, b.can_scph1001 ? 1 : 0,
             c.known ? 1 : 0, c.has_card ? 1 : 0, c.share ? 1 : 0);
  }
  return len;
}

// The capability text goes last and does not pass through field, so its own line feeds survive and
// it fills the rest of the datagram.
int ae_np_lan_format_mods(const AeLanLobbyState& room, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (room.match_caps_text.empty()) return 0;
  return format(buffer, size, "ZENU6 MODS\n%u\n%s", room.session_id ? room.session_id : 1u,
                room.match_caps_text.c_str());
}

void ae_np_lan_send_update_to_peers(const AeLanLobbyState& room) {
  AeLanLobbyState r = room;
  ae_np_lan_sync_legacy_names(&r);
  // Must run before formatting, since the version 4 and 5 rows are read from the seat BIOS table.
  if (g_lnch_hosting_lan) ae_np_lan_sync_local_slot_bios();
  // Static: the four messages take 14 KB, too much for the launcher's
  // stack frame on every change; only the launcher thread sends.
  static char mods[kAeLanStartBytes];
  static char u3[kAeLanUpdate3Bytes], u4[kAeLanUpdate4Bytes], u5[kAeLanUpdate5Bytes];
  const int n3 = ae_np_lan_format_update(3, r, u3, sizeof u3);
  const int n4 = ae_np_lan_format_update(4, r, u4, sizeof u4);
  const int n5 = ae_np_lan_format_update(5, r, u5, sizeof u5);
  // One version may fail alone and the others still go out. The peer flag does not say which
  // version a guest reads, so each guest gets all that could be built.
  if (n3 <= 0 && n4 <= 0 && n5 <= 0) return;
  const int nm = ae_np_lan_format_mods(r, mods, sizeof mods);
  for (int i = 0; i < kAeLanMaxSeats; i++) {
    if (!g_lnch_lan_peer_ok[i]) continue;
    if (nm > 0) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], mods);
    if (n3 > 0) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], u3);
    if (n4 > 0) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], u4);
    if (n5 > 0) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], u5);
  }
}

void ae_np_lan_send_memcard_offer_to_host() {
  char msg[kAeLanRequestBytes];
  const AeNpMemcardOffer& card = g_lnch_memcard_offer;
  ae_np_lan_format_memcard(msg, sizeof msg, ae_np_lan_local_player_id(), card.valid && card.has_card,
                           card.valid && card.share);
  ae_np_lan_send_to_host(msg);
}

// The same address and port give the same id, so a repeated join maps to one player. The fixed
// widths make it 19 characters; port 7777 ends it in "-1e61".
int ae_np_lan_format_legacy_id(char* buffer, size_t size, const vask_sockaddr_in& sender) {
  return format(buffer, size, "zenu1-%08x-%04x", vask_sockaddr_ipv4(sender), unsigned(vask_sockaddr_port(sender)));
}

int ae_np_lan_format_leave(char* buffer, size_t size, const char* player_id) {
  return format(buffer, size, "ZENU3 LEAVE\n%s\n", field(player_id).c_str());
}

// The wanted seat is sent as given, without a range check, so the receiver has to check it.
int ae_np_lan_format_seat_move(char* buffer, size_t size, const char* player_id, int wanted_seat) {
  return format(buffer, size, "ZENU5 SEATMOVE\n%s\n%d\n", field(player_id).c_str(), wanted_seat);
}

int ae_np_lan_format_swap_ask(char* buffer, size_t size, const char* requester_id, const char* requester_name,
                              int requester_seat) {
  return format(buffer, size, "ZENU5 SWAPASK\n%s\n%s\n%d\n", field(requester_id).c_str(),
                field(requester_name).c_str(), requester_seat);
}

int ae_np_lan_format_swap_answer(char* buffer, size_t size, const char* answerer_id, const char* requester_id,
                                 int accept) {
  return format(buffer, size, "ZENU5 SWAPANS\n%s\n%s\n%d\n", field(answerer_id).c_str(), field(requester_id).c_str(),
                accept ? 1 : 0);
}

// Carries no player id, so it has a meaning only for the one guest it is sent to.
int ae_np_lan_format_swap_result(char* buffer, size_t size, int swapped) {
  return format(buffer, size, "ZENU5 SWAPRES\n%d\n", swapped ? 1 : 0);
}

// A guest's line to the host. It names the sender by id alone; the relayed form below adds the
// display name.
int ae_np_lan_format_chat_request(char* buffer, size_t size, const char* player_id, const char* text) {
  return format(buffer, size, "ZENU5 CHATREQ\n%s\n%s\n", field(player_id).c_str(), field(text).c_str());
}

int ae_np_lan_format_chat(char* buffer, size_t size, const char* sender_id, const char* sender_name,
                          const char* text) {
  return format(buffer, size, "ZENU5 CHAT\n%s\n%s\n%s\n", field(sender_id).c_str(), field(sender_name).c_str(),
                field(text).c_str());
}

int ae_np_lan_format_memcard(char* buffer, size_t size, const char* player_id, int has_card, int share) {
  return format(buffer, size, "ZENU5 MEMCARD\n%s\n%d\n%d\n", field(player_id).c_str(), has_card ? 1 : 0,
                share ? 1 : 0);
}
