// LAN seating, seat records and the chat ring (see ae_np_lan_seats.h).
#include "launcher/netplay/ae_np_lan_seats.h"

#include <cstdio>
#include <cstring>

#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_offers.h"
#include "net/lobby/lobby_caps.h"
#include "net/lobby/lobby_chat.h"
#include "net/lobby/lobby_json.h"
#include "net/vask/vask_chat_filter.h"
#include "net/vask/vask_platform.h"

// Each row starts as the record of a seat that has reported nothing, with the same values
// ae_np_lan_clear_slot_bios writes: not known, replacement BIOS preferred and runnable, no retail
// dump, no CRC. Plain zeros would instead describe a player who can run neither BIOS.
AeLanSlotBios g_lnch_lan_slot_bios[kAeLanMaxSeats] = {
    {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0},
    {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0},
};
AeLanSlotMemcard g_lnch_lan_slot_memcard[kAeLanMaxSeats] = {};
AeLanSwap g_lnch_lan_swap = {};
AeLanChatEntry g_lnch_lan_chat[kAeLanChatEntries] = {};
// Head, count and the two running numbers change together in ae_np_lan_chat_push, which keeps seq
// equal to seq_base + count. After 70 lines in the 64-entry ring: head 6, count 64, seq_base 6,
// seq 70.
int g_lnch_lan_chat_head = 0;
int g_lnch_lan_chat_count = 0;
uint32_t g_lnch_lan_chat_seq = 0;
uint32_t g_lnch_lan_chat_seq_base = 0;

namespace {

constexpr size_t kNameCandidateChars = 95;  // "name (n)" is formatted into at most this many

// An empty first byte means no id has been made yet. The generated form needs 37 of the 40 bytes
// with its terminator; a lobby id that is longer is cut to fit.
char s_player_id[40];

// Copies a text into a fixed field: cut on a character boundary, control
// bytes as spaces.
void put(const char* text, char* field, size_t size) { json_copy_text(text, text ? std::strlen(text) : 0, field, size); }

// The ignored seat lets a player be renamed without colliding with the name that seat already
// holds.
bool seat_carries(const AeLanLobbyState& r, const std::string& name, int ignore) {
  // The seat count may come from a record that has not been clamped yet, so the loop also stops at
  // the table size.
  for (int i = 0; i < r.seats && i < kAeLanMaxSeats; i++)
    if (i != ignore && r.seat_names[i] == name) return true;
  return false;
}

// The local seat: the room's host seat when hosting, else the guest's own.
int local_seat() {
  // While hosting, the seat is read from the state file on each call, because a swap can move the
  // host to another seat.
  if (g_lnch_hosting_lan) {
    AeLanLobbyState r;
    if (!ae_np_read_lan_state(&r)) return -1;
    return r.host_slot;
  }
  return g_lnch_lan_my_slot;
}

template <typename T>
void swap_values(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

}  // namespace

void ae_np_lan_forget_player_id_for_test() { s_player_id[0] = 0; }

const char* ae_np_lan_local_player_id() {
  // The first id chosen wins for the whole process. A lobby id that turns up later is not adopted,
  // so seats already stored under this id keep matching it.
  if (s_player_id[0]) return s_player_id;
  const char* lobby = psx_lobby_player_id();
  if (lobby && lobby[0]) {
    put(lobby, s_player_id, sizeof s_player_id);
    return s_player_id;
  }
  // The system's random source, not a clock-seeded generator: two
  // launchers started in the same millisecond must not share an id.
  uint8_t b[16] = {};
  if (vask_os_random_bytes(b, sizeof b) != 0) {
    // No random source: the clock and the process still tell two
    // launchers apart in practice.
    uint64_t state = vask_os_monotonic_ms() ^ (vask_os_wall_ms() << 17) ^ (uint64_t(uintptr_t(&b)) << 32);
    for (uint8_t& v : b) {
      state = state * 6364136223846793005ull + 1;
      v = uint8_t(state >> 56);
    }
  }
  std::snprintf(s_player_id, sizeof s_player_id,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4],
                b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s_player_id;
}

int ae_np_lan_find_slot_by_id(const AeLanLobbyState& room, const char* id) {
  if (!id || !id[0]) return -1;
  for (int i = 0; i < room.seats && i < kAeLanMaxSeats; i++)
    if (room.seat_ids[i] == id) return i;
  return -1;
}

int ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState& room, const char* name) {
  if (!name) return -1;
  // The host's seat is skipped, so a search for a guest cannot end on a host of the same name.
  for (int i = 0; i < room.seats && i < kAeLanMaxSeats; i++)
    if (i != room.host_slot && room.seat_names[i] == name) return i;
  return -1;
}

std::string ae_np_lan_unique_display_name(const AeLanLobbyState& room, const char* wanted, int ignore_seat) {
  // Cleaning comes before the comparison because the state file holds cleaned names; a raw name
  // could look unique here and equal another once stored.
  std::string base = ae_np_lan_clean_text(wanted && wanted[0] ? wanted : "Player");
  if (!seat_carries(room, base, ignore_seat)) return base;
  // With at most eight seats, no more than eight of these 63 differing candidates can be taken, so
  // a free one turns up by " (10)" at the latest.
  for (int n = 2; n <= 64; n++) {
    char suffix[8];
    const int suffix_len = std::snprintf(suffix, sizeof suffix, " (%d)", n);
    // A long name is shortened to leave room for its number: cut at the
    // limit instead, every candidate would end the same and none would
    // ever be unique.
    size_t keep = base.size();
    if (keep + size_t(suffix_len) > kNameCandidateChars) {
      // A 100-byte name with " (2)", four bytes, keeps 91 bytes, and with " (10)" it keeps 90. The
      // loop then steps back over UTF-8 continuation bytes so that the cut does not split a
      // character.
      keep = kNameCandidateChars - size_t(suffix_len);
      while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) keep--;
    }
    const std::string candidate = base.substr(0, keep) + suffix;
    if (!seat_carries(room, candidate, ignore_seat)) return candidate;
  }
  return base;
}

// Changes only the record passed in; the caller has to write it to the state file and send the
// table. Joining again under the same id returns the same seat, so a repeated join does not use up
// a second one.
int ae_np_lan_seat_guest(AeLanLobbyState* room, const char* id, const char* name) {
  if (!room || !id || !id[0] || room->seats < 1) return -1;
  const std::string clean_id = ae_np_lan_clean_text(id);
  const int held = ae_np_lan_find_slot_by_id(*room, clean_id.c_str());
  if (held >= 0) {
    if (held == room->host_slot) return -1;
    room->seat_names[held] = ae_np_lan_unique_display_name(*room, name, held);
    return held;
  }
  for (int i = 0; i < room->seats && i < kAeLanMaxSeats; i++) {
    // A seat counts as free by its empty name, not by its id, so a seat that holds a name without
    // an id, as the older two-seat file gives, is not handed out.
    if (i == room->host_slot || !room->seat_names[i].empty()) continue;
    room->seat_ids[i] = clean_id;
    room->seat_names[i] = ae_np_lan_unique_display_name(*room, name, -1);
    return i;
  }
  return -1;
}

// Either seat may be empty, which makes the swap a plain move.
bool ae_np_lan_swap_seats(int a, int b) {
  AeLanLobbyState r;
  if (!ae_np_read_lan_state(&r) || a < 0 || b < 0) return false;
  if (a >= r.seats || b >= r.seats || a == b) return false;
  swap_values(r.seat_names[a], r.seat_names[b]);
  swap_values(r.seat_ids[a], r.seat_ids[b]);
  // The host seat follows the host's name and id. The "else" matters: with two separate tests, a
  // host moved from a to b would be moved straight back.
  if (r.host_slot == a) r.host_slot = b;
  else if (r.host_slot == b) r.host_slot = a;
  // Addresses and reports are kept in memory by seat number, so they must move with the players;
  // otherwise replies for one player would go to the other's address.
  swap_values(g_lnch_lan_peers[a], g_lnch_lan_peers[b]);
  swap_values(g_lnch_lan_peer_ok[a], g_lnch_lan_peer_ok[b]);
  swap_values(g_lnch_lan_slot_bios[a], g_lnch_lan_slot_bios[b]);
  swap_values(g_lnch_lan_slot_memcard[a], g_lnch_lan_slot_memcard[b]);
  r.started = false;
  // The write synchronises only its own copy. The record sent to the peers is this one, and its
  // first guest name may have changed with the swap.
  ae_np_lan_sync_legacy_names(&r);
  const bool written = ae_np_write_lan_state(r);
  if (written) ae_np_lan_send_update_to_peers(r);
  return written;
}

void ae_np_lan_host_seat_answer(const char* answerer_id, const char* requester_id, int accept) {
  AeLanLobbyState r;
  if (!ae_np_read_lan_state(&r)) return;
  const int answerer = ae_np_lan_find_slot_by_id(r, answerer_id);
  const int requester = ae_np_lan_find_slot_by_id(r, requester_id);
  // An unknown id gives seat -1, which ae_np_lan_swap_seats refuses, so a player who has left in
  // the meantime turns an accepted swap into a refusal.
  const bool swapped = accept && ae_np_lan_swap_seats(answerer, requester);
  if (requester_id && std::strcmp(requester_id, ae_np_lan_local_player_id()) == 0) {
    g_lnch_lan_swap.result = swapped ? 2 : -1;
    return;
  }
  // The room is read again because a successful swap has moved the requester. If it asked from
  // seat 2 for seat 1, its id and its peer address are now both at seat 1.
  AeLanLobbyState now;
  if (!ae_np_read_lan_state(&now)) return;
  const int seat = ae_np_lan_find_slot_by_id(now, requester_id);
  if (seat < 0 || seat >= kAeLanMaxSeats || !g_lnch_lan_peer_ok[seat]) return;
  char msg[kAeLanRequestBytes];
  ae_np_lan_format_swap_result(msg, sizeof msg, swapped ? 1 : 0);
  ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], msg);
}

void ae_np_lan_store_slot_bios(int seat, int prefer_openbios, int can_openbios, int can_scph1001, uint32_t crc) {
  if (seat < 0 || seat >= kAeLanMaxSeats) return;
  AeLanSlotBios& b = g_lnch_lan_slot_bios[seat];
  b.known = 1;
  b.prefer_openbios = prefer_openbios != 0;
  // Neither capability with CRC 0x1234 is stored as replacement 1, retail 0, CRC 0; retail alone
  // is stored as 0, 1 and its CRC.
  const bool ob = can_openbios != 0, retail = can_scph1001 != 0;
  // A player that names neither can still run the replacement BIOS, which
  // every launcher has; a CRC means something only with a retail dump.
  b.can_openbios = ob || !retail ? 1 : 0;
  b.can_scph1001 = retail ? 1 : 0;
  b.retail_crc = retail ? crc : 0;
}

void ae_np_lan_clear_slot_bios(int seat) {
  if (seat < 0 || seat >= kAeLanMaxSeats) return;
  g_lnch_lan_slot_bios[seat] = {0, 1, 1, 0, 0};
  g_lnch_lan_slot_memcard[seat] = {0, 0, 0};
}

void ae_np_lan_sync_local_slot_bios() {
  // The launcher's own offer (ae_np_refresh_bios_offer), else the lobby
  // client's held one.
  const PsxLobbyBiosOffer* offer = g_lnch_bios_offer.present ? &g_lnch_bios_offer : psx_lobby_bios_offer();
  // Without an offer the seat's record stays as it was; it is not reset.
  if (!offer || !offer->present) return;
  const int seat = local_seat();
  if (seat < 0 || seat >= kAeLanMaxSeats) return;
  ae_np_lan_store_slot_bios(seat, offer->prefer_openbios, offer->can_openbios, offer->can_scph1001,
                            offer->retail_crc);
}

void ae_np_lan_sync_local_slot_memcard() {
  if (!g_lnch_memcard_offer.valid) return;
  const int seat = local_seat();
  if (seat < 0 || seat >= kAeLanMaxSeats) return;
  g_lnch_lan_slot_memcard[seat] = {1, g_lnch_memcard_offer.has_card != 0, g_lnch_memcard_offer.share != 0};
}

void ae_np_lan_chat_push(const char* sender_id, const char* sender_name, const char* text, int system) {
  int slot;
  // When the ring is full, the oldest entry's place is reused and the head moves on, so the new
  // line becomes the last in order. Raising seq_base with it keeps the running numbers of the
  // remaining lines unchanged.
  if (g_lnch_lan_chat_count >= kAeLanChatEntries) {
    slot = g_lnch_lan_chat_head;
    g_lnch_lan_chat_head = (g_lnch_lan_chat_head + 1) % kAeLanChatEntries;
    g_lnch_lan_chat_seq_base++;
  } else {
    slot = (g_lnch_lan_chat_head + g_lnch_lan_chat_count) % kAeLanChatEntries;
    g_lnch_lan_chat_count++;
  }
  AeLanChatEntry& e = g_lnch_lan_chat[slot];
  std::memset(&e, 0, sizeof e);
  put(sender_id, e.sender_id, sizeof e.sender_id);
  put(sender_name, e.sender_name, sizeof e.sender_name);
  put(text, e.text, sizeof e.text);
  // The filter runs on the stored field after the cut, so it sees exactly the text that will be
  // shown.
  if (!system) vask_chat_filter_apply(e.text, sizeof e.text);
  g_lnch_lan_chat_seq++;
  e.system = system ? 1 : 0;
}

void ae_np_lan_chat_announce(const char* name, const char* words) {
  char line[224];
  std::snprintf(line, sizeof line, "%s %s", name ? name : "", words ? words : "");
  if (line[0]) ae_np_lan_chat_push("", "", line, 1);
  char msg[kAeLanChatBytes];
  // The notice travels with an empty sender id and name, the same as its entry in the host's own
  // ring.
  ae_np_lan_format_chat(msg, sizeof msg, "", "", line);
  for (int i = 0; i < kAeLanMaxSeats; i++)
    if (g_lnch_lan_peer_ok[i]) ae_np_lan_udp_sendto(g_lnch_lan_peers[i], msg);
}
