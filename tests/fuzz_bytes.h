// Byte mutations the fuzz drivers share, applied at offset `at` of a
// non-empty input: flip one bit, set a random byte, or copy a run of up to
// 63 bytes from elsewhere in the input over it; and a word written over it.
#pragma once
#include <algorithm>
#include <chrono>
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

// Mutations of a text format: 1 to 8 rounds of the byte operations above,
// truncation, deletion of a short run, and splicing in one of the format's
// own words (keys, section heads, quotes, boundary numbers), which reach
// far deeper into a parser than random bytes do.
inline void fuzz_text_mutate(std::vector<uint8_t>& v, std::mt19937& rng, const char* const* words, size_t count) {
  int rounds = 1 + int(rng() % 8);
  for (int r = 0; r < rounds; r++) {
    if (v.empty()) v.push_back(uint8_t(rng()));
    size_t at = rng() % v.size();
    switch (rng() % 7) {
      case 0: fuzz_byte_op(v, at, rng, kFuzzFlipBit); break;
      case 1: fuzz_byte_op(v, at, rng, kFuzzRandomByte); break;
      case 2: fuzz_byte_op(v, at, rng, kFuzzCopyRun); break;
      case 3: v.resize(at + 1); break;
      case 4: v.erase(v.begin() + long(at), v.begin() + long(std::min(v.size(), at + 1 + rng() % 16))); break;
      default: {
        const char* w = words[rng() % count];
        v.insert(v.begin() + long(at), w, w + std::strlen(w));
        break;
      }
    }
  }
}

// The drivers' main loop: every seed once, then mutations of seeds picked at
// random (rng seeded with a fixed value, so a run repeats) until `seconds`
// have passed. mutate(bytes, rng) changes a copy, run(data, size) takes it.
// Returns the number of inputs run.
template <typename Mutate, typename Run>
uint64_t fuzz_run_for(double seconds, const std::vector<std::vector<uint8_t>>& pool, Mutate mutate, Run run) {
  std::mt19937 rng(12345);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  for (const auto& s : pool) run(s.data(), s.size()), runs++;
  while (!pool.empty() && std::chrono::steady_clock::now() < until) {
    std::vector<uint8_t> v = pool[rng() % pool.size()];
    mutate(v, rng);
    run(v.data(), v.size());
    runs++;
  }
  return runs;
}
