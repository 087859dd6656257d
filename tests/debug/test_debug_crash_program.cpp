// The program headless on guest programs, each run in a folder of its own
// (the crash and freeze files go to the working folder at start-up): a fault
// signal, a stop signal and a BREAK without a handler, each with the files
// it leaves and how the process ends.
#include "tests/debug/debug_client.h"
#include "tests/debug/program_spawn.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>


namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using namespace program_spawn;

std::vector<fs::path> dumps_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0 &&
            e.path().extension() == ".json")
            out.push_back(e.path());
    return out;
}

bool have_guest(const std::string& exe) { return fs::exists(exe); }

// A fault signal from outside: the report names the fault with the guest
// and host state, and the process dies by that signal. The heartbeat ran
// before it, with a growing frame count.
TEST(CrashProgram, KillSegvLeavesAFaultReportAndTheProcessDiesByTheSignal) {
    const std::string exe = kestrova_testdata("guest/screen_bw.exe");
    if (!have_guest(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path dir = fresh_dir("segv");
    pid_t pid = spawn_program(dir, exe, {}, {});
    ASSERT_GT(pid, 0);
    json hb = wait_json(dir / "psx_freeze_heartbeat.json", [](const json& j) { return j["frame_count"] > 5; });
    ASSERT_FALSE(hb.is_discarded()) << slurp(dir / "out.txt");
    const uint64_t first = hb["frame_count"].get<uint64_t>();
    json later = wait_json(dir / "psx_freeze_heartbeat.json",
                           [&](const json& j) { return j["frame_count"].get<uint64_t>() > first; });
    ASSERT_FALSE(later.is_discarded());
    EXPECT_EQ(later["backend"], "psx-runtime");
    EXPECT_TRUE(later["fatal"].is_null());
    EXPECT_GE(later["ring"].size(), 1u);
    kill(pid, SIGSEGV);
    const int status = wait_status(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << slurp(dir / "out.txt");
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    json r = json::parse(slurp(dir / "psx_last_run_report.json"), nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << slurp(dir / "psx_last_run_report.json");
    EXPECT_EQ(r["reason"], "seh");
    EXPECT_EQ(r["seh"]["code"], "0xC0000005");
    // The module holding the interrupted instruction: a signal from outside
    // can land on any thread, in the program or inside a library it calls.
    EXPECT_FALSE(r["seh"]["module"].get<std::string>().empty()) << r["seh"].dump();
    EXPECT_GT(r["seh"]["thread_id"].get<uint64_t>(), 0u);
    ASSERT_TRUE(r["cpu"].is_object());
    EXPECT_EQ(r["cpu"]["gpr"].size(), 32u);
    EXPECT_EQ(r["ram_peeks"]["ra"]["len"], 64);
    EXPECT_EQ(r["ram_peeks"]["scratchpad"]["len"], 1024);
    ASSERT_TRUE(r["native_stack"].is_object());
    EXPECT_GT(r["native_stack"]["total_frames"].get<uint64_t>(), 0u);
    EXPECT_TRUE(r["dirty_block_tail"].is_object());
    fs::remove_all(dir);
}

// A stop signal ends the session in order: status 0 and the normal exit's
// report with the signal as its origin. With a link at the report's name
// the link and what it points to stay as they were.
TEST(CrashProgram, SigtermEndsWithStatusZeroAndAnAtexitReportLeavingALinkAlone) {
    const std::string exe = kestrova_testdata("guest/screen_bw.exe");
    if (!have_guest(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path dir = fresh_dir("term");
    fs::path linked = fresh_dir("term_link");
    {
        std::ofstream(linked / "victim.txt") << "untouched";
    }
    for (bool with_link : {false, true}) {
        if (with_link) {
            fs::remove(dir / "psx_last_run_report.json");
            fs::create_symlink(linked / "victim.txt", dir / "psx_last_run_report.json");
        }
        fs::remove(dir / "psx_freeze_heartbeat.json");
        pid_t pid = spawn_program(dir, exe, {}, {});
        ASSERT_GT(pid, 0);
        ASSERT_FALSE(
            wait_json(dir / "psx_freeze_heartbeat.json", [](const json& j) { return j["frame_count"] > 5; })
                .is_discarded());
        kill(pid, SIGTERM);
        const int status = wait_status(pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(dir / "out.txt");
        if (!with_link) {
            json r = json::parse(slurp(dir / "psx_last_run_report.json"), nullptr, false);
            ASSERT_FALSE(r.is_discarded());
            EXPECT_EQ(r["reason"], "atexit");
            EXPECT_EQ(r["exit_origin"], "signal_sigterm");
            EXPECT_TRUE(r.find("seh") == r.end());
        } else {
            EXPECT_TRUE(fs::is_symlink(dir / "psx_last_run_report.json"));
            EXPECT_EQ(slurp(linked / "victim.txt"), "untouched");
            EXPECT_EQ(std::distance(fs::directory_iterator(linked), fs::directory_iterator{}), 1);
        }
    }
    fs::remove_all(dir);
    fs::remove_all(linked);
}

// A BREAK with no handler halts the guest: the report names it, one fatal
// freeze dump is written, the server answers (freeze_check with its keys in
// order), the heartbeat shows the fatal reason, and quit (or a stop signal)
// ends the process with a non-zero status and no second report.
TEST(CrashProgram, ABreakHaltsKeepsServingAndQuitOrSigtermEndsNonZeroWithoutASecondReport) {
    const std::string exe = kestrova_testdata("guest/bios_trap.exe");
    if (!have_guest(exe)) GTEST_SKIP() << "guest toolchain not installed";
    for (bool by_quit : {true, false}) {
        SCOPED_TRACE(by_quit ? "quit" : "SIGTERM");
        const int port = debug_free_port();
        ASSERT_NE(port, 0);
        fs::path dir = fresh_dir("break");
        pid_t pid = spawn_program(dir, exe, {"--debug-port", std::to_string(port)}, {"PSX_DEBUG_SERVER=1"});
        ASSERT_GT(pid, 0);
        json r = wait_json(dir / "psx_last_run_report.json", [](const json& j) {
            return j["reason"].get<std::string>().find("BREAK") != std::string::npos && j["native_stack"].is_object();
        });
        ASSERT_FALSE(r.is_discarded()) << slurp(dir / "out.txt");
        const std::string report = slurp(dir / "psx_last_run_report.json");
        json hb = wait_json(dir / "psx_freeze_heartbeat.json", [](const json& j) { return j["fatal"].is_string(); });
        ASSERT_FALSE(hb.is_discarded());
        EXPECT_NE(hb["fatal"].get<std::string>().find("BREAK"), std::string::npos);
        test_wait::until([&] { return !dumps_in(dir).empty(); }, std::chrono::milliseconds(20));
        const std::vector<fs::path> dumps = dumps_in(dir);
        ASSERT_EQ(dumps.size(), 1u);
        json d = json::parse(slurp(dumps[0]), nullptr, false);
        ASSERT_FALSE(d.is_discarded());
        EXPECT_EQ(d["wedge_kind"], 4);
        EXPECT_EQ(d["wedge_kind_name"], "fatal");
        EXPECT_EQ(d["main_stack"].size(), 0u);
        EXPECT_TRUE(d["fn_entry"].is_array());

        if (by_quit) {
            const std::string line = debug_exchange(port, "{\"id\":5,\"cmd\":\"freeze_check\",\"window\":99999}\n");
            ordered_json fc = ordered_json::parse(line.substr(0, line.find('\n')), nullptr, false);
            ASSERT_FALSE(fc.is_discarded()) << line;
            const std::vector<std::string> want = {
                "id", "ok", "current_func", "last_store_pc", "total_checks", "dispatch_count", "in_exception",
                "post_exception_cooldown", "exception_entries", "exception_reentry_blocks", "sio_irq_pending",
                "sio_irq_countdown", "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask",
                "async_rfe_resume_pc", "dirty_safe_resume_pc", "async_rfe_set", "async_rfe_fire", "reach_dirty",
                "reach_traps", "reach_async", "dirty_ram_blocks", "dirty_ram_insns", "dirty_ram_aborts",
                "dirty_ram_guard_yields", "slice_fired", "slice_irq_taken", "slice_block", "slice_first_pc",
                "slice_first_insn", "slice_committed", "slice_istat", "slice_imask", "slice_sr",
                "slice_entry_deliverable", "fn_entry_total", "sio_irq_total", "sio_byte_seq", "mc_max_state",
                "mc_aborts", "mc_read_done", "tx_writes", "psx_cycle_count", "frame_count", "paused", "step_count",
                "run_to", "client_connected", "window", "recent_func_min", "recent_func_max", "recent_total",
                "pczero_count", "pczero_addr", "pczero_ra", "pczero_in_exc", "pczero_async_rfe",
                "pczero_dirty_safe", "nestgate_depth", "nestgate_rfepend", "nestgate_escreason", "nestgate_iec",
                "hist"};
            std::vector<std::string> got;
            for (auto it = fc.begin(); it != fc.end(); ++it) got.push_back(it.key());
            EXPECT_EQ(got, want);
            EXPECT_EQ(fc["window"], 65536);  // clamped
            EXPECT_GT(fc["dirty_ram_insns"].get<uint64_t>(), 0u);
            json q = debug_ask(port, "{\"id\":6,\"cmd\":\"quit\"}");
            EXPECT_EQ(q["ok"], true);
        } else {
            kill(pid, SIGTERM);
        }
        const int status = wait_status(pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_EQ(slurp(dir / "psx_last_run_report.json"), report);
        EXPECT_EQ(dumps_in(dir).size(), 1u);
        fs::remove_all(dir);
    }
}

}  // namespace
