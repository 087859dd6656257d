// The render thread in the program: the demo at 2x in a hidden window on an
// Xvfb of its own, run twice (the render thread off, then on; 300 frames
// each). records_per_s is the executor's records per second of render-thread
// work and bytes_per_frame the ring bytes one demo frame records;
// frame_time_ratio is the emulator thread's work per frame (its frame
// report's busy share, every wait left out) with the render thread on
// against off. The goal for the ratio is below 1: the GL work moves off the
// emulator thread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/xvfb_display.h"

namespace {

namespace fs = std::filesystem;

struct DemoRun {
  bool ok = false;
  double emu_busy = 0;  // percent, averaged over the reports after the first two
  nlohmann::json rth;
  std::string output;
};

DemoRun run_demo(const Xvfb& x, const std::string& program, const fs::path& dir) {
  DemoRun out;
  const int port = debug_free_port();
  const std::string demo = std::string(KESTROVA_TEST_DATA) + "/demo/demo.cue";
  const std::vector<std::string> argv{program,   "--renderer",          "opengl", "--debug-port", std::to_string(port),
                                      "--memcard-dir", dir.string(), demo};
  const std::vector<std::string> env{"DISPLAY=" + x.display,       "SDL_VIDEODRIVER=x11",      "SDL_AUDIODRIVER=dummy",
                                     "LIBGL_ALWAYS_SOFTWARE=1",     "PSX_GL_VRAM_BUDGET_MB=256", "PSX_DEBUG_SERVER=1",
                                     "PSX_INTERNAL_RESOLUTION=480", "PSX_FRAME_REPORT_MS=1000",  "PSX_TEST_MAX_FRAMES=100000"};
  auto child = std::async(std::launch::async, [&] {
    PlatProcessResult r;
    if (!plat_process_run(argv, env, 120000, &r)) r.exit_code = -2;
    return r;
  });
  uint64_t frame = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (frame < 300 && std::chrono::steady_clock::now() < until) {
    nlohmann::json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
    if (!f.is_discarded() && f.value("ok", false))
      frame = f["frame"].get<uint64_t>();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  out.rth = debug_ask(port, "{\"cmd\":\"render_thread\",\"id\":2}");
  debug_ask(port, "{\"cmd\":\"quit\",\"id\":3}");
  const PlatProcessResult r = child.get();
  out.output = r.output;
  double sum = 0;
  int n = 0, seen = 0;
  for (size_t at = r.output.find("emu_busy="); at != std::string::npos; at = r.output.find("emu_busy=", at + 1))
    if (++seen > 2) {
      sum += std::strtod(r.output.c_str() + at + 9, nullptr);
      n++;
    }
  out.emu_busy = n ? sum / n : 0;
  out.ok = r.exit_code == 0 && n > 0;
  return out;
}

void BM_DemoRenderThread2x(benchmark::State& state) {
  Xvfb x;
  if (x.display.empty()) {
    state.SkipWithError(("no Xvfb: " + x.why).c_str());
    return;
  }
  const fs::path dir = fs::temp_directory_path() / ("kestrova_bench_rth_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "rth");
  fs::create_symlink(KESTROVA_PROGRAM, dir / "rth" / "kestrova");
  std::ofstream(dir / "rth" / "settings.toml") << "[video]\nrender_thread = true\n";
  DemoRun off, on;
  for (auto _ : state) {
    off = run_demo(x, KESTROVA_PROGRAM, dir);
    on = run_demo(x, (dir / "rth" / "kestrova").string(), dir);
  }
  fs::remove_all(dir);
  if (!off.ok || !on.ok || on.rth.value("active", 0) != 1) {
    state.SkipWithError(("a demo run failed: " + (off.ok ? on.output : off.output)).substr(0, 400).c_str());
    return;
  }
  const double busy_s = on.rth.value("render_busy_ms", 0.0) / 1000.0;
  const double frames = double(on.rth.value("frames_consumed", 0ull));
  state.counters["records_per_s"] = busy_s > 0 ? double(on.rth.value("records", 0ull)) / busy_s : 0.0;
  state.counters["bytes_per_frame"] = frames > 0 ? double(on.rth.value("bytes", 0ull)) / frames : 0.0;
  state.counters["frame_time_ratio"] = off.emu_busy > 0 ? on.emu_busy / off.emu_busy : 0.0;
}

}  // namespace

BENCHMARK(BM_DemoRenderThread2x)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
