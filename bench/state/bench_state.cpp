// Machine-state stream costs against the 16.683 ms of an NTSC frame
// (frame_ratio): a raw capture with all of VRAM marked dirty (rollback and
// rewind take one per snapshot; target below 0.1), an incremental raw
// capture with 16 VRAM rows written since the last one, a compressed save
// to a buffer and its load (slots and netplay; each target below 4), and
// the compressed size over the raw size (compressed_over_raw); and the
// rewind history's capture cost per frame and memory (BM_RewindCapture).
//
// The machine is booted with 2 MB of RAM filled like a running title's:
// a quarter zeros, a quarter code-like words from a small vocabulary, a
// quarter repeating tables, a quarter noise; VRAM holds filled rectangles.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/spu/spu.h"
#include "runtime/state/rbe_snap_ring.h"
#include "runtime/core/interrupts.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "runtime/state/psx_rewind.h"
#include "tests/state/machine_boot.h"

namespace {

constexpr double kFrameSeconds = 0.016683;
constexpr uint32_t kBios = 0x600DB105u, kEntry = 0x80010000u;
CPUState g_cpu;

void boot_machine() {
  static bool done = false;
  if (done) return;
  done = true;
  boot_whole_machine(&g_cpu);
  std::mt19937 rng(7);
  uint32_t* ram = reinterpret_cast<uint32_t*>(memory_get_ram_ptr());
  const uint32_t words = memory_get_ram_bytes() / 4, q = words / 4;
  static const uint32_t kVocabulary[] = {0x27BDFFE8u, 0xAFBF0010u, 0x8FBF0010u, 0x03E00008u, 0x00000000u,
                                         0x24020001u, 0x0C004000u, 0x3C028001u, 0x8C420000u, 0x00801021u};
  for (uint32_t i = q; i < 2 * q; i++) ram[i] = kVocabulary[rng() % 10];
  for (uint32_t i = 2 * q; i < 3 * q; i++) ram[i] = (i % 64) * 0x01010101u;
  for (uint32_t i = 3 * q; i < words; i++) ram[i] = rng();
  for (uint32_t i = 0; i < 64; i++) fill_vram((i % 8) * 128, (i / 8) * 64, 128, 64, rng() & 0xFFFFFF);
}

void frame_ratio(benchmark::State& state) {
  state.counters["frame_ratio"] = benchmark::Counter(kFrameSeconds * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void capture(benchmark::State& state, bool all_rows) {
  boot_machine();
  uint8_t* buf = nullptr;
  size_t cap = 0, size = 0;
  boot_state_capture_raw(&g_cpu, kBios, kEntry, &buf, &cap, &size);
  uint32_t y = 0;
  for (auto _ : state) {
    if (all_rows) {
      gpu_vram_mark_rows(0, 512);
    } else {
      fill_vram(0, y, 64, 16, 0x102030);
      y = (y + 16) % 512;
    }
    if (!boot_state_capture_raw(&g_cpu, kBios, kEntry, &buf, &cap, &size)) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(buf);
  }
  std::free(buf);
  frame_ratio(state);
}

void BM_RawCapture(benchmark::State& state) { capture(state, true); }
void BM_IncrementalRawCapture(benchmark::State& state) { capture(state, false); }

void BM_CompressedSave(benchmark::State& state) {
  boot_machine();
  uint8_t* data = nullptr;
  size_t size = 0, raw_size = 0;
  if (boot_state_save_buffer_raw(&g_cpu, kBios, kEntry, &data, &raw_size)) std::free(data);
  for (auto _ : state) {
    if (!boot_state_save_buffer(&g_cpu, kBios, kEntry, &data, &size)) state.SkipWithError("save failed");
    std::free(data);
  }
  frame_ratio(state);
  state.counters["compressed_over_raw"] = raw_size ? double(size) / double(raw_size) : 0.0;
}

void BM_CompressedLoad(benchmark::State& state) {
  boot_machine();
  uint8_t* data = nullptr;
  size_t size = 0;
  if (!boot_state_save_buffer(&g_cpu, kBios, kEntry, &data, &size)) {
    state.SkipWithError("save failed");
    return;
  }
  // Every load prints its timing line; keep them out of the figures.
  std::fflush(stderr);
  int saved = dup(2);
  if (std::freopen("/dev/null", "w", stderr)) {
  }
  for (auto _ : state) {
    if (!boot_state_load_buffer(data, size, kBios, kEntry, &g_cpu)) state.SkipWithError("load failed");
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::free(data);
  frame_ratio(state);
}

// Rewind at its default cadence (a capture with its picture every 15
// frames, 50 kept): capture_per_frame is one capture, all of VRAM dirty,
// divided by 15 against the frame (target at most 0.01); history_per_second
// is the memory of one second of history (pictures included) over one
// machine state; history_mib the total held for the 12.5 s.
void BM_RewindCapture(benchmark::State& state) {
  boot_machine();
  psx_rewind_reset_for_test();
  setenv("PSX_REWIND", "1", 1);
  std::fflush(stderr);
  psx_rewind_configure(kBios, kEntry);
  psx_irq_clear_resume_latches();
  g_cpu.pc = 0x80010040u;
  for (auto _ : state) {
    gpu_vram_mark_rows(0, 512);
    for (int f = 0; f < 15; f++) psx_rewind_note_frame();
    psx_rewind_poll(&g_cpu, g_cpu.pc);
  }
  if (psx_rewind_snap_count() < 1) {
    state.SkipWithError("no capture was taken");
    return;
  }
  size_t snap = 0;
  rbe_snap_ring_peek(psx_rewind_ring(), psx_rewind_tick_at(psx_rewind_snap_count() - 1), &snap);
  const double entry = double(snap) + double(sizeof(RewindThumb)) + 4.0;
  const double per_second = 60.0 / double(psx_rewind_interval());
  state.counters["capture_per_frame"] = benchmark::Counter(kFrameSeconds * 15.0 * double(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["history_per_second"] = per_second * entry / double(snap);
  state.counters["history_mib"] = double(psx_rewind_depth()) * entry / (1024.0 * 1024.0);
  psx_rewind_shutdown();
}

}  // namespace

BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncrementalRawCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressedSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressedLoad)->Unit(benchmark::kMillisecond);
