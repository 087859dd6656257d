// The determinism self-check's state machine on the real machine modules,
// driven frame by frame from the test: settings and their ranges, a whole
// window (recording, warm-up, three passes) with and without fault
// injection, a RAM word changed during the third pass, the abort reasons,
// netplay switching it off, and the masher's word sequence. The machine does
// not run between frames, so every replay must match exactly.
#include "runtime/state/psx_selfcheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/traps.h"
#include "runtime/debug/debug_server.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/spu/audio_out.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "runtime/state/savestate.h"
#include "tests/state/machine_boot.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kGoodPc = 0x80010040u;
// Every variable that the tests here set for the check. init() and TearDown() clear the whole
// list, so a setting from one test or loop round cannot leak into the next; a variable newly used
// in a test has to be added here too.
const char* const kVars[] = {"PSX_RB_SELFCHECK",        "PSX_RB_SELFCHECK_INTERVAL",  "PSX_RB_SELFCHECK_SPAN",
                             "PSX_RB_SELFCHECK_FAULT",  "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                             "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

// The check reads this through fake_netplay(), so a test turns netplay on or off between two
// frames by writing to it.
int g_netplay;
int fake_netplay() { return g_netplay; }

PsxSelfcheckStatus status() {
  PsxSelfcheckStatus s{};
  psx_selfcheck_get_status(&s);
  return s;
}

class Selfcheck : public ::testing::Test {
 protected:
  CPUState cpu{};
  std::string err;

  void SetUp() override {
    boot_whole_machine(&cpu);
    boot_state_vram_mirror_reset();
    savestate_reset_for_test();
    cpu.pc = kGoodPc;
    // Set by hand, because no guest code runs here that could do it.
    g_fntrace_game_started = 1;
    g_netplay = 0;
    psx_selfcheck_set_netplay_probe(fake_netplay);
    // One capture stays open for the whole test. GoogleTest allows a single stderr capture at a
    // time, so sync() has to close this one before it opens the next, and TearDown() closes the
    // last.
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    testing::internal::GetCapturedStderr();
    // The variables go first: psx_selfcheck_init() reads the environment, and with
    // PSX_RB_SELFCHECK still set it would switch the check on again for the next test.
    for (const char* v : kVars) unsetenv(v);
    psx_selfcheck_init(&cpu, kBios, kEntry);  // off again
    psx_selfcheck_set_netplay_probe(nullptr);
    savestate_reset_for_test();
  }

  void init(std::vector<std::pair<const char*, const char*>> env) {
    // Clearing before setting means that a test gets exactly the settings it passes, and defaults
    // for the rest, even when the shell that started it had some of them set.
    for (const char* v : kVars) unsetenv(v);
    for (auto& [k, v] : env) setenv(k, v, 1);
    psx_selfcheck_init(&cpu, kBios, kEntry);
  }
  // One host frame: the frame's end, then block edges and the present.
  void frame(bool poll = true) {
    // The end of the frame comes before the poll, so a window that becomes due here can take its
    // snapshot at the block edge of the same frame. With poll false no edge is offered, and a due
    // window stays armed.
    psx_selfcheck_finish_frame(false);
    if (poll) psx_selfcheck_poll(&cpu, kGoodPc);
    psx_selfcheck_flush_load();
  }
  // What the check wrote so far.
  void sync() {
    err += testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
  }
  void frames(int n, bool poll = true) {
    for (int i = 0; i < n; i++) frame(poll);
  }
  // Frames until the check is back at idle after a started window (at most n).
  void run_window(int n = 400) {
    // One frame runs before the phase is looked at, so a call made while the check is still idle
    // does not return at once. The bound n turns a check that never finishes into a failed
    // assertion instead of a hang.
    frames(1);
    for (int i = 0; i < n && status().phase != 1; i++) frame();
  }
  // Syncs first, so text written by the latest frame is found too. err keeps growing, so a hit may
  // come from an earlier frame; tests that need fresh output clear err beforehand.
  bool has(const std::string& text) {
    sync();
    return err.find(text) != std::string::npos;
  }
};

TEST_F(Selfcheck, OffUnlessAskedAndSettingsKeptInRange) {
  for (const char* off : {"0", ""}) {
    // Empties the capture into err and then drops it, so the comparison below sees the output of
    // this init() alone.
    sync();
    err.clear();
    init({{"PSX_RB_SELFCHECK", off}});
    EXPECT_EQ(psx_selfcheck_enabled(), 0) << off;
    sync();
    EXPECT_EQ(err, "");
  }
  init({});
  EXPECT_EQ(psx_selfcheck_enabled(), 0);

  // Each row sets one variable beside the main switch and reads one status field through a member
  // pointer. Numbers out of range land on the nearest limit: a span of 200 becomes 120 and a span
  // of 2 becomes 4, while a prime of 0 is in range and stays 0.
  struct Case {
    const char* var;
    const char* value;
    uint32_t PsxSelfcheckStatus::*field;
    uint32_t expected;
  } cases[] = {
      {"PSX_RB_SELFCHECK_SPAN", "200", &PsxSelfcheckStatus::span, 120},
      {"PSX_RB_SELFCHECK_SPAN", "2", &PsxSelfcheckStatus::span, 4},
      {"PSX_RB_SELFCHECK_SPAN", "", &PsxSelfcheckStatus::span, 32},
      {"PSX_RB_SELFCHECK_INTERVAL", "50", &PsxSelfcheckStatus::interval, 120},
      {"PSX_RB_SELFCHECK_INTERVAL", "5000000", &PsxSelfcheckStatus::interval, 1000000},
      {"PSX_RB_SELFCHECK_INTERVAL", "", &PsxSelfcheckStatus::interval, 600},
      {"PSX_RB_SELFCHECK_PRIME", "9", &PsxSelfcheckStatus::prime, 4},
      {"PSX_RB_SELFCHECK_PRIME", "0", &PsxSelfcheckStatus::prime, 0},
      {"PSX_RB_SELFCHECK_MASH_RATE", "0", &PsxSelfcheckStatus::mash_rate, 1},
      {"PSX_RB_SELFCHECK_MASH_RATE", "150", &PsxSelfcheckStatus::mash_rate, 100},
      {"PSX_RB_SELFCHECK_MASH_SEED", "0", &PsxSelfcheckStatus::mash_seed, 1},
      {"PSX_RB_SELFCHECK_MASH_SEED", "", &PsxSelfcheckStatus::mash_seed, 12648430},
  };
  for (const Case& c : cases) {
    init({{"PSX_RB_SELFCHECK", "1"}, {c.var, c.value}});
    EXPECT_EQ(status().*c.field, c.expected) << c.var << "=" << c.value;
  }
  sync();
  err.clear();
  // Switches are not read as numbers: "yes" turns the check on, and a mash value of 2 is reported
  // as 1. The settings left out appear in the line below with their defaults.
  init({{"PSX_RB_SELFCHECK", "yes"}, {"PSX_RB_SELFCHECK_FAULT", "0"}, {"PSX_RB_SELFCHECK_MASH", "2"}});
  EXPECT_EQ(status().phase, 1);
  EXPECT_EQ(status().fault, 0);
  EXPECT_EQ(status().mash, 1);
  EXPECT_TRUE(has("tolvane: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=1 rate=75 seed=12648430\n"))
      << err;
}

TEST_F(Selfcheck, NeedsTheDeterministicScheduler) {
  const int was = psx_hle_scheduler_enabled();
  psx_hle_scheduler_set_default(0);
  // A value from the environment wins over the default set above, so the disabled case cannot be
  // produced then.
  if (psx_hle_scheduler_enabled()) GTEST_SKIP() << "PSX_HLE_SCHEDULER is set in the environment";
  init({{"PSX_RB_SELFCHECK", "1"}});
  // The scheduler is looked at during init(), so the default can go back before the frames run;
  // the check stays off regardless.
  psx_hle_scheduler_set_default(was);
  EXPECT_EQ(psx_selfcheck_enabled(), 0);
  sync();
  // The three escaped bytes are a dash in UTF-8. Comparing the whole text also shows that nothing
  // else was written.
  EXPECT_EQ(err, "tolvane: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
  // More than the 900 frames after which an enabled check would have opened its first window.
  frames(1000);
  EXPECT_FALSE(has("win#"));
}

// A whole window: no start before frame 900, the snapshot, one warm-up and
// three passes that all agree; fault injection makes pass 2 differ only.
TEST_F(Selfcheck, WindowPassesAndInjectedFaultIsColdOnly) {
  for (int fault = 0; fault < 2; fault++) {
    sync();
    err.clear();
    init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "4"}, {"PSX_RB_SELFCHECK_FAULT", fault ? "1" : "0"}});
    // Stopping one short pins the start to the 900th frame after init(). The second round expects
    // the same, so init() must restart the frame count as well as the window numbers.
    frames(899);
    EXPECT_EQ(status().window_no, 0u);
    frame();
    EXPECT_EQ(status().window_no, 1u);
    EXPECT_TRUE(has("tolvane: selfcheck win#1 snap boundary=900 pc=0x80010040 ")) << err;
    // From the snapshot on, presents are deferred and overlay loading is frozen; the freeze has to
    // be gone once the window is over.
    EXPECT_EQ(psx_selfcheck_defer_present(), 1);
    EXPECT_EQ(overlay_loader_load_freeze(), 1);
    run_window();
    const PsxSelfcheckStatus s = status();
    ASSERT_EQ(s.phase, 1) << err;
    EXPECT_EQ(s.windows_pass, 1u) << err;
    // run_window() stops on the frame that returned to idle, so boundary is still the one of the
    // verdict, and the default interval of 600 counts from there, not from the snapshot.
    EXPECT_EQ(s.next_window, s.boundary + 600);
    EXPECT_EQ(overlay_loader_load_freeze(), 0);
    EXPECT_TRUE(has("ambient-prime done")) << err;
    EXPECT_TRUE(has("replay#3 begin pc=0x80010040 span=4 post_load MATCH parts=none")) << err;
    // The verdict rests on passes 2 and 3 alone. With the fault, one frame of four differs between
    // passes 1 and 2, which is reported as cold, yet the window still counts as passed.
    EXPECT_TRUE(has("tolvane: selfcheck win#1 PASS warm-resim(#2vs#3) 4/4; cold(#1vs#2) mismatched=" +
                    std::string(fault ? "1" : "0") + "/4; restore-drift 0/4 (pass=1 fail=0)\n"))
        << err;
    // Comparing with the fault flag checks both ways: the line must be there in the second round
    // and absent in the first.
    EXPECT_EQ(has("tolvane: selfcheck win#1 fault injected idx=2\n"), fault == 1);
    EXPECT_EQ(has("tolvane: selfcheck win#1 COLD idx=2 parts=ram raw_pc="), fault == 1) << err;
  }
}

TEST_F(Selfcheck, RamWordChangedDuringThirdPassFailsWarm) {
  init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "4"}, {"PSX_RB_SELFCHECK_PRIME", "0"}});
  frames(900);
  // Phase 5 is replaying. Waiting for pass 3 leaves passes 1 and 2 untouched, which is why the
  // cold comparison below still shows 0 of 4.
  for (int i = 0; i < 100 && !(status().pass == 3 && status().phase == 5); i++) frame();
  ASSERT_EQ(status().pass, 3u) << err;
  frames(2);  // replayed frames 0 and 1 of the third pass
  // Nothing rewrites this byte, since the machine stands still, so the change lasts: frames 2 and
  // 3 both differ, giving mismatched=2/4 with first_idx=2. It is made after the pass was loaded,
  // so restore-drift stays at 0.
  memory_get_ram_ptr()[0x8000] ^= 0x5A;
  run_window();
  EXPECT_EQ(status().windows_fail, 1u) << err;
  EXPECT_TRUE(has("tolvane: selfcheck win#1 DIVERGE idx=2 parts=ram,core ")) << err;
  EXPECT_TRUE(has("tolvane: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=2/4 first_idx=2; cold(#1vs#2) "
                  "mismatched=0/4 first_idx=0; restore-drift 0/4 (pass=0 fail=1)\n"))
      << err;
}

TEST_F(Selfcheck, UserSaveRequestsAndMissingBlockEdgesAbort) {
  const fs::path dir = fs::temp_directory_path() / ("kestrova_selfcheck_" + std::to_string(::getpid()));
  savestate_configure((dir / "savestates").c_str(), kBios, kEntry, "openbios", kBios);
  init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "4"}, {"PSX_RB_SELFCHECK_INTERVAL", "120"}});
  frames(900);
  // Phase 3 is recording, so the request below arrives in the middle of the record.
  ASSERT_EQ(status().phase, 3);
  ASSERT_EQ(savestate_request_save(0), 1);
  frame();
  EXPECT_TRUE(has("tolvane: selfcheck win#1 aborted (user savestate during record)\n")) << err;
  PsxSelfcheckStatus s = status();
  EXPECT_EQ(s.phase, 1);
  EXPECT_EQ(s.next_window, s.boundary + 120);
  // The next window is due after 120 frames, so at 130 it is overdue and held back by the queued
  // request alone.
  frames(130);  // the request stays queued: no window starts meanwhile
  EXPECT_EQ(status().window_no, 1u);
  // Drops the queued request, and the slot setup with it, hence the second configure. The overdue
  // window then starts on the very next frame.
  savestate_reset_for_test();
  savestate_configure((dir / "savestates").c_str(), kBios, kEntry, "openbios", kBios);
  frame();
  EXPECT_EQ(status().window_no, 2u);
  for (int i = 0; i < 20 && status().phase != 5; i++) frame();
  ASSERT_EQ(status().phase, 5) << err;
  ASSERT_EQ(savestate_request_save(0), 1);
  frame();
  EXPECT_TRUE(has("tolvane: selfcheck win#2 aborted (user savestate during replay)\n")) << err;
  savestate_reset_for_test();

  // Armed, but no block edge comes within 10 frames.
  s = status();
  // Stops one frame short of the due boundary, so that the following frame without a poll arms
  // window 3 but gives it no chance to take its snapshot.
  frames(int(s.next_window - s.boundary) - 1);
  frame(false);
  ASSERT_EQ(status().phase, 2);
  // Ten frames without an edge are still tolerated; the eleventh gives the window up.
  frames(10, false);
  EXPECT_EQ(status().phase, 2);
  frame(false);
  EXPECT_TRUE(has("tolvane: selfcheck win#3 aborted (no BB-edge save opportunity)\n")) << err;
  EXPECT_EQ(status().phase, 1);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(Selfcheck, NetplaySwitchesItOffForGood) {
  init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "4"}});
  frames(901);
  ASSERT_EQ(status().phase, 3);
  // Window 1 is recording at this point, so the switch-off also has to release the load freeze and
  // leave no save pending.
  g_netplay = 1;
  frame();
  EXPECT_TRUE(has("tolvane: selfcheck off (netplay active)\n")) << err;
  EXPECT_EQ(psx_selfcheck_enabled(), 0);
  EXPECT_EQ(overlay_loader_load_freeze(), 0);
  EXPECT_EQ(g_psx_savestate_pending, 0u);
  // Netplay ending does not bring the check back: 1000 more frames go well past the 600-frame
  // interval and window_no stays at 1.
  g_netplay = 0;
  frames(1000);
  EXPECT_EQ(psx_selfcheck_enabled(), 0);
  EXPECT_EQ(status().window_no, 1u);
}

// The frames the check records and replays were heard once already: the
// sound output holds them back, and only them.
TEST_F(Selfcheck, ItsReRunFramesHoldTheSoundBack) {
  init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_SPAN", "4"}});
  EXPECT_EQ(spu_output_suppressed(0, 0), 0);
  frames(900);
  int held = 0;
  for (int i = 0; i < 400 && status().phase != 1; i++) {
    frame();
    EXPECT_EQ(spu_output_suppressed(0, 0), psx_selfcheck_resim_active()) << "frame " << i;
    held += psx_selfcheck_resim_active();
  }
  // Without this, the comparison in the loop would also hold if both sides were 0 on every frame.
  EXPECT_GT(held, 0);
  EXPECT_EQ(status().phase, 1) << err;
  EXPECT_EQ(spu_output_suppressed(0, 0), 0);
}

TEST_F(Selfcheck, MasherSequenceIsSeededAndChangesOnlyWithTheBoundary) {
  // The twelve bits add up to 0xFFF0, so a press on bits 0 to 3 fails the test.
  const uint16_t kAll = 16 | 64 | 128 | 32 | 4096 | 8192 | 16384 | 32768 | 1024 | 2048 | 256 | 512;
  auto sequence = [&](const char* seed) {
    init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_MASH", "1"}, {"PSX_RB_SELFCHECK_MASH_SEED", seed}});
    std::vector<uint16_t> words;
    for (int f = 0; f < 200; f++) {
      uint16_t a = 0, b = 0;
      EXPECT_EQ(psx_selfcheck_mash_override(&a), 1);
      // A second read within the same frame has to return the same word; reading must not move the
      // sequence on, or a replay that polls the pad more often would see other input.
      EXPECT_EQ(psx_selfcheck_mash_override(&b), 1);
      EXPECT_EQ(a, b) << "frame " << f;
      // A pressed button is a 0 bit. The cast cuts the inverted int back to 16 bits, so that the
      // count below sees no upper ones.
      const uint16_t pressed = uint16_t(~a);
      EXPECT_EQ(pressed & ~kAll, 0) << std::hex << a;
      EXPECT_LE(__builtin_popcount(pressed), 2) << std::hex << a;
      words.push_back(a);
      frame();
    }
    return words;
  };
  const std::vector<uint16_t> first = sequence("");
  // Read before the next sequence() call, because its init() starts the check anew.
  EXPECT_GT(status().mash_edges, 50u);
  EXPECT_LT(status().mash_edges, 200u);  // presses are held for some frames
  // The seed that the enabled line reports by default, here given in full, must lead to the same
  // 200 words.
  EXPECT_EQ(sequence("12648430"), first);
  EXPECT_NE(sequence("7"), first);

  init({{"PSX_RB_SELFCHECK", "1"}});
  uint16_t w = 0x1234;
  // With the masher off the call returns 0 and leaves the caller's pad word alone.
  EXPECT_EQ(psx_selfcheck_mash_override(&w), 0);
  EXPECT_EQ(w, 0x1234);
}

}  // namespace
