// FNV-1a, 32-bit: the one implementation of the program. Identities that
// only need a fast, stable hash of a few bytes (configuration hash, motion
// identities, precision-vertex keys) use it; nothing here is a checksum a
// file format depends on beyond those identities.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kFnv1aOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kFnv1aPrime = 0x01000193u;

inline uint32_t fnv1a32(uint32_t h, const void* data, size_t n) {
  const uint8_t* p = (const uint8_t*)data;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * kFnv1aPrime;
  return h;
}

// A 32-bit word hashed as its four little-endian bytes.
inline uint32_t fnv1a32_word(uint32_t h, uint32_t w) {
  for (int i = 0; i < 4; i++) h = (h ^ ((w >> (8 * i)) & 0xFFu)) * kFnv1aPrime;
  return h;
}

// FNV-1a, 64-bit, with the caller's offset basis (callers that key tables
// by it keep their own basis so their keys stay stable).
constexpr uint64_t kFnv1a64Prime = 0x100000001B3ull;

inline uint64_t fnv1a64(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = (const uint8_t*)data;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * kFnv1a64Prime;
  return h;
}

// The same step taken a little-endian 64-bit word at a time (eight times
// fewer multiplies for state hashes over megabytes); a tail of fewer than
// eight bytes is mixed byte by byte.
inline uint64_t fnv1a64_words(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = (const uint8_t*)data;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    for (int b = 0; b < 8; b++) w |= (uint64_t)p[i + b] << (8 * b);
    h = (h ^ w) * kFnv1a64Prime;
  }
  for (; i < n; i++) h = (h ^ p[i]) * kFnv1a64Prime;
  return h;
}
inline uint64_t fnv1a64_word(uint64_t h, uint64_t w) { return (h ^ w) * kFnv1a64Prime; }
