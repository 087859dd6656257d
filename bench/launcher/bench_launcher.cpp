// The launcher's start: from entering velmor_launcher_run_window to the
// first present of its window (on the bench's own Xvfb, screens that draw
// nothing and present once). first_present_fraction is that time as a
// fraction of one second; the goal is at most 0.25.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_run.h"
#include "tests/xvfb_display.h"

namespace {
std::chrono::steady_clock::time_point g_presented;
}

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme*) {
    launcher_platform_present(platform);
    g_presented = std::chrono::steady_clock::now();
    model->exit_action = kLauncherExitQuit;
    return kLauncherExitQuit;
}

namespace {

void BM_EntryToFirstPresent(benchmark::State& state) {
    static Xvfb x;
    if (x.display.empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        std::unique_ptr<VelmorLauncherCSettings> s(new VelmorLauncherCSettings{});
        VelmorLauncherCGameInfo gi{};
        gi.platform_name = "PLAYSTATION";
        gi.platform_tag = "psx";
        const auto entry = std::chrono::steady_clock::now();
        velmor_launcher_run_window("bench", s.get(), &gi, nullptr, nullptr, nullptr, 0);
        total += std::chrono::duration<double>(g_presented - entry).count();
        ++runs;
    }
    state.counters["first_present_fraction"] = runs ? total / runs : 0.0;
}
BENCHMARK(BM_EntryToFirstPresent)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
