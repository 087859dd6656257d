// The launcher through the program: the hand-off answer without a window,
// the window on the test's own Xvfb writing its geometry beside the
// executable and leaving settings.toml as it was, the two ways to skip it
// starting the demo at once, the smoke-frame count, two programs meeting in
// a LAN room, and the scripted pictures of docs/launcher/ taken again and
// compared with the kept ones.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <nlohmann/json.hpp>


#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/launcher/dialog_standins.h"
#include "tests/launcher/picture_compare.h"
#include "tests/launcher/program_dir.h"
#include "tests/launcher/xdotool_answer.h"
#include "tests/mods/zip_writer.h"
#include "tests/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

TEST(LauncherProgram, NetplayLaunchOfAnEmptyRecordAnswersInItsStatusFile) {
    ProgramDir p("handoff");
    const fs::path record = p.dir / "match.json";
    std::ofstream(record).close();
    PlatProcessResult r = p.run({"--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "SDL_VIDEODRIVER=dummy", "VELMOR_NETPLAY_LAUNCH=" + record.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string status = read_file(record.string() + ".status");
    EXPECT_EQ(status.rfind("{\"ok\":false,\"why\":\"", 0), 0u) << status;
    EXPECT_EQ(status.back(), '\n');
    EXPECT_NE(r.output.find("netplay handoff: "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(p.dir / "launcher-window.ini"));  // no window was opened
}

// --launcher-disc-check: the verdict line and the exit status, with no
// window and no guest run; a truncated image is refused in a player's
// words, the disc reader's own message on the terminal.
TEST(LauncherProgram, DiscCheckModeAnswersWithoutAWindow) {
    ProgramDir p("disc_check");
    PlatProcessResult r = p.run({"--launcher-disc-check", testdata("demo/demo.cue")}, {"SDL_VIDEODRIVER=dummy"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("disc check: accepted: "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("tolvane: ran "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(p.dir / "launcher-window.ini"));

    const std::string bin = read_file(testdata("demo/demo.bin"));
    std::ofstream(p.dir / "cut.bin", std::ios::binary) << bin.substr(0, 30000);
    std::ofstream(p.dir / "cut.cue") << "FILE \"cut.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    r = p.run({"--launcher-disc-check", (p.dir / "cut.cue").string()}, {"SDL_VIDEODRIVER=dummy"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("disc check: refused: cut.cue is not a PlayStation game disc that can start: no game was "
                            "found on it."),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("cut.cue has no readable ISO-9660 file system"), std::string::npos) << r.output;
}

TEST(LauncherProgram, LauncherWindowWritesItsGeometryAndLeavesSettingsAlone) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("window");
    const std::string settings = "# mine\n[video]\nrenderer = \"software\"\n[launcher]\nskip_launcher = true\n";
    std::ofstream(p.dir / "settings.toml") << settings;
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "LNG_SMOKE_FRAMES=3"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string ini = read_file(p.dir / "launcher-window.ini");
    EXPECT_EQ(ini.rfind("# Launcher dimensions in logical UI units.\nlogical_width=", 0), 0u) << ini << r.output;
    EXPECT_EQ(read_file(p.dir / "settings.toml"), settings);
    // The binding stores write their files beside the program in the forms
    // the game's readers take.
    const std::string keybinds = read_file(p.dir / "keybinds.ini");
    EXPECT_NE(keybinds.find("[player1]"), std::string::npos) << keybinds;
    EXPECT_NE(read_file(p.dir / "input.ini"), "");
    // The screens' Quit ends the program before the game starts.
    EXPECT_EQ(r.output.find("tolvane: ran "), std::string::npos) << r.output;

    // settings.toml's skip_launcher alone skips it.
    fs::remove(p.dir / "launcher-window.ini");
    r = p.run({"--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
              {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "PSX_TEST_MAX_FRAMES=5"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(fs::exists(p.dir / "launcher-window.ini"));
}

// The Settings page at the size the default window opens with on a
// 1280x800 screen (920x736): its first rows in view, then, turned down by
// the wheel, every Hotkeys row with its key button in view (the page
// scrolls all the way); the same at 1280x720, where the Hotkeys table has
// two columns and each cell still holds its button.
TEST(LauncherProgram, TheSettingsPageScrollsToAKeyButtonOnEveryHotkeysRow) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("settings_scroll");
    const char* const hotkeys[] = {"Fullscreen", "Fast-forward", "Volume up", "Volume down", "FPS readout",
                                   "Rewind", "Save states menu", "Fast-forward toggle"};
    std::string all_keys;
    for (const char* h : hotkeys) all_keys += std::string("seen:hk:") + h + ";";
    const std::string script = "size:920x736;view:settings;seen:row:Window size;seen:row:VSync;seen:row:Sample rate;"
                               "wheel:600,400,-1;wait:2;wheel:600,400,-1;wait:2;wheel:600,400,-1;wait:2;"
                               "wheel:600,400,-1;wait:2;" +
                               all_keys + "size:1280x720;wait:2;wheel:900,400,-4;wait:2;" + all_keys + "quit";
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                 "LIBGL_ALWAYS_SOFTWARE=1", "LNG_SCRIPT=" + script});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("[dbg] gave up waiting"), std::string::npos) << r.output;
    for (const char* h : hotkeys) {
        const std::string line = std::string("[dbg] seen hk:") + h + "\n";
        const size_t first = r.output.find(line);
        EXPECT_NE(first, std::string::npos) << h << "\n" << r.output;
        EXPECT_NE(r.output.find(line, first + 1), std::string::npos) << h << " at 1280x720\n" << r.output;
    }
}

// The dashboard's "Assist Tools" opens the assist page, which lists the
// host shortcuts with their keys (those of the same hotkeys in Settings).
TEST(LauncherProgram, AssistToolsOpensFromTheDashboardWithItsShortcutsListed) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("assist");
    const std::string script = "size:1280x720;wait:3;click:Assist Tools;item:assist:Rewind;item:assist:Save states menu;"
                               "item:assist:Fast-forward;item:assist:Fast-forward toggle;item:F7##key;quit";
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                 "LIBGL_ALWAYS_SOFTWARE=1", "LNG_SCRIPT=" + script});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[dbg] view 5\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[dbg] gave up waiting"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[dbg] item F7##key enabled"), std::string::npos) << r.output;
}

// A remembered size larger than the screen (a maximised window on a larger
// display, say) and the 1209x736 on a 1280x800 screen: the window
// opens with its whole frame on the screen, and the size written back fits.
TEST(LauncherProgram, ARememberedSizeLargerThanTheScreenOpensInsideIt) {
    Xvfb x("1280x800x24");
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("window_place");
    for (const char* size : {"logical_width=3000\nlogical_height=2000\n", "logical_width=1209\nlogical_height=736\n"}) {
        std::ofstream(p.dir / "launcher-window.ini") << size;
        PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                    {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                     "LIBGL_ALWAYS_SOFTWARE=1", "LNG_SCRIPT=wait:3;quit"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const size_t at = r.output.find("[launcher] window ");
        ASSERT_NE(at, std::string::npos) << r.output;
        int w = 0, h = 0, wx = 0, wy = 0, bw = 0, bh = 0, bx = 0, by = 0;
        ASSERT_EQ(std::sscanf(r.output.c_str() + at, "[launcher] window %dx%d at %d,%d on %dx%d at %d,%d", &w, &h, &wx,
                              &wy, &bw, &bh, &bx, &by),
                  8)
            << r.output;
        EXPECT_EQ(bw * 10000 + bh, 1280 * 10000 + 800) << r.output;
        EXPECT_GE(wx, 0) << size << r.output;
        EXPECT_GE(wy, 0) << size << r.output;
        EXPECT_LE(wx + w, 1280) << size << r.output;
        EXPECT_LE(wy + h, 800) << size << r.output;
        int lw = 0, lh = 0;
        const std::string ini = read_file(p.dir / "launcher-window.ini");
        const size_t lwp = ini.find("logical_width="), lhp = ini.find("logical_height=");
        ASSERT_TRUE(lwp != std::string::npos && lhp != std::string::npos) << ini;
        lw = std::atoi(ini.c_str() + lwp + 14);
        lh = std::atoi(ini.c_str() + lhp + 15);
        EXPECT_LE(lw, 1280) << ini;
        EXPECT_LE(lh, 800) << ini;
    }
}

// Every settings.toml value the launcher's record carries goes in and comes
// back: a launcher run that changes nothing leaves the file byte for byte,
// lossy forms included (adaptive vsync, a raw dead zone between two
// percents, a device spelled "auto", a gamepad id, a switched-off card).
TEST(LauncherProgram, EveryMappedSettingComesBackUnchanged) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("mapping");
    const std::string settings =
        "[video]\nrenderer = \"software\"\nvsync = \"adaptive\"\nfullscreen = 1\nwindow_width = 1600\n"
        "[hotkeys]\nfast_forward_speed = 3.5\nfast_forward_mode = \"toggle\"\nrewind_pad = 1272\n"
        "[netplay]\nplayer_name = \"Ana\"\n[memcard]\ncard1 = \"a.mcd\"\nenable2 = false\n"
        "[controller]\np1_device = \"keyboard\"\np2_device = \"auto\"\n"
        "p3_device = \"030000005e0400008e02000014010000\"\np1_mode = \"digital\"\np1_deadzone = 5000\n"
        "[disc]\nselected = 1\n";
    std::ofstream(p.dir / "settings.toml") << settings;
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string()},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "LNG_SMOKE_FRAMES=3"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file(p.dir / "settings.toml"), settings);
}

// A key capture started from the controller page and completed by the
// frame loop with a key press writes the binding to keybinds.ini at once.
TEST(LauncherProgram, ScriptedKeyCaptureBindsPlayerOnesCross) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("capture");
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                 "LNG_SCRIPT=view:controller;capbtn:6;key:k;wait:2;quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string keybinds = read_file(p.dir / "keybinds.ini");
    const size_t player1 = keybinds.find("[player1]"), player2 = keybinds.find("[player2]");
    ASSERT_NE(player1, std::string::npos) << keybinds;
    const std::string block = keybinds.substr(player1, player2 - player1);
    const size_t cross = block.find("\ncross");
    ASSERT_NE(cross, std::string::npos) << block;
    const std::string line = block.substr(cross + 1, block.find('\n', cross + 1) - cross - 1);
    EXPECT_NE(line.find("= K"), std::string::npos) << line;
}

// Map All through the program: the script opens the controller view, clicks
// "Map All Bindings" under the keyboard table and presses 24 keys, one a
// frame; player 1's section of keybinds.ini then holds them in the Map All
// order (d-pad, left stick, Cross, Circle, Square, Triangle, right stick,
// L1, L2, R1, R2, Start, Select, L3, R3).
TEST(LauncherProgram, ScriptedMapAllBindsTwentyFourKeysInItsOrder) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("map_all");
    const char* const order[24] = {"up",     "down",  "left",  "right", "ls_up",   "ls_down", "ls_left", "ls_right",
                                   "cross",  "circle", "square", "triangle", "rs_up", "rs_down", "rs_left", "rs_right",
                                   "l1",     "l2",    "r1",    "r2",    "start",   "select",  "l3",      "r3"};
    std::string script = "size:1280x720;view:controller;wait:3;click:95,481;wait:2;";
    for (int i = 0; i < 24; ++i) script += std::string("key:") + char('a' + i) + ";";
    script += "wait:2;quit";
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                 "LIBGL_ALWAYS_SOFTWARE=1", "LNG_SCRIPT=" + script});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string keybinds = read_file(p.dir / "keybinds.ini");
    const size_t player1 = keybinds.find("[player1]"), player2 = keybinds.find("[player2]");
    ASSERT_NE(player1, std::string::npos) << keybinds;
    const std::string block = keybinds.substr(player1, player2 - player1);
    for (int i = 0; i < 24; ++i) {
        std::string want = order[i];
        want.resize(9, ' ');
        want += std::string(" = ") + char('A' + i) + "\n";
        EXPECT_NE(block.find("\n" + want), std::string::npos) << order[i] << "\n" << block;
    }
}

TEST(LauncherProgram, SkippedLauncherStartsTheDemoAtOnce) {
    ProgramDir p("skip");
    struct Case {
        std::vector<std::string> args;
        std::string env;
    } cases[] = {{{"--no-launcher"}, "PSX_NO_LAUNCHER="}, {{}, "PSX_NO_LAUNCHER=1"}};
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--memcard-dir", p.dir.string(), testdata("demo/demo.cue")});
        PlatProcessResult r = p.run(args, {c.env, "SDL_VIDEODRIVER=dummy", "PSX_TEST_MAX_FRAMES=5"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output.find("[launcher]"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(p.dir / "launcher-window.ini"));
    }
}

// Play through the program: a click on the footer's Play button with the
// demo disc starts the game (the frame limit ends it); with a refused disc
// Play is disabled, the click does nothing and the script's quit ends the
// launcher without a guest run.
TEST(LauncherProgram, PlayStartsTheDemoAndStaysDisabledForAJunkDisc) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    struct Case {
        const char* disc;
        bool starts;
    } cases[] = {{"demo/demo.cue", true}, {"junk/junk.cue", false}};
    for (const Case& c : cases) {
        ProgramDir p("play");
        PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata(c.disc)},
                                    {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                     "PSX_TEST_MAX_FRAMES=20",
                                     "LNG_SCRIPT=size:1280x720;wait:3;click:1159,662;wait:10;quit"});
        EXPECT_EQ(r.exit_code, 0) << c.disc << "\n" << r.output;
        EXPECT_EQ(r.output.find("test frame limit 20 reached") != std::string::npos, c.starts) << c.disc << "\n" << r.output;
    }
}

// The Settings view's VSync combo opened and "Off" chosen by script (the
// window at 1280x720, the combo and its first entry where the docs picture
// settings.png shows them); closing the launcher saves vsync off.
TEST(LauncherProgram, ScriptedVsyncOffIsSavedToSettingsToml) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("vsync");
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                 "LIBGL_ALWAYS_SOFTWARE=1",
                                 "LNG_SCRIPT=size:1280x720;view:settings;wait:3;click:combo:vsync_mode=On;wait:3;"
                                 "click:Off;wait:3;quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string settings = read_file(p.dir / "settings.toml");
    EXPECT_NE(settings.find("vsync             = \"immediate\""), std::string::npos) << settings << r.output;
    EXPECT_EQ(r.output.find("tolvane: ran "), std::string::npos) << r.output;
}

// VELMOR_UI_PICKER_SELFTEST: three lines, then the end without a window,
// with a stand-in dialog, with none, and with the real zenity on the test's
// Xvfb answered by xdotool.
TEST(LauncherProgram, PickerSelfTestSaysItsThreeLinesAndOpensNoWindow) {
    ProgramDir p("selftest");
    {
        DialogStandins d;
        d.answer("/discs/GAME.CUE");
        PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string()},
                                    {"PSX_NO_LAUNCHER=", "SDL_VIDEODRIVER=dummy", "VELMOR_UI_PICKER_SELFTEST=1",
                                     "PATH=" + d.dir.string()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("[picker-selftest] native_available=1\n[picker-selftest] result=1 "
                                "path=[/discs/GAME.CUE]\n[picker-selftest] builtin_fallback=no\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("[launcher] SDL runtime"), std::string::npos) << r.output;
        EXPECT_EQ(d.args().at(0), "zenity");
    }
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string()},
                                {"PSX_NO_LAUNCHER=", "SDL_VIDEODRIVER=dummy", "VELMOR_UI_PICKER_SELFTEST=1",
                                 "PATH=" + (p.dir / "empty").string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[picker-selftest] native_available=0\n[picker-selftest] result=0 path=[]\n"
                            "[picker-selftest] builtin_fallback=yes\n"),
              std::string::npos)
        << r.output;
    // "false" leaves the start as it is: the launcher window opens.
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    r = p.run({"--launcher", "--memcard-dir", p.dir.string()}, {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                  "VELMOR_UI_PICKER_SELFTEST=false", "LNG_SMOKE_FRAMES=1"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("[picker-selftest]"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[launcher] SDL runtime"), std::string::npos) << r.output;

    const std::string xdotool = plat_path_search("xdotool", std::getenv("PATH"));
    ASSERT_FALSE(plat_path_search("zenity", std::getenv("PATH")).empty()) << "tools/setup.sh installs zenity";
    ASSERT_FALSE(xdotool.empty()) << "tools/setup.sh installs xdotool";
    const fs::path disc = p.dir / "DISC.CUE";
    std::ofstream(disc) << "FILE \"disc.bin\" BINARY\n";
    std::thread t = xdotool_answer(xdotool, x.display, "Select game file",
                                   {{"key", "ctrl+l"}, {"type", "--delay", "30", disc.string()}, {"key", "Return"}});
    r = p.run({"--launcher", "--memcard-dir", p.dir.string()},
              {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "VELMOR_UI_PICKER_SELFTEST=1"});
    t.join();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[picker-selftest] native_available=1\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[picker-selftest] result=1 path=[" + disc.string() + "]\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[picker-selftest] builtin_fallback=no\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[launcher] SDL runtime"), std::string::npos) << r.output;
}

// The player-name field of the LAN page takes the usual editing keys, each
// pressed and released between two frames as a program typing them would:
// Ctrl+A and Backspace empty "Ada" before "Bea"; Ctrl+A, Ctrl+C, End, ","
// and Ctrl+V give "Bea,Bea"; Ctrl+A, Ctrl+X and Ctrl+V put it back; Ctrl+Left
// goes to the start of the last word, where "x" goes in. Save keeps it in
// settings.toml.
TEST(LauncherProgram, TheNameFieldTakesSelectAllCopyCutPasteAndWordMoves) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("text_keys");
    const std::string script =
        "size:1280x720;view:netplay_mode;click:lan;click:##player_name;text:Ada;key:ctrl+a;key:backspace;text:Bea;"
        "key:ctrl+a;key:ctrl+c;key:end;text:,;key:ctrl+v;key:ctrl+a;key:ctrl+x;key:ctrl+v;key:ctrl+left;text:x;"
        "click:Save##player;wait:2;quit";
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                 "LIBGL_ALWAYS_SOFTWARE=1", "LNG_SCRIPT=" + script});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("[dbg] gave up waiting"), std::string::npos) << r.output;
    const std::string settings = read_file(p.dir / "settings.toml");
    EXPECT_NE(settings.find("player_name = \"Bea,xBea\"\n"), std::string::npos) << settings;
}

// LNG_SMOKE_FRAMES=3 draws three frames and leaves at the fourth pass: a
// script shooting once a frame writes three pictures, not a fourth.
TEST(LauncherProgram, SmokeFramesEndTheLauncherAfterTheThirdFrame) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("smoke");
    std::string script;
    for (int i = 1; i <= 5; ++i) script += "shot:" + (p.dir / ("f" + std::to_string(i) + ".png")).string() + ";";
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string()},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                 "LNG_SMOKE_FRAMES=3", "LNG_SCRIPT=" + script});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(fs::exists(p.dir / ("f" + std::to_string(i) + ".png"))) << i << r.output;
    EXPECT_FALSE(fs::exists(p.dir / "f4.png")) << r.output;
    // The launcher's Quit ends the program before the game starts.
    EXPECT_EQ(r.output.find("tolvane: ran "), std::string::npos) << r.output;
}

// The dashboard with the demo disc and a card whose directory marks three
// saves: card 1's bar draws exactly three filled cells (wide runs of the
// accent colour along one row of the card), the other twelve outlined.
TEST(LauncherProgram, TheDashboardsCardBarFillsThreeCellsForThreeSaves) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("cardbar");
    std::string card(128 * 1024, '\0');
    card[0] = 'M';
    card[1] = 'C';
    for (int b = 1; b <= 15; ++b) card[size_t(128 * b)] = char(b <= 3 ? 0x51 : 0xA0);
    std::ofstream(p.dir / "three.mcd", std::ios::binary) << card;
    std::ofstream(p.dir / "settings.toml") << "[memcard]\ncard1 = \"three.mcd\"\n";
    const fs::path shot = p.dir / "dash.png";
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                 "LIBGL_ALWAYS_SOFTWARE=1", "LNG_SCRIPT=size:1280x720;wait:3;shot:" + shot.string() + ";quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const LauncherPicture pic = launcher_picture_load(shot);
    ASSERT_EQ(pic.w, 1280) << r.output;
    auto accent = [&](int px, int py) {
        const uint8_t* c = &pic.rgb[(size_t(py) * size_t(pic.w) + size_t(px)) * 3];
        return c[2] > 170 && c[0] < 130 && c[2] - c[0] > 90;
    };
    // The saves column is the right quarter; its first card's bar is the
    // first block of rows below the tabs with wide accent runs: the cells'
    // top and bottom edges run across all 15, the rows between them only
    // across the filled ones.
    int best = 0;
    bool in_bar = false;
    for (int py = 130; py < 260; ++py) {
        int runs = 0, len = 0;
        for (int px = pic.w * 3 / 4 - 80; px < pic.w; ++px) {
            if (accent(px, py)) {
                ++len;
                continue;
            }
            if (len >= 6) ++runs;
            len = 0;
        }
        if (runs && (!in_bar || runs < best)) best = runs;
        if (in_bar && !runs) break;
        in_bar = in_bar || runs;
    }
    EXPECT_EQ(best, 3);
}

// A network namespace of the test's own (ip netns), its loopback up and one
// adapter at the address of the docs pictures: the Host Lobby modal
// advertises an adapter's address, the LAN room's fixed ports are free in
// there and its beacons stay inside. A bare one has only its loopback until
// link_to joins it to another as a second machine on the LAN. Removed by
// the destructor.
struct LanNamespace {
    std::string name;
    bool made = false;
    explicit LanNamespace(const std::string& tag = "", bool bare = false) {
        name = "kl" + tag + std::to_string(::getpid());
        run({"netns", "del", name});  // one left behind by a test that died
        made = run({"netns", "add", name}) && run({"-n", name, "link", "set", "lo", "up"});
        if (made && !bare)
            made = run({"-n", name, "link", "add", "kl0", "type", "veth", "peer", "name", "kl1"}) &&
                   run({"-n", name, "addr", "add", "192.0.2.2/24", "dev", "kl0"}) &&
                   run({"-n", name, "link", "set", "kl0", "up"}) && run({"-n", name, "link", "set", "kl1", "up"});
    }
    ~LanNamespace() {
        if (made) run({"netns", "del", name});
    }
    // A veth pair between two bare namespaces: this one at 192.0.2.2, the
    // other at 192.0.2.3.
    bool link_to(const LanNamespace& other) const {
        return run({"-n", name, "link", "add", "kl0", "type", "veth", "peer", "name", "kl1", "netns", other.name}) &&
               run({"-n", name, "addr", "add", "192.0.2.2/24", "dev", "kl0"}) &&
               run({"-n", other.name, "addr", "add", "192.0.2.3/24", "dev", "kl1"}) &&
               run({"-n", name, "link", "set", "kl0", "up"}) && run({"-n", other.name, "link", "set", "kl1", "up"});
    }
    // One request to the debug server of a program running in here: the
    // server listens on this namespace's loopback, so a thread of its own
    // enters the namespace (the test's threads stay out).
    nlohmann::json ask(int port, const std::string& request) const {
        nlohmann::json out = nlohmann::json::value_t::discarded;
        const std::string path = "/var/run/netns/" + name;
        std::thread t([&] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            const bool in = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (in) out = debug_ask(port, request);
        });
        t.join();
        return out;
    }
    static bool run(std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        PlatProcessResult r;
        return plat_process_run(args, {}, 30000, &r) && r.exit_code == 0;
    }
};

// One launcher program running beside the test: its output (the script's
// "[dbg]" lines among it) gathered by a thread of its own, so the test can
// wait for a line while the program runs.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        env_ = plat_environ_with(env);
        PlatChildSpec spec;
        spec.argv = argv;
        spec.env = &env_;
        // Only a bound for a run that hangs; the waits below are shorter.
        spec.timeout_ms = 400000;
        std::string err;
        child_ = plat_child_start(spec, &err);
        EXPECT_NE(child_, nullptr) << err;
        if (!child_) return;
        reader_ = std::thread([this] {
            char buf[4096];
            for (long n; (n = plat_child_read(child_, buf, sizeof buf)) > 0;) {
                std::lock_guard<std::mutex> lock(mu_);
                out_.append(buf, size_t(n));
                changed_.notify_all();
            }
            std::lock_guard<std::mutex> lock(mu_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    // A program the test no longer waits for (a failed step) is ended.
    ~RunningProgram() {
        if (child_) plat_child_kill(child_);
        finish();
    }
    // The first whole line the program printed that starts with the text,
    // once it came; "" when the program ended without one or the time ran
    // out.
    std::string line_starting(const std::string& start, int seconds = 240) {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return !line_in(start).empty() || ended_; });
        return line_in(start);
    }
    // True once the program printed the text anywhere (false when it ended
    // without it or the time ran out).
    bool printed(const std::string& text, int seconds = 240) {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait_for(lock, std::chrono::seconds(seconds),
                          [&] { return out_.find(text) != std::string::npos || ended_; });
        return out_.find(text) != std::string::npos;
    }
    // True once the program printed the text at least `times` times.
    bool printed_times(const std::string& text, int times, int seconds = 240) {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return count(text) >= times || ended_; });
        return count(text) >= times;
    }
    // Waits for the end: the exit status, -1 when it did not exit itself.
    int finish() {
        if (!child_) return status_;
        if (reader_.joinable()) reader_.join();
        status_ = plat_child_wait(child_);
        plat_child_free(child_);
        child_ = nullptr;
        return status_;
    }
    std::string output() {
        std::lock_guard<std::mutex> lock(mu_);
        return out_;
    }

private:
    int count(const std::string& text) const {
        int n = 0;
        for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + text.size())) ++n;
        return n;
    }
    std::string line_in(const std::string& start) const {
        const std::string text = "\n" + out_;
        const size_t at = text.find("\n" + start);
        const size_t end = at == std::string::npos ? at : text.find('\n', at + 1);
        return end == std::string::npos ? "" : text.substr(at + 1, end - at - 1);
    }
    std::vector<std::string> env_;
    PlatChild* child_ = nullptr;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::string out_;
    bool ended_ = false;
    int status_ = -1;
};

// One launcher program in a namespace of the test's, on its Xvfb, driven
// by the script; extra arguments go before the disc.
std::unique_ptr<RunningProgram> start_launcher(const LanNamespace& ns, ProgramDir& p, const Xvfb& x,
                                               const std::string& script, std::vector<std::string> extra = {},
                                               std::vector<std::string> env = {}) {
    std::vector<std::string> argv{"ip", "netns", "exec", ns.name, p.program.string(), "--launcher", "--memcard-dir",
                                  p.dir.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(testdata("demo/demo.cue"));
    for (const std::string& e : std::vector<std::string>{"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display,
                                                         "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                                         "LIBGL_ALWAYS_SOFTWARE=1", "LNG_SCRIPT=" + script})
        env.push_back(e);
    return std::make_unique<RunningProgram>(argv, env);
}

// Items are found by their labels, so no script depends on where the
// screens place them. Without a name yet, the LAN page asks for one.
std::string lan_page_as(const std::string& name) {
    return "size:1280x720;view:netplay_mode;click:lan;click:##player_name;text:" + name + ";click:Save##player;";
}
std::string seated_script() { return "item:P1:Ada;item:P2:Bea;item:  2 / 2 seated;"; }

// Two programs meet in a LAN room through their launchers, each on an Xvfb
// of its own and both in one network namespace: Ada hosts from the LAN
// page's Host Lobby modal, Bea joins with "Join Direct" at 127.0.0.1 on the
// room's port. Both reach the lobby view and both show the two of them
// seated (P1 Ada, P2 Bea, "2 / 2 seated"); once the host's row for Bea
// says she is connected, the host's PLAY is enabled. They leave once the
// test has seen all of it (the go-ahead file) and end by themselves.
TEST(LauncherProgram, TwoProgramsMeetInALanRoomThroughTheirLaunchers) {
    LanNamespace ns;
    ASSERT_TRUE(ns.made) << "a network namespace is needed (root, iproute2)";
    Xvfb xa, xb;
    ASSERT_FALSE(xa.display.empty()) << xa.why;
    ASSERT_FALSE(xb.display.empty()) << xb.why;
    ProgramDir host("lan_host"), guest("lan_guest");
    const std::string go = (host.dir / "go").string();
    auto start = [&](ProgramDir& p, const Xvfb& x, const std::string& script) {
        return start_launcher(ns, p, x, script);
    };
    const std::string seated = seated_script();
    // Each room says which of the two players it belongs to.
    auto ada = start(host, xa,
                     lan_page_as("Ada") + "click:##np_host;click:Create Lobby;" + seated + "item:P1:(you);" +
                         "item:P2:Connected;item:##lobby_play;waitfile:" + go + ";wait:2;quit");
    ASSERT_EQ(ada->line_starting("[dbg] view 7"), "[dbg] view 7") << ada->output();
    auto bea = start(guest, xb,
                     lan_page_as("Bea") + "click:Join Direct;click:##direct_address;text:127.0.0.1;click:Join##direct;" +
                         seated + "item:P2:(you);waitfile:" + go + ";wait:2;quit");
    for (RunningProgram* p : {ada.get(), bea.get()}) {
        EXPECT_EQ(p->line_starting("[dbg] view 7"), "[dbg] view 7") << p->output();
        for (const char* item : {"P1:Ada", "P2:Bea", "  2 / 2 seated"})
            EXPECT_NE(p->line_starting(std::string("[dbg] item ") + item + " "), "") << item << "\n" << p->output();
    }
    EXPECT_NE(ada->line_starting("[dbg] item P1:(you) "), "") << ada->output();
    EXPECT_NE(bea->line_starting("[dbg] item P2:(you) "), "") << bea->output();
    EXPECT_EQ(ada->line_starting("[dbg] item ##lobby_play "), "[dbg] item ##lobby_play enabled") << ada->output();
    std::ofstream(go).put('1');
    EXPECT_EQ(bea->finish(), 0) << bea->output();
    EXPECT_EQ(ada->finish(), 0) << ada->output();
    for (RunningProgram* p : {ada.get(), bea.get()})
        EXPECT_EQ(p->output().find("[dbg] gave up waiting"), std::string::npos) << p->output();
}

// The processor time (user and system, every thread) of this process's
// child running the program, in seconds; -1 when there is none.
double child_cpu_seconds(const std::string& name) {
    const long self = ::getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != name)
            continue;
        char state = 0;
        long ppid = 0;
        unsigned long long utime = 0, stime = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state,
                        &ppid, &utime, &stime) == 4 &&
            ppid == self)
            return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    return -1;
}

// The launcher left alone on its dashboard (no input comes) waits instead
// of drawing: over the 20 s after its first second on screen it takes under
// 5% of one processor. The time is the measuring window itself.
TEST(LauncherProgram, AnIdleDashboardCostsAlmostNoProcessorTime) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("idle");
    RunningProgram run({p.program.string(), "--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                       {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                        "LIBGL_ALWAYS_SOFTWARE=1", "LNG_BOOT_TIMING=1"});
    ASSERT_TRUE(run.printed("rui:first_swap")) << run.output();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = child_cpu_seconds("kestrova");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_GE(before, 0) << run.output();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const double after = child_cpu_seconds("kestrova");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_GE(after, before) << run.output();
    EXPECT_LT((after - before) / wall, 0.05) << (after - before) << " s of processor time in " << wall << " s";
}

// The match itself through two programs on two machines of a LAN: each
// launcher in a network namespace of its own, the two joined by a veth pair
// (Ada at 192.0.2.2, Bea at 192.0.2.3), each on its own Xvfb. Bea joins
// with "Join Direct" at Ada's address; Ada's PLAY starts the match on both,
// and each program's debug server then shows the match running with both
// seats, its ticks advancing and its digests resolved past tick 240 with
// no desync (the two seats' checksums agreed up to there). Then the rematch:
// Escape in Ada's match ends it, Bea's ends as her peer left, both programs
// show the room again with the two of them seated, and Ada's PLAY starts a
// second match that runs on both the same way.
TEST(LauncherProgram, LanMatchStartsFromTheHostsPlayInTwoNamespaces) {
    LanNamespace hns("h", true), gns("g", true);
    ASSERT_TRUE(hns.made && gns.made) << "network namespaces are needed (root, iproute2)";
    ASSERT_TRUE(hns.link_to(gns));
    Xvfb xa, xb;
    ASSERT_FALSE(xa.display.empty()) << xa.why;
    ASSERT_FALSE(xb.display.empty()) << xb.why;
    ProgramDir host("lan_match_host"), guest("lan_match_guest");
    // Each namespace has a loopback of its own: one port serves both.
    const int port = 47017;
    const std::vector<std::string> debug{"--debug-port", std::to_string(port)};
    // The scripts end with the launchers: a wait that only a failed start
    // outlasts keeps them open meanwhile. The room seen again after the
    // first match has scripts of its own.
    const std::string never = (host.dir / "never").string();
    const std::string host_play = seated_script() + "item:P2:Connected;item:##lobby_play;click:##lobby_play;waitfile:" +
                                  never + ";quit";
    const std::string guest_wait = seated_script() + "waitfile:" + never + ";quit";
    // The guest's room says why her match ended, in the words the terminal
    // got: a player started from a desktop sees no terminal.
    const std::string left = "The match ended: the other player left or stopped responding.";
    const std::string guest_again = "item:" + left + ";" + guest_wait;
    auto ada = start_launcher(hns, host, xa, lan_page_as("Ada") + "click:##np_host;click:Create Lobby;" + host_play,
                              debug, {"PSX_DEBUG_SERVER=1", "LNG_SCRIPT_AGAIN=" + host_play});
    ASSERT_EQ(ada->line_starting("[dbg] view 7"), "[dbg] view 7") << ada->output();
    auto bea = start_launcher(gns, guest, xb,
                              lan_page_as("Bea") +
                                  "click:Join Direct;click:##direct_address;text:192.0.2.2;click:Join##direct;" +
                                  guest_wait,
                              debug, {"PSX_DEBUG_SERVER=1", "LNG_SCRIPT_AGAIN=" + guest_again});
    const auto outputs = [&] { return ada->output() + "\n----\n" + bea->output(); };
    const auto running = [](const nlohmann::json& j) {
        return j.is_object() && j.value("ok", false) && j.value("active", false) &&
               j.value("resolved_through", 0u) >= 240u;
    };
    // One match on both: running with both seats, then its ticks advancing.
    const auto match_runs = [&](int match) {
        SCOPED_TRACE("match " + std::to_string(match));
        nlohmann::json hs, gs;
        // Only a hang reaches the bound: a loaded machine takes several times
        // an idle one's time to reach the lobby and run the first ticks.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(360);
        while (std::chrono::steady_clock::now() < until && !(running(hs) && running(gs))) {
            hs = hns.ask(port, "{\"cmd\":\"netplay_status\",\"id\":1}");
            gs = gns.ask(port, "{\"cmd\":\"netplay_status\",\"id\":1}");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (const nlohmann::json* st : {&hs, &gs}) {
            EXPECT_TRUE(running(*st)) << *st << "\n" << outputs();
            EXPECT_EQ(st->value("players", 0), 2) << *st;
            EXPECT_EQ(st->value("desync", true), false) << *st;
            EXPECT_GE(st->value("tick", 0u), st->value("resolved_through", 0u)) << *st;
        }
        EXPECT_EQ(hs.value("host", false), true) << hs;
        EXPECT_EQ(gs.value("host", true), false) << gs;
        const uint32_t ticks[2] = {hs.value("tick", 0u), gs.value("tick", 0u)};
        nlohmann::json later[2];
        for (const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             std::chrono::steady_clock::now() < stop;) {
            later[0] = hns.ask(port, "{\"cmd\":\"netplay_status\",\"id\":2}");
            later[1] = gns.ask(port, "{\"cmd\":\"netplay_status\",\"id\":2}");
            if (later[0].value("tick", 0u) > ticks[0] + 30 && later[1].value("tick", 0u) > ticks[1] + 30) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_GT(later[i].value("tick", 0u), ticks[i] + 30) << later[i];
            EXPECT_EQ(later[i].value("desync", true), false) << later[i];
        }
    };
    match_runs(1);
    // Escape ends Ada's match; neither program ends with it.
    EXPECT_EQ(hns.ask(port, "{\"cmd\":\"host_key\",\"name\":\"Escape\",\"id\":3}").value("ok", false), true);
    // Bea's first room closes as the match comes, maybe before her script
    // looks at the seats; Ada's PLAY waits for them each time.
    for (RunningProgram* p : {ada.get(), bea.get()}) ASSERT_TRUE(p->printed_times("[dbg] view 7", 2)) << outputs();
    ASSERT_TRUE(ada->printed_times("[dbg] item   2 / 2 seated ", 2)) << outputs();
    EXPECT_NE(ada->output().find("netplay match ended (netplay_escape)"), std::string::npos) << ada->output();
    EXPECT_NE(bea->output().find("tolvane: " + left), std::string::npos) << bea->output();
    EXPECT_NE(bea->line_starting("[dbg] item " + left + " "), "") << bea->output();
    match_runs(2);
    hns.ask(port, "{\"cmd\":\"quit\",\"id\":4}");
    gns.ask(port, "{\"cmd\":\"quit\",\"id\":4}");
    ada->finish();
    bea->finish();
    for (RunningProgram* p : {ada.get(), bea.get()})
        EXPECT_EQ(p->output().find("[dbg] gave up waiting"), std::string::npos) << p->output();
}

// Each row of docs/launcher/shots.txt taken again through the program
// (tools/launcher_shots.sh) into the build folder and compared with its docs
// picture: the same size and at most 0.5% of the pixels off by more than 40
// in a channel. A mismatch keeps the shot and a difference picture (the
// differing pixels in red over a dimmed shot) and names both.
// A package archive written here (the repo's ZIP writer) installed through
// the Mods view's "Install .psxmod" with a stand-in dialog answering its
// path: it lands in the program's mods folder, its feature's switch is
// stored in state.toml, and the next start commits it.
TEST(LauncherProgram, ModInstalledThroughTheModsViewKeepsItsSwitchAfterARestart) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("mods");
    fs::create_directories(p.dir / "mods");
    const fs::path zip = p.dir / "glow.psxmod";
    zip_test::Member manifest;
    manifest.name = "manifest.toml";
    manifest.data = "format_version = 11\nid = \"test.glow\"\nversion = \"1.0.0\"\nname = \"Glow\"\n"
                    "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"glow\"\nname = \"Soft glow\"\n";
    std::ofstream(zip, std::ios::binary) << zip_test::archive({manifest});
    DialogStandins d;
    d.answer(zip.string());
    // The Mods view opens on its packages page while nothing is installed;
    // after the install the Features page's first row (under the status
    // line) is the new feature.
    PlatProcessResult r = p.run(
        {"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
        {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "PATH=" + d.dir.string(),
         "LNG_SCRIPT=size:1280x720;view:mods;wait:3;click:72,103;wait:5;click:60,103;wait:3;click:45,235;wait:3;"
         "shot:" + (p.dir / "mods.png").string() + ";quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string asked;
    for (const std::string& a : d.args()) asked += a + "\n";
    EXPECT_NE(asked.find("Install Mod Package"), std::string::npos) << asked;
    EXPECT_NE(asked.find("*.psxmod"), std::string::npos) << asked;
    EXPECT_TRUE(fs::exists(p.dir / "mods" / "installed" / "test.glow" / "1.0.0" / "manifest.toml")) << r.output;
    const std::string state = read_file(p.dir / "mods" / "state.toml");
    EXPECT_NE(state.find("test.glow"), std::string::npos) << state << r.output;
    EXPECT_NE(state.find("glow"), std::string::npos) << state;

    // The restart reads the selection back: the plan holds the package.
    r = p.run({"--no-launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
              {"SDL_VIDEODRIVER=dummy", "PSX_TEST_MAX_FRAMES=5"});
    EXPECT_NE(r.output.find("(1 package(s))"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(p.dir / "mods" / "state.toml"), state);
}

TEST(LauncherProgram, ScriptedPicturesMatchTheirDocsPictures) {
    const fs::path src = KESTROVA_SOURCE_DIR;
    const fs::path out = fs::path(KESTROVA_BINARY_DIR) / "launcher_shots";
    fs::create_directories(out);
    PlatProcessResult r;
    ASSERT_TRUE(plat_process_run({"bash", (src / "tools/launcher_shots.sh").string(), "--out", out.string(),
                                  "--program", KESTROVA_PROGRAM, "--testdata", testdata("")},
                                 {}, 300000, &r));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::ifstream rows(src / "docs/launcher/shots.txt");
    int compared = 0;
    for (std::string line; std::getline(rows, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::string name = line.substr(0, line.find('|'));
        name.erase(name.find_last_not_of(" \t") + 1);
        const std::string why = launcher_picture_compare(out / name, src / "docs/launcher" / name);
        EXPECT_EQ(why, "") << name << "\n" << r.output;
        ++compared;
    }
    EXPECT_GE(compared, 2);
}

}  // namespace
