// The host frame diagnostics, the post-load probe and the window icon: the
// probe and the icon search in this process, the switches through the
// program headless on the demo disc.
#include "runtime/core/core_hooks.h"
#include "runtime/host/host_post_load_probe.h"
#include "runtime/host/host_window_icon.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/demo_program_suite.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string line_with(const std::string& text, const std::string& what) {
    size_t at = text.find(what);
    if (at == std::string::npos) return "";
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, text.find('\n', at) - start);
}

// A stall from the load onwards (no GPU command words arrive in this
// process): nine distinct function addresses are seen, the ninth finds the
// table full, and the stall is still on at the 300th VBlank.
TEST(PostLoadProbe, StallPastTheEndDumpsTablesBeforeDoneAndDropsTheNinthPc) {
    // The variable is read once per process, at the first arm.
    ::setenv("PSX_POST_LOAD_PROBE", "1", 1);
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    ::unsetenv("PSX_POST_LOAD_PROBE");  // kept out of the programs other tests start
    ASSERT_EQ(post_load_probe_left(), kPostLoadProbeVblanks);
    for (int i = 0; i < kPostLoadProbeVblanks; ++i) {
        g_debug_current_func_addr = 0x80020000u + 4u * uint32_t(i < 9 ? i : 0);
        post_load_probe_on_vblank(0, 1);
    }
    post_load_probe_on_vblank(0, 1);  // done: nothing more
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        out.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"),
        std::string::npos);
    // Every stalled VBlank prints its line.
    EXPECT_EQ(count_of(out, "post_load_probe #"), 300u);
    EXPECT_NE(out.find("post_load_probe #300: "), std::string::npos);
    EXPECT_EQ(out.find("post_load_probe #301"), std::string::npos);
    EXPECT_EQ(out.find("STALL_END"), std::string::npos);
    const size_t stall = out.find("post_load_probe stall_pcs (done-still-stalled):");
    const size_t live = out.find("post_load_probe live_pcs (done-still-stalled):");
    const size_t done = out.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=0\n");
    ASSERT_NE(stall, std::string::npos) << out;
    ASSERT_NE(live, std::string::npos);
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(stall, done);
    EXPECT_LT(live, done);
    // Eight slots: the interrupt-check PC and the first seven functions; the
    // eighth and ninth functions are dropped.
    const std::string table = line_with(out, "stall_pcs (done-still-stalled)");
    EXPECT_EQ(count_of(table, " 0x"), 8u) << table;
    const std::string times = "\xC3\x97";  // the sign between a PC and its count
    EXPECT_NE(table.find("0x80020000" + times + "292"), std::string::npos) << table;  // 1 + 291 later VBlanks
    EXPECT_NE(table.find("0x80020018" + times + "1"), std::string::npos) << table;
    EXPECT_EQ(table.find("0x8002001C"), std::string::npos) << table;
    EXPECT_EQ(table.find("0x80020020"), std::string::npos) << table;
    EXPECT_EQ(post_load_probe_left(), 0);
    // A new load re-arms from the start.
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    post_load_probe_on_vblank(1, 0);
    const std::string again = testing::internal::GetCapturedStderr();
    EXPECT_NE(again.find("post_load_probe #1: "), std::string::npos);
    EXPECT_NE(again.find(" turbo=1 reached=0 "), std::string::npos);
    EXPECT_EQ(post_load_probe_left(), kPostLoadProbeVblanks - 1);
}

class IconFolder : public ::testing::Test {
  protected:
    fs::path dir_;
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrova_icon_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "base");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
};

TEST_F(IconFolder, SearchPrefersAssetsSkipsFoldersAndFallsBackToTheParentAssets) {
    const std::string base = (dir_ / "base").string();
    EXPECT_EQ(psx_window_icon_find(base), "");
    // A folder of that name is no icon.
    fs::create_directories(dir_ / "base" / "assets" / "tolvane.png");
    EXPECT_EQ(psx_window_icon_find(base), "");
    touch(dir_ / "assets" / "tolvane.png");
    EXPECT_EQ(fs::path(psx_window_icon_find(base)), dir_ / "base" / ".." / "assets" / "tolvane.png");
    touch(dir_ / "base" / "tolvane.png");
    EXPECT_EQ(fs::path(psx_window_icon_find(base)), dir_ / "base" / "tolvane.png");
    fs::remove(dir_ / "base" / "assets" / "tolvane.png");
    touch(dir_ / "base" / "assets" / "tolvane.png");
    EXPECT_EQ(fs::path(psx_window_icon_find(base)), dir_ / "base" / "assets" / "tolvane.png");
}

// The process-wide answer comes from this test program's own folder; the
// program's icon (built beside it) is copied there for the test.
TEST(WindowIcon, FirstAnswerStaysCachedAndIsSetOnADummyWindow) {
    const fs::path exe_dir = fs::path(plat_self_exe_path()).parent_path();
    const fs::path icon = exe_dir / "tolvane.png";
    ASSERT_EQ(psx_window_icon_find(exe_dir.string()), "") << "stray icon beside the test program";
    const fs::path built = fs::path(KESTROVA_PROGRAM).parent_path() / "assets" / "tolvane.png";
    ASSERT_TRUE(fs::is_regular_file(built));
    fs::copy_file(built, icon, fs::copy_options::overwrite_existing);
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(p, ec);
        }
    } cleanup{icon};
    const std::string first = psx_window_icon_path("/nowhere/kestrova");
    EXPECT_EQ(fs::path(first), icon);
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl3::Init(sdl3::kInitVideo)) << sdl3::GetError();
    SDL_Window* w = sdl3::CreateWindow("icon", 64, 64, sdl3::kWindowCreateHidden);
    ASSERT_NE(w, nullptr) << sdl3::GetError();
    EXPECT_EQ(psx_apply_window_icon(w, nullptr), 1);
    EXPECT_EQ(psx_apply_window_icon(nullptr, nullptr), 0);
    // A file that does not decode leaves the default icon.
    std::ofstream(icon, std::ios::trunc) << "not a png";
    EXPECT_EQ(psx_apply_window_icon(w, nullptr), 0);
    fs::remove(icon);
    EXPECT_EQ(std::string(psx_window_icon_path(nullptr)), first);
    EXPECT_EQ(psx_apply_window_icon(w, nullptr), 0);
    sdl3::DestroyWindow(w);
    sdl3::Quit();
}

// ---- through the program ----

constexpr char kDiagProgramTag[] = "diag_program";

class DiagProgram : public DemoProgramSuite<kDiagProgramTag> {
  protected:
    static PlatProcessResult run(std::vector<std::string> env, int frames = 120) {
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--memcard-dir", dir_.string(),
                                      kestrova_testdata("demo/demo.cue")};
        env.push_back("PSX_TEST_MAX_FRAMES=" + std::to_string(frames));
        env.push_back("SDL_VIDEODRIVER=dummy");
        env.push_back("SDL_AUDIODRIVER=dummy");
        PlatProcessResult r;
        if (!plat_process_run(argv, env, 300000, &r)) r.exit_code = -2;
        return r;
    }
};

TEST_F(DiagProgram, SwitchesPrintTheirLinesAndRefuseBadValues) {
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> want;      // each present
        std::vector<std::string> not_want;  // each absent
        int frames;
    };
    const std::string bench_refused =
        "tolvane: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)";
    auto refused = [&](const char* v) {
        std::string s = bench_refused;
        return s.replace(s.find("%s"), 2, v);
    };
    const std::vector<Case> cases = {
        // (The reports come once a second of wall time: these runs must last
        // longer than that at the headless demo's full speed.)
        {{"PSX_FRAME_REPORT_MS=1000"}, {"tolvane: frame report every 1000 ms\n", "tolvane: frames="}, {}, 2400},
        {{"PSX_FRAME_REPORT_MS=-5"}, {}, {"frame report", "tolvane: frames="}, 60},
        {{"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=30:60"},
         {"tolvane: runtime perf diagnostics enabled: interval=5000 ms, bench=30:60\n",
          "[BENCH] window=30:60 frames=30 wall_ms="},
         {},
         80},
        {{"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=100:100"}, {refused("100:100")}, {"[BENCH]", "bench="}, 120},
        {{"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=0:50"}, {refused("0:50")}, {"[BENCH]"}, 60},
        {{"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=10"},
         {"enabled: interval=250 ms\n", "tolvane: runtime perf: frames="},
         {},
         2400},
        {{"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=1000000"}, {"enabled: interval=600000 ms\n"}, {}, 10},
        {{"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=12x"},
         {"tolvane: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='12x'\n", "enabled: interval=5000 ms\n"},
         {},
         10},
        {{"PSX_FPS_TELEMETRY=1"}, {"[FPS] game: "}, {}, 2400},
    };
    std::vector<std::future<PlatProcessResult>> runs;
    for (const Case& c : cases) runs.push_back(std::async(std::launch::async, [&c] { return run(c.env, c.frames); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        const PlatProcessResult r = runs[i].get();
        EXPECT_EQ(r.exit_code, 0) << cases[i].env[0] << "\n" << r.output;
        for (const std::string& w : cases[i].want)
            EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << r.output;
        for (const std::string& w : cases[i].not_want)
            EXPECT_EQ(r.output.find(w), std::string::npos) << w << "\n" << r.output;
    }
}

TEST_F(DiagProgram, ProbeAfterAStartupLoadFollowsItsCadenceOnlyWhenSwitchedOn) {
    PlatProcessResult saved = run({"PSX_TEST_SAVE_AT_FRAME=60"}, 70);
    ASSERT_NE(saved.output.find("savestate: SAVED slot 0"), std::string::npos) << saved.output;
    auto with = [](const char* probe) {
        std::vector<std::string> env{"PSX_LOAD_SLOT=0"};
        if (probe) env.push_back(std::string("PSX_POST_LOAD_PROBE=") + probe);
        return std::async(std::launch::async, [env] { return run(env, 400); });
    };
    auto on = with("1"), unset = with(nullptr), two = with("2");
    const PlatProcessResult r = on.get();
    ASSERT_NE(
        r.output.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)"),
        std::string::npos)
        << r.output;
    // The cadence: the first 32 VBlanks, every 15th after them and the last
    // (the demo keeps drawing, so no VBlank stalls).
    std::vector<int> printed;
    static const std::regex line("post_load_probe #([0-9]+): ");
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), line); it != std::sregex_iterator(); ++it)
        printed.push_back(std::stoi((*it)[1].str()));
    std::vector<int> want;
    for (int i = 1; i <= 300; ++i)
        if (i <= 32 || i % 15 == 0 || i == 300) want.push_back(i);
    EXPECT_EQ(printed, want);
    EXPECT_NE(r.output.find("post_load_probe DONE: n=300 "), std::string::npos);
    for (auto* f : {&unset, &two}) {
        const PlatProcessResult q = f->get();
        EXPECT_NE(q.output.find("savestate: LOADED slot 0"), std::string::npos) << q.output;
        EXPECT_EQ(q.output.find("post_load_probe"), std::string::npos) << q.output;
    }
}

}  // namespace
