// A stream decoded by the runtime's MDEC through its own ports (the
// standard tables loaded, the stream in and the words out as DMA moves
// them), laid out as guest programs lay the result in VRAM: the
// macroblocks come in columns, so each 16-pixel column is one rectangle.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/mdec_decode.h"
#include "tools/mdec_still.h"

// Rows of halfwords (width x bytes_per_pixel / 2 a row) of a width x height
// picture decoded with command cmd (30000000h 24-bit, 38000000h 15-bit).
inline std::vector<uint16_t> mdec_reference_decode(const std::vector<uint16_t>& stream, uint32_t cmd, uint32_t width,
                                                   uint32_t height, uint32_t bytes_per_pixel) {
  uint8_t quant[128];
  for (int i = 0; i < 128; i++) quant[i] = kMdecStandardQuant[i % 64];
  const std::vector<uint32_t> out = mdec_decode_stream(quant, kMdecIdctScale, stream, cmd, true);
  const uint32_t col = 16 * bytes_per_pixel / 2, row = width * bytes_per_pixel / 2;
  std::vector<uint16_t> vram(size_t(row) * height);
  if (out.size() * 2 != vram.size()) return {};
  for (size_t i = 0; i < out.size() * 2; i++) {
    uint32_t c = (uint32_t)(i / (col * height)), j = (uint32_t)(i % (col * height));
    vram[(j / col) * row + c * col + j % col] = (uint16_t)(out[i / 2] >> (16 * (i % 2)));
  }
  return vram;
}
