// A stream decoded by the runtime's MDEC through its own ports (the
// standard tables loaded, the stream in and the words out as DMA moves
// them), laid out as guest programs lay the result in VRAM: the
// macroblocks come in columns, so each 16-pixel column is one rectangle.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/gpu/mdec.h"
#include "tools/mdec_still.h"

// Rows of halfwords (width x bytes_per_pixel / 2 a row) of a width x height
// picture decoded with command cmd (30000000h 24-bit, 38000000h 15-bit).
inline std::vector<uint16_t> mdec_reference_decode(const std::vector<uint16_t>& stream, uint32_t cmd, uint32_t width,
                                                   uint32_t height, uint32_t bytes_per_pixel) {
  mdec_write(0x1F801824, 0x80000000u);
  mdec_write(0x1F801820, 0x40000001u);
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 64; i += 4)
      mdec_write(0x1F801820, kMdecStandardQuant[i] | kMdecStandardQuant[i + 1] << 8 |
                                 kMdecStandardQuant[i + 2] << 16 | (uint32_t)kMdecStandardQuant[i + 3] << 24);
  mdec_write(0x1F801820, 0x60000000u);
  for (int i = 0; i < 64; i += 2) mdec_write(0x1F801820, kMdecIdctScale[i] | (uint32_t)kMdecIdctScale[i + 1] << 16);
  std::vector<uint32_t> in(stream.size() / 2), out;
  for (size_t i = 0; i < in.size(); i++) in[i] = stream[2 * i] | (uint32_t)stream[2 * i + 1] << 16;
  mdec_write(0x1F801820, cmd | (uint32_t)in.size());
  for (uint32_t taken = 0; taken < in.size() || mdec_dma_read_ready();) {
    taken += mdec_dma_write_words(in.data() + taken, (uint32_t)in.size() - taken);
    while (mdec_dma_read_ready()) out.push_back(mdec_dma_read_word());
  }
  const uint32_t col = 16 * bytes_per_pixel / 2, row = width * bytes_per_pixel / 2;
  std::vector<uint16_t> vram(size_t(row) * height);
  if (out.size() * 2 != vram.size()) return {};
  for (size_t i = 0; i < out.size() * 2; i++) {
    uint32_t c = (uint32_t)(i / (col * height)), j = (uint32_t)(i % (col * height));
    vram[(j / col) * row + c * col + j % col] = (uint16_t)(out[i / 2] >> (16 * (i % 2)));
  }
  return vram;
}
