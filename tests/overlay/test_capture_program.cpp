// The whole overlay pipeline through the player's executable, started from
// a link in a temporary folder holding a fake overlay toolchain (the system
// shell as its interpreter, autocompile/standin_compile_overlays.sh as its
// compile script), on the overlay test disc with the overlay cache and
// capture history on: capture, autocapture, a compile that publishes the
// stand-in shard, its commit, and the next run finding it in the cache.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "runtime/checksum/fnv1a.h"
#include "runtime/config/config_loader.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/platform/platform_process.h"
#include "shard_fixture_crc.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/overlay/overlay_program.h"
#include "tests/overlay/shards/shard_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct ProgramRun {
  PlatProcessResult run;
  json status;  // autocompile_status once the compile was taken in (or at the end)
  json loader;  // overlay_loader_status then
};

// One run; with wait_compile the debug server is asked until a compile run
// was taken in, else until the program published its result; then quit.
ProgramRun run_program(const fs::path& dir, std::vector<std::string> env, bool wait_compile) {
  const int port = debug_free_port();
  auto proc = std::async(std::launch::async, [&] {
    PlatProcessResult r;
    std::vector<std::string> argv{(dir / "kestrova").string(), "--headless", "--debug-port", std::to_string(port),
                                  "--game", (dir / "game.toml").string(), kestrova_testdata("overlay_disc/overlay_disc.cue")};
    for (const char* e : {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                          "SDL_AUDIODRIVER=dummy"})
      env.push_back(e);
    if (!plat_process_run(argv, env, 150000, &r)) r.exit_code = -2;
    return r;
  });
  ProgramRun out;
  bool done = false;
  for (int i = 0; i < 2500 && !done; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    json m = debug_ask(port, "{\"id\":1,\"cmd\":\"mem_words\",\"addr\":\"0x1F800000\",\"count\":1}");
    if (!m.is_object() || !m.value("ok", false) || m["words"][0] != "0x0D0E0D0E") continue;
    json st = debug_ask(port, "{\"id\":2,\"cmd\":\"autocompile_status\"}");
    if (!st.is_object()) continue;
    out.status = st;
    out.loader = debug_ask(port, "{\"id\":4,\"cmd\":\"overlay_loader_status\"}");
    done = !wait_compile || (st["compile"]["runs"] == 1 && st["compile"]["state"] == "idle");
  }
  debug_ask(port, "{\"id\":3,\"cmd\":\"quit\"}");
  out.run = proc.get();
  return out;
}

TEST(CaptureProgram, OverlaysAreCapturedCompiledByTheStandInAndFoundByTheNextRun) {
  if (!fs::exists(kestrova_testdata("overlay_disc/overlay_disc.cue"))) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = fs::temp_directory_path() / ("kestrova_capture_program_" + std::to_string(getpid()));
  const fs::path shard_dir = overlay_program_folder(dir, "overlay_capture_history = true\n");
  char manifest[160];
  snprintf(manifest, sizeof manifest, "P %016llX\nF %08X %08X\nR %08X 10\n", (unsigned long long)kFixturePairId,
           kFixtureFn, kFixtureFnCrc, kFixtureFn);
  const std::vector<std::string> env{"STANDIN_SHARD=" + std::string(KESTROVA_STANDIN_DIR) + "/standin_correct.so",
                                     "STANDIN_SHARD_DIR=" + shard_dir.string(),
                                     std::string("STANDIN_MANIFEST=") + manifest};

  // Without a toolchain: no command, the run goes on interpreted.
  ProgramRun r = run_program(dir, env, false);
  std::string out = r.run.output;
  EXPECT_NE(out.find("tolvane: additive overlay capture store = " + (dir / "overlay_captures.json").string() +
                     " (+ .d history)"),
            std::string::npos)
      << out.substr(0, 4000);
  EXPECT_NE(out.find("no bundled toolchain at " + (dir / "overlay_toolchain").string()), std::string::npos) << out;
  EXPECT_EQ(r.status["compile"]["configured"], 0) << r.status.dump();

  // The fake toolchain beside the link.
  const fs::path t = dir / "overlay_toolchain";
  fs::create_directories(t / "python");
  fs::create_directories(t / "include");
  fs::create_symlink("/bin/sh", t / "python" / "python");
  fs::copy_file(std::string(KESTROVA_SOURCE_DIR) + "/tests/overlay/autocompile/standin_compile_overlays.sh",
                t / "compile_overlays.py");
  std::ofstream(t / "tolvane-game") << "";
  fs::create_directories(t / "tcc");
  std::ofstream(t / "tcc" / "tcc") << "";
  fs::remove_all(dir / "overlay_captures.json.d");
  fs::remove(dir / "overlay_captures.json");
  fs::remove(dir / "overlay_captures.addendum.jsonl");

  // Off by the environment: no compile.
  std::vector<std::string> off = env;
  off.push_back("PSX_OVERLAY_AUTOCOMPILE_OFF=1");
  r = run_program(dir, off, false);
  EXPECT_NE(r.run.output.find("tolvane: overlay autocompile disabled by environment"), std::string::npos);
  EXPECT_EQ(r.status["compile"]["runs"], 0) << r.status.dump();
  EXPECT_FALSE(fs::exists(shard_dir));
  // Without autocapture the capture file holds the overlay last run at its
  // load address (the final snapshot at the quit).
  const json cap = json::parse(read(dir / "overlay_captures.json"), nullptr, false);
  ASSERT_TRUE(cap.is_array()) << read(dir / "overlay_captures.json").substr(0, 400);
  bool at_overlay = false;
  for (const json& w : cap)
    if (w["load_addr"] == "0x800A0000")
      for (const json& pc : w["executed_pcs"]) at_overlay |= pc == "0x800A0000";
  EXPECT_TRUE(at_overlay) << cap.dump().substr(0, 400);
  // The history keeps every snapshot under the FNV-1a-64 of its bytes,
  // among them overlay A, preserved before B overwrote it.
  int files = 0;
  bool preserved_a = false;
  for (const auto& e : fs::directory_iterator(dir / "overlay_captures.json.d")) {
    const std::string bytes = read(e.path());
    char name[40];
    snprintf(name, sizeof name, "%016llX.json",
             (unsigned long long)fnv1a64(0x14650FB0739D0383ull, bytes.data(), bytes.size()));
    EXPECT_EQ(e.path().filename().string(), name);
    files++;
    const json h = json::parse(bytes, nullptr, false);
    for (const json& w : h)
      if (w["load_addr"] == "0x800A0000") preserved_a = true;
  }
  EXPECT_GE(files, 2);
  EXPECT_TRUE(preserved_a);
  const std::string add = read(dir / "overlay_captures.addendum.jsonl");
  EXPECT_NE(add.find("\"reason\":\"preserve-outgoing\""), std::string::npos) << add.substr(0, 400);
  EXPECT_NE(add.find("\"reason\":\"shutdown-or-manual\""), std::string::npos);
  EXPECT_NE(add.find("\"game\":\"OVL_TEST\""), std::string::npos);

  fs::remove_all(dir / "overlay_captures.json.d");
  fs::remove(dir / "overlay_captures.json");
  fs::remove(dir / "overlay_captures.addendum.jsonl");

  r = run_program(dir, env, true);
  out = r.run.output;
  EXPECT_EQ(r.run.exit_code, 0) << out.substr(0, 4000);
  EXPECT_NE(out.find("tier using bundled toolchain (" + t.string() + ")"), std::string::npos) << out.substr(0, 4000);
  EXPECT_NE(out.find("tolvane: overlay autocompile enabled ("), std::string::npos) << out.substr(0, 4000);
  EXPECT_NE(out.find("tolvane: overlay autocompile interpreter: " + (t / "python" / "python").string()),
            std::string::npos)
      << out.substr(0, 4000);
  const json& c = r.status["compile"];
  EXPECT_EQ(c["runs"], 1) << r.status.dump();
  EXPECT_EQ(c["fails"], 0) << r.status.dump();
  EXPECT_EQ(c["shard_ok"], 1);
  EXPECT_EQ(c["publish_prepare_count"], 1);
  EXPECT_GE(r.status["triggers"].get<int>(), 1);
  EXPECT_NE(c["output_tail"].get<std::string>().find("stand-in compile of "), std::string::npos);
  EXPECT_EQ(r.loader["registered"], 1) << "committed on a VBlank: " << r.loader.dump();

  // The next run finds the shard in the cache.
  std::vector<std::string> inv = env;
  inv.push_back("PSX_OVERLAY_CACHE_INVENTORY=1");
  inv.push_back("PSX_OVERLAY_AUTOCOMPILE_OFF=1");
  r = run_program(dir, inv, false);
  EXPECT_NE(r.run.output.find("  [0] 000A0000_00000000.so (region=0x000A0000"), std::string::npos)
      << r.run.output.substr(0, 4000);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
