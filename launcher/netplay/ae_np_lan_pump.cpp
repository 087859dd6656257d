// The LAN lobby's message pump (see ae_np_lan_pump.h).
#include "launcher/netplay/ae_np_lan_pump.h"

#include "launcher/netplay/ae_np_launch.h"
#include "launcher/netplay/ae_np_lan_browse.h"
#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_offers.h"
#include "launcher/netplay/ae_np_ports.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/lobby/lobby_caps.h"
#include "net/lobby/lobby_chat.h"
#include "net/netplay/netplay_bios.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Tick of the last datagram heard from each seat's stored address. host_join3 reads it to judge
// whether a seat has gone quiet, and just for a seat whose g_lnch_lan_peer_ok is set, so a stale
// value in a vacated seat does no harm.
uint32_t s_seat_heard_ms[kAeLanMaxSeats] = {};

int clamp_int(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

// The lines of a message body. next() takes one line; a line must end with
// "\n" unless last_may_end is set, when the end of the text closes it too.
struct Lines {
  // Read position in the text, which the reader does not own. It rests on the terminator once an
  // unterminated last line is taken, and becomes null when a closing optional line was asked for
  // and none was left.
  const char* p;
  bool next(std::string* out, bool last_may_end = false) {
    // Nothing left is a failure even with last_may_end. After "a\n" a second next(&x, true) clears
    // x and returns false, so an empty last line counts only when it has its own "\n".
    if (!p || !*p) {
      if (last_may_end && p) {
        out->clear();
        p = nullptr;
        return false;
      }
      return false;
    }
    const char* nl = std::strchr(p, '\n');
    if (!nl) {
      // An unterminated line is refused without moving p, since a cut-off datagram would otherwise
      // pass for a complete one.
      if (!last_may_end) return false;
      *out = p;
      p += std::strlen(p);
      return true;
    }
    out->assign(p, size_t(nl - p));
    p = nl + 1;
    return true;
  }
  // A line that must end with "\n", as a number.
  bool number(int* out) {
    // Text that is no number reads as 0 through atoi; the failure return means solely that the
    // line was missing or unterminated.
    std::string t;
    if (!next(&t)) return false;
    *out = std::atoi(t.c_str());
    return true;
  }
};

// The text after the n-th line break, or null.
const char* after_breaks(const char* text, int n) {
  // With n = 2, "a\nb\nc" gives "c". Text that stops right after the n-th break gives an empty
  // string, not null, so callers that need content must test for both.
  for (; n > 0 && text; --n) {
    text = std::strchr(text, '\n');
    if (text) ++text;
  }
  return text;
}

// Brings the received numbers into range before anything is indexed by them: seats to
// 2..kAeLanMaxSeats, a host outside the seats to 0, session 0 to 1. The parsers loop up to
// room->seats and depend on this. All seats are emptied, those past the new count too, so no
// player of the previous table survives.
void seat_table_header(AeLanLobbyState* room, int seats, int host, int started, int session) {
  room->seats = clamp_int(seats, 2, kAeLanMaxSeats);
  room->host_slot = host >= 0 && host < room->seats ? host : 0;
  room->started = started != 0;
  room->session_id = session ? uint32_t(session) : 1u;
  for (int i = 0; i < kAeLanMaxSeats; ++i) {
    room->seat_names[i].clear();
    room->seat_ids[i].clear();
  }
}

// Reads all four numbers before touching the room, so a short header leaves the room as it was.
bool header4(Lines* in, AeLanLobbyState* room) {
  int seats, host, started, session;
  if (!in->number(&seats) || !in->number(&host) || !in->number(&started) || !in->number(&session)) return false;
  seat_table_header(room, seats, host, started, session);
  return true;
}

// Goes through the browse list's clock, so a test that sets its own tick drives the beacon, pulse
// and takeover timing here as well.
uint32_t now_ms() { return ae_np_lan_now_ms(); }

void trace_receive(const char* text, const vask_sockaddr_in& from) {
  if (!ae_np_lan_trace_on()) return;
  // The first line alone is printed: it names the message, while the body may hold a join's
  // password line.
  const char* nl = std::strchr(text, '\n');
  std::fprintf(stderr, "LAN trace: receive %.*s from %08x:%u\n", int(nl ? nl - text : std::strlen(text)), text,
               vask_sockaddr_ipv4(from), unsigned(vask_sockaddr_port(from)));
  std::fflush(stderr);
}

// ---- host ------------------------------------------------------------------

// The request naming this seat came from the address stored for it.
bool from_seat(int seat, const vask_sockaddr_in& from) {
  // The range test comes first because lookups return a negative seat for an unknown id, which
  // callers pass straight in. The ok flag matters as well: a vacated seat still holds its old
  // address.
  return seat >= 0 && seat < kAeLanMaxSeats && g_lnch_lan_peer_ok[seat] &&
         vask_sockaddr_same(g_lnch_lan_peers[seat], from);
}

void send_beacon(const AeLanLobbyState& room, const vask_sockaddr_in& to) {
  char beacon[kAeLanBeaconBytes];
  ae_np_lan_format_beacon(beacon, room);
  ae_np_lan_udp_sendto(to, beacon);
}

// The join's capability block (after the password line) into the seat's
// BIOS and card records.
void store_join_block(int seat, const char* block) {
  // The block's lines are: preferred BIOS, can use openbios, can use scph1001, has card, shares
  // card, BIOS CRC. So the card pair starts after 3 breaks and the CRC after 5.
  // "openbios\n1\n0\n1\n1" prefers openbios, cannot use scph1001, and has a card it shares. The
  // card stays unknown unless both of its lines hold text.
  AeLanSlotMemcard card = {};
  const char* pair = block ? after_breaks(block, 3) : nullptr;
  if (pair && *pair) {
    const char* nl1 = std::strchr(pair, '\n');
    if (nl1) {
      const char* second = nl1 + 1;
      const char* nl2 = std::strchr(second, '\n');
      if (*second && (nl2 || *second)) {
        card.known = 1;
        card.has_card = std::atoi(pair) != 0;
        card.share = std::atoi(second) != 0;
      }
    }
  }
  uint32_t crc = 0;
  if (const char* crc_line = block ? after_breaks(block, 5) : nullptr) {
    char text[16] = "";
    // The CRC line may be followed by more text, so it is cut at its line break, or at 15
    // characters, and terminated before parsing.
    const size_t n = std::min<size_t>(std::strcspn(crc_line, "\n"), 15);
    std::memcpy(text, crc_line, n);
    text[n] = 0;
    crc = netplay_bios_parse_crc(text);
  }
  Lines in{block};
  std::string prefer, can_ob, can_scph;
  // A missing, empty or unfamiliar value in the three BIOS lines clears the seat's record rather
  // than leaving what an earlier occupant or an earlier join stored.
  const bool have = block && in.next(&prefer, true) && in.next(&can_ob, true) && in.next(&can_scph, true) &&
                    !can_ob.empty() && !can_scph.empty() && (prefer == "openbios" || prefer == "scph1001");
  if (have)
    ae_np_lan_store_slot_bios(seat, prefer == "openbios" ? 1 : 0, std::atoi(can_ob.c_str()) != 0,
                              std::atoi(can_scph.c_str()) != 0, crc);
  else
    ae_np_lan_clear_slot_bios(seat);
  g_lnch_lan_slot_memcard[seat] = card;
}

// Decides whether finish_join may skip the disk write. A room field that a join can change has to
// be compared here, or a change in that field alone is not saved.
bool same_room(const AeLanLobbyState& a, const AeLanLobbyState& b) {
  if (a.room_name != b.room_name || a.game_name != b.game_name || a.host_endpoint != b.host_endpoint ||
      a.host_name != b.host_name || a.guest_name != b.guest_name || a.password != b.password ||
      a.started != b.started || a.host_slot != b.host_slot || a.seats != b.seats || a.session_id != b.session_id ||
      a.match_caps_text != b.match_caps_text)
    return false;
  for (int i = 0; i < kAeLanMaxSeats; ++i)
    if (a.seat_names[i] != b.seat_names[i] || a.seat_ids[i] != b.seat_ids[i]) return false;
  return true;
}

// The part of a join after seating: the room written, then the guest's
// address kept, the table sent and a newcomer announced. A pulse of a
// seated guest that changes nothing leaves the file as it is: the write
// would put the same text there (and costs a disk sync per pulse).
void finish_join(const AeLanLobbyState& before, AeLanLobbyState* room, int seat, bool newcomer,
                 const vask_sockaddr_in& from) {
  // Any completed join puts the room back to not started. The before copy still has the old flag,
  // so a pulse that reaches a started room counts as a change and is written.
  room->started = false;
  ae_np_lan_sync_legacy_names(room);
  // A failed write ends the join before the address is kept, so the guest gets no table; it asks
  // again with its next pulse.
  if (!same_room(before, *room) && !ae_np_write_lan_state(*room)) return;
  g_lnch_lan_peers[seat] = from;
  g_lnch_lan_peer_ok[seat] = 1;
  // Stamped here too because host_datagram compared the sender with the stored addresses before
  // this one was stored, so a newcomer's first datagram was not counted there.
  s_seat_heard_ms[seat] = now_ms();
  // The seated guest learns the room's challenge (its match key is made
  // from it), whether or not a password asked for it first.
  if (!room->challenge.empty()) ae_np_lan_udp_sendto(from, ("ZENU1 ROOM\n" + room->challenge + "\n").c_str());
  ae_np_lan_send_update_to_peers(*room);
  if (newcomer && !room->seat_names[seat].empty()) ae_np_lan_chat_announce(room->seat_names[seat].c_str(), "has joined.");
}

// A join that does not prove the password is told so, with the challenge to
// answer (a guest that came by address has seen no beacon).
void refuse_password(const AeLanLobbyState& room, const vask_sockaddr_in& from) {
  ae_np_lan_udp_sendto(from, (std::string(kAeLanErrBadPassword) + room.challenge + "\n").c_str());
}

// Handles a join that names the player by id: body lines are id, name, an optional password proof,
// then the capability block. The proof is checked before any seat is looked at, and the room is
// read anew from the state file, which the other handlers do as well.
void host_join3(const char* body, const vask_sockaddr_in& from) {
  Lines in{body};
  std::string id, name, password;
  if (!in.next(&id) || !in.next(&name)) return;
  // The proof may be the last line, without a break. in.p then points at an empty block, and
  // store_join_block treats that like no block at all: BIOS record cleared, card unknown.
  const bool have_password = in.next(&password, true);
  if (!have_password) password.clear();
  const char* block = have_password ? in.p : nullptr;
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return;
  if (!ae_np_lan_proof_ok(room.password, room.challenge, id, password)) {
    refuse_password(room, from);
    return;
  }
  const AeLanLobbyState before = room;
  // Looked up before ae_np_lan_seat_guest fills a seat, so that held != seat later tells a
  // newcomer from a pulse: -1 against 2 is announced as joined, 2 against 2 is not.
  const int held = ae_np_lan_find_slot_by_id(room, id.c_str());
  // A seat already held moves to a new address only once its own address
  // has gone quiet: the id alone does not prove who asks.
  if (held >= 0 && held < kAeLanMaxSeats && g_lnch_lan_peer_ok[held] && !vask_sockaddr_same(g_lnch_lan_peers[held], from) &&
      now_ms() - s_seat_heard_ms[held] < kAeLanSeatTakeoverSilentMs)
    return;
  const int seat = ae_np_lan_seat_guest(&room, id.c_str(), name.c_str());
  // Besides reporting a full room, this bounds the seat for the per-seat arrays written below.
  if (seat < 0 || seat >= kAeLanMaxSeats) {
    ae_np_lan_udp_sendto(from, kAeLanErrFull);
    return;
  }
  // Comes before finish_join, because that sends the table out and the tables carry BIOS and card
  // values per seat.
  store_join_block(seat, block);
  finish_join(before, &room, seat, held != seat, from);
}

// The older join has just a name and an optional proof. With no id in the message, one is
// formatted from the sender's socket address, which lets a repeated join from that address find
// its seat again.
void host_join1(const char* body, const vask_sockaddr_in& from) {
  Lines in{body};
  std::string name, password;
  if (!in.next(&name, true)) return;
  if (!in.next(&password, true)) password.clear();
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return;
  // The older join names no player: its proof is over the challenge alone.
  if (!ae_np_lan_proof_ok(room.password, room.challenge, "", password)) {
    refuse_password(room, from);
    return;
  }
  const AeLanLobbyState before = room;
  char id[kAeLanLegacyIdBytes];
  ae_np_lan_format_legacy_id(id, sizeof id, from);
  const int held = ae_np_lan_find_slot_by_id(room, id);
  const int seat = ae_np_lan_seat_guest(&room, id, name.c_str());
  if (seat < 0 || seat >= kAeLanMaxSeats) {
    ae_np_lan_udp_sendto(from, kAeLanErrFull);
    return;
  }
  // This join has no capability block, so BIOS choices stored for the seat by a previous occupant
  // must not be taken for this guest's.
  ae_np_lan_clear_slot_bios(seat);
  finish_join(before, &room, seat, held != seat, from);
}

// Settles a guest's wish to change seats in one of three ways: an empty seat is taken at once, the
// host's seat raises a question in this launcher, and another guest's seat has the question
// forwarded to that guest. The mover must write from the address stored for its seat.
void host_seat_move(const char* body, const vask_sockaddr_in& from) {
  Lines in{body};
  std::string id;
  int wanted = -1;
  if (!in.next(&id)) return;
  std::string wanted_text;
  if (!in.next(&wanted_text, true)) return;
  wanted = std::atoi(wanted_text.c_str());
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return;
  const int seat = ae_np_lan_find_slot_by_id(room, id.c_str());
  // Both bounds on wanted are needed: room.seats for the table as it stands, kAeLanMaxSeats for
  // the fixed arrays.
  if (seat < 0 || !from_seat(seat, from) || wanted < 0 || wanted >= room.seats || wanted >= kAeLanMaxSeats ||
      wanted == seat)
    return;
  if (room.seat_names[wanted].empty()) {
    ae_np_lan_swap_seats(seat, wanted);
  } else if (wanted == room.host_slot) {
    // The host's seat belongs to the player at this launcher, so the question is left in
    // g_lnch_lan_swap instead of being sent. A later request replaces one still waiting.
    g_lnch_lan_swap.pending = 1;
    std::snprintf(g_lnch_lan_swap.requester_id, sizeof g_lnch_lan_swap.requester_id, "%s", id.c_str());
    std::snprintf(g_lnch_lan_swap.requester_name, sizeof g_lnch_lan_swap.requester_name, "%s",
                  room.seat_names[seat].c_str());
    g_lnch_lan_swap.requester_seat = seat;
  } else if (g_lnch_lan_peer_ok[wanted]) {
    char msg[kAeLanSwapAskBytes];
    ae_np_lan_format_swap_ask(msg, sizeof msg, id.c_str(), room.seat_names[seat].c_str(), seat);
    ae_np_lan_udp_sendto(g_lnch_lan_peers[wanted], msg);
  }
}

// Takes a guest's answer to a forwarded swap question. It must come from the answering seat's own
// address; an unknown answerer gives a negative seat, which from_seat refuses.
void host_swap_answer(const char* body, const vask_sockaddr_in& from) {
  Lines in{body};
  std::string answerer, requester, accept;
  if (!in.next(&answerer) || !in.next(&requester) || !in.next(&accept, true)) return;
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return;
  if (!from_seat(ae_np_lan_find_slot_by_id(room, answerer.c_str()), from)) return;
  ae_np_lan_host_seat_answer(answerer.c_str(), requester.c_str(), std::atoi(accept.c_str()) != 0);
}

// A chat text as a request carries it: carriage returns as blanks, other
// control bytes dropped, at most 255 bytes; then as every stored text
// (C1 controls as blanks, bidirectional controls dropped).
std::string clean_request_text(const std::string& text) {
  std::string out;
  // Bytes are taken as unsigned so that UTF-8 bytes from 0x80 up pass the test below; as signed
  // values they would fall under 0x20 and be dropped. "a\r\tb" becomes "a b": the return turns
  // into a blank and the tab goes.
  for (unsigned char c : text) {
    if (out.size() >= 255) break;
    if (c == '\r') out.push_back(' ');
    else if (c >= 0x20) out.push_back(char(c));
  }
  return ae_np_lan_clean_text(out);
}

void host_chat_request(const char* body, const vask_sockaddr_in& from) {
  Lines in{body};
  std::string id, text;
  if (!in.next(&id)) return;
  if (!in.next(&text, true)) return;
  const std::string clean = clean_request_text(text);
  // Tested after cleaning, so a text made of nothing but control bytes is dropped too.
  if (clean.empty()) return;
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return;
  const int seat = ae_np_lan_find_slot_by_id(room, id.c_str());
  if (seat < 0 || !from_seat(seat, from)) return;
  // The name comes from the room's seat table, as the request holds just an id and the text.
  ae_np_lan_chat_push(id.c_str(), room.seat_names[seat].c_str(), clean.c_str(), 0);
  char msg[kAeLanChatBytes];
  ae_np_lan_format_chat(msg, sizeof msg, id.c_str(), room.seat_names[seat].c_str(), clean.c_str());
  // Goes to every seat with a stored address, the sender's included, so the sender receives its
  // own line back from the host.
  for (int s = 0; s < kAeLanMaxSeats; ++s)
    if (g_lnch_lan_peer_ok[s]) ae_np_lan_udp_sendto(g_lnch_lan_peers[s], msg);
}

void host_memcard(const char* body, const vask_sockaddr_in& from) {
  Lines in{body};
  std::string id, has, share;
  if (!in.next(&id) || !in.next(&has) || !in.next(&share, true)) return;
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return;
  const int seat = ae_np_lan_find_slot_by_id(room, id.c_str());
  // The host's own card record is not set over the network, hence the host seat is refused here.
  if (seat < 0 || seat == room.host_slot || !from_seat(seat, from)) return;
  g_lnch_lan_slot_memcard[seat] = {1, std::atoi(has.c_str()) != 0, std::atoi(share.c_str()) != 0};
  // The table sent back shows the guest what the host now holds. adopt() repeats the offer while
  // the two differ, so a lost datagram is made good by a later table.
  ae_np_lan_send_update_to_peers(room);
}

// Frees a guest's seat. The leaver is found by id or by name, depending on the message; an empty
// line means the first occupied seat other than the host's. Whichever way it was found, the seat
// is given up only to a request from its stored address.
void host_leave(const char* body, bool by_id, const vask_sockaddr_in& from) {
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return;
  Lines in{body};
  std::string who;
  in.next(&who, true);
  int seat = -1;
  if (who.empty()) {
    for (int i = 0; i < room.seats && i < kAeLanMaxSeats && seat < 0; ++i)
      if (i != room.host_slot && !room.seat_names[i].empty()) seat = i;
  } else if (by_id) {
    seat = ae_np_lan_find_slot_by_id(room, who.c_str());
    // The host cannot leave its own room through a message, so its id counts as not found.
    if (seat == room.host_slot) seat = -1;
  } else {
    seat = ae_np_lan_find_guest_slot_by_name(room, who.c_str());
  }
  if (seat >= 0 && !from_seat(seat, from)) return;
  std::string name;
  if (seat >= 0 && seat < kAeLanMaxSeats) {
    // Copied before the seat is cleared, as the announcement at the end still needs the name.
    name = room.seat_names[seat];
    room.seat_names[seat].clear();
    room.seat_ids[seat].clear();
    ae_np_lan_clear_slot_bios(seat);
  }
  room.started = false;
  ae_np_lan_sync_legacy_names(&room);
  if (!ae_np_write_lan_state(room)) return;
  // Dropped once the file has the seat free, and before the table and the announcement go out.
  if (seat >= 0) g_lnch_lan_peer_ok[seat] = 0;
  ae_np_lan_send_update_to_peers(room);
  if (!name.empty()) ae_np_lan_chat_announce(name.c_str(), "has left.");
}

void host_datagram(const char* text, const vask_sockaddr_in& from) {
  // Every datagram from a seat's own address shows that guest is alive.
  for (int s = 0; s < kAeLanMaxSeats; ++s)
    if (g_lnch_lan_peer_ok[s] && vask_sockaddr_same(g_lnch_lan_peers[s], from)) s_seat_heard_ms[s] = now_ms();
  // The token must be the whole first line, closed by "\n", so the order of the tests below does
  // not matter and body points at valid text, possibly empty.
  auto is = [text](const char* token, const char** body) {
    const size_t n = std::strlen(token);
    if (std::strncmp(text, token, n) != 0 || text[n] != '\n') return false;
    *body = text + n + 1;
    return true;
  };
  const char* body = nullptr;
  if (is("ZENU1 PING", &body)) {
    ae_np_lan_udp_sendto(from, kAeLanPong);
  } else if (is("ZENU1 BROWSE", &body)) {
    AeLanLobbyState room;
    if (ae_np_read_lan_state(&room) && !room.started) send_beacon(room, from);
  } else if (is("ZENU3 JOIN", &body)) {
    host_join3(body, from);
  } else if (is("ZENU1 JOIN", &body)) {
    host_join1(body, from);
  } else if (is("ZENU5 SEATMOVE", &body)) {
    host_seat_move(body, from);
  } else if (is("ZENU5 SWAPANS", &body)) {
    host_swap_answer(body, from);
  } else if (is("ZENU5 CHATREQ", &body)) {
    host_chat_request(body, from);
  } else if (is("ZENU5 MEMCARD", &body)) {
    host_memcard(body, from);
  } else if (is("ZENU3 LEAVE", &body)) {
    host_leave(body, true, from);
  } else if (is("ZENU1 LEAVE", &body)) {
    host_leave(body, false, from);
  }
}

// One round of the host: read the room, open the socket if needed, announce, then answer what has
// arrived. Without a readable state file nothing happens, and a socket that cannot be opened is
// tried again on the next call.
void host_pump() {
  AeLanLobbyState room;
  if (!ae_np_read_lan_state(&room)) return;
  const int port = ae_np_lan_endpoint_port(room.host_endpoint.c_str());
  if (!vask_os_socket_valid(g_lnch_lan_udp) && !ae_np_lan_udp_ensure(true, port)) return;
  const uint32_t now = now_ms();
  // A started room is not announced, just as it gives no answer to BROWSE. The tick difference is
  // unsigned and so survives a wrap: from 100 ms before the wrap to 100 ms after it gives 200.
  if (!room.started &&
      (g_lnch_lan_beacon_announce_ms == 0 || now - g_lnch_lan_beacon_announce_ms >= kAeLanBeaconEveryMs)) {
    // 0 stands for "not announced yet", so a tick of exactly 0 is stored as 1.
    g_lnch_lan_beacon_announce_ms = now ? now : 1;
    vask_os_setsockopt_broadcast(g_lnch_lan_udp, 1);
    send_beacon(room, plat_sockaddr_in_make(0xFFFFFFFFu, uint16_t(port)));
  }
  static char buf[kAeLanRecvBytes];
  // The limit keeps a flood of datagrams from holding the launcher's thread; the rest waits for
  // the next call.
  for (int i = 0; i < kAeLanPumpMaxDatagrams && vask_os_socket_valid(g_lnch_lan_udp); ++i) {
    vask_sockaddr_in from{};
    int would_block = 0;
    // One byte is held back for the terminator, since the handlers treat the datagram as a C
    // string.
    const int n = vask_os_recvfrom(g_lnch_lan_udp, buf, sizeof buf - 1, &from, &would_block);
    if (n < 0) {
      if (would_block) break;
      continue;  // an error report of an earlier send (an unreachable guest)
    }
    buf[n] = 0;
    trace_receive(buf, from);
    host_datagram(buf, from);
  }
}

// ---- guest -----------------------------------------------------------------

// The guest lost its seat: out of the room, the copy kept.
void lose_seat() {
  // Clearing the joined flag ends guest_pump's receive loop and keeps ae_np_lan_udp_pump from
  // entering it again.
  g_lnch_joined_lan = false;
  g_lnch_remote_lan = false;
  g_lnch_lan_endpoint.clear();
  g_lnch_lan_my_slot = -1;
  ae_np_lan_udp_close();
}

// Unlike lose_seat, this also resets the room copy, and with it the password and challenge that
// the join proof is made from.
void kicked() {
  g_lnch_joined_lan = false;
  g_lnch_remote_lan = false;
  g_lnch_lan_endpoint.clear();
  g_lnch_remote_lan_state = AeLanLobbyState();
  ae_np_lan_udp_close();
}

// The new room copy is in place: the guest's seat by its id, then (for the
// tables with seat records) the local seat's records refreshed and, with a
// card table, the card offer sent again when the host's view of it is off.
void adopt(AeLanLobbyState* room, bool refresh, bool card_check) {
  // The tables carry no endpoint, so the one this guest joined by is put in.
  room->host_endpoint = g_lnch_lan_endpoint;
  g_lnch_remote_lan_state = *room;
  const int seat = ae_np_lan_find_slot_by_id(*room, ae_np_lan_local_player_id());
  if (seat < 0) {
    lose_seat();
    return;
  }
  g_lnch_lan_my_slot = seat;
  if (!refresh) return;
  // Taken before the local records are refreshed: at this point the entry holds what the host's
  // table said, which is the value the offer must be compared with.
  const AeLanSlotMemcard sent = g_lnch_lan_slot_memcard[seat];
  ae_np_lan_sync_local_slot_bios();
  ae_np_lan_sync_local_slot_memcard();
  // For example, a table that lists no card for this seat while the offer says there is one leads
  // to a new offer; once a table agrees, nothing more is sent.
  if (card_check && g_lnch_memcard_offer.valid &&
      (!sent.known || sent.has_card != g_lnch_memcard_offer.has_card || sent.share != g_lnch_memcard_offer.share))
    ae_np_lan_send_memcard_offer_to_host();
}

// Reads the tables that carry seat records. Version 5 has five header numbers and seven numbers
// per seat, version 4 has four and four; the extra ones are the card setting and each seat's three
// card values.
void guest_update(int version, const char* body) {
  Lines in{body};
  int seats, host, started, session, card_setting = 0;
  if (!in.number(&seats) || !in.number(&host) || !in.number(&started) || !in.number(&session)) return;
  if (version == 5 && !in.number(&card_setting)) return;
  // Works on a copy, so a table that breaks off does not replace the room, and what the table does
  // not carry, such as password and challenge, is kept.
  AeLanLobbyState room = g_lnch_remote_lan_state;
  seat_table_header(&room, seats, host, started, session);
  for (int i = 0; i < kAeLanMaxSeats; ++i) {
    g_lnch_lan_slot_bios[i] = {0, 1, 1, 0, 0};
    if (version == 5) g_lnch_lan_slot_memcard[i] = {};
  }
  const int numbers = version == 5 ? 7 : 4;
  for (int i = 0; i < room.seats; ++i) {
    std::string id, name;
    int v[7] = {};
    if (!in.next(&id) || !in.next(&name)) return;
    for (int k = 0; k < numbers; ++k)
      if (!in.number(&v[k])) return;
    room.seat_ids[i] = id;
    room.seat_names[i] = name;
    // v[0] says whether the seat's BIOS choices are known; v[1] to v[3] are the preference and the
    // two abilities. The table has no CRC, hence the 0.
    if (v[0]) ae_np_lan_store_slot_bios(i, v[1], v[2], v[3], 0);
    if (version == 5 && v[4]) g_lnch_lan_slot_memcard[i] = {1, v[5] != 0, v[6] != 0};
  }
  if (version == 5) g_lnch_lan_guest_memcard_allow = card_setting != 0;
  ae_np_lan_sync_legacy_names(&room);
  adopt(&room, true, version == 5);
}

// Starts the match from a body of session, input delay, prediction, rollback, BIOS name, card flag
// and CRC. Lines may be missing from the end, and settings not reached keep their values.
// "7\n30\n1\n1" gives session 7, delay 20 and prediction 2 after clamping, and rollback on.
void guest_start(const char* body) {
  Lines in{body};
  AeLanLobbyState& room = g_lnch_remote_lan_state;
  room.started = true;
  std::string line;
  if (!in.next(&line, true)) return;
  const int session = std::atoi(line.c_str());
  // Session 0 keeps the session already known.
  if (session) {
    g_lnch_lan_session_id = session;
    room.session_id = uint32_t(session);
  }
  // Reset first, so a start without a card line means no guest card.
  g_lnch_lan_guest_memcard_active = 0;
  std::string bios_name, crc_text;
  bool have_bios = false;
  for (int k = 0; k < 6 && in.next(&line, true) && !line.empty(); ++k) {
    const int v = std::atoi(line.c_str());
    if (k == 0) g_lnch_lobby_input_delay = clamp_int(v, 2, 20);
    else if (k == 1) g_lnch_lobby_input_prediction = clamp_int(v, 2, 16);
    else if (k == 2) g_lnch_rollback = v != 0;
    else if (k == 3) bios_name = line, have_bios = true;
    else if (k == 4) g_lnch_lan_guest_memcard_active = v != 0;
    else crc_text = line;
  }
  if (have_bios && !bios_name.empty())
    ae_np_set_session_bios_token(bios_name.c_str(), netplay_bios_parse_crc(crc_text.c_str()));
  else
    ae_np_set_session_bios_token("openbios", 0);
  PsxLobbyMatchCaps caps;
  // The plan's BIOS replaces the one from the lines above, but just when the plan came with this
  // session. After a plan for session 7, a plain start of session 8 does not use it, though its
  // text is still in the room copy.
  if (g_lnch_lan_start_plan_session == int(room.session_id) && !room.match_caps_text.empty() &&
      psx_lobby_decode_match_caps(room.match_caps_text.c_str(), &caps) && caps.session_bios[0])
    ae_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
}

void guest_datagram(const char* text) {
  auto is = [text](const char* token, const char** body) {
    const size_t n = std::strlen(token);
    // Unlike the host's test, the end of the text may close the token too, so a message without a
    // body is recognised; body is then an empty string.
    if (std::strncmp(text, token, n) != 0 || (text[n] != '\n' && text[n] != 0)) return false;
    *body = text[n] ? text + n + 1 : text + n;
    return true;
  };
  const char* body = nullptr;
  if (g_netplay_content_negotiation && is("ZENU6 MODS", &body)) {
    const char* caps_text = after_breaks(body, 1);
    PsxLobbyMatchCaps caps;
    std::memset(&caps, 0, sizeof caps);
    // Stored after a successful decode only, so a garbled text does not displace the last good
    // one.
    if (caps_text && psx_lobby_decode_match_caps(caps_text, &caps)) {
      g_lnch_remote_lan_state.match_caps_text = caps_text;
      psx_lobby_set_local_match_caps(&caps);
    }
  } else if (is("ZENU5 SWAPASK", &body)) {
    Lines in{body};
    std::string id, name, seat;
    if (!in.next(&id) || !in.next(&name) || !in.next(&seat, true)) return;
    g_lnch_lan_swap.pending = 1;
    std::snprintf(g_lnch_lan_swap.requester_id, sizeof g_lnch_lan_swap.requester_id, "%s", id.c_str());
    std::snprintf(g_lnch_lan_swap.requester_name, sizeof g_lnch_lan_swap.requester_name, "%s", name.c_str());
    g_lnch_lan_swap.requester_seat = std::atoi(seat.c_str());
  } else if (is("ZENU5 SWAPRES", &body)) {
    g_lnch_lan_swap.result = std::atoi(body) != 0 ? 2 : -1;
  } else if (is("ZENU5 CHAT", &body)) {
    Lines in{body};
    std::string id, name, chat;
    if (!in.next(&id) || !in.next(&name) || !in.next(&chat, true) || chat.empty()) return;
    ae_np_lan_chat_push(id.c_str(), name.c_str(), chat.c_str(), name.empty() ? 1 : 0);
  } else if (is("ZENU5 UPDATE", &body)) {
    guest_update(5, body);
  } else if (is("ZENU4 UPDATE", &body)) {
    guest_update(4, body);
  } else if (is("ZENU3 UPDATE", &body)) {
    AeLanLobbyState room = g_lnch_remote_lan_state;
    // This table has names and ids but no BIOS or card values, so adopt() is told to leave those
    // records alone.
    if (ae_np_lan_parse_zenu3_update(body, &room) == 0) adopt(&room, false, false);
  } else if (is("ZENU2 UPDATE", &body)) {
    // This table has no ids, and reading it empties the stored ones, so adopt() could not find the
    // seat. The guest keeps its seat while somebody is in it, and otherwise looks for its display
    // name.
    AeLanLobbyState room = g_lnch_remote_lan_state;
    if (ae_np_lan_parse_zenu2_update(body, &room) != 0) return;
    room.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = room;
    const int mine = g_lnch_lan_my_slot;
    if (mine >= 0 && mine < room.seats && !room.seat_names[mine].empty()) return;
    const char* me = psx_lobby_display_name();
    const int seat = ae_np_lan_find_guest_slot_by_name(room, me && me[0] ? me : "Player");
    if (seat < 0) lose_seat();
    else g_lnch_lan_my_slot = seat;
  } else if (is("ZENU1 UPDATE", &body)) {
    AeLanLobbyState room = g_lnch_remote_lan_state;
    if (ae_np_lan_parse_zenu1_update(body, &room) != 0) return;
    room.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = room;
    const char* me = psx_lobby_display_name();
    // The room has two seats here, so the guest sits opposite the host: host in 0 means seat 1,
    // host in 1 means seat 0.
    if (room.guest_name == (me && me[0] ? me : "Player")) g_lnch_lan_my_slot = room.host_slot == 0 ? 1 : 0;
    else lose_seat();
  } else if (g_netplay_content_negotiation && is("ZENU6 START", &body)) {
    // Six lines precede the caps text. If it is missing or cannot be decoded the start is ignored
    // as a whole, since the match would lack the host's settings.
    const char* caps_text = after_breaks(body, 6);
    PsxLobbyMatchCaps caps;
    if (!caps_text || !psx_lobby_decode_match_caps(caps_text, &caps)) return;
    g_lnch_remote_lan_state.match_caps_text = caps_text;
    psx_lobby_set_local_match_caps(&caps);
    // Must be set before guest_start, which compares it with the session to decide whether the
    // plan's BIOS applies.
    g_lnch_lan_start_plan_session = std::atoi(body);
    guest_start(body);
  } else if (is("ZENU1 START", &body)) {
    guest_start(body);
  } else if (is("ZENU1 ROOM", &body)) {
    Lines in{body};
    std::string challenge;
    // The next join pulse computes its proof from this value.
    if (in.next(&challenge, true) && !challenge.empty()) g_lnch_remote_lan_state.challenge = challenge;
  } else if (is("ZENU1 KICK", &body) || is("ZENU1 ERR", &body)) {
    kicked();
  }
}

void guest_pump() {
  if (!vask_os_socket_valid(g_lnch_lan_udp) && !ae_np_lan_udp_ensure(false, 0)) return;
  char host[64];
  uint32_t host_addr = 0;
  // Without a usable host address the guest sends nothing and drops whatever arrives.
  const bool have_host =
      ae_np_lan_endpoint_host(g_lnch_lan_endpoint.c_str(), host) && plat_ipv4_parse(host, &host_addr) == 0;
  const vask_sockaddr_in host_sa =
      plat_sockaddr_in_make(host_addr, uint16_t(ae_np_lan_endpoint_port(g_lnch_lan_endpoint.c_str())));
  const uint32_t now = now_ms();
  // The pulse is the join request, its retry and the sign of life in one: the host refreshes the
  // seat's tick on it and answers with the current table.
  if (now - g_lnch_lan_join_pulse_ms >= kAeLanJoinPulseMs) {
    g_lnch_lan_join_pulse_ms = now;
    if (have_host) {
      char join[kAeLanJoinBytes];
      const AeLanLobbyState& r = g_lnch_remote_lan_state;
      // Computed anew for each pulse, because the challenge may have arrived or changed since the
      // last one.
      ae_np_lan_format_join(join, ae_np_lan_join_proof(r.password, r.challenge, ae_np_lan_local_player_id()).c_str());
      ae_np_lan_udp_sendto(host_sa, join);
    }
  }
  static char buf[kAeLanRecvBytes];
  // The joined flag is tested on every pass because a table or a kick handled inside the loop can
  // end the membership and close the socket.
  for (int i = 0; i < kAeLanPumpMaxDatagrams && g_lnch_joined_lan && vask_os_socket_valid(g_lnch_lan_udp); ++i) {
    vask_sockaddr_in from{};
    int would_block = 0;
    const int n = vask_os_recvfrom(g_lnch_lan_udp, buf, sizeof buf - 1, &from, &would_block);
    if (n < 0) {
      if (would_block) break;
      continue;
    }
    buf[n] = 0;
    trace_receive(buf, from);
    if (!have_host || !vask_sockaddr_same(from, host_sa)) continue;  // only the host speaks to a guest
    guest_datagram(buf);
  }
}

}  // namespace

// Returns 0 or -1. A failure after the header can leave the room half filled, which is why
// guest_datagram hands in a copy and keeps it only on success.
int ae_np_lan_parse_zenu3_update(const char* text, AeLanLobbyState* room) {
  if (!text || !room) return -1;
  Lines in{text};
  if (!header4(&in, room)) return -1;
  for (int i = 0; i < room->seats; ++i) {
    std::string id, name;
    if (!in.next(&id)) return -1;
    // The last name may end with the text: "2\n0\n0\n5\nA\nHost\nB\nGuest" is a complete table
    // with two seats, host in seat 0 and session 5.
    if (!in.next(&name, i == room->seats - 1)) return -1;
    room->seat_ids[i] = id;
    room->seat_names[i] = name;
  }
  ae_np_lan_sync_legacy_names(room);
  return 0;
}

// Same header and same rules as the ZENU3 table, but with one name line per seat, so the ids stay
// empty.
int ae_np_lan_parse_zenu2_update(const char* text, AeLanLobbyState* room) {
  if (!text || !room) return -1;
  Lines in{text};
  if (!header4(&in, room)) return -1;
  for (int i = 0; i < room->seats; ++i) {
    std::string name;
    if (!in.next(&name, i == room->seats - 1)) return -1;
    room->seat_names[i] = name;
  }
  ae_np_lan_sync_legacy_names(room);
  return 0;
}

int ae_np_lan_parse_zenu1_update(const char* text, AeLanLobbyState* room) {
  if (!text || !room) return -1;
  Lines in{text};
  std::string host_name, guest_name;
  int host = 0, started = 0;
  if (!in.next(&host_name) || !in.next(&guest_name) || !in.number(&host)) return -1;
  std::string started_text;
  if (!in.next(&started_text, true)) return -1;
  started = std::atoi(started_text.c_str());
  // The oldest table gives neither seat count nor session: two seats are assumed and the room's
  // session is passed back in to keep it.
  seat_table_header(room, 2, host, started, int(room->session_id));
  room->seat_names[room->host_slot] = host_name;
  // The header has forced host_slot to 0 or 1, so 1 - host_slot is the other seat. With host 1,
  // the host's name goes to seat 1 and the guest's to seat 0.
  room->seat_names[1 - room->host_slot] = guest_name;
  ae_np_lan_sync_legacy_names(room);
  return 0;
}


// To be called regularly from the launcher thread, as beacons, pulses and answers all happen
// inside it. Hosting takes precedence over a joined room.
void ae_np_lan_udp_pump() {
  if (g_lnch_hosting_lan) host_pump();
  else if (g_lnch_joined_lan && g_lnch_remote_lan) guest_pump();
}
