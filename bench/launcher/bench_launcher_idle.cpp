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
#include <ctime>
#include <memory>
#include <thread>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_run.h"
#include "launcher/velmor_launcher_c.h"
#include "runtime/platform/sdl3_layer.h"
#include "bench/launcher/bench_display.h"

namespace {

// Every thread's processor time, the software OpenGL's included.
double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_IdleDashboard(benchmark::State& state) {
    if (!bench_use_own_display(state)) return;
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
        launcher_set_screens(launcher_backend_run);
        velmor_launcher_run_window("bench", s.get(), &gi, nullptr, nullptr, nullptr, 0);
        watch.join();
        share = measured;
    }
    state.counters["idle_share"] = share;
}
BENCHMARK(BM_IdleDashboard)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
