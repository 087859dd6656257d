// The launcher's binding stores and facade against the files on disk: the
// golden forms of input.ini and keybinds.ini, the INI key writer, the
// [KeyMap] hotkeys, the other consoles' stores, and round trips through the
// game's own readers of the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/binds/console_binds.h"
#include "launcher/binds/generic_keybinds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_model.h"
#include "runtime/host/host_keymap.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/input_config.h"
#include "runtime/sio/keybinds.h"

#include "tests/launcher/launcher_test_files.h"

namespace {

using launcher_test::slurp;
using launcher_test::spit;
// Tests that expect a file to be created, or to stay absent, rely on getting a directory without
// leftovers.
std::string make_dir() { return launcher_test::make_dir("launcher_binds"); }

// slurp reports an unreadable file through this marker text, so an empty file still counts as
// existing.
bool exists(const std::string& path) { return slurp(path) != "<missing>"; }

// An empty guid asks for the global mapping. Slots follow the launcher's button order: 0 up, 1
// down, 4 triangle, 5 circle, 6 cross, 16 ls_up, 17 ls_down, with 23 the last.
std::string pad_label(const std::string& path, const char* guid, int slot) {
    char buf[48];
    rui_psx_pad_binds_label(path.c_str(), guid, slot, buf, sizeof buf);
    return buf;
}

constexpr const char* kGuid = "030000005e0400008e02000010010000";

// ---- input.ini --------------------------------------------------------------------

TEST(PadBinds, NewFileIsSeedAndMappingAndTheGameReadsIt) {
    const std::string dir = make_dir(), path = dir + "/input.ini";
    rui_psx_pad_binds_init(path.c_str());
    const std::string text = slurp(path);
    // rfind with position 0 can match only at the start of the text, so this is a test for a
    // prefix.
    EXPECT_EQ(text.rfind("; Tolvane input mapping. PSX buttons are active when any listed\n", 0), 0u);
    EXPECT_NE(text.find("\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\nup        = dpup\n"),
              std::string::npos);
    EXPECT_NE(text.find("rs_right  = rightx+\n"), std::string::npos);

    // A device profile with its own cross; the game finds it by GUID.
    rui_psx_pad_binds_set(path.c_str(), kGuid, 6, 1, 3, 0);  // cross <- button y
    rui_psx_pad_binds_remember(path.c_str(), kGuid, "Pad One", -1);
    // The game's reader takes the path of its executable and looks for input.ini beside it; the
    // executable itself need not exist.
    const std::string exe = dir + "/kestrova";
    load_input_config(exe.c_str());
    // The game numbers its buttons in another order: cross is 4 here and 6 in the launcher. The
    // global mapping must still say a, since only the device profile was changed.
    EXPECT_EQ(controller_map[4].sources, (std::vector<PsxButtonSource>{{kSourceButton, 0}}));  // cross = a
    // This has to stop the test on a missing profile, because operator[] on the next line would
    // quietly insert an empty one.
    ASSERT_TRUE(controller_maps_by_guid.count(kGuid));
    const PsxControllerMap& dev = controller_maps_by_guid[kGuid];
    EXPECT_EQ(std::string(dev[4].name), "cross");
    EXPECT_EQ(dev[4].sources, (std::vector<PsxButtonSource>{{kSourceButton, 3}}));
    // Just cross was set for this device, so a bound stick shows that the profile was written with
    // the rest of the mapping filled in.
    EXPECT_EQ(dev[16].sources, (std::vector<PsxButtonSource>{{kSourceAxisNegative, 1}}));  // ls_up = lefty-
    EXPECT_EQ(controller_deadzone, 3277);
}

TEST(PadBinds, ValuesAreReadAsTheStoreKeepsThem) {
    const std::string dir = make_dir(), path = dir + "/input.ini";
    // Each line breaks one reading rule. The pair that forces the rewrite is up and down both on
    // dpdown: up goes back to dpup and down keeps its value. The ls_up line marks the file as
    // current, so the legacy upgrade is not what rewrites it.
    spit(path,
         "; players' notes\n"
         "[mapping]\n"
         "; a comment inside\n"
         "cross = a, x\n"
         "circle = none\n"
         "square = disabled\n"
         "triangle = NONE\n"
         "up = dpdown\n"
         "down = dpdown\n"
         "ls_up = lefty-\n"
         "[controller]\n"
         "enabled = true\n"
         "[mapping.abc]\n"
         "deadzone = 250\n");
    rui_psx_pad_binds_init(path.c_str());
    const std::string text = slurp(path);  // healed, so rewritten
    // The notes above the first section survive, and [controller] moves ahead of [mapping]
    // although the file had them the other way round.
    EXPECT_EQ(text.rfind("; players' notes\n[controller]\nenabled = true\n[mapping]\nup        = dpup\n", 0), 0u)
        << text;
    // A list keeps its first entry: "a, x" becomes a.
    EXPECT_NE(text.find("\ncross     = a\n"), std::string::npos);
    // Three neighbouring lines pin the written order as well as the values; disabled is written
    // back as none.
    EXPECT_NE(text.find("\ncircle    = none\ncross     = a\nsquare    = none\n"), std::string::npos);
    EXPECT_NE(text.find("\ntriangle  = none\n"), std::string::npos);
    // Comments within a section are lost in a rewrite, unlike the notes at the top.
    EXPECT_EQ(text.find("a comment inside"), std::string::npos);
    // An out of range deadzone is cut to the limit: 250 becomes 100.
    EXPECT_NE(text.find("[mapping.abc]\ndeadzone  = 100\n"), std::string::npos);
    EXPECT_EQ(pad_label(path, "", 0), "dpup");
    EXPECT_EQ(pad_label(path, "", 1), "dpdown");
    // An unbound slot shows the default, then "(unbound)" for a bad slot.
    EXPECT_EQ(pad_label(path, "", 5), "b");
    EXPECT_EQ(pad_label(path, "", 24), "(unbound)");
}

TEST(PadBinds, LegacyFileIsUpgradedCurrentFileLeftAlone) {
    struct Case {
        const char* text;
        bool rewritten;
    };
    // The first two rows differ in the stick line: without ls_up a file counts as legacy and is
    // upgraded, and an indented key is enough to count as present. In the third, up sits on dpdown
    // but down does not, so the repair of a shared dpdown does not apply.
    const Case kCases[] = {
        {"[mapping]\nup = dpup\ncross = a\n", true},
        {"[mapping]\nup = dpup\n  ls_up = lefty-\n", false},
        {"[mapping]\nup = dpdown\ndown = a\nls_up = lefty-\n", false},  // nothing to heal
    };
    for (const Case& c : kCases) {
        const std::string path = make_dir() + "/input.ini";
        spit(path, c.text);
        rui_psx_pad_binds_init(path.c_str());
        // Only the bytes are compared, so a rewrite that gave back the same text would pass as
        // untouched.
        EXPECT_EQ(slurp(path) != c.text, c.rewritten) << c.text;
    }
}

TEST(PadBinds, ProfilesCopyTheGlobalMappingAndReuseFreedEntries) {
    const std::string path = make_dir() + "/input.ini";
    // Cross is x here while the default is a, so the labels below tell a copied global mapping
    // from a reset one.
    spit(path, "[mapping]\ncross = x\nls_up = lefty-\n");
    rui_psx_pad_binds_init(path.c_str());
    rui_psx_pad_binds_reset(path.c_str(), "guid-one-11112222");  // creates entry 0
    EXPECT_EQ(pad_label(path, "guid-one-11112222", 6), "a");      // reset: the default
    // The name is empty, so the list has to make one up from the guid, as checked further down.
    rui_psx_pad_binds_remember(path.c_str(), "guid-two-33334444", "", -1);
    EXPECT_EQ(pad_label(path, "guid-two-33334444", 6), "x");  // copied from the global mapping
    EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 2);
    // Deleting frees entry 0 and leaves guid-two at entry 1. The next new guid takes the gap, so
    // guid-three is listed first although it came last.
    rui_psx_pad_binds_delete(path.c_str(), "guid-one-11112222");
    rui_psx_pad_binds_remember(path.c_str(), "guid-three", "Third", 20);
    char guid[40], name[64];
    ASSERT_EQ(rui_psx_pad_binds_known_at(path.c_str(), 0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, "guid-three");
    EXPECT_STREQ(name, "Third");
    ASSERT_EQ(rui_psx_pad_binds_known_at(path.c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
    // The made-up name ends in the last eight characters of the guid. The literal is split because
    // the digits would otherwise be read as part of the hex escape before them.
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "33334444");
    EXPECT_EQ(rui_psx_pad_binds_known_at(path.c_str(), 2, guid, sizeof guid, name, sizeof name), 0);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), "guid-three"), 20);
    // An unknown guid gets 10, not the 20 just stored for guid-three, and is not added: the count
    // below is still 2.
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), "nobody"), 10);
    // A file reread from disk keeps the entries and their names.
    rui_psx_pad_binds_init(path.c_str());
    EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 2);
    EXPECT_NE(slurp(path).find("[gamepads]\nguid-three = Third\n"), std::string::npos);
}

TEST(PadBinds, RememberNamesAndShortGuidFallback) {
    const std::string path = make_dir() + "/input.ini";
    rui_psx_pad_binds_init(path.c_str());
    char name[64], guid[40];
    // "Gamepad" says nothing about the device, so it is not kept as a name: the name reads empty,
    // and the list falls back to a bare "Controller" since six characters of guid are too short
    // for a tail.
    rui_psx_pad_binds_remember(path.c_str(), "abcdef", "Gamepad", -1);
    rui_psx_pad_binds_name(path.c_str(), "abcdef", name, sizeof name);
    EXPECT_STREQ(name, "");
    ASSERT_EQ(rui_psx_pad_binds_known_at(path.c_str(), 0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(name, "Controller");
    // A name given by rename is marked as custom, and a later remember with the device's own name
    // must not replace it.
    rui_psx_pad_binds_rename(path.c_str(), "abcdef", "Mine");
    rui_psx_pad_binds_remember(path.c_str(), "abcdef", "SDL Name", -1);
    rui_psx_pad_binds_name(path.c_str(), "abcdef", name, sizeof name);
    EXPECT_STREQ(name, "Mine");
    EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path.c_str(), "abcdef"), 1);
    // Unbound in the profile: the global mapping's text shows.
    rui_psx_pad_binds_set(path.c_str(), "abcdef", 6, 0, 0, 0);
    EXPECT_EQ(pad_label(path, "abcdef", 6), "a");
    // Kind 2 is an axis and the last argument its direction: axis 1 with -1 reads lefty-. Kind 1,
    // used for buttons, ignores no such sign in its label because it is passed 0.
    rui_psx_pad_binds_set(path.c_str(), "abcdef", 17, 2, 1, -1);
    EXPECT_EQ(pad_label(path, "abcdef", 17), "lefty-");
}

TEST(PadBinds, FifthSpecGetsNoStore) {
    static const char* const kKeys[] = {"k"};
    static const char* const kDefs[] = {"a"};
    const RuiPadSpec spec = {kKeys, kDefs, 1, 0, 10, 0, "", nullptr, 0};
    // An equal copy at another address. Stores belong to the spec's address, not its contents, so
    // this one needs a store of its own.
    const RuiPadSpec spec2 = spec;
    const std::string path = make_dir() + "/input.ini";
    // The three built-in consoles take a store each, which leaves one of the four for spec.
    // Without these calls spec2 could still find a free one when this test runs alone.
    rui_psx_pad_binds_init(path.c_str());
    rui_n64_pad_binds_init(path.c_str());
    rui_snes_pad_binds_init(path.c_str());
    rui_pad_binds_init(&spec, path.c_str());  // fourth store
    testing::internal::CaptureStderr();
    rui_pad_binds_init(&spec2, path.c_str());
    // With no store behind it, the call must still answer with a usable default of 10 instead of
    // failing.
    EXPECT_EQ(rui_pad_binds_deadzone(&spec2, path.c_str(), "x"), 10);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[pad_binds] no free store for spec"), std::string::npos);
    EXPECT_NE(err.find("raise RUI_PAD_MAX_STORES"), std::string::npos);
}

// ---- keybinds.ini ---------------------------------------------------------------------

// The game's code for the launcher's button (the game keeps another order).
int game_code(int player, const char* button, bool alt = false) {
    // Buttons are matched by name since the two programs order them differently. Players count
    // from 1 here but from 0 in rui_psx_binds calls, so the launcher's player 1 is player 2 here.
    for (int i = 0; i < psx_keybinds_button_count(); ++i)
        if (std::strcmp(psx_keybinds_button_name(i), button) == 0)
            return alt ? psx_keybinds_get_button_alt(player, i) : psx_keybinds_get_button(player, i);
    return -1;
}

TEST(PsxBinds, MissingFileGetsFiveDefaultPlayersTheGameReads) {
    const std::string dir = make_dir(), path = dir + "/keybinds.ini";
    rui_psx_binds_init(path.c_str());
    const std::string text = slurp(path);
    EXPECT_EQ(text.rfind("# Tolvane Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    EXPECT_NE(text.find("# Use SDL key names, or \"None\" to leave an input unbound.\n\n[player1]\nup        = Up\n"),
              std::string::npos);
    // The sections are numbered from 1, while the loop over get_slot below counts the same five
    // players from 0.
    for (int p = 1; p <= 5; ++p) EXPECT_NE(text.find("[player" + std::to_string(p) + "]\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n"), std::string::npos);
    // Codes are SDL scancodes: 27 is X, 44 is Space. All five players start on the same keys.
    for (int p = 0; p < 5; ++p) EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), p, 6, 0), 27u);  // cross = X

    rui_psx_binds_set_slot(path.c_str(), 1, 6, 1, 44);   // player 2 cross alt Space
    // Mouse buttons follow the 512 scancodes: 512 + 1 is Mouse1, and 512 + 3 = 515 is Mouse3.
    rui_psx_binds_set_slot(path.c_str(), 0, 4, 0, 513);  // player 1 triangle Mouse1
    EXPECT_NE(slurp(path).find("cross     = X, Space\n"), std::string::npos);
    // As with input.ini, the game is given an executable path and finds the file beside it.
    psx_keybinds_init((dir + "/kestrova").c_str());
    EXPECT_EQ(game_code(2, "cross"), 27);
    EXPECT_EQ(game_code(2, "cross", true), 44);
    EXPECT_EQ(game_code(1, "triangle"), 513);
    // l2 and r1 were not touched, so E and W come from the defaults the launcher wrote; a mix-up
    // of the two button orders would show here.
    EXPECT_EQ(game_code(1, "l2"), 8);
    EXPECT_EQ(game_code(1, "r1"), 26);
}

TEST(PsxBinds, ReadingAndRepair) {
    // Player 2 gets all 24 buttons as None. Player 1 needs no more than one line, as its section
    // is not what the case looks at.
    std::string all_none = "[player1]\ncross = Z\n[player2]\n";
    for (const char* b : {"up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1",
                          "r2", "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up",
                          "rs_down", "rs_left", "rs_right"})
        all_none += std::string(b) + " = None\n";
    const std::string& kAllNone = all_none;
    struct Case {
        const char* text;
        bool rewritten;
        int player;
        int button;
        uint32_t primary, alt;
    };
    // Row two holds an old set of defaults, which is recognised and replaced, so up reads 82, the
    // Up key. Rows three and four belong together: a player with every button None gets the
    // defaults back, but one with just some None keeps them unbound. In row five the capital P
    // makes the section unknown, so cross stays on its default X.
    const Case kCases[] = {
        {"[player1]\ncross = X, Space\n", false, 0, 6, 27, 44},
        {"[player1]\nup = W\ndown = S\nleft = A\nright = D\nstart = Tab\nselect = Q\n", true, 0, 0, 82, 0},
        {kAllNone.c_str(), false, 1, 6, 27, 0},  // player 2 all None: defaults
        {"[player1]\ncross = Z\n[player2]\nup = None\ncross = None\n", false, 1, 6, 0, 0},
        {"[Player1]\ncross = Z\n[player1]\nl1 = Tab\n", false, 0, 6, 27, 0},              // not a player section
        {"[player1]\ncross = lmb\ncircle = mouse1, Mouse3\n", false, 0, 5, 513, 515},
        {"[player1]\ncross = lmb\n", false, 0, 6, 513, 0},
    };
    for (const Case& c : kCases) {
        const std::string path = make_dir() + "/keybinds.ini";
        spit(path, c.text);
        rui_psx_binds_init(path.c_str());
        // The unchanged rows also show that loading does not tidy a file: aliases such as lmb stay
        // as typed until something saves.
        EXPECT_EQ(slurp(path) != c.text, c.rewritten) << c.text;
        EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), c.player, c.button, 0), c.primary) << c.text;
        EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), c.player, c.button, 1), c.alt) << c.text;
    }
    // Mouse buttons are written by their names.
    const std::string path = make_dir() + "/keybinds.ini";
    spit(path, "[player1]\ncross = lmb\n");
    rui_psx_binds_init(path.c_str());
    // Loading leaves this text as it is, so the save has to be asked for to see the written name.
    rui_psx_binds_save(path.c_str());
    EXPECT_NE(slurp(path).find("cross     = Mouse1\n"), std::string::npos);
}

TEST(PsxBinds, SlotsOfOneButtonStayApart) {
    const std::string path = make_dir() + "/keybinds.ini";
    rui_psx_binds_init(path.c_str());
    // One key may not sit in both slots of a button: X moves to the alternate slot and the primary
    // becomes 0, which is unbound.
    rui_psx_binds_set_slot(path.c_str(), 0, 6, 1, 27);  // cross alt = its primary X
    EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 0, 6, 0), 0u);
    EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 0, 6, 1), 27u);
    // Between buttons there is no such rule. 22 is circle's default S, and both circle and cross
    // now hold it.
    rui_psx_binds_set_slot(path.c_str(), 0, 6, 1, 22);  // circle's key stays on circle
    EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 0, 5, 0), 22u);
    // A reset restores the primary and also empties the alternate slot, which has no default for
    // cross.
    rui_psx_binds_reset(path.c_str(), 0);
    EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 0, 6, 0), 27u);
    EXPECT_EQ(rui_psx_binds_get_slot(path.c_str(), 0, 6, 1), 0u);
}

// ---- The INI key writer -----------------------------------------------------------------

TEST(IniKvWrite, Cases) {
    struct Case {
        const char* before;  // null: no file
        const char* section;
        const char* key;
        const char* after;
    };
    // A missing file or section is created, set off by one blank line that is reused if already
    // there. Section and key names match without regard to case, but only as whole names:
    // PauseDimmed and KeyMapX are left alone. A matched section keeps its spelling, while a
    // matched key line is written anew in the caller's spelling, even if it was commented out, and
    // loses its carriage return. A new key goes after the section's last line, ahead of the blank
    // lines that follow.
    const Case kCases[] = {
        {nullptr, "KeyMap", "Pause", "[KeyMap]\nPause = V\n"},
        {"[A]\nx = 1", "KeyMap", "Pause", "[A]\nx = 1\n\n[KeyMap]\nPause = V\n"},
        {"[A]\nx = 1\n\n", "KeyMap", "Pause", "[A]\nx = 1\n\n[KeyMap]\nPause = V\n"},
        {"[keymap]\n# pause = F\nTurbo = Tab\n", "KeyMap", "Pause", "[keymap]\nPause = V\nTurbo = Tab\n"},
        {"[KeyMap]\nPauseDimmed = P\n", "KeyMap", "Pause", "[KeyMap]\nPauseDimmed = P\nPause = V\n"},
        {"[KeyMap]\nPAUSE\t= X\r\n", "KeyMap", "Pause", "[KeyMap]\nPause = V\n"},
        {"[KeyMap]\nTurbo = Tab\n\n\n[Other]\na = 1\n", "KeyMap", "Pause",
         "[KeyMap]\nTurbo = Tab\nPause = V\n\n\n[Other]\na = 1\n"},
        {"[KeyMap]\n[Other]\n", "KeyMap", "Pause", "[KeyMap]\nPause = V\n[Other]\n"},
        {"[KeyMapX]\nPause = F\n", "KeyMap", "Pause", "[KeyMapX]\nPause = F\n\n[KeyMap]\nPause = V\n"},
    };
    for (const Case& c : kCases) {
        const std::string path = make_dir() + "/config.ini";
        // The null row leaves the path without a file, so the writer has to create it.
        if (c.before) spit(path, c.before);
        launcher_ini_kv_write(path.c_str(), c.section, c.key, "V");
        EXPECT_EQ(slurp(path), c.after) << (c.before ? c.before : "(no file)");
    }
}

// ---- The facade -----------------------------------------------------------------------------

std::unique_ptr<LauncherModel> model_for(const LauncherSystemProfile* profile) {
    // The profile is set after the memset, which would wipe it. Clearing the model this way is
    // valid only while LauncherModel is plain data.
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->profile = profile;
    return m;
}

TEST(BindsFacade, HotkeysFromKeyMapAndBackToTheGame) {
    const std::string dir = make_dir(), config = dir + "/config.ini", kb = dir + "/keybinds.ini";
    // Each hotkey has its own trap. Pause under [Video] must not leak into [KeyMap]; None,
    // (UNBOUND) and an empty value all mean unbound; the text after # is cut from Turbo; Reseta
    // must not be taken for Reset; and of the two rewind lines the later, exactly spelled one
    // gives F4.
    spit(config,
         "[Video]\nPause = F1\n"
         "[KeyMap]\n"
         "Fullscreen = None\n"
         "Reset = (UNBOUND)\n"
         "Pause =\n"
         "Turbo = F2   # fast\n"
         "rewind = F3\n"
         "Rewind = F4\n"
         "Reseta = F5\n");
    auto m = model_for(&kSystemProfilePsx);
    // Loading comes first: the setters below take no path and write to the files named here.
    launcher_binds_load(m.get(), config.c_str(), kb.c_str());
    EXPECT_STREQ(m->hotkey_label[0], "(unbound)");
    EXPECT_STREQ(m->hotkey_label[1], "(unbound)");
    EXPECT_STREQ(m->hotkey_label[2], "(unbound)");
    EXPECT_STREQ(m->hotkey_label[3], "P");  // default
    EXPECT_STREQ(m->hotkey_label[4], "F2");
    EXPECT_STREQ(m->hotkey_label[5], "");   // empty default
    EXPECT_STREQ(m->hotkey_label[14], "F4");

    // The launcher binds by key code, while the game's matcher is given both the key code and the
    // scancode of the same key.
    const int kKeyP = 'p', kScanP = 19;
    // Left and right modifiers are stored without their side, and the gui bit is dropped: left
    // Ctrl, left Shift and gui give Ctrl+Shift+P.
    launcher_binds_set_hotkey(m.get(), 0, kKeyP, sdl3::kModLCtrl | 0x0001 /* left shift */ | 0x0400 /* gui */);
    EXPECT_STREQ(m->hotkey_label[0], "Ctrl+Shift+P");
    EXPECT_NE(slurp(config).find("[KeyMap]\nFullscreen = Ctrl+Shift+P\n"), std::string::npos);
    host_keymap_load(config.c_str());
    EXPECT_EQ(host_keymap_match_event(Fullscreen, kKeyP, kScanP, sdl3::kModCtrl | sdl3::kModShift), 1);
    // Ctrl alone must not fire a hotkey that also asks for Shift.
    EXPECT_EQ(host_keymap_match_event(Fullscreen, kKeyP, kScanP, sdl3::kModCtrl), 0);
    // Key 0 clears the hotkey. The file gets None, while the label shows (unbound).
    launcher_binds_set_hotkey(m.get(), 0, 0, 0);
    EXPECT_STREQ(m->hotkey_label[0], "(unbound)");
    EXPECT_NE(slurp(config).find("Fullscreen = None\n"), std::string::npos);
}

TEST(BindsFacade, PsxTextsAndPlayersBeyondTheStore) {
    const std::string dir = make_dir(), kb = dir + "/keybinds.ini";
    auto m = model_for(&kSystemProfilePsx);
    launcher_binds_load(m.get(), (dir + "/config.ini").c_str(), kb.c_str());
    // Loading also creates the pad store beside the keyboard file, although its path is not passed
    // in.
    EXPECT_TRUE(exists(dir + "/input.ini"));
    EXPECT_STREQ(m->key_label_primary[0][6], "X");
    EXPECT_STREQ(m->key_label_secondary[0][6], "(unbound)");
    EXPECT_STREQ(m->pad_label[0][6], "a");
    // Facade calls count players from 1 and the model's arrays from 0, so player 1 shows up in row
    // 0. The fourth argument picks the slot, 1 being the alternate.
    launcher_binds_set_button_slot(m.get(), 1, 6, 1, 515);
    EXPECT_STREQ(m->key_label_secondary[0][6], "Mouse3");
    const std::string before = slurp(kb);
    // Player 6 is past the five the PSX store holds, so the call must leave the file byte for byte
    // as it was.
    launcher_binds_set_button(m.get(), 6, 6, 44);
    EXPECT_EQ(slurp(kb), before);
    // The model has rows for eight players; those past the store must read as unbound, not as the
    // empty strings left by the memset.
    for (int p = 5; p < 8; ++p) {
        EXPECT_STREQ(m->key_label_primary[p][0], "(unbound)");
        EXPECT_STREQ(m->key_label_secondary[p][0], "(unbound)");
    }
    // A pad binding needs the player's gamepad id.
    const std::string pads = slurp(dir + "/input.ini");
    // The model was cleared, so gamepad_id is empty: there is no profile to write to, and the
    // global mapping must not be changed in its place.
    launcher_binds_set_pad_button(m.get(), 1, 6, 1, 3, 0);
    EXPECT_EQ(slurp(dir + "/input.ini"), pads);
    std::strcpy(m->settings.gamepad_id[0], kGuid);
    std::strcpy(m->gamepad_name[0], "Pad One");
    // With an id set, the same call binds the pad's own profile, and the name from the model is
    // saved with it under [gamepads].
    launcher_binds_set_pad_button(m.get(), 1, 6, 1, 3, 0);
    EXPECT_STREQ(m->pad_label[0][6], "y");
    EXPECT_NE(slurp(dir + "/input.ini").find(std::string("[gamepads]\n") + kGuid + " = Pad One\n"), std::string::npos);
    launcher_binds_reset_player(m.get(), 1);
    // Back to the default a, which shows that the reset reached the profile of the pad set above.
    EXPECT_STREQ(m->pad_label[0][6], "a");
    EXPECT_STREQ(m->key_label_secondary[0][6], "Mouse3");  // the keyboard is left alone
    // Nothing of the other consoles is created under "psx".
    EXPECT_FALSE(exists(dir + "/input.cfg"));
    EXPECT_FALSE(exists(dir + "/settings.ini"));
    EXPECT_FALSE(exists(dir + "/runtime_prefs.ini"));
}

TEST(BindsFacade, OtherProfilesReachTheirStores) {
    const std::string dir = make_dir();
    struct Case {
        const LauncherSystemProfile* profile;
        const char* file;
        const char* after_set;  // in the file after binding button 0 (up) to Tab
    };
    // Each profile has its own file name and line format for the same call. Button 0 is up for
    // Genesis and GB but A for N64, and 43 is the scancode of Tab. The NES row checks no more than
    // that its section was written.
    const Case kCases[] = {
        {&kSystemProfileNes, "keybinds.ini", "[player1]\n"},
        {&kSystemProfileN64, "input.cfg", "kb.A.0=key:43\n"},
        {&kSystemProfileGenesis, "settings.ini", "key.Up = 43\n"},
        {&kSystemProfileGb, "runtime_prefs.ini", "keyboard.up.0=key:43\n"},
    };
    for (const Case& c : kCases) {
        const std::string sub = make_dir(), path = sub + "/" + c.file;
        auto m = model_for(c.profile);
        launcher_binds_load(m.get(), (sub + "/config.ini").c_str(), path.c_str());
        launcher_binds_set_button(m.get(), 1, 0, 43);
        EXPECT_STREQ(m->key_label_primary[0][0], "Tab") << c.profile->id;
        EXPECT_NE(slurp(path).find(c.after_set), std::string::npos) << c.profile->id << "\n" << slurp(path);
        launcher_binds_reset_player(m.get(), 1);
        // For these four profiles the reset does reach the keyboard, unlike under PSX.
        EXPECT_STRNE(m->key_label_primary[0][0], "Tab") << c.profile->id;
    }
    // The generic table serves "snes", "gba" and unknown ids, through their own button orders.
    for (const LauncherSystemProfile* profile : {&kSystemProfileSnes, &kSystemProfileGba, &kSystemProfileNds}) {
        auto m = model_for(profile);
        // The generic store reports its writes on stdout, and that text is the evidence used below
        // for where it wrote.
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), (dir + "/config.ini").c_str(), (dir + "/kb-generic.ini").c_str());
        launcher_binds_set_button(m.get(), 2, 5, 43);  // the sixth screen button of player 2
        const std::string out = testing::internal::GetCapturedStdout();
        // The reported path has no directory: the store writes to the working directory here, not
        // to the kb-generic.ini passed in. That is why the test removes keybinds.ini at its end.
        EXPECT_NE(out.find("[Keybinds] Wrote keybinds.ini"), std::string::npos) << profile->id;
        EXPECT_STREQ(m->key_label_primary[1][5], "Tab") << profile->id;
        EXPECT_EQ(velmorui_keybinds_get_button(2, 1), 43) << profile->id;  // b, in both orders
        // The generic table is shared by the whole process, so Tab left on player 2 would let the
        // next profile pass without binding anything.
        launcher_binds_reset_player(m.get(), 2);
    }
    std::remove("keybinds.ini");
}

// ---- The other consoles' stores ------------------------------------------------------------

TEST(GenericKeybinds, FileAndAliases) {
    const std::string dir = make_dir(), path = dir + "/keybinds.ini";
    // The table outlives each test, and a missing file is written from what the table holds, so
    // both players are put back to defaults before the first init.
    velmorui_keybinds_reset_player(1);
    velmorui_keybinds_reset_player(2);
    testing::internal::CaptureStdout();
    // Just the directory of this path counts: game.exe does not exist, and the loop below passes
    // the path of the ini file itself with the same effect.
    velmorui_keybinds_init((dir + "/game.exe").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path + "\n");
    const std::string text = slurp(path);
    EXPECT_NE(text.find("[player1]\na       = X\nb       = Z\n"), std::string::npos);
    EXPECT_NE(text.find("[player2]\na       = X\nb       = Z\n"), std::string::npos);

    struct Case {
        const char* value;
        int code;
    };
    // Names match in any case and have aliases. An unknown or empty name gives 0, so it unbinds
    // start instead of leaving the default.
    const Case kCases[] = {{"Enter", 40}, {"enter", 40}, {"Return", 40}, {"Escape", 41}, {"esc", 41},
                           {"RShift", 229}, {"Bogus", 0}, {"", 0}};
    for (const Case& c : kCases) {
        spit(path, std::string("[player2]\nstart = ") + c.value + "\n");
        testing::internal::CaptureStdout();
        velmorui_keybinds_init(path.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(velmorui_keybinds_get_button(2, 6), c.code) << c.value;
        EXPECT_EQ(velmorui_keybinds_get_button(2, 0), 27) << c.value;  // the other fifteen stay
    }
    // Key states are indexed by scancode, as SDL delivers them. Two held keys must come back as
    // two bits joined together, and a null array as no buttons.
    uint8_t keys[512] = {};
    keys[4] = 1;   // A
    keys[82] = 1;  // Up
    velmorui_keybinds_reset_player(1);
    EXPECT_EQ(velmorui_keybinds_read_player(keys, 1), 0x400u | 0x080u);
    EXPECT_EQ(velmorui_keybinds_read_player(nullptr, 1), 0u);
}

TEST(N64Binds, InputCfg) {
    const std::string path = make_dir() + "/input.cfg";
    // Order matters in the first two lines: the slot 0 line for A comes second and clears the slot
    // 1 read before it. The others each break one rule of the format, apart from the pad line,
    // which is valid and gives kind 4, a negative axis.
    spit(path,
         "kb.A.1=key:44\n"
         "kb.A.0=key:4\n"
         "kb.B.2=key:5\n"
         "Kb.Z.0=key:6\n"
         "kb.L.0 =key:7\n"
         "pad.START.0=axis-:3\n");
    rui_n64_binds_init(path.c_str());
    uint32_t kind;
    int32_t code;
    rui_n64_binds_get(path.c_str(), 0, 0, 1, &kind, &code);
    EXPECT_EQ(kind, 0u);  // slot 1 overwritten to none by the slot-0 line
    rui_n64_binds_get(path.c_str(), 0, 0, 0, &kind, &code);
    EXPECT_EQ(code, 4);
    rui_n64_binds_get(path.c_str(), 0, 2, 0, &kind, &code);
    EXPECT_EQ(code, 225);  // capitalised device ignored
    rui_n64_binds_get(path.c_str(), 0, 8, 0, &kind, &code);
    EXPECT_EQ(code, 20);  // a space before "=" fails the line
    rui_n64_binds_get(path.c_str(), 1, 3, 0, &kind, &code);
    EXPECT_EQ(kind, 4u);
    // A cleared slot 0 takes its default after reloading.
    rui_n64_binds_set(path.c_str(), 0, 1, 0, 0, -1);
    rui_n64_binds_init(path.c_str());
    rui_n64_binds_get(path.c_str(), 0, 1, 0, &kind, &code);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(code, 29);
    char label[32];
    // The label takes the kind first: 4 is a negative axis, so axis 1 reads as stick up. Kind 3 is
    // the positive side, where axis 4 is the left trigger.
    rui_n64_binds_label(4, 1, label, sizeof label);
    EXPECT_STREQ(label, "L-Stick Up");
    rui_n64_binds_label(3, 4, label, sizeof label);
    EXPECT_STREQ(label, "LT");
}

TEST(NesBinds, KeybindsIni) {
    const std::string path = make_dir() + "/keybinds.ini";
    // The file lacks most sections, so the checks for [camera] below show that loading adds what
    // is missing while keeping the values given here.
    spit(path, "[player1]\nselect = RShift\n[zapper]\nMouse = YES\ncrosshair = no\n");
    rui_nes_binds_init(path.c_str());
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 0, 7), 229);
    // Both start at the opposite of the expected value, so a call that wrote nothing would fail.
    int mouse = 0, crosshair = 1;
    rui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);
    const std::string text = slurp(path);
    EXPECT_NE(text.find("[camera]\nlook_up = Keypad 8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos);
    rui_nes_binds_reset(path.c_str(), 2);
    std::string p3 = slurp(path);
    // The text from [player3] to the end of the file is counted, so 8 means that this player's
    // buttons are all None and nothing after them is. A missing section makes substr throw.
    p3 = p3.substr(p3.find("[player3]"));
    int nones = 0;
    for (size_t at = 0; (at = p3.find("= None", at)) != std::string::npos; ++at) ++nones;
    EXPECT_EQ(nones, 8);
}

TEST(GenesisBinds, SettingsIni) {
    const std::string path = make_dir() + "/settings.ini";
    // The gaps are deliberate: pad.Y holds a key name, pad.B has no direction, blank lines end the
    // player's section, and the last line has no newline.
    spit(path,
         "[video]\nscale = 2\n"
         "[input.p1]\npad.A = button:3\npad.Y = Space\npad.B = axis:2\n\n\n"
         "[audio]\nvolume = 5");
    rui_genesis_binds_init(path.c_str());
    int kind, code, sign;
    rui_genesis_binds_get_pad(path.c_str(), 0, 9, &kind, &code, &sign);
    EXPECT_EQ(kind, 0);  // a key name is no pad input
    rui_genesis_binds_get_pad(path.c_str(), 0, 5, &kind, &code, &sign);
    // An axis without a sign is read as the positive direction, and is written out below as
    // axis:2:+.
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(sign, 1);
    // Setting one key rewrites the section: lines already there keep their places with their
    // values in normal form, and missing ones are added after them, ahead of the blank lines. The
    // [video] and [audio] sections pass through unchanged.
    rui_genesis_binds_set_key(path.c_str(), 0, 0, 43);
    std::string text = slurp(path);
    EXPECT_EQ(text.rfind("[video]\nscale = 2\n[input.p1]\npad.A = button:3\npad.Y = none\npad.B = axis:2:+\nkey.Up = 43\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("pad.Mode = button:4\n\n\n[audio]\nvolume = 5\n"), std::string::npos) << text;
    // Player 2 has no section yet, so one is added at the end of the file, after a blank line.
    rui_genesis_binds_set_key(path.c_str(), 1, 0, 12);
    text = slurp(path);
    EXPECT_NE(text.find("volume = 5\n\n[input.p2]\nkey.Up = 12\n"), std::string::npos) << text;
    char label[32];
    // The call takes no size, so the buffer must be large enough for the longest label.
    genesis_pad_label(2, 0, -1, label);
    EXPECT_STREQ(label, "leftx-");
}

TEST(GbBinds, DuplicatePassAndExclusiveKeys) {
    const std::string dir = make_dir(), path = dir + "/runtime_prefs.ini";
    // 82 is the Up key and up's own default. Given to a in the file, it must be taken away from
    // up, as a key may serve one button only.
    spit(path, "volume=3\nkeyboard.a.0=key:82\n");
    rui_gb_binds_init(path.c_str());
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 4, 0), 82);
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 0, 0), 0);
    // Two buttons claim the key in the file itself. Select keeps it, and both down's second slot
    // and up's default lose it.
    spit(path, "keyboard.down.1=key:82\nkeyboard.select.0=key:82\n");
    rui_gb_binds_init(path.c_str());
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 7, 0), 82);
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 1, 1), 0);
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 0, 0), 0);
    spit(path, "volume=3\n");
    rui_gb_binds_init(path.c_str());
    // The same rule holds when binding live: a takes 82 in its second slot, so up is emptied and
    // saved as none.
    rui_gb_binds_set_slot(path.c_str(), 4, 1, 82);
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 0, 0), 0);
    const std::string before = slurp(path);
    EXPECT_EQ(before.rfind("volume=3\nkeyboard.up.0=none\n", 0), 0u) << before;
    // 513 is a mouse button in the PSX store, but this store does not accept it, and a refused
    // code must not touch the file.
    rui_gb_binds_set_slot(path.c_str(), 4, 0, 513);
    EXPECT_EQ(slurp(path), before);
}

}  // namespace
