// The cost of the crash and freeze files: one last-run report (built and
// written with its rename and disk sync) and one freeze dump, each as a share
// of the freeze heartbeat's 100 ms tick (tick_share). The trace rings are
// empty here (no server runs), so the dump's figure is its fixed part: the
// header, the heartbeat ring and the CPU section.
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/crash_trace.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/freeze_heartbeat.h"
#include "runtime/platform/platform_file.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

constexpr double kTickSeconds = 0.100;
namespace fs = std::filesystem;

struct Folder {
    fs::path dir;
    Folder() {
        dir = fs::temp_directory_path() / ("kestrova_bench_crash_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        psx_crash_set_output_dir_for_test(plat_dir_open(dir.string().c_str()));
        static CPUState ctx{};
        memory_init(nullptr);
        debug_cpu_ptr = &ctx;
    }
    ~Folder() {
        psx_crash_set_output_dir_for_test(-1);
        fs::remove_all(dir);
    }
};

template <typename F>
void measure(benchmark::State& state, F&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["tick_share"] = seconds / double(state.iterations()) / kTickSeconds;
}

void BM_LastRunReportWritten(benchmark::State& state) {
    Folder f;
    measure(state, [] { psx_crash_report_build("bench", 1); });
    state.counters["bytes"] = double(psx_crash_report_length());
}

void BM_LastRunReportBuiltOnly(benchmark::State& state) {
    Folder f;
    measure(state, [] { psx_crash_report_build("bench", 0); });
}

void BM_FreezeDumpWritten(benchmark::State& state) {
    Folder f;
    measure(state, [] { benchmark::DoNotOptimize(freeze_dump_write(kWedgeSlowFrames)); });
}

BENCHMARK(BM_LastRunReportWritten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LastRunReportBuiltOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreezeDumpWritten)->Unit(benchmark::kMicrosecond);

}  // namespace
