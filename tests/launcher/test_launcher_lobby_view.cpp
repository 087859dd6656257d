// The lobby view, its modals and its footer in headless frames over the
// recording netplay table: PLAY's delay and prediction from the latencies
// (the rules alone and through the button), PLAY's start conditions, Leave,
// the two-column layout, "Keep my seat" and its countdown, the match
// settings read back for a guest and a host, typed frame values kept in
// range, and the BIOS agreement line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_lobby.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_readiness.h"
#include "runtime/ui/imgui_compat.h"
#include "tests/launcher/panel_frames.h"
#include "tests/launcher/recording_netplay.h"
#include "tests/launcher/ui_test_kit.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {


// Unlike a zeroed record, this member is ready from the start, so a test only has to spell out
// what should hold the room back. A latency of -1 stands for unknown.
VelmorLauncherCNetplayMember member(int slot, const char* name, int latency_ms, bool local, bool host) {
    VelmorLauncherCNetplayMember m{};
    m.slot = slot;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.latency_ms = latency_ms;
    m.is_local = local;
    m.is_host = host;
    m.ready = 1;
    return m;
}

// Headless frames over a model with a verified disc (so the game-file
// prompt stays away) on the recording table, in a room.
struct LobbyFrames : PanelFrames {
    RecordingNetplay net;
    explicit LobbyFrames() {
        // The settings in `gi` are filled in before `init()`. The noun "Disc" is what the prompt's
        // button later shows as "Select Disc…".
        gi.netplay_available = 1;
        gi.netplay = &net.table;
        gi.media_noun = "Disc";
        gi.disc_verify = accept_disc;
        gi.skip_sidecar_files = 1;
        init();
        const fs::path dir = test_scratch_dir("lobby_view") / "lobby_view";
        fs::create_directories(dir);
        // One byte is enough content, because `accept_disc` is installed as the disc check.
        std::ofstream(dir / "Kestrova.cue") << "x";
        launcher_model_set_rom(m.get(), (dir / "Kestrova.cue").c_str());
        // The view keeps state outside the model, such as a prompt that was put off or the seat
        // countdown. Without these resets one test's state would carry over into the next.
        lobby_view_reset();
        np_netplay_view_reset();
        // With 0 here the view draws only its "Leaving lobby" line.
        net.ints["in_lobby"] = 1;
        // Cleared last, so calls made during the set-up do not enter the exact call counts that
        // the tests check.
        net.calls.clear();
    }
    ~LobbyFrames() { lobby_view_reset(); }
    // The view in a region exactly `width` wide.
    std::function<void()> view(float width) {
        return [this, width] {
            // The child fixes the width under test whatever the window's size. Its scrollbar is
            // turned off so that it cannot take space away from the columns being measured.
            imgui_begin_child("probe", ImVec2(width, 700), 0, ImGuiWindowFlags_NoScrollbar);
            draw_lobby(m.get(), &theme, width);
            ImGui::EndChild();
        };
    }
    // The returned function keeps the pointer and not a copy, so the snapshot has to outlive it,
    // and a change to the snapshot shows in the next frame.
    std::function<void()> footer(const LobbyRoomSnapshot* snap) {
        return [this, snap] { draw_lobby_footer_for(m.get(), &theme, &net.table, snap, 8, 8, 900); };
    }
};

// A room both seats of which are taken and ready, the local player hosting.
LobbyRoomSnapshot ready_room(bool host) {
    // Seat 0 holds the room's host in either case. `host` only decides which seat is the local
    // player's: seat 0 when true, seat 1 when false.
    LobbyRoomSnapshot s{};
    s.seat_count = 2;
    s.seated_count = 2;
    s.seat_occupied[0] = s.seat_occupied[1] = true;
    s.seats[0] = member(0, "Ada", -1, host, true);
    s.seats[1] = member(1, "Bea", 40, !host, false);
    s.local_is_host = host;
    return s;
}

// ---- Footer -------------------------------------------------------------------------------------

TEST(LobbyFooter, DelayAndPredictionFollowTheWorstLatency) {
    // Delay starts at 4 for a latency of 0 and stops at 20, as the 700 ms row shows. The 199 and
    // 200 ms rows sit on either side of a step, 9 and 10. Prediction is the delay plus 4, so 5
    // gives 9 and 10 gives 14, and it applies to rollback only.
    struct Case {
        bool rollback;
        int latency_ms;
        int delay;
        int prediction;  // -1: not sent
    } cases[] = {
        {false, 100, 7, -1}, {false, 700, 20, -1}, {false, 0, 4, -1}, {true, 50, 5, 9},
        {true, 199, 9, 13},  {true, 200, 10, 14},  {true, 0, 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.latency_ms) + (c.rollback ? " ms, rollback" : " ms, delay-sync"));
        EXPECT_EQ(lobby_auto_input_delay(c.latency_ms, c.rollback), c.delay);
        if (c.prediction >= 0) EXPECT_EQ(lobby_auto_input_prediction(c.delay), c.prediction);

        // Through PLAY: the local player's and an unknown latency never count.
        LobbyFrames f;
        f.net.ints["member_count"] = 3;
        // The local player's 900 ms is larger than every latency in the table, so counting it by
        // mistake would raise the delay in the low rows.
        f.net.add_row("member_get", member(0, "Ada", 900, true, true));
        f.net.add_row("member_get", member(1, "Bea", c.latency_ms, false, false));
        f.net.add_row("member_get", member(2, "Cy", -1, false, false));
        f.m->netplay_rollback = c.rollback;
        lobby_press_play(f.m.get(), &f.net.table);
        // The mode is sent in both cases, while the prediction is sent only for rollback. The
        // values sent are also stored in the model, so the settings window and the service agree.
        EXPECT_TRUE(called(f.net, std::string("rollback_set(") + (c.rollback ? "1" : "0") + ")"));
        EXPECT_EQ(count_calls(f.net, "input_delay_set(" + std::to_string(c.delay) + ")"), 1u);
        EXPECT_EQ(f.m->netplay_input_delay, c.delay);
        if (c.prediction >= 0) {
            EXPECT_EQ(count_calls(f.net, "input_prediction_set(" + std::to_string(c.prediction) + ")"), 1u);
            EXPECT_EQ(f.m->netplay_input_prediction, c.prediction);
        } else {
            EXPECT_FALSE(called(f.net, "input_prediction_set("));
        }
        EXPECT_EQ(count_calls(f.net, "set_ready(1)"), 1u);
        EXPECT_EQ(count_calls(f.net, "request_start(settings)"), 1u);
        // The three escaped bytes are the UTF-8 form of the ellipsis character.
        EXPECT_STREQ(f.m->lobby_status_text, "Starting match\xE2\x80\xA6");
    }
}

TEST(LobbyFooter, ManualValuesMissingModsAndARefusedStart) {
    LobbyFrames f;
    f.m->netplay_rollback = true;
    f.m->netplay_manual_input_delay = true;
    // A typed delay is left as it is and not sent again by PLAY. The prediction is not typed here,
    // so it is derived: 13 + 4 = 17, held to the limit of 16.
    f.m->netplay_input_delay = 13;
    // Missing mods make the player report not ready, but the start is still requested. The error
    // text below comes from the refused request, not from the mods.
    f.net.ints["lobby_mods_missing"] = 2;
    f.net.ints["request_start"] = -1;
    lobby_press_play(f.m.get(), &f.net.table);
    EXPECT_FALSE(called(f.net, "input_delay_set("));
    EXPECT_TRUE(called(f.net, "input_prediction_set(16)"));  // from the typed delay, capped
    EXPECT_TRUE(called(f.net, "set_ready(0)"));
    EXPECT_STREQ(f.m->lobby_status_text,
                 "Could not start lobby (need at least two players, or server rejected start).");

    // Accepted with the start already waiting: taken over at once.
    LobbyFrames g;
    // The service already has a start waiting when PLAY is pressed. The launch record is then
    // taken in the same call, which sets the exit action and leaves the status line empty instead
    // of showing "Starting match…".
    g.net.ints["launch_pending"] = 1;
    VelmorLauncherCNetplayLaunch rec{};
    rec.valid = 1;
    g.net.add_row("fill_launch", rec);
    lobby_press_play(g.m.get(), &g.net.table);
    EXPECT_EQ(g.m->exit_action, kLauncherExitPlay);
    EXPECT_STREQ(g.m->lobby_status_text, "");
}

TEST(LobbyFooter, PlayWaitsForTheFirstConditionThatFails) {
    // `set` spoils a room in which everything is ready. Two rows break two conditions at once to
    // fix the order: being alone is reported before a missing game, and a player who is not ready
    // before a player's missing files.
    struct Case {
        const char* what;
        void (*set)(LobbyRoomSnapshot&);
        const char* tooltip;
    } cases[] = {
        {"ready", [](LobbyRoomSnapshot&) {}, nullptr},
        {"alone, all else ready", [](LobbyRoomSnapshot& s) { s.seated_count = 1; },
         "Waiting for another player to join"},
        {"alone, no game either",
         [](LobbyRoomSnapshot& s) {
             s.seated_count = 1;
             s.local_game_missing = true;
         },
         "Waiting for another player to join"},
        {"no game", [](LobbyRoomSnapshot& s) { s.local_game_missing = true; }, "Select your copy of the game first"},
        {"own mod files", [](LobbyRoomSnapshot& s) { s.local_missing_count = 1; },
         "Select the files this lobby's mods need first"},
        {"a player not ready",
         [](LobbyRoomSnapshot& s) {
             s.not_ready_count = 1;
             s.needs_files_count = 1;
         },
         "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
        {"a player's mod files", [](LobbyRoomSnapshot& s) { s.needs_files_count = 1; },
         "Waiting for every player to select the files this lobby's mods need"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LobbyRoomSnapshot s = ready_room(true);
        c.set(s);
        // Null means that nothing holds PLAY back; otherwise the text is the tooltip for the first
        // failing condition.
        const char* got = lobby_play_blocker(&s);
        if (c.tooltip) EXPECT_STREQ(got, c.tooltip);
        else EXPECT_EQ(got, nullptr);
    }

    // On the button: one seated player, hovered, shows why; a press starts nothing.
    LobbyFrames f;
    LobbyRoomSnapshot alone = ready_room(true);
    alone.seated_count = 1;
    alone.seat_occupied[1] = false;
    // The first drawing places the button so that its rectangle can be looked up. The mouse is
    // then moved to its centre, and the tooltip can appear only in the drawing after that.
    f.draw(f.footer(&alone));
    const LauncherUiItem* play = launcher_ui_test_find("##lobby_play");
    ASSERT_NE(play, nullptr);
    ImGui::GetIO().MousePos = ImVec2((play->x0 + play->x1) / 2, (play->y0 + play->y1) / 2);
    f.draw(f.footer(&alone));
    EXPECT_TRUE(f.shown("Waiting for another player to join"));
    // The click itself must succeed, which shows the button is there to be pressed. Only the
    // request to start must be absent.
    ASSERT_TRUE(f.click("##lobby_play", f.footer(&alone)));
    EXPECT_FALSE(called(f.net, "request_start("));

    // A guest: a waiting text, or the game-file button when the game is missing.
    LobbyRoomSnapshot guest = ready_room(false);
    f.draw(f.footer(&guest));
    EXPECT_FALSE(f.shown("##lobby_play"));
    EXPECT_TRUE(f.shown("Waiting for the host to start"));
    EXPECT_TRUE(f.shown("Room Info##lobby"));
    // The footer is drawn from the snapshot alone here: the model still has its disc, but the flag
    // is enough to swap the waiting text for the button.
    guest.local_game_missing = true;
    f.draw(f.footer(&guest));
    EXPECT_TRUE(f.shown("##lobby_select_rom"));
    EXPECT_FALSE(f.shown("Waiting for the host to start"));
}

TEST(LobbyFooter, PressingPlaySendsTheMatchSettingsAndAsksToStart) {
    LobbyFrames f;
    f.net.ints["member_count"] = 2;
    f.net.add_row("member_get", member(0, "Ada", -1, true, true));
    // This 100 ms is what gives the delay of 7. The snapshot's seat 1 says 40 ms, but PLAY reads
    // the latencies from the service's member rows and not from the snapshot that the footer is
    // drawn with.
    f.net.add_row("member_get", member(1, "Bea", 100, false, false));
    const LobbyRoomSnapshot room = ready_room(true);
    f.draw(f.footer(&room));
    ASSERT_TRUE(f.click("##lobby_play", f.footer(&room)));
    EXPECT_EQ(count_calls(f.net, "rollback_set(0)"), 1u);
    EXPECT_EQ(count_calls(f.net, "input_delay_set(7)"), 1u);
    EXPECT_FALSE(called(f.net, "input_prediction_set("));
    EXPECT_EQ(count_calls(f.net, "request_start(settings)"), 1u);
    EXPECT_STREQ(f.m->lobby_status_text, "Starting match\xE2\x80\xA6");
}

TEST(LobbyFooter, LeaveClearsTheLobbyAndReturnsToTheNetplayView) {
    LobbyFrames f;
    launcher_model_set_view(f.m.get(), kLauncherViewLobby);
    // Each field is first set to something other than its cleared value, so the checks after the
    // click prove that leaving resets it.
    f.m->lan_mode = true;
    f.m->lobby_settings_open = true;
    f.m->lobby_mods_open = true;
    f.m->netplay_room_max_players = 4;
    f.m->lobby_public_ip_fetched = true;
    const LobbyRoomSnapshot room = ready_room(true);
    f.draw(f.footer(&room));
    ASSERT_TRUE(f.click("Leave Lobby", f.footer(&room)));
    EXPECT_EQ(count_calls(f.net, "leave()"), 1u);
    EXPECT_EQ(f.m->view, kLauncherViewNetplay);
    EXPECT_FALSE(f.m->lan_mode);
    EXPECT_FALSE(f.m->lobby_settings_open);
    EXPECT_FALSE(f.m->lobby_mods_open);
    // A size left over here would be used as the seat count of the next room whenever its service
    // gives no count.
    EXPECT_EQ(f.m->netplay_room_max_players, 0);
    EXPECT_FALSE(f.m->lobby_public_ip_fetched);  // asked again in the next room
}

// ---- View -------------------------------------------------------------------------------------

TEST(LobbyView, SeatsAndChatSideBySideFrom920Wide) {
    LobbyFrames f;
    ASSERT_TRUE(launcher_model_can_launch(f.m.get()));  // no game-file prompt over the view
    // At 920 the columns fill the width exactly: 520 for the seats, a gap of 20 and 380 for the
    // side column. The window is wider than the region, so the region is not cut.
    f.draw(f.view(920), 3, 960);
    const LauncherUiItem* seats = launcher_ui_test_find("lobby_seats");
    const LauncherUiItem* side = launcher_ui_test_find("lobby_side");
    ASSERT_NE(seats, nullptr);
    ASSERT_NE(side, nullptr);
    EXPECT_FLOAT_EQ(seats->x1 - seats->x0, 520);
    EXPECT_FLOAT_EQ(side->x1 - side->x0, 380);
    EXPECT_FLOAT_EQ(side->x0 - seats->x1, 20);
    EXPECT_FLOAT_EQ(side->y0, seats->y0);

    f.draw(f.view(919), 3, 960);
    // Both items are looked up again after every drawing, since the rectangles found earlier
    // belong to the previous layout. One unit narrower, the two parts are stacked at full width
    // with a gap of 12.
    seats = launcher_ui_test_find("lobby_seats");
    side = launcher_ui_test_find("lobby_side");
    ASSERT_NE(seats, nullptr);
    ASSERT_NE(side, nullptr);
    EXPECT_FLOAT_EQ(seats->x1 - seats->x0, 919);
    EXPECT_FLOAT_EQ(side->x1 - side->x0, 919);
    EXPECT_FLOAT_EQ(side->x0, seats->x0);
    EXPECT_FLOAT_EQ(side->y0 - seats->y1, 12);
    EXPECT_FLOAT_EQ(side->y1 - side->y0, 320);

    // Out of the room: only the leaving line.
    f.net.ints["in_lobby"] = 0;
    f.draw(f.view(920));
    EXPECT_TRUE(f.shown("Leaving lobby"));
    EXPECT_FALSE(f.shown("lobby_seats"));
}

TEST(LobbyView, TablesNotesAndTheBiosLineOfTheRoom) {
    LobbyFrames f;
    f.net.ints["is_host"] = 1;
    f.net.ints["lobby_max_slots"] = 4;
    // Link mode 1 in a room of four seats splits the table in two. Seats 0 and 1 belong to the
    // first console, and seats 2 and 3 to console B.
    f.net.ints["link_mode_get"] = 1;
    f.net.ints["guest_memcard_get"] = 1;
    VelmorLauncherCNetplayMember host = member(0, "Ada", -1, true, true);
    host.bios_offered = 1;
    host.prefer_openbios = 1;
    VelmorLauncherCNetplayMember p2 = member(1, "Bea", 30, false, false);
    // The card note is drawn for a guest who is able to bring a card, has one and offers it, in a
    // room that lets guest cards in.
    p2.memcard_capable = p2.memcard_present = p2.memcard_offered = 1;
    f.net.add_row("member_get", host);
    f.net.add_row("member_get", p2);
    f.net.add_row("member_get", member(2, "Cy", 30, false, false));
    // Three rows are stored but only two are read, so the third player, in slot 2, stays out of
    // the room until the count is raised.
    f.net.ints["member_count"] = 2;
    f.draw(f.view(960), 2, 1000);
    EXPECT_TRUE(f.shown("  2 / 4 seated"));
    EXPECT_TRUE(f.shown("lobby_players_a"));
    EXPECT_TRUE(f.shown("lobby_players_b"));
    EXPECT_FALSE(f.shown("lobby_players"));
    EXPECT_TRUE(f.shown("Console B is empty"));
    EXPECT_TRUE(f.shown("P2 brings their memory card"));
    EXPECT_TRUE(f.shown("Host has selected OpenBIOS for this session.\nNote: Save states are not cross compatible "
                        "with SCPH1001 and OpenBIOS sessions"));
    // Drawing the view also reports to the service: whether this player offers a memory card, and
    // that they are ready to launch. Neither call needs a click.
    EXPECT_TRUE(called(f.net, "memcard_offer_set("));
    EXPECT_TRUE(called(f.net, "launch_ready_set(1)"));

    // Somebody on console B; then a room of one console.
    f.net.ints["member_count"] = 3;
    f.draw(f.view(960), 2, 1000);
    // The player in slot 2 sits on console B, so one person there is enough to remove the note.
    EXPECT_TRUE(f.shown("  3 / 4 seated"));
    EXPECT_FALSE(f.shown("Console B is empty"));
    f.net.ints["link_mode_get"] = 0;
    f.net.ints["guest_memcard_get"] = 0;  // the host keeps guest cards out
    f.draw(f.view(960), 2, 1000);
    // There are still four seats; turning link mode off is what brings back the single table.
    EXPECT_TRUE(f.shown("lobby_players"));
    EXPECT_FALSE(f.shown("lobby_players_a"));
    EXPECT_FALSE(f.shown("P2 brings their memory card"));
}

TEST(LobbyView, GameRomNeededUntilPutOffOrChosen) {
    LobbyFrames f;
    // This is the cue file that the constructor wrote, so the game can be chosen again later in
    // the test.
    const fs::path cue = test_scratch_dir("lobby_view") / "lobby_view" / "Kestrova.cue";
    launcher_model_set_rom(f.m.get(), "");
    f.draw(f.view(960), 3, 1000);
    ASSERT_TRUE(f.shown("Later##lobby_rom"));
    EXPECT_TRUE(f.shown("Select Disc\xE2\x80\xA6##lobby_rom"));
    ASSERT_TRUE(f.click("Later##lobby_rom", f.view(960), 0, 1000));
    f.draw(f.view(960), 3, 1000);
    EXPECT_FALSE(f.shown("Later##lobby_rom"));  // put off for as long as the game stays missing
    // Chosen, then gone again: asked once more.
    launcher_model_set_rom(f.m.get(), cue.c_str());
    f.draw(f.view(960), 2, 1000);
    EXPECT_FALSE(f.shown("Later##lobby_rom"));
    launcher_model_set_rom(f.m.get(), "");
    f.draw(f.view(960), 3, 1000);
    // Putting the prompt off covers one spell without a game. Once a game has been chosen, losing
    // it again brings the prompt back, although "Later" was pressed before.
    EXPECT_TRUE(f.shown("Later##lobby_rom"));
}

TEST(LobbyView, KeepMySeatDeclinesRequestsForThirtySeconds) {
    LobbyFrames f;
    f.net.ints["seat_swap_incoming"] = 1;
    f.net.texts["seat_swap_incoming"] = "Bea";
    // The ".out" value is the requesting player's slot, counted from 0, so 1 is shown as P2.
    f.net.ints["seat_swap_incoming.out"] = 1;
    f.draw(f.view(960), 3, 1000);
    ASSERT_TRUE(f.shown("Keep my seat"));
    EXPECT_TRUE(f.shown("They are in P2; you would move there."));
    ASSERT_TRUE(f.click("Keep my seat", f.view(960), 0, 1000));
    EXPECT_EQ(count_calls(f.net, "seat_swap_respond(0)"), 1u);
    f.draw(f.view(960), 1, 1000);
    EXPECT_TRUE(f.shown("Declining seat requests for another 30 s."));
    // The request still stands: refused each frame without asking.
    f.draw(f.view(960), 3, 1000);
    EXPECT_FALSE(f.shown("Keep my seat"));
    // One refusal comes from the click, one from the single frame after it and three from the last
    // three frames: 1 + 1 + 3 = 5.
    EXPECT_EQ(count_calls(f.net, "seat_swap_respond(0)"), 5u);
    EXPECT_EQ(count_calls(f.net, "seat_swap_respond(1)"), 0u);

    // Thirty seconds on, the player is asked again.
    f.dt = 29.5f;
    // One long frame brings the time to just over 29.5 seconds. Less than half a second is left,
    // and the text rounds it up to 1 s, just as it showed 30 s one frame after the click.
    f.draw(f.view(960), 1, 1000);
    EXPECT_TRUE(f.shown("Declining seat requests for another 1 s."));
    f.dt = 1.0f / 60;
    // Thirty frames of 1/60 s add half a second, which passes the thirty-second mark. The request
    // is still standing, so the question returns without a new one arriving.
    f.draw(f.view(960), 30, 1000);
    EXPECT_FALSE(f.shown("Declining seat requests for another 1 s."));
    EXPECT_TRUE(f.shown("Keep my seat"));
    ASSERT_TRUE(f.click("Swap", f.view(960), 0, 1000));
    EXPECT_EQ(count_calls(f.net, "seat_swap_respond(1)"), 1u);
}

TEST(LobbySettings, AGuestFollowsTheRoomEveryFrameTheHostReadsOncePerOpening) {
    LobbyFrames f;
    const LobbyRoomSnapshot host = ready_room(true);
    // The footer is drawn along with the window because its "Settings" button is what opens the
    // window again. It is placed at 700, away from the window, so that it can be clicked.
    auto body = [&f, &host] {
        draw_lobby_settings_modal(f.m.get(), &f.theme, &f.net.table, &host);
        draw_lobby_footer_for(f.m.get(), &f.theme, &f.net.table, &host, 8, 700, 900);
    };
    f.net.ints["input_delay_get"] = 5;
    // The service's 40 is above the range, so 16 is stored in the model. Values read back are
    // limited just like typed ones.
    f.net.ints["input_prediction_get"] = 40;
    f.net.ints["rollback_get"] = 1;
    f.m->lobby_settings_open = true;
    f.draw(body);
    EXPECT_EQ(f.m->netplay_input_delay, 5);
    EXPECT_EQ(f.m->netplay_input_prediction, 16);
    EXPECT_TRUE(f.m->netplay_rollback);
    // The window stays open, so the host keeps 5 and does not take the 9. Reading every frame
    // would overwrite a value the host is editing.
    f.net.ints["input_delay_get"] = 9;
    f.draw(body);
    EXPECT_EQ(f.m->netplay_input_delay, 5);
    // Opened again from the footer: read once more.
    ASSERT_TRUE(f.click("Close##lobby_settings", body));
    EXPECT_FALSE(f.m->lobby_settings_open);
    ASSERT_TRUE(f.click("Settings##lobby", body));
    f.draw(body);
    EXPECT_TRUE(f.m->lobby_settings_open);
    EXPECT_EQ(f.m->netplay_input_delay, 9);

    // A guest, online then in a LAN room.
    LobbyFrames g;
    const LobbyRoomSnapshot guest = ready_room(false);
    auto guest_body = [&g, &guest] { draw_lobby_settings_modal(g.m.get(), &g.theme, &g.net.table, &guest); };
    g.m->lobby_settings_open = true;
    // The service's 1 is below the range and becomes 2 for a guest as well.
    g.net.ints["input_delay_get"] = 1;
    g.net.ints["force_input_relay_get"] = 1;
    g.net.ints["force_turn_get"] = 1;
    g.draw(guest_body);
    EXPECT_EQ(g.m->netplay_input_delay, 2);
    EXPECT_TRUE(g.m->netplay_force_relay);
    EXPECT_TRUE(g.m->netplay_force_turn);
    // No closing and opening in between: the guest picks up 12 in the next frame. The service
    // still answers 1 for both relay settings, and LAN mode alone turns them off in the model.
    g.net.ints["input_delay_get"] = 12;
    g.m->lan_mode = true;
    g.draw(guest_body, 1);
    EXPECT_EQ(g.m->netplay_input_delay, 12);
    EXPECT_FALSE(g.m->netplay_force_relay);
    EXPECT_FALSE(g.m->netplay_force_turn);
}

TEST(LobbySettings, TypedFramesAreKeptInRange) {
    LobbyFrames f;
    const LobbyRoomSnapshot host = ready_room(true);
    auto body = [&f, &host] { draw_lobby_settings_modal(f.m.get(), &f.theme, &f.net.table, &host); };
    f.net.ints["input_delay_get"] = 6;
    f.net.ints["input_prediction_get"] = 8;
    f.net.ints["rollback_get"] = 1;
    // Both values are switched to manual so that their fields can be clicked and typed into.
    f.m->netplay_manual_input_delay = true;
    f.m->netplay_manual_input_prediction = true;
    f.m->lobby_settings_open = true;
    f.draw(body);
    auto type = [&f, &body](const char* field, const char* text) {
        // A failed assertion in here leaves only the lambda, and the test itself goes on.
        ASSERT_TRUE(f.click(field, body));  // selects the whole value
        for (const char* c = text; *c; ++c) {
            // Each character gets a frame of its own, so the field handles the unfinished number
            // too: "25" passes through 2 before it becomes 25.
            ImGui::GetIO().AddInputCharacter(unsigned(*c));
            f.draw(body, 1);
        }
    };
    type("##lobby_input_delay", "1");
    // Only the window is drawn, so the last recorded call is the one that typing caused. The typed
    // 1 reaches the service as 2, never as 1.
    EXPECT_EQ(f.net.calls.back(), "input_delay_set(2)");
    EXPECT_EQ(f.m->netplay_input_delay, 2);
    type("##lobby_input_prediction", "40");
    EXPECT_EQ(f.net.calls.back(), "input_prediction_set(16)");
    EXPECT_EQ(f.m->netplay_input_prediction, 16);
    type("##lobby_input_delay", "25");
    EXPECT_EQ(f.net.calls.back(), "input_delay_set(20)");
    EXPECT_EQ(f.m->netplay_input_delay, 20);
    // Checks every value sent along the way and not just the final ones. `sscanf` returns 1 only
    // for calls of the named kind, so other calls are passed over.
    for (const std::string& c : f.net.calls) {
        int v = 0;
        if (std::sscanf(c.c_str(), "input_delay_set(%d)", &v) == 1) EXPECT_TRUE(v >= 2 && v <= 20) << c;
        if (std::sscanf(c.c_str(), "input_prediction_set(%d)", &v) == 1) EXPECT_TRUE(v >= 2 && v <= 16) << c;
    }
}

TEST(LobbyView, TheBiosAgreementLine) {
    const char* const kOpenBios =
        "Host has selected OpenBIOS for this session.\nNote: Save states are not cross compatible with SCPH1001 and "
        "OpenBIOS sessions";
    const char* const kAllScph =
        "All users agree on proprietary BIOS SCPH1001.bin for this session.\nNote: Save states are not cross "
        "compatible with SCPH1001 and OpenBIOS sessions";
    const char* const kLacking =
        "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\nNote: Save states are not "
        "cross compatible with SCPH1001 and OpenBIOS sessions";
    // `reports` fills `bios_offered`, `scph` fills `can_scph1001` and `openbios` fills
    // `prefer_openbios`. Seats not written out in a row are zeroed, so they count as free.
    struct Seat {
        bool taken, host, reports, scph, openbios;
    };
    // The host is judged first: choosing OpenBIOS, or reporting nothing, settles the session as
    // agreed whatever the guests have. Otherwise each taken seat must report the proprietary BIOS,
    // and one that lacks it or reports nothing turns the result into "lacks" with `agreed` false.
    // Without a seated host there is no text.
    struct Case {
        const char* what;
        Seat seats[3];
        const char* text;
        bool agreed;
    } cases[] = {
        {"host picks OpenBIOS", {{true, true, true, true, true}, {true, false, true, true, false}}, kOpenBios, true},
        {"everyone has SCPH1001", {{true, true, true, true, false}, {true, false, true, true, false}}, kAllScph, true},
        {"a guest lacks it", {{true, true, true, true, false}, {true, false, true, false, false}}, kLacking, false},
        {"a guest reports nothing", {{true, true, true, true, false}, {true, false, false, false, false}}, kLacking,
         false},
        {"the host reports nothing", {{true, true, false, false, false}, {true, false, true, true, false}}, kOpenBios,
         true},
        {"a free seat does not count", {{true, true, true, true, false}, {false, false, false, false, false}},
         kAllScph, true},
        {"no host seated", {{false, false, false, false, false}, {true, false, true, true, false}}, nullptr, false},
        {"no seat taken", {}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LobbyRoomSnapshot s{};
        s.seat_count = 3;
        for (int i = 0; i < 3; ++i) {
            const Seat& seat = c.seats[i];
            s.seat_occupied[i] = seat.taken;
            // A free seat keeps its zeroed record, which looks like a player without the BIOS.
            // Only the occupied flag keeps it from counting against the others.
            if (!seat.taken) continue;
            s.seats[i] = member(i, "P", 10, i == 0, seat.host);
            s.seats[i].bios_offered = seat.reports;
            s.seats[i].can_scph1001 = seat.scph;
            s.seats[i].prefer_openbios = seat.openbios;
        }
        // Starts as the opposite of the expected answer, so the check passes only if the function
        // really writes it.
        bool agreed = !c.agreed;
        const char* got = lobby_bios_agreement(&s, &agreed);
        if (c.text) {
            EXPECT_STREQ(got, c.text);
            EXPECT_EQ(agreed, c.agreed);
        } else {
            // With no text there is no session to agree on, so `agreed` is not checked in this
            // case.
            EXPECT_EQ(got, nullptr);
        }
    }
}

}  // namespace
