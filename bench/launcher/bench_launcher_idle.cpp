// The launcher left alone on its dashboard: the real screens and frame loop
// in a window of the bench's own Xvfb, nobody touching it. idle_share is
// the process's processor time (every thread: the software OpenGL's too)
// over the wall time of 10 s measured after the first 2 s, as a share of
// one processor (goal: under 0.05).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <unistd.h>

#include "launcher/launcher_run.h"
#include "launcher/velmor_launcher_c.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/xvfb_display.h"

namespace {

double process_cpu_seconds() {
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return 0;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields 14 and 15 (user and system time) follow the command name,
    // which ends at the last ')'.
    const char* p = std::strrchr(buf, ')');
    unsigned long long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void BM_IdleDashboard(benchmark::State& state) {
    static Xvfb x;
    if (x.display.empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    double share = 0;
    for (auto _ : state) {
        std::atomic<double> measured{0};
        std::thread watch([&measured] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = process_cpu_seconds();
            std::this_thread::sleep_for(std::chrono::seconds(10));
            const double c1 = process_cpu_seconds();
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            measured = wall > 0 ? (c1 - c0) / wall : 0;
            sdl3::Event quit;
            quit.type = sdl3::kEventQuit;
            sdl3::PushEvent(quit);
        });
        std::unique_ptr<VelmorLauncherCSettings> s(new VelmorLauncherCSettings{});
        VelmorLauncherCGameInfo gi{};
        gi.platform_name = "PLAYSTATION";
        gi.platform_tag = "psx";
        velmor_launcher_run_window("bench", s.get(), &gi, nullptr, nullptr, nullptr, 0);
        watch.join();
        share = measured;
    }
    state.counters["idle_share"] = share;
}
BENCHMARK(BM_IdleDashboard)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
