// The dashboard's player, input, hotkey, identity and save panels drawn in
// process on a headless ImGui context (no window): the recorded items of
// the widget kit show what a frame drew; fake pads stand in g_pads and the
// recording netplay table answers the seat queries. The pad input names
// as a table; a hotkey bound through the frame loop's capture router on the
// test's Xvfb.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/dialog_standins.h"
#include "tests/launcher/panel_frames.h"
#include "tests/launcher/recording_netplay.h"
#include "tests/launcher/ui_test_kit.h"

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes running at the same time apart, and a folder
// left by an earlier process with the same id is emptied first. A second call with the same tag in
// one process would wipe the first folder, so each test passes its own tag and removes the folder
// at its end.
std::string temp_dir(const char* tag) {
    const fs::path d = fs::temp_directory_path() / (std::string("kestrova_panels_") + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d.string();
}

// Fills one slot of the shared pad table. The slot is reset first, so no field survives from an
// earlier use, and overlong names are cut to the field. g_pad_count is left alone; the caller sets
// it to cover the slots it filled.
void set_pad(int i, unsigned instance, const char* name, const char* guid) {
    g_pads[i] = LauncherPadInfo{};
    g_pads[i].instance_id = instance;
    std::snprintf(g_pads[i].name, sizeof g_pads[i].name, "%s", name);
    std::snprintf(g_pads[i].guid, sizeof g_pads[i].guid, "%s", guid);
}

// ---- Pad input names --------------------------------------------------------------------------------

TEST(PadLabels, CodesAndButtonNames) {
    // Three ranges of codes are covered. Small positive codes are a button index plus one: 5 is
    // button 4, "select". From 100 on, a code is 100 + 2 * axis, plus 1 for the positive
    // direction: 107 is axis 3, positive. From 1000 on, the rest is a bit mask of buttons: 1005
    // has bits 0 and 2, "a + x". Code 0, negative codes and the empty mask 1000 all read
    // "(unbound)".
    struct Case {
        int code;
        const char* want;
    } cases[] = {
        {0, "(unbound)"},     {-4, "(unbound)"},  {1000, "(unbound)"}, {1005, "a + x"}, {101, "leftx+"},
        {100, "leftx-"},      {5, "select"},      {1, "a"},            {107, "righty+"}, {1000 + (1 << 9), "l1"},
    };
    char out[96];
    for (const Case& c : cases) {
        settings_pad_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.code;
    }
    // Cut to the buffer.
    char small[4];
    // Four bytes hold three characters and the terminator, so "a + x" ends after the plus sign.
    settings_pad_label(1005, small, sizeof small);
    EXPECT_STREQ(small, "a +");

    // These are plain button indices counted from 0, not the codes above: "select" is button 4
    // here and code 5 there. An index without a name, such as -1, gives the general word "button".
    struct Name {
        int button;
        const char* want;
    } names[] = {{4, "select"}, {7, "l3"}, {8, "r3"}, {9, "l1"}, {10, "r1"}, {6, "start"}, {0, "a"}, {-1, "button"}};
    for (const Name& n : names) EXPECT_STREQ(settings_pad_button_label(n.button), n.want) << n.button;
}

// ---- Hotkeys ---------------------------------------------------------------------------------------------

TEST(HotkeyPanel, WithoutAPlatformRecordTheFirstElevenShowAndThePsxMaskItsSet) {
    // 0x7FF has its low eleven bits set, which is the row count expected from the drawn panel
    // below.
    EXPECT_EQ(hotkey_panel_mask(nullptr), 0x7FFu);
    PanelFrames f;
    f.init();
    f.m->profile = nullptr;
    f.draw([&] { panel_hotkeys_draw(f.m.get(), &f.theme); });
    // Counting by prefix takes in every unbound row, whatever follows "##hk" in its id.
    EXPECT_EQ(f.count_prefix("(unbound)##hk"), 11);

    f.m->profile = &kSystemProfilePsx;
    f.draw([&] { panel_hotkeys_draw(f.m.get(), &f.theme); });
    // One row is drawn for each bit set in the mask, and since nothing is bound yet, all of them
    // carry the unbound text.
    EXPECT_EQ(f.count_prefix("(unbound)##hk"), __builtin_popcount(kSystemProfilePsx.hotkey_mask));
    // The solar hotkeys join a game with the sensor, "Open launcher" the flag.
    f.m->solar_offered = true;
    f.m->hotkeys_offered = true;
    // The three solar rows are bits 11 to 13 and the launcher row is bit 16; the profile's own
    // bits stay as they were.
    EXPECT_EQ(hotkey_panel_mask(f.m.get()), kSystemProfilePsx.hotkey_mask | (7u << 11) | (1u << 16));

    // A label is written straight into the model for hotkey 0 while hotkey 4 waits for a key, so a
    // single drawing has to show a bound row and a waiting row side by side.
    std::snprintf(f.m->hotkey_label[0], 32, "F11");
    launcher_model_begin_hk_capture(f.m.get(), 4);
    f.draw([&] { panel_hotkeys_draw(f.m.get(), &f.theme); });
    EXPECT_TRUE(f.shown("F11##hk"));
    EXPECT_TRUE(f.shown("[ press... ]##hk"));
    EXPECT_EQ(hotkey_button_text(f.m.get(), 4), "[ press... ]");
}

// ---- Player panel --------------------------------------------------------------------------------------

TEST(PlayerPanel, TabsFallBackAndOnePlayerHasNone) {
    PanelFrames f;
    f.gi.max_players = 1;
    f.init();
    f.draw([&] { panel_controller_draw(f.m.get(), &f.theme); });
    // In ImGui the text after "###" alone makes the id, so this names the tab. The plain "PLAYER
    // 1" checked next is the card's heading, which stays when there are no tabs.
    EXPECT_FALSE(f.shown("PLAYER 1###ptab0"));
    EXPECT_TRUE(f.shown("PLAYER 1"));

    f.gi.max_players = 2;
    f.init();
    // The selected tab lives outside the model and outlasts a new init, so it can point past the
    // players of the current game. With two players 5 is out of range, and drawing must write 0
    // back.
    s_player_tab = 5;
    f.draw([&] { panel_controller_draw(f.m.get(), &f.theme); });
    EXPECT_EQ(s_player_tab, 0);
    EXPECT_TRUE(f.shown("PLAYER 1###ptab0"));
    EXPECT_TRUE(f.shown("PLAYER 2###ptab1"));
    EXPECT_TRUE(f.shown("PLAYER 1"));  // player 1's card
    EXPECT_TRUE(f.shown("not assigned"));

    f.m->controller_panel_hidden = true;
    f.draw([&] { panel_controller_draw(f.m.get(), &f.theme); });
    // The list is empty although the drawing before it recorded tabs and a card, so this also
    // relies on the record starting afresh with each draw.
    EXPECT_TRUE(launcher_ui_test_items().empty());
}

TEST(PlayerPanel, SourceListHeldPadsDisconnectedProfilesAndTheLimit) {
    const std::string dir = temp_dir("sources");
    const std::string config = dir + "/config.ini", kb = dir + "/keybinds.ini";
    PanelFrames f;
    f.init();
    launcher_binds_load(f.m.get(), config.c_str(), kb.c_str());
    const std::string pads = launcher_binds_psx_pad_path();
    // This profile's id belongs to neither pad set up below, which is what makes it appear as a
    // disconnected entry.
    rui_psx_pad_binds_save_profile(pads.c_str(), "guid-saved", "Old Pad", 1, 10);
    set_pad(0, 11, "Pad One", "guid-one");
    set_pad(1, 12, "Gamepad", "guid-two");
    g_pad_count = 2;
    // Players count from 0 here, so this gives the second pad to player 2; source 2 means a
    // gamepad.
    launcher_model_set_source(f.m.get(), 1, 2, 12, "Gamepad", "guid-two");

    const std::vector<SourcePadEntry> list = source_pad_entries(f.m.get(), 0);
    // One saved profile comes first, then the two connected pads in table order. These positions
    // are also the numbers in the "##pad" ids clicked further down.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0].id, "guid-saved");
    EXPECT_FALSE(list[0].connected);
    EXPECT_STREQ(list[2].label, "Controller");  // "Gamepad" is not a name
    // Whether a pad is taken depends on who asks: it is blocked for player 1, but not for player
    // 2, who holds it.
    EXPECT_TRUE(source_pad_taken(f.m.get(), 0, "guid-two"));
    EXPECT_FALSE(source_pad_taken(f.m.get(), 1, "guid-two"));
    f.draw([&] { draw_source_selectables(f.m.get(), 0); });
    EXPECT_TRUE(f.shown("Old Pad (disconnected)##pad0"));
    EXPECT_TRUE(f.shown("Pad One##pad1"));
    EXPECT_TRUE(f.shown("Keyboard"));
    EXPECT_TRUE(f.shown("None"));

    // Player 2's pad is disabled in player 1's list: a click changes
    // nothing, while a click on a free pad takes it.
    const auto click = [&](const char* label) {
        // The position comes from the items of the last drawing, so the list must have been drawn
        // before a click. It is copied into a point first, because the draws below record anew. A
        // failed ASSERT here leaves the lambda but not the test.
        const LauncherUiItem* it = launcher_ui_test_find(label);
        ASSERT_NE(it, nullptr) << label;
        ImGuiIO& io = ImGui::GetIO();
        const ImVec2 at((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
        // A click takes three draws: the mouse rests on the item, the button goes down, the button
        // comes up. ImGui needs to see press and release in separate frames.
        for (int phase = 0; phase < 3; ++phase) {
            io.MousePos = at;
            io.MouseDown[0] = phase == 1;
            f.draw([&] { draw_source_selectables(f.m.get(), 0); }, 1);
        }
    };
    click("Controller##pad2");
    EXPECT_EQ(f.m->settings.player_source[0], 0);
    click("Pad One##pad1");
    EXPECT_EQ(f.m->settings.player_source[0], 2);
    EXPECT_STREQ(f.m->settings.gamepad_id[0], "guid-one");
    launcher_model_set_source(f.m.get(), 0, 0, 0, nullptr, nullptr);

    // 33 different saved pads list 32.
    const auto many = [](int i, char* id, int id_size, char* name, int name_size) {
        std::snprintf(id, size_t(id_size), "guid-many-%02d", i);
        std::snprintf(name, size_t(name_size), "Pad %d", i);
        return 1;
    };
    const std::vector<SourcePadEntry> capped = source_pad_entries_from(f.m.get(), 0, 33, many);
    ASSERT_EQ(capped.size(), size_t(kSourcePadEntries));
    // Index 31 is the 32nd entry, so the limit keeps the first ones and drops the last. The two
    // pads in g_pads still count as connected, but the saved profiles come before them and use up
    // all the room.
    EXPECT_STREQ(capped.back().id, "guid-many-31");
    // The paths are cleared before the folder goes, so that a later test in this process does not
    // start with paths into a removed folder.
    g_launcher_config_path = g_launcher_keybinds_path = nullptr;
    fs::remove_all(dir);
}

TEST(PlayerPanel, TheNetplaySeatHeadsPlayerOne) {
    PanelFrames f;
    RecordingNetplay np;
    f.init();
    f.m->netplay_callbacks = &np.table;
    f.m->netplay_active = true;
    VelmorLauncherCNetplayLaunch launch{};
    // Slots count from 0 and the heading from 1, so slot 1 reads "PLAYER 2".
    launch.slot = 1;
    np.add_row("fill_launch", launch);
    f.draw([&] { panel_controller_draw(f.m.get(), &f.theme); });
    EXPECT_TRUE(f.shown("PLAYER 2 / NETPLAY"));

    // Without a launch record: the member whose name is the local one.
    RecordingNetplay np2;
    // A 0 from fill_launch means there is no launch record, which sends the lookup on to the
    // member list.
    np2.ints["fill_launch"] = 0;
    np2.texts["player_name"] = "Ana";
    np2.ints["member_count"] = 2;
    VelmorLauncherCNetplayMember a{}, b{};
    std::snprintf(a.name, sizeof a.name, "Bo");
    a.slot = 0;
    std::snprintf(b.name, sizeof b.name, "Ana");
    b.slot = -1;  // no seat: its list position
    // The order of the rows matters, since a member without a seat is placed by it: Ana is at
    // index 1 and so gets seat 2.
    np2.add_row("member_get", a);
    np2.add_row("member_get", b);
    f.m->netplay_callbacks = &np2.table;
    EXPECT_EQ(player_netplay_seat(f.m.get()), 2);
    f.m->netplay_callbacks = nullptr;
    // Without a callback table the seat falls back to 1, even though netplay_active is still set.
    EXPECT_EQ(player_netplay_seat(f.m.get()), 1);
}

// ---- Input, identity --------------------------------------------------------------------------------------

TEST(SmallPanels, MultitapRowsFollowTheModelAndTheIdentityNote) {
    PanelFrames f;
    f.gi.max_players = 4;
    f.init();
    f.draw([&] { panel_input_draw(f.m.get(), &f.theme); });
    EXPECT_TRUE(f.shown("Multitap"));
    EXPECT_TRUE(f.shown("Multitap analog (hack)"));
    EXPECT_FALSE(f.shown("Virtual Stylus"));

    f.gi.identity_offered = 1;
    f.gi.identity_note = "Shown in the lobby.";
    // The game info was changed after the first init, so the model is set up again before the
    // identity panel is drawn.
    f.init();
    f.draw([&] { panel_identity_draw(f.m.get(), &f.theme); });
    EXPECT_TRUE(f.shown("##identity_name"));
}

// ---- Memory cards ------------------------------------------------------------------------------------------

int inspect_blocks(const char* path, VelmorLauncherCMemcard* out) {
    // Stands in for a real card reader: a file that opens is a valid card, whatever it contains. A
    // file that can't be opened returns 0 and leaves the result untouched.
    std::FILE* fp = std::fopen(path, "rb");
    if (!fp) return 0;
    std::fclose(fp);
    std::memset(out, 0, sizeof *out);
    out->valid = 1;
    const std::string p = path;
    // The whole path is searched, not just the file name, so a folder with "full" in its name
    // would make every card in it look full.
    if (p.find("full") != std::string::npos)
        for (uint8_t& b : out->block_used) b = 1;
    return 1;
}

TEST(SavePanel, TitlesUsageCancelledPicksAndNew) {
    PanelFrames f;
    f.gi.memcard_inspect = inspect_blocks;
    f.init();
    EXPECT_EQ(memcard_slot_title(f.m.get(), 0), "Memory Card 1");
    // The path mixes both kinds of slash; the title starts after the last one of either kind and
    // keeps the space and the extension.
    std::snprintf(f.m->settings.memcard_path[1], 512, "C:\\saves/odd\\slot two.mcd");
    EXPECT_EQ(memcard_slot_title(f.m.get(), 1), "slot two.mcd");

    const std::string dir = temp_dir("cards");
    const std::string full = dir + "/full.mcd";
    std::ofstream(full) << "x";
    memcard_browse_done(f.m.get(), 0, full.c_str());
    EXPECT_EQ(memcard_slot_used(f.m.get(), 0), 15);
    memcard_browse_done(f.m.get(), 1, (dir + "/missing.mcd").c_str());
    // A card that can't be inspected counts as 0 blocks used, the same as a blank one.
    EXPECT_EQ(memcard_slot_used(f.m.get(), 1), 0);
    f.draw([&] { panel_save_draw(f.m.get(), &f.theme); });
    EXPECT_TRUE(f.shown("15 / 15"));
    EXPECT_TRUE(f.shown("0 / 15"));
    EXPECT_TRUE(f.shown("full.mcd"));

    // A cancelled pick changes nothing.
    const LauncherModel before = *f.m;
    memcard_browse_done(f.m.get(), 0, nullptr);
    memcard_new_done(f.m.get(), 1, nullptr);
    // Comparing the bytes of all the settings also catches a change outside the two card paths.
    EXPECT_EQ(std::memcmp(&before.settings, &f.m->settings, sizeof before.settings), 0);

    // "New" through the dialog's answer: a blank card that then shows 0 / 15.
    const std::string fresh = dir + "/fresh.mcd";
    memcard_new_done(f.m.get(), 0, fresh.c_str());
    EXPECT_STREQ(f.m->settings.memcard_path[0], fresh.c_str());
    EXPECT_EQ(fs::file_size(fresh), 128u * 1024u);
    EXPECT_EQ(memcard_slot_used(f.m.get(), 0), 0);
    f.draw([&] { panel_save_draw(f.m.get(), &f.theme); });
    EXPECT_TRUE(f.shown("fresh.mcd"));
    // Both slots now show the same text: slot 1 holds the blank card, and slot 2 still points to
    // the missing file.
    EXPECT_EQ(f.count_prefix("0 / 15"), 2);

    // The buttons through the picking front end and a stand-in dialog: a
    // cancelled Browse keeps the card; New asks to save a ".mcd" and puts a
    // blank card in the slot.
    {
        DialogStandins dialogs;
        const auto click = [&](const char* label) {
            const LauncherUiItem* it = launcher_ui_test_find(label);
            ASSERT_NE(it, nullptr) << label;
            ImGuiIO& io = ImGui::GetIO();
            const ImVec2 at((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
            for (int phase = 0; phase < 3; ++phase) {
                io.MousePos = at;
                io.MouseDown[0] = phase == 1;
                f.draw([&] { draw_memcard_slot(f.m.get(), &f.theme, 0); }, 1);
            }
        };
        // Drawing slot 0 alone leaves one "Browse" and one "New" to find, so the clicks can't land
        // on the other slot's buttons.
        f.draw([&] { draw_memcard_slot(f.m.get(), &f.theme, 0); });
        dialogs.mode("cancel");
        click("Browse");
        // There is no waiting loop after the click: the dialog's answer has to be handled within
        // the click's own draws.
        EXPECT_STREQ(f.m->settings.memcard_path[0], fresh.c_str());
        const std::string made = dir + "/made.mcd";
        dialogs.answer(made);
        click("New");
        EXPECT_STREQ(f.m->settings.memcard_path[0], made.c_str());
        EXPECT_TRUE(fs::exists(made));
        EXPECT_EQ(memcard_slot_used(f.m.get(), 0), 0);
        const std::vector<std::string> args = dialogs.args();
        // The arguments are joined with line breaks, so a match can't span two of them, and a
        // failed check prints the whole list.
        std::string all;
        for (const std::string& a : args) all += a + "\n";
        EXPECT_NE(all.find("--save"), std::string::npos) << all;
        EXPECT_NE(all.find("*.mcd"), std::string::npos) << all;
        EXPECT_NE(all.find("Create new memory card"), std::string::npos) << all;
    }
    fs::remove_all(dir);
}

// Ten pixels a character (UTF-8 continuation bytes add nothing).
float ten_per_char(const char* text, void*) {
    float w = 0;
    // A UTF-8 continuation byte has 10 as its top two bits. An accented letter stored as C3 A9
    // thus counts once, for its first byte, and is 10 wide.
    for (const char* c = text; *c; ++c) w += (static_cast<unsigned char>(*c) & 0xC0) != 0x80 ? 10.0f : 0.0f;
    return w;
}

// The Save panel's card-folder line fitted to its width: whole when it
// fits, else leading folders give way to an ellipsis, and a last folder too
// long is cut inside without splitting a character; the panel draws it
// under the whole path's name.
TEST(SavePanel, TheCardFolderLineFitsItsWidth) {
    // At ten a character, the label and ellipsis take 140. Width 240 leaves 100, exactly the ten
    // characters of "/games/psx"; 239 is one short, so the line drops to "/psx". Width 190 leaves
    // five characters of the long last folder, and 170 leaves three accented letters, six bytes. A
    // trailing slash stays with its folder. An empty or null folder gives an empty line without
    // the label.
    struct Case {
        const char* folder;
        float width;
        const char* shown;
    } cases[] = {
        {"/home/ana/games/psx", 1000, "Card folder: /home/ana/games/psx"},
        // "Card folder: " is 13 characters, the ellipsis one more.
        {"/home/ana/games/psx", 240, "Card folder: \xE2\x80\xA6/games/psx"},
        {"/home/ana/games/psx", 239, "Card folder: \xE2\x80\xA6/psx"},
        {"/x/abcdefghij", 190, "Card folder: \xE2\x80\xA6" "fghij"},
        {"/x/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 170,
         "Card folder: \xE2\x80\xA6\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"/x/games/", 200, "Card folder: \xE2\x80\xA6games/"},
        {"", 1000, ""},
        {nullptr, 1000, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memcard_folder_line(c.folder, c.width, ten_per_char, nullptr), c.shown)
            << (c.folder ? c.folder : "(null)") << " at " << c.width;

    PanelFrames f;
    f.gi.memcard_folder = "/home/ana/a/rather/long/folder/of/the/players/games/psx";
    f.init();
    f.draw([&] { panel_save_draw(f.m.get(), &f.theme); });
    EXPECT_TRUE(f.shown("Card folder: /home/ana/a/rather/long/folder/of/the/players/games/psx"));
}

// ---- A hotkey through the frame loop -----------------------------------------------------------------------

TEST(HotkeyPanel, AKeyThroughTheCaptureRouterShowsItsText) {
    // The test needs a display for a real window; without one it fails here and prints the reason.
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    UiDriver d;
    ASSERT_TRUE(d.open());
    const std::string dir = temp_dir("hotkey");
    const std::string config = dir + "/config.ini", kb = dir + "/keybinds.ini";
    launcher_binds_load(d.model.get(), config.c_str(), kb.c_str());
    // The steps are queued and do their work inside run(). Capture has to begin before the key
    // arrives, or the key would not be taken as a binding.
    d.then([](UiDriver& u) { launcher_model_begin_hk_capture(u.model.get(), 0); });
    d.then([](UiDriver& u) {
        sdl3::Event e;
        e.type = sdl3::kEventKeyDown;
        // The event carries the id of the driver's own window, like a key typed into it.
        e.window_id = sdl3::GetWindowID(u.platform.window);
        e.scancode = 10;  // G
        e.key = sdl3::GetKeyFromScancode(10);
        e.down = 1;
        sdl3::PushEvent(e);
    });
    // Quitting waits until the router has ended the capture; otherwise the loop could stop with
    // the key still in the queue.
    d.wait_until([](UiDriver& u) { return !u.model->hotkey_capture_active; });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit);
    // The exit code alone doesn't show that the steps went well, so the driver's own failure text
    // is checked before the label.
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(hotkey_button_text(d.model.get(), 0), "G");
    g_launcher_config_path = g_launcher_keybinds_path = nullptr;
    fs::remove_all(dir);
}

}  // namespace
