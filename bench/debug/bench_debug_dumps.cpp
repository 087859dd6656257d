// Emulation-thread time of the largest debug ring dumps, as a share of one
// 16.7 ms frame (the CD-ROM trace of 65,536 entries, the DMA trace of
// 16,384, the serial port's whole byte trace of 131,072): the rings are
// filled to their size, then each dump is
// served over the loopback server while this thread polls; only the time
// spent inside the polls (the emulation thread's part) is counted.
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_server.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/sio/sio.h"
#include "tests/debug/debug_client.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

namespace {

CPUState g_ctx;
int g_port = 0;

void setup_once() {
  if (g_port) return;
  memory_init(nullptr);
  gpu_init();
  dma_init();
  cdrom_init(nullptr);
  std::memset(&g_ctx, 0, sizeof g_ctx);
  debug_server_set_cpu(&g_ctx);
  for (int i = 0; i < 200 && !g_port; ++i) {
    int port = 20000 + int((::getpid() * 11 + i * 137) % 30000);
    debug_server_init(port);
    int listening = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (listening) g_port = port;
  }
  // Fill the rings: DICR writes land in the DMA trace, index-register writes in the drive's.
  for (uint32_t i = 0; i < kDmaTraceRecords; ++i) dma_write(0x1F8010F4u, 0);
  for (uint32_t i = 0; i < kCdTraceEntries; ++i) cdrom_write(0x1F801800u, i & 3);
  // The serial port's byte trace: pad polls (select, the bytes, deselect)
  // until the ring has gone round once.
  sio_init();
  static const uint8_t kPoll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  for (uint32_t n = 0; sio_get_trace(nullptr, nullptr) < kSioTraceEntries + 8 && n < 4 * kSioTraceEntries; ++n) {
    sio_write(0x1F80104Au, 0x1003);
    for (uint8_t b : kPoll) {
      sio_write(0x1F80104Au, 0x1013);
      sio_write(0x1F801040u, b);
      sio_advance(1400);
    }
    sio_write(0x1F80104Au, 0);
  }
}

// One request; returns the seconds the polls took and the reply's size.
double serve(const std::string& request, size_t* bytes) {
  auto f = std::async(std::launch::async, [&] { return debug_exchange(g_port, request + "\n"); });
  double polled = 0;
  while (f.wait_for(std::chrono::microseconds(50)) != std::future_status::ready) {
    auto t0 = std::chrono::steady_clock::now();
    debug_server_poll();
    polled += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  *bytes = f.get().size();
  return polled;
}

void run_dump(benchmark::State& state, const std::string& request) {
  setup_once();
  double polled = 0;
  size_t bytes = 0;
  for (auto _ : state) polled += serve(request, &bytes);
  const double per = polled / double(state.iterations());
  state.counters["emu_ms"] = per * 1e3;
  state.counters["frame_share"] = per / (1.0 / 60.0);
  state.counters["reply_bytes"] = double(bytes);
}

void BM_CdromTraceDump65536(benchmark::State& s) {
  run_dump(s, "{\"cmd\":\"cdrom_trace_dump\",\"id\":1,\"count\":65536}");
}
void BM_DmaTraceDump16384(benchmark::State& s) {
  run_dump(s, "{\"cmd\":\"dma_trace_dump\",\"id\":1,\"count\":16384}");
}

void BM_SioTraceWholeRing(benchmark::State& s) {
  run_dump(s, "{\"cmd\":\"sio_trace\",\"id\":1,\"count\":" + std::to_string(kSioTraceEntries) + "}");
  s.counters["entries"] = double(std::min<uint32_t>(sio_get_trace(nullptr, nullptr), kSioTraceEntries));
}

}  // namespace

BENCHMARK(BM_SioTraceWholeRing)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CdromTraceDump65536)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DmaTraceDump16384)->Iterations(5)->UseRealTime();
