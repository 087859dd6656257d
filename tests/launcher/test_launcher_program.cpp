// The launcher through the program: the hand-off answer without a window,
// the window on the test's own Xvfb writing its geometry beside the
// executable and leaving settings.toml as it was, and the two ways to skip
// it starting the demo at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/platform/platform_process.h"
#include "tests/guest_run.h"
#include "tests/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

std::string testdata(const std::string& rel) {
    const char* d = std::getenv("KESTROVA_TEST_DATA");
    return std::string(d ? d : "testdata") + "/" + rel;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct ProgramDir {
    fs::path dir;
    fs::path program;
    explicit ProgramDir(const std::string& tag) {
        dir = fs::temp_directory_path() / ("kestrova_launcher_" + tag + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        program = dir / "kestrova";
        kestrova_place_program(KESTROVA_PROGRAM, program);
    }
    ~ProgramDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    PlatProcessResult run(std::vector<std::string> args, std::vector<std::string> env) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("SDL_AUDIODRIVER=dummy");
        PlatProcessResult r;
        EXPECT_TRUE(plat_process_run(argv, env, 60000, &r));
        return r;
    }
};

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

TEST(LauncherProgram, LauncherWindowWritesItsGeometryAndLeavesSettingsAlone) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.why;
    ProgramDir p("window");
    const std::string settings = "# mine\n[video]\nrenderer = \"software\"\n[launcher]\nskip_launcher = true\n";
    std::ofstream(p.dir / "settings.toml") << settings;
    PlatProcessResult r = p.run({"--launcher", "--memcard-dir", p.dir.string(), testdata("demo/demo.cue")},
                                {"PSX_NO_LAUNCHER=", "DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11"});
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

}  // namespace
