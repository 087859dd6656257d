// What the player chooses reaches the game and stays, through the program
// on the test's own Xvfb: settings.toml's renderer and window size start
// the game with and without the launcher (read back through the debug
// server's video_info), and the launcher's own choices are there at the
// next start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

extern char** environ;

#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/launcher/dialog_standins.h"
#include "tests/launcher/picture_compare.h"
#include "tests/launcher/program_dir.h"
#include "tests/guest_run.h"
#include "tests/xvfb_display.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program running alongside the test with its debug server; the asks
// wait until the guest has run a few frames.
struct Running {
    int port = 0;
    std::future<PlatProcessResult> child;

    void start(const ProgramDir& p, std::vector<std::string> args, std::vector<std::string> env) {
        port = debug_free_port();
        args.insert(args.begin(), {"--debug-port", std::to_string(port)});
        env.insert(env.end(), {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_AUDIODRIVER=dummy",
                               "LIBGL_ALWAYS_SOFTWARE=1"});
        const std::vector<std::string> argv = p.argv(args);
        child = std::async(std::launch::async, [argv, env] {
            PlatProcessResult r;
            if (!plat_process_run(argv, env, 300000, &r)) r.exit_code = -2;
            return r;
        });
    }
    // True once the guest has run that many frames; false when the program
    // ended first or a hang's bound passed.
    bool wait_frames(uint64_t frames) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < until) {
            if (child.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return false;
            const json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
            if (!f.is_discarded() && f.value("ok", false) && f["frame"].get<uint64_t>() >= frames) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    json ask(const std::string& request) { return debug_ask(port, request); }
    PlatProcessResult quit() {
        debug_ask(port, "{\"cmd\":\"quit\",\"id\":99}");
        return child.get();
    }
};

}  // namespace

// settings.toml's renderer and window width start the game with the OpenGL
// renderer in a 960 x 720 window (4:3), whether the launcher's Play starts
// it or --no-launcher does; a --renderer on the command line still wins,
// and Play with nothing chosen opens what the launcher showed.
TEST(LauncherChoices, SettingsRendererAndWindowWidthReachTheGame) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    const char* const play = "LNG_SCRIPT=size:1280x720;item:##play;click:##play;wait:600;quit";
    const char* const chosen = "[video]\nrenderer = \"opengl\"\nwindow_width = 960\n";
    struct Case {
        const char* name;
        const char* settings;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* backend;
        int window_w, window_h;
    } cases[] = {
        {"no launcher", chosen, {"--no-launcher"}, {}, "opengl", 960, 720},
        {"launcher play", chosen, {"--launcher"}, {play}, "opengl", 960, 720},
        {"command line", chosen, {"--no-launcher", "--renderer", "software"}, {}, "software", 960, 720},
        // Nothing chosen: what the launcher shows (OpenGL, 1280) is what Play opens.
        {"launcher defaults", "", {"--launcher"}, {play}, "opengl", 1280, 960},
    };
    for (const Case& c : cases) {
        ProgramDir p("renderer");
        std::ofstream(p.dir / "settings.toml") << c.settings;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--memcard-dir", p.dir.string(), testdata("demo/demo.cue")});
        std::vector<std::string> env = c.env;
        env.insert(env.end(), {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11"});
        Running run;
        run.start(p, args, env);
        const bool ran = run.wait_frames(3);
        const json vi = run.ask("{\"cmd\":\"video_info\",\"id\":2}");
        const PlatProcessResult r = run.quit();
        ASSERT_TRUE(ran) << c.name << "\n" << r.output;
        EXPECT_EQ(vi.value("backend", ""), c.backend) << c.name << "\n" << vi.dump();
        EXPECT_EQ(vi.value("window_w", 0), c.window_w) << c.name << "\n" << vi.dump();
        EXPECT_EQ(vi.value("window_h", 0), c.window_h) << c.name << "\n" << vi.dump();
    }
}

// The members of the settings step that show outside: a window width with
// another aspect gives that aspect's height, Vulkan asked for in the file
// runs on OpenGL with its line, the remembered BIOS and disc start when
// the launcher is skipped and the command line names neither, and a field
// of view out of range and the stale turbo-loads key are said and ignored.
TEST(LauncherChoices, SettingsStepAppliesItsPresentMembers) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    struct Case {
        const char* name;
        std::string settings;
        bool disc_on_command_line;
        int window_w, window_h;
        const char* backend;
        const char* line;
    } cases[] = {
        {"aspect", "[video]\nrenderer = \"software\"\nwindow_width = 1280\naspect_ratio = \"16:9\"\n", true, 1280, 720,
         "software", ""},
        {"vulkan", "[video]\nrenderer = \"vulkan\"\n", true, 640, 480, "opengl",
         "tolvane: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.\n"},
        {"remembered disc", "[video]\nrenderer = \"software\"\n[disc]\npath = \"" + testdata("demo/demo.cue") + "\"\n",
         false, 640, 480, "software", "demo.cue"},
        {"field of view out of range", "[video]\nrenderer = \"software\"\nfov_scale = 9\n", true, 640, 480, "software",
         "tolvane: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"},
        {"stale turbo loads", "[video]\nrenderer = \"software\"\nturbo_loads = true\n", true, 640, 480, "software",
         "tolvane: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading (host "
         "pacing)\" mod instead. The stale key is dropped on the next settings save.\n"},
    };
    for (const Case& c : cases) {
        ProgramDir p("step");
        std::ofstream(p.dir / "settings.toml") << c.settings;
        std::vector<std::string> args{"--no-launcher", "--memcard-dir", p.dir.string()};
        if (c.disc_on_command_line) args.push_back(testdata("demo/demo.cue"));
        Running run;
        run.start(p, args, {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11"});
        const bool ran = run.wait_frames(3);
        const json vi = run.ask("{\"cmd\":\"video_info\",\"id\":2}");
        const PlatProcessResult r = run.quit();
        ASSERT_TRUE(ran) << c.name << "\n" << r.output;
        EXPECT_EQ(vi.value("backend", ""), c.backend) << c.name << "\n" << vi.dump();
        EXPECT_EQ(vi.value("window_w", 0), c.window_w) << c.name << "\n" << vi.dump();
        EXPECT_EQ(vi.value("window_h", 0), c.window_h) << c.name << "\n" << vi.dump();
        EXPECT_TRUE(has(r.output, c.line)) << c.name << "\n" << r.output;
    }
}

namespace {

// One thing the running game shows through its debug server: the number at
// field (a JSON pointer) of the answer to request, after key (when given)
// was pressed in the game's window.
struct Probe {
    const char* key;
    const char* request;
    const char* field;
    int want;
};

// The probe's number once it is the one wanted, else the last one read
// (-1 when none came) when the program ended or a hang's bound passed.
int probe_until(Running& run, const Probe& pr) {
    if (pr.key)
        run.ask(std::string("{\"cmd\":\"host_key\",\"id\":4,\"name\":\"") + pr.key + "\"}");
    int got = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until &&
           run.child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        const json a = run.ask(pr.request);
        const json::json_pointer at(pr.field);
        if (!a.is_discarded() && a.contains(at) && a[at].is_number()) got = int(std::lround(a[at].get<double>()));
        if (got == pr.want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
}

}  // namespace

// The launcher's other choices reach the game: the Audio panel's volume and
// sample rate (kept in settings.toml, read back from the file at the next
// start), a host shortcut's key rebound on the Assist Tools page (kept in
// config.ini) and the Internal Resolution and Image Filtering mods' options
// (kept in the mods' state.toml); and the settings step's members the
// launcher's Settings page writes that only the running game shows: vsync,
// the fast-forward mode and speed, and movie skipping.
TEST(LauncherChoices, TheLaunchersOtherChoicesReachTheGame) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    const char* const audio_stats = "{\"cmd\":\"audio_stats\",\"id\":2}";
    const char* const video_info = "{\"cmd\":\"video_info\",\"id\":2}";
    const char* const timing = "{\"cmd\":\"display_timing\",\"id\":5}";
    const char* const movies = "{\"cmd\":\"fmv_state\",\"id\":6}";
    const std::string image_mods =
        "format_version = 2\n"
        "[[package]]\nid = \"psx.enhancement.internal-resolution\"\n"
        "[[feature]]\npackage_id = \"psx.enhancement.internal-resolution\"\nid = \"internal-resolution\"\n"
        "enabled = true\n[feature.values]\nresolution = \"2x\"\n"
        "[[package]]\nid = \"psx.enhancement.image-filtering\"\n"
        "[[feature]]\npackage_id = \"psx.enhancement.image-filtering\"\nid = \"image-filtering\"\n"
        "enabled = true\n[feature.values]\ntexture_filter = 1\n";
    struct Case {
        const char* name;
        const char* settings;
        std::string mods_state;  // the mods' state.toml, "" for none
        const char* script;      // the launcher's, nullptr for --no-launcher
        std::vector<Probe> probes;
    } cases[] = {
        {"audio from settings.toml", "[audio]\nvolume = 35\nsample_rate = 48000\n", "", nullptr,
         {{nullptr, audio_stats, "/out/volume", 35}, {nullptr, audio_stats, "/out/host_rate", 48000}}},
        {"audio panel", "[audio]\nvolume = 35\n", "",
         "size:1280x720;view:settings;item:volume=35%;click:-;item:volume=30%;click:cycle:sample_rate=44100 Hz;"
         "item:cycle:sample_rate=48000 Hz;click:##play;wait:600;quit",
         {{nullptr, audio_stats, "/out/volume", 30}, {nullptr, audio_stats, "/out/host_rate", 48000}}},
        // F9 toggles fast forward until the player binds F6 in its place.
        {"assist shortcut key", "", "",
         "size:1280x720;view:assist_tools;click:assist:Fast-forward toggle;wait:2;key:F6;wait:2;click:##play;"
         "wait:600;quit",
         {{nullptr, "{\"cmd\":\"turbo_state\",\"id\":3}", "/enabled", 0},
          {"F6", "{\"cmd\":\"turbo_state\",\"id\":3}", "/enabled", 1}}},
        {"image mods", "", image_mods, nullptr,
         {{nullptr, video_info, "/requested_scale", 2}, {nullptr, video_info, "/texture_filter", 1}}},
        // Each member both ways, so neither answer can be a default.
        {"vsync off, toggled fast forward at 3x, movies skipped",
         "[video]\nvsync = \"off\"\nauto_skip_fmv = true\n[hotkeys]\nfast_forward_mode = \"toggle\"\n"
         "fast_forward_speed = 3.0\n",
         "", nullptr,
         {{nullptr, timing, "/vsync_requested", 0}, {nullptr, timing, "/fast_forward_toggle_mode", 1},
          {nullptr, timing, "/fast_forward_target", 3}, {nullptr, movies, "/auto_skip_fmv", 1}}},
        {"vsync on, held fast forward at 2x, movies played",
         "[video]\nvsync = \"on\"\nauto_skip_fmv = false\n[hotkeys]\nfast_forward_mode = \"hold\"\n"
         "fast_forward_speed = 2.0\n",
         "", nullptr,
         {{nullptr, timing, "/vsync_requested", 1}, {nullptr, timing, "/fast_forward_toggle_mode", 0},
          {nullptr, timing, "/fast_forward_target", 2}, {nullptr, movies, "/auto_skip_fmv", 0}}},
    };
    for (const Case& c : cases) {
        ProgramDir p("other");
        std::ofstream(p.dir / "settings.toml") << c.settings;
        if (!c.mods_state.empty()) {
            fs::create_directories(p.dir / "mods");
            fs::copy(fs::path(KESTROVA_PROGRAM).parent_path() / "mods" / "bundled", p.dir / "mods" / "bundled",
                     fs::copy_options::recursive);
            std::ofstream(p.dir / "mods" / "state.toml") << c.mods_state;
        }
        std::vector<std::string> args{c.script ? "--launcher" : "--no-launcher", "--memcard-dir", p.dir.string(),
                                      testdata("demo/demo.cue")};
        std::vector<std::string> env{"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11"};
        if (c.script) env.push_back(std::string("LNG_SCRIPT=") + c.script);
        Running run;
        run.start(p, args, env);
        const bool ran = run.wait_frames(3);
        std::vector<int> got;
        for (const Probe& pr : c.probes) got.push_back(ran ? probe_until(run, pr) : -1);
        const PlatProcessResult r = run.quit();
        ASSERT_TRUE(ran) << c.name << "\n" << r.output;
        for (size_t i = 0; i < c.probes.size(); ++i)
            EXPECT_EQ(got[i], c.probes[i].want) << c.name << ": " << c.probes[i].field << "\n" << r.output;
    }
}

// settings.toml's window mode, as the launcher writes it, opens the game
// over the whole Xvfb screen: borderless or exclusive from the file without
// the launcher, and Borderless chosen in the launcher's Settings before Play.
TEST(LauncherChoices, FullscreenFromTheSettingsFillsTheScreen) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    int screen_w = 0, screen_h = 0;
    ASSERT_EQ(std::sscanf(x.screen.c_str(), "%dx%d", &screen_w, &screen_h), 2) << x.screen;
    struct Case {
        const char* name;
        const char* settings;
        const char* script;  // the launcher's, nullptr for --no-launcher
        const char* kept;    // settings.toml's line afterwards
    } cases[] = {
        {"borderless", "[video]\nrenderer = \"software\"\nfullscreen        = 1\n", nullptr, "fullscreen        = 1\n"},
        {"exclusive", "[video]\nrenderer = \"software\"\nfullscreen        = 2\n", nullptr, "fullscreen        = 2\n"},
        {"launcher", "[video]\nrenderer = \"software\"\n",
         "size:1280x720;view:settings;click:combo:fullscreen=Off;click:Borderless;item:combo:fullscreen=Borderless;"
         "click:##play;wait:600;quit",
         "fullscreen        = 1\n"},
    };
    for (const Case& c : cases) {
        ProgramDir p("fullscreen");
        std::ofstream(p.dir / "settings.toml") << c.settings;
        std::vector<std::string> env{"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11"};
        if (c.script) env.push_back(std::string("LNG_SCRIPT=") + c.script);
        Running run;
        run.start(p, {c.script ? "--launcher" : "--no-launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                  env);
        const bool ran = run.wait_frames(3);
        // The window manager-less screen takes the new size within a few frames.
        json vi;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (ran && std::chrono::steady_clock::now() < until) {
            vi = run.ask("{\"cmd\":\"video_info\",\"id\":2}");
            if (!vi.is_discarded() && vi.value("window_w", 0) == screen_w && vi.value("window_h", 0) == screen_h) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const PlatProcessResult r = run.quit();
        ASSERT_TRUE(ran) << c.name << "\n" << r.output;
        EXPECT_EQ(vi.value("window_w", 0), screen_w) << c.name << "\n" << vi.dump() << "\n" << r.output;
        EXPECT_EQ(vi.value("window_h", 0), screen_h) << c.name << "\n" << vi.dump();
        EXPECT_TRUE(has(read_file(p.dir / "settings.toml"), c.kept)) << c.name << "\n" << read_file(p.dir / "settings.toml");
    }
}

// A disc chosen with Browse For Disc is the one the next start shows and
// Play starts, and the one a start without the launcher takes.
TEST(LauncherChoices, ADiscChosenOnTheDashboardIsTheNextStartsDisc) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("chosen");
    const fs::path mine = p.dir / "discs" / "mine.cue";
    fs::create_directories(mine.parent_path());
    fs::copy_file(testdata("demo/demo.bin"), mine.parent_path() / "demo.bin");
    fs::copy_file(testdata("demo/demo.cue"), mine);
    const std::vector<std::string> display{"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11"};
    {
        DialogStandins d;
        d.answer(mine.string());
        std::vector<std::string> env = display;
        env.insert(env.end(), {"PATH=" + d.dir.string(),
                               "LNG_SCRIPT=size:1280x720;item:Browse For Disc;click:Browse For Disc;wait:5;quit"});
        const PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")}, env);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output.find("tolvane: ran "), std::string::npos) << r.output;
    }
    std::vector<std::string> env = display;
    env.insert(env.end(), {"PSX_TEST_MAX_FRAMES=20", "LNG_SCRIPT=size:1280x720;item:##play;click:##play;wait:600;quit"});
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string()}, env);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[dbg] item ##play enabled")) << r.output;
    EXPECT_TRUE(has(r.output, "of the disc " + mine.string())) << r.output;
    EXPECT_TRUE(has(read_file(p.dir / "settings.toml"), "path = \"discs/mine.cue\"")) << read_file(p.dir / "settings.toml");

    env = display;
    env.push_back("PSX_TEST_MAX_FRAMES=20");
    r = p.run({"--no-launcher", "--memcard-dir", p.dir.string()}, env);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "mine.cue")) << r.output;
}

// A disc named on the command line is the one the launcher shows, even
// when another is remembered: a missing one is said under the pick button
// and Play stays disabled.
TEST(LauncherChoices, AMissingCommandLineDiscIsSaidInTheLauncher) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("missing");
    std::ofstream(p.dir / "disc.cfg") << testdata("demo/demo.cue") << "\n";
    const PlatProcessResult r =
        p.run({"--launcher", "--memcard-dir", p.dir.string(), "/nope/missing.cue"},
              {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "PSX_TEST_MAX_FRAMES=20",
               "LNG_SCRIPT=size:1280x720;item:This disc image was not found: missing.cue. It may have been moved or "
               "deleted.;item:##play;click:##play;wait:5;quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r.output, "gave up waiting")) << r.output;
    EXPECT_TRUE(has(r.output, "[dbg] item ##play disabled")) << r.output;
    EXPECT_FALSE(has(r.output, "test frame limit")) << r.output;
}

namespace {

// Pixels of the Play button's face (the window at 1280 x 720) in the
// accent's blue: the enabled button is filled with it, a disabled one not.
int accent_pixels_on_play(const fs::path& shot) {
    const LauncherPicture pic = launcher_picture_load(shot);
    if (pic.w != 1280 || pic.h != 720) return -1;
    int n = 0;
    for (int y = 648; y < 680; ++y)
        for (int x = 1070; x < 1250; ++x) {
            const uint8_t* px = &pic.rgb[(size_t(y) * 1280 + x) * 3];
            n += px[2] > 160 && px[0] < 120;
        }
    return n;
}

}  // namespace

// The dashboard's picker takes every image kind the program plays (an .iso
// among them); a refused disc is said once in a player's words and Play is
// drawn disabled, not only refused on a click.
TEST(LauncherChoices, ThePickerTakesEveryImageKindAndARefusedDiscDisablesPlayVisibly) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    struct Case {
        const char* file;
        bool plays;
        const char* said;  // under the pick button
    } cases[] = {
        {"mine.iso", true, nullptr},
        {"bad.chd", false, "bad.chd cannot be read as a disc image: the file is damaged, incomplete or of another kind."},
    };
    for (const Case& c : cases) {
        ProgramDir p("picker");
        const fs::path disc = p.dir / c.file;
        if (c.plays) fs::copy_file(testdata("demo/demo.bin"), disc);
        else std::ofstream(disc, std::ios::binary) << std::string(5000, 'x');
        DialogStandins d;
        d.answer(disc.string());
        const fs::path shot = p.dir / "play.png";
        std::string script = "size:1280x720;item:Browse For Disc;click:Browse For Disc;wait:3;";
        if (c.said) script += std::string("item:") + c.said + ";";
        script += "item:##play;wait:2;shot:" + shot.string() + ";quit";
        const PlatProcessResult r =
            p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                  {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1",
                   "PATH=" + d.dir.string(), "LNG_SCRIPT=" + script});
        EXPECT_EQ(r.exit_code, 0) << c.file << "\n" << r.output;
        EXPECT_FALSE(has(r.output, "gave up waiting")) << c.file << "\n" << r.output;
        EXPECT_TRUE(has(r.output, std::string("[dbg] item ##play ") + (c.plays ? "enabled" : "disabled")))
            << c.file << "\n" << r.output;
        const int accent = accent_pixels_on_play(shot);
        ASSERT_GE(accent, 0) << c.file;
        if (c.plays) EXPECT_GT(accent, 1000) << c.file;
        else EXPECT_EQ(accent, 0) << c.file;
    }
}

// The first-run setup wizard through the program: it opens with no disc,
// the BIOS stays OpenBIOS, Browse Disc picks the demo, Continue closes the
// wizard and Play starts the game; the choice is kept. When that disc is
// moved away, the wizard comes back and says why.
TEST(LauncherChoices, TheFirstRunWizardIsWalkedThroughAndSaysWhyItCameBack) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("wizard");
    const fs::path disc = p.dir / "discs" / "demo.cue";
    fs::create_directories(disc.parent_path());
    fs::copy_file(testdata("demo/demo.bin"), disc.parent_path() / "demo.bin");
    fs::copy_file(testdata("demo/demo.cue"), disc);
    DialogStandins d;
    d.answer(disc.string());
    const std::vector<std::string> env{"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                       "LIBGL_ALWAYS_SOFTWARE=1", "PATH=" + d.dir.string(), "PSX_TEST_MAX_FRAMES=20"};
    std::vector<std::string> first = env;
    first.push_back(
        "LNG_SCRIPT=size:1280x720;item:Setup required;item:Use OpenBIOS##setup;item:Browse Disc##setup;"
        "click:Browse Disc##setup;item:Continue to launcher;wait:3;item:Continue to launcher;"
        "click:Continue to launcher;item:##play;click:##play;wait:600;quit");
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string()}, first);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r.output, "gave up waiting")) << r.output;
    EXPECT_TRUE(has(r.output, "[dbg] item Use OpenBIOS##setup disabled")) << r.output;  // OpenBIOS already chosen
    EXPECT_TRUE(has(r.output, "[dbg] item Continue to launcher enabled")) << r.output;
    EXPECT_TRUE(has(r.output, "of the disc " + disc.string())) << r.output;
    EXPECT_TRUE(has(r.output, "test frame limit 20 reached")) << r.output;

    fs::rename(disc.parent_path(), p.dir / "moved");
    std::vector<std::string> again = env;
    again.push_back("LNG_SCRIPT=size:1280x720;item:Setup required;item:The disc chosen before was not found: " +
                    disc.string() + ". It may have been moved or deleted. Choose it again.;quit");
    r = p.run({"--launcher", "--memcard-dir", p.dir.string()}, again);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(has(r.output, "gave up waiting")) << r.output;
}

// Settings > System: a file that cannot be a BIOS image is refused with its
// reason beside the picker, and the BIOS stays OpenBIOS.
TEST(LauncherChoices, ANonBiosFileIsRefusedWithItsReason) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    struct Case {
        const char* file;
        size_t size;
        const char* said;
    } cases[] = {
        {"noise.bin", 524288,
         "Not a PlayStation BIOS image: it has no kernel date and maker name. Choose your console's BIOS dump, or use "
         "OpenBIOS."},
        {"small.bin", 1000, "BIOS must be exactly 524288 bytes (got 1000). Use SCPH1001.BIN."},
    };
    for (const Case& c : cases) {
        ProgramDir p("bios");
        const fs::path file = p.dir / c.file;
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
        std::ofstream(file, std::ios::binary) << bytes;
        DialogStandins d;
        d.answer(file.string());
        const PlatProcessResult r =
            p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                  {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "PATH=" + d.dir.string(),
                   std::string("LNG_SCRIPT=size:1280x720;view:settings;wait:3;item:Browse;click:Browse;item:") + c.said +
                       ";quit"});
        EXPECT_EQ(r.exit_code, 0) << c.file << "\n" << r.output;
        EXPECT_FALSE(has(r.output, "gave up waiting")) << c.file << "\n" << r.output;
        EXPECT_FALSE(has(read_file(p.dir / "settings.toml"), "[bios]")) << c.file;
    }
}

namespace {

// The program started from the working folder cwd, with extra environment
// entries; its interleaved output and exit status.
// program, when given, is the program's name on the command line in place
// of its absolute path.
PlatProcessResult run_from(const fs::path& cwd, const ProgramDir& p, const std::vector<std::string>& args,
                           const std::vector<std::string>& extra, const std::string& program = "") {
    std::vector<std::string> given = extra;
    given.push_back("SDL_AUDIODRIVER=dummy");
    // A name given here replaces this process's entry (the first of two
    // entries would win).
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& g : given) replaced |= entry.compare(0, g.find('=') + 1, g, 0, g.find('=') + 1) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), given.begin(), given.end());
    PlatChildSpec spec;
    spec.argv = p.argv(args);
    if (!program.empty()) spec.argv[0] = program;
    spec.cwd = cwd.string();
    spec.env = &env;
    spec.own_group = true;
    spec.lower_priority = false;
    spec.timeout_ms = 240000;  // only a hang reaches it
    PlatProcessResult r;
    std::string err;
    PlatChild* c = plat_child_start(spec, &err);
    if (!c) {
        r.output = err;
        return r;
    }
    char buf[4096];
    for (long n; (n = plat_child_read(c, buf, sizeof buf)) > 0;) r.output.append(buf, size_t(n));
    r.exit_code = plat_child_wait(c);
    plat_child_free(c);
    return r;
}

}  // namespace

// Started from two different folders, the program finds the same memory
// cards (the launcher's Save panel counts the same saves) and the same save
// states (one saved from the first folder loads from the second): both live
// beside the program and its settings, not in the working folder.
TEST(LauncherChoices, CardsAndSaveStatesAreFoundWhicheverFolderTheProgramStartsFrom) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("folders");
    const fs::path a = p.dir / "from_a", b = p.dir / "from_b";
    fs::create_directories(a);
    fs::create_directories(b);
    std::string card(128 * 1024, '\0');
    card[0] = 'M';
    card[1] = 'C';
    for (int blk = 1; blk <= 15; ++blk) card[size_t(128 * blk)] = char(blk <= 3 ? 0x51 : 0xA0);
    std::ofstream(p.dir / "card1.mcd", std::ios::binary) << card;
    for (const fs::path& cwd : {a, b}) {
        const PlatProcessResult r =
            run_from(cwd, p, {"--launcher", testdata("demo/demo.cue")},
                     {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                      "LNG_SCRIPT=size:1280x720;item:3 / 15;quit"});
        EXPECT_EQ(r.exit_code, 0) << cwd << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "[dbg] item 3 / 15")) << cwd << "\n" << r.output;
    }
    PlatProcessResult r = run_from(a, p, {"--no-launcher", "--headless", testdata("demo/demo.cue")},
                                   {"PSX_TEST_SAVE_AT_FRAME=5", "PSX_TEST_MAX_FRAMES=30"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "savestate: SAVED slot 0")) << r.output;
    EXPECT_TRUE(has(r.output, "-> " + (p.dir / "savestates").string())) << r.output;
    r = run_from(b, p, {"--no-launcher", "--headless", testdata("demo/demo.cue")},
                 {"PSX_LOAD_SLOT=0", "PSX_TEST_MAX_FRAMES=30"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "savestate: LOADED slot 0")) << r.output;
    EXPECT_FALSE(fs::exists(a / "savestates"));
    EXPECT_FALSE(fs::exists(b / "card1.mcd"));
}

// The launcher's Save panel names the folder the cards and save states are
// in: the one beside the program, whole, whether the program is named by
// its full path or by a relative one from another working folder.
TEST(LauncherChoices, TheSavePanelNamesTheCardFolderBesideTheProgram) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("cardfolder");
    const fs::path elsewhere = p.dir / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string line = "Card folder: " + p.dir.string();
    for (const std::string& program : {p.program.string(), std::string("../kestrova")}) {
        const PlatProcessResult r =
            run_from(elsewhere, p, {"--launcher", testdata("demo/demo.cue")},
                     {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                      "LNG_SCRIPT=size:1280x720;seen:" + line + ";quit"},
                     program);
        EXPECT_EQ(r.exit_code, 0) << program << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "[dbg] seen " + line)) << program << "\n" << r.output;
    }
}

// Failures found before the game runs are said where the player looks: a
// short card in the launcher's Save panel (not a bare "0 / 15") and, like
// settings.toml that cannot be written, in the game's window.
TEST(LauncherChoices, ADamagedCardAndUnsavedSettingsAreSaidInTheWindow) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("failures");
    std::ofstream(p.dir / "card1.mcd", std::ios::binary) << std::string(1000, 'x');
    // A folder where the file should be: no write can replace it.
    fs::create_directories(p.dir / "settings.toml");
    const char* const damaged = "This card file is damaged (too short for a memory card). The game leaves it unplugged.";
    Running run;
    run.start(p, {"--launcher", testdata("demo/demo.cue")},
              {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
               std::string("LNG_SCRIPT=size:1280x720;item:") + damaged + ";item:##play;click:##play;wait:600;quit"});
    // The messages come one after the other: every one seen is kept.
    const std::string settings_line = "Settings not saved: settings.toml cannot be written";
    const std::string card_line = "Memory card 1 unplugged: its file is damaged";
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < until &&
           run.child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           !(has(seen, settings_line) && has(seen, card_line))) {
        const json m = run.ask("{\"cmd\":\"osd_message\",\"id\":3}");
        const std::string text = m.is_discarded() ? "" : m.value("text", "");
        if (!text.empty() && !has(seen, text)) seen += text + "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const PlatProcessResult r = run.quit();
    EXPECT_TRUE(has(r.output, std::string("[dbg] item ") + damaged)) << r.output;
    EXPECT_TRUE(has(seen, settings_line)) << seen << "\n" << r.output;
    EXPECT_TRUE(has(seen, card_line)) << seen;
}

// A BIOS image with a BIOS's header that runs but never turns the display
// on leaves the player a message over the black window.
TEST(LauncherChoices, ABiosThatNeverDrawsLeavesAMessageInTheWindow) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("nopicture");
    std::string rom(524288, '\0');  // all nops: it runs and never draws
    const char date[4] = {0x22, 0x01, char(0x95), 0x19};
    rom.replace(0x100, 4, date, 4);
    rom.replace(0x108, 5, "Maker");
    std::ofstream(p.dir / "quiet.bin", std::ios::binary) << rom;
    Running run;
    run.start(p, {"--no-launcher", "--bios", (p.dir / "quiet.bin").string(), testdata("demo/demo.cue")},
              {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11"});
    const std::string want = "This BIOS shows no picture: choose OpenBIOS in Settings";
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < until &&
           run.child.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && !has(seen, want)) {
        const json m = run.ask("{\"cmd\":\"osd_message\",\"id\":3}");
        if (!m.is_discarded()) seen = m.value("text", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const PlatProcessResult r = run.quit();
    EXPECT_EQ(seen, want) << r.output;
    EXPECT_TRUE(has(r.output, "has shown no picture after 600 frames")) << r.output;
}
