// Emulation-thread cost of two heavy debug requests, as a share of a 16.7 ms
// frame: writing a display-ring frame as PNG, and a full GP1 trace dump.
// Only the time spent inside debug_server_poll (the emulation thread's side)
// counts; the client thread's socket time does not.
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gpu.h"
#include "tests/debug/debug_client.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace {

CPUState g_ctx;
int g_port = 0;

void start() {
  if (g_port) return;
  gpu_init();
  const auto dir = std::filesystem::temp_directory_path() / ("kestrova_bench_dbgav_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  debug_server_set_output_dir(dir.string().c_str());
  for (int i = 0; i < 200 && !g_port; ++i) {
    debug_server_init(20000 + int((::getpid() * 23 + i * 163) % 30000));
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (listening) g_port = port;
  }
  debug_server_set_cpu(&g_ctx);
  gpu_write_gp1(0x03000000);
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x07040010);
  debug_hooks_record_frame(1);
  for (uint32_t i = 0; i < 524288; ++i) gpu_write_gp1(0x05000000 | (i & 0x3FF));
}

// Seconds the emulation thread spent serving one request.
double serve(const std::string& request) {
  auto f = std::async(std::launch::async, [&] { return debug_exchange(g_port, request + "\n"); });
  double busy = 0;
  while (f.wait_for(std::chrono::microseconds(50)) != std::future_status::ready) {
    const auto t0 = std::chrono::steady_clock::now();
    debug_server_poll();
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  f.get();
  return busy;
}

void run(benchmark::State& state, const char* request) {
  start();
  double busy = 0;
  for (auto _ : state) busy += serve(request);
  state.counters["frame_share"] = busy / double(state.iterations()) / (1.0 / 60.0);
}

void BM_DisplayRingGet(benchmark::State& state) {
  run(state, R"({"id":1,"cmd":"display_ring_get","frame":1,"path":"bench.png"})");
}
void BM_Gp1DumpFull(benchmark::State& state) { run(state, R"({"id":1,"cmd":"gp1_dump","count":524288})"); }

BENCHMARK(BM_DisplayRingGet)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Gp1DumpFull)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
