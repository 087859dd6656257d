// The code-generation host: the setup slots of the game-information record,
// the generate job with a stand-in generator (standin_generator.py) in a
// project tree, the deferred rebuild script run with a stand-in generator
// CLI and program (standin_cli.sh), and the relaunch.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <thread>

#include "launcher/setup/codegen_host.h"
#include "launcher/setup/codegen_rebuild.h"
#include "launcher/setup/codegen_relaunch.h"
#include "launcher/setup/setup_child.h"
#include "launcher/setup/setup_paths.h"
#include "runtime/checksum/crc32.h"
#include "runtime/platform/platform_process.h"
#include "tests/launcher/setup/setup_fixture.h"

namespace {

using namespace setup_test;

struct Progress {
    std::vector<std::pair<float, std::string>> calls;
    static void fn(void* user, float f, const char* text) {
        static_cast<Progress*>(user)->calls.emplace_back(f, text ? text : "");
    }
    bool saw(float f, const std::string& text) const {
        for (const auto& c : calls)
            if (c.first == f && c.second == text) return true;
        return false;
    }
};

// 512 KB whose CRC-32 is the retail image's, made by choosing its last four
// bytes: four zero bytes fed to the register R give R' by a step that can be
// run backward, and feeding a word w is feeding zeros from R ^ w.
std::string forged_bios() {
    std::string img(524288, '\0');
    for (size_t i = 0; i < img.size() - 4; ++i) img[i] = char(i * 7 + 3);
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32_t reg = ~crc32_compute(img.data(), img.size() - 4);  // the register after the prefix
    uint32_t want = ~0x37157331u;
    for (int step = 0; step < 4; ++step) {
        int idx = 0;
        while ((table[idx] >> 24) != (want >> 24)) ++idx;
        want = ((want ^ table[idx]) << 8) | uint32_t(idx);
    }
    const uint32_t w = want ^ reg;
    for (int b = 0; b < 4; ++b) img[img.size() - 4 + b] = char((w >> (8 * b)) & 0xFF);
    return img;
}

class CodegenHostTest : public SetupHostTest {
  protected:
    fs::path root;
    VelmorLauncherCGameInfo info{};

    void SetUp() override {
        SetupHostTest::SetUp();
        // The project is in the scratch folder, itself in the temporary
        // folder, which the preflight refuses: the temporary folder moves.
        fs::create_directories(dir / "tmp");
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        root = dir / "games/x/proj";
        make_project(root);
        fs::remove(root / "tolvane/tolvane_cli.py");
        fs::copy_file(STANDIN_GENERATOR, root / "tolvane/tolvane_cli.py");
        fs::current_path(dir);
    }
    void apply() {
        info = VelmorLauncherCGameInfo{};
        ::setenv("KESTROVAVELMOR_PROJECT_ROOT", root.c_str(), 1);
        tolvane_codegen_host_apply(&info, &kTestConfig);
    }
    nlohmann::json standin_args() { return nlohmann::json::parse(read_file(root / "standin_args.json")); }
    std::vector<std::string> args() { return standin_args()["args"].get<std::vector<std::string>>(); }
    int generate(const std::string& disc, Progress* p, std::string* message) {
        char out[512] = {}, msg[256] = {};
        const int r = host_prepare_generate(disc.c_str(), out, sizeof out, msg, sizeof msg, Progress::fn, p);
        *message = msg;
        if (r) {
            EXPECT_EQ(std::string(out), disc);
        }
        return r;
    }
    void mode(const char* m) { write_file(root / "standin_mode", m); }
    void make_sources() {
        write_file(root / "generated/GAME_000.01_dispatch.c", "");
        write_file(root / "tolvane/generated/SCPH1001_full.c", "");
        write_file(root / "tolvane/generated/SCPH1001_dispatch.c", "x\nconst int SCPH1001_psx_bios_backend;\n");
    }
};

std::string after(const std::vector<std::string>& v, const std::string& s) {
    auto it = std::find(v.begin(), v.end(), s);
    return it == v.end() || it + 1 == v.end() ? std::string("<none>") : *(it + 1);
}

TEST_F(CodegenHostTest, GenerateExitCodesAndTheFailureTail) {
    apply();
    ASSERT_EQ(g_ready, 1);
    Progress p;
    std::string msg;
    mode("verify3");
    EXPECT_EQ(generate("/d/game.cue", &p, &msg), 0);
    EXPECT_EQ(msg, "Disc verification failed (wrong dump).");
    mode("fail1");
    EXPECT_EQ(generate("/d/game.cue", &p, &msg), 0);
    EXPECT_EQ(msg, "tolvane generate failed (exit 1): Error: the disc table is broken");
    EXPECT_FALSE(fs::exists(root / ".tolvane_last_generate"));
    // Before anything runs: a temporary root, no disc.
    ::unsetenv("TMPDIR");
    EXPECT_EQ(generate("/d/game.cue", &p, &msg), 0);
    EXPECT_EQ(msg.rfind("This game is running from a temporary folder (", 0), 0u) << msg;
    EXPECT_EQ(generate("", &p, &msg), 0);
    EXPECT_EQ(msg, "No disc selected.");
}

TEST_F(CodegenHostTest, AGenerateReportsProgressWritesTheStampAndStartsTheGeneratorCleanly) {
    write_file(root / "bios.cfg", "");  // the player's "no BIOS"
    apply();
    Progress p;
    std::string msg;
    const std::string disc = (dir / "my \"disc\" & more $(x) 'q'.cue").string();
    mode("ok");
    ASSERT_EQ(generate(disc, &p, &msg), 1) << msg;
    EXPECT_TRUE(p.saw(0.5f, "half way"));
    EXPECT_TRUE(p.saw(0.02f, "Starting tolvane generate…"));
    EXPECT_TRUE(p.saw(1.0f, "Generate complete"));
    for (const auto& c : p.calls) EXPECT_NE(c.second, "") << "an empty log message is not reported";
    const nlohmann::json a = standin_args();
    const std::vector<std::string> v = a["args"].get<std::vector<std::string>>();
    EXPECT_EQ(v, (std::vector<std::string>{"generate", "--project-root", root.string(), "--config",
                                           (root / "game.toml").string(), "--disc", disc, "--gen-marker",
                                           "GAME_000.01_dispatch.c", "--json-progress"}));
    EXPECT_EQ(a["cwd"].get<std::string>(), root.string());
    EXPECT_EQ(a["fds"].get<int>(), 3);
    std::string stamp;
    ASSERT_TRUE(read_line_file((root / ".tolvane_last_generate").string(), &stamp, 64));
    EXPECT_NEAR(double(std::stoll(stamp)), double(std::time(nullptr)), 5.0);
    // The stored choices: the disc in disc.cfg, no BIOS.
    EXPECT_EQ(read_file(root / "disc.cfg"), disc + "\n");
    EXPECT_EQ(g_wizard_bios_explicit, 1);
}

TEST_F(CodegenHostTest, LongLinesAreCutAndALastLineWithoutLineFeedIsRead) {
    apply();
    Progress p;
    std::string msg;
    mode("long");
    ASSERT_EQ(generate("/d/game.cue", &p, &msg), 1) << msg;
    EXPECT_TRUE(p.saw(0.9f, "tail-phase"));
    for (const auto& c : p.calls) EXPECT_NE(c.second, "beyond the cut");
}

TEST_F(CodegenHostTest, AForgedRetailImageTwoFoldersUpIsAdopted) {
    const std::string img = forged_bios();
    ASSERT_EQ(crc32_compute(img.data(), img.size()), 0x37157331u);
    write_file(dir / "games/bios/SCPH1001.BIN", img);
    write_file(dir / "games/x/scph1001.bin", std::string(524288, 'x'));  // the right size, a wrong image
    apply();
    Progress p;
    std::string msg;
    mode("ok");
    ASSERT_EQ(generate("/d/game.cue", &p, &msg), 1) << msg;
    const std::string bios = (dir / "games/bios/SCPH1001.BIN").string();
    EXPECT_EQ(after(args(), "--bios"), bios);
    EXPECT_EQ(g_wizard_bios, bios);
    EXPECT_EQ(read_file(root / "bios.cfg"), bios + "\n");
    EXPECT_EQ(read_file(dir / "bios.cfg"), bios + "\n");  // the working folder
}

TEST_F(CodegenHostTest, ADiscSetIsRecordedFirstUnlessItsCommandIsTooLong) {
    write_file(root / "tolvane/tools/new_project_layout/update_disc_set.py",
               "import json, sys\nopen(sys.argv[2] + '.discset', 'w').write(json.dumps(sys.argv[1:]))\n");
    apply();
    Progress p;
    std::string msg;
    mode("ok");
    const char* two[] = {"/d/one.cue", "/d/two.cue"};
    host_persist_setup_discs(nullptr, two, 2, nullptr);
    ASSERT_EQ(generate("/d/one.cue", &p, &msg), 1) << msg;
    EXPECT_TRUE(p.saw(0.03f, "Recording the disc set…"));
    const auto recorded = nlohmann::json::parse(read_file(root / "game.toml.discset"));
    EXPECT_EQ(recorded, nlohmann::json({"--game-toml", (root / "game.toml").string(), "/d/one.cue", "/d/two.cue"}));
    fs::remove(root / "game.toml.discset");
    // Four discs of 1,000 characters: the command passes 4,095.
    const std::string a = "/d/" + std::string(997, 'a'), b = "/d/" + std::string(997, 'b');
    const char* longer[] = {a.c_str(), b.c_str(), a.c_str(), b.c_str()};
    host_persist_setup_discs(nullptr, longer, 4, nullptr);
    ASSERT_EQ(generate("/d/one.cue", &p, &msg), 1) << msg;
    EXPECT_FALSE(fs::exists(root / "game.toml.discset"));
}

TEST_F(CodegenHostTest, TheSetupSlotsFollowTheProjectAndItsSources) {
    // No root anywhere: only the wizard flag, unless forced.
    fs::rename(root / "game.toml", root / "game.toml.off");
    apply();
    EXPECT_EQ(info.setup_wizard, 1);
    EXPECT_EQ(info.open_setup, 0);
    EXPECT_EQ(info.prepare_generate, nullptr);
    ::setenv("KESTROVAVELMOR_FORCE_SETUP", "1", 1);
    apply();
    EXPECT_EQ(info.open_setup, 1);
    EXPECT_EQ(info.setup_required, 1);
    EXPECT_EQ(info.prepare_generate, nullptr);
    ::setenv("KESTROVAVELMOR_FORCE_SETUP", "0", 1);
    apply();
    EXPECT_EQ(info.open_setup, 0);
    ::unsetenv("KESTROVAVELMOR_FORCE_SETUP");
    fs::rename(root / "game.toml.off", root / "game.toml");

    struct Case {
        const char* label;
        bool build_folder;
        bool sources;
        long long stamp_age_s;  // -1: no stamp
        bool loop_note;
    };
    const Case cases[] = {
        {"missing sources, no build folder", false, false, -1, false},
        {"missing sources, a fresh stamp", true, false, 60, true},
        {"missing sources, a 21600 s old stamp", true, false, 21601, false},
        {"present sources", true, true, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root / "build");
        fs::remove_all(root / "generated");
        fs::remove_all(root / "tolvane/generated");
        fs::remove(root / ".tolvane_last_generate");
        if (c.build_folder) fs::create_directories(root / "build");
        if (c.sources) make_sources();
        if (c.stamp_age_s >= 0)
            write_file(root / ".tolvane_last_generate", std::to_string((long long)std::time(nullptr) - c.stamp_age_s) + "\n");
        apply();
        EXPECT_EQ(g_ready, 1);
        EXPECT_EQ(info.generate_available, 1);
        EXPECT_EQ(info.prepare_generate, host_prepare_generate);
        EXPECT_EQ(info.build_dir_resolved, 1);
        EXPECT_EQ(g_build_dir, (root / (c.build_folder ? "build" : "build-release")).string());
        EXPECT_EQ(info.rebuild_game, host_rebuild_game);
        EXPECT_NE(info.ensure_toolchain, nullptr);
        EXPECT_STREQ(info.prepare_disc_label, "Generate & rebuild…");
        EXPECT_EQ(info.open_setup, c.sources ? 0 : 1);
        EXPECT_EQ(info.setup_required, c.sources ? 0 : 1);
        if (c.loop_note)
            EXPECT_EQ(std::string(info.prepare_disc_note).rfind("A Generate completed here recently, yet the launcher "
                                                                "still cannot find generated/GAME_000.01_dispatch.c "
                                                                "and the BIOS backends under tolvane/generated/. "
                                                                "generated/ contains: no *_dispatch.c at all.",
                                                                0),
                      0u)
                << info.prepare_disc_note;
        else
            EXPECT_STREQ(info.prepare_disc_note, "rebuild note");
        // The stamp goes once the sources are found, and stays otherwise.
        EXPECT_EQ(fs::exists(root / ".tolvane_last_generate"), !c.sources && c.stamp_age_s >= 0);
    }
}

TEST_F(CodegenHostTest, ProgressLinesAreReadByPlainTextSearch) {
    fs::create_directories(dir / "tc/pack/bin");
    struct Case {
        std::string line;
        std::vector<std::pair<float, std::string>> want;
    };
    const Case cases[] = {
        {R"({"event":"phase","phase":"scan","pct": 0.5})", {{0.5f, "scan"}}},
        {R"({"event":"phase","phase":"scan","message":"Scanning","pct":"x"})", {{-1.0f, "Scanning"}}},
        {R"({"event":"phase"})", {{-1.0f, ""}}},
        {R"({"event":"log","message":""})", {}},
        {R"({"event":"error","message":"a \"quoted\" error\n"})", {{-1.0f, "a \"quoted\" errorn"}}},
        {R"({"event": "log","message":"spaced keys are not read"})", {}},
        {R"({"event":"other","message":"ignored"})", {}},
        {"plain text line", {}},
        {R"({"event":"result","toolchain_bin":")" + (dir / "tc/pack/bin").string() + R"("})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Progress p;
        handle_progress_line(c.line, Progress::fn, &p);
        EXPECT_EQ(p.calls, c.want);
    }
    EXPECT_EQ(g_cli_toolchain_bin, (dir / "tc/pack/bin").string());
    EXPECT_EQ(host_env_get("TOLVANE_TOOLCHAIN_DIR"), (dir / "tc/pack").string());
    EXPECT_EQ(std::getenv("TOLVANE_TOOLCHAIN_DIR"), nullptr);
    // The failure tail: plain lines and JSON messages, error words marking
    // the error line.
    CliTail t;
    for (const char* l : {"step one", "", R"j({"event":"log","message":"Traceback (most recent call last)"})j",
                          R"({"event":"log"})", "step two"})
        cli_tail_note(&t, l);
    EXPECT_EQ(t.last_line, "step two");
    EXPECT_EQ(t.last_error, "Traceback (most recent call last)");
    cli_tail_note(&t, R"({"event":"error","message":"no words here"})");
    EXPECT_EQ(t.last_error, "no words here");
    cli_tail_note(&t, std::string(600, 'e') + " failed");
    EXPECT_EQ(t.last_line.size(), 479u);
}

TEST_F(CodegenHostTest, TheRelaunchStartsTheDeferredScriptInItsOwnSession) {
    make_sources();
    apply();
    g_python = "/bin/sh";
    g_cli_path = STANDIN_CLI;
    // Here no x-terminal-emulator is on PATH: the script runs with its
    // output in a log beside it, once the process that wrote it (the death
    // test's) is gone.
    ::setenv("PATH", "/usr/bin:/bin", 1);
    EXPECT_EXIT(
        {
            char msg[256] = {};
            if (!write_deferred_rebuild_helper(0, "", msg, sizeof msg)) std::_Exit(3);
            g_relaunch_is_helper = 1;
            host_relaunch_with_path(g_helper_path.c_str(), "");
        },
        ::testing::ExitedWithCode(0), "tolvane-codegen: starting deferred rebuild helper");
    const fs::path started = root / "started";
    for (int i = 0; i < 1200 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const fs::path log = root / "build-release/velmor_deferred_rebuild.log";
    ASSERT_TRUE(fs::exists(started)) << read_file(log);
    EXPECT_EQ(read_file(started), "--launcher\n");
    EXPECT_NE(read_file(log).find("Waiting for Kestrova to exit...\nEnsuring toolchain...\nBuilding...\nStarting Kestrova"),
              std::string::npos)
        << read_file(log);
}

// The deferred rebuild script with a stand-in generator CLI, run the way the
// relaunch runs it, with a sleeping process as the program it waits for.
class DeferredScriptTest : public CodegenHostTest {
  protected:
    std::vector<std::string> script_argv(int mode, const std::string& disc, long parent) {
        g_ready = 1;
        g_project_root = root.string();
        g_python = "/bin/sh";
        g_cli_path = STANDIN_CLI;
        g_game_toml = (root / "game.toml").string();
        g_build_dir = (root / "build").string();
        g_exe_path = (root / "build/Kestrova_Recompiled").string();
        char msg[256] = {};
        EXPECT_EQ(write_deferred_rebuild_helper(mode, disc.c_str(), msg, sizeof msg), 1) << msg;
        std::vector<std::string> argv = {"/bin/sh", g_helper_path};
        std::vector<std::string> a = deferred_rebuild_helper_args();
        a[1] = std::to_string(parent);
        a[2] = std::to_string((unsigned long long)plat_process_start_ticks(parent));
        argv.insert(argv.end(), a.begin(), a.end());
        return argv;
    }
    // Runs the script; its exit code, its output in *out.
    int run(const std::vector<std::string>& argv, std::string* out) {
        PlatChildSpec spec;
        spec.argv = argv;
        spec.timeout_ms = 30000;
        std::string err;
        PlatChild* c = plat_child_start(spec, &err);
        EXPECT_NE(c, nullptr) << err;
        if (!c) return -1;
        out->clear();
        char buf[512];
        long n;
        while ((n = plat_child_read(c, buf, sizeof buf)) > 0) out->append(buf, size_t(n));
        const int code = plat_child_wait(c);
        plat_child_free(c);
        return code;
    }
    bool wait_for(const fs::path& p) {
        for (int i = 0; i < 1200 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return fs::exists(p);
    }
};

TEST_F(DeferredScriptTest, TheScriptIsOneFixedText) {
    script_argv(0, "", 1);
    EXPECT_EQ(read_file(g_helper_path), read_file(GOLDEN_SCRIPT));
    EXPECT_EQ(fs::path(g_helper_path), root / "build/velmor_deferred_rebuild.sh");
    EXPECT_EQ(fs::status(g_helper_path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    const std::vector<std::string>& a = deferred_rebuild_helper_args();
    ASSERT_EQ(a.size(), 15u);
    EXPECT_EQ(a[0], "rebuild");
    EXPECT_EQ(a[1], std::to_string(plat_process_id()));
    EXPECT_EQ(a[2], std::to_string((unsigned long long)plat_process_start_ticks(plat_process_id())));
    EXPECT_EQ(a[11], "Kestrova");
    EXPECT_EQ(a[12], (root / "generated/GAME_000.01_dispatch.c").string());
    EXPECT_EQ(a[13], "");  // a disc only in PGO mode
}

TEST_F(DeferredScriptTest, ItWaitsForItsParentThenBuildsAndStartsTheProgram) {
    make_sources();
    std::string err;
    const long parent = plat_spawn_detached({"/bin/sleep", "1"}, "", nullptr, "", &err);
    ASSERT_GT(parent, 0) << err;
    const auto t0 = std::chrono::steady_clock::now();
    std::string out;
    ASSERT_EQ(run(script_argv(0, "", parent), &out), 0) << out;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700)) << "did not wait for the parent";
    EXPECT_NE(out.find("Waiting for Kestrova to exit...\nEnsuring toolchain...\nBuilding...\nStarting Kestrova..."),
              std::string::npos)
        << out;
    ASSERT_TRUE(wait_for(root / "started"));
    EXPECT_EQ(read_file(root / "started"), "--launcher\n");
    const std::string calls = read_file(root / "cli_calls");
    EXPECT_NE(calls.find("ensure-toolchain --project-root " + root.string() + "\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("rebuild --project-root " + root.string() + " --config " + (root / "game.toml").string() +
                         " --build-dir " + (root / "build").string() +
                         " --target psx-runtime --exe-basename Kestrova_Recompiled --no-pgo --prune-after "
                         "build-intermediates"),
              std::string::npos)
        << calls;
}

TEST_F(DeferredScriptTest, FailuresStopWithTheirTexts) {
    make_sources();
    std::string out;
    write_file(root / "cli_mode", "fail");
    EXPECT_EQ(run(script_argv(0, "", 1 << 30), &out), 1);
    EXPECT_NE(out.find("\nBuild failed. Fix the errors above, then rebuild manually.\n"), std::string::npos) << out;
    write_file(root / "cli_mode", "no-toolchain");
    EXPECT_EQ(run(script_argv(0, "", 1 << 30), &out), 1);
    EXPECT_NE(out.find("Toolchain missing. Download cmake-clang-v1 or set\n"
                       "SELKHAR_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.\n"),
              std::string::npos)
        << out;
    write_file(root / "cli_mode", "ok");
    fs::remove(root / "generated/GAME_000.01_dispatch.c");
    EXPECT_EQ(run(script_argv(0, "", 1 << 30), &out), 1);
    EXPECT_NE(out.find("Build finished but the generated game code is missing:\n  " +
                       (root / "generated/GAME_000.01_dispatch.c").string() +
                       "\nLaunching now would reopen setup in a loop."),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(root / "started"));
}

TEST_F(DeferredScriptTest, PgoPassesTheDiscAndRefusesAFolder) {
    make_sources();
    const std::string disc = (dir / "a disc & 'more'.cue").string();
    std::string out;
    ASSERT_EQ(run(script_argv(1, disc, 1 << 30), &out), 0) << out;
    EXPECT_NE(out.find("PGO optimize (instrument + train + rebuild)..."), std::string::npos) << out;
    EXPECT_NE(read_file(root / "cli_calls").find(" --disc " + disc + " --force-pgo --pgo-video"), std::string::npos);
    // The job itself refuses a disc that is a folder.
    fs::create_directories(dir / "folder.cue");
    char msg[256] = {}, output[512] = {};
    EXPECT_EQ(host_pgo_optimize((dir / "folder.cue").c_str(), output, sizeof output, msg, sizeof msg, nullptr, nullptr),
              0);
    EXPECT_STREQ(msg, "Select a playable disc image before optimizing FMV.");
    EXPECT_EQ(g_relaunch_is_helper, 0);
}

TEST_F(CodegenHostTest, TheRelaunchWritesTheSidecarsAndStartsTheProgram) {
    EXPECT_EXIT(host_relaunch_with_path("", "/d/game.cue"), ::testing::ExitedWithCode(1),
                "tolvane-codegen: relaunch requested but no path");
    g_project_root = root.string();
    g_exe_path = (dir / "exe/Kestrova_Recompiled").string();
    g_build_dir = (dir / "build").string();
    fs::create_directories(dir / "work");
    fs::current_path(dir / "work");
    for (const char* d : {"exe", "work", "build", "games/x/proj"}) write_file(dir / d / "bios.cfg", "/old/bios.bin\n");
    g_wizard_bios_explicit = 1;  // the player chose no retail BIOS
    const fs::path program = dir / "new/program";
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + (dir / "relaunched").string() + "'\n", true);
    EXPECT_EXIT(host_relaunch_with_path(program.c_str(), "/d/game.cue"), ::testing::ExitedWithCode(0),
                "tolvane-codegen: relaunching ");
    for (const char* d : {"exe", "work", "build", "games/x/proj"}) EXPECT_FALSE(fs::exists(dir / d / "bios.cfg")) << d;
    for (const char* d : {"exe", "work", "games/x/proj"}) EXPECT_EQ(read_file(dir / d / "disc.cfg"), "/d/game.cue\n") << d;
    EXPECT_EQ(read_file(dir / "relaunched"), root.string() + "\n--launcher\n");
    // A BIOS the wizard kept goes to the sidecars instead.
    write_file(dir / "bios/scph.bin", "b");
    g_wizard_bios = (dir / "bios/scph.bin").string();
    EXPECT_EXIT(host_relaunch_with_path(program.c_str(), ""), ::testing::ExitedWithCode(0), "");
    for (const char* d : {"exe", "work", "games/x/proj"}) EXPECT_EQ(read_file(dir / d / "bios.cfg"), g_wizard_bios + "\n") << d;
    // A program that cannot start ends the process with 1.
    EXPECT_EXIT(host_relaunch_with_path((dir / "missing").c_str(), ""), ::testing::ExitedWithCode(1),
                "tolvane-codegen: starting .* failed");
}

}  // namespace
