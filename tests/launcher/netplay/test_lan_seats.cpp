// LAN seating on rooms in the test's state file: unique names and re-joins,
// the first free guest seat, moves and swaps that carry the peer addresses
// and seat records along, consent answers for guest and host requesters,
// the seat BIOS and card records, the local player id and the chat ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/vask/vask_chat_filter.h"
#include "tests/launcher/netplay/lan_fixture.h"

namespace {

using lan_test::Guest;
using lan_test::LanTest;
using lan_test::tokens;

AeLanLobbyState hosted_room(int seats) {
  AeLanLobbyState r;
  r.room_name = "Room";
  r.host_endpoint = "10.0.0.1:7777";
  r.seats = seats;
  r.seat_names[0] = "Host";
  r.seat_ids[0] = ae_np_lan_local_player_id();
  return r;
}

TEST_F(LanTest, NamesAreMadeUniqueAndARejoinKeepsItsOwn) {
  AeLanLobbyState r = hosted_room(4);
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g1", "Ann"), 1);
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g2", "Ann"), 2);
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g3", "Ann"), 3);
  EXPECT_EQ(r.seat_names[1], "Ann");
  EXPECT_EQ(r.seat_names[2], "Ann (2)");
  EXPECT_EQ(r.seat_names[3], "Ann (3)");
  EXPECT_EQ(r.seat_ids[3], "g3");
  // The same id again: its own seat is ignored, so it stays Ann.
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g1", "Ann"), 1);
  EXPECT_EQ(r.seat_names[1], "Ann");
  // ... and takes a new name made unique against the others.
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g1", "Ann (2)"), 1);
  EXPECT_EQ(r.seat_names[1], "Ann (2) (2)");
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g4", "Bob"), -1) << "full";
  EXPECT_EQ(ae_np_lan_seat_guest(&r, ae_np_lan_local_player_id(), "Me"), -1) << "the host's own id";
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "", "Nobody"), -1);
  EXPECT_EQ(ae_np_lan_seat_guest(&r, nullptr, "Nobody"), -1);
  EXPECT_EQ(ae_np_lan_find_slot_by_id(r, "g3"), 3);
  EXPECT_EQ(ae_np_lan_find_slot_by_id(r, ""), -1);
  EXPECT_EQ(ae_np_lan_find_guest_slot_by_name(r, "Ann (3)"), 3);
  EXPECT_EQ(ae_np_lan_find_guest_slot_by_name(r, "Host"), -1) << "the host's seat is no guest seat";
  EXPECT_EQ(ae_np_lan_find_guest_slot_by_name(r, "ann (3)"), -1) << "case counts";
}

TEST_F(LanTest, EmptyNamesSitAsPlayerAndNewGuestsTakeTheFirstFreeSeat) {
  AeLanLobbyState r = hosted_room(4);
  r.seat_names[1] = "Taken";
  r.seat_ids[1] = "t";
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g1", ""), 2);
  EXPECT_EQ(r.seat_names[2], "Player");
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g2", nullptr), 3);
  EXPECT_EQ(r.seat_names[3], "Player (2)");
  // A name that would add a line is stored on one.
  AeLanLobbyState s = hosted_room(2);
  EXPECT_EQ(ae_np_lan_seat_guest(&s, "g\n1", "Ann\nEvil"), 1);
  EXPECT_EQ(s.seat_names[1], "Ann Evil");
  EXPECT_EQ(s.seat_ids[1], "g 1");
  // The host in seat 1: guests fill around it.
  AeLanLobbyState t;
  t.seats = 3;
  t.host_slot = 1;
  t.seat_names[1] = "Host";
  t.seat_ids[1] = "h";
  EXPECT_EQ(ae_np_lan_seat_guest(&t, "a", "A"), 0);
  EXPECT_EQ(ae_np_lan_seat_guest(&t, "b", "Host"), 2);
  EXPECT_EQ(t.seat_names[2], "Host (2)");
}

TEST_F(LanTest, LongNamesStillGetANumber) {
  AeLanLobbyState r = hosted_room(3);
  const std::string name(120, 'n');
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g1", name.c_str()), 1);
  EXPECT_EQ(ae_np_lan_seat_guest(&r, "g2", name.c_str()), 2);
  EXPECT_EQ(r.seat_names[1], name);
  EXPECT_EQ(r.seat_names[2], std::string(91, 'n') + " (2)");
  EXPECT_NE(r.seat_names[1], r.seat_names[2]);
}

// Four seats, the host in 0, a guest in 2 with its address and records.
struct MoveFixture : LanTest {
  void SetUp() override {
    LanTest::SetUp();
    AeLanLobbyState r = hosted_room(4);
    r.started = true;
    r.seat_names[2] = "Bea";
    r.seat_ids[2] = "bea";
    ASSERT_TRUE(ae_np_write_lan_state(r));
    g_lnch_hosting_lan = true;
    ASSERT_TRUE(ae_np_lan_udp_ensure(false, 0));
    ASSERT_TRUE(vask_os_socket_valid(bea.s));
    g_lnch_lan_peers[2] = bea.addr;
    g_lnch_lan_peer_ok[2] = 1;
    ae_np_lan_store_slot_bios(2, 0, 0, 1, 0xABCD);
    g_lnch_lan_slot_memcard[2] = {1, 1, 1};
  }
  AeLanLobbyState room() {
    AeLanLobbyState r;
    EXPECT_TRUE(ae_np_read_lan_state(&r));
    return r;
  }
  Guest bea;
};

TEST_F(MoveFixture, MovingTheHostsSeatMovesItsPeerAndRecords) {
  ASSERT_TRUE(ae_np_lan_swap_seats(0, 2));
  const AeLanLobbyState r = room();
  EXPECT_EQ(r.host_slot, 2);
  EXPECT_EQ(r.seat_names[2], "Host");
  EXPECT_EQ(r.seat_names[0], "Bea");
  EXPECT_EQ(r.seat_ids[0], "bea");
  EXPECT_EQ(r.host_name, "Host");
  EXPECT_EQ(r.guest_name, "Bea");
  EXPECT_FALSE(r.started);
  EXPECT_EQ(g_lnch_lan_peer_ok[0], 1);
  EXPECT_EQ(g_lnch_lan_peer_ok[2], 0);
  EXPECT_TRUE(vask_sockaddr_same(g_lnch_lan_peers[0], bea.addr));
  EXPECT_EQ(g_lnch_lan_slot_bios[0].can_scph1001, 1);
  EXPECT_EQ(g_lnch_lan_slot_bios[0].retail_crc, 0xABCDu);
  EXPECT_EQ(g_lnch_lan_slot_bios[2].known, 0);
  EXPECT_EQ(g_lnch_lan_slot_memcard[0].share, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[2].known, 0);
  // The guest hears the new table at its (moved) address.
  const std::vector<std::string> got = bea.receive();
  EXPECT_EQ(tokens(got), (std::vector<std::string>{"ZENU3 UPDATE", "ZENU4 UPDATE", "ZENU5 UPDATE"}));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].rfind("ZENU3 UPDATE\n4\n2\n0\n1\nbea\nBea\n", 0), 0u);

  // A move to a free seat: the empty seat travels back.
  ASSERT_TRUE(ae_np_lan_swap_seats(0, 3));
  EXPECT_EQ(room().seat_names[3], "Bea");
  EXPECT_EQ(room().seat_names[0], "");
  EXPECT_EQ(g_lnch_lan_peer_ok[3], 1);
}

TEST_F(MoveFixture, SwapsOutsideTheRoomChangeNothing) {
  const std::string before = file_text();
  for (auto [a, b] : {std::pair{0, 0}, {-1, 2}, {2, 4}, {4, 2}, {2, 8}}) {
    EXPECT_FALSE(ae_np_lan_swap_seats(a, b)) << a << " " << b;
    EXPECT_EQ(file_text(), before);
  }
  EXPECT_EQ(g_lnch_lan_peer_ok[2], 1);
  EXPECT_TRUE(bea.receive(200).empty());
  std::filesystem::remove(file());
  EXPECT_FALSE(ae_np_lan_swap_seats(0, 2));
}

TEST_F(MoveFixture, ARefusedSwapReportsZeroToAGuestAndMinusOneToTheHost) {
  // Cid in seat 3 owns the seat Bea asked for, and refuses.
  AeLanLobbyState r = room();
  r.seat_names[3] = "Cid";
  r.seat_ids[3] = "cid";
  ASSERT_TRUE(ae_np_write_lan_state(r));
  ae_np_lan_host_seat_answer("cid", "bea", 0);
  EXPECT_EQ(bea.receive(), (std::vector<std::string>{"ZENU5 SWAPRES\n0\n"}));
  EXPECT_EQ(room().seat_names[3], "Cid");
  // The host asked Cid, and Cid refuses.
  ae_np_lan_host_seat_answer("cid", ae_np_lan_local_player_id(), 0);
  EXPECT_EQ(g_lnch_lan_swap.result, -1);
  EXPECT_TRUE(bea.receive(200).empty());

  // Accepted: the seats swap, the table goes out, then the result reaches
  // Bea at her new seat.
  ae_np_lan_host_seat_answer("cid", "bea", 1);
  EXPECT_EQ(room().seat_names[3], "Bea");
  EXPECT_EQ(room().seat_names[2], "Cid");
  const std::vector<std::string> got = bea.receive();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3], "ZENU5 SWAPRES\n1\n");
  // The host accepted by Bea (now seat 3): result 2, the host in seat 3.
  ae_np_lan_host_seat_answer("bea", ae_np_lan_local_player_id(), 1);
  EXPECT_EQ(g_lnch_lan_swap.result, 2);
  EXPECT_EQ(room().host_slot, 3);
  // An answerer that holds no seat: nothing is swapped.
  ae_np_lan_host_seat_answer("ghost", "cid", 1);
  EXPECT_EQ(room().seat_names[2], "Cid");
}

TEST_F(LanTest, SeatBiosRecordsAreNormalised) {
  const struct {
    int prefer, ob, retail;
    uint32_t crc;
    AeLanSlotBios want;
  } cases[] = {
      {1, 1, 1, 0x11, {1, 1, 1, 1, 0x11}},
      {0, 1, 0, 0x22, {1, 0, 1, 0, 0}},
      {5, 0, 1, 0x33, {1, 1, 0, 1, 0x33}},
      {1, 0, 0, 0x44, {1, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    ae_np_lan_store_slot_bios(5, c.prefer, c.ob, c.retail, c.crc);
    const AeLanSlotBios& b = g_lnch_lan_slot_bios[5];
    EXPECT_EQ(b.known, c.want.known);
    EXPECT_EQ(b.prefer_openbios, c.want.prefer_openbios);
    EXPECT_EQ(b.can_openbios, c.want.can_openbios);
    EXPECT_EQ(b.can_scph1001, c.want.can_scph1001);
    EXPECT_EQ(b.retail_crc, c.want.retail_crc);
  }
  g_lnch_lan_slot_memcard[5] = {1, 1, 1};
  ae_np_lan_clear_slot_bios(5);
  EXPECT_EQ(std::memcmp(&g_lnch_lan_slot_bios[5], &g_lnch_lan_slot_bios[6], sizeof(AeLanSlotBios)), 0);
  EXPECT_EQ(g_lnch_lan_slot_bios[5].can_openbios, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[5].known, 0);
  ae_np_lan_store_slot_bios(8, 1, 1, 1, 1);  // outside the table: ignored
  ae_np_lan_clear_slot_bios(-1);
}

TEST_F(LanTest, TheLocalSeatTakesTheMemoryCardOffer) {
  AeLanLobbyState r = hosted_room(3);
  r.host_slot = 2;
  r.seat_names[2] = "Host";
  r.seat_names[0].clear();
  ASSERT_TRUE(ae_np_write_lan_state(r));
  ae_np_lan_sync_local_slot_memcard();  // no offer yet
  EXPECT_EQ(g_lnch_lan_slot_memcard[2].known, 0);
  g_lnch_memcard_offer = {1, 5, 0};
  g_lnch_hosting_lan = true;
  ae_np_lan_sync_local_slot_memcard();
  EXPECT_EQ(g_lnch_lan_slot_memcard[2].known, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[2].has_card, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[2].share, 0);
  // A guest: its own seat.
  g_lnch_hosting_lan = false;
  g_lnch_lan_my_slot = 1;
  ae_np_lan_sync_local_slot_memcard();
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].known, 1);
  // No offer held by the lobby client: the BIOS record stays as it is.
  ae_np_lan_sync_local_slot_bios();
  EXPECT_EQ(g_lnch_lan_slot_bios[1].known, 0);
}

TEST_F(LanTest, LocalPlayerIdIsMadeOnceInItsForm) {
  const std::string id = ae_np_lan_local_player_id();
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); i++) {
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(id[i], '-') << i;
    else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(id[i])) << i;
  }
  EXPECT_EQ(std::string(ae_np_lan_local_player_id()), id);
}

TEST_F(LanTest, ChatRingDropsTheOldestAndCountsOn) {
  for (int i = 0; i < 65; i++) ae_np_lan_chat_push("pid", "Ann", ("line " + std::to_string(i)).c_str(), 0);
  EXPECT_EQ(g_lnch_lan_chat_count, 64);
  EXPECT_EQ(g_lnch_lan_chat_seq, 65u);
  EXPECT_EQ(g_lnch_lan_chat_seq_base, 1u);
  EXPECT_EQ(g_lnch_lan_chat_head, 1);
  EXPECT_STREQ(g_lnch_lan_chat[g_lnch_lan_chat_head].text, "line 1");
  EXPECT_STREQ(g_lnch_lan_chat[(g_lnch_lan_chat_head + 63) % 64].text, "line 64");
  EXPECT_STREQ(g_lnch_lan_chat[0].text, "line 64");
}

TEST_F(LanTest, PlayerChatIsFilteredAndCutNoticesAreNot) {
  vask_chat_filter_set_words_for_test("darn\n");
  ae_np_lan_chat_push("pid", "Ann\nB", "well darn\nit", 0);
  ae_np_lan_chat_push(nullptr, nullptr, "darn notice", 1);
  ae_np_lan_chat_push("pid", "Ann", (std::string(254, 'x') + "\xc3\xa9").c_str(), 0);
  vask_chat_filter_set_words_for_test(nullptr);
  ASSERT_EQ(g_lnch_lan_chat_count, 3);
  EXPECT_STREQ(g_lnch_lan_chat[0].text, "well **** it");
  EXPECT_STREQ(g_lnch_lan_chat[0].sender_name, "Ann B");
  EXPECT_EQ(g_lnch_lan_chat[0].system, 0);
  EXPECT_STREQ(g_lnch_lan_chat[1].text, "darn notice");
  EXPECT_STREQ(g_lnch_lan_chat[1].sender_id, "");
  EXPECT_EQ(g_lnch_lan_chat[1].system, 1);
  EXPECT_EQ(std::string(g_lnch_lan_chat[2].text), std::string(254, 'x')) << "cut before the split character";
}

TEST_F(LanTest, AnnouncementsGoToTheRingAndEveryFlaggedSeat) {
  ASSERT_TRUE(ae_np_lan_udp_ensure(false, 0));
  Guest a, b;
  g_lnch_lan_peers[1] = a.addr;
  g_lnch_lan_peers[2] = b.addr;
  g_lnch_lan_peer_ok[1] = 1;
  ae_np_lan_chat_announce("Ann", "has joined.");
  ASSERT_EQ(g_lnch_lan_chat_count, 1);
  EXPECT_STREQ(g_lnch_lan_chat[0].text, "Ann has joined.");
  EXPECT_EQ(g_lnch_lan_chat[0].system, 1);
  EXPECT_EQ(a.receive(), (std::vector<std::string>{"ZENU5 CHAT\n\n\nAnn has joined.\n"}));
  EXPECT_TRUE(b.receive(200).empty());
  ae_np_lan_chat_announce(std::string(300, 'n').c_str(), "was kicked.");
  EXPECT_EQ(std::strlen(g_lnch_lan_chat[1].text), 223u);
}

}  // namespace
