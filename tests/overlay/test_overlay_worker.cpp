// The start-up overlay worker: where captures are stored, the built compile
// command of each tier, and which command wins (game.toml, the toolchain,
// the environment). A worker run configures process-wide modules, so each
// case that runs one is its own test (CTest runs each in a process of its own).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/overlay_worker.h"
#include "tests/core/core_fixture.h"

namespace fs = std::filesystem;

namespace {

// Builds a throwaway folder tree under the temp directory for each test and checks which capture
// path, compile command or log line the worker produces from it. Path and command cases call the
// resolving functions directly, while whole-run cases go through run(), which returns the captured
// stdout for searching. The settings come from process environment variables and small files
// written by the test, so SetUp clears both before each case. toolchain() must be called before
// the worker runs, because the worker looks for those files on disk.
struct Worker : ::testing::Test {
  CPUState c{};
  fs::path dir, project, exe;
  void SetUp() override {
    boot_core(&c);
    // The process id keeps tests that run at the same time out of each other's folders. The
    // removal below clears a tree left by an earlier process with the same id.
    dir = fs::temp_directory_path() / ("kestrova_worker_" + std::to_string(getpid()));
    fs::remove_all(dir);
    project = dir / "project";
    exe = dir / "a" / "b" / "bin";
    fs::create_directories(project);
    fs::create_directories(exe);
    // A value inherited from the shell would outrank the files the tests write. It also drops what
    // an earlier test in this process set, since TearDown does not touch the environment.
    for (const char* v : {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                          "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN"})
      unsetenv(v);
  }
  void TearDown() override {
    // With an error code the removal reports failure without throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string store() { return overlay_capture_store_resolve(project.string(), exe.string(), "GAME_1"); }
  // The fake toolchain beside exe: interpreter, script, generator, headers.
  void toolchain(const char* hash_header = nullptr) {
    const fs::path t = exe / "overlay_toolchain";
    fs::create_directories(t / "python");
    fs::create_directories(t / "include");
    // A link to a real shell gives the interpreter path something that exists. create_symlink
    // throws if the link is already there, so a test may call this once per tree.
    fs::create_symlink("/bin/sh", t / "python" / "python");
    // Opening the stream creates the empty file, and the temporary closes it at the end of the
    // statement, before the worker can look for it.
    std::ofstream(t / "compile_overlays.py") << "";
    std::ofstream(t / "tolvane-game") << "";
    if (hash_header) std::ofstream(t / "include" / "overlay_codegen_hash.h") << hash_header;
  }
  std::string run(const OverlayWorkerInputs& in) {
    // GoogleTest allows one stdout capture at a time, and it stays open until it is fetched. A run
    // that throws would skip the fetch, so the fatal case below does its own capturing.
    testing::internal::CaptureStdout();
    overlay_worker_run(in);
    return testing::internal::GetCapturedStdout();
  }
  OverlayWorkerInputs inputs() {
    OverlayWorkerInputs in;
    in.exe_path = (exe / "kestrova").string();
    in.project_dir = project.string();
    in.game_id = "GAME_1";
    return in;
  }
};

TEST_F(Worker, TheCaptureStoreComesFromTheEnvironmentOrTheFirstEnvFileThatNamesIt) {
  EXPECT_EQ(store(), (exe / "overlay_captures.json").string());
  // Files up the executable's folders; one that names neither key does not stop the walk.
  std::ofstream(dir / "a" / ".tolvane.env") << "# store\n\n  PSX_OVERLAY_CAPTURE_ROOT = 'roots'  \n";
  std::ofstream(exe / ".tolvane.env") << "OTHER=1\n";
  // The walk goes from bin, whose file has no matching key, up through b to a. The value loses its
  // spaces and quotes and is relative to the folder of the file that names it.
  EXPECT_EQ(store(), (dir / "a" / "roots" / "GAME_1" / "overlay_captures.json").string());
  // The project's .env comes first, then its .tolvane.env before that.
  std::ofstream(project / ".env") << "PSX_OVERLAY_CAPTURES=\"caps/x.json\"\n";
  // This key names the store file itself, so neither the game id nor the file name is appended as
  // it is for the root key.
  EXPECT_EQ(store(), (project / "caps/x.json").string());
  std::ofstream(project / ".tolvane.env") << "PSX_OVERLAY_CAPTURES=/abs/y.json\n";
  EXPECT_EQ(store(), "/abs/y.json");
  // The environment over every file; relative values against the project.
  setenv("PSX_OVERLAY_CAPTURE_ROOT", "r", 1);
  // The source outranks the key: the environment's root wins although the project's file still
  // names a complete store path.
  EXPECT_EQ(store(), (project / "r" / "GAME_1" / "overlay_captures.json").string());
  setenv("PSX_OVERLAY_CAPTURES", "z.json", 1);
  // With both keys in the environment, the complete path wins over the root.
  EXPECT_EQ(store(), (project / "z.json").string());
  // More than 8 folders up is not looked at.
  unsetenv("PSX_OVERLAY_CAPTURES");
  unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
  fs::remove(project / ".env");
  fs::remove(project / ".tolvane.env");
  fs::remove(dir / "a" / ".tolvane.env");
  fs::path deep = exe;
  // Counting the start folder as the first, exe is the eighth folder seen from deep's parent and
  // the ninth seen from deep. The first call therefore finds the file and the second falls back to
  // the default name.
  for (int i = 0; i < 8; i++) deep /= "d";
  fs::create_directories(deep);
  std::ofstream(exe / ".tolvane.env") << "PSX_OVERLAY_CAPTURES=found.json\n";
  EXPECT_EQ(overlay_capture_store_resolve("", (deep.parent_path()).string(), "G"), (exe / "found.json").string());
  EXPECT_EQ(overlay_capture_store_resolve("", deep.string(), "G"), (deep / "overlay_captures.json").string());
}

TEST_F(Worker, TheBuiltCommandOfEachTierIsOneArgumentPerPath) {
  OverlayToolchainPaths t = overlay_toolchain_paths((dir / "with space").string());
  EXPECT_EQ(t.gcc, "") << "no compiler.txt";
  const std::string f = (dir / "with space" / "overlay_toolchain").string();
  // Comparing whole vectors checks the order as well, and that the folder with a space stays
  // within one element with no quoting added.
  const std::vector<std::string> common{f + "/python/python", f + "/compile_overlays.py", "--captures", "/c d.json",
                                        "--game-toml", "game.toml", "--recompiler", f + "/tolvane-game",
                                        "--runtime-include", f + "/include", "--project-root", f, "--out-dir",
                                        "/cache"};
  std::vector<std::string> want = common;
  want.insert(want.end(), {"--compiler", "gcc"});
  EXPECT_EQ(overlay_worker_built_command("gcc", t, "/c d.json", "", "/cache", false), want);
  want = common;
  // The tcc path is passed on although no such file exists here, unlike the gcc path, which is
  // checked first.
  want.insert(want.end(), {"--cps", "--compiler", "tcc", "--tcc", f + "/tcc/tcc"});
  EXPECT_EQ(overlay_worker_built_command("tcc", t, "/c d.json", "", "/cache", true), want);
  // A compiler.txt naming an existing gcc passes it on; a missing one is not taken.
  fs::create_directories(f);
  std::ofstream(f + "/compiler.txt") << "/no/such/gcc\n";
  EXPECT_EQ(overlay_toolchain_paths((dir / "with space").string()).gcc, "");
  std::ofstream(dir / "gcc") << "";
  // The trailing space, carriage return and newline have to be stripped, or the name would not
  // match the file just created.
  std::ofstream(f + "/compiler.txt") << (dir / "gcc").string() << " \r\n";
  t = overlay_toolchain_paths((dir / "with space").string());
  const std::vector<std::string> got = overlay_worker_built_command("gcc", t, "c", "/p/game.toml", "/cache", false);
  ASSERT_GE(got.size(), 2u);
  // Index 5 is the value after --game-toml, which follows the interpreter, the script and the
  // --captures pair.
  EXPECT_EQ(got[5], "/p/game.toml");
  EXPECT_EQ(got[got.size() - 2], "--gcc");
  EXPECT_EQ(got.back(), (dir / "gcc").string());
}

TEST_F(Worker, TheGameTomlCommandWinsOverTheToolchainsAndTheEnvironmentOverBoth) {
  toolchain();
  OverlayWorkerInputs in = inputs();
  // Both tiers get the command, so the result does not depend on which one the worker looks at.
  in.has_cmd = in.has_cmd_tcc = true;
  in.cmd = in.cmd_tcc = {"/bin/echo", "from game.toml"};
  setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "0", 1);
  setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/cat 'a b'", 1);
  const std::string out = run(in);
  EXPECT_NE(out.find("tolvane: overlay autocompile command overridden by environment"), std::string::npos) << out;
  EXPECT_NE(out.find("tolvane: overlay autocompile interpreter: /bin/cat"), std::string::npos) << out;
  EXPECT_EQ(out.find("disabled by environment"), std::string::npos) << "\"0\" does not disable";
  EXPECT_NE(out.find("tolvane: overlay autocompile enabled ("), std::string::npos) << out;
  EXPECT_NE(out.find("tolvane: additive overlay capture store = " + (exe / "overlay_captures.json").string()),
            std::string::npos)
      << out;
}

TEST_F(Worker, AGameTomlCommandIsTakenOverTheBuiltOne) {
  toolchain();
  OverlayWorkerInputs in = inputs();
  in.has_cmd = in.has_cmd_tcc = true;
  in.cmd = in.cmd_tcc = {"/bin/echo", "from game.toml"};
  const std::string out = run(in);
  EXPECT_NE(out.find("tolvane: overlay autocompile interpreter: /bin/echo"), std::string::npos) << out;
  EXPECT_EQ(out.find("using bundled toolchain"), std::string::npos) << out;
}

TEST_F(Worker, AStaleToolchainBuildsNoCommandUnlessAllowed) {
  toolchain("#define PSX_OVERLAY_CODEGEN_HASH 0x12345678\n");
  const std::string out = run(inputs());
  // The folder exists, but its hash does not match the runtime's, so it is reported as if it were
  // absent.
  EXPECT_NE(out.find("no bundled toolchain at " + (exe / "overlay_toolchain").string()), std::string::npos) << out;
  EXPECT_EQ(out.find("autocompile enabled"), std::string::npos) << out;
}

TEST_F(Worker, AStaleToolchainIsUsedWhenAllowed) {
  toolchain("#define PSX_OVERLAY_CODEGEN_HASH 0x12345678\n");
  setenv("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "1", 1);
  OverlayWorkerInputs in = inputs();
  in.native_block = {0x800A0000u};
  const std::string out = run(in);
  EXPECT_NE(out.find("tier using bundled toolchain (" + (exe / "overlay_toolchain").string() + ")"), std::string::npos)
      << out;
  EXPECT_NE(out.find("tolvane: overlay native blocklist seeded with 1 entry"), std::string::npos) << out;
  EXPECT_NE(out.find("tolvane: overlay autocompile enabled ("), std::string::npos) << out;
}

TEST_F(Worker, AStoreRefusedTwiceIsFatal) {
  fs::path deep = dir;
  // Each name is 200 characters, short enough for common file systems to create, while the four
  // together push the whole path past 800.
  for (int i = 0; i < 4; i++) deep /= std::string(200, 'x');
  fs::create_directories(deep);
  OverlayWorkerInputs in = inputs();
  in.exe_path = (deep / "kestrova").string();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_THROW(
      {
        try {
          overlay_worker_run(in);
        } catch (const std::runtime_error& e) {
          // EXPECT_THROW checks only the type, so the message is compared here and the same
          // exception is then thrown on to it.
          EXPECT_STREQ(e.what(), "overlay capture path exceeds runtime limit");
          throw;
        }
      },
      std::runtime_error);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tolvane: overlay capture path is too long"),
            std::string::npos);
}

}  // namespace
