// The launcher model's life: initialisation against the host's offer, the
// console profile it selects, views with the lobby-view callback, the
// netplay return and restoring the host defaults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "tests/launcher/recording_netplay.h"

namespace {

// The labels and identifiers are parallel lists: one index names the same renderer in both, so
// "vulkan" and "Vulkan" share index 2. A renderer added here needs an entry in each list and a
// higher renderer_count in psx_game_info().
const char* const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kRendererIds[] = {"software", "opengl", "vulkan"};
const char* const kAssistLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
// Host defaults for eight assist actions, of which psx_game_info() offers four. Zero means
// unbound, so only the first three actions have a default to fall back on. The case that clears
// bind 1 expects entry 1, which is 63.
const int32_t kAssistKeys[8] = {62, 63, 53, 0, 0, 0, 0, 0};
const int32_t kAssistPads[8] = {1008, 1009, 1010, 0, 0, 0, 0, 0};

// The game information as the PlayStation host fills it.
VelmorLauncherCGameInfo psx_game_info() {
    // Zero initialisation leaves whatever is not set below unoffered: mouse, gyro, aspect ratios,
    // filters, netplay and discs. A test switches on just the offer it is about, so turning one on
    // here would change the starting point of the tests that share this record.
    VelmorLauncherCGameInfo g{};
    g.title = "Kestrova";
    g.platform_name = "PLAYSTATION";
    g.platform_tag = "psx";
    g.media_noun = "Disc";
    g.max_players = 2;
    g.pad_modes_enabled = 1;
    g.pad_mode_selectable = 1;
    g.has_window_size = 1;
    g.has_renderer_choice = 1;
    g.renderer_labels = kRendererLabels;
    g.renderer_ids = kRendererIds;
    g.renderer_count = 3;
    g.uses_bios = 1;
    // Makes dead zones snap to steps. The case with 47 relies on it to get 45.
    g.deadzone_steps = 1;
    g.has_vsync = 1;
    g.host_binds = 1;
    g.assist_labels = kAssistLabels;
    g.assist_count = 4;
    // The range that speeds are held to. With these two bounds a stored 0 becomes 10 and a stored
    // 90 becomes 50, while the baseline 20 of the settings test lies inside.
    g.fast_forward_min = 10;
    g.fast_forward_max = 50;
    g.fast_forward_scale = 10;
    g.pipeline_toggles_offered = 1;
    return g;
}

// The callback has no user pointer, only the flag, so the record has to be a global. It outlives a
// single test, which is why the tests clear it before the calls they want to count.
std::vector<int> g_lobby_view_calls;
void record_lobby_view(int in_netplay_views) { g_lobby_view_calls.push_back(in_netplay_views); }

// Builds a model and runs initialisation on it, handing the model to the caller. Either record may
// be null, and several tests pass null on purpose. Offers and settings must be complete before
// this call, because the values under test are settled during initialisation.
std::unique_ptr<LauncherModel> init_model(const VelmorLauncherCSettings* s, const VelmorLauncherCGameInfo* g,
                                          const char* path = nullptr) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), s, g, path);
    return m;
}

TEST(LauncherModelInit, PlayersAndProfileFromTheGameInformation) {
    struct Case {
        const char* platform;
        int max_players;
        const char* profile;
        int players;
    } cases[] = {
        {"PLAYSTATION", 0, "psx", 2},  // 0 means two
        {"PLAYSTATION", 9, "psx", 8},  // clamped to the lobby's eight
        {"playstation", 4, "psx", 4},  // names compare without letter case
        {"SUPER NINTENDO", 9, "snes", 2},  // the SNES has two ports
        {"NINTENDO 64", 6, "n64", 4},
        {"Famicom", 3, "nes", 3},
        {"genesis", 4, "genesis", 4},
        {"GAME BOY", 2, "gb", 1},
        {"VIRTUAL BOY", 1, "vb", 1},
        {"", 2, "psx", 2},            // no name, but the PlayStation's own settings are offered
        {"ATARI LYNX", 2, "psx", 2},  // an unknown name counts as none
    };
    // Each round starts from a fresh PlayStation record and replaces just the name and the player
    // count. The other PlayStation offers stay in place, and that is why the empty name and the
    // unknown name both end at "psx" here, while the bare record after the loop gives "snes".
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " / " + std::to_string(c.max_players));
        VelmorLauncherCGameInfo g = psx_game_info();
        g.platform_name = c.platform;
        g.max_players = c.max_players;
        auto m = init_model(nullptr, &g);
        // An ASSERT because the next line reads through the pointer. It ends the whole test, so
        // the rows after a failing one are not run.
        ASSERT_NE(m->profile, nullptr);
        EXPECT_STREQ(m->profile->id, c.profile);
        EXPECT_EQ(m->max_players, c.players);
    }
    // A nameless host offering none of the PlayStation's settings is taken
    // for the framework's SNES.
    VelmorLauncherCGameInfo bare{};
    // Everything in this record is zero, the player count included, so the 2 below comes from the
    // same "0 means two" rule as in the first row of the table.
    auto m = init_model(nullptr, &bare);
    EXPECT_STREQ(m->profile->id, "snes");
    EXPECT_EQ(m->max_players, 2);
}

TEST(LauncherModelInit, WithoutGameInformationTheModelStandsAlone) {
    VelmorLauncherCSettings s{};
    // There is no fast-forward range without game information, so 30 has to survive, whereas the
    // depth of 120 set next is over a limit that needs no offer and is cut to 50.
    s.fast_forward_speed = 30;
    s.rewind_depth = 120;
    auto m = init_model(&s, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->region_name, "");
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_EQ(m->max_players, 2);
    EXPECT_EQ(m->assist_chord_action, -1);
    EXPECT_STREQ(m->profile->id, "snes");
    EXPECT_FALSE(m->netplay_offered);
    EXPECT_FALSE(m->has_default_settings);
    // Minus one stands for no disc, which keeps it apart from index 0, the first disc of a list.
    EXPECT_EQ(m->disc_selected, -1);
    // Values that do not depend on an offer are still normalised; a speed
    // with no range to hold it to comes back as it was.
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.fast_forward_speed, 30);
    // A null model and null records are no fault.
    launcher_model_init(nullptr, &s, nullptr, nullptr);
    // With no settings record either, the rewind interval still ends at 15, the same value that an
    // unusable stored interval gets.
    auto n = init_model(nullptr, nullptr, nullptr);
    EXPECT_EQ(n->settings.rewind_interval, 15);
}

// Each case changes the offer or the incoming settings and names the value
// initialisation must leave.
TEST(LauncherModelInit, SettingsAreNormalisedAgainstTheOffer) {
    using Setup = std::function<void(VelmorLauncherCGameInfo&, VelmorLauncherCSettings&)>;
    using Read = std::function<long(const LauncherModel&)>;
    // A row edits its own copies through setup and reads the outcome through read, which may pack
    // several values into one long. Dead zones 45 and 45 become 45 * 1000 + 45 = 45045, and binds
    // 9 and 63 become 9 * 100 + 63 = 963. The renderer row yields 0 * 100 + 1 = 1 only if the
    // index is 0 and the stored identifier was rewritten to "software". In the mouse row 61 means
    // a sensitivity of 0.06 with the vertical axis inverted.
    struct Case {
        const char* what;
        Setup setup;
        Read read;
        long expected;
    } cases[] = {
        {"rewind depth 120", [](auto&, auto& s) { s.rewind_depth = 120; }, [](auto& m) { return m.settings.rewind_depth; }, 50},
        {"rewind interval 2", [](auto&, auto& s) { s.rewind_interval = 2; }, [](auto& m) { return m.settings.rewind_interval; }, 15},
        {"rewind interval 30 runs as 15", [](auto&, auto& s) { s.rewind_interval = 30; },
         [](auto& m) { return m.settings.rewind_interval; }, 15},
        {"rewind interval 12 kept", [](auto&, auto& s) { s.rewind_interval = 12; },
         [](auto& m) { return m.settings.rewind_interval; }, 12},
        {"window width 1000", [](auto&, auto& s) { s.window_width = 1000; }, [](auto& m) { return m.settings.window_width; }, 960},
        {"window width not offered", [](auto& g, auto& s) { g.has_window_size = 0; s.window_width = 1000; },
         [](auto& m) { return m.settings.window_width; }, 1000},
        {"fast-forward below 1 takes the minimum", [](auto&, auto& s) { s.fast_forward_speed = 0; },
         [](auto& m) { return m.settings.fast_forward_speed; }, 10},
        {"fast-forward above the maximum", [](auto&, auto& s) { s.fast_forward_speed = 90; },
         [](auto& m) { return m.settings.fast_forward_speed; }, 50},
        {"fast-forward minimum below 1 means 2", [](auto& g, auto& s) { g.fast_forward_min = 0; g.fast_forward_max = 0; s.fast_forward_speed = 9; },
         [](auto& m) { return m.settings.fast_forward_speed; }, 2},
        {"a stored renderer identifier wins over its index",
         [](auto&, auto& s) { s.renderer_index = 0; std::strcpy(s.renderer, "vulkan"); },
         [](auto& m) { return m.settings.renderer_index; }, 2},
        {"an unlisted renderer identifier gives the first",
         [](auto&, auto& s) { s.renderer_index = 2; std::strcpy(s.renderer, "metal"); },
         [](auto& m) { return m.settings.renderer_index * 100 + long(std::strcmp(m.settings.renderer, "software") == 0); }, 1},
        {"16:9 not offered falls back to 4:3", [](auto& g, auto& s) { g.aspect_flags = 4; s.display_aspect = 1; },
         [](auto& m) { return m.settings.display_aspect; }, 0},
        {"21:9 not offered falls back to 16:9", [](auto& g, auto& s) { g.aspect_flags = 2; s.display_aspect = 7; },
         [](auto& m) { return m.settings.display_aspect; }, 1},
        {"texture filter 3 without a list", [](auto& g, auto& s) { g.has_texture_filter = 1; s.texture_filter = 3; },
         [](auto& m) { return m.settings.texture_filter; }, 0},
        {"FMV filter 0", [](auto& g, auto& s) { g.has_fmv_filter = 1; s.fmv_filter = 0; }, [](auto& m) { return m.settings.fmv_filter; }, 4},
        {"vsync 7", [](auto&, auto& s) { s.vsync = 7; }, [](auto& m) { return m.settings.vsync; }, 1},
        {"interpolation 100 fps", [](auto& g, auto& s) { g.has_frame_interp = 1; s.interp_fps = 100; },
         [](auto& m) { return m.settings.interp_fps; }, 0},
        {"dead zone 47 in steps, player 2 follows", [](auto&, auto& s) { s.player_deadzone[0] = 47; s.player_deadzone[1] = 90; },
         [](auto& m) { return m.settings.player_deadzone[0] * 1000 + m.settings.player_deadzone[1]; }, 45045},
        {"a keyboard player plays D-Pad", [](auto&, auto& s) { s.player_source[1] = 1; s.pad_mode[1] = 1; },
         [](auto& m) { return m.settings.pad_mode[1]; }, 2},
        {"no pad mode means Analog", [](auto&, auto& s) { s.player_source[0] = 2; s.pad_mode[0] = 0; },
         [](auto& m) { return m.settings.pad_mode[0]; }, 1},
        {"a fixed pad mode", [](auto& g, auto& s) { g.pad_mode_selectable = 0; g.fixed_pad_mode = 5; s.pad_mode[3] = 1; },
         [](auto& m) { return m.settings.pad_mode[3]; }, 2},
        {"a card slot switched off", [](auto&, auto& s) { s.memcard_enabled[1] = -1; s.memcard_enabled[0] = 7; },
         [](auto& m) { return m.settings.memcard_enabled[0] * 10 + m.settings.memcard_enabled[1]; }, 10},
        {"a patch without the offer", [](auto&, auto& s) { s.rom_patch_enabled = 1; std::strcpy(s.rom_patch_path, "a.ips"); },
         [](auto& m) { return m.settings.rom_patch_enabled + long(m.settings.rom_patch_path[0]); }, 0},
        {"an unbound assist action takes the host default", [](auto&, auto& s) { s.assist_key_binds[1] = 0; s.assist_key_binds[0] = 9; },
         [](auto& m) { return m.settings.assist_key_binds[0] * 100 + m.settings.assist_key_binds[1]; }, 963},
        {"assist actions beyond the count stay unbound", [](auto&, auto& s) { s.assist_pad_binds[5] = 0; },
         [](auto& m) { return m.settings.assist_pad_binds[5]; }, 0},
        {"mouse sensitivity 0 resets the mouse group", [](auto& g, auto& s) { g.mouse_supported = 1; s.mouse_sensitivity = 0; },
         [](auto& m) { return long(m.settings.mouse_sensitivity * 100 + 0.5f) * 10 + m.settings.mouse_invert_y; }, 61},
        {"gyro sensitivity 10", [](auto& g, auto& s) { g.gyro_supported = 1; s.gyro_sensitivity = 10; },
         [](auto& m) { return long(m.settings.gyro_sensitivity); }, 4},
        {"the netplay launch record is dropped", [](auto&, auto& s) { s.netplay_launch.valid = 1; },
         [](auto& m) { return m.settings.netplay_launch.valid; }, 0},
        {"boot disc 5 of 2", [](auto& g, auto& s) {
             // Static because g.discs keeps only a pointer and initialisation runs after this
             // function has returned. The third entry has an empty label and path.
             static const VelmorLauncherCDisc discs[] = {{1, "Disc 1", "a.cue"}, {2, "Disc 2", "b.cue"}, {3, "", ""}};
             // Three entries are announced but 21 is expected, that is 2 * 10 + 1: the blank entry
             // is not counted, and disc number 5, which nothing matches, leaves selection 1 rather
             // than none.
             g.discs = discs; g.disc_count = 3; s.boot_disc_number = 5; },
         [](auto& m) { return m.disc_count * 10 + m.disc_selected; }, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VelmorLauncherCGameInfo g = psx_game_info();
        // With defaults present an assist bind of 0 is filled from these lists. The baseline below
        // therefore sets the four offered binds to 1 to 4, so that only a bind a row clears is
        // replaced.
        g.assist_key_defaults = kAssistKeys;
        g.assist_pad_defaults = kAssistPads;
        VelmorLauncherCSettings s{};
        s.window_width = 1280;
        s.rewind_depth = 100;
        s.rewind_interval = 4;
        s.fast_forward_speed = 20;
        s.vsync = 2;
        for (int i = 0; i < 4; ++i) s.assist_key_binds[i] = s.assist_pad_binds[i] = 1 + i;
        // Has to come after the baseline values, which it overrides, and before initialisation,
        // which reads both records.
        c.setup(g, s);
        auto m = init_model(&s, &g);
        EXPECT_EQ(c.read(*m), c.expected);
    }
}

TEST(LauncherModelInit, NetplayNameRoomAndPageDefaults) {
    RecordingNetplay np;
    np.texts["player_name"] = "Ann";
    np.texts["default_url"] = "wss://lobby.example/ws";
    np.ints["room_max_players"] = 12;
    // Zero and -1 are different answers: 0 turns rollback off for the room size, while -1 means
    // the service gave no answer and leaves the choice alone. The second half of the test switches
    // to -1 to show the difference.
    np.ints["rollback_for_players"] = 0;
    VelmorLauncherCGameInfo g = psx_game_info();
    // Netplay needs both this flag and the table. The end of the test clears the flag, keeps the
    // table and expects no offer.
    g.netplay_available = 1;
    g.netplay = &np.table;
    VelmorLauncherCSettings s{};
    // Both the settings and the service now have a name. The stored "Bob" wins over "Ann", and the
    // room name and the edit field are derived from the winner.
    std::strcpy(s.player_name, "Bob");
    auto m = init_model(&s, &g);
    EXPECT_TRUE(m->netplay_offered);
    EXPECT_STREQ(m->room_name, "Bob's Lobby");
    EXPECT_STREQ(m->netplay_name_edit, "Bob");
    EXPECT_STREQ(m->lobby_url, "wss://lobby.example/ws");
    EXPECT_STREQ(m->direct_port, "7777");
    EXPECT_STREQ(m->public_address, "Detecting...");
    EXPECT_STREQ(m->direct_host_address, "127.0.0.1");
    EXPECT_EQ(m->netplay_selected_room, -1);
    EXPECT_EQ(m->netplay_input_delay, 6);
    EXPECT_EQ(m->netplay_page_value, 10);
    EXPECT_EQ(m->netplay_room_max_players, 8);  // the service's 12, held to 8
    EXPECT_FALSE(m->netplay_rollback);          // the service turns rollback off for that room
    EXPECT_EQ(m->view, 0);

    // Without a name of its own the player takes the service's one.
    s.player_name[0] = '\0';
    np.ints["rollback_for_players"] = -1;  // no answer: rollback stays on
    m = init_model(&s, &g);
    // The borrowed name is written into the settings themselves, not just shown, so it is among
    // the values a later commit hands back.
    EXPECT_STREQ(m->settings.player_name, "Ann");
    EXPECT_STREQ(m->room_name, "Ann's Lobby");
    EXPECT_TRUE(m->netplay_rollback);

    // The table without its netplay offer is not netplay.
    g.netplay_available = 0;
    EXPECT_FALSE(init_model(&s, &g)->netplay_offered);
}

TEST(LauncherModelInit, ReturnFromAMatchReopensTheLobby) {
    // The first five fields describe what the host and the service report, the rest what the model
    // must show. A delay of 1 is not taken over and the usual 6 appears, while 9 is kept. If the
    // room is gone, the view goes back to 0 and the return flag is dropped, but the callback is
    // still told 1, once.
    struct Case {
        const char* what;
        int in_lobby, delay, rollback;
        const char* room;
        int view, shown_delay, netplay_return;
        std::vector<int> told;
    } cases[] = {
        {"in the lobby, delay 1", 1, 1, 0, "Bob's Lobby", 3, 6, 1, {1}},
        {"in the lobby, delay 9", 1, 9, 1, "", 3, 9, 1, {1}},
        {"the room is gone", 0, 9, 1, "Bob's Lobby", 0, 6, 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingNetplay np;
        np.ints["in_lobby"] = c.in_lobby;
        np.ints["input_delay_get"] = c.delay;
        np.ints["rollback_get"] = c.rollback;
        // No answer from the service on rollback, so that the value from rollback_get decides and
        // can be compared below.
        np.ints["rollback_for_players"] = -1;
        VelmorLauncherCGameInfo g = psx_game_info();
        g.netplay_available = 1;
        g.netplay = &np.table;
        g.netplay_return = 1;
        g.netplay_room_name = c.room;
        g.netplay_lobby_view = record_lobby_view;
        // The log is shared between rounds. Without clearing it, the second round would see two
        // entries where one is expected.
        g_lobby_view_calls.clear();
        auto m = init_model(nullptr, &g);
        EXPECT_EQ(m->view, c.view);
        EXPECT_EQ(m->netplay_input_delay, c.shown_delay);
        EXPECT_EQ(m->netplay_return, bool(c.netplay_return));
        EXPECT_EQ(g_lobby_view_calls, c.told);
        EXPECT_TRUE(m->in_netplay_views);
        // Rollback and the room name are compared only for a room that still exists. An empty name
        // is carried over as it is but does not count as set, which the second row covers.
        if (c.in_lobby) {
            EXPECT_EQ(m->netplay_rollback, bool(c.rollback));
            EXPECT_STREQ(m->returned_room_name, c.room);
            EXPECT_EQ(m->netplay_room_name_set, c.room[0] != 0);
        }
    }
    // Not a return: nothing is told, the dashboard shows.
    RecordingNetplay np;
    // netplay_return stays 0 here, and that is the only offer that differs from the loop in a way
    // that matters: the callback is registered, yet it must stay silent.
    VelmorLauncherCGameInfo g = psx_game_info();
    g.netplay_available = 1;
    g.netplay = &np.table;
    g.netplay_lobby_view = record_lobby_view;
    g_lobby_view_calls.clear();
    auto m = init_model(nullptr, &g);
    EXPECT_TRUE(g_lobby_view_calls.empty());
    EXPECT_EQ(m->view, 0);
}

TEST(LauncherModelInit, DefaultBindingTextsAndSetupWizardStart) {
    VelmorLauncherCGameInfo g = psx_game_info();
    auto m = init_model(nullptr, &g);
    // With null settings these texts show the built-in bindings. The first player has keys at
    // indices 0 and 11 and none at 12. The second player's keys and pad read "(unbound)", and the
    // third, beyond the two players of the record, has an empty text instead.
    EXPECT_STREQ(m->key_label_primary[0][0], "Up");
    EXPECT_STREQ(m->key_label_primary[0][11], "RShift");
    EXPECT_STREQ(m->key_label_primary[0][12], "(unbound)");
    EXPECT_STREQ(m->key_label_primary[1][23], "(unbound)");
    EXPECT_STREQ(m->pad_label[1][6], "(unbound)");
    EXPECT_STREQ(m->key_label_primary[2][0], "");
    EXPECT_FALSE(m->setup_wizard_open);  // no wizard offered

    // The wizard, a build folder and a toolchain that needs an update: the
    // wizard opens on the toolchain page with the host's versions and note.
    g.setup_wizard = 1;
    g.build_dir_resolved = 1;
    // The callbacks are plain function pointers, so these lambdas must not capture anything.
    g.toolchain_is_ready = [] { return 1; };
    // The callback fills two buffers owned by the caller and reports an update by returning
    // nonzero. The sizes passed in bound the writes, and snprintf cuts and terminates within them.
    g.toolchain_update_available = [](char* local, size_t ls, char* remote, size_t rs) {
        std::snprintf(local, ls, "v1");
        std::snprintf(remote, rs, "v2");
        return 1;
    };
    g.toolchain_repair_note = []() -> const char* { return "Repair pending"; };
    // Initialisation asks the callbacks, so a changed offer needs a new model; the existing one
    // would not notice it.
    m = init_model(nullptr, &g);
    EXPECT_TRUE(m->setup_wizard_open);  // no game chosen yet
    EXPECT_EQ(m->setup_wizard_step, 0);
    EXPECT_TRUE(m->toolchain_ok);
    EXPECT_TRUE(m->toolchain_has_update);
    EXPECT_STREQ(m->toolchain_remote_version, "v2");
    EXPECT_STREQ(m->job_status, "Repair pending");
    // Without a build folder the toolchain callbacks are dropped and the
    // wizard starts with the media.
    g.build_dir_resolved = 0;
    m = init_model(nullptr, &g);
    EXPECT_EQ(m->toolchain_is_ready, nullptr);
    EXPECT_FALSE(m->toolchain_has_update);
    EXPECT_EQ(m->setup_wizard_step, 1);
    // The wizard's callbacks are not taken without the wizard.
    g.setup_wizard = 0;
    // Only its presence counts, and it is not called in this test. After initialisation the
    // pointer must be null because no wizard is offered, while the plain label set next to it is
    // still taken.
    g.rebuild_game = [](const char*, char*, size_t, char*, size_t, VelmorLauncherCProgressFn, void*) { return 1; };
    g.prepare_disc_label = "Convert";
    m = init_model(nullptr, &g);
    EXPECT_EQ(m->rebuild_game, nullptr);
    EXPECT_STREQ(m->prepare_disc_label, "Convert");
}

TEST(LauncherModelViews, LobbyViewCallbackAndNetplayReturn) {
    RecordingNetplay np;
    np.ints["rollback_for_players"] = -1;
    VelmorLauncherCGameInfo g = psx_game_info();
    g.netplay_available = 1;
    g.netplay = &np.table;
    g.netplay_lobby_view = record_lobby_view;
    g_lobby_view_calls.clear();
    auto m = init_model(nullptr, &g);

    // Out-of-range numbers are ignored rather than clamped, so the view stays at 0.
    launcher_model_set_view(m.get(), 12);  // not a view
    launcher_model_set_view(m.get(), -1);
    EXPECT_EQ(m->view, 0);
    launcher_model_set_view(m.get(), 3);
    launcher_model_set_view(m.get(), 7);  // still among the netplay views: told once
    launcher_model_set_view(m.get(), 3);
    // Set by hand, since this model did not come back from a match. Leaving view 3 on the next
    // line has to clear it.
    m->netplay_return = true;
    launcher_model_set_view(m.get(), 0);
    // Five valid or invalid moves that stay on one side tell nothing; only the crossings do.
    // Entering 3 from 0 gives 1, going 3, 7, 3 adds nothing, and going back to 0 gives 0.
    EXPECT_EQ(g_lobby_view_calls, (std::vector<int>{1, 0}));
    EXPECT_FALSE(m->netplay_return);
    EXPECT_FALSE(m->in_netplay_views);

    // Leaving view 3 for any view clears the return; Settings is not a
    // netplay view but leaves the callback's state alone.
    launcher_model_set_view(m.get(), 3);
    m->netplay_return = true;
    launcher_model_set_view(m.get(), 1);
    EXPECT_FALSE(m->netplay_return);
    EXPECT_TRUE(m->in_netplay_views);
    // The player index is held to 0 to 7, so 11 gives 7 and -2 gives 0. This differs from the view
    // number, where a bad value is refused.
    launcher_model_open_config(m.get(), 11);
    EXPECT_EQ(m->view, 2);
    EXPECT_EQ(m->current_player, 7);
    launcher_model_open_config(m.get(), -2);
    EXPECT_EQ(m->current_player, 0);
    // The third entry is the second entry into view 3. Neither view 1 nor the configuration view
    // added a 0, which is why in_netplay_views was still true above.
    EXPECT_EQ(g_lobby_view_calls, (std::vector<int>{1, 0, 1}));

    // Without netplay the netplay views tell nothing.
    g.netplay_available = 0;
    g_lobby_view_calls.clear();
    m = init_model(nullptr, &g);
    launcher_model_set_view(m.get(), 8);
    launcher_model_set_view(m.get(), 0);
    EXPECT_TRUE(g_lobby_view_calls.empty());
    EXPECT_EQ(m->view, 0);
}

TEST(LauncherModelDefaults, RestoreReplacesValuesTheScreensNeverOffer) {
    VelmorLauncherCGameInfo g = psx_game_info();
    // No default_settings pointer, so there is nothing to restore. The request must not open the
    // dialog, and a direct restore must leave the volume of 33 alone.
    auto none = init_model(nullptr, &g);
    EXPECT_FALSE(launcher_model_can_restore_defaults(none.get()));
    launcher_model_request_restore_defaults(none.get());
    EXPECT_FALSE(none->restore_defaults_open);
    none->settings.volume = 33;
    launcher_model_restore_defaults(none.get());
    EXPECT_EQ(none->settings.volume, 33);

    VelmorLauncherCSettings defaults{};
    // The defaults go beyond the limits on purpose: 7, 75 and 30 have to come out as 4, 50 and 15.
    // Restoring thus applies the same kind of normalising as initialisation instead of copying raw
    // values.
    defaults.run_ahead = 7;
    defaults.rewind_depth = 75;
    defaults.rewind_interval = 30;
    defaults.volume = 80;
    g.default_settings = &defaults;
    VelmorLauncherCSettings s{};
    // Differs from the default of 80, so the checks can tell whether the settings were replaced.
    // After the cancelled request it must still be 10.
    s.volume = 10;
    auto m = init_model(&s, &g);
    ASSERT_TRUE(launcher_model_can_restore_defaults(m.get()));
    launcher_model_request_restore_defaults(m.get());
    EXPECT_TRUE(m->restore_defaults_open);
    launcher_model_cancel_restore_defaults(m.get());
    EXPECT_FALSE(m->restore_defaults_open);
    EXPECT_EQ(m->settings.volume, 10);
    launcher_model_request_restore_defaults(m.get());
    launcher_model_restore_defaults(m.get());
    EXPECT_FALSE(m->restore_defaults_open);
    EXPECT_EQ(m->settings.volume, 80);
    EXPECT_EQ(m->settings.run_ahead, 4);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.rewind_interval, 15);
    defaults.run_ahead = -3;  // the model keeps its own copy of the defaults
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->settings.run_ahead, 4);

    // Commit hands the edited settings back whole.
    VelmorLauncherCSettings out{};
    launcher_model_commit(m.get(), &out);
    // Compares the whole record byte by byte, so a field added to the settings is covered without
    // a change here.
    EXPECT_EQ(std::memcmp(&out, &m->settings, sizeof out), 0);
    launcher_model_commit(m.get(), nullptr);
}

TEST(LauncherProfiles, RowsAndThePlayStationTables) {
    struct Row {
        const LauncherSystemProfile* p;
        const char* id;
        const char* name;
        int buttons, ports, patterns;
    } rows[] = {
        {&kSystemProfilePsx, "psx", "PLAYSTATION", 24, 8, 6},
        {&kSystemProfileSnes, "snes", "SUPER NINTENDO", 12, 2, 4},
        {&kSystemProfileN64, "n64", "NINTENDO 64", 18, 4, 3},
        {&kSystemProfileGenesis, "genesis", "SEGA GENESIS", 12, 4, 4},
        {&kSystemProfileGba, "gba", "GAME BOY ADVANCE", 10, 1, 3},
        {&kSystemProfileNes, "nes", "NINTENDO ENTERTAINMENT SYSTEM", 8, 4, 1},
        {&kSystemProfileGbc, "gbc", "GAME BOY COLOR", 8, 1, 3},
        {&kSystemProfileGb, "gb", "GAME BOY", 8, 1, 3},
        {&kSystemProfileNds, "nds", "NINTENDO DS", 12, 1, 2},
        {&kSystemProfile_smsgg, "smsgg", "MASTER SYSTEM", 12, 2, 0},
        {&kSystemProfile_vb, "vb", "VIRTUAL BOY", 14, 4, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_STREQ(r.p->id, r.id);
        EXPECT_STREQ(r.p->display_name, r.name);
        EXPECT_EQ(r.p->pad_button_count, r.buttons);
        EXPECT_EQ(r.p->max_ports, r.ports);
        EXPECT_EQ(r.p->file_pattern_count, r.patterns);
        // An identifier must equal its position in the table, because bindings and label arrays
        // are indexed by it. Reordering the buttons of a profile would break this.
        for (int b = 0; b < r.p->pad_button_count; ++b) {
            EXPECT_EQ(r.p->pad_buttons[b].id, b);
            EXPECT_NE(r.p->pad_buttons[b].name, nullptr);
        }
        ASSERT_NE(r.p->dashboard_panels, nullptr);
        EXPECT_STREQ(r.p->dashboard_panels[0], "game");
    }
    const LauncherSystemProfile& psx = kSystemProfilePsx;
    EXPECT_STREQ(psx.media_noun, "Disc");
    EXPECT_EQ(psx.hotkey_mask, 181137u);
    EXPECT_EQ(psx.disc_media, 1);
    EXPECT_EQ(psx.save_kind, 2);
    EXPECT_STREQ(psx.settings_panels[3], "system");
    EXPECT_EQ(psx.pad_modes, nullptr);
    EXPECT_STREQ(kPsxPadButtons[6].name, "Cross");
    EXPECT_STREQ(kPsxPadButtons[23].name, "R-Stick Right");
    // The Map All order visits every button once.
    std::vector<int> seen(kPsxPadButtonCount, 0);
    for (int b : kPsxGamepadBindOrder) ++seen[b];
    EXPECT_EQ(seen, std::vector<int>(kPsxPadButtonCount, 1));
    EXPECT_EQ(kPsxGamepadBindOrder[8], 6);    // Cross after the left stick
    EXPECT_EQ(kPsxGamepadBindOrder[23], 13);  // R3 last
    EXPECT_STREQ(kViewNames[7], "Lobby");
    // The Genesis pad's modes decide its button count.
    ASSERT_EQ(kSystemProfileGenesis.pad_mode_count, 2);
    EXPECT_EQ(kSystemProfileGenesis.pad_modes[0].button_count, 8);
    EXPECT_EQ(kSystemProfileGenesis.pad_modes[1].button_count, 12);
}

TEST(LauncherProfiles, AProfileWithPadModesKeepsOnlyItsOwnModes) {
    VelmorLauncherCGameInfo g{};
    g.platform_name = "SEGA GENESIS";
    g.pad_modes_enabled = 1;
    g.pad_mode_selectable = 1;
    g.max_players = 4;
    VelmorLauncherCSettings s{};
    // Mode 6 belongs to the Genesis and is kept. The 2 that follows and the 0 left for player 3 do
    // not, and both become 3.
    s.pad_mode[0] = 6;
    s.pad_mode[1] = 2;  // D-Pad is no Genesis mode
    // On the PlayStation profile a keyboard player would be given mode 2. Here the result must be
    // the same 3 as for any other unusable mode.
    s.player_source[2] = 1;
    auto m = init_model(&s, &g);
    EXPECT_EQ(m->settings.pad_mode[0], 6);
    EXPECT_EQ(m->settings.pad_mode[1], 3);
    EXPECT_EQ(m->settings.pad_mode[2], 3);  // the keyboard rule is the PlayStation's
    EXPECT_STREQ(m->key_label_primary[0][11], "RShift");
}

}  // namespace
