// Save states in the program itself, headless on the demo disc: a save at a
// VBlank and a start-up load resume the same frames; refused loads leave a
// fresh boot; save and load over the debug server; the rewind history.
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_socket.h"
#include "tests/debug/debug_client.h"
#include "tests/demo_program_suite.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs the built program as a child process on the demo disc and judges it by its exit code, its
// output and the files it leaves. Environment variables set the frame at which a run ends and the
// saves and loads it performs, and the hash of the final display tells which frame was reached.
// Two tests talk to the running program over its debug port, and there the child is started on a
// second thread because waiting for it blocks. The slot folder lies in the suite's directory, so a
// test that needs it empty removes it first.
const char* const kSlot0 = "savestates/openbios/state_80010000_slot00.pst";

// Returns the first n bytes, or the whole file by default. A file that cannot be opened gives an
// empty string, so comparing with a magic fails instead of throwing.
std::string read_bytes(const fs::path& p, size_t n = std::string::npos) {
  std::ifstream f(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return n == std::string::npos ? s : s.substr(0, n);
}

constexpr char kSlotsProgramTag[] = "slots_program";

class SavestateProgram : public DemoProgramSuite<kSlotsProgramTag> {
 protected:
  // Starts the program and blocks until it ends or the time limit passes. The extra arguments go
  // before the disc image, which stays last, and the SDL dummy drivers spare the run a display and
  // a sound device. An exit code of -2 means that the process could not be run to its end.
  static PlatProcessResult run(std::vector<std::string> env, std::vector<std::string> extra_args = {}) {
    std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--memcard-dir", dir_.string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.push_back(kestrova_testdata("demo/demo.cue"));
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    PlatProcessResult r;
    if (!plat_process_run(argv, env, 300000, &r)) r.exit_code = -2;
    return r;
  }
  // The run's frame count once it reaches at least n (or when it ended).
  static uint64_t wait_frame(int port, uint64_t n) { return debug_wait_frame(port, n); }
  // Takes the 16 hex digits of the display hash from the output. A run that printed none gives a
  // marker text that cannot equal a real hash.
  static std::string hash_of(const PlatProcessResult& r) {
    std::smatch m;
    static const std::regex re("display 320x240 hash ([0-9a-f]{16})");
    return std::regex_search(r.output, m, re) ? m[1].str() : "<none>";
  }
};

TEST_F(SavestateProgram, SaveAtFrame180AndLoadAtStartResumeTheSameFrames) {
  // Uninterrupted runs: the display at frames 240 and 60.
  const std::string hash240 = hash_of(run({"PSX_TEST_MAX_FRAMES=240"}));
  const std::string hash60 = hash_of(run({"PSX_TEST_MAX_FRAMES=60"}));
  ASSERT_NE(hash240, "<none>");
  // The whole test rests on this difference: with equal hashes, a resumed run could not be told
  // from a fresh boot.
  ASSERT_NE(hash60, hash240);
  fs::remove_all(dir_ / "savestates");
  // Saving at frame 180 and running on to 240 must end on the picture of the uninterrupted run, so
  // taking a state may not disturb the machine.
  PlatProcessResult saved = run({"PSX_TEST_SAVE_AT_FRAME=180", "PSX_TEST_MAX_FRAMES=240"});
  EXPECT_EQ(saved.exit_code, 0) << saved.output;
  EXPECT_EQ(hash_of(saved), hash240) << saved.output;
  EXPECT_NE(saved.output.find("savestate: SAVED slot 0"), std::string::npos) << saved.output;
  EXPECT_EQ(read_bytes(dir_ / kSlot0, 4), "BXSP");
  const fs::path thumb = fs::path(dir_ / kSlot0).replace_extension(".thumb");
  EXPECT_EQ(read_bytes(thumb, 4), "PSTH");
  // A 12-byte header and 128 x 96 pixels of 4 bytes: 12 + 49152 = 49164.
  EXPECT_EQ(fs::file_size(thumb), 49164u);

  // The state stands at frame 180 and this run adds 60, so it has to show frame 240. Had the load
  // been ignored, the hash would be hash60.
  PlatProcessResult loaded = run({"PSX_LOAD_SLOT=0", "PSX_TEST_MAX_FRAMES=60"});
  EXPECT_NE(loaded.output.find("savestate: LOADED slot 0"), std::string::npos) << loaded.output;
  // On screen the slot counts from 1, as the menu shows it.
  EXPECT_NE(loaded.output.find("tolvane: on-screen: Slot 1 loaded"), std::string::npos) << loaded.output;
  EXPECT_EQ(hash_of(loaded), hash240) << loaded.output;

  // Refused loads: the run goes on as a fresh boot.
  const std::string good = read_bytes(dir_ / kSlot0);
  std::string foreign = good;
  // Changes the lowest byte of the BIOS checksum in the header; the rest of the file stays whole.
  foreign[8] = char(foreign[8] ^ 0x5A);
  const struct {
    const char* name;
    std::string file;
    const char* reason;
    const char* shown;
  } cases[] = {{"truncated", good.substr(0, good.size() / 2), "LOAD FAILED slot 0", "the file is damaged"},
               {"foreign", foreign, "bios=", "it was made with another BIOS"}};
  for (const auto& c : cases) {
    // Each case replaces the slot file in full, so the previous case leaves nothing behind.
    std::ofstream(dir_ / kSlot0, std::ios::binary | std::ios::trunc) << c.file;
    PlatProcessResult r = run({"PSX_LOAD_SLOT=0", "PSX_TEST_MAX_FRAMES=60"});
    EXPECT_NE(r.output.find("savestate: LOAD FAILED slot 0"), std::string::npos) << c.name << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.name << r.output;
    EXPECT_NE(r.output.find(std::string("tolvane: on-screen: Slot 1 load failed: ") + c.shown), std::string::npos)
        << c.name << r.output;
    // The hash of a fresh boot after 60 frames shows that the refused load left no trace in the
    // machine.
    EXPECT_EQ(hash_of(r), hash60) << c.name << r.output;
  }
  PlatProcessResult bad = run({"PSX_LOAD_SLOT=12", "PSX_TEST_MAX_FRAMES=60"});
  EXPECT_NE(bad.output.find("PSX_LOAD_SLOT=12 is not a slot (0 to 11); no state is loaded"), std::string::npos)
      << bad.output;
  EXPECT_EQ(hash_of(bad), hash60);
  // The slot still holds the foreign state, yet the message names the scheduler: this refusal
  // comes from the run's settings and not from the file.
  PlatProcessResult lle = run({"PSX_HLE_SCHEDULER=0", "PSX_LOAD_SLOT=0", "PSX_TEST_MAX_FRAMES=60"});
  EXPECT_NE(lle.output.find("tolvane: on-screen: Slot 1: Cannot load: this run uses the legacy thread scheduler"),
            std::string::npos)
      << lle.output;
  EXPECT_EQ(hash_of(lle), hash60);
}

TEST_F(SavestateProgram, SaveAndLoadOverTheDebugServer) {
  fs::remove_all(dir_ / "savestates");
  const int port = debug_free_port();
  ASSERT_NE(port, 0);
  // run() returns only when the program has ended, so it needs its own thread while this one sends
  // requests. The high frame limit lets the program go on until it is told to quit.
  auto proc = std::async(std::launch::async, [&] {
    return run({"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000"}, {"--debug-port", std::to_string(port)});
  });
  ASSERT_GE(wait_frame(port, 30), 30u);
  // Slot 12 is just past the end, and "saved" shows that the operation must match as a whole word,
  // not by its beginning.
  const struct {
    const char* request;
    const char* error;
  } errors[] = {{"{\"cmd\":\"savestate\",\"id\":2,\"slot\":12,\"op\":\"save\"}", "slot 12 out of range (0..11)"},
                {"{\"cmd\":\"savestate\",\"id\":2,\"slot\":1,\"op\":\"saved\"}", "op must be save|load"},
                {"{\"cmd\":\"savestate\",\"id\":2,\"op\":\"save\"}", "missing slot"},
                {"{\"cmd\":\"savestate\",\"id\":2,\"slot\":1}", "missing op"}};
  for (const auto& e : errors) {
    json r = debug_ask(port, e.request);
    // The default is the opposite of the expected value, so a reply without the field fails the
    // check. The other value() calls follow the same idea.
    EXPECT_EQ(r.value("ok", true), false) << r.dump();
    EXPECT_EQ(r.value("error", ""), e.error) << r.dump();
  }
  // Asks every 20 ms, at most 500 times, until the generation is reached and nothing is pending.
  // After the last try it returns whatever came back, so the caller's checks fail and print it.
  auto wait_generation = [&](uint32_t gen) {
    json s;
    for (int i = 0; i < 500; ++i) {
      s = debug_ask(port, "{\"cmd\":\"savestate_status\",\"id\":5}");
      // A discarded reply is one that did not parse. It has to be ruled out first, since value()
      // throws on anything but an object.
      if (!s.is_discarded() && s.value("generation", 0u) >= gen && s.value("pending", 1) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return s;
  };
  json r = debug_ask(port, "{\"cmd\":\"savestate\",\"id\":3,\"slot\":1,\"op\":\"save\"}");
  // The reply only confirms that the request was accepted. Whether the save worked is known once
  // the status reports generation 1.
  EXPECT_EQ(r, json::parse("{\"id\":3,\"ok\":true,\"op\":\"save\",\"slot\":1}"));
  json s = wait_generation(1);
  EXPECT_EQ(s.value("last_ok", 0), 1) << s.dump();
  EXPECT_EQ(s.value("last_op", ""), "save") << s.dump();
  EXPECT_EQ(read_bytes(dir_ / "savestates/openbios/state_80010000_slot01.pst", 4), "BXSP");
  r = debug_ask(port, "{\"cmd\":\"savestate\",\"id\":4,\"slot\":1,\"op\":\"load\"}");
  EXPECT_EQ(r, json::parse("{\"id\":4,\"ok\":true,\"op\":\"load\",\"slot\":1}"));
  s = wait_generation(2);
  EXPECT_EQ(s.value("last_ok", 0), 1) << s.dump();
  EXPECT_EQ(s.value("last_op", ""), "load") << s.dump();
  EXPECT_EQ(s.value("last_slot", -1), 1) << s.dump();
  EXPECT_EQ(debug_ask(port, "{\"cmd\":\"quit\",\"id\":6}"), json::parse("{\"id\":6,\"ok\":true}"));
  // Joins the thread and collects the full output, which is available only after the program has
  // quit.
  PlatProcessResult done = proc.get();
  EXPECT_EQ(done.exit_code, 0) << done.output;
  EXPECT_NE(done.output.find("savestate: LOADED slot 1"), std::string::npos) << done.output;
}

// Rewind in the program: with an interval of 1 the history is full (50)
// after 150 frames; the settings line reports the snapped values; without
// PSX_REWIND nothing is captured.
TEST_F(SavestateProgram, RewindHistoryOnTheDemo) {
  // Values that are not offered are snapped: 10 becomes 8, 76 becomes 100 and 99 becomes 16. The
  // time shown is 8 x 100 frames at 60 per second, about 13.3 seconds.
  PlatProcessResult line = run({"PSX_REWIND=1", "PSX_REWIND_INTERVAL=10", "PSX_REWIND_DEPTH=76",
                                "PSX_REWIND_FMV_INTERVAL=99", "PSX_TEST_MAX_FRAMES=2"});
  EXPECT_NE(line.output.find("rewind on (interval=8 fmv=16 depth=100 ~13.3s)"), std::string::npos) << line.output;

  // The second pass is the control: the same run without PSX_REWIND has to report rewind as off
  // and hold no snapshots.
  for (const bool on : {true, false}) {
    const int port = debug_free_port();
    ASSERT_NE(port, 0);
    std::vector<std::string> env{"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000"};
    if (on) {
      env.push_back("PSX_REWIND=1");
      env.push_back("PSX_REWIND_INTERVAL=1");
    }
    auto proc = std::async(std::launch::async, [&] { return run(env, {"--debug-port", std::to_string(port)}); });
    EXPECT_GE(wait_frame(port, 150), 150u);
    json st = debug_ask(port, "{\"cmd\":\"rewind_status\",\"id\":2}");
    EXPECT_EQ(st.value("enabled", !on), on) << st.dump();
    EXPECT_EQ(st.value("open", true), false) << st.dump();
    EXPECT_EQ(st.value("title_blocked", true), false) << st.dump();
    EXPECT_EQ(st.value("snaps", -1), on ? 50 : 0) << st.dump();
    // Capturing history does not open the rewind panel, so a request for its picture is refused in
    // both passes.
    json img = debug_ask(port, "{\"cmd\":\"overlay_image\",\"id\":3,\"panel\":\"rewind\",\"path\":\"o.png\"}");
    EXPECT_EQ(img.value("error", ""), "overlay is not open") << img.dump();
    EXPECT_EQ(debug_ask(port, "{\"cmd\":\"quit\",\"id\":6}"), json::parse("{\"id\":6,\"ok\":true}"));
    PlatProcessResult done = proc.get();
    EXPECT_EQ(done.exit_code, 0) << done.output;
    EXPECT_EQ(done.output.find("rewind on") != std::string::npos, on) << done.output;
  }
}

}  // namespace
