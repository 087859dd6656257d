// What the launcher's frame benches share: the thread's CPU clock, one
// launcher frame, and an ImGui context without a GL back end on the
// PlayStation theme with the launcher's fonts (the symbol face too when
// `symbols` is set).
#pragma once

#include <ctime>

#include <benchmark/benchmark.h>

#include <imgui.h>

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/launcher_theme.h"

inline double bench_thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline ImGuiContext* bench_launcher_context(LauncherTheme* theme, bool symbols) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    launcher_theme_by_name(theme, "psx");
    g_th = theme;
    const std::string text = launcher_font_path("assets/fonts/LatoLatin-Regular.ttf", "Lato:style=Regular", nullptr);
    const std::string sym =
        symbols ? launcher_font_path("assets/fonts/NotoSansSymbols2-Regular.ttf", "Noto Sans Symbols2", nullptr) : "";
    apply_scale(theme, 1.0f, text.c_str(), "", sym.c_str(), "");
    return ctx;
}

// One whole launcher frame of `model` through the view dispatcher, on a
// display of width x height at 60 Hz.
inline void bench_ui_frame(LauncherModel* model, const LauncherTheme* theme, float width, float height) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    draw_ui(model, theme, width);
    ImGui::Render();
}

// Runs `frame` `warm` times, then `per_iteration` times an iteration, and
// answers one frame's CPU time over a 60 Hz frame.
template <class Frame>
double bench_frame_fraction(benchmark::State& state, Frame&& frame, int warm, int per_iteration) {
    for (int i = 0; i < warm; ++i) frame();
    double cpu = 0;
    long frames = 0;
    for (auto _ : state) {
        const double t0 = bench_thread_cpu_seconds();
        for (int i = 0; i < per_iteration; ++i) frame();
        cpu += bench_thread_cpu_seconds() - t0;
        frames += per_iteration;
    }
    return frames ? cpu / double(frames) / 0.016667 : 0.0;
}
