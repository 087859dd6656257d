// The DEFLATE decoder (RFC 1951) of mod archives: stored, fixed-code and
// dynamic-code blocks expanded into a buffer of a size fixed in advance.
//
// The stream comes from a player's archive, so it is treated as hostile:
// every read of the input is checked against its end, every write against
// the end of the output, every match distance against what was written, and
// every code-length set is judged before it is used (a length above 15, no
// codes at all or more codes than the lengths allow is refused). Incomplete
// sets are accepted, as encoders emit them for one-symbol alphabets; bits
// that name none of their codes are a stream error when they are met.
//
// Codes are canonical and decoded one bit at a time against the count of
// codes per length, without tables to build per block: a dynamic block
// costs the same to set up however short it is.
#include "runtime/mods/mod_archive.h"

#include <cstring>

namespace TolvaneV4 {

static constexpr int kMaxCodeBits = 15;
static constexpr int kMaxLitLenSymbols = 288;
static constexpr int kLitLenCodes = 286;  // 286 and 287 are reserved
static constexpr int kDistCodes = 30;     // 30 and 31 are reserved
static constexpr int kCodeLengthSymbols = 19;
static constexpr int kEndOfBlock = 256;

DeflateBuild build_huffman(DeflateHuffman& h, const uint8_t* lengths, int n) {
  if (n < 0 || n > kMaxLitLenSymbols) return DeflateBuild::bad_length;
  std::memset(h.count, 0, sizeof h.count);
  for (int s = 0; s < n; s++) {
    if (lengths[s] > kMaxCodeBits) return DeflateBuild::bad_length;
    h.count[lengths[s]]++;
  }
  if (h.count[0] == n) return DeflateBuild::empty;
  // left: codes of the current length still free; below zero the lengths
  // ask for more codes than exist.
  int left = 1;
  for (int len = 1; len <= kMaxCodeBits; len++) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return DeflateBuild::oversubscribed;
  }
  uint16_t offset[kMaxCodeBits + 1];
  offset[1] = 0;
  for (int len = 1; len < kMaxCodeBits; len++) offset[len + 1] = uint16_t(offset[len] + h.count[len]);
  for (int s = 0; s < n; s++)
    if (lengths[s] != 0) h.symbol[offset[lengths[s]]++] = uint16_t(s);
  return left > 0 ? DeflateBuild::incomplete : DeflateBuild::complete;
}

// Fills the buffer with whole bytes while they fit; false only when no
// byte is left at all.
static inline bool refill(DeflateBits& s) {
  if (s.in == s.end) return false;
  while (s.count <= 56 && s.in != s.end) {
    s.buffer |= uint64_t(*s.in++) << s.count;
    s.count += 8;
  }
  return true;
}

// n (0 to 16) bits as a number, first bit lowest.
static inline bool take_bits(DeflateBits& s, int n, uint32_t& out) {
  while (s.count < n)
    if (!refill(s)) return false;
  out = uint32_t(s.buffer & ((uint64_t(1) << n) - 1));
  s.buffer >>= n;
  s.count -= n;
  return true;
}

// Huffman codes are packed first bit first but compared most significant
// bit first: code grows one bit per step, and at each length the codes of
// that length are the count[len] values from first on.
int decode_symbol(DeflateBits& s, const DeflateHuffman& h) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxCodeBits; len++) {
    if (s.count == 0 && !refill(s)) return kDeflateInputEnded;
    code |= int(s.buffer & 1);
    s.buffer >>= 1;
    s.count--;
    const int count = h.count[len];
    if (code - count < first) return h.symbol[index + (code - first)];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return kDeflateNoCode;
}

namespace {

// Base and extra bits of length symbols 257 to 285 and distance symbols 0 to 29.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19, 23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0,  8, 7,  9, 6,  10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Output {
  uint8_t* base;
  size_t size;
  size_t pos = 0;
};

struct FixedCodes {
  DeflateHuffman litlen, dist;
  FixedCodes() {
    uint8_t lengths[kMaxLitLenSymbols];
    int s = 0;
    for (; s < 144; s++) lengths[s] = 8;
    for (; s < 256; s++) lengths[s] = 9;
    for (; s < 280; s++) lengths[s] = 7;
    for (; s < kMaxLitLenSymbols; s++) lengths[s] = 8;
    build_huffman(litlen, lengths, kMaxLitLenSymbols);
    // Only the 30 usable distance codes: the two reserved 5-bit codes are
    // left out, so meeting one is the no-code error.
    for (s = 0; s < kDistCodes; s++) lengths[s] = 5;
    build_huffman(dist, lengths, kDistCodes);
  }
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes;
  return codes;
}

DeflateResult symbol_error(int symbol) {
  return symbol == kDeflateInputEnded ? DeflateResult::truncated : DeflateResult::bad_symbol;
}

DeflateResult stored_block(DeflateBits& s, Output& out) {
  // The block starts at the next byte: drop the partial byte, then give the
  // whole bytes already loaded back to the input (they came from just
  // before s.in).
  s.buffer = 0;
  s.in -= s.count / 8;
  s.count = 0;
  if (s.end - s.in < 4) return DeflateResult::truncated;
  const uint32_t len = uint32_t(s.in[0]) | uint32_t(s.in[1]) << 8;
  const uint32_t nlen = uint32_t(s.in[2]) | uint32_t(s.in[3]) << 8;
  s.in += 4;
  if (len != (~nlen & 0xFFFFu)) return DeflateResult::stored_length;
  if (size_t(s.end - s.in) < len) return DeflateResult::truncated;
  if (out.size - out.pos < len) return DeflateResult::output_overflow;
  std::memcpy(out.base + out.pos, s.in, len);
  out.pos += len;
  s.in += len;
  return DeflateResult::ok;
}

DeflateResult coded_block(DeflateBits& s, Output& out, const DeflateHuffman& litlen, const DeflateHuffman& dist) {
  for (;;) {
    int symbol = decode_symbol(s, litlen);
    if (symbol < 0) return symbol_error(symbol);
    if (symbol < kEndOfBlock) {
      if (out.pos == out.size) return DeflateResult::output_overflow;
      out.base[out.pos++] = uint8_t(symbol);
      continue;
    }
    if (symbol == kEndOfBlock) return DeflateResult::ok;
    symbol -= kEndOfBlock + 1;
    if (symbol >= 29) return DeflateResult::bad_symbol;
    uint32_t extra = 0;
    if (!take_bits(s, kLengthExtra[symbol], extra)) return DeflateResult::truncated;
    const size_t length = kLengthBase[symbol] + extra;
    symbol = decode_symbol(s, dist);
    if (symbol < 0) return symbol_error(symbol);
    if (symbol >= kDistCodes) return DeflateResult::bad_symbol;
    if (!take_bits(s, kDistExtra[symbol], extra)) return DeflateResult::truncated;
    const size_t distance = kDistBase[symbol] + extra;
    if (distance > out.pos) return DeflateResult::bad_distance;
    if (out.size - out.pos < length) return DeflateResult::output_overflow;
    uint8_t* to = out.base + out.pos;
    const uint8_t* from = to - distance;
    // A match may overlap what it writes (distance below length): that
    // repeats the last distance bytes, so it is copied byte by byte.
    if (distance >= length) std::memcpy(to, from, length);
    else
      for (size_t i = 0; i < length; i++) to[i] = from[i];
    out.pos += length;
  }
}

DeflateResult dynamic_block(DeflateBits& s, Output& out) {
  uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!take_bits(s, 5, hlit) || !take_bits(s, 5, hdist) || !take_bits(s, 4, hclen)) return DeflateResult::truncated;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  if (hlit > uint32_t(kLitLenCodes) || hdist > uint32_t(kDistCodes)) return DeflateResult::bad_code_lengths;

  uint8_t lengths[kLitLenCodes + kDistCodes] = {};
  for (uint32_t i = 0; i < hclen; i++) {
    uint32_t len = 0;
    if (!take_bits(s, 3, len)) return DeflateResult::truncated;
    lengths[kCodeLengthOrder[i]] = uint8_t(len);
  }
  DeflateHuffman lencode;
  DeflateBuild built = build_huffman(lencode, lengths, kCodeLengthSymbols);
  if (built != DeflateBuild::complete && built != DeflateBuild::incomplete) return DeflateResult::bad_code_lengths;

  const uint32_t total = hlit + hdist;
  std::memset(lengths, 0, sizeof lengths);
  for (uint32_t index = 0; index < total;) {
    const int symbol = decode_symbol(s, lencode);
    if (symbol < 0) return symbol_error(symbol);
    if (symbol < 16) {
      lengths[index++] = uint8_t(symbol);
      continue;
    }
    uint8_t value = 0;
    uint32_t repeat = 0;
    bool got = false;
    if (symbol == 16) {
      if (index == 0) return DeflateResult::bad_code_lengths;  // nothing to repeat
      value = lengths[index - 1];
      got = take_bits(s, 2, repeat);
      repeat += 3;
    } else if (symbol == 17) {
      got = take_bits(s, 3, repeat);
      repeat += 3;
    } else {
      got = take_bits(s, 7, repeat);
      repeat += 11;
    }
    if (!got) return DeflateResult::truncated;
    if (index + repeat > total) return DeflateResult::bad_code_lengths;
    std::memset(lengths + index, value, repeat);
    index += repeat;
  }
  // Without an end-of-block code the block could never end.
  if (lengths[kEndOfBlock] == 0) return DeflateResult::bad_code_lengths;

  DeflateHuffman litlen, dist;
  built = build_huffman(litlen, lengths, int(hlit));
  if (built != DeflateBuild::complete && built != DeflateBuild::incomplete) return DeflateResult::bad_code_lengths;
  built = build_huffman(dist, lengths + hlit, int(hdist));
  if (built != DeflateBuild::complete && built != DeflateBuild::incomplete) return DeflateResult::bad_code_lengths;
  return coded_block(s, out, litlen, dist);
}

}  // namespace

DeflateResult mod_inflate(const uint8_t* in, size_t in_size, uint8_t* out_base, size_t out_size) {
  DeflateBits s;
  s.in = in;
  s.end = in + in_size;
  Output out{out_base, out_size};
  uint32_t last = 0;
  do {
    uint32_t type = 0;
    if (!take_bits(s, 1, last) || !take_bits(s, 2, type)) return DeflateResult::truncated;
    DeflateResult r = DeflateResult::ok;
    switch (type) {
      case 0: r = stored_block(s, out); break;
      case 1: r = coded_block(s, out, fixed_codes().litlen, fixed_codes().dist); break;
      case 2: r = dynamic_block(s, out); break;
      default: return DeflateResult::bad_block_type;
    }
    if (r != DeflateResult::ok) return r;
  } while (!last);
  return out.pos == out.size ? DeflateResult::ok : DeflateResult::size_mismatch;
}

}  // namespace TolvaneV4
