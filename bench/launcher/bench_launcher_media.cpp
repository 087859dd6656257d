// Choosing a 700 MB disc image: launcher_model_set_rom on a sparse image of
// that size (the PlayStation profile, no host check, so the model's own
// work alone) as a fraction of one 60 Hz frame (16.67 ms):
// choose_disc_frame_fraction, goal at most 0.1. Disc images are opened and
// measured, never read, so the size must not matter.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"

namespace {

void BM_ChooseDiscImage700MB(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kestrova_bench_media_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path image = dir / "Kestrova (Disc 1).bin";
    std::ofstream(image).close();
    fs::resize_file(image, uint64_t(700) << 20);
    VelmorLauncherCGameInfo g{};
    g.title = "Kestrova";
    g.platform_name = "PLAYSTATION";
    g.media_noun = "Disc";
    g.skip_sidecar_files = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    double total = 0;
    long n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        launcher_model_set_rom(m.get(), image.c_str());
        benchmark::DoNotOptimize(m->rom_size_text[0]);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
    }
    state.counters["choose_disc_frame_fraction"] = n ? total / n / 0.01667 : 0.0;
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_ChooseDiscImage700MB)->Unit(benchmark::kMicrosecond);

}  // namespace
