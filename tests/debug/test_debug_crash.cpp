// Crash module and freeze heartbeat in process: the wedge classifier and the
// dump policy as tables, the pause reset of the ring, the report's link
// guard, and a child whose report writer faults inside its own stack walk.
#include "runtime/core/core_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/crash_trace.h"
#include "runtime/debug/freeze_heartbeat.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_time.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

fs::path fresh_dir(const char* tag) {
    fs::path d = fs::temp_directory_path() / (std::string("kestrova_") + tag + "_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(plat_time_ns()));
    fs::create_directories(d);
    return d;
}

// A window of 20 samples: frames advance by df per sample, re-entry blocks
// by dre, and the spin fields move unless still is set.
std::vector<FreezeHbSample> window(uint64_t df, uint64_t dre, bool still) {
    std::vector<FreezeHbSample> w(kFreezeClassifyWindow);
    for (int i = 0; i < kFreezeClassifyWindow; ++i) {
        FreezeHbSample& s = w[size_t(i)];
        s = FreezeHbSample{};
        s.frame = 100 + df * uint64_t(i);
        s.exc_reentry = 5 + dre * uint64_t(i);
        s.dirty_insns = still ? 7 : 7 + uint64_t(i);
        s.cur_fn = 0x80010000u;
        s.store_pc = 0x80010040u;
        s.gcp_total = 1000 + 50 * uint64_t(i);
    }
    return w;
}

struct ProbeAnswers {
    int diversity;
    int mdec;
    int asked;
};
FreezeClassifyProbes probes_for(ProbeAnswers* a) {
    return FreezeClassifyProbes{[](uint64_t, uint64_t, void* c) {
                                    ++static_cast<ProbeAnswers*>(c)->asked;
                                    return static_cast<ProbeAnswers*>(c)->diversity;
                                },
                                [](uint32_t, void* c) {
                                    ++static_cast<ProbeAnswers*>(c)->asked;
                                    return static_cast<ProbeAnswers*>(c)->mdec;
                                },
                                a};
}

TEST(FreezeClassifier, KindsFromTheNewestTwentySamples) {
    // Frames per sample over 19 steps: 0 → F 0; 1 → F 19; a re-entry storm is
    // more than 20,000 blocks per frame.
    struct Case {
        const char* name;
        uint64_t df, dre;
        bool still;
        int diversity, mdec;
        int want;
        bool probes_asked;
    } cases[] = {
        {"no frame advanced", 0, 0, true, 0, 0, kWedgeHardFreeze, false},
        {"re-entry storm", 1, 20001, false, 0, 0, kWedgeReentryStorm, false},
        {"exactly 20,000 per frame is no storm", 1, 20000, false, 0, 0, kWedgeNone, false},
        {"spin: nothing moves over 19 frames", 1, 0, true, 3, 0, kWedgeSpinFreeze, true},
        {"spin but 9 functions sampled", 1, 0, true, 9, 0, kWedgeNone, true},
        {"spin with exactly 8 functions", 1, 0, true, 8, 0, kWedgeSpinFreeze, true},
        {"spin while the MDEC decodes", 1, 0, true, 0, 1, kWedgeNone, true},
        {"running normally", 1, 0, false, 0, 0, kWedgeNone, false},
    };
    for (const Case& c : cases) {
        ProbeAnswers a{c.diversity, c.mdec, 0};
        FreezeClassifyProbes p = probes_for(&a);
        std::vector<FreezeHbSample> w = window(c.df, c.dre, c.still);
        EXPECT_EQ(freeze_wedge_classify(w.data(), int(w.size()), &p), c.want) << c.name;
        EXPECT_EQ(a.asked > 0, c.probes_asked) << c.name;
    }
    // Slow frames: 9 frames over the window.
    std::vector<FreezeHbSample> slow = window(0, 0, false);
    for (int i = 0; i < kFreezeClassifyWindow; ++i) slow[size_t(i)].frame = 100 + uint64_t(i) / 2;
    EXPECT_EQ(freeze_wedge_classify(slow.data(), int(slow.size()), nullptr), kWedgeSlowFrames);
    // Fewer than 20 samples say nothing; a longer ring uses its newest 20.
    std::vector<FreezeHbSample> w = window(0, 0, true);
    EXPECT_EQ(freeze_wedge_classify(w.data(), kFreezeClassifyWindow - 1, nullptr), kWedgeNone);
    std::vector<FreezeHbSample> longer = window(0, 0, true);
    longer.insert(longer.begin(), 5, FreezeHbSample{});
    EXPECT_EQ(freeze_wedge_classify(longer.data(), int(longer.size()), nullptr), kWedgeHardFreeze);
    EXPECT_STREQ(freeze_wedge_kind_name(kWedgeSpinFreeze), "spin_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(9), "unknown");
}

TEST(FreezeDumpPolicy, EpisodesLatchesSuppressionAndFailures) {
    // One step: the kind observed, the dump result when granted (1 ok, 0 failed).
    struct Step {
        int kind;
        int ok;
        int want_granted;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int written, failed, suppressed, hard_latch, other_latch;
    };
    std::vector<Step> quiet19(19, Step{0, 1, 0}), quiet20(20, Step{0, 1, 0});
    auto cat = [](std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"first hard freeze is granted, the episode holds the rest", {{1, 1, 1}, {1, 1, 0}, {3, 1, 0}}, 1, 0, 0, 1, 0},
        {"a second hard freeze after a written one is suppressed",
         cat(cat({{1, 1, 1}}, quiet20), {{1, 1, 0}}), 1, 0, 1, 1, 0},
        {"19 quiet ticks do not end the episode", cat(cat({{1, 1, 1}}, quiet19), {{1, 1, 0}}), 1, 0, 0, 1, 0},
        {"escalation to a hard freeze inside an episode", {{3, 1, 3}, {5, 1, 0}, {1, 1, 1}}, 2, 0, 0, 1, 1},
        {"the other class latches after one dump", cat(cat({{2, 1, 2}}, quiet20), {{5, 1, 0}}), 1, 0, 1, 0, 1},
        {"a failure ends the episode; the third failure latches",
         {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 1, 0}}, 0, 3, 1, 1, 0},
        {"fatal kind 4 is ignored", {{4, 1, 0}, {4, 1, 0}}, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FreezeDumpPolicy p{};
        int i = 0;
        for (const Step& s : c.steps) {
            int g = freeze_dump_policy_observe(&p, s.kind, 0);
            EXPECT_EQ(g, s.want_granted) << c.name << " step " << i;
            if (g) freeze_dump_policy_record_result(&p, g, s.ok);
            ++i;
        }
        EXPECT_EQ(p.dumps_written, c.written) << c.name;
        EXPECT_EQ(p.dumps_failed, c.failed) << c.name;
        EXPECT_EQ(p.suppressed, c.suppressed) << c.name;
        EXPECT_EQ(p.hard_latch, c.hard_latch) << c.name;
        EXPECT_EQ(p.other_latch, c.other_latch) << c.name;
    }
    // After a fatal event nothing is granted or counted.
    FreezeDumpPolicy p{};
    EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeHardFreeze, 1), 0);
    EXPECT_EQ(p.episode_active, 0);
    EXPECT_EQ(p.suppressed, 0);
}

// Pausing empties the ring listing and the last kind; the heartbeat file
// keeps being replaced and parses.
TEST(FreezeHeartbeat, PauseResetsTheRingAndTheFileStaysValid) {
    fs::path dir = fresh_dir("hb");
    psx_crash_set_output_dir_for_test(plat_dir_open(dir.string().c_str()));
    freeze_heartbeat_reset_for_test();
    for (int i = 0; i < 25; ++i) freeze_heartbeat_tick();
    EXPECT_EQ(freeze_heartbeat_ring_count(), 25);
    // No frame advanced over 20 samples: a hard freeze, whose dump was written.
    EXPECT_EQ(freeze_heartbeat_last_kind(), kWedgeHardFreeze);
    EXPECT_EQ(freeze_heartbeat_policy().dumps_written, 1);
    int dumps = 0;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) {
            ++dumps;
            json d = json::parse(slurp(e.path()), nullptr, false);
            ASSERT_FALSE(d.is_discarded()) << e.path();
            EXPECT_EQ(d["wedge_kind"], 1);
            EXPECT_EQ(d["wedge_kind_name"], "hard_freeze");
            EXPECT_TRUE(d["main_stack"].is_array());
        }
    EXPECT_EQ(dumps, 1);
    json hb = json::parse(slurp(dir / "psx_freeze_heartbeat.json"), nullptr, false);
    ASSERT_FALSE(hb.is_discarded());
    EXPECT_EQ(hb["ring"].size(), 25u);
    EXPECT_EQ(hb["automatic_freeze_dumps"], 1);
    EXPECT_EQ(hb["automatic_freeze_dump_limit"], 2);
    EXPECT_TRUE(hb["fatal"].is_null());
    EXPECT_EQ(hb["scratchpad"].get<std::string>().size(), 2048u);

    freeze_heartbeat_set_paused(1);
    freeze_heartbeat_tick();
    EXPECT_EQ(freeze_heartbeat_ring_count(), 0);
    EXPECT_EQ(freeze_heartbeat_last_kind(), 0);
    hb = json::parse(slurp(dir / "psx_freeze_heartbeat.json"), nullptr, false);
    ASSERT_FALSE(hb.is_discarded());
    EXPECT_EQ(hb["ring"].size(), 0u);
    freeze_heartbeat_set_paused(0);
    freeze_heartbeat_tick();
    EXPECT_EQ(freeze_heartbeat_ring_count(), 1);
    psx_crash_set_output_dir_for_test(-1);
    fs::remove_all(dir);
}

// A name taken by a link or a folder is left alone; a regular file is replaced.
TEST(CrashReport, ALinkAtTheReportNameIsLeftAlone) {
    fs::path dir = fresh_dir("link");
    {
        std::ofstream(dir / "elsewhere.txt") << "keep me";
    }
    fs::create_symlink(dir / "elsewhere.txt", dir / "psx_last_run_report.json");
    psx_crash_set_output_dir_for_test(plat_dir_open(dir.string().c_str()));
    psx_crash_report_build("link test", 1);
    EXPECT_TRUE(fs::is_symlink(dir / "psx_last_run_report.json"));
    EXPECT_EQ(slurp(dir / "elsewhere.txt"), "keep me");
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir)) (void)e, ++entries;
    EXPECT_EQ(entries, 2);  // no temporary file left behind

    fs::remove(dir / "psx_last_run_report.json");
    psx_crash_report_build("plain \"file\"", 1);
    json r = json::parse(slurp(dir / "psx_last_run_report.json"), nullptr, false);
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["reason"], "plain \"file\"");
    EXPECT_TRUE(r["cpu"].is_null());  // no guest context registered
    EXPECT_TRUE(r["native_stack"].is_object());
    EXPECT_EQ(r["ram_peeks"]["jal_target"]["len"], 0);
    psx_crash_set_output_dir_for_test(-1);
    fs::remove_all(dir);
}

// The peeks around ra: 64 bytes from ra - 32 (from ra itself below 32), and
// the target of a J or JAL at ra - 8, else the empty placeholder.
TEST(CrashReport, RamPeeksFollowTheReturnAddressAndTheJumpBeforeIt) {
    memory_init(nullptr);
    static CPUState ctx{};
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t jal = (3u << 26) | ((0x80020040u >> 2) & 0x03FFFFFFu);
    std::memcpy(ram + 0x10100, &jal, 4);
    struct Case {
        uint32_t ra;
        const char* ra_addr;
        const char* jal_addr;
        int jal_len;
    } cases[] = {
        {4, "0x00000004", "0x00000000", 0},
        {0x80010108u, "0x800100E8", "0x80020040", 64},
        {0x8001010Bu, "0x800100E8", "0x80020040", 64},  // the low bits are cleared
        {0x80010200u, "0x800101E0", "0x00000000", 0},
    };
    fs::path dir = fresh_dir("peeks");
    psx_crash_set_output_dir_for_test(plat_dir_open(dir.string().c_str()));
    debug_cpu_ptr = &ctx;
    for (const Case& c : cases) {
        ctx.r[31] = c.ra;
        psx_crash_report_build("peeks", 1);
        json r = json::parse(slurp(dir / "psx_last_run_report.json"), nullptr, false);
        ASSERT_FALSE(r.is_discarded());
        EXPECT_EQ(r["ram_peeks"]["ra"]["addr"], c.ra_addr) << c.ra;
        EXPECT_EQ(r["ram_peeks"]["ra"]["len"], 64) << c.ra;
        EXPECT_EQ(r["ram_peeks"]["jal_target"]["addr"], c.jal_addr) << c.ra;
        EXPECT_EQ(r["ram_peeks"]["jal_target"]["len"], c.jal_len) << c.ra;
    }
    json r = json::parse(slurp(dir / "psx_last_run_report.json"), nullptr, false);
    EXPECT_EQ(r["ram_peeks"]["ra"]["hex"].get<std::string>().substr(64, 8), "00000000");
    debug_cpu_ptr = nullptr;
    psx_crash_set_output_dir_for_test(-1);
    fs::remove_all(dir);
}

// The child's report writer faults while it walks the stack: the handler is
// not entered again (the nested SIGSEGV ends the child by its default
// action), and the first file (with "native_stack": null) stays.
TEST(CrashReport, AFaultInsideTheStackWalkEndsTheChildOnceKeepingTheFirstFile) {
    fs::path dir = fresh_dir("walk");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        psx_crash_set_output_dir_for_test(plat_dir_open(dir.string().c_str()));
        psx_crash_trace_install_handlers();
        psx_crash_test_fault_in_walk(1);
        raise(SIGBUS);
        _exit(3);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    json r = json::parse(slurp(dir / "psx_last_run_report.json"), nullptr, false);
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["reason"], "seh");
    EXPECT_TRUE(r["seh"].is_object());
    EXPECT_TRUE(r["native_stack"].is_null());
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir)) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
    fs::remove_all(dir);
}

// An abort: the report carries "signal_6" without a fault section and the
// child ends by SIGABRT.
TEST(CrashReport, AnAbortWritesItsSignalReportAndEndsByTheSignal) {
    fs::path dir = fresh_dir("abort");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        psx_crash_set_output_dir_for_test(plat_dir_open(dir.string().c_str()));
        psx_crash_trace_install_handlers();
        abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    json r = json::parse(slurp(dir / "psx_last_run_report.json"), nullptr, false);
    ASSERT_FALSE(r.is_discarded());
    EXPECT_EQ(r["reason"], "signal_6");
    EXPECT_TRUE(r.find("seh") == r.end());
    EXPECT_TRUE(r["native_stack"].is_object());
    fs::remove_all(dir);
}

}  // namespace
