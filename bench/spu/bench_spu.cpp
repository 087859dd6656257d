// Mixing speed of the sound unit: 24 voices playing looped ADPCM with the
// reverb on, and the host audio ring resampling 44100 Hz to 48000 Hz, each
// reported as seconds of audio per second of host time (the "realtime"
// counter; 1.0 is exactly real time).
#include <benchmark/benchmark.h>

#include <cstring>

#include "runtime/core/psx_cycles.h"
#include "runtime/spu/audio_ring.h"
#include "runtime/spu/spu.h"
#include "runtime/spu/spu_internal.h"

static void setup_24_voices_with_reverb() {
  psx_cycle_count = 0;
  spu_init();
  spu_catch_up();
  // Eight looping blocks of varied data at 0x1000.
  for (uint32_t b = 0; b < 8; b++) {
    uint8_t* p = spu_ram + 0x1000 + 16 * b;
    p[0] = (uint8_t)(((b % 5) << 4) | (4 + b % 6));
    p[1] = b == 0 ? 4 : (b == 7 ? 3 : 0);
    for (int i = 2; i < 16; i++) p[i] = (uint8_t)(i * 37 + b * 11);
  }
  for (int v = 0; v < 24; v++) {
    uint32_t base = 0x1F801C00 + 16 * v;
    spu_write(base + 0, 0x1800);
    spu_write(base + 2, 0x1800);
    spu_write(base + 4, (uint16_t)(0x0800 + v * 0x0111));
    spu_write(base + 6, 0x1000 / 8);
    spu_write(base + 8, 0x00FF);
    spu_write(base + 10, 0x1FC0);
  }
  // A hall-like work area in the top 128 KB.
  const uint16_t rev[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                            0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                            0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                            0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000};
  for (int i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, rev[i]);
  spu_write(0x1F801DA2, 0xC000);
  spu_write(0x1F801D84, 0x3000);
  spu_write(0x1F801D86, 0x3000);
  spu_write(0x1F801D98, 0xFFFF);
  spu_write(0x1F801D9A, 0x00FF);
  spu_write(0x1F801D80, 0x3FFF);
  spu_write(0x1F801D82, 0x3FFF);
  spu_write(0x1F801DAA, 0x8000 | 0x80);
  spu_write(0x1F801D88, 0xFFFF);
  spu_write(0x1F801D8A, 0x00FF);
}

static void BM_Mix24VoicesWithReverb(benchmark::State& state) {
  setup_24_voices_with_reverb();
  static int16_t sink[2048 * 2];
  const uint64_t kFrames = 44100 / 60;  // one video frame of audio per catch-up
  uint64_t mixed = 0;
  for (auto _ : state) {
    psx_cycle_count += kFrames * kSpuCyclesPerSample;
    spu_catch_up();
    spu_output_pop(sink, (int)kFrames);
    mixed += kFrames;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["realtime"] = benchmark::Counter((double)mixed / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mix24VoicesWithReverb);

// The device callback's share: one 1024-frame pull, refilled so the ring
// stays near its target and every pull runs the full filter.
static void BM_AudioRingPull44100To48000(benchmark::State& state) {
  ResamplingAudioBufferConfig cfg;
  rab_config_defaults(&cfg);
  cfg.input_rate = 44100.0;
  cfg.output_rate = 48000.0;
  static ResamplingAudioBuffer rb;
  if (rab_init(&rb, &cfg) != 0) {
    state.SkipWithError("rab_init failed");
    return;
  }
  static int16_t in[2048 * 2], out[1024 * 2];
  for (int i = 0; i < 2048 * 2; i++) in[i] = (int16_t)((i * 7919) & 0x3FFF);
  for (int i = 0; i < 8; i++) rab_push(&rb, in, 2048);
  uint64_t pulled = 0;
  for (auto _ : state) {
    if (rab_fill_ms(&rb) < cfg.target_ms) rab_push(&rb, in, 2048);
    rab_pull(&rb, out, 1024);
    pulled += 1024;
  }
  benchmark::DoNotOptimize(out);
  state.counters["realtime"] = benchmark::Counter((double)pulled / 48000.0, benchmark::Counter::kIsRate);
  rab_free(&rb);
}
BENCHMARK(BM_AudioRingPull44100To48000);
