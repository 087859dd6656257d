// The launcher's start: from entering velmor_launcher_run_window to the
// first present of its window (on the bench's own Xvfb, screens that draw
// nothing and present once). first_present_fraction is that time as a
// fraction of one second; the goal is at most 0.25.
//
// The chat panel's emoji: the display form of 100 chat lines with eight
// emoji each, once every sequence has been rendered, as a fraction of one
// 60 Hz frame (16.67 ms): chat_display_frame_fraction, goal at most 0.02
// (one hash look-up per emoji per frame).
//
// One dashboard frame (draw_ui between NewFrame and Render, ImGui without a
// GL back end, the launcher's fonts): dashboard_frame_ratio is its CPU time
// over 16.67 ms (goal: at most 0.05); rss_growth is the resident memory
// after 3000 such frames over the one after 100 warm-up frames, less one
// (goal: under 0.01).
//
// One frame's PlayStation pad sync with 8 connected pads serving 8 players
// (multitap on) against a temporary input.ini: pad_sync_frame_fraction is
// that time as a fraction of a 16.67 ms frame (goal: at most 0.005), and
// files_written counts the rewrites of input.ini while nothing changed
// (goal: 0).
//
// The built-in file browser over a folder of 5000 files (listed, filtered
// and sorted again every frame, as the browser does): browser_frame_ratio is
// one frame's CPU time over 16.67 ms (goal: at most 0.2).
//
// One Settings-view frame (draw_ui on the Settings view, ImGui without a GL
// back end) with every display and audio row offered, each cycling button
// walking its labels for its width: settings_frame_ratio is its CPU time
// over 16.67 ms (goal: at most 0.1).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <imgui.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_pad_sources.h"

#include "launcher/launcher_backend.h"
#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/launcher_theme.h"
#include "bench/launcher/bench_frame.h"
#include "bench/launcher/bench_display.h"

namespace {
std::chrono::steady_clock::time_point g_presented;
}

// The stand-in frame loop waits for nothing, so a screen asking for a frame
// soon has nothing to shorten.
void launcher_frame_wake_in(int) {}

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme*) {
    launcher_platform_present(platform);
    g_presented = std::chrono::steady_clock::now();
    model->exit_action = kLauncherExitQuit;
    return kLauncherExitQuit;
}

namespace {

void BM_EntryToFirstPresent(benchmark::State& state) {
    if (!bench_use_own_display(state)) return;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        std::unique_ptr<VelmorLauncherCSettings> s(new VelmorLauncherCSettings{});
        VelmorLauncherCGameInfo gi{};
        gi.platform_name = "PLAYSTATION";
        gi.platform_tag = "psx";
        launcher_set_screens(launcher_backend_run);
        const auto entry = std::chrono::steady_clock::now();
        velmor_launcher_run_window("bench", s.get(), &gi, nullptr, nullptr, nullptr, 0);
        total += std::chrono::duration<double>(g_presented - entry).count();
        ++runs;
    }
    state.counters["first_present_fraction"] = runs ? total / runs : 0.0;
}
BENCHMARK(BM_EntryToFirstPresent)->Iterations(5)->Unit(benchmark::kMillisecond);

std::string utf8(uint32_t cp) {
    std::string s;
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
    return s;
}

void BM_ChatDisplayForm(benchmark::State& state) {
    // 100 lines of chat, each with eight faces among its words; 64 distinct
    // sequences in all, rendered on the first pass at the launcher's size.
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        std::string l = "player" + std::to_string(i) + ": ";
        for (int k = 0; k < 8; ++k) l += "gg " + utf8(0x1F600 + uint32_t((i * 8 + k) % 64)) + " ";
        lines.push_back(l);
    }
    emoji_set_pixel_size(18);
    char out[512];
    for (const std::string& l : lines) emoji_display(l.c_str(), out, sizeof out);
    if (emoji_sprite_count() == 0) {
        state.SkipWithError("no colour emoji font (tools/setup.sh installs fonts-noto-color-emoji)");
        return;
    }
    double total = 0;
    long frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        size_t n = 0;
        for (const std::string& l : lines) n += emoji_display(l.c_str(), out, sizeof out);
        benchmark::DoNotOptimize(n);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++frames;
    }
    state.counters["chat_display_frame_fraction"] = frames ? total / frames / 0.01667 : 0.0;
    emoji_sprites_reset();
}
BENCHMARK(BM_ChatDisplayForm)->Unit(benchmark::kMicrosecond);
double thread_cpu_seconds() { return bench_thread_cpu_seconds(); }

long resident_pages() {
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return resident;
}

void BM_DashboardFrame(benchmark::State& state) {
    LauncherTheme theme;
    ImGuiContext* ctx = bench_launcher_context(&theme, true);
    std::unique_ptr<LauncherModel> model(new LauncherModel);
    VelmorLauncherCGameInfo gi{};
    gi.title = "Bench";
    gi.platform_name = "PLAYSTATION";
    gi.platform_tag = "psx";
    gi.max_players = 2;
    launcher_model_init(model.get(), nullptr, &gi, nullptr);
    auto frame = [&] { bench_ui_frame(model.get(), &theme, 1280, 720); };
    for (int i = 0; i < 100; ++i) frame();
    const long before = resident_pages();
    double cpu = 0;
    long frames = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        for (int i = 0; i < 3000; ++i) frame();
        cpu += thread_cpu_seconds() - t0;
        frames += 3000;
    }
    const long after = resident_pages();
    state.counters["dashboard_frame_ratio"] = frames ? cpu / double(frames) / 0.016667 : 0.0;
    state.counters["rss_growth"] = before > 0 ? double(after - before) / double(before) : 0.0;
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_DashboardFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// The store rewrites input.ini through a rename: a new inode is a write.
ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void BM_PadSync8Pads8Players(benchmark::State& state) {
    char tmpl[] = "/tmp/bench_pad_sync_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string kb = std::string(dir) + "/keybinds.ini", pads_ini = std::string(dir) + "/input.ini";
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    std::memset(m.get(), 0, sizeof *m);
    m->profile = &kSystemProfilePsx;
    m->max_players = 8;
    m->settings.multitap = 1;
    launcher_binds_load(m.get(), (std::string(dir) + "/config.ini").c_str(), kb.c_str());
    LauncherPadInfo pads[kLauncherMaxPads] = {};
    for (int i = 0; i < kLauncherMaxPads; ++i) {
        pads[i].instance_id = uint32_t(100 + i);
        std::snprintf(pads[i].name, sizeof pads[i].name, "Bench Pad %d", i + 1);
        std::snprintf(pads[i].guid, sizeof pads[i].guid, "0300000000000000000000000000%04d", i);
        m->settings.player_source[i] = 2;
    }
    // The first frame assigns the pads and records their names; later
    // frames find nothing to change.
    launcher_binds_sync_psx_pad_sources(m.get(), pads, kLauncherMaxPads);
    const ino_t settled = inode_of(pads_ini);
    double total = 0;
    long frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        launcher_binds_sync_psx_pad_sources(m.get(), pads, kLauncherMaxPads);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++frames;
    }
    state.counters["pad_sync_frame_fraction"] = frames ? total / frames / 0.01667 : 0.0;
    state.counters["files_written"] = inode_of(pads_ini) != settled ? 1 : 0;
}
BENCHMARK(BM_PadSync8Pads8Players)->Unit(benchmark::kMicrosecond);

void BM_BrowserFrame(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kestrova_bench_browser_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < 5000; ++i) std::ofstream(dir / ("track" + std::to_string(i) + (i % 2 ? ".bin" : ".cue"))) << "";
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    LauncherTheme theme;
    launcher_theme_by_name(&theme, "psx");
    g_th = &theme;
    apply_scale(&theme, 1.0f, "", "", "", "");
    PickRequest r;
    r.kind = 0;
    r.start_folder = dir.string();
    r.patterns = {"*.cue"};
    open_builtin_picker(nullptr, std::move(r));
    double cpu = 0;
    long frames = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(720, 600));
        ImGui::Begin("browser");
        draw_builtin_rom_picker_contents(nullptr, &theme, false);
        ImGui::End();
        ImGui::Render();
        cpu += thread_cpu_seconds() - t0;
        ++frames;
    }
    state.counters["browser_frame_ratio"] = frames ? cpu / double(frames) / 0.016667 : 0.0;
    builtin_picker_reset();
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
    fs::remove_all(dir);
}
BENCHMARK(BM_BrowserFrame)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_SettingsViewFrame(benchmark::State& state) {
    LauncherTheme theme;
    ImGuiContext* ctx = bench_launcher_context(&theme, false);
    static const char* const kLayouts[] = {"Single", "Stacked", "Side by side"};
    static const char* const kAspects[] = {"4:3", "16:9", "21:9"};
    static const char* const kLanguages[] = {"English", "Deutsch", "Fran\xC3\xA7" "ais"};
    static const char* const kDevices[] = {"Speakers", "Headphones"};
    static const char* const kResLabels[] = {"1x", "2x", "4x", "Match display"};
    static const int32_t kResValues[] = {1, 2, 4, 0};
    VelmorLauncherCGameInfo gi{};
    gi.title = "Bench";
    gi.platform_name = "PLAYSTATION";
    gi.platform_tag = "psx";
    gi.max_players = 2;
    gi.has_window_size = gi.has_renderer_choice = gi.has_internal_resolution = gi.has_antialiasing = 1;
    gi.has_texture_filter = gi.has_screen_kind = gi.has_frame_interp = gi.has_spu_hq = gi.has_skip_fmv = 1;
    gi.has_scaling_filter = gi.has_affine_filter = gi.has_rewind = gi.has_vsync = gi.has_shader = 1;
    gi.has_fmv_filter = gi.has_frame_blend = gi.has_run_ahead = gi.has_scanlines = gi.has_aspect_row = 1;
    gi.display_layout_labels = kLayouts;
    gi.display_layout_count = 3;
    gi.aspect_labels = kAspects;
    gi.aspect_count = 3;
    gi.language_labels = kLanguages;
    gi.language_count = 3;
    gi.audio_devices = kDevices;
    gi.audio_device_count = 2;
    gi.internal_resolution_labels = kResLabels;
    gi.internal_resolution_values = kResValues;
    gi.internal_resolution_count = 4;
    std::unique_ptr<VelmorLauncherCSettings> settings(new VelmorLauncherCSettings{});
    settings->antialiasing = 2;
    settings->scanlines = 1;
    settings->frame_interp = 1;
    std::unique_ptr<LauncherModel> model(new LauncherModel);
    launcher_model_init(model.get(), settings.get(), &gi, nullptr);
    launcher_model_set_view(model.get(), kLauncherViewSettings);
    auto frame = [&] { bench_ui_frame(model.get(), &theme, 1280, 720); };
    for (int i = 0; i < 20; ++i) frame();
    // The cycling buttons one frame drew (the rows record them in test mode).
    launcher_ui_test_set(true);
    frame();
    launcher_ui_test_frame_begin();
    int cycling = 0;
    for (const LauncherUiItem& it : launcher_ui_test_items()) cycling += it.label.rfind("cycle:", 0) == 0;
    launcher_ui_test_set(false);
    double cpu = 0;
    long frames = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_seconds();
        frame();
        cpu += thread_cpu_seconds() - t0;
        ++frames;
    }
    state.counters["settings_frame_ratio"] = frames ? cpu / double(frames) / 0.016667 : 0.0;
    state.counters["cycling_rows"] = cycling;
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_SettingsViewFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
