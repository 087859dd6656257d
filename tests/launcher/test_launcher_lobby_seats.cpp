// The lobby's seat rows: where a dropped row leads (as a table of drags),
// which rows can be dragged, the refusals written to the status line, and
// the rows themselves drawn in tables of a headless ImGui context
// (panel_frames.h) over the recording netplay table: a real drag between
// two rows, the status words and their tooltips, the P2 memory-card button
// and the kick button.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_lobby.h"
#include "tests/launcher/panel_frames.h"
#include "tests/launcher/recording_netplay.h"

namespace {

// Value-initialises the struct, so mods, files, BIOS and memory-card fields start at zero and a
// test sets just what it needs. Ready with 40 ms latency is the neutral state: such a player reads
// "Connected" and "40 ms" in the row tests below. The name is cut to fit its array.
VelmorLauncherCNetplayMember member(const char* name, bool local = false, bool host = false) {
    VelmorLauncherCNetplayMember m{};
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.is_local = local;
    m.is_host = host;
    m.ready = 1;
    m.latency_ms = 40;
    return m;
}

bool called_exactly(const RecordingNetplay& net, const std::string& call) { return count_calls(net, call) != 0; }

// ---- Decisions --------------------------------------------------------------------------------

TEST(LobbySeatDrop, EveryDragLeadsWhereTheRoomAllows) {
    // The same name appears with two flag sets because the outcome depends on is_local and
    // is_host, not on the name. The host flag on a target matters too, as swapping with that row
    // would move the host.
    const VelmorLauncherCNetplayMember me = member("Me", true), me_host = member("Me", true, true),
                                       host = member("Host", false, true), guest = member("Bea"),
                                       other = member("Cid");
    // The flags are positional: move_member, seat_move_self, seat_swap_request, host_can_spectate.
    // Reordering the struct's fields would still compile but would change what each of these sets
    // switches off.
    constexpr LobbyDropSlots all{true, true, true, true}, no_spectating{true, true, true, false},
        no_move_member{false, true, true, true}, no_swap{true, true, false, true};
    struct Case {
        const char* what;
        // A seat reference is the member or null for a free seat, whether it lies in the
        // spectators table, and its seat index. Indices run on across both tables, so {nullptr,
        // true, 4} is a free spectator seat following the player seats.
        LobbySeatRef source, target;
        bool local_is_host;
        LobbyDropSlots slots;
        // The host's own row depends on crossing tables. Seat 0 to free seat 2 stays among the
        // players and is a plain self move. Going to or from the spectators is a move_member when
        // the room allows it; going in needs both move_member and host_can_spectate, otherwise the
        // host must play. Coming back without that permission falls to the ordinary rules: self
        // move to a free seat, swap request on a taken one.
        LobbyDropAction want;
    } cases[] = {
        {"host moves a guest to a free seat", {&guest, false, 1}, {nullptr, false, 2}, true, all, kLobbyDropMoveMember},
        {"host moves a guest onto a taken seat", {&guest, false, 1}, {&other, false, 2}, true, all,
         kLobbyDropMoveMember},
        {"host moves a guest to the spectators", {&guest, false, 1}, {nullptr, true, 4}, true, no_spectating,
         kLobbyDropMoveMember},
        {"host without move_member", {&guest, false, 1}, {nullptr, false, 2}, true, no_move_member, kLobbyDropNothing},
        {"a guest drags another player", {&other, false, 2}, {nullptr, false, 3}, false, all, kLobbyDropNothing},
        {"guest to a free seat", {&me, false, 1}, {nullptr, false, 2}, false, all, kLobbyDropMoveSelf},
        {"guest onto a taken seat", {&me, false, 1}, {&other, false, 2}, false, all, kLobbyDropSwapRequest},
        {"guest onto a taken seat, no swap requests", {&me, false, 1}, {&other, false, 2}, false, no_swap,
         kLobbyDropSeatTaken},
        {"guest into a free spectator seat", {&me, false, 1}, {nullptr, true, 4}, false, no_spectating,
         kLobbyDropMoveSelf},
        {"guest onto a taken spectator seat", {&me, false, 1}, {&other, true, 4}, false, no_spectating,
         kLobbyDropSwapRequest},
        {"spectating guest to a free player seat", {&me, true, 4}, {nullptr, false, 2}, false, no_spectating,
         kLobbyDropMoveSelf},
        {"spectating guest onto a guest's seat", {&me, true, 4}, {&other, false, 2}, false, no_spectating,
         kLobbyDropSwapRequest},
        {"spectating guest onto the host's seat, host may spectate", {&me, true, 4}, {&host, false, 0}, false, all,
         kLobbyDropSwapRequest},
        {"spectating guest onto the host's seat, host may not spectate", {&me, true, 4}, {&host, false, 0}, false,
         no_spectating, kLobbyDropHostMustPlay},
        {"player guest onto the host's seat", {&me, false, 1}, {&host, false, 0}, false, no_spectating,
         kLobbyDropSwapRequest},
        {"host into the spectators, allowed", {&me_host, false, 0}, {nullptr, true, 4}, true, all,
         kLobbyDropMoveMember},
        {"host into the spectators, not allowed", {&me_host, false, 0}, {nullptr, true, 4}, true, no_spectating,
         kLobbyDropHostMustPlay},
        {"host into the spectators, no move_member", {&me_host, false, 0}, {nullptr, true, 4}, true,
         no_move_member, kLobbyDropHostMustPlay},
        {"spectating host back to play, allowed", {&me_host, true, 4}, {&guest, false, 1}, true, all,
         kLobbyDropMoveMember},
        {"spectating host back to a free seat, not allowed", {&me_host, true, 4}, {nullptr, false, 1}, true,
         no_spectating, kLobbyDropMoveSelf},
        {"spectating host back to a taken seat, not allowed", {&me_host, true, 4}, {&guest, false, 1}, true,
         no_spectating, kLobbyDropSwapRequest},
        {"host to a free player seat", {&me_host, false, 0}, {nullptr, false, 2}, true, all, kLobbyDropMoveSelf},
        {"dropped on itself (guest)", {&me, false, 1}, {&me, false, 1}, false, all, kLobbyDropNothing},
        {"dropped on itself (host moving a guest)", {&guest, true, 5}, {&guest, true, 5}, true, all,
         kLobbyDropNothing},
        {"a free seat dragged", {nullptr, false, 2}, {nullptr, false, 3}, true, all, kLobbyDropNothing},
    };
    // A swap moves both players, which explains the pair of host-seat rows: a spectator in seat 4
    // swapping with seat 0 would send the host to the spectators, so it needs host_can_spectate,
    // while a player in seat 1 swapping with seat 0 leaves both playing and does not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lobby_drop_action(c.source, c.target, c.local_is_host, c.slots), c.want);
    }
}

TEST(LobbySeatDrop, OnlyTheHostDragsOthersAndEachPlayerTheirOwnRow) {
    const VelmorLauncherCNetplayMember me = member("Me", true), other = member("Bea");
    // Each set holds a single permission, so a row shows which one opens the drag. Either self
    // permission is enough for one's own row; move_member opens it for the host but not for a
    // guest.
    constexpr LobbyDropSlots none{}, move_self{false, true, false, false}, swap_only{false, false, true, false},
        move_member{true, false, false, false}, all{true, true, true, true};
    struct Case {
        const char* what;
        // Null stands for a free seat, which cannot be dragged even by a host with all four
        // permissions.
        const VelmorLauncherCNetplayMember* row;
        bool local_is_host;
        LobbyDropSlots slots;
        bool want;
    } cases[] = {
        {"own row with seat_move_self, guest", &me, false, move_self, true},
        {"own row with seat_swap_request, guest", &me, false, swap_only, true},
        {"own row without a self slot, guest", &me, false, move_member, false},
        {"own row with move_member, host", &me, true, move_member, true},
        {"own row without any slot", &me, true, none, false},
        {"another guest's row, guest", &other, false, all, false},
        {"another player's row, host with move_member", &other, true, move_member, true},
        {"another player's row, host without move_member", &other, true, move_self, false},
        {"a free seat", nullptr, true, all, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lobby_seat_draggable(c.row, c.local_is_host, c.slots), c.want);
    }
}

// A players table of 4 seats (P1 host, P2 Bea, P3 Cid, P4 free) and a
// spectators table of 2 (seat indices 4 and 5, both free).
struct Room {
    // The arrays have the maximum size while the counts below say how much is in use, so a test
    // can enlarge or shrink the room without reallocating. A member counts as seated only when its
    // matching _on flag is set.
    VelmorLauncherCNetplayMember players[kLobbyMaxSeats]{};
    bool players_on[kLobbyMaxSeats]{};
    VelmorLauncherCNetplayMember spectators[kLobbyMaxSpectators]{};
    bool spectators_on[kLobbyMaxSpectators]{};
    // first_spectator is the seat index where the spectators table starts. It is kept apart from
    // seat_count, so a test that resizes the players table sets both to the same number.
    int seat_count = 4, spectator_capacity = 2, first_spectator = 4;
    LobbySeatView views[2]{};
    Room() {
        put(0, member("Hal", false, true));
        put(1, member("Bea"));
        put(2, member("Cid"));
    }
    // Takes a room-wide seat index and picks the table itself: with first_spectator at 4, put(5,
    // x) fills spectators[1]. The boundary is read at the time of the call, so change
    // first_spectator before seating anyone.
    void put(int seat, const VelmorLauncherCNetplayMember& who) {
        if (seat < first_spectator) {
            players[seat] = who;
            players_on[seat] = true;
        } else {
            spectators[seat - first_spectator] = who;
            spectators_on[seat - first_spectator] = true;
        }
    }
    // Rebuilds both views from the current counts. They point into this Room's own arrays, so
    // edits to a member show through an existing view, but a changed count or boundary needs
    // another refresh. The returned pointer is good only while the Room lives.
    const LobbySeatView* refresh() {
        views[0] = LobbySeatView{players, players_on, seat_count, 0, false, "P"};
        views[1] = LobbySeatView{spectators, spectators_on, spectator_capacity, first_spectator, true, "S"};
        return views;
    }
};

TEST(LobbySeatDrop, RefusalsGoToTheStatusLine) {
    struct Case {
        const char* what;
        // Zero is also the host, but with P1 marked as the local player, which the rows dragging
        // the host's own seat need. At -1 nobody is marked local and only the host argument says
        // who is dragging.
        int local_seat;  // -1: the local player is the host in P1
        // The source is a seat index, the target a view and a row in it. View 1, row 0 is S1, and
        // its seat index is 4 + 0, hence move_member(1, 4) in the first row.
        int source_seat, target_view, target_row;
        const char* slot;  // the slot answering `answer`, or taken away when `remove`
        // For the move and swap calls 0 means accepted, and the 1 and -1 used here must both lead
        // to a refusal text. For host_can_spectate the number is a yes or no instead.
        int answer;
        bool remove;
        const char* call;    // the call that must be logged, or null for none
        const char* status;  // "" when nothing is written
    } cases[] = {
        {"host moves a guest", -1, 1, 1, 0, "move_member", 0, false, "move_member(1, 4)", ""},
        {"the service refuses the host's move", -1, 1, 1, 0, "move_member", -1, false, "move_member(1, 4)",
         "Could not move Bea to S1."},
        {"a guest moves", 1, 1, 0, 3, "seat_move_self", 0, false, "seat_move_self(3)", ""},
        {"the host refuses the seat", 1, 1, 0, 3, "seat_move_self", 1, false, "seat_move_self(3)",
         "Could not move to P4 (seat refused by the host)."},
        {"no seat_move_self", 1, 1, 0, 3, "seat_move_self", 0, true, nullptr,
         "Could not move to P4 (seat refused by the host)."},
        {"a guest asks to swap", 1, 1, 0, 2, "seat_swap_request", 0, false, "seat_swap_request(2)", ""},
        {"the swap request fails", 1, 1, 0, 2, "seat_swap_request", -1, false, "seat_swap_request(2)",
         "Could not ask Cid to swap seats."},
        {"no swap requests", 1, 1, 0, 2, "seat_swap_request", 0, true, nullptr, "P3 is taken."},
        {"the host may not spectate", 0, 0, 1, 1, "host_can_spectate", 0, false, nullptr,
         "This room cannot run the match with the host in the spectator table."},
        {"the host spectates", 0, 0, 1, 1, "host_can_spectate", 1, false, "move_member(0, 5)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelFrames f;
        f.init();
        RecordingNetplay net;
        if (c.remove) {
            // A null table entry stands for a service that does not offer the call. That must give
            // a refusal without calling through the pointer, and for seat_move_self the text is
            // the same as for a host's refusal.
            if (!std::strcmp(c.slot, "seat_move_self")) net.table.seat_move_self = nullptr;
            if (!std::strcmp(c.slot, "seat_swap_request")) net.table.seat_swap_request = nullptr;
        } else {
            net.ints[c.slot] = c.answer;
        }
        Room room;
        // Covers both -1 and 0; a positive local_seat makes the local player a guest.
        const bool host = c.local_seat <= 0;
        if (c.local_seat >= 0) room.players[c.local_seat].is_local = 1;
        const LobbySeatView* views = room.refresh();
        lobby_seat_drop(f.m.get(), &net.table, views, 2, c.source_seat, &views[c.target_view], c.target_row, host);
        EXPECT_FALSE(called(net, "kick_member"));
        if (c.call) {
            EXPECT_TRUE(called_exactly(net, c.call));
        } else {
            // With no call expected, all three ways of changing seats must stay silent, so a
            // refused drop cannot fall through to a different kind of move.
            EXPECT_FALSE(called(net, "move_member"));
            EXPECT_FALSE(called(net, "seat_move_self"));
            EXPECT_FALSE(called(net, "seat_swap_request"));
        }
        // An empty expected text also checks that a successful request leaves the status line
        // blank.
        EXPECT_STREQ(f.m->lobby_status_text, c.status);
    }
}

// ---- Rows in frames -------------------------------------------------------------------------------

// The room drawn as the lobby view draws it: each table with its six
// columns, one row per seat.
struct SeatFrames {
    PanelFrames f;
    RecordingNetplay net;
    Room room;
    bool local_is_host = true;
    // The default tag is the one under which the P2 memory-card button appears; the memory-card
    // test passes another to see it gone.
    explicit SeatFrames(const char* platform = "psx") {
        f.gi.platform_tag = platform;
        f.init();
    }
    // The closure captures this, so the SeatFrames must stay alive and in place while it is used.
    // It refreshes the views on each frame, so changes to room, net.table or local_is_host take
    // effect at the next draw.
    std::function<void()> body() {
        return [this] {
            const LobbySeatView* views = room.refresh();
            for (int k = 0; k < 2; ++k) {
                // ImGui wants EndTable only after a BeginTable that returned true, so a table that
                // is not drawn is skipped whole.
                if (!ImGui::BeginTable(k ? "lobby_spectators" : "lobby_players", 6,
                                       ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                           ImGuiTableFlags_SizingStretchProp))
                    continue;
                ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
                ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
                ImGui::TableSetupColumn(k ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
                ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
                ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
                ImGui::TableHeadersRow();
                // Runs over the seat count rather than the occupied seats, so free seats get a row
                // as well. Both views go to each row, whichever table it is in, since a drag can
                // start in one table and end in the other.
                for (int row = 0; row < views[k].count; ++row)
                    draw_lobby_seat_row(f.m.get(), &f.theme, &net.table, &views[k], row, views, 2, local_is_host,
                                        ImGui::GetTextLineHeight());
                ImGui::EndTable();
            }
        };
    }
    void draw(int n = 2) { f.draw(body(), n); }
    // Rests the mouse on the item's centre until its tooltip is drawn.
    bool hover(const char* label) {
        // Finds the item by what was recorded when drawing, so the room must have been drawn
        // first. False means the label was not there, which callers turn into a test failure.
        const LauncherUiItem* it = launcher_ui_test_find(label);
        if (!it) return false;
        ImGui::GetIO().MousePos = ImVec2((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
        ImGui::GetIO().MouseDown[0] = false;
        // The mouse stays still over several frames, as hovering is worked out from frame to
        // frame; tip() is then read from what was drawn.
        draw(3);
        return true;
    }
    // The tooltip shown (its recorded "tip:" text), or "".
    std::string tip() const {
        for (const LauncherUiItem& it : launcher_ui_test_items())
            if (it.label.rfind("tip:", 0) == 0) return it.label.substr(4);
        return "";
    }
    // Presses on one item, moves in steps to another and releases there.
    bool drag(const char* from, const char* to) {
        const LauncherUiItem* a = launcher_ui_test_find(from);
        const LauncherUiItem* b = launcher_ui_test_find(to);
        if (!a || !b) return false;
        // Both points are worked out before any further frame is drawn, so nothing later depends
        // on the item pointers or on the rows staying where they were.
        const ImVec2 p((a->x0 + a->x1) / 2, (a->y0 + a->y1) / 2);
        // Aims 60 pixels in from the target's left edge and at its middle height, not at the
        // centre of the row's width.
        const ImVec2 q(b->x0 + 60, (b->y0 + b->y1) / 2);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = p;
        // One frame with the button up over the handle makes the next frame's press a fresh click
        // on it, rather than a button already held when the mouse arrived.
        io.MouseDown[0] = false;
        draw(1);
        io.MouseDown[0] = true;
        draw(1);
        for (int i = 1; i <= 6; ++i) {
            // Moves a sixth of the way per frame with the button held, so the press can grow into
            // a drag. From x 10 to x 70 the stops are 20, 30 and so on; the sixth is exactly the
            // target, which therefore gets a frame under the held button before the release.
            io.MousePos = ImVec2(p.x + (q.x - p.x) * i / 6, p.y + (q.y - p.y) * i / 6);
            draw(1);
        }
        io.MouseDown[0] = false;
        draw(2);
        return true;
    }
};

TEST(LobbySeatRows, DraggingARowOntoAnotherMovesWhoMayBeMoved) {
    SeatFrames s;
    s.draw();
    // Labels count from 1 and calls from 0: P2 and P4 become move_member(1, 3).
    ASSERT_TRUE(s.drag("P2##member_drag_handle", "P4##member_row_drop"));
    EXPECT_TRUE(called_exactly(s.net, "move_member(1, 3)"));
    // A guest cannot drag the host's row: nothing is moved.
    s.net.calls.clear();
    s.local_is_host = false;
    s.room.players[1].is_local = 1;
    s.draw();
    // The drag itself must still return true, because the handle and the drop row are drawn even
    // where the drag is not permitted. What must be missing is the call.
    ASSERT_TRUE(s.drag("P1##member_drag_handle", "S1##member_row_drop"));
    EXPECT_FALSE(called(s.net, "move_member"));
    EXPECT_FALSE(called(s.net, "seat_move_self"));
    // Their own row into the spectators is a seat move of their own.
    ASSERT_TRUE(s.drag("P2##member_drag_handle", "S2##member_row_drop"));
    EXPECT_TRUE(called_exactly(s.net, "seat_move_self(5)"));

    // A spectating guest with seat_move_self alone takes a free player seat;
    // another guest's row stays put.
    SeatFrames g;
    g.local_is_host = false;
    // Removing these two leaves seat_move_self as the one way to change seats, so the first drag
    // can succeed only through it.
    g.net.table.move_member = nullptr;
    g.net.table.seat_swap_request = nullptr;
    g.room.spectators[0] = member("Me", true);
    g.room.spectators_on[0] = true;
    g.draw();
    ASSERT_TRUE(g.drag("S1##member_drag_handle", "P4##member_row_drop"));
    EXPECT_TRUE(called_exactly(g.net, "seat_move_self(3)"));
    // Drops the call logged by the first drag; otherwise the check that seat_move_self was not
    // called would fail on that older entry.
    g.net.calls.clear();
    ASSERT_TRUE(g.drag("P3##member_drag_handle", "P4##member_row_drop"));
    EXPECT_FALSE(called(g.net, "seat_move_self"));
}

TEST(LobbySeatRows, StatusWordsAndTheirTooltips) {
    SeatFrames s;
    // Eight player seats give room for one player per status with free ones left over. The
    // boundary moves along with the count, before the put() calls that depend on it.
    s.room.seat_count = 8;
    s.room.first_spectator = 8;
    s.room.players[0].bios_offered = 1;
    s.room.players[0].prefer_openbios = 1;
    VelmorLauncherCNetplayMember files = member("Fay");  // mods known, two files to select, not ready
    files.mods_known = 1;
    files.files_missing = 2;
    files.ready = 0;
    // The list is separated by semicolons and the tooltip shows just the last part of each path:
    // "pkg/x;pkg/y" reads "x, y".
    std::snprintf(files.files_missing_list, sizeof files.files_missing_list, "pkg/x;pkg/y");
    VelmorLauncherCNetplayMember mods = member("Mo");  // missing mods outrank missing files
    mods.mods_known = 1;
    mods.mods_missing = 1;
    mods.files_missing = 1;
    VelmorLauncherCNetplayMember idle = member("Ida");
    idle.ready = 0;
    // Known mods with nothing missing, against Pat in the next seat whose mods are unknown: both
    // are ready and must read "Connected".
    VelmorLauncherCNetplayMember known_ready = member("Kit");
    known_ready.mods_known = 1;
    s.room.put(1, files);
    s.room.put(2, mods);
    s.room.put(3, idle);
    s.room.put(4, known_ready);
    s.room.put(5, member("Pat"));
    s.room.spectators[0] = member("Sam");
    s.room.spectators_on[0] = true;
    s.draw();
    struct Row {
        const char* label;
        const char* tip;  // null: none checked
    } rows[] = {
        {"P1:Host", "BIOS: OpenBIOS (no SCPH dump)"},
        {"P2:Needs files", "Has to select: x, y"},
        {"P3:Needs mods", nullptr},
        {"P4:Not ready", "Has not selected their copy of the game yet."},
        {"P5:Connected", nullptr},
        {"P6:Connected", nullptr},
        {"P7:Waiting", nullptr},
        {"S1:Watching", "Runs the match in sync. Its controllers do not reach the game."},
        {"S2:Waiting", nullptr},
    };
    // Each label joins a row's prefix and its status word, so finding it proves the word is on the
    // right row. The tooltip is read only after hovering, since it exists just while the mouse
    // rests there.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        ASSERT_TRUE(s.f.shown(r.label));
        if (!r.tip) continue;
        ASSERT_TRUE(s.hover(r.label));
        EXPECT_EQ(s.tip(), r.tip);
    }
    // Latency of the others only; the local player and free seats show a dash.
    s.room.players[1].is_local = 1;
    // A negative latency means there is no measurement, so P3 shows the dash too, though it is
    // neither local nor free.
    s.room.players[2].latency_ms = -1;
    s.draw();
    EXPECT_TRUE(s.f.shown("P1:40 ms"));
    EXPECT_TRUE(s.f.shown("P2:\xE2\x80\x94"));
    EXPECT_TRUE(s.f.shown("P3:\xE2\x80\x94"));
    EXPECT_TRUE(s.f.shown("P7:\xE2\x80\x94"));
    EXPECT_TRUE(s.f.shown("P7:Open slot"));
    EXPECT_TRUE(s.f.shown("S2:Open seat"));
}

TEST(LobbySeatRows, TheMemoryCardButtonIsOnlyOnP2OfAPlayStationRoom) {
    {
        SeatFrames s;
        s.draw();
        EXPECT_TRUE(s.f.shown("P2##p2_memcard"));
        EXPECT_EQ(s.f.count_prefix("P1##p2_memcard") + s.f.count_prefix("P3##p2_memcard"), 0);
        // A spectator table whose rows begin at seat index 1: never there.
        s.room.seat_count = 1;
        s.room.first_spectator = 1;
        s.room.put(1, member("Sam"));
        s.draw();
        EXPECT_TRUE(s.f.shown("S1:Sam"));
        EXPECT_EQ(s.f.count_prefix("S1##p2_memcard"), 0);
    }
    {
        SeatFrames s("snes");
        s.draw();
        // Checks that the row was drawn, so the missing button next to it means something.
        EXPECT_TRUE(s.f.shown("P2:Bea"));
        EXPECT_FALSE(s.f.shown("P2##p2_memcard"));
    }
    {
        SeatFrames s;
        s.net.table.memcard_offer_set = nullptr;
        s.draw();
        EXPECT_FALSE(s.f.shown("P2##p2_memcard"));
    }
}

TEST(LobbySeatRows, TheMemoryCardButtonSaysWhoCanTurnItOnAndDoesSo) {
    struct Case {
        const char* what;
        // Both false is a third player looking on: the tooltip explains the card but offers no
        // click.
        bool mine, host;
        int allowed;  // guest_memcard_get's answer
        // When several apply, the tooltip names a launcher that is not capable before guest cards
        // being off, and guest cards being off before the offer itself.
        int capable, present, offered;
        const char* tip;
        // The click depends on who is looking. The owner's click flips the offer, so
        // memcard_offer_set ends in 1 when offered was 0 and in 0 when it was 1, even while guest
        // cards are off. The host's click flips the room's permission: off while a card is in use,
        // on whenever it was off, even for a launcher that cannot bring a card.
        const char* click;  // the call a click makes, or null for none
    } cases[] = {
        {"offered, seen by the host", false, true, 1, 1, 1, 1,
         "P2's memory card is in: Bea brings their slot-1 card and it becomes\nslot 2 for everyone this match. The "
         "host's slot-2 card is not used.\nClick to turn it off.",
         "guest_memcard_set(0)"},
        {"offered, seen by another guest", false, false, 1, 1, 1, 1,
         "P2's memory card is in: Bea brings their slot-1 card and it becomes\nslot 2 for everyone this match. The "
         "host's slot-2 card is not used.",
         nullptr},
        {"an older launcher", false, true, 1, 0, 0, 0, "Bea's launcher cannot bring a memory card (older build).",
         nullptr},
        {"my card, not offered", true, false, 1, 1, 1, 0,
         "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for games like "
         "Yu-Gi-Oh! where each\nplayer duels from their own card). Click to turn it on.",
         "memcard_offer_set(1, 1)"},
        {"my card, offered", true, false, 1, 1, 1, 1, nullptr, "memcard_offer_set(1, 0)"},
        {"a guest's card not offered, seen by the host", false, true, 1, 1, 1, 0,
         "Bea has a memory card but has not offered it. Only Bea can turn\nthat on.", nullptr},
        {"no card of mine", true, false, 1, 1, 0, 0,
         "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.", nullptr},
        {"no card of a guest", false, true, 1, 1, 0, 0, "Bea has no slot-1 memory card to bring.", nullptr},
        {"guest cards off, seen by the host", false, true, 0, 1, 0, 0,
         "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot choices "
         "only.\nClick to allow P2's card.",
         "guest_memcard_set(1)"},
        {"guest cards off, seen by the guest", true, false, 0, 1, 1, 1,
         "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot choices only.",
         "memcard_offer_set(1, 0)"},
        {"guest cards off, an older launcher", false, true, 0, 0, 0, 0,
         "Bea's launcher cannot bring a memory card (older build).", "guest_memcard_set(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SeatFrames s;
        s.f.m->settings.memcard_enabled[0] = 1;  // the local offer is 1
        s.local_is_host = c.host;
        s.room.players[0].is_local = c.host;
        // A reference into the room, so these settings reach the drawn row; a copy would be lost.
        VelmorLauncherCNetplayMember& p2 = s.room.players[1];
        p2.is_local = c.mine;
        p2.memcard_capable = c.capable;
        p2.memcard_present = c.present;
        p2.memcard_offered = c.offered;
        s.net.ints["guest_memcard_get"] = c.allowed;
        s.draw();
        ASSERT_TRUE(s.hover("P2##p2_memcard"));
        if (c.tip) {
            EXPECT_EQ(s.tip(), c.tip);
        }
        // Drawing and hovering may have logged calls of their own; from here on only the click's
        // calls are judged.
        s.net.calls.clear();
        ASSERT_TRUE(s.f.click("P2##p2_memcard", s.body()));
        if (c.click) {
            EXPECT_TRUE(called_exactly(s.net, c.click));
        } else {
            EXPECT_FALSE(called(s.net, "guest_memcard_set"));
            EXPECT_FALSE(called(s.net, "memcard_offer_set"));
        }
    }
}

TEST(LobbySeatRows, OnlyTheHostKicksAGuestAndTheOtherCasesSayWhyNot) {
    SeatFrames s;
    s.draw();
    ASSERT_TRUE(s.f.shown("P2##kick"));
    // The request is still sent and logged; the failing answer is what puts the player's name in
    // the status line.
    s.net.ints["kick_member"] = -1;
    ASSERT_TRUE(s.f.click("P2##kick", s.body()));
    EXPECT_TRUE(called_exactly(s.net, "kick_member(1)"));
    EXPECT_STREQ(s.f.m->lobby_status_text, "Could not kick Bea.");

    struct Case {
        const char* what;
        bool host;
        bool kick_slot;
        // The greyed button is recorded under its own label, so a test can tell the two forms
        // apart and still hover over it for the reason.
        const char* label;
        const char* tip;
    } cases[] = {
        {"a guest", false, true, "P2##kick_off", "Only the host can kick"},
        {"a free player seat", true, true, "P4##kick_off", "Open slot"},
        {"a free spectator seat", true, true, "S1##kick_off", "Open seat"},
        {"the host's row", true, true, "P1##kick_off", "Cannot kick the host"},
        {"no kick slot", true, false, "P2##kick_off", "Kick unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SeatFrames k;
        k.local_is_host = c.host;
        if (!c.kick_slot) k.net.table.kick_member = nullptr;
        k.draw();
        // Builds the working button's label from the seat prefix, "P2##kick_off" giving
        // "P2##kick". Two characters are enough because the seats here have one digit.
        EXPECT_FALSE(k.f.shown(std::string(c.label).substr(0, 2).append("##kick").c_str()));
        ASSERT_TRUE(k.hover(c.label));
        EXPECT_EQ(k.tip(), c.tip);
        // Clicking the disabled form must be possible and must do nothing, so the check covers the
        // click and not just the look of the button.
        ASSERT_TRUE(k.f.click(c.label, k.body()));
        EXPECT_FALSE(called(k.net, "kick_member"));
    }
}

}  // namespace
