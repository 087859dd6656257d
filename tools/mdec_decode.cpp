// Decoding a whole MDEC stream through the runtime's decoder. See mdec_decode.h.
#include "tools/mdec_decode.h"

#include "runtime/gpu/mdec.h"

namespace {

constexpr uint32_t kData = 0x1F801820, kCtrl = 0x1F801824;

void send(uint32_t w) { mdec_write(kData, w); }

}  // namespace

std::vector<uint32_t> mdec_decode_stream(const uint8_t quant[128], const uint16_t idct[64],
                                         const std::vector<uint16_t>& stream, uint32_t cmd, bool dma) {
  std::vector<uint32_t> in((stream.size() + 1) / 2, 0xFE00FE00u);
  if (in.size() > 0xFFFF) return {};
  for (size_t i = 0; i < stream.size(); i++)
    in[i / 2] = (in[i / 2] & ~(0xFFFFu << (16 * (i % 2)))) | (uint32_t)stream[i] << (16 * (i % 2));
  mdec_write(kCtrl, 0x80000000u);  // reset: aborts any command
  mdec_write(kCtrl, 0x60000000u);  // DMA requests on
  send(0x40000001u);
  for (int i = 0; i < 128; i += 4)
    send(quant[i] | quant[i + 1] << 8 | quant[i + 2] << 16 | (uint32_t)quant[i + 3] << 24);
  send(0x60000000u);
  for (int i = 0; i < 64; i += 2) send(idct[i] | (uint32_t)idct[i + 1] << 16);
  send((cmd & 0xFFFF0000u) | (uint32_t)in.size());
  std::vector<uint32_t> out;
  for (uint32_t taken = 0;;) {
    taken += mdec_dma_write_words(in.data() + taken, (uint32_t)in.size() - taken);
    bool got = false;
    if (dma) {
      for (; mdec_dma_read_ready(); got = true) out.push_back(mdec_dma_read_word());
    } else {
      for (; !(mdec_read(kCtrl) & 1u << 31); got = true) out.push_back(mdec_read(kData));
    }
    // Done once every word went in and nothing more comes out (a stream cut
    // inside a block leaves that block undecoded, as on the console).
    if (!got && (taken == in.size() || !mdec_dma_write_ready())) break;
  }
  return out;
}
