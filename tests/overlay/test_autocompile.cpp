// The overlay compile job with stand-in compile commands
// (tests/overlay/autocompile/standin_compile.sh run by the system shell):
// result lines, announcements taken in one per VBlank, the command limit,
// requests refused while busy or early, the retry delays and the one-time
// report, the time limit, the child's environment and the status object.
// The job and the loader live for the process, so each case is its own
// test (CTest runs each in a process of its own).
#include <gtest/gtest.h>

#include "tests/process_gone.h"
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/autocompile.h"
#include "runtime/overlay/code_provider.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "shard_fixture_crc.h"
#include "tests/core/core_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/overlay/shards/shard_cache.h"
#include "tests/overlay/shards/shard_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Commands pass this path to /bin/sh as its first argument, followed by a mode word such as print,
// hang or env, so the script itself needs no execute permission.
const std::string kScript = std::string(KESTROVA_SOURCE_DIR) + "/tests/overlay/autocompile/standin_compile.sh";

// The job's clock in milliseconds. It moves when a test adds to it, so a retry delay of minutes
// passes at once. The child's time limit does not run on it: the hang test leaves it still and the
// child is ended all the same.
uint64_t g_now = 1000000;
uint64_t fake_now() { return g_now; }

// Parses with exceptions switched off, so malformed or cut text gives a discarded value and a test
// failure that prints the raw buffer instead of an exception.
json status() {
  static char buf[16384];
  autocompile_status_json(buf, sizeof buf);
  json j = json::parse(buf, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << buf;
  return j;
}

// Boots a core, points the loader and the compile job at one temporary cache, and gives the tests
// helpers that run a command to its end. Since the job counts runs and failures for the whole
// process, the expected totals hold only when a test has the process to itself.
struct Autocompile : ::testing::Test {
  CPUState c{};
  Cache cache;
  std::vector<uint32_t> shards_after_poll;  // loaded shards after each poll
  void SetUp() override {
    boot_core(&c);
    psx_bios_activate(psx_bios_bundled());
    // The clock is replaced before any command is configured, so start times and retry times come
    // from g_now from the first request on.
    autocompile_test_set_clock(fake_now);
    overlay_loader_init(cache.root.c_str(), "TEST_000.00", 0x1234);
    // The loader supplies the tag folder, which the cache needs before a test puts shards into it.
    cache.tag = overlay_loader_tag_folder("gcc");
    autocompile_set_cache_paths(cache.root.c_str(), (cache.root / "overlay_captures.json").c_str());
  }
  // gtest calls this even after a fatal assertion in the test body, so a child that is still
  // running does not outlive its test's fixture.
  void TearDown() override { autocompile_shutdown(); }
  // A command that prints text as it is and exits with code.
  std::vector<std::string> printing(const std::string& text, int code = 0, const char* name = "out.txt") {
    // The text goes through a file and not through the command line, so line feeds, carriage
    // returns and tabs reach the job unchanged. The unnamed stream closes at the end of its
    // statement, which puts the file on disk before a child can read it.
    const fs::path f = cache.root / name;
    std::ofstream(f, std::ios::binary) << text;
    return {"/bin/sh", kScript, "print", f.string(), std::to_string(code)};
  }
  // Reads the loader's own count, so the tests check what was really loaded and not what the job
  // reports about itself.
  static uint32_t loaded() {
    OverlayLoaderStatus s;
    overlay_loader_status(&s);
    return s.loaded_shards;
  }
  // Polls as VBlanks would until the run is taken in.
  void run_to_idle() {
    // The limit of 30000 polls with 2 ms sleeps gives a stuck run at least 60 s before the test
    // fails. The loaded count is taken right after each poll, so a poll that commits two shards
    // shows up as a jump of two.
    for (int i = 0; i < 30000 && autocompile_busy(); i++) {
      autocompile_poll_main();
      shards_after_poll.push_back(loaded());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on.
    ASSERT_FALSE(autocompile_busy()) << status().dump();
  }
  // One whole run of cmd; true when it counted as good.
  bool run(const std::vector<std::string>& cmd) {
    // Success is judged by the failure counter staying the same over the run. The job has to be
    // idle on entry, since the request is expected to start a child.
    autocompile_configure(cmd, nullptr);
    // The longest retry delay is 300000 ms, so a step of 400000 clears it however many runs failed
    // before.
    g_now += 400000;  // past any retry delay
    const uint32_t fails = status()["fails"];
    EXPECT_EQ(autocompile_request(), 1);
    run_to_idle();
    return status()["fails"] == fails;
  }
};

TEST_F(Autocompile, TheResultLineDecidesTheRunWithTheExitCodeAndEveryLineUsable) {
  const std::string good = "PSX_SHARD_RESULT ok=1 failed=0 skipped=2\n";
  // One run per entry: the text the child prints, its exit code, and whether the run should count
  // as good. The entry with a good line and exit code 3 shows that the line alone is not enough.
  struct Case {
    std::string out;
    int code;
    bool good;
  } cases[] = {
      {good, 0, true},
      {"compiling...\r\n" + good, 0, true},
      {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0 funcs=12\n", 0, true},
      {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0\t a_1=3\r\t\n", 0, true},
      {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0 funcs\n", 0, false},  // a word without "="
      {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0 =3\n", 0, false},
      {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0 x=\n", 0, false},
      {"PSX_SHARD_RESULT ok=1 failed=1 skipped=0\n", 0, false},
      {"PSX_SHARD_RESULT ok=x failed=0 skipped=0\n", 0, false},
      {"no result line\n", 0, false},
      {good, 3, false},
      {std::string(1023, 'a') + "\n" + good, 0, true},
      {std::string(1024, 'a') + "\n" + good, 0, false},
      {good + "PSX_SHARD_RESULT ok=1 failed=0 skipped=0", 0, false},  // no final line feed
      {"PSX_SHARD_PUBLISHED \n" + good, 0, true},                     // no path: an ordinary line
  };
  // Adds up the failed shards of the separate runs to check the job's running total, which must
  // survive the reset of the per-run number.
  uint32_t fail_total = 0;
  for (const Case& k : cases) {
    // The label is cut to 80 characters because two entries begin with about a thousand letters.
    EXPECT_EQ(run(printing(k.out, k.code)), k.good) << k.out.substr(0, 80);
    json st = status();
    EXPECT_EQ(st["last_exit"], k.code);
    fail_total += st["shard_fail"].get<uint32_t>();
    EXPECT_EQ(st["shard_fail_total"], fail_total);
  }
  // Bad runs count as well: the table has 15 entries and each one started a child that ended.
  EXPECT_EQ(status()["runs"], 15);
  // The last entry ends with the good line, whose skipped=2 replaces the 0 of the entry before it.
  EXPECT_EQ(status()["shard_skipped"], 2) << "the last result line's";
}

TEST_F(Autocompile, TwoAnnouncedShardsAreCommittedOnTwoVBlanksAndTheCacheIsRescanned) {
  const std::string a = cache.put("correct", manifest_text(kFixtureFnCrc), "000A0000_00000001.so");
  char m[256];
  // Builds the manifest of the two-function shard: the pair id, then for the main function and the
  // leaf an F line with address and CRC followed by an R line for the same address.
  snprintf(m, sizeof m, "P %016llX\nF %08X %08X\nR %08X 10\nF %08X %08X\nR %08X C\n", (unsigned long long)kFixturePairId,
           kFixtureFn, kFixtureFnCrc, kFixtureFn, kFixtureLeaf, kFixtureLeafCrc, kFixtureLeaf);
  const std::string b = cache.put("bundle", m, "000A0000_00000002.so");
  // Both files are already in the cache but not loaded, so the count of 2 below comes from this
  // run.
  ASSERT_EQ(loaded(), 0u);
  EXPECT_TRUE(run(printing("PSX_SHARD_PUBLISHED " + a + "\nPSX_SHARD_PUBLISHED " + b +
                           "\nPSX_SHARD_RESULT ok=2 failed=0 skipped=0\n")))
      << status().dump();
  EXPECT_EQ(loaded(), 2u);
  ASSERT_FALSE(shards_after_poll.empty());
  // Compares neighbouring polls: counts of 0, 1, 2 pass, while 0, 2 fails because 2 is more than 0
  // + 1.
  uint32_t prev = 0;
  for (uint32_t n : shards_after_poll) {
    EXPECT_LE(n, prev + 1) << "at most one commit per VBlank";
    prev = n;
  }
  json st = status();
  EXPECT_EQ(st["publish_prepare_count"], 2);
  // With two shards announced, a high-water mark of 1 means that at no time were both prepared and
  // waiting for a commit.
  EXPECT_EQ(st["publish_ready_highwater"], 1);
  EXPECT_EQ(st["rescans"], 3) << "two commits and the rescan";
  EXPECT_EQ(st["consecutive_fails"], 0);
  EXPECT_EQ(st["retry_ms"], 0);
}

TEST_F(Autocompile, AShardOutsideTheCacheRootIsRefusedAndFailsTheRun) {
  const fs::path outside = fs::temp_directory_path() / ("kestrova_ac_outside_" + std::to_string(getpid()));
  fs::create_directories(outside);
  // The folder is private to its owner, and the shard, its name and its manifest match those the
  // cache test above loads, so the location is the difference under test.
  chmod(outside.c_str(), 0700);
  fs::copy_file(Cache::standin("correct"), outside / "000A0000_00000001.so", fs::copy_options::overwrite_existing);
  std::ofstream(outside / "000A0000_00000001.ranges") << manifest_text(kFixtureFnCrc);
  // The result line claims ok=1 and failed=0 and the child exits with 0, yet the refused
  // announcement makes the run bad.
  EXPECT_FALSE(run(printing("PSX_SHARD_PUBLISHED " + (outside / "000A0000_00000001.so").string() +
                            "\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\n")));
  json st = status();
  EXPECT_EQ(st["publish_prepare_fail"], 1);
  // Retries count the attempts after the first: 1 + 2 = 3 attempts, after which one failure and
  // one give-up are recorded.
  EXPECT_EQ(st["publish_prepare_retry"], 2) << "three attempts";
  EXPECT_EQ(st["publish_prepare_giveup"], 1);
  EXPECT_EQ(loaded(), 0u);
  // An announcement past 767 characters is an unusable line.
  EXPECT_FALSE(run(printing("PSX_SHARD_PUBLISHED /" + std::string(767, 'x') +
                            "\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\n")));
  // The path was the slash plus 767 letters, 768 characters and one too many. The count stays at 1
  // from the first run, so the line was turned down before any preparation began.
  EXPECT_EQ(status()["publish_prepare_count"], 1);
  fs::remove_all(outside);
}

TEST_F(Autocompile, ACommandOf8191CharactersIsTakenAnd8192DisableIt) {
  std::vector<std::string> cmd{"/bin/sh", kScript, "print", "x"};
  // Counts one space after each of the four words, which includes the space before the fifth. If
  // the script path had 84 characters, len would be 8 + 85 + 6 + 2 = 101, the last word 8090, and
  // the joined command 8191.
  size_t len = 0;
  for (const std::string& s : cmd) len += s.size() + 1;
  cmd.push_back(std::string(8191 - len, 'y'));  // joined by single spaces: 8191 characters
  testing::internal::CaptureStderr();
  autocompile_configure(cmd, nullptr);
  EXPECT_EQ(autocompile_configured(), 1);
  // One more letter gives 8192. The refusal also replaces the accepted command, so the job ends up
  // unconfigured and does not fall back to the previous one.
  cmd.back() += "y";
  autocompile_configure(cmd, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(autocompile_configured(), 0);
  EXPECT_NE(err.find("tolvane: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile "
                     "DISABLED."),
            std::string::npos)
      << err;
  EXPECT_EQ(autocompile_request(), 0);
  // The active code provider must agree with the job, since callers may ask either.
  EXPECT_EQ(code_provider_active()->configured(), 0);
}

TEST_F(Autocompile, RequestsWhileBusyOrBeforeTheRetryTimeStartNothing) {
  EXPECT_EQ(autocompile_request(), 0) << "not configured";
  const fs::path gate = cache.root / "gate";
  // A child that waits for the gate file to go away.
  const fs::path slow = cache.root / "slow.sh";
  // The child runs for as long as the gate file exists, so the test decides when it ends and need
  // not guess a sleep time. It prints no result line, which makes the run fail even with exit code
  // 0.
  std::ofstream(slow) << "while [ -e '" << gate.string() << "' ]; do sleep 0.01; done\necho no result\n";
  // The gate must exist before the request; otherwise the child could finish before the busy
  // checks.
  std::ofstream(gate) << "";
  autocompile_configure({"/bin/sh", slow.string()}, nullptr);
  ASSERT_EQ(autocompile_request(), 1);
  EXPECT_EQ(autocompile_busy(), 1);
  EXPECT_EQ(status()["state"], "running");
  // No child has ended yet, so there is no exit code and -1 is reported.
  EXPECT_EQ(status()["last_exit"], -1);
  EXPECT_EQ(autocompile_request(), 0) << "running";
  fs::remove(gate);
  // Waits for up to about 40 s without calling the poll function. The child's end is noticed
  // without it, but the run stays unfinished until the main thread takes it in, so a request in
  // the done state is still refused.
  for (int i = 0; i < 20000 && status()["state"] != "done"; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(status()["state"], "done");
  EXPECT_EQ(autocompile_request(), 0) << "finishing";
  run_to_idle();
  EXPECT_EQ(status()["fails"], 1);
  EXPECT_EQ(status()["retry_ms"], 1000);
  EXPECT_EQ(autocompile_request(), 0) << "before the retry time";
  // The delay of 1000 ms is tested at its edge: a request 999 ms after the failure is refused, and
  // one at exactly 1000 ms starts.
  g_now += 999;
  EXPECT_EQ(autocompile_request(), 0);
  g_now += 1;
  EXPECT_EQ(autocompile_request(), 1);
  run_to_idle();
  EXPECT_EQ(status()["runs"], 2);
}

TEST_F(Autocompile, FailuresDelayTheNextStartFrom1sDoublingTo300sAndAreReportedOnceAfterTheThird) {
  // A program that cannot start fails at once, with its reason.
  autocompile_configure({"/nonexistent/compiler", "--go"}, nullptr);
  // The reason is already set by the configure call, before anything was requested.
  EXPECT_NE(status()["degraded_reason"].get<std::string>().find(
                "overlay autocompile interpreter \"/nonexistent/compiler\" does not resolve on PATH"),
            std::string::npos);
  std::vector<uint64_t> delays;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string out_after_third;
  // The clock moves on by exactly the reported delay, so each request comes at the first moment it
  // is allowed. The request itself returns 0 and counts the failure at once, so no polling is
  // needed.
  for (int i = 0; i < 34; i++) {
    EXPECT_EQ(autocompile_request(), 0);
    delays.push_back(status()["retry_ms"]);
    g_now += delays.back();
    // Standard output is captured in two parts: attempts 1 to 3, which must hold the warning, and
    // attempts 4 to 34, which must not repeat it.
    if (i == 2) out_after_third = testing::internal::GetCapturedStdout();
    if (i == 2) testing::internal::CaptureStdout();
  }
  const std::string out_later = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::vector<uint64_t> want = {1000,   2000,   4000,   8000,   16000,  32000,  64000,  128000, 256000,
                                      300000, 300000, 300000, 300000, 300000, 300000, 300000, 300000};
  // The ninth delay is 256000 and doubling it would give 512000, so the tenth and later ones stay
  // at 300000. Entries past the end of the list are compared with that cap too.
  for (size_t i = 0; i < delays.size(); i++) EXPECT_EQ(delays[i], i < want.size() ? want[i] : 300000u) << i;
  json st = status();
  EXPECT_EQ(st["fails"], 34);
  // A program that could not be started adds to the failures but not to the runs.
  EXPECT_EQ(st["runs"], 0);
  // The total goes on to 34 while this counter stops at 31.
  EXPECT_EQ(st["consecutive_fails"], 31) << "stops growing at 31";
  EXPECT_NE(out_after_third.find("tolvane: WARNING: overlay autocompile has failed 3 consecutive runs (last exit -1)."),
            std::string::npos)
      << out_after_third;
  EXPECT_NE(out_after_third.find("  Last compiler output:\ntolvane: overlay autocompile cannot start: "),
            std::string::npos)
      << out_after_third;
  EXPECT_EQ(out_later.find("WARNING"), std::string::npos) << "reported once";
  EXPECT_NE(err.find("tolvane: overlay autocompile cannot start: /nonexistent/compiler: No such file or directory"),
            std::string::npos)
      << err;
  // The first degraded reason stays.
  EXPECT_EQ(st["degraded"], 1);
  EXPECT_NE(st["degraded_reason"].get<std::string>().find("does not resolve on PATH"), std::string::npos);
}

TEST_F(Autocompile, AChildPastItsTimeLimitIsEndedWithItsGroupAndFails) {
  // The limit is 300 ms, which the message prints in whole seconds, hence the "0 s" expected
  // below.
  autocompile_test_set_time_limit_ms(300);
  autocompile_configure({"/bin/sh", kScript, "hang"}, nullptr);
  ASSERT_EQ(autocompile_request(), 1);
  // Real time is measured here, with a wide bound of 20 s so that a slow machine does not fail the
  // test.
  const auto t0 = std::chrono::steady_clock::now();
  run_to_idle();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  json st = status();
  EXPECT_EQ(st["fails"], 1);
  EXPECT_EQ(st["last_exit"], -1);
  const std::string tail = st["output_tail"];
  EXPECT_NE(tail.find("past its time limit of 0 s"), std::string::npos) << tail;
  // The script prints the process id of a helper it started. "helper " is 7 characters long, so
  // the number begins at at + 7, and stol stops at the first character that is no digit.
  const size_t at = tail.find("helper ");
  ASSERT_NE(at, std::string::npos) << tail;
  const pid_t helper = pid_t(std::stol(tail.substr(at + 7)));
  // Ending the child alone would leave this helper running, so its absence shows that the whole
  // process group was ended.
  EXPECT_TRUE(test_process_gone(helper)) << "the helper in the child's group was ended too";
}

TEST_F(Autocompile, TheChildGetsItsOwnEnvironmentAndWorkingFolder) {
  // A short environment, so the whole of it lands in the output tail.
  clearenv();
  // With the environment cleared, the script still needs a PATH to find its tools. The changes are
  // not undone, which is fine while the test has its own process.
  setenv("PATH", "/usr/bin:/bin", 1);
  setenv("VELMOR_NETPLAY_LAUNCH", "secret-launch-record", 1);
  setenv("TMPDIR", "/somewhere/else", 1);
  // The parent's value differs from the 0 the child must see, so a value that was merely inherited
  // would be noticed.
  setenv("PSX_OVERLAY_FLAVOR", "7", 1);
  // The space in the name checks that the working folder is passed on whole and not split into
  // words.
  const fs::path work = cache.root / "work dir";
  fs::create_directories(work);
  autocompile_configure({"/bin/sh", kScript, "env"}, work.c_str());
  g_now += 1000000;
  ASSERT_EQ(autocompile_request(), 1);
  run_to_idle();
  EXPECT_EQ(status()["fails"], 0) << status().dump();
  const std::string out = status()["output_tail"];
  const std::string tmp = (cache.root / "tmp").string();
  // The strings end with a line feed, so a value with something extra behind it does not match.
  for (const std::string& line :
       {work.string() + "\n", "PSX_OVERLAY_CACHE_DIR=" + cache.root.string() + "\n",
        "PSX_OVERLAY_CAPTURES=" + (cache.root / "overlay_captures.json").string() + "\n",
        std::string("PSX_OVERLAY_LIVE_AUTOCOMPILE=1\n"), std::string("PSX_OVERLAY_FLAVOR=0\n"),
        std::string("PSX_OVERLAY_ARCH_ABI=linux-x64\n"), "TEMP=" + tmp + "\n", "TMP=" + tmp + "\n",
        "TMPDIR=" + tmp + "\n", std::string("PATH=/usr/bin:/bin\n")})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
  EXPECT_EQ(out.find("VELMOR_NETPLAY_LAUNCH"), std::string::npos) << out;
  EXPECT_EQ(out.find("/somewhere/else"), std::string::npos) << out;
  EXPECT_EQ(out.find("PSX_OVERLAY_FLAVOR=7"), std::string::npos) << out;
  // The temporary folder named to the child has to exist, and this test did not create it.
  EXPECT_TRUE(fs::is_directory(tmp));
}

TEST_F(Autocompile, ConfigurationFaultsSetTheDegradedReasonAndTheStatusObjectKeepsItsOrder) {
  const std::string before = status().dump();
  EXPECT_EQ(status()["configured"], 0);
  testing::internal::CaptureStdout();
  // Covers both ways to write an option, as two words and joined by "=". The relative paths are
  // resolved against the working folder in the second argument, not against the test's own folder.
  autocompile_configure({"sh", "compile_overlays.py", "--recompiler", "tools/recomp", "--runtime-include=inc"},
                        cache.root.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tolvane: overlay autocompile interpreter: /"), std::string::npos) << out;
  const std::string recomp = (cache.root / "tools/recomp").string();
  EXPECT_NE(out.find("tolvane: WARNING: overlay autocompile --recompiler \"tools/recomp\" does not exist (resolved to \"" +
                     recomp + "\")."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("--runtime-include \"inc\" does not exist"), std::string::npos) << out;
  json st = status();
  // Both missing paths are printed, but the recompiler's is the one kept as the degraded reason.
  EXPECT_EQ(st["degraded_reason"], "overlay autocompile cannot start: --recompiler \"tools/recomp\" does not exist "
                                   "(resolved to \"" + recomp +
                                       "\"). Every compile will fail and overlay execution will stay in the "
                                       "interpreter. Fix the path in [runtime] overlay_autocompile_cmd, or build the "
                                       "recompiler where it points.");
  EXPECT_STREQ(autocompile_degraded_reason(), st["degraded_reason"].get<std::string>().c_str());
  const char* const keys[] = {"degraded", "degraded_reason", "configured", "state", "runs", "fails", "rescans",
                              "last_exit", "consecutive_fails", "retry_ms", "shard_ok", "shard_fail", "shard_skipped",
                              "shard_fail_total", "shard_result_seen", "publish_ready", "publish_ready_highwater",
                              "publish_preparing", "publish_prepare_count", "publish_prepare_fail",
                              "publish_prepare_retry", "publish_prepare_giveup", "publish_prepare_total_us",
                              "publish_prepare_max_us", "publish_prepare_last_us", "output_tail"};
  char buf[8192];
  autocompile_status_json(buf, sizeof buf);
  // Order is checked on the raw text, because the parsed object sorts its keys. Each search begins
  // at the previous match, so a key that comes too early is not found. The closing quote and colon
  // in the pattern keep "degraded" from matching "degraded_reason".
  size_t at = 0;
  for (const char* k : keys) {
    const size_t p = std::string(buf).find(std::string("\"") + k + "\":", at);
    ASSERT_NE(p, std::string::npos) << k << " after " << at << " in " << buf;
    at = p;
  }
  // A degraded job still counts as configured.
  EXPECT_EQ(st["state"], "idle");
  EXPECT_EQ(st["configured"], 1);
  // A small buffer is cut, never overrun.
  char small[40];
  // The return value is the length written, not the length wanted: 40 bytes hold 39 characters and
  // the terminating zero.
  EXPECT_EQ(autocompile_status_json(small, sizeof small), 39);
  EXPECT_EQ(strlen(small), 39u);
  (void)before;
}

TEST(AutocompileToolchain, TheCodegenHashHeaderAndTheCompilerOnPath) {
  const fs::path dir = fs::temp_directory_path() / ("kestrova_ac_hash_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A mismatch needs a number that can be read and differs. A missing file, a missing define or a
  // define without a number passes. The three equal entries write one value in three bases:
  // 0xe060fa62 = 3764451938 = octal 034030175142.
  struct Case {
    const char* text;  // null: no file
    int ok;
  } cases[] = {
      {nullptr, 1},
      {"// nothing here\n", 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH 0xe060fa62u\n", 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH 3764451938\n", 1},
      {"#define PSX_OVERLAY_CODEGEN_HASH 034030175142\n", 1},  // octal
      {"#define PSX_OVERLAY_CODEGEN_HASH\n", 1},                // no number
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x12345678\n", 0},
  };
  for (const Case& k : cases) {
    // Removes the previous entry's header, so the entry without text really finds no file.
    fs::remove(dir / "overlay_codegen_hash.h");
    if (k.text) std::ofstream(dir / "overlay_codegen_hash.h") << k.text;
    EXPECT_EQ(autocompile_check_toolchain_hash(dir.c_str(), 0xE060FA62u), k.ok) << (k.text ? k.text : "(none)");
  }
  EXPECT_EQ(autocompile_check_toolchain_hash("", 0x1234), 1);
  // The header with 0x12345678 is still there from the last entry, yet a runtime hash of 0 passes,
  // so no comparison is made for it.
  EXPECT_EQ(autocompile_check_toolchain_hash(dir.c_str(), 0), 1);
  EXPECT_NE(std::string(autocompile_degraded_reason()).find("names codegen hash 0x12345678 but this runtime was built "
                                                            "with 0xe060fa62"),
            std::string::npos);
  // The compiler search takes this platform's names along PATH split at ":".
  fs::create_directories(dir / "bin");
  const std::string saved = getenv("PATH") ? getenv("PATH") : "";
  // The first PATH entry does not exist, so the search has to go on to the second.
  setenv("PATH", (dir.string() + "/none:" + (dir / "bin").string()).c_str(), 1);
  // The answer is remembered for the process, so a changed PATH or folder has no effect until it
  // is forgotten.
  autocompile_test_forget_toolchain_answer();
  EXPECT_EQ(autocompile_toolchain_available(), 0);
  std::ofstream(dir / "bin" / "cc.exe") << "";
  chmod((dir / "bin" / "cc.exe").c_str(), 0755);
  autocompile_test_forget_toolchain_answer();
  EXPECT_EQ(autocompile_toolchain_available(), 0) << "no .exe names here";
  std::ofstream(dir / "bin" / "clang") << "#!/bin/sh\n";
  // The file is made executable as a real compiler would be; its content is not run here.
  chmod((dir / "bin" / "clang").c_str(), 0755);
  EXPECT_EQ(autocompile_toolchain_available(), 0) << "the first answer is kept";
  autocompile_test_forget_toolchain_answer();
  EXPECT_EQ(autocompile_toolchain_available(), 1);
  // PATH belongs to the whole process and is put back before the folder it named is deleted.
  setenv("PATH", saved.c_str(), 1);
  fs::remove_all(dir);
}

TEST_F(Autocompile, TheCompileRunCommandAsksTheActiveProvider) {
  const int port = debug_test_server_start(31);
  auto ask = [&](const std::string& r) { return debug_ask_polled(port, r); };
  json j = ask("{\"cmd\":\"autocompile_run\",\"id\":5}");
  // Without a command the reply is still ok, with started at 0. The whole object is compared, so
  // an added field would fail this too.
  EXPECT_EQ(j, json::parse("{\"id\":5,\"ok\":true,\"started\":0,\"backend\":\"gcc\"}")) << j.dump();
  autocompile_configure(printing("PSX_SHARD_RESULT ok=0 failed=0 skipped=0\n"), nullptr);
  j = ask("{\"cmd\":\"autocompile_run\",\"id\":6}");
  EXPECT_EQ(j["started"], 1) << j.dump();
  // The command only starts the run, so the test has to poll it to its end before reading the
  // counters.
  run_to_idle();
  EXPECT_EQ(status()["runs"], 1);
  EXPECT_EQ(status()["fails"], 0);
}

}  // namespace
