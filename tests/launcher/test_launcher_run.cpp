// The launcher's run sequence, window platform, netplay hand-off and UI
// script: the sizing rules and file formats as tables, the run's results
// through a fake screens backend on the test's own Xvfb, gamepads through
// SDL's virtual ones.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/glcorearb.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_handoff.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_script.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/launcher/recording_netplay.h"
#include "tests/launcher/scripted_mod_provider.h"
#include "tests/xvfb_sdl.h"

namespace fs = std::filesystem;

// ---- The fake screens --------------------------------------------------------------

namespace {
int g_fake_action = 2;
bool g_fake_regional = false;
std::string g_fake_rom;
// Counts entries into the fake screens. Tests compare it with a count saved just before the run,
// since earlier rows may already have raised it.
int g_fake_calls = 0;
}  // namespace

// The stand-in frame loop waits for nothing, so a screen asking for a frame
// soon has nothing to shorten.
void launcher_frame_wake_in(int) {}

// Takes the place of the real screens: instead of drawing, it leaves in the model what a player's
// session would have left there and returns the exit action. An empty g_fake_rom gives an empty
// rom_path, which is how the run is made to fall back to its initial game path.
int launcher_backend_run(LauncherPlatform*, LauncherModel* model, const LauncherTheme*) {
    ++g_fake_calls;
    model->exit_action = g_fake_action;
    model->regional_handoff = g_fake_regional;
    std::snprintf(model->rom_path, sizeof model->rom_path, "%s", g_fake_rom.c_str());
    // Filled in on each call, whatever the action, so a relaunch path alone must not make
    // velmor_launcher_relaunch_exe answer; ResultsOfTheRun expects it after result 3 only.
    std::snprintf(model->relaunch_path, sizeof model->relaunch_path, "/opt/game/kestrova");
    // A marker. The caller starts with volume 7, so 42 in its settings afterwards proves the
    // model's settings were copied back, and 7 proves they were not.
    model->settings.volume = 42;
    return g_fake_action;
}

namespace {

// A fresh folder per use, removed afterwards.
struct ScratchDir {
    fs::path path;
    // The name joins the tag, the process id and a running number, so test processes running side
    // by side and several folders in one test do not share a path.
    explicit ScratchDir(const std::string& tag) {
        static int n = 0;
        path = fs::temp_directory_path() /
               ("kestrova_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // A folder left by an earlier process with the same id would bring old files into the
        // test.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        // The overload with an error code does not throw for a failed removal, which would end the
        // program from inside a destructor.
        fs::remove_all(path, ec);
    }
};

// Reads in binary so line ends are compared as stored. A file that cannot be opened gives an empty
// string, so the caller's comparison fails rather than the read.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// The stream is a temporary: it is flushed and closed at the end of the statement, before the code
// under test opens the file. Old content is replaced.
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// ---- Sizing rules ---------------------------------------------------------------------

TEST(LauncherPlatform, FirstSizeFitsTheUsableArea) {
    // w and h are the wished size, has says whether a usable area is known, uw and uh are that
    // area. The expected sizes leave 64 units free: 720 gives 656 of height, and 1100 * 656 / 880
    // = 820 of width. For 700x700 the width is 636, and the matching height of 508 is raised to
    // 600. A width of 60 is less than the 64, so the wish stays as it is.
    struct Case {
        int w, h, has, uw, uh, want_w, want_h;
    } cases[] = {
        {1100, 880, 1, 1280, 720, 820, 656},   // scaled by 656/880, width raised to 820
        {1100, 880, 1, 1280, 600, 820, 536},   // available height below 600: not raised
        {1100, 880, 1, 1920, 1200, 1100, 880}, // fits
        {1100, 880, 0, 0, 0, 1100, 880},       // no usable area known
        {1100, 880, 1, 60, 900, 1100, 880},    // no room at all
        {1100, 880, 1, 700, 700, 636, 600},    // too narrow for 820; the height raised to 600
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        launcher_first_window_size(c.w, c.h, c.has, c.uw, c.uh, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.want_h) << c.uw << "x" << c.uh;
    }
    int w = 0, h = 0;
    EXPECT_TRUE(launcher_parse_usable_bounds("1280x720", &w, &h));
    // Packs both numbers into one comparison, here 12800720, so a swapped or missing value shows
    // up. The two refusals after it are a zero width and a text without numbers.
    EXPECT_EQ(w * 10000 + h, 1280 * 10000 + 720);
    EXPECT_FALSE(launcher_parse_usable_bounds("0x720", &w, &h));
    EXPECT_FALSE(launcher_parse_usable_bounds("wide", &w, &h));
}

// The second sizing's place: a remembered size that does not fit the room
// is clamped to it, and the frame (window and borders) stays on the bounds.
TEST(LauncherPlatform, TheWindowsPlaceKeepsItsFrameInsideTheUsableBounds) {
    // bx, by, bw and bh are the usable bounds, top and bottom the frame's borders, margin the free
    // space kept in total per axis. Second row: the height is cut to 800 - 44 - 32 = 724, y is 44
    // + (800 - 44 - 724) / 2 = 60, and x is (1280 - 1209) / 2 = 35, rounded down. In these rows
    // maximise is true where the size had to be cut.
    struct Case {
        int w, h, bx, by, bw, bh, top, bottom, margin;
        LauncherWindowPlace want;
    } cases[] = {
        {920, 736, 0, 0, 1280, 800, 0, 0, 32, {180, 32, 920, 736, false}},      // fits, centred
        {1209, 736, 0, 0, 1280, 800, 44, 0, 32, {35, 60, 1209, 724, true}},    // a title bar: too tall
        {1209, 736, 0, 28, 1280, 772, 0, 0, 32, {35, 46, 1209, 736, false}},   // a panel above
        {3000, 2000, 0, 0, 1280, 800, 30, 4, 32, {16, 46, 1248, 734, true}},   // far larger than the screen
        {3000, 2000, 10, 20, 100, 100, 0, 0, 200, {10, 20, 3000, 2000, false}}, // no room at all: near edges
    };
    for (const Case& c : cases) {
        const LauncherWindowPlace r =
            launcher_window_place(c.w, c.h, c.bx, c.by, c.bw, c.bh, c.top, 0, c.bottom, 0, c.margin);
        EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h << " top " << c.top;
        EXPECT_EQ(r.y, c.want.y) << c.w << "x" << c.h << " top " << c.top;
        EXPECT_EQ(r.width, c.want.width) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.want.height) << c.w << "x" << c.h;
        EXPECT_EQ(r.maximise, c.want.maximise) << c.w << "x" << c.h;
        // The frame can stay inside only when both axes have room left after borders and margin.
        // In the last row 100 - 200 is negative, the size is kept at 3000x2000, and these checks
        // would fail.
        if (c.bw - c.margin > 0 && c.bh - c.top - c.bottom - c.margin > 0) {
            EXPECT_GE(r.y - c.top, c.by);
            EXPECT_LE(r.y + r.height + c.bottom, c.by + c.bh) << c.w << "x" << c.h;
            EXPECT_LE(r.x + r.width, c.bx + c.bw);
        }
    }
}

// The range leaves out its lower end: a forced 1 keeps the display's 1.25, while 4 is taken.
// Values outside, such as 0.5 and 6, and an empty text also leave the display scale in force.
TEST(LauncherPlatform, ForcedScaleWithinOneToFourReplacesTheDisplayScale) {
    struct Case {
        const char* forced;
        float want_scale;
    } cases[] = {{"6", 1.25f}, {"0.5", 1.25f}, {"2", 2.0f}, {"", 1.25f}, {"4", 4.0f}, {"1", 1.25f}};
    for (const Case& c : cases) {
        LauncherPlatform p{};
        launcher_compute_metrics(&p, 1000, 800, 1000, 800, 1.25f, launcher_forced_scale(c.forced));
        EXPECT_FLOAT_EQ(p.ui_scale, c.want_scale) << c.forced;
    }
    // A window the system does not scale itself lays out in logical units.
    LauncherPlatform p{};
    // Window and pixel size are equal here, so the scale of 2 has to come out of the layout: 1000
    // / 2 = 500 and 800 / 2 = 400.
    launcher_compute_metrics(&p, 1000, 800, 1000, 800, 2.0f, 0.0f);
    EXPECT_EQ(p.logical_width, 500);
    EXPECT_EQ(p.logical_height, 400);
    EXPECT_FLOAT_EQ(p.pixel_density, 2.0f);
    // No scale known: one pixel per unit.
    launcher_compute_metrics(&p, 1000, 800, 2000, 1600, 0.0f, 0.0f);
    // The window has 1000 units over 2000 pixels. With a scale of 0 the layout uses 1, so the
    // logical width matches the window's units and not its pixels.
    EXPECT_FLOAT_EQ(p.ui_scale, 1.0f);
    EXPECT_EQ(p.logical_width, 1000);
}

// The first pixel is the key colour, and a match has its alpha, the fourth byte of each pixel, set
// to 0. The tolerance applies to each colour channel by itself.
TEST(LauncherPlatform, ColourKeyClearsPixelsNearTheFirstPixel) {
    // magenta, magenta, near magenta (off by 10 in green), white
    uint8_t px[16] = {255, 0, 255, 255, 255, 0, 255, 255, 250, 10, 255, 255, 255, 255, 255, 255};
    // The call edits the pixels in place, so the exact match works on a copy and the tolerant one
    // below still finds untouched input.
    uint8_t exact[16];
    std::memcpy(exact, px, sizeof px);
    launcher_image_colorkey(exact, 4, 1, -5);  // negative counts as 0
    // Shifting the second alpha by 8 bits joins two bytes into one number, which is 0 only if both
    // pixels were cleared.
    EXPECT_EQ(exact[3] | exact[7] << 8, 0);
    EXPECT_EQ(exact[11], 255);
    EXPECT_EQ(exact[15], 255);
    // The third pixel is off by 5 in red and 10 in green. Tolerance 10 clears it, so the limit is
    // inclusive and the channel differences are not added up.
    launcher_image_colorkey(px, 4, 1, 10);
    EXPECT_EQ(px[11], 0);
    EXPECT_EQ(px[15], 255);
}

// ---- Run services ------------------------------------------------------------------------

TEST(LauncherRun, GeometryFileValuesAndFallbacks) {
    ScratchDir d("launcher_geometry");
    // One bad or missing value discards both: a width of 199 or 16385 gives 1100x880 although the
    // height of 700 is fine. Blanks and a carriage return after the number are accepted, a letter
    // is not.
    struct Case {
        const char* text;
        int w, h;
    } cases[] = {
        {"logical_width=1200\nlogical_height=700\n", 1200, 700},
        {"logical_width=199\nlogical_height=700\n", 1100, 880},
        {"logical_width=1200x\nlogical_height=700\n", 1100, 880},
        {"logical_width=1200 \r\nlogical_height=700\r\n", 1200, 700},
        {"logical_width=1200\n", 1100, 880},
        {" logical_width=1200\nlogical_height=700\n", 1100, 880},  // leading blank: not the key
        {"logical_width=900\nlogical_height=700\nlogical_width=1300\n", 1300, 700},  // the last line decides
        {"logical_width=16385\nlogical_height=700\n", 1100, 880},
    };
    const fs::path f = d.path / "launcher-window.ini";
    for (const Case& c : cases) {
        write_file(f, c.text);
        // Starting from 0 shows that the reader fills in both numbers itself, also when it falls
        // back.
        int w = 0, h = 0;
        launcher_window_geometry_read(f.string().c_str(), &w, &h);
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }
    ASSERT_TRUE(launcher_window_geometry_write(f.string().c_str(), 1024, 768));
    EXPECT_EQ(read_file(f), "# Launcher dimensions in logical UI units.\nlogical_width=1024\nlogical_height=768\n");

    char path[1024];
    // The folder part is kept up to the last slash, with the backslash inside it unchanged. A bare
    // file name has no folder and gives a bare result.
    EXPECT_TRUE(launcher_window_geometry_path("/a/b\\c/config.ini", path, sizeof path));
    EXPECT_STREQ(path, "/a/b\\c/launcher-window.ini");
    EXPECT_TRUE(launcher_window_geometry_path("config.ini", path, sizeof path));
    EXPECT_STREQ(path, "launcher-window.ini");
    EXPECT_FALSE(launcher_window_geometry_path(nullptr, path, sizeof path));
    // The input of 1017 characters would fit the buffer, but the result needs 1012 for the folder
    // and 19 for the file name, which is more than 1024. It must be refused, not cut short.
    EXPECT_FALSE(launcher_window_geometry_path(("/" + std::string(1010, 'x') + "/c.ini").c_str(), path, sizeof path));
}

TEST(LauncherRun, BootTimingFirstNonEmptyVariableDecides) {
    // psx is asked first; null and empty count as unset and pass the question on to lng. The value
    // is off when it begins with 0, so "0yes" is off and "yes" is on.
    struct Case {
        const char *psx, *lng;
        bool on;
    } cases[] = {{"0", "1", false}, {"1", "0", true},      {"", "1", true},       {nullptr, "1", true},
                 {nullptr, nullptr, false}, {"", "", false}, {nullptr, "0yes", false}, {"yes", nullptr, true}};
    for (const Case& c : cases)
        EXPECT_EQ(launcher_boot_timing_wanted(c.psx, c.lng), c.on) << (c.psx ? c.psx : "null") << "/" << (c.lng ? c.lng : "null");
}

// ---- Netplay hand-off ------------------------------------------------------------------------

struct Handoff {
    // Declared before record, because members are initialised in declaration order and record is
    // built from this folder's path.
    ScratchDir dir{"launcher_handoff"};
    RecordingNetplay np;
    ScriptedModProvider mods;
    VelmorLauncherCGameInfo gi{};
    std::unique_ptr<VelmorLauncherCSettings> settings{new VelmorLauncherCSettings{}};
    // A known text, so a refused hand-off can be shown to leave the caller's path buffer alone.
    char out[1024] = "stale";
    fs::path record = dir.path / "match.json";
    Handoff() {
        // gi holds pointers to this object's own members, so a Handoff is used where it was built;
        // a copy would still point at the first one's tables.
        gi.netplay = &np.table;
        gi.mods = &mods.table;
        VelmorLauncherCNetplayLaunch row{};
        row.valid = 1;
        row.slot = 1;
        row.session_id = 77;
        // The row the recording table hands out when the launcher asks for the launch. Session 77
        // and slot 1 are looked for again in the settings.
        np.add_row("fill_launch", row);
    }
    int run() {
        // Set on each run, because the hand-off consumes the variable.
        setenv("VELMOR_NETPLAY_LAUNCH", record.string().c_str(), 1);
        return launcher_netplay_handoff(settings.get(), &gi, "/games/disc.cue", out, sizeof out);
    }
    // The answer is written beside the record, under the same name with .status added.
    std::string status() { return read_file(record.string() + ".status"); }
};

TEST(LauncherHandoff, RecordSizesAtTheLimit) {
    // The limit is 4 MiB inclusive: 4194304 bytes pass and one more is refused, with the same
    // answer as an empty record.
    struct Case {
        size_t bytes;
        int result;
    } cases[] = {{0, 1}, {4194304, 0}, {4194305, 1}};
    for (const Case& c : cases) {
        Handoff h;
        write_file(h.record, std::string(c.bytes, 'x'));
        EXPECT_EQ(h.run(), c.result) << c.bytes;
        if (c.result)
            EXPECT_EQ(h.status(), "{\"ok\":false,\"why\":\"the launch record " + h.record.string() +
                                      " is empty or too large\"}\n");
        // The variable is consumed: a later run opens the window.
        const char* v = std::getenv("VELMOR_NETPLAY_LAUNCH");
        // Both ways of consuming are accepted: the variable removed or set to empty.
        EXPECT_TRUE(!v || !*v);
    }
}

TEST(LauncherHandoff, AcceptedLaunchFillsSettingsAndAnswersInTwelveBytes) {
    Handoff h;
    write_file(h.record, "{\"match\":1}");
    ASSERT_EQ(h.run(), 0);
    EXPECT_EQ(h.status(), "{\"ok\":true}\n");
    // Eleven characters of JSON and a line feed. The size is checked apart from the text, since a
    // reader may rely on it.
    EXPECT_EQ(h.status().size(), 12u);
    EXPECT_STREQ(h.out, "/games/disc.cue");
    EXPECT_EQ(h.settings->netplay_launch.session_id, 77u);
    EXPECT_EQ(h.settings->netplay_launch.slot, 1);
    // An accepted match also commits the mods once, for the game path that was passed in.
    ASSERT_EQ(h.mods.commits.size(), 1u);
    EXPECT_EQ(h.mods.commits[0], "/games/disc.cue");
    bool cleared = false;
    // Recorded calls are texts that begin with the function's name; finding the name at position 0
    // is a prefix test that ignores what follows it.
    for (const std::string& c : h.np.calls) cleared |= c.rfind("clear_launch_pending", 0) == 0;
    EXPECT_TRUE(cleared);
}

// Each block makes one step of the hand-off fail on a fresh Handoff and checks result 1 with the
// reason in the status file.
TEST(LauncherHandoff, RefusalsAnswerWithTheEscapedReason) {
    {
        Handoff h;
        write_file(h.record, "x");
        h.np.ints["ingest_launch"] = 1;
        // Holds the characters that would break a one-line JSON answer: quotes and the backslash
        // come back escaped, the line feed as a blank.
        h.np.texts["ingest_launch"] = "bad \"seat\" \\ here\nnext";
        EXPECT_EQ(h.run(), 1);
        EXPECT_EQ(h.status(), "{\"ok\":false,\"why\":\"bad \\\"seat\\\" \\\\ here next\"}\n");
        EXPECT_EQ(h.settings->netplay_launch.session_id, 0u);
        EXPECT_STREQ(h.out, "stale");
    }
    {
        Handoff h;
        write_file(h.record, "x");
        // The same refusal without a text from the game: the launcher supplies its own reason.
        h.np.ints["ingest_launch"] = 1;
        EXPECT_EQ(h.run(), 1);
        EXPECT_EQ(h.status(), "{\"ok\":false,\"why\":\"the game refused the launch record\"}\n");
    }
    {
        Handoff h;
        write_file(h.record, "x");
        // The record is taken in, but the game yields no launch row. The reason then joins a fixed
        // opening with the game's last_error text.
        h.np.table.fill_launch = [](void*, VelmorLauncherCNetplayLaunch*) { return 0; };
        h.np.texts["last_error"] = "no seat";
        EXPECT_EQ(h.run(), 1);
        EXPECT_EQ(h.status(), "{\"ok\":false,\"why\":\"the game could not settle the match: no seat\"}\n");
    }
    {
        Handoff h;
        write_file(h.record, "x");
        // The provider's own word "locked" does not reach the answer, which has a fixed text for
        // this step.
        h.mods.fail_next("commit_netplay", "locked");
        EXPECT_EQ(h.run(), 1);
        EXPECT_EQ(h.status(), "{\"ok\":false,\"why\":\"the game's mods could not be cleared for the match\"}\n");
    }
    {
        Handoff h;
        write_file(h.record, "x");
        h.gi.netplay = nullptr;
        EXPECT_EQ(h.run(), 1);
        EXPECT_NE(h.status().find("cannot start a match it did not negotiate itself"), std::string::npos);
    }
    {
        Handoff h;  // no record file
        EXPECT_EQ(h.run(), 1);
        EXPECT_EQ(h.status(), "{\"ok\":false,\"why\":\"cannot read the launch record " + h.record.string() + "\"}\n");
    }
}

// ---- UI script ---------------------------------------------------------------------------------

TEST(LauncherScript, KeepsSixtyFourCommandsAndIgnoresOutOfRangePadEvents) {
    std::string s;
    // Seventy commands against room for 64: the surplus is dropped and the script still runs.
    for (int i = 0; i < 70; ++i) s += "player:1; ";
    setenv("LNG_SCRIPT", s.c_str(), 1);
    launcher_debug_init();
    EXPECT_EQ(launcher_debug_command_count(), 64);
    EXPECT_TRUE(launcher_debug_active());

    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    // Events that SDL queued while starting would otherwise be counted as the script's.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // Three commands that must do nothing, then a valid one. Button 32 and axis 6 are just the
    // kind of index that has to be refused before an event is made of it.
    setenv("LNG_SCRIPT", "padbutton:32;padaxis:6,100;view:nowhere;padbutton:3", 1);
    launcher_debug_init();
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    const int view = m->view;
    // One step runs one command, so three steps cover the bad ones.
    for (int i = 0; i < 3; ++i) launcher_debug_step(nullptr, m.get());
    SDL_PumpEvents();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
    EXPECT_EQ(m->view, view);
    launcher_debug_step(nullptr, m.get());
    SDL_Event e[4];
    // A padbutton command queues press and release in the same step. The events are taken off the
    // queue here, where the check above only peeked.
    ASSERT_EQ(SDL_PeepEvents(e, 4, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 2);
    EXPECT_EQ(e[0].type, SDL_CONTROLLERBUTTONDOWN);
    EXPECT_EQ(e[0].cbutton.button, 3);
    EXPECT_EQ(e[1].type, SDL_CONTROLLERBUTTONUP);
    EXPECT_EQ(m->exit_action, kLauncherExitQuit);  // the last command ends the script
    SDL_Quit();
    unsetenv("LNG_SCRIPT");
}

TEST(LauncherScript, WaitFallsByTwoPerFrame) {
    setenv("LNG_SCRIPT", "wait:3;quit", 1);
    launcher_debug_init();
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    int quit_frame = -1;
    // The bound of six frames ends the loop if quit never comes; quit_frame then stays -1 and the
    // check below fails.
    for (int frame = 0; frame < 6 && quit_frame < 0; ++frame) {
        // Both calls are made in each frame, which is why a wait of 3 is used up by two frames.
        // Quit may surface through either of them, so both are watched.
        if (launcher_debug_step_pending(nullptr)) quit_frame = frame;
        launcher_debug_step(nullptr, m.get());
        if (m->exit_action && quit_frame < 0) quit_frame = frame;
    }
    EXPECT_EQ(quit_frame, 2);  // the wait runs in frame 0, quit in the second frame after
    unsetenv("LNG_SCRIPT");
}

// ---- On the test's own X server ------------------------------------------------------------------

struct XWindow : ::testing::Test {
    // As a member it outlives TearDown, so the X server is still running when SDL closes its
    // connection.
    Xvfb x;
    void SetUp() override {
        std::string why;
        // A fatal failure here keeps the test body from running without a display, and prints the
        // reason.
        ASSERT_TRUE(xvfb_sdl_video_init(x, &why)) << why;
        velmor_launcher_set_preserve_sdl(1);
    }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(XWindow, ShotOfAWindowRedAtTheTopIsUpright) {
    LauncherPlatform p;
    ASSERT_TRUE(launcher_platform_open(&p, "shot", 320, 240));
    ASSERT_GT(p.pixel_width, 0);
    // The GL functions are looked up at run time, which needs the context made by
    // launcher_platform_open above.
    auto clear_color = reinterpret_cast<PFNGLCLEARCOLORPROC>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<PFNGLCLEARPROC>(SDL_GL_GetProcAddress("glClear"));
    auto scissor = reinterpret_cast<PFNGLSCISSORPROC>(SDL_GL_GetProcAddress("glScissor"));
    auto enable = reinterpret_cast<PFNGLENABLEPROC>(SDL_GL_GetProcAddress("glEnable"));
    clear_color(0, 0, 1, 1);
    clear(GL_COLOR_BUFFER_BIT);
    enable(GL_SCISSOR_TEST);
    // Limits the next clear to the upper half; subtracting height / 2 from the height covers an
    // odd row too. The lower half keeps the blue of the first clear.
    scissor(0, p.pixel_height / 2, p.pixel_width, p.pixel_height - p.pixel_height / 2);  // GL's y runs upward
    clear_color(1, 0, 0, 1);
    clear(GL_COLOR_BUFFER_BIT);
    ScratchDir d("launcher_shot");
    const std::string png = (d.path / "shot.png").string();
    setenv("LNG_SCRIPT", ("shot:" + png + ";quit").c_str(), 1);
    launcher_debug_init();
    // The first call takes the picture and reports no quit, the second reaches the quit command.
    // The colours must be drawn before this.
    EXPECT_FALSE(launcher_debug_step_pending(&p));
    EXPECT_TRUE(launcher_debug_step_pending(&p));
    unsetenv("LNG_SCRIPT");
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    // The checks read the first pixel of the first and of the last row. GL hands out rows from the
    // bottom up, so a picture saved without turning it over would start with blue.
    EXPECT_EQ(w, p.pixel_width);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[2], 0);
    const size_t last = (size_t(h) - 1) * size_t(w) * 3;
    EXPECT_EQ(px[last], 0);
    EXPECT_EQ(px[last + 2], 255);
    stbi_image_free(px);
    // The compressed form keeps a flat picture small.
    EXPECT_LT(fs::file_size(png), 20000u);
    launcher_platform_close(&p);
}

TEST_F(XWindow, ResultsOfTheRun) {
    ScratchDir d("launcher_results");
    const std::string config = (d.path / "config.ini").string();
    // Results: 0 starts the game, 1 is quit, 3 relaunch and 4 the regional hand-off, which wins
    // over the play action. "untouched" marks the rows where the output path must not be written.
    // In the second row the empty rom falls back to the initial path.
    struct Case {
        int action;
        bool regional;
        const char* rom;
        int result;
        const char* out;
    } cases[] = {
        {kLauncherExitPlay, false, "/games/picked.cue", 0, "/games/picked.cue"},
        {kLauncherExitPlay, false, "", 0, "/games/initial.cue"},
        {kLauncherExitQuit, false, "/games/picked.cue", 1, "untouched"},
        {kLauncherExitRelaunch, false, "/games/picked.cue", 3, "/games/picked.cue"},
        {kLauncherExitPlay, true, "/games/other.cue", 4, "untouched"},
    };
    // Without screens handed over the run opens no window.
    {
        launcher_set_screens(nullptr);
        std::unique_ptr<VelmorLauncherCSettings> s(new VelmorLauncherCSettings{});
        const int calls = g_fake_calls;
        EXPECT_EQ(velmor_launcher_run_window("t", s.get(), nullptr, nullptr, nullptr, nullptr, 0), 2);
        EXPECT_EQ(g_fake_calls, calls);
    }
    launcher_set_screens(launcher_backend_run);
    for (const Case& c : cases) {
        g_fake_action = c.action;
        g_fake_regional = c.regional;
        g_fake_rom = c.rom;
        VelmorLauncherCGameInfo gi{};
        gi.platform_name = "PLAYSTATION";
        gi.platform_tag = "psx";
        // The window geometry file is placed beside this config file, so it lands in the scratch
        // folder.
        gi.config_path = config.c_str();
        std::unique_ptr<VelmorLauncherCSettings> s(new VelmorLauncherCSettings{});
        s->volume = 7;
        s->netplay_launch.valid = 1;
        // A match left from before the run: the quit row must clear it, the regional row must keep
        // it.
        s->netplay_launch.session_id = 9;
        char out[1024] = "untouched";
        // Removed for each row, so the file found afterwards was written by this run.
        fs::remove(d.path / "launcher-window.ini");
        EXPECT_EQ(velmor_launcher_run_window("t", s.get(), &gi, nullptr, "/games/initial.cue", out, sizeof out), c.result)
            << c.action;
        EXPECT_STREQ(out, c.out) << c.action;
        if (c.result == 4) {
            EXPECT_EQ(s->volume, 7);  // the caller's settings are left alone
            EXPECT_EQ(s->netplay_launch.session_id, 9u);
        } else {
            EXPECT_EQ(s->volume, 42);
        }
        // A window closed without playing never keeps a stale match.
        if (c.result == 1) EXPECT_EQ(s->netplay_launch.session_id, 0u);
        EXPECT_TRUE(fs::exists(d.path / "launcher-window.ini"));
        char exe[512] = {};
        EXPECT_EQ(velmor_launcher_relaunch_exe(exe, sizeof exe), c.result == 3 ? 1 : 0);
    }
    // No window: result 2.
    g_fake_action = kLauncherExitPlay;
    const char* display = std::getenv("DISPLAY");
    // Copies the text, since changing the environment may invalidate the pointer from getenv.
    std::string keep = display ? display : "";
    // SDL is still connected to the fixture's server; it has to be shut down before another
    // display name can take effect.
    SDL_Quit();
    setenv("DISPLAY", ":31999", 1);
    std::unique_ptr<VelmorLauncherCSettings> s(new VelmorLauncherCSettings{});
    const int calls = g_fake_calls;
    EXPECT_EQ(velmor_launcher_run_window(nullptr, s.get(), nullptr, nullptr, nullptr, nullptr, 0), 2);
    EXPECT_EQ(g_fake_calls, calls);
    // Puts the fixture's display back, so the environment does not stay broken for later tests in
    // this process.
    setenv("DISPLAY", keep.c_str(), 1);
}

// ---- Gamepads --------------------------------------------------------------------------------------

TEST(LauncherInput, VirtualGamepadsAtRestSlotsAndTheEightPadLimit) {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0);
    std::vector<sdl3::JoystickID> ids;
    // One pad more than the launcher keeps; the ninth waits for a free slot.
    for (int i = 0; i < 9; ++i) ids.push_back(sdl3::AttachVirtualGamepad("pad"));
    LauncherPadInfo info[kLauncherMaxPads + 2];
    // The array has two places more than the limit, so the 8 comes from the launcher's limit and
    // not from the array's size.
    EXPECT_EQ(launcher_input_poll(info, kLauncherMaxPads + 2, 0), 8);
    const uint32_t first = info[0].instance_id;
    EXPECT_TRUE(launcher_input_gamepad_at_rest(first));
    // A stick counts as moved from 8000 on, in both directions: 7999 and -7999 are still at rest.
    struct Case {
        int axis;
        int16_t value;
        bool rest;
    } cases[] = {{0, 8000, false}, {0, 7999, true}, {3, -8000, false}, {3, -7999, true}};
    for (const Case& c : cases) {
        sdl3::SetJoystickVirtualAxis(sdl3::JoystickID(first), c.axis, c.value);
        // The poll has to run after each change, before the rest state and button mask are asked
        // for.
        launcher_input_poll(info, kLauncherMaxPads, 0);
        EXPECT_EQ(launcher_input_gamepad_at_rest(first), c.rest) << c.axis << " " << c.value;
        // Centres the stick again, so the next row sees its own axis alone.
        sdl3::SetJoystickVirtualAxis(sdl3::JoystickID(first), c.axis, 0);
    }
    sdl3::SetJoystickVirtualButton(sdl3::JoystickID(first), 19, true);  // the last a virtual pad maps
    launcher_input_poll(info, kLauncherMaxPads, 0);
    EXPECT_FALSE(launcher_input_gamepad_at_rest(first));
    EXPECT_EQ(launcher_input_gamepad_button_mask(first), 1u << 19);
    // Unplugged: its slot is freed and the ninth pad takes it.
    sdl3::DetachVirtualJoystick(sdl3::JoystickID(first));
    EXPECT_EQ(launcher_input_poll(info, kLauncherMaxPads, 0), 8);
    // An id that is no longer connected answers as no buttons and at rest, so a pulled pad cannot
    // hold up code waiting for release.
    EXPECT_EQ(launcher_input_gamepad_button_mask(first), 0u);
    EXPECT_TRUE(launcher_input_gamepad_at_rest(first));
    bool ninth = false;
    // Looks through all eight places, since the test does not fix which one the ninth pad gets.
    for (int i = 0; i < 8; ++i) ninth |= info[i].instance_id == uint32_t(ids[8]);
    EXPECT_TRUE(ninth);
    sdl3::SetJoystickVirtualButton(ids[8], 0, true);
    launcher_input_poll(info, kLauncherMaxPads, 0);
    EXPECT_EQ(launcher_input_gamepad_button_mask(uint32_t(ids[8])), 1u);
    launcher_input_shutdown();
    // Starts at 1 because the first pad was detached above; the launcher has let go of the pads
    // before they vanish.
    for (size_t i = 1; i < ids.size(); ++i) sdl3::DetachVirtualJoystick(ids[i]);
    SDL_Quit();
}

}  // namespace
