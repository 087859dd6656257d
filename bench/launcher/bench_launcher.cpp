// The settings view measures every label of each cycling row every frame
// (launcher_model_each_cycle_label, on a private copy of the whole model),
// so one walk has to be small against a frame. label_walk_frame_share is one
// walk over the window sizes (four formatted labels) as a share of a
// 16.67 ms frame; the goal is at most 0.005.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

void BM_LabelWalkWindowSizes(benchmark::State& state) {
    static const char* const labels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    static const char* const ids[] = {"software", "opengl", "vulkan"};
    VelmorLauncherCGameInfo g{};
    g.title = "Kestrova";
    g.platform_name = "PLAYSTATION";
    g.has_window_size = 1;
    g.has_renderer_choice = 1;
    g.renderer_labels = labels;
    g.renderer_ids = ids;
    g.renderer_count = 3;
    VelmorLauncherCSettings s{};
    s.window_width = 1280;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &s, &g, nullptr);
    size_t widest = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int n = launcher_model_each_cycle_label(
            model.get(), launcher_model_cycle_window_size, launcher_model_window_size_label,
            [](const char* label, void* user) {
                size_t& w = *static_cast<size_t*>(user);
                for (size_t len = 0; label[len]; ++len) w = len > w ? len : w;
            },
            &widest);
        if (n != 4) state.SkipWithError("the walk did not list four sizes");
        benchmark::DoNotOptimize(widest);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["label_walk_frame_share"] = seconds / double(state.iterations()) / kFrameSeconds;
}
BENCHMARK(BM_LabelWalkWindowSizes)->Unit(benchmark::kMicrosecond);

}  // namespace
