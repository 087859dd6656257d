// One BIOS status refresh: launcher_model_refresh_bios_status with the
// host's BIOS check on a 512 KB image that no backend knows (read whole,
// CRC-32, the registry and the known images looked through) as a fraction
// of one 60 Hz frame (16.67 ms): bios_refresh_frame_fraction, goal at most
// 0.5. The launcher runs it on the main thread when the BIOS, the game or
// the mods change.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_model.h"
#include "runtime/host/host_bios_verify.h"

namespace {

void BM_BiosStatusRefresh512K(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kestrova_bench_bios_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path image = dir / "bios.bin";
    std::vector<char> bytes(524288);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + 7);
    std::ofstream(image, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    ae_bios_verify_set_host(dir.c_str(), false);
    VelmorLauncherCGameInfo g{};
    g.title = "Kestrova";
    g.platform_name = "PLAYSTATION";
    g.media_noun = "Disc";
    g.skip_sidecar_files = 1;
    g.uses_bios = 1;
    g.bios_verify = ae_bios_verify;
    VelmorLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", image.c_str());
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &g, nullptr);
    double total = 0;
    long n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        launcher_model_refresh_bios_status(m.get());
        benchmark::DoNotOptimize(m->bios_status_text[0]);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
    }
    if (!m->bios_usable || !m->bios_warning) state.SkipWithError("the image was not checked");
    state.counters["bios_refresh_frame_fraction"] = n ? total / n / 0.01667 : 0.0;
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_BiosStatusRefresh512K)->Unit(benchmark::kMicrosecond);

}  // namespace
