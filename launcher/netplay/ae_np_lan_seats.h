// LAN seating: the player id that names a launcher in a LAN room, seating a
// joining guest, display names unique within the room, seat moves and
// swaps with the consent of the seat's owner, the per-seat BIOS and
// memory-card records the host gathers for the match, and the room's chat
// ring.
//
// Seating, swaps and the seat tables run on the host over the room in the
// state file (ae_np_lan_state.h); ids, chat and the local seat's records on
// either side. The messages that carry them are ae_np_lan_udp.h's.
//
// Invariants: a seat holds an id exactly when it holds a name; the host's
// seat is never given to a guest; names are compared exactly (case
// counts), and no two seats carry the same name once seated here. The seat
// tables are indexed by seat 0..7 and move with the seat when seats swap.
// Launcher thread only.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/netplay/ae_np_lan_state.h"

constexpr int kAeLanChatEntries = 64;

// A seat's BIOS capabilities as its player reported them.
struct AeLanSlotBios {
  int32_t known;            // the player reported them
  int32_t prefer_openbios;  // 1 the replacement BIOS, 0 the retail one
  int32_t can_openbios;
  int32_t can_scph1001;     // a validated retail BIOS dump
  uint32_t retail_crc;      // its CRC, 0 when none
};
// A seat's memory-card offer.
struct AeLanSlotMemcard {
  int32_t known;
  int32_t has_card;
  int32_t share;
};
// A seat-swap question waiting for the local player, and the result of the
// local player's own request (0 none, 2 swapped, -1 refused). The
// launcher reads and clears it.
struct AeLanSwap {
  uint8_t pending;
  char requester_id[48];
  char requester_name[64];
  int requester_seat;
  int result;
};
struct AeLanChatEntry {
  char sender_id[48];
  char sender_name[64];
  char text[256];
  int system;  // a notice of the host (joins, leaves, kicks), not a player's line
};

extern AeLanSlotBios g_lnch_lan_slot_bios[kAeLanMaxSeats];
extern AeLanSlotMemcard g_lnch_lan_slot_memcard[kAeLanMaxSeats];
extern AeLanSwap g_lnch_lan_swap;
// The chat ring, oldest first from the head; entry i (0 = oldest) has the
// running number g_lnch_lan_chat_seq_base + i.
extern AeLanChatEntry g_lnch_lan_chat[kAeLanChatEntries];
extern int g_lnch_lan_chat_head;
extern int g_lnch_lan_chat_count;
extern uint32_t g_lnch_lan_chat_seq;       // entries ever added
extern uint32_t g_lnch_lan_chat_seq_base;  // entries dropped from the front

// The local player id, made on first use and kept for the process: the
// lobby client's player id when it has one, else 36 characters
// (8-4-4-4-12 hex digits) from 16 bytes of the system's random source.
const char* ae_np_lan_local_player_id();
// Tests: the next call makes a new id (a forked process stands for another
// launcher).
void ae_np_lan_forget_player_id_for_test();
// The first seat 0..seats - 1 holding exactly this id; -1 (also for a null
// or empty id, which would match a free seat).
int ae_np_lan_find_slot_by_id(const AeLanLobbyState& room, const char* id);
// The first seat other than the host's holding exactly this name, or -1.
int ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState& room, const char* name);
// Seats a joining guest: the seat it already holds (its name made unique
// again), else the first free seat other than the host's, storing id and
// unique name. -1 for an empty id, the host's own id or a full room.
int ae_np_lan_seat_guest(AeLanLobbyState* room, const char* id, const char* name);
// The name to store for a seat: the wanted name ("Player" when empty), or
// "name (2)", "name (3)", ... up to 64 when another seat than ignore_seat
// (-1: none) carries it.
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& room, const char* wanted, int ignore_seat);
// Host: exchanges two seats of the room in the state file (names, ids, the
// host seat, peer addresses and flags, BIOS and card records), clears
// started, writes the file and sends the seat table. False for seats out of
// range or equal, an unreadable room or a failed write.
bool ae_np_lan_swap_seats(int seat_a, int seat_b);
// Host: the owner of a seat (answerer) accepted or refused the requester's
// swap. A host requester finds the outcome in g_lnch_lan_swap.result; a
// guest requester is sent "ZENU5 SWAPRES".
void ae_np_lan_host_seat_answer(const char* answerer_id, const char* requester_id, int accept);
// Stores a seat's BIOS report (seats outside 0..7 ignored), normalised: a
// CRC only with the retail BIOS, the replacement BIOS when neither is
// given.
void ae_np_lan_store_slot_bios(int seat, int prefer_openbios, int can_openbios, int can_scph1001, uint32_t crc);
// Resets a seat's BIOS record to {0, 1, 1, 0, 0} and its card record to
// zeros.
void ae_np_lan_clear_slot_bios(int seat);
// Copy the local player's BIOS offer (the lobby client's) and memory-card
// offer into the local seat's records: the room's host seat when hosting
// (nothing when the file cannot be read), else g_lnch_lan_my_slot.
void ae_np_lan_sync_local_slot_bios();
void ae_np_lan_sync_local_slot_memcard();
// Adds a line to the chat ring (the oldest goes when it holds 64); texts
// are cut to their fields with control bytes as spaces, and a player's
// line (system 0) passes through the chat filter.
void ae_np_lan_chat_push(const char* sender_id, const char* sender_name, const char* text, int system);
// Host: "name words" as a notice in the ring, relayed to every seat with
// its peer flag set.
void ae_np_lan_chat_announce(const char* name, const char* words);
