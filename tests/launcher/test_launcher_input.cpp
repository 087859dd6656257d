// The launcher's players and cards: input sources, pad modes and the
// binding capture with Map All; PlayStation gamepads matched to players by
// GUID from scripted pad lists against a temporary input.ini; the SNES and
// N64 gamepad profiles on a model set to those rows; the two card slots
// with new blank cards; the multitap, player rows and room size.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <bitset>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_pad_sources.h"
#include "launcher/binds/snes_gamepad.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "runtime/host/host_menu.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/memcard.h"

#include <SDL2/SDL.h>

#include "tests/launcher/launcher_test_files.h"

namespace {

using launcher_test::slurp;
using launcher_test::spit;
std::string make_dir() { return launcher_test::make_dir("launcher_input"); }

// The store rewrites through a rename, so every write gives a new inode.
ino_t inode_of(const std::string& path) {
    struct stat st;
    // A file that is not there gives 0, so a test that compares two inodes should first know that
    // the file exists.
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Builds a model without launcher_model_init, so no settings are read. The memset also clears
// padding, which lets a test compare whole models with memcmp, and the -1 keeps action 0 from
// counting as the chord action. The profile may be null.
std::unique_ptr<LauncherModel> model_for(const LauncherSystemProfile* profile, int players = 2) {
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->profile = profile;
    m->max_players = players;
    m->assist_chord_action = -1;
    return m;
}

LauncherPadInfo pad(uint32_t instance, const char* name, const char* guid) {
    LauncherPadInfo p{};
    p.instance_id = instance;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    return p;
}

// The two ids differ in their last eight characters, "10010000" and "01000000", which are the part
// that generated controller names show.
constexpr const char* kGuidA = "030000005e0400008e02000010010000";
constexpr const char* kGuidB = "03000000de2800000112000001000000";

// A binding folder of its own for each test: keybinds.ini, input.ini and
// config.ini, with the facade pointed at it.
struct BindDir {
    std::string dir = make_dir();
    // These paths are built from dir, and members are initialised in the order they are declared,
    // so dir has to stay first.
    std::string kb = dir + "/keybinds.ini", pads = dir + "/input.ini", config = dir + "/config.ini";
    // The path of input.ini is not handed over; the tests expect the file beside the keybinds
    // file, where pads points.
    void load(LauncherModel* m) { launcher_binds_load(m, config.c_str(), kb.c_str()); }
};

// ---- Sources and capture ------------------------------------------------------------------

TEST(InputSources, PadModeFollowsTheSourceAndNamesAreHeldToTheirFields) {
    auto m = model_for(&kSystemProfilePsx);
    m->pad_modes_enabled = m->pad_mode_selectable = true;
    launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
    // Pad mode 2 is D-Pad and 1 is Analog. Source numbers are 0 for none, 1 for the keyboard and 2
    // for a gamepad.
    EXPECT_EQ(m->settings.pad_mode[0], 2);  // a keyboard plays D-Pad
    launcher_model_set_pad_mode(m.get(), 0, 1);
    EXPECT_EQ(m->settings.pad_mode[0], 2);  // and never Analog
    launcher_model_set_source(m.get(), 0, 2, 7, nullptr, kGuidA);
    EXPECT_EQ(m->settings.pad_mode[0], 1);  // a gamepad plays Analog
    EXPECT_STREQ(m->gamepad_name[0], "Gamepad");
    // The stored slot is the instance plus one, so instance 7 becomes 8 and 0 stays free to mean
    // no gamepad.
    EXPECT_EQ(m->settings.gamepad_slot[0], 8);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), kGuidA);  // a generic name shows the GUID
    const std::string seventy(70, 'n');
    // Source 9 is held to 2, the highest, and the 70-character name to the 63 that fit. Further
    // down, source -4 is held to 0, and the name, instance and slot given with it are dropped.
    launcher_model_set_source(m.get(), 0, 9, 3, seventy.c_str(), nullptr);
    EXPECT_EQ(m->settings.player_source[0], 2);
    EXPECT_EQ(std::string(m->gamepad_name[0]), seventy.substr(0, 63));
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), m->gamepad_name[0]);
    launcher_model_set_source(m.get(), 0, -4, 3, "x", "y");
    EXPECT_EQ(m->settings.player_source[0], 0);
    EXPECT_EQ(m->gamepad_instance[0], 0);
    EXPECT_EQ(m->settings.gamepad_slot[0], 0);
    EXPECT_STREQ(m->gamepad_name[0], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "None");
    // Keyboard and mouse only when offered.
    launcher_model_set_mouse_source(m.get(), 1);
    // The request is ignored as long as the mouse is not offered, so the same call has to be
    // repeated after mouse_supported is set.
    EXPECT_EQ(m->settings.keyboard_mouse, 0);
    m->mouse_supported = true;
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
    EXPECT_EQ(m->settings.pad_mode[0], 2);
}

TEST(InputSources, ClampsAndChordBindings) {
    auto m = model_for(&kSystemProfilePsx);
    struct Case {
        float in, out;
    } mouse[] = {{1.0f, 0.5f}, {0.001f, 0.01f}, {0.2f, 0.2f}};
    for (const Case& c : mouse) {
        launcher_model_set_mouse_sensitivity(m.get(), c.in);
        EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, c.out);
    }
    launcher_model_set_gyro_sensitivity(m.get(), 10);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.0f);  // not offered
    m->gyro_supported = true;
    launcher_model_set_gyro_sensitivity(m.get(), 10);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
    // Both arguments are held to their range: player 12 lands on index 7 and 150 becomes 100. The
    // delta below then gives 100 - 250 = -150, stored as 0.
    launcher_model_set_deadzone(m.get(), 12, 150);  // player clamped to 8
    EXPECT_EQ(m->settings.player_deadzone[7], 100);
    launcher_model_deadzone_delta(m.get(), 7, -250);
    EXPECT_EQ(m->settings.player_deadzone[7], 0);
    m->assist_chord_action = 2;
    // The same button 3 gives 1008 for the chord action and 4 for another action. The plain form
    // is the button number plus one, which leaves 0 for "no binding", the result for button 32.
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 2, 3), 1008);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 3), 4);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 32), 0);
    EXPECT_STREQ(launcher_hotkey_name(18), "?");
    EXPECT_STREQ(launcher_button_name(12), "?");
    EXPECT_STREQ(launcher_hotkey_name(17), "Fast-forward toggle");
    EXPECT_STREQ(launcher_view_name(7), "Lobby");
    // An unknown error code gives a null pointer, not a general text, so a caller has to check
    // before it prints.
    EXPECT_EQ(launcher_model_relay_error_text("nope", 0), nullptr);
    EXPECT_NE(std::string(launcher_model_relay_error_text("relay_unavailable", 1)),
              launcher_model_relay_error_text("relay_unavailable", 0));
    // Turning the skip on asks first and changes the setting at the confirmation. Turning it off,
    // as in the last call, takes effect at once.
    launcher_model_request_skip_toggle(m.get());
    EXPECT_TRUE(m->skip_confirm_open);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
}

TEST(BindingCapture, MapAllWalksTheOrderForKeysAndWaitsForRestOnAPad) {
    auto m = model_for(&kSystemProfilePsx);
    m->current_player = 1;
    launcher_model_set_source(m.get(), 1, 1, 0, nullptr, nullptr);
    launcher_model_begin_map_all(m.get());
    std::vector<int> order;
    // The advance after the last step clears map_all_active, and that ends this loop. The
    // collected list is then compared with the whole table of 24, so a step left out, repeated or
    // moved is noticed.
    while (m->map_all_active) {
        EXPECT_TRUE(m->capture_active);
        EXPECT_FALSE(m->capture_pad);
        EXPECT_FALSE(m->map_all_wait_release);
        order.push_back(m->capture_button);
        launcher_model_map_all_advance(m.get());
    }
    EXPECT_EQ(order, std::vector<int>(kPsxGamepadBindOrder, kPsxGamepadBindOrder + 24));
    EXPECT_EQ(order.back(), 13);  // R3 ends it
    EXPECT_FALSE(m->capture_active);
    EXPECT_EQ(m->map_all_step, 0);

    launcher_model_set_source(m.get(), 1, 2, 5, "Pad", kGuidA);
    launcher_model_begin_map_all(m.get());
    EXPECT_TRUE(m->capture_pad);
    EXPECT_EQ(m->capture_button, 0);
    EXPECT_FALSE(m->map_all_wait_release);  // the first step takes the pad at once
    launcher_model_map_all_advance(m.get());
    EXPECT_TRUE(m->capture_pad);
    // From the second step on, a pad must come to rest first; otherwise the button still held from
    // the step before would be taken for this one as well. Key steps do not wait.
    EXPECT_TRUE(m->map_all_wait_release);
    EXPECT_EQ(m->capture_button, 1);  // Down
    launcher_model_map_all_advance(m.get());
    // Cancelling in the middle also returns the step to 0, so the next Map All starts with the
    // first button again.
    launcher_model_cancel_capture(m.get());  // mid-way
    EXPECT_FALSE(m->map_all_active);
    EXPECT_FALSE(m->capture_active);
    EXPECT_FALSE(m->map_all_wait_release);
    EXPECT_EQ(m->map_all_step, 0);

    // Map All is the PlayStation's alone.
    auto snes = model_for(&kSystemProfileSnes);
    launcher_model_begin_map_all(snes.get());
    EXPECT_FALSE(snes->map_all_active);
}

TEST(BindingCapture, CapturesLandWhereTheyBelongAndExcludeEachOther) {
    auto m = model_for(&kSystemProfilePsx);
    m->assist_action_count = 3;
    m->current_player = 2;
    launcher_model_begin_capture(m.get(), 24);  // beyond the 24 buttons
    EXPECT_FALSE(m->capture_active);
    launcher_model_begin_hk_capture(m.get(), 4);
    // Starting a button capture ends the hotkey capture that was running. The captures share the
    // next input, so two active at once would both claim it.
    launcher_model_begin_capture_slot(m.get(), 6, 1);
    EXPECT_TRUE(m->capture_active);
    EXPECT_EQ(m->capture_slot, 1);
    EXPECT_TRUE(m->capture_accepts_mouse);
    EXPECT_FALSE(m->hotkey_capture_active);
    // The running capture wants a key, so the pad code is dropped; pad_binds stays 0 while the key
    // on the next line is stored.
    launcher_model_set_captured_pad(m.get(), 3);  // a key capture takes no pad
    launcher_model_set_captured_key(m.get(), 14);
    EXPECT_EQ(m->settings.key_binds[2][6], 14);
    EXPECT_EQ(m->settings.pad_binds[2][6], 0);
    // The bad button number is not stored, but the running capture still changes from key to pad.
    // The code 101 below therefore lands on button 6, the one chosen before.
    launcher_model_begin_pad_capture(m.get(), 99);  // out of range: the running capture becomes a pad one
    EXPECT_TRUE(m->capture_pad);
    EXPECT_EQ(m->capture_button, 6);
    launcher_model_set_captured_pad(m.get(), 101);
    EXPECT_EQ(m->settings.pad_binds[2][6], 101);
    launcher_model_cancel_capture(m.get());
    launcher_model_set_captured_key(m.get(), 20);  // nothing runs
    EXPECT_EQ(m->settings.key_binds[2][6], 14);

    // There are three assist actions, 0 to 2, so action 3 starts nothing.
    launcher_model_begin_assist_capture(m.get(), 3, 0);
    EXPECT_FALSE(m->capture_active);
    launcher_model_begin_assist_capture(m.get(), 2, 1);
    launcher_model_set_captured_pad(m.get(), 1004);
    EXPECT_EQ(m->settings.assist_pad_binds[2], 1004);
    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_FALSE(m->capture_active);
    EXPECT_FALSE(m->capture_pad);
    EXPECT_TRUE(m->camera_capture_active);
    launcher_model_begin_hk_capture(m.get(), 17);
    EXPECT_FALSE(m->camera_capture_active);
    // The two cancels are separate: this one ends button captures, and a hotkey capture needs
    // launcher_model_cancel_hk_capture.
    launcher_model_cancel_capture(m.get());  // leaves the hotkey capture
    EXPECT_TRUE(m->hotkey_capture_active);
    launcher_model_cancel_hk_capture(m.get());
    EXPECT_FALSE(m->hotkey_capture_active);

    // A profile with a pad-mode table counts the buttons of player 1's mode.
    auto g = model_for(&kSystemProfileGenesis);
    ASSERT_NE(g->profile->pad_modes, nullptr);
    // The setting holds the mode's id and not its position in the table, so the id is copied from
    // the entry whose button count is expected.
    g->settings.pad_mode[0] = g->profile->pad_modes[0].id;
    EXPECT_EQ(launcher_model_active_button_count(g.get(), 0), g->profile->pad_modes[0].button_count);
    // Without a profile the count falls back to 12, so a null profile is a valid input here.
    EXPECT_EQ(launcher_model_active_button_count(model_for(nullptr).get(), 0), 12);
}

// ---- PlayStation pad sources ---------------------------------------------------------------

TEST(PsxPadSources, PadsServePlayersByGuid) {
    // An id names a pad model and not a single device. With two pads of one model both players
    // match the first entry and get instance 11; with a single pad both players share it.
    struct Case {
        const char* what;
        std::vector<LauncherPadInfo> pads;
        const char* id[2];
        uint32_t instance[2];
    };
    const Case kCases[] = {
        {"two pads", {pad(11, "Pad A", kGuidA), pad(12, "Pad B", kGuidB)}, {kGuidA, kGuidB}, {11, 12}},
        {"one pad", {pad(11, "Pad A", kGuidA)}, {kGuidA, kGuidA}, {11, 11}},
        {"two pads of one model", {pad(11, "Pad A", kGuidA), pad(12, "Pad A", kGuidA)}, {kGuidA, kGuidA}, {11, 11}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        BindDir d;
        auto m = model_for(&kSystemProfilePsx);
        d.load(m.get());
        // Both players must be set to the gamepad source before the sync, which looks for pads
        // just for such players.
        m->settings.player_source[0] = m->settings.player_source[1] = 2;
        launcher_binds_sync_psx_pad_sources(m.get(), c.pads.data(), int(c.pads.size()));
        for (int p = 0; p < 2; ++p) {
            EXPECT_STREQ(m->settings.gamepad_id[p], c.id[p]);
            EXPECT_EQ(m->gamepad_instance[p], int(c.instance[p]));
        }
        EXPECT_STREQ(m->gamepad_name[0], "Pad A");
    }
}

TEST(PsxPadSources, GeneratedNamesCustomNamesAndUnplugging) {
    BindDir d;
    auto m = model_for(&kSystemProfilePsx);
    d.load(m.get());
    m->settings.player_source[0] = m->settings.player_source[1] = 2;
    LauncherPadInfo pads[2] = {pad(21, "Gamepad", kGuidA), pad(22, "Gamepad", "abc123")};
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
    launcher_binds_hydrate_psx_pad_names(m.get());
    // The literal is split in two because a hex escape takes in as many hex digits as follow; in
    // one piece, the digits of the id would become part of the last escape.
    EXPECT_STREQ(m->gamepad_name[0], "Controller \xE2\x80\xA6" "10010000");
    // An id shorter than eight characters is shown whole, without the mark for a shortened one.
    EXPECT_STREQ(m->gamepad_name[1], "Controller abc123");

    // A plain name follows the pad and is written only when it changed.
    pads[0] = pad(21, "Pad A", kGuidA);
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    EXPECT_STREQ(m->gamepad_name[0], "Pad A");
    EXPECT_NE(slurp(d.pads).find(std::string(kGuidA) + " = Pad A\n"), std::string::npos);
    const ino_t written = inode_of(d.pads);
    // The launcher syncs again and again while it runs, so an unchanged name must not touch the
    // file. Every write gives a new inode, and after three more syncs it is still the old one.
    for (int frame = 0; frame < 3; ++frame) launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    EXPECT_EQ(inode_of(d.pads), written);
    // Same id with a new instance and a new name, as after plugging in again: both follow the pad,
    // since the name was not set by the player.
    pads[0] = pad(23, "Pad A Mk2", kGuidA);
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    EXPECT_STREQ(m->gamepad_name[0], "Pad A Mk2");
    EXPECT_EQ(m->gamepad_instance[0], 23);

    // Unplugged: id and name stay, the instance drops to 0.
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->settings.gamepad_id[0], kGuidA);
    EXPECT_STREQ(m->gamepad_name[0], "Pad A Mk2");
    EXPECT_EQ(m->gamepad_instance[0], 0);

    // A custom name survives the pad coming back under its SDL name.
    launcher_binds_rename_psx_gamepad(m.get(), 1, "Living room");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
    // The list still reports "Pad A Mk2", yet the rename marked the name as custom, so the sync
    // updates the instance and leaves the name alone.
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    EXPECT_STREQ(m->gamepad_name[0], "Living room");
    EXPECT_EQ(m->gamepad_instance[0], 23);
}

TEST(PsxPadSources, WithoutPadsAKnownProfileIsTaken) {
    BindDir d;
    auto m = model_for(&kSystemProfilePsx, 4);
    d.load(m.get());
    rui_psx_pad_binds_remember(d.pads.c_str(), kGuidA, "Pad A", -1);
    rui_psx_pad_binds_remember(d.pads.c_str(), kGuidB, "Gamepad", -1);
    ASSERT_EQ(launcher_binds_psx_known_count(), 2);
    for (int p = 0; p < 4; ++p) m->settings.player_source[p] = 2;
    // With nothing plugged in, the stored profiles are dealt out in file order, one to each
    // visible player. The generic name "Gamepad" is replaced by a generated one on the way.
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->settings.gamepad_id[0], kGuidA);
    EXPECT_STREQ(m->gamepad_name[0], "Pad A");
    EXPECT_STREQ(m->settings.gamepad_id[1], kGuidB);
    EXPECT_STREQ(m->gamepad_name[1], "Controller \xE2\x80\xA6" "01000000");
    // Players 3 and 4 are not shown without the multitap.
    EXPECT_STREQ(m->settings.gamepad_id[2], "");
}

TEST(PsxPadSources, DeleteSaveAndTheHandOffAtPlay) {
    BindDir d;
    auto m = model_for(&kSystemProfilePsx);
    d.load(m.get());
    m->settings.player_source[0] = m->settings.player_source[1] = 2;
    LauncherPadInfo one = pad(31, "Pad A", kGuidA);
    launcher_binds_sync_psx_pad_sources(m.get(), &one, 1);
    // Delete works on the profile and not on the player: both players held this id, so both fall
    // back to the keyboard (source 1) although player 2 was named.
    launcher_binds_delete_psx_gamepad(m.get(), 2);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(m->settings.player_source[p], 1);
        EXPECT_STREQ(m->settings.gamepad_id[p], "");
        EXPECT_STREQ(m->gamepad_name[p], "");
    }
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);

    // Dead zones are held to 0..100 when saved.
    struct Case {
        int deadzone, saved;
    } kDead[] = {{120, 100}, {-5, 0}, {35, 35}};
    for (const Case& c : kDead) {
        // The source is set anew in each round because the delete above left player 1 on the
        // keyboard without an id, and a profile is stored under its id.
        launcher_model_set_source(m.get(), 0, 2, 31, "Pad A", kGuidA);
        m->settings.player_deadzone[0] = c.deadzone;
        launcher_binds_save_psx_gamepad(m.get(), 1);
        EXPECT_EQ(rui_psx_pad_binds_deadzone(d.pads.c_str(), kGuidA), c.saved) << c.deadzone;
        // Apply counts players from 0 while save counts from 1; both calls here mean the first
        // player. Reading the profile back puts the clamped value into the model, so 120 becomes
        // 100 there too.
        launcher_binds_apply_psx_pad_profile(m.get(), 0);
        EXPECT_EQ(m->settings.player_deadzone[0], c.saved);
    }

    // At Play with no pad: player 2 without an id stays without one, player
    // 1's profile is saved with its dead zone.
    launcher_model_set_source(m.get(), 1, 2, 0, nullptr, nullptr);
    m->settings.player_deadzone[0] = 60;
    launcher_binds_prepare_psx_launch(m.get(), nullptr, 0);
    EXPECT_STREQ(m->settings.gamepad_id[1], "");
    EXPECT_EQ(rui_psx_pad_binds_deadzone(d.pads.c_str(), kGuidA), 60);
    // With pads, a player without an id gets one not held before it.
    LauncherPadInfo two[2] = {pad(31, "Pad A", kGuidA), pad(32, "Pad B", kGuidB)};
    // Player 1 already holds the first pad's id, so player 2 is given the second one. A plain sync
    // would also allow two players on the same id.
    launcher_binds_prepare_psx_launch(m.get(), two, 2);
    EXPECT_STREQ(m->settings.gamepad_id[1], kGuidB);
    char name[64];
    rui_psx_pad_binds_name(d.pads.c_str(), kGuidB, name, sizeof name);
    EXPECT_STREQ(name, "Pad B");

    // Another profile: nothing moves.
    auto snes = model_for(&kSystemProfileSnes);
    snes->settings.player_source[0] = 2;
    launcher_binds_sync_psx_pad_sources(snes.get(), two, 2);
    EXPECT_STREQ(snes->settings.gamepad_id[0], "");
}

// A pad capture completed with a real (virtual) SDL gamepad, the way the
// frame loop's router completes it, writes that gamepad's profile.
TEST(PsxPadSources, PadCaptureWithAVirtualGamepadWritesItsProfile) {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0);
    BindDir d;
    auto m = model_for(&kSystemProfilePsx);
    d.load(m.get());
    const sdl3::JoystickID id = sdl3::AttachVirtualGamepad("Virtual Pad");
    LauncherPadInfo pads[kLauncherMaxPads];
    // The first poll is what makes the virtual pad known and fills in its id. The profile is
    // stored under that id, so an empty one would end the test here.
    ASSERT_EQ(launcher_input_poll(pads, kLauncherMaxPads, 0), 1);
    ASSERT_NE(pads[0].guid[0], '\0');
    m->settings.player_source[0] = 2;
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    ASSERT_STREQ(m->settings.gamepad_id[0], pads[0].guid);
    launcher_model_begin_pad_capture(m.get(), 6);  // Cross
    sdl3::SetJoystickVirtualButton(id, 3, true);   // north
    // A second poll is needed for the press to reach the button mask read next.
    launcher_input_poll(pads, kLauncherMaxPads, 0);
    const uint32_t mask = launcher_input_gamepad_button_mask(pads[0].instance_id);
    // Exactly one bit must be set, because the count of trailing zeros below turns the mask into a
    // button number: 1 << 3 gives 3.
    ASSERT_EQ(mask, 1u << 3);
    launcher_binds_set_pad_button(m.get(), 1, m->capture_button, 1, __builtin_ctz(mask), 0);
    launcher_model_cancel_capture(m.get());
    const std::string ini = slurp(d.pads);
    // The search for "cross" starts at this pad's own section, so a match in an earlier section
    // does not count.
    const size_t block = ini.find(std::string("[mapping.") + pads[0].guid + "]");
    ASSERT_NE(block, std::string::npos) << ini;
    EXPECT_NE(ini.find("cross", block), std::string::npos);
    EXPECT_STREQ(m->pad_label[0][6], "y");
    // The launcher's side shuts down while the device and SDL still exist; then the virtual pad is
    // detached, and SDL_Quit comes last.
    launcher_input_shutdown();
    sdl3::DetachVirtualJoystick(id);
    SDL_Quit();
}

// ---- SNES and N64 gamepad profiles ------------------------------------------------------------

struct SnesFiles : ::testing::Test {
    // The two global paths point into the strings of this folder record. They are set for each
    // test and cleared in TearDown, because the strings are destroyed with the fixture and the
    // pointers would dangle.
    BindDir d;
    std::unique_ptr<LauncherModel> m = model_for(&kSystemProfileSnes);
    void SetUp() override {
        g_launcher_config_path = d.config.c_str();
        g_launcher_keybinds_path = d.kb.c_str();
    }
    void TearDown() override { g_launcher_config_path = g_launcher_keybinds_path = nullptr; }
    // Reads the map back from the config file and not from the model, so it shows what was really
    // stored. The player counts from 0.
    std::vector<std::string> map(int player) {
        char names[kSnesGamepadControls][48];
        snes_gamepad_read_config_order(player, names);
        return std::vector<std::string>(names, names + kSnesGamepadControls);
    }
};

// These names stand in the order of the config file, which is not the order of the buttons on
// screen: screen button 9, for example, is position 11 here.
const std::vector<std::string> kSnesDefaults = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                "B",      "A",        "Y",        "X",         "Lb",   "Rb"};

TEST_F(SnesFiles, TheMapIsReadFromGamepadMap) {
    // The list holds just the positions that differ from the defaults. Items left out keep their
    // default, an empty item unbinds, section and key names ignore case, a trailing comment is
    // dropped, and the first of two equal keys wins.
    struct Case {
        const char* file;
        int player;
        std::vector<std::pair<int, std::string>> changed;  // position, name
    };
    const Case kCases[] = {
        {nullptr, 0, {}},
        {"[Other]\nControls = A, B\n", 0, {}},
        {"[GamepadMap]\nControls = A, B\n", 0, {{0, "A"}, {1, "B"}}},
        {"[GamepadMap]\nControls = DpadUp,, DpadLeft\n", 0, {{1, ""}}},
        {"  [gamepadmap]\n\tcontrols\t= X ,Y   # c\r\n", 0, {{0, "X"}, {1, "Y"}}},
        {"[GamepadMap]\nControls = A\nControlsP2 = Rb\nControlsP2 = Lb\n", 1, {{0, "Rb"}}},
        {"[GamepadMap]\n# Controls = A\n", 0, {}},
    };
    for (const Case& c : kCases) {
        // The file of the round before is removed first, so that the case without text really runs
        // without a file.
        std::remove(d.config.c_str());
        if (c.file) spit(d.config, c.file);
        std::vector<std::string> want = kSnesDefaults;
        for (const auto& [pos, name] : c.changed) want[size_t(pos)] = name;
        EXPECT_EQ(map(c.player), want) << (c.file ? c.file : "(no file)");
    }
    // The empty second item shows as unbound on its screen button (Down).
    spit(d.config, "[GamepadMap]\nControls = DpadUp,, DpadLeft\n");
    launcher_binds_refresh(m.get());
    EXPECT_STREQ(m->pad_label[0][1], "(unbound)");
    EXPECT_STREQ(m->pad_label[0][4], "B");
    EXPECT_STREQ(m->pad_label[0][8], "L1");
}

TEST_F(SnesFiles, SettingAButtonWritesItsConfigPosition) {
    launcher_binds_set_pad_button(m.get(), 1, 4, 1, 1, 0);  // screen A on the east button
    std::vector<std::string> want = kSnesDefaults;
    // Position 6 is "B" by default already, so the map as a whole stays equal to the defaults. The
    // section found in the file below is what shows that the setting was saved, with the full list
    // of names and not just the changed one.
    want[6] = "B";
    EXPECT_EQ(map(0), want);
    EXPECT_NE(slurp(d.config).find("[GamepadMap]\nControls = DpadUp, DpadDown"), std::string::npos);
    // Here 2 stands for an axis: axis 5 pushed to its positive side is stored as "R2". This
    // function counts players from 0, unlike launcher_binds_set_pad_button above, where 1 is the
    // first player.
    snes_gamepad_set_button(m.get(), 0, 9, 2, 5, 20000);  // R on the right trigger
    want[11] = "R2";
    EXPECT_EQ(map(0), want);
    // The four calls that follow give inputs without a SNES control name or a button that does not
    // exist. They must leave the file byte for byte as it is, not write an empty or default name.
    const std::string before = slurp(d.config);
    snes_gamepad_set_button(m.get(), 0, 9, 2, 5, -1);  // the trigger's negative side
    snes_gamepad_set_button(m.get(), 0, 9, 2, 0, 1);   // a stick axis
    snes_gamepad_set_button(m.get(), 0, 9, 1, 15, 0);  // a button with no SNES name
    snes_gamepad_set_button(m.get(), 0, 12, 1, 0, 0);  // no screen button 12
    EXPECT_EQ(slurp(d.config), before);
    // An input kind of 0 unbinds the button. That is stored as an empty item, which differs from a
    // missing one: a missing item would read as the default.
    snes_gamepad_set_button(m.get(), 1, 0, 0, 0, 0);  // player 2's Up cleared
    EXPECT_EQ(map(1)[0], "");
    EXPECT_STREQ(m->pad_label[1][0], "(unbound)");
    snes_gamepad_reset_player(1);
    EXPECT_EQ(map(1), kSnesDefaults);
}

TEST_F(SnesFiles, ProfilesSaveApplyRenameDeleteAndHydrate) {
    launcher_model_set_source(m.get(), 0, 2, 4, "Pad A", kGuidA);
    launcher_binds_set_pad_button(m.get(), 1, 5, 1, 3, 0);
    // The model may hold a dead zone outside the range for a while; the limit of 100 is applied
    // when the profile is saved.
    m->settings.player_deadzone[0] = 140;
    launcher_binds_save_snes_gamepad(m.get(), 1);
    char value[96];
    ASSERT_EQ(snes_profile_get(kGuidA, "deadzone", value, sizeof value), 1);
    EXPECT_STREQ(value, "100");
    EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 1);

    struct Case {
        const char* deadzone_line;
        int want;
    } kDead[] = {{"", 10}, {"Deadzone = 250\n", 100}, {"deadzone =   35  \n", 35}};
    for (const Case& c : kDead) {
        spit(d.config, std::string("[GamepadMap]\nControls = A\n; a comment\n[controller.") + kGuidA +
                           "]\n# Deadzone = 1\n" + c.deadzone_line + "Controls = Y, X\nName = Desk pad\n");
        // The 50 is there to be replaced. When the profile has no dead zone line the result is 10,
        // not the old value, and the commented line with 1 is not read.
        m->settings.player_deadzone[0] = 50;
        launcher_binds_apply_snes_pad_profile(m.get(), 1);
        EXPECT_EQ(m->settings.player_deadzone[0], c.want) << c.deadzone_line;
        EXPECT_STREQ(m->gamepad_name[0], "Desk pad");
        // Applying the profile also copies its controls into the player's own map, so the first
        // position changes from "A" to "Y".
        EXPECT_EQ(map(0)[0], "Y");
    }

    launcher_binds_rename_snes_gamepad(m.get(), 1, "Couch");
    ASSERT_EQ(snes_profile_get(kGuidA, "NameCustom", value, sizeof value), 1);
    EXPECT_STREQ(value, "1");
    EXPECT_STREQ(m->gamepad_name[0], "Couch");
    // Delete removes the stored profile and leaves the player's source and name in the model,
    // unlike the PlayStation's delete, which sends the players back to the keyboard.
    launcher_binds_delete_snes_gamepad(m.get(), 1);
    EXPECT_EQ(snes_profile_get(kGuidA, "Controls", value, sizeof value), 0);
    EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 0);
    EXPECT_STREQ(m->gamepad_name[0], "Couch");  // the model is left as it is

    // Hydrate: two pads go to the two players, each apart.
    auto h = model_for(&kSystemProfileSnes);
    h->settings.player_source[0] = h->settings.player_source[1] = 2;
    // The pad without an id comes first on purpose: it cannot be matched to a profile, so it is
    // passed over and the two players get the second and the third entry.
    LauncherPadInfo pads[3] = {pad(1, "No guid", ""), pad(2, "Pad A", kGuidA), pad(3, "Pad B", kGuidB)};
    launcher_binds_hydrate_snes_pad_names(h.get(), pads, 3);
    EXPECT_STREQ(h->settings.gamepad_id[0], kGuidA);
    EXPECT_STREQ(h->settings.gamepad_id[1], kGuidB);
    EXPECT_STREQ(h->gamepad_name[1], "Pad B");
    EXPECT_EQ(h->gamepad_instance[1], 3);
}

TEST_F(SnesFiles, LabelsOfControlNames) {
    // Known names are matched without regard to case. An unknown name is shown as it stands, cut
    // to the 31 characters that fit the 32-byte buffer.
    struct Case {
        const char* name;
        const char* text;
    } kCases[] = {{"lb", "L1"},       {"R1", "R1"},         {"dpadright", "D-Pad Right"}, {"Select", "Select"},
                  {"start", "Start"}, {"", "(unbound)"},    {"ThisIsAVeryLongControlNameOfMoreThan31", "ThisIsAVeryLongControlNameOfMor"}};
    for (const Case& c : kCases) {
        char out[32];
        snes_gamepad_label(c.name, out);
        EXPECT_STREQ(out, c.text) << c.name;
    }
}

TEST_F(SnesFiles, N64ProfilesNamesAndDelete) {
    auto n = model_for(&kSystemProfileN64, 4);
    const std::string kb = d.dir + "/input.cfg";
    g_launcher_keybinds_path = kb.c_str();
    const char* path = launcher_binds_n64_pad_path();
    // The keybinds file has another name here, and the pad file is still input.ini in the same
    // folder: just the folder is taken from the path.
    EXPECT_EQ(std::string(path), d.dir + "/input.ini");
    struct Case {
        const char* id;
        const char* saved;
    } kCases[] = {{kGuidA, "Controller \xE2\x80\xA6" "10010000"}, {"ab12c", "Controller ab12c"}};
    for (const Case& c : kCases) {
        launcher_model_set_source(n.get(), 0, 2, 9, "Gamepad", c.id);
        launcher_binds_save_n64_gamepad(n.get(), 1);
        char name[64];
        rui_n64_pad_binds_name(path, c.id, name, sizeof name);
        EXPECT_STREQ(name, c.saved);
        EXPECT_STREQ(n->gamepad_name[0], c.saved);
    }
    launcher_model_set_source(n.get(), 0, 2, 9, "Pad", kGuidA);
    // Players 1 and 3 hold the same id. The delete named for player 3 below therefore has to reset
    // player 1 as well, and leave nothing of the custom name in the file.
    launcher_model_set_source(n.get(), 2, 2, 9, "Pad", kGuidA);
    launcher_binds_rename_n64_gamepad(n.get(), 3, "Den");
    EXPECT_EQ(rui_n64_pad_binds_name_is_custom(path, kGuidA), 1);
    launcher_binds_delete_n64_gamepad(n.get(), 3);
    for (int p : {0, 2}) {
        EXPECT_EQ(n->settings.player_source[p], 1);
        EXPECT_STREQ(n->settings.gamepad_id[p], "");
        EXPECT_STREQ(n->gamepad_name[p], "");
    }
    EXPECT_EQ(rui_n64_pad_binds_name_is_custom(path, kGuidA), 0);
}

TEST_F(SnesFiles, UnderThePlayStationTheyLeaveBothFilesAlone) {
    spit(d.config, std::string("[Controller.") + kGuidA + "]\nName = X\nControls = A\n");
    auto p = model_for(&kSystemProfilePsx);
    d.load(p.get());
    g_launcher_config_path = d.config.c_str();
    // Both files are read after the load, which may write to them itself, so a later difference
    // can come just from the calls under test.
    const std::string config = slurp(d.config), pads = slurp(d.pads);
    // Player 1 gets an id that has a stored section and player 2 gets none, so these calls would
    // have something to save, delete or fill in if they did not look at the profile first.
    launcher_model_set_source(p.get(), 0, 2, 4, "Gamepad", kGuidA);
    launcher_model_set_source(p.get(), 1, 2, 0, nullptr, nullptr);
    LauncherPadInfo list[1] = {pad(4, "Pad A", kGuidA)};
    launcher_binds_save_snes_gamepad(p.get(), 1);
    launcher_binds_rename_snes_gamepad(p.get(), 1, "Z");
    launcher_binds_delete_snes_gamepad(p.get(), 1);
    launcher_binds_apply_snes_pad_profile(p.get(), 1);
    launcher_binds_hydrate_snes_pad_names(p.get(), list, 1);
    launcher_binds_save_n64_gamepad(p.get(), 1);
    launcher_binds_rename_n64_gamepad(p.get(), 1, "Z");
    launcher_binds_delete_n64_gamepad(p.get(), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(p.get(), 1), 0);
    EXPECT_EQ(slurp(d.config), config);
    EXPECT_EQ(slurp(d.pads), pads);
    EXPECT_STREQ(p->settings.gamepad_id[1], "");
    EXPECT_STREQ(p->gamepad_name[0], "Gamepad");
}

// ---- Memory cards ----------------------------------------------------------------------------

TEST(Memcards, BlankCardLayoutAndTheRefusalToOverwrite) {
    const std::string dir = make_dir(), a = dir + "/a.mcd", b = dir + "/b.mcd";
    ASSERT_EQ(velmorui_memcard_format_file(a.c_str()), 0);
    ASSERT_EQ(velmorui_memcard_format_file(b.c_str()), 0);
    const std::string card = slurp(a);
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card, slurp(b));
    // The last byte of a 128-byte frame is the XOR of the others. In the first frame that is 'M'
    // XOR 'C', 0x4D XOR 0x43 = 0x0E.
    EXPECT_EQ(uint8_t(card[127]), 0x0E);
    EXPECT_EQ(card.substr(0, 2), "MC");
    // A card is 16 blocks of 8192 bytes, and a block is 64 frames of 128. The last frame of block
    // 0 repeats the first one.
    EXPECT_EQ(card.substr(63 * 128, 128), card.substr(0, 128));
    EXPECT_EQ(uint8_t(card[128]), 0xA0);
    EXPECT_EQ(uint8_t(card[128 + 127]), 0xA0);
    EXPECT_EQ(uint8_t(card[16 * 128 + 127]), 0x00);
    // Everything after block 0 is filled with FF, so two new cards are equal byte for byte.
    EXPECT_EQ(card.substr(8192), std::string(131072 - 8192, '\xFF'));
    EXPECT_EQ(velmorui_memcard_format_file(""), -1);
    EXPECT_EQ(velmorui_memcard_format_file(nullptr), -1);

    // An existing file is refused: file and model unchanged.
    spit(a, "keep");
    auto m = model_for(&kSystemProfilePsx);
    m->memcard_inspect = ae_memcard_inspect;
    launcher_model_set_memcard_path(m.get(), 0, b.c_str());
    const auto before = *m;
    launcher_model_new_memcard(m.get(), 0, a.c_str());
    EXPECT_EQ(slurp(a), "keep");
    // The whole model is compared, not just the path, so a refused new card must not change the
    // created flag or the result of the earlier inspection either.
    EXPECT_EQ(std::memcmp(&before, m.get(), sizeof before), 0);
}

TEST(Memcards, AFailedWriteLeavesNoFile) {
    const std::string path = make_dir() + "/torn.mcd";
    // A file-size limit below a card makes the write come up short.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    // By default the signal for passing the file-size limit ends the process. When it is ignored,
    // the write fails with an error that the function under test can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = velmorui_memcard_format_file(path.c_str());
    // The limit applies to the whole process, so it is lifted again before the checks, whose own
    // output could otherwise run into it. Raising it back is allowed because just the soft limit
    // was lowered.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, -1);
    // The slurp of these helpers returns "<missing>" for a file that is not there, so the partly
    // written card has to be gone, not just empty.
    EXPECT_EQ(slurp(path), "<missing>");
    auto m = model_for(&kSystemProfilePsx);
    launcher_model_new_memcard(m.get(), 1, "/nonexistent-folder/x.mcd");
    EXPECT_STREQ(m->settings.memcard_path[1], "");
    EXPECT_FALSE(m->memcard_created[1]);
}

TEST(Memcards, UsedBlocksFromInspectionPreviewAndNewCards) {
    const std::string dir = make_dir(), used = dir + "/used.mcd", fresh = dir + "/fresh.mcd";
    std::string card(131072, '\0');
    memcard_format(reinterpret_cast<uint8_t*>(&card[0]));
    // Directory frame n describes block n, and its first byte tells whether the block is used. The
    // check bytes of these frames are not renewed, and the blocks still count.
    for (int frame : {1, 2, 5}) card[size_t(frame) * 128] = char(0x51);
    spit(used, card);
    auto count = [](uint16_t mask) { return int(std::bitset<16>(mask).count()); };

    auto m = model_for(&kSystemProfilePsx);
    m->memcard_inspect = ae_memcard_inspect;
    launcher_model_set_memcard_path(m.get(), 0, used.c_str());
    // Block n is bit n - 1 of the mask, so blocks 1, 2 and 5 give 1 + 2 + 16 = 19, which is 0x13.
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0x13);
    EXPECT_EQ(count(launcher_model_memcard_blocks_used(m.get(), 0)), 3);
    EXPECT_TRUE(m->memcard_formatted[0]);
    launcher_model_set_memcard_path(m.get(), 1, (dir + "/missing.mcd").c_str());
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);  // inspected, nothing there
    EXPECT_FALSE(m->memcard_formatted[1]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 2), 0);

    // No inspector at all: the preview.
    auto bare = model_for(&kSystemProfilePsx);
    // With no inspector set, the slots show fixed sample masks with three and two used blocks. A
    // caller must not take these for the content of a real card.
    EXPECT_EQ(count(launcher_model_memcard_blocks_used(bare.get(), 0)), 3);
    EXPECT_EQ(count(launcher_model_memcard_blocks_used(bare.get(), 1)), 2);
    // A new card in slot 1 is empty at once and keeps the slot's switch.
    bare->settings.memcard_enabled[1] = 0;
    launcher_model_new_memcard(bare.get(), 1, fresh.c_str());
    EXPECT_STREQ(bare->settings.memcard_path[1], fresh.c_str());
    EXPECT_TRUE(bare->memcard_created[1]);
    // The card just created counts as empty even without an inspector, so the sample mask no
    // longer shows for this slot.
    EXPECT_EQ(count(launcher_model_memcard_blocks_used(bare.get(), 1)), 0);
    EXPECT_EQ(bare->settings.memcard_enabled[1], 0);
    launcher_model_toggle_memcard(bare.get(), 1);
    EXPECT_EQ(bare->settings.memcard_enabled[1], 1);

    VelmorLauncherCMemcard info{};
    EXPECT_EQ(ae_memcard_inspect("", &info), 0);
    EXPECT_EQ(ae_memcard_inspect(fresh.c_str(), nullptr), 0);
    ASSERT_EQ(ae_memcard_inspect(fresh.c_str(), &info), 1);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.blocks_used, 0);
    ASSERT_EQ(ae_memcard_inspect(used.c_str(), &info), 1);
    // The inspection record holds a plain number of blocks, while the model's function above
    // returns a bit mask; both describe the same three blocks.
    EXPECT_EQ(info.blocks_used, 3);
}

// ---- Multitap and room size -------------------------------------------------------------------

int room_of_six(void*, int linked) { return linked ? 12 : 1; }

TEST(Multitap, RowsOfAFourPlayerGameAndTheRoomSize) {
    auto m = model_for(&kSystemProfilePsx, 4);
    EXPECT_TRUE(launcher_model_multitap_available(m.get()));
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    launcher_model_toggle_multitap(m.get());
    EXPECT_TRUE(launcher_model_multitap_enabled(m.get()));
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
    m->current_player = 3;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    // Switching the multitap off hides rows 2 and 3, so the selected row 3 moves to 1, the last
    // one still shown. Without this the selection would point at a hidden player.
    EXPECT_EQ(m->current_player, 1);
    EXPECT_TRUE(launcher_model_multitap_analog_available(m.get()));
    m->fixed_pad_mode = 2;  // D-Pad only, not selectable
    EXPECT_FALSE(launcher_model_multitap_analog_available(m.get()));
    // The toggle makes the same check as the availability question, so with a fixed D-Pad mode the
    // setting stays 0.
    launcher_model_toggle_multitap_analog(m.get());
    EXPECT_EQ(m->settings.multitap_analog, 0);

    auto two = model_for(&kSystemProfilePsx, 2);
    EXPECT_FALSE(launcher_model_multitap_available(two.get()));
    EXPECT_FALSE(launcher_model_multitap_analog_available(two.get()));
    launcher_model_toggle_multitap(two.get());
    EXPECT_EQ(two->settings.multitap, 0);
    // Other consoles show all their players.
    EXPECT_EQ(launcher_model_visible_player_count(model_for(&kSystemProfileN64, 4).get()), 4);
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);

    // A room needs at least two places, so a game for one player still gives 2, and so does a null
    // model.
    EXPECT_EQ(launcher_model_netplay_room_max_players(model_for(&kSystemProfilePsx, 1).get(), 0), 2);
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 0), 4);
    EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);
    VelmorLauncherCNetplayCallbacks np{};
    np.room_max_players = room_of_six;
    m->netplay_callbacks = &np;
    m->netplay_offered = true;
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 1), 8);  // 12 held to 8
    // The callback's 1 for an unlinked room is not used as the size; the result is the game's four
    // players.
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 0), 4);  // no answer: the game's count
}

}  // namespace
