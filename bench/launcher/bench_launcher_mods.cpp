// One features-page frame of the Mods view (draw_mod_features between
// NewFrame and Render, ImGui without a GL back end, the launcher's fonts)
// over 1000 features of the scripted mod provider in 40 groups, with the
// selected feature's four options in the detail pane: the page reads the
// whole catalogue through the provider every frame, copies and sorts the
// rows. mod_features_frame_ratio is one frame's CPU time over 16.67 ms
// (goal: at most 0.25).
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>

#include <imgui.h>

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/launcher_theme.h"
#include "tests/launcher/scripted_mod_provider.h"
#include "bench/launcher/bench_frame.h"

namespace {

void BM_ModFeaturesFrame(benchmark::State& state) {
    LauncherTheme theme;
    ImGuiContext* ctx = bench_launcher_context(&theme, true);
    ScriptedModProvider mods;
    for (int i = 0; i < 1000; ++i) {
        const std::string package = "bench.pkg" + std::to_string(i / 10);
        const std::string id = "feature-" + std::to_string(999 - i);
        VelmorLauncherCModFeature& f = mods.add_feature(package.c_str(), id.c_str(), 0, i % 3 == 0).record;
        ScriptedModProvider::copy_text(f.name, ("Feature " + std::to_string((i * 7919) % 1000)).c_str());
        ScriptedModProvider::copy_text(f.group, i % 25 == 0 ? "" : ("Group " + std::to_string(i % 40)).c_str());
        ScriptedModProvider::copy_text(f.description, "A feature of the bench catalogue with a line of text.");
        f.state = i % 17 == 0 ? 1 : 0;
    }
    for (int k = 0; k < 4; ++k) {
        ScriptedModProvider::Option o;
        ScriptedModProvider::copy_text(o.record.id, ("opt" + std::to_string(k)).c_str());
        ScriptedModProvider::copy_text(o.record.label, ("Option " + std::to_string(k)).c_str());
        ScriptedModProvider::copy_text(o.record.value, k == 0 ? "true" : "5");
        o.record.kind = k == 0 ? 0 : 2;
        o.record.max = 10;
        mods.features[0].options.push_back(o);
    }
    mods.features[0].record.option_count = 4;
    std::unique_ptr<LauncherModel> model(new LauncherModel);
    VelmorLauncherCGameInfo gi{};
    gi.title = "Bench";
    gi.platform_name = "PLAYSTATION";
    gi.platform_tag = "psx";
    gi.max_players = 2;
    gi.mods = &mods.table;
    launcher_model_init(model.get(), nullptr, &gi, nullptr);
    model->selected_feature = 0;
    auto frame = [&] {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 620));
        ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_mod_features(model.get(), &theme);
        ImGui::End();
        ImGui::Render();
    };
    state.counters["mod_features_frame_ratio"] = bench_frame_fraction(state, frame, 20, 200);
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_ModFeaturesFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
