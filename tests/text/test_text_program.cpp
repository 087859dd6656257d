// The translation end to end: the program runs a guest test program headless
// with a translations folder beside it and its debug server on; the guest
// reports what it saw of its text and the "xlate" command what the layer did.
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The tables of the guest's text (guest/tests/xlate_probe.c).
const char kTable[] = R"([[entry]]
src_hex = "82a982ab82ad"
en = "Hello"

[[entry]]
src_hex = "82a082a282a4"
en = "Yes"
ram_addr = 0x80180100

[[glyph_label]]
addr = 0x80180000
src_hex = "83418343"
width = 6
en = "OK"

[[msg_sep]]
addr = 0x80180200

[[vram_patch]]
x = 640
y = 256
w = 4
h = 2
src_hex = "02010403060508070a090c0b0e0d100f"
en_hex = "007c017c027c037ce003e103e203e303"
)";

// The three replies are taken while the program still runs; output is complete once it has exited.
struct ProbeRun {
  std::string output;
  json stats, todo, vpatch;
};

// Runs the guest from a folder of its own with the tables beside it, waits
// until its work is done, asks "xlate" for stats, todo and vpatch and quits.
ProbeRun run_probe(const std::string& name, const std::vector<std::string>& env_extra) {
  // The debug queries need a running program and the output a finished one, so the process runs on
  // a second thread while this one talks to its debug port.
  ProbeRun out;
  const std::string exe = kestrova_testdata("guest/xlate_probe.exe");
  // The process id and the name keep apart runs of parallel test processes and two runs within one
  // process.
  const fs::path dir = fs::temp_directory_path() / ("kestrova_xlate_run_" + std::to_string(getpid()) + "_" + name);
  // A folder left by an earlier process with the same id would mix its tables into this run.
  fs::remove_all(dir);
  fs::create_directories(dir / "translations");
  fs::copy_file(exe, dir / "xlate_probe.exe");
  // The temporary stream closes at the end of the statement, so the table is on disk before the
  // program starts.
  std::ofstream(dir / "translations" / "probe.toml") << kTable;
  const int port = debug_free_port();
  std::vector<std::string> env{"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                               "SDL_AUDIODRIVER=dummy"};
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  const std::string program = (dir / "xlate_probe.exe").string();
  // The lambda captures locals by reference, so they have to outlive the thread; run.get() below
  // joins it before they go away.
  auto run = std::async(std::launch::async, [&] {
    PlatProcessResult r;
    // A run that plat_process_run reports as failed gets -2, which the exit code check below then
    // shows as a failure.
    if (!plat_process_run({KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port), program}, env, 300000,
                          &r))
      r.exit_code = -2;
    return r;
  });
  // The wait comes before the queries: counters read too early could miss patches the guest has
  // yet to trigger.
  debug_wait_frame(port, 60);
  out.stats = debug_ask(port, "{\"cmd\":\"xlate\",\"id\":2}");
  out.todo = debug_ask(port, "{\"cmd\":\"xlate\",\"id\":3,\"sub\":\"todo\"}");
  out.vpatch = debug_ask(port, "{\"cmd\":\"xlate\",\"id\":4,\"sub\":\"vpatch\"}");
  // quit goes out before run.get(), which blocks until the program has ended. The folder is
  // removed after that, when nothing reads from it.
  debug_ask(port, "{\"cmd\":\"quit\",\"id\":99}");
  PlatProcessResult r = run.get();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  out.output = r.output;
  fs::remove_all(dir);
  return out;
}

// The newline ties the match to the end of a line, not to its start: "label patched" is also found
// at the end of a longer line, but not in "label patched twice".
bool has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

class XlateProgram : public ::testing::Test {
protected:
  // A skip in SetUp keeps the test body from running, so run_probe can rely on the guest program
  // being there.
  void SetUp() override {
    if (!fs::exists(kestrova_testdata("guest/xlate_probe.exe"))) GTEST_SKIP() << "guest toolchain not installed";
  }
};

TEST_F(XlateProgram, TranslatesTextPatchesRamAndVramAndCaptures) {
  ProbeRun r = run_probe("en", {"PSX_XLATE_CAPTURE=1"});
  const std::string& o = r.output;
  // Without this line the guest did not get going and the checks after it would just repeat that,
  // hence ASSERT.
  ASSERT_TRUE(has(o, "xlate_probe ready")) << o;
  EXPECT_TRUE(has(o, "xlate a0 moved")) << o;
  EXPECT_TRUE(has(o, "PASS copy below sp")) << o;
  EXPECT_TRUE(has(o, "PASS copy holds the translation and its terminator")) << o;
  EXPECT_TRUE(has(o, "PASS source record unchanged")) << o;
  EXPECT_TRUE(has(o, "other a0 kept")) << o;
  EXPECT_TRUE(has(o, "label patched")) << o;
  EXPECT_TRUE(has(o, "message patched")) << o;
  EXPECT_TRUE(has(o, "separator patched")) << o;
  EXPECT_TRUE(has(o, "vram half kept")) << o;
  EXPECT_TRUE(has(o, "vram whole patched")) << o;
  // Both [[entry]] elements count as entries, including the one with a ram_addr. The line has no
  // count named for separators.
  EXPECT_NE(o.find("[xlate] loaded 2 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 file(s)"),
            std::string::npos)
      << o;

  // s below is const, and a const lookup in nlohmann's json requires the key to exist, so a
  // refused command has to stop the test here.
  ASSERT_EQ(r.stats.value("ok", false), true) << r.stats.dump();
  const json& s = r.stats["xlate"];
  EXPECT_EQ(s["apply"], true);
  EXPECT_EQ(s["capture"], true);
  // Hits and calls depend on how often the guest enters routines, so they get lower bounds; the
  // patch counters are exact, one for the single element of each kind.
  EXPECT_GE(s["hits"].get<uint64_t>(), 1u) << s.dump();
  EXPECT_GE(s["calls"].get<uint64_t>(), 1100u) << s.dump();
  EXPECT_EQ(s["glyph_patched"], 1) << s.dump();
  EXPECT_EQ(s["msg_inplace_patched"], 1) << s.dump();
  EXPECT_EQ(s["vram_applied"], 1) << s.dump();
  EXPECT_EQ(r.vpatch["xlate"]["patches"][0]["applied"], 1) << r.vpatch.dump();

  // An empty list would pass the loop without a single check; found makes the untranslated record
  // mandatory.
  bool found = false;
  for (const json& rec : r.todo["xlate"])
    if (rec["hex"] == "834183438345") {
      // len counts bytes, not characters: twelve hex digits are six bytes, or three double-byte
      // characters.
      found = true;
      EXPECT_EQ(rec["xl"], false);
      EXPECT_EQ(rec["len"], 6);
    } else {
      EXPECT_NE(rec["hex"], "82a982ab82ad") << "translated records are not to do";
    }
  EXPECT_TRUE(found) << r.todo.dump();
}

// Without the debug server nothing else asks for the function-entry hooks:
// the translation alone turns them on.
TEST_F(XlateProgram, TranslatesWithoutTheDebugServer) {
  const fs::path dir = fs::temp_directory_path() / ("kestrova_xlate_plain_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "translations");
  fs::copy_file(kestrova_testdata("guest/xlate_probe.exe"), dir / "xlate_probe.exe");
  std::ofstream(dir / "translations" / "probe.toml") << kTable;
  // With no debug server there are no counters to ask for, so the guest's own report is the
  // evidence here.
  PlatProcessResult r = kestrova_run_guest(KESTROVA_PROGRAM, (dir / "xlate_probe.exe").string(), {},
                                           {"PSX_DEBUG_SERVER=0"});
  fs::remove_all(dir);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The line is added to the message because the failed expression alone would not tell which of
  // the seven is missing.
  for (const char* line : {"xlate a0 moved", "PASS copy holds the translation and its terminator", "label patched",
                           "message patched", "separator patched", "vram half kept", "vram whole patched"})
    EXPECT_TRUE(has(r.output, line)) << line << "\n" << r.output;
}

TEST_F(XlateProgram, JapaneseLeavesTheTextAlone) {
  ProbeRun r = run_probe("jp", {"PSX_LANG=jp"});
  const std::string& o = r.output;
  ASSERT_TRUE(has(o, "xlate_probe ready")) << o;
  EXPECT_TRUE(has(o, "xlate a0 kept")) << o;
  EXPECT_TRUE(has(o, "PASS source record unchanged")) << o;
  EXPECT_TRUE(has(o, "label kept")) << o;
  EXPECT_TRUE(has(o, "message kept")) << o;
  EXPECT_TRUE(has(o, "separator kept")) << o;
  EXPECT_TRUE(has(o, "vram whole kept")) << o;
  // The tables are still loaded with "jp"; it is apply that is off, and so there are no hits
  // although the guest passes the same text.
  EXPECT_EQ(r.stats["xlate"]["apply"], false) << r.stats.dump();
  EXPECT_EQ(r.stats["xlate"]["lang"], "jp");
  EXPECT_EQ(r.stats["xlate"]["table_entries"], 2) << "entries load for the translated flags";
  EXPECT_EQ(r.stats["xlate"]["hits"], 0);
}

}  // namespace
