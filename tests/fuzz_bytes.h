// Byte mutations the fuzz drivers share, applied at offset `at` of a
// non-empty input: flip one bit, set a random byte, or copy a run of up to
// 63 bytes from elsewhere in the input over it; and a word written over it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

enum FuzzByteOp { kFuzzFlipBit, kFuzzRandomByte, kFuzzCopyRun };

inline void fuzz_byte_op(std::vector<uint8_t>& v, size_t at, std::mt19937& rng, FuzzByteOp op) {
  switch (op) {
    case kFuzzFlipBit: v[at] ^= uint8_t(1u << (rng() % 8)); break;
    case kFuzzRandomByte: v[at] = uint8_t(rng()); break;
    case kFuzzCopyRun: {
      size_t from = rng() % v.size();
      size_t len = std::min<size_t>(rng() % 64, v.size() - std::max(at, from));
      std::memmove(&v[at], &v[from], len);
      break;
    }
  }
}

// A little-endian word at offset `at`, cut off at the end of the input.
inline void fuzz_put_le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (size_t i = 0; i < 4 && at + i < v.size(); i++) v[at + i] = uint8_t(x >> (8 * i));
}
