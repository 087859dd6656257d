// The software menu renderer on a full 640 x 480 menu frame (backdrop, panel,
// a page of rows, hint, status line and toast), as the fallback disc menu
// draws it once per host frame. frame_ratio is the render time as a share of
// the 16.683 ms of a 59.94 Hz frame; the target is at most 0.05.
#include "runtime/ui/runtime_ui.h"
#include "runtime/ui/runtime_ui_argb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr double kFrameSeconds = 0.016683;

int get_value(void*, const VelmorRuntimeUiItem* it, int* v) {
    *v = it->min;
    return 1;
}

void BM_MenuFrame640x480(benchmark::State& state) {
    static const char* const kDiscs[] = {"Disc 1", "Disc 2", "Disc 3"};
    std::vector<VelmorRuntimeUiItem> items;
    const char* labels[] = {"Fullscreen", "Volume", "Disc", "Insert disc", "Render thread", "Pause in menu",
                            "Resume",     "Return to launcher", "Quit", "Frame limit", "Vsync", "Scale"};
    for (int i = 0; i < 12; i++) {
        VelmorRuntimeUiItem it{};
        it.key = labels[i];
        it.section = i < 10 ? "Game" : "Game/Advanced";
        it.label = labels[i];
        it.help = "Shown while the row is selected";
        it.kind = uint32_t(i % 4);
        it.max = 100;
        it.min = i % 4 == 2 ? 0 : 50;
        if (it.kind == VELMOR_RUNTIME_UI_CHOICE) {
            it.choices = kDiscs;
            it.choice_count = 3;
        }
        items.push_back(it);
    }
    VelmorRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = "Disc 1 of 3";
    d.items = items.data();
    d.item_count = items.size();
    d.get_value = get_value;
    d.platform = "psx";
    VelmorRuntimeUi* ui = velmor_runtime_ui_create(&d);
    velmor_runtime_ui_open_section(ui, "Game");
    velmor_runtime_ui_set_toast(ui, "Memory card", "Slot 1 saved\nSlot 2 empty");
    std::vector<uint32_t> px(640 * 480, 0xFF10151C);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ui->status_frames = 180;
        velmor_runtime_ui_render_argb8888(ui, px.data(), 640, 480, 640 * 4);
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    velmor_runtime_ui_destroy(ui);
    state.counters["frame_ratio"] = seconds / double(state.iterations()) / kFrameSeconds;
}

BENCHMARK(BM_MenuFrame640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
