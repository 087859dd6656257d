// MDEC throughput: a full 320x240 frame of colour macroblocks (the tools'
// test picture: fine quantiser, blocks with all 64 coefficients) decoded to
// 24 bits, the words moved one by one as the DMA channels move them, against
// the 16.7 ms of a real NTSC frame. A movie wants frame_ratio well below
// 0.05, since the guest's own work shares the frame.
#include "runtime/gpu/mdec.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tools/mdec_still.h"
#include "tools/mdecenc.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 59.94;

void BM_MdecFrame24Bit(benchmark::State& state) {
  mdec_init();
  auto send = [](uint32_t w) { mdec_write(0x1F801820, w); };
  send(0x40000001u);
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 64; i += 4)
      send(kMdecStandardQuant[i] | kMdecStandardQuant[i + 1] << 8 | kMdecStandardQuant[i + 2] << 16 |
           (uint32_t)kMdecStandardQuant[i + 3] << 24);
  send(0x60000000u);
  for (int i = 0; i < 64; i += 2) send(kMdecIdctScale[i] | (uint32_t)kMdecIdctScale[i + 1] << 16);
  std::vector<uint16_t> h = mdecenc_test_picture_stream();
  std::vector<uint32_t> in(h.size() / 2);
  for (size_t i = 0; i < in.size(); i++) in[i] = h[i * 2] | (uint32_t)h[i * 2 + 1] << 16;
  uint32_t sum = 0;
  for (auto _ : state) {
    send(0x30000000u | (uint32_t)in.size());
    for (uint32_t taken = 0; taken < in.size() || mdec_dma_read_ready();) {
      taken += mdec_dma_write_words(in.data() + taken, (uint32_t)in.size() - taken);
      while (mdec_dma_read_ready()) sum += mdec_dma_read_word();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["frame_ratio"] =
      benchmark::Counter(kFrameSeconds * (double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_MdecFrame24Bit)->Unit(benchmark::kMillisecond);
