// The emulation thread's cost of one overlay capture snapshot: a CD-ROM DMA
// over executed code copies RAM and the execution records into a snapshot,
// queues it for the preserve writer and clears the records; the JSON, the
// hashing and the files are the writer thread's. Prints
// "capture snapshot: <ms> ms on the emulation thread, <F> of a 59.94 Hz frame"
// (the aim: F at most 0.05), with 2 MB of RAM.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/core/core_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_capture.h"
#include "tests/core/core_fixture.h"

namespace fs = std::filesystem;

namespace {

void BM_CaptureSnapshot(benchmark::State& state) {
  static CPUState ctx;
  boot_core(&ctx);
  const fs::path dir = fs::temp_directory_path() / ("kestrova_bench_capture_" + std::to_string(getpid()));
  fs::create_directories(dir);
  overlay_capture_set_path((dir / "overlay_captures.json").c_str());
  overlay_capture_set_enabled(1);
  g_fntrace_game_started = 1;
  const uint8_t b[4] = {1, 2, 3, 4};
  overlay_capture_on_dma(0x801F0000u, 4, b);  // capture becomes active
  double total_ms = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    for (uint32_t w = 0; w < 1024; w += 3) g_dirty_ram_exec_pc_bitmap[(0x100000 / 128) + w / 32] |= 1u << (w % 32);
    const auto t0 = std::chrono::steady_clock::now();
    overlay_capture_before_dma(0x80100000u, 2048);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(ms / 1000.0);
    total_ms += ms;
    n++;
    overlay_capture_wait_pending();  // the writer drains its queue (not the emulation thread's cost)
  }
  const double each = n ? total_ms / double(n) : 0;
  const double fraction = each / (1000.0 / 59.94);
  state.counters["frame_fraction"] = fraction;
  std::printf("capture snapshot: %.3f ms on the emulation thread, %.4f of a 59.94 Hz frame (aim: at most 0.05)\n",
              each, fraction);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_CaptureSnapshot)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
