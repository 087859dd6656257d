// The determinism self-check in the program itself, headless on the demo
// disc. A window cannot start before frame 900, so these runs are long: the
// plain run takes 1400 frames (two windows), the others 1070 (one window).
#include "runtime/platform/platform_process.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SelfcheckProgram : public ::testing::Test {
 protected:
  fs::path dir_;

  void SetUp() override {
    // Skipping here still runs TearDown(), with dir_ empty; the removal there reports through an
    // error code and does not throw.
    if (!fs::exists(kestrova_testdata("demo/demo.cue"))) GTEST_SKIP() << "guest toolchain not installed";
    // The process id and the test name keep runs that overlap from sharing a memory card
    // directory.
    dir_ = fs::temp_directory_path() / ("kestrova_selfcheck_program_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The self-check's lines of a run (the diagnostic load lines left out).
  std::string run(int frames, std::vector<std::string> env) {
    std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--memcard-dir", dir_.string(),
                                  kestrova_testdata("demo/demo.cue")};
    // SDL's dummy drivers let the program run on a machine without a display or sound device.
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("PSX_TEST_MAX_FRAMES=" + std::to_string(frames));
    PlatProcessResult r;
    EXPECT_TRUE(plat_process_run(argv, env, 120000, &r));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string lines;
    size_t at = 0;
    while (at < r.output.size()) {
      size_t end = r.output.find('\n', at);
      // The last line may lack a newline. It then ends at the end of the output, and the step past
      // it ends the loop.
      if (end == std::string::npos) end = r.output.size();
      const std::string line = r.output.substr(at, end - at);
      // Other program output is dropped as well, so a test can compare the returned text as a
      // whole.
      if (line.find("tolvane: selfcheck") != std::string::npos && line.find("load ambient pre") == std::string::npos)
        lines += line + "\n";
      at = end + 1;
    }
    return lines;
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    // Moves on by one character after each hit, so overlapping hits would count separately.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  static uint32_t field(const std::string& text, const std::string& pattern) {
    std::smatch m;
    // Returns the first capture group, or 0 when nothing matches. The callers ask for at least 900
    // or for more than 0, so a missing line fails the test instead of throwing.
    return std::regex_search(text, m, std::regex(pattern)) ? uint32_t(std::stoul(m[1].str())) : 0;
  }
};

TEST_F(SelfcheckProgram, TwoWindowsPassWithoutDrift) {
  // If window 1 starts at frame 900, its verdict falls on 900 + 5 * 32 = 1060, window 2 starts at
  // 1180 and ends at 1340, which leaves 60 frames to spare.
  const std::string out = run(1400, {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_INTERVAL=120"});
  EXPECT_NE(out.find("tolvane: selfcheck enabled interval=120 span=32 fault=0 prime=1 mash=0 rate=75 "
                     "seed=12648430\n"),
            std::string::npos)
      << out;
  const uint32_t first = field(out, "win#1 snap boundary=(\\d+)");
  EXPECT_GE(first, 900u) << out;
  EXPECT_NE(out.find("selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "
                     "restore-drift 0/32 (pass=1 fail=0)"),
            std::string::npos)
      << out;
  // The verdict comes after recording, one warm-up and three passes; the
  // next window starts the interval after it.
  EXPECT_EQ(field(out, "win#2 snap boundary=(\\d+)"), first + 32 * 5 + 120) << out;
  EXPECT_NE(out.find("selfcheck win#2 PASS"), std::string::npos) << out;
  EXPECT_EQ(count(out, "FAIL"), 0) << out;
}

TEST_F(SelfcheckProgram, InjectedFaultIsReportedColdAndStillPasses) {
  // One window needs 900 + 160 = 1060 frames, so 1070 covers it and ends before a second could
  // start at 1180.
  const std::string out = run(1070, {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_INTERVAL=120", "PSX_RB_SELFCHECK_FAULT=1"});
  // The fault touches a single frame, so exactly one cold line is expected; the window still
  // passes, as cold differences do not enter the verdict.
  EXPECT_EQ(count(out, " COLD idx="), 1) << out;
  EXPECT_NE(out.find("selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32;"),
            std::string::npos)
      << out;
}

TEST_F(SelfcheckProgram, MashedInputPasses) {
  const std::string out = run(1070, {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_INTERVAL=120", "PSX_RB_SELFCHECK_MASH=1"});
  // The input live at the snapshot is put back with every load: no drift.
  EXPECT_NE(out.find("selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "
                     "restore-drift 0/32 (pass=1 fail=0) mash_edges="),
            std::string::npos)
      << out;
  // In this regex syntax a dot does not match a newline, so the count is taken from the verdict
  // line of window 1 itself.
  EXPECT_GT(field(out, "win#1 PASS .* mash_edges=(\\d+)"), 0u) << out;
}

TEST_F(SelfcheckProgram, WithoutTheDeterministicSchedulerItStaysOff) {
  // The refusal comes at startup, so a short run is enough, and the exact comparison shows that no
  // window line follows it.
  const std::string out = run(120, {"PSX_RB_SELFCHECK=1", "PSX_HLE_SCHEDULER=0"});
  EXPECT_EQ(out, "tolvane: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
}

}  // namespace
