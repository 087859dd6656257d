// Test images with a chosen CRC-32: the last four bytes of a buffer are set
// so that the CRC-32 of the whole buffer becomes the wanted value (the
// register is run back through those four bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/checksum/crc32.h"

inline void forge_crc32(std::vector<uint8_t>* b, uint32_t want) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  const size_t n = b->size();
  const uint32_t before = crc32_compute(b->data(), n - 4) ^ 0xFFFFFFFFu;  // the register ahead of the four bytes
  uint32_t r = want ^ 0xFFFFFFFFu;
  for (int i = 0; i < 4; i++) {
    uint32_t j = 0;
    while ((table[j] >> 24) != (r >> 24)) j++;
    r = ((r ^ table[j]) << 8) | j;
  }
  const uint32_t x = r ^ before;
  for (int i = 0; i < 4; i++) (*b)[n - 4 + size_t(i)] = uint8_t(x >> (8 * i));
}
