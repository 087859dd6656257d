// The overlay test program (guest/tests/overlay_calls.c) on its disc,
// through the player's executable: a link to the program in a temporary
// folder, game.toml with the overlay cache on, and a stand-in shard for
// overlay A in the cache beside the link. The program must pass with and
// without the correct stand-in (the loader's status counting native
// dispatches), fail with the wrong one, and pass with a truncated,
// mismatching (another pair id in its manifest) or group-writable copy,
// printing the refusal.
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

#include "runtime/config/config_loader.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/platform/platform_process.h"
#include "shard_fixture_crc.h"
#include "tests/debug/debug_client.h"
#include "tests/overlay/overlay_program.h"
#include "tests/overlay/shards/shard_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string testdata(const std::string& rel) {
  const char* d = std::getenv("KESTROVA_TEST_DATA");
  return std::string(d ? d : "testdata") + "/" + rel;
}

struct Outcome {
  PlatProcessResult run;
  uint32_t fails = 0xFFFFFFFFu;
  int native = -1;
  json shadow;
};

// One run: the program with the cache as left by prepare, asked over its
// debug server for the loader's status once the guest has published its
// result, then told to quit.
Outcome run_program(const fs::path& dir, const std::string& cue, bool diff) {
  const int port = debug_free_port();
  auto proc = std::async(std::launch::async, [&] {
    PlatProcessResult r;
    std::vector<std::string> argv{(dir / "kestrova").string(), "--headless", "--debug-port", std::to_string(port),
                                  "--game", (dir / "game.toml").string(), cue};
    std::vector<std::string> env{"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                 "SDL_AUDIODRIVER=dummy"};
    if (diff) env.push_back("PSX_OVERLAY_DIFF=1");
    if (!plat_process_run(argv, env, 120000, &r))
      r.exit_code = -2;
    return r;
  });
  Outcome o;
  for (int i = 0; i < 1500; i++) {
    json m = debug_ask(port, "{\"id\":1,\"cmd\":\"mem_words\",\"addr\":\"0x1F800000\",\"count\":2}");
    if (m.is_object() && m.value("ok", false) && m["words"][0] == "0x0D0E0D0E") {
      o.fails = uint32_t(std::stoul(m["words"][1].get<std::string>(), nullptr, 16));
      json st = debug_ask(port, "{\"id\":2,\"cmd\":\"overlay_loader_status\"}");
      if (st.is_object()) o.native = st.value("dispatch_native", -1);
      json sh = debug_ask(port, "{\"id\":4,\"cmd\":\"overlay_shadow_dump\"}");
      if (sh.is_object()) o.shadow = sh["shadow"];
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  debug_ask(port, "{\"id\":3,\"cmd\":\"quit\"}");
  o.run = proc.get();
  return o;
}

TEST(ShardProgram, TheOverlayProgramPassesWithAndWithoutTheCorrectShardAndRefusesBadCopies) {
  const std::string cue = testdata("overlay_disc/overlay_disc.cue");
  if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path dir = fs::temp_directory_path() / ("kestrova_shard_program_" + std::to_string(getpid()));
  const fs::path shard_dir = overlay_program_folder(dir, "");

  enum Copy { kNone, kCorrect, kWrong, kTruncated, kMismatching, kGroupWritable };
  struct Case {
    Copy copy;
    bool passes;
    int native;  // native dispatches (-1: not checked)
    const char* refusal;
    bool diff = false;  // with shadow checks on
  } cases[] = {
      {kNone, true, 0, nullptr},
      {kCorrect, true, 12, nullptr},  // overlay A twice over six inputs; B has no shard
      {kWrong, false, -1, nullptr},
      {kTruncated, true, 0, "truncated"},
      {kMismatching, true, 0, "identity note names another pair id"},
      {kGroupWritable, true, 0, "may be written by another user"},
      // Checked: the first call diverges, keeps the interpreter's result and
      // leaves the function to the interpreter; the correct one passes every check.
      {kWrong, true, 0, nullptr, true},
      {kCorrect, true, -1, nullptr, true},
  };
  for (const Case& k : cases) {
    fs::remove_all(dir / "cache");
    if (k.copy != kNone) {
      fs::create_directories(shard_dir);
      const fs::path so = shard_dir / "000A0000_00000000.so";
      fs::copy_file(std::string(KESTROVA_STANDIN_DIR) + (k.copy == kWrong ? "/standin_wrong.so" : "/standin_correct.so"),
                    so);
      if (k.copy == kTruncated) fs::resize_file(so, fs::file_size(so) / 2);
      chmod(so.c_str(), k.copy == kGroupWritable ? 0770 : 0700);
      char m[160];
      snprintf(m, sizeof m, "P %016llX\nF %08X %08X\nR %08X 10\n",
               (unsigned long long)(k.copy == kMismatching ? kFixturePairId ^ 1 : kFixturePairId), kFixtureFn,
               kFixtureFnCrc, kFixtureFn);
      std::ofstream(shard_dir / "000A0000_00000000.ranges") << m;
    }
    Outcome o = run_program(dir, cue, k.diff);
    const std::string& out = o.run.output;
    ASSERT_NE(o.fails, 0xFFFFFFFFu) << k.copy << ": the program did not finish\n" << out.substr(0, 4000);
    EXPECT_EQ(o.fails == 0, k.passes) << k.copy << "\n" << out.substr(0, 4000);
    if (k.native >= 0) EXPECT_EQ(o.native, k.native) << k.copy;
    if (k.diff) {
      ASSERT_TRUE(o.shadow.is_object()) << k.copy;
      EXPECT_EQ(o.shadow["diff_mode"], 1);
      const json& recs = o.shadow["records"];
      if (k.copy == kWrong) {
        ASSERT_EQ(recs.size(), 1u) << o.shadow.dump();
        EXPECT_EQ(recs[0]["kind"], 2);
        EXPECT_EQ(recs[0]["reg"], 2) << "v0";
        EXPECT_EQ(recs[0]["addr"], "0x000A0000");
      } else {
        EXPECT_EQ(recs.size(), 0u) << o.shadow.dump();
        EXPECT_GT(o.shadow["shadow_calls"].get<int>(), 0);
      }
    }
    if (k.refusal) {
      EXPECT_NE(out.find(k.refusal), std::string::npos) << k.copy << "\n" << out.substr(0, 4000);
      EXPECT_TRUE(fs::exists(shard_dir / "000A0000_00000000.so")) << "a refused library is never deleted";
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
