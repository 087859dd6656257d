// The launch timing ring: the newest 256 records in order, labels cut at
// 63 bytes with their flag, ok only for a completed stage, nesting per
// thread under concurrent scopes; and through the program, the overlay
// worker's run and the wait for it as stages 11 and 12.
#include "runtime/platform/launch_timing.h"
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using TolvaneV4::HostLaunchTimingRecord;
using TolvaneV4::HostLaunchTimingScope;

namespace {

std::vector<HostLaunchTimingRecord> newest(size_t max, uint64_t* total = nullptr) {
  std::vector<HostLaunchTimingRecord> records(max);
  size_t capacity = 0;
  records.resize(host_launch_timing_snapshot(records.data(), records.size(), &capacity, total));
  EXPECT_EQ(capacity, 256u);
  return records;
}

TEST(LaunchTiming, RingKeepsTheNewest256InOrder) {
  uint64_t before = 0;
  newest(0, &before);
  for (int i = 0; i < 300; i++) {
    HostLaunchTimingScope s(i % 13);
    if (i % 2) s.complete();
  }
  uint64_t total = 0;
  const std::vector<HostLaunchTimingRecord> all = newest(1000, &total);
  EXPECT_EQ(total, before + 300);
  ASSERT_EQ(all.size(), 256u);
  for (size_t k = 0; k < all.size(); k++) {
    const uint64_t seq = total - 256 + k;
    EXPECT_EQ(all[k].seq, seq);
    const int i = int(seq - before);  // the loop's index of this record
    EXPECT_EQ(all[k].stage, i % 13) << seq;
    EXPECT_EQ(all[k].ok, i % 2 == 1) << seq;
    if (k) {
      EXPECT_GT(all[k].scope_id, all[k - 1].scope_id);
    }
  }
  // Fewer asked: the newest ones, still oldest first.
  const std::vector<HostLaunchTimingRecord> three = newest(3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].seq, total - 3);
  EXPECT_EQ(three[2].seq, total - 1);
  EXPECT_EQ(host_launch_timing_snapshot(nullptr, 5, nullptr, nullptr), 0u);
}

TEST(LaunchTiming, LabelsAreCutAt63BytesWithTheirFlag) {
  struct Case {
    size_t package_bytes, feature_bytes;
    bool truncated;
  } cases[] = {{0, 0, false}, {63, 63, false}, {64, 0, true}, {0, 64, true}, {200, 5, true}};
  for (const Case& c : cases) {
    const std::string package(c.package_bytes, 'p'), feature(c.feature_bytes, 'f');
    { HostLaunchTimingScope s(TolvaneV4::kHostLaunchStagePrepareMedia, package, feature); }
    const HostLaunchTimingRecord r = newest(1).at(0);
    EXPECT_EQ(std::string(r.package), package.substr(0, 63)) << c.package_bytes;
    EXPECT_EQ(std::string(r.feature), feature.substr(0, 63)) << c.feature_bytes;
    EXPECT_EQ(r.labels_truncated, c.truncated) << c.package_bytes << " " << c.feature_bytes;
    EXPECT_EQ(r.stage, 5);
  }
}

// Scopes on several threads at once: every record lands, and each nested
// scope names the scope that encloses it on its own thread.
TEST(LaunchTiming, NestingFollowsEachThreadUnderConcurrentScopes) {
  constexpr int kThreads = 4, kPairs = 30;  // 240 records: all still held
  uint64_t before = 0;
  newest(0, &before);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < kPairs; i++) {
        HostLaunchTimingScope outer(11, "thread" + std::to_string(t), "outer");
        HostLaunchTimingScope inner(5, "thread" + std::to_string(t), "inner");
        inner.complete();
      }
    });
  for (std::thread& t : threads) t.join();
  uint64_t total = 0;
  const std::vector<HostLaunchTimingRecord> records = newest(kThreads * kPairs * 2, &total);
  ASSERT_EQ(total, before + kThreads * kPairs * 2);
  std::map<uint64_t, const HostLaunchTimingRecord*> by_id;
  for (const HostLaunchTimingRecord& r : records) by_id[r.scope_id] = &r;
  EXPECT_EQ(by_id.size(), records.size());
  int inners = 0;
  for (const HostLaunchTimingRecord& r : records) {
    if (std::string(r.feature) == "outer") {
      EXPECT_EQ(r.parent_id, 0u);
      continue;
    }
    inners++;
    ASSERT_TRUE(by_id.count(r.parent_id)) << r.scope_id;
    const HostLaunchTimingRecord& parent = *by_id[r.parent_id];
    EXPECT_STREQ(parent.package, r.package);
    EXPECT_STREQ(parent.feature, "outer");
    // The inner record is written first and lies inside its parent's span.
    EXPECT_LT(r.seq, parent.seq);
    EXPECT_GE(r.start_us, parent.start_us);
    EXPECT_LE(r.start_us + r.duration_us, parent.start_us + parent.duration_us + 2);
  }
  EXPECT_EQ(inners, kThreads * kPairs);
}

// The program with the overlay cache on times the worker's run (stage 11,
// ok) and the wait for it (stage 12, ok); with it off neither happens.
TEST(LaunchTimingProgram, OverlayWorkerRunAndJoinAreStages11And12) {
  const std::string exe = kestrova_testdata("guest/hello.exe");
  if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
  const fs::path d = test_scratch_dir("host") / "launch_timing";
  fs::remove_all(d);
  fs::create_directories(d);
  kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
  for (const bool cache : {true, false}) {
    std::ofstream(d / "game.toml") << "[game]\nname = \"T\"\nexe = \"TITLE.EXE\"\nload_address = \"80010000\"\n"
                                      "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFF00\"\n"
                                      "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_cache = "
                                   << (cache ? "true" : "false") << "\n";
    const int port = debug_free_port();
    ASSERT_NE(port, 0);
    auto run = std::async(std::launch::async, [&] {
      PlatProcessResult r;
      EXPECT_TRUE(plat_process_run({(d / "kestrova").string(), "--headless", "--debug-port", std::to_string(port),
                                    "--game", (d / "game.toml").string(), exe},
                                   {"PSX_DEBUG_SERVER=1", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 60000,
                                   &r));
      return r;
    });
    nlohmann::json reply;
    for (int i = 0; i < 1500; i++) {
      reply = debug_ask(port, "{\"cmd\":\"host_launch_timings\",\"id\":7}");
      if (reply.is_object()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    debug_ask(port, "{\"cmd\":\"quit\"}");
    const PlatProcessResult r = run.get();
    ASSERT_TRUE(reply.is_object()) << r.output.substr(0, 3000);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["clock"], "steady_us");
    EXPECT_EQ(reply["capacity"], 256);
    ASSERT_TRUE(reply["entries"].is_array()) << reply.dump();
    std::map<int, nlohmann::json> stages;
    for (const nlohmann::json& e : reply["entries"]) stages[e["stage"].get<int>()] = e;
    EXPECT_EQ(stages.count(11), cache ? 1u : 0u) << reply.dump();
    EXPECT_EQ(stages.count(12), cache ? 1u : 0u) << reply.dump();
    if (cache && stages.count(11) && stages.count(12)) {
      EXPECT_EQ(stages[11]["ok"], true);
      EXPECT_EQ(stages[12]["ok"], true);
      // The join waits for the worker, so it cannot end before the run did.
      EXPECT_GE(stages[12]["start_us"].get<uint64_t>() + stages[12]["duration_us"].get<uint64_t>() + 2,
                stages[11]["start_us"].get<uint64_t>() + stages[11]["duration_us"].get<uint64_t>());
    }
  }
  fs::remove_all(d);
}

}  // namespace
