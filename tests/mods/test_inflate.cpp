// The archive decoder: zlib's own streams of every block type expand to
// what zlib expands them to, and hand-made streams with each kind of fault
// (reserved block type, stored length mismatch, unusable code sets, codes
// no set names, matches before the start, more or less output than
// declared, input that ends early) are refused with that fault.
#include "runtime/mods/mod_archive.h"
#include "tests/mods/zip_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace TolvaneV4;

namespace {

// Bits first-bit-lowest, as DEFLATE packs them; Huffman codes go most
// significant bit first.
struct BitWriter {
  std::string bytes;
  int used = 8;
  void put(uint32_t value, int n) {
    for (int i = 0; i < n; i++) {
      if (used == 8) {
        bytes += '\0';
        used = 0;
      }
      if ((value >> i) & 1) bytes.back() = char(uint8_t(bytes.back()) | (1u << used));
      used++;
    }
  }
  void code(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; i--) put((code >> i) & 1, 1);
  }
};

// Canonical codes of a length set (RFC 1951, 3.2.2).
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
  uint32_t count[16] = {}, next[16] = {};
  for (uint8_t l : lengths) count[l]++;
  count[0] = 0;
  uint32_t code = 0;
  for (int bits = 1; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); s++)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

// A final dynamic block header sending the given literal/length and
// distance lengths, through a code-length code where 0 to 15 all have
// 4-bit codes (so each length is sent as its own value).
struct DynamicBlock {
  BitWriter w;
  std::vector<uint8_t> lit, dist;
  std::vector<uint32_t> lit_codes, dist_codes;
  DynamicBlock(std::vector<uint8_t> lit_lengths, std::vector<uint8_t> dist_lengths, uint32_t hlit_field = UINT32_MAX)
      : lit(std::move(lit_lengths)), dist(std::move(dist_lengths)) {
    w.put(1, 1);
    w.put(2, 2);
    w.put(hlit_field != UINT32_MAX ? hlit_field : uint32_t(lit.size() - 257), 5);
    w.put(uint32_t(dist.size() - 1), 5);
    w.put(19 - 4, 4);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int s : order) w.put(s < 16 ? 4 : 0, 3);
    for (uint8_t l : lit) w.code(l, 4);
    for (uint8_t l : dist) w.code(l, 4);
    lit_codes = canonical_codes(lit);
    dist_codes = canonical_codes(dist);
  }
  void literal(int s) { w.code(lit_codes[size_t(s)], lit[size_t(s)]); }
  void distance(int s) { w.code(dist_codes[size_t(s)], dist[size_t(s)]); }
};

DeflateResult inflate_to(const std::string& stream, size_t out_size, std::string* out = nullptr) {
  std::vector<uint8_t> buffer(out_size + 1);
  const DeflateResult r = mod_inflate(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), buffer.data(),
                                      out_size);
  if (out) out->assign(reinterpret_cast<const char*>(buffer.data()), out_size);
  return r;
}

std::string text_data(size_t size) {
  static const char* words[] = {"kestrova ", "package ", "overlay ", "disc ", "sector ", "the ", "of ", "mods\n"};
  std::string s;
  uint32_t x = 12345;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 8];
    if ((x >> 8) % 17 == 0) s += std::to_string(x % 1000);
  }
  s.resize(size);
  return s;
}

std::string random_data(size_t size) {
  std::string s(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = char(x);
  }
  return s;
}

TEST(ArchiveInflate, ZlibStreamsOfEveryBlockTypeExpandAsZlibExpandsThem) {
  struct Case {
    const char* what;
    std::string data;
    int level;
    int strategy;
    int first_block_type;  // -1: whatever zlib chose
  };
  const std::string text = text_data(300000), noise = random_data(70000);
  const std::string runs = std::string(200000, 'x') + text.substr(0, 5000) + std::string(70000, '\0');
  const Case cases[] = {
      {"empty, stored", "", 0, Z_DEFAULT_STRATEGY, 0},
      {"empty, fixed", "", 9, Z_FIXED, 1},
      {"one byte, fixed", "a", 1, Z_DEFAULT_STRATEGY, 1},
      {"text, stored", text, 0, Z_DEFAULT_STRATEGY, 0},
      {"text, level 1", text, 1, Z_DEFAULT_STRATEGY, 2},
      {"text, level 9", text, 9, Z_DEFAULT_STRATEGY, 2},
      {"text, fixed codes", text, 9, Z_FIXED, 1},
      {"noise, level 0", noise, 0, Z_DEFAULT_STRATEGY, 0},
      {"noise, level 9", noise, 9, Z_DEFAULT_STRATEGY, -1},
      {"runs, level 1", runs, 1, Z_DEFAULT_STRATEGY, -1},
      {"runs, level 9", runs, 9, Z_DEFAULT_STRATEGY, 2},
      {"runs, fixed codes", runs, 1, Z_FIXED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = zip_test::deflate_raw(c.data, c.level, c.strategy);
    ASSERT_FALSE(stream.empty());
    if (c.first_block_type >= 0) {
      EXPECT_EQ((uint8_t(stream[0]) >> 1) & 3, c.first_block_type);
    }
    const auto expected = zip_test::inflate_raw(stream, c.data.size());
    ASSERT_TRUE(expected.has_value());
    std::string ours;
    EXPECT_EQ(inflate_to(stream, c.data.size(), &ours), DeflateResult::ok);
    EXPECT_TRUE(ours == *expected);
    EXPECT_TRUE(ours == c.data);
  }
}

TEST(ArchiveInflate, CodeSetsAreJudgedBeforeUse) {
  struct Case {
    std::vector<uint8_t> lengths;
    DeflateBuild result;
  };
  const Case cases[] = {
      {{}, DeflateBuild::empty},
      {{0, 0, 0}, DeflateBuild::empty},
      {{1, 1}, DeflateBuild::complete},
      {{2, 1, 3, 3}, DeflateBuild::complete},
      {{1}, DeflateBuild::incomplete},
      {{2, 2, 2}, DeflateBuild::incomplete},
      {{1, 1, 1}, DeflateBuild::oversubscribed},
      {{1, 2, 2, 3}, DeflateBuild::oversubscribed},
      {{1, 16}, DeflateBuild::bad_length},
  };
  for (const Case& c : cases) {
    DeflateHuffman h;
    EXPECT_EQ(build_huffman(h, c.lengths.data(), int(c.lengths.size())), c.result) << testing::PrintToString(c.lengths);
  }
  DeflateHuffman h;
  std::vector<uint8_t> too_many(289, 8);
  EXPECT_EQ(build_huffman(h, too_many.data(), 289), DeflateBuild::bad_length);
}

TEST(ArchiveInflate, CanonicalCodesDecodeToTheirSymbols) {
  // The RFC's example: lengths (2, 1, 3, 3) give B=0, A=10, C=110, D=111.
  const uint8_t lengths[] = {2, 1, 3, 3};
  DeflateHuffman h;
  ASSERT_EQ(build_huffman(h, lengths, 4), DeflateBuild::complete);
  BitWriter w;
  w.code(0b0, 1);
  w.code(0b10, 2);
  w.code(0b110, 3);
  w.code(0b111, 3);
  DeflateBits bits;
  bits.in = reinterpret_cast<const uint8_t*>(w.bytes.data());
  bits.end = bits.in + w.bytes.size();
  EXPECT_EQ(decode_symbol(bits, h), 1);
  EXPECT_EQ(decode_symbol(bits, h), 0);
  EXPECT_EQ(decode_symbol(bits, h), 2);
  EXPECT_EQ(decode_symbol(bits, h), 3);
  // The second byte's seven spare zero bits are seven more B, then the
  // input has run out.
  for (int i = 0; i < 7; i++) EXPECT_EQ(decode_symbol(bits, h), 1);
  EXPECT_EQ(decode_symbol(bits, h), kDeflateInputEnded);

  // One code of one bit: "0" is symbol 0, fifteen bits of ones are no code.
  const uint8_t one[] = {1};
  ASSERT_EQ(build_huffman(h, one, 1), DeflateBuild::incomplete);
  const uint8_t unused_code[] = {0xFF, 0xFF};
  bits.in = unused_code;
  bits.end = bits.in + 2;
  bits.buffer = 0;
  bits.count = 0;
  EXPECT_EQ(decode_symbol(bits, h), kDeflateNoCode);
}

// Literal/length lengths where the listed symbols have the given length.
std::vector<uint8_t> lit_lengths(std::initializer_list<std::pair<int, uint8_t>> set, size_t count = 257) {
  std::vector<uint8_t> l(count, 0);
  for (const auto& [s, len] : set) l[size_t(s)] = len;
  return l;
}

TEST(ArchiveInflate, FaultyStreamsAreRefusedWithTheirFault) {
  struct Case {
    const char* what;
    std::string stream;
    size_t out_size;
    DeflateResult result;
  };
  std::vector<Case> cases;
  cases.push_back({"empty input", "", 0, DeflateResult::truncated});
  cases.push_back({"block type 3", "\x07", 0, DeflateResult::bad_block_type});
  cases.push_back({"stored, NLEN not LEN's complement", std::string("\x01\x05\x00\xFA\xFE" "abcde", 10), 5,
                   DeflateResult::stored_length});
  cases.push_back(
      {"stored, data cut short", std::string("\x01\x05\x00\xFA\xFF" "abc", 8), 5, DeflateResult::truncated});
  cases.push_back({"stored, longer than declared", std::string("\x01\x05\x00\xFA\xFF" "abcde", 10), 4,
                   DeflateResult::output_overflow});
  // Two stored blocks, the first not final: both are read.
  cases.push_back({"two stored blocks", std::string("\x00\x02\x00\xFD\xFF" "ab" "\x01\x01\x00\xFE\xFF" "c", 13), 3,
                   DeflateResult::ok});
  const std::string hello = zip_test::deflate_raw("hello, hello, hello world", 9);
  cases.push_back({"coded, longer than declared", hello, 24, DeflateResult::output_overflow});
  cases.push_back({"coded, shorter than declared", hello, 26, DeflateResult::size_mismatch});
  cases.push_back({"coded, input cut short", hello.substr(0, hello.size() - 2), 25, DeflateResult::truncated});
  {
    BitWriter w;  // fixed block: a match of length 3 at distance 1 before any output
    w.put(1, 1);
    w.put(1, 2);
    w.code(0b0000001, 7);  // symbol 257
    w.code(0b00000, 5);    // distance 1
    cases.push_back({"match before the start", w.bytes, 3, DeflateResult::bad_distance});
  }
  {
    BitWriter w;  // fixed block: reserved length symbol 286
    w.put(1, 1);
    w.put(1, 2);
    w.code(0b11000110, 8);
    w.put(0, 16);
    cases.push_back({"reserved length symbol", w.bytes, 3, DeflateResult::bad_symbol});
  }
  {
    BitWriter w;  // fixed block: literal 'a', then length 3 at reserved distance 30
    w.put(1, 1);
    w.put(1, 2);
    w.code(0x30 + 'a', 8);
    w.code(0b0000001, 7);
    w.code(0b11110, 5);
    w.put(0, 16);  // more bits than any code: the error is the code, not the end
    cases.push_back({"reserved distance symbol", w.bytes, 4, DeflateResult::bad_symbol});
  }
  {
    BitWriter w;  // code-length code over-subscribed: three codes of length 1
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);
    w.put(0, 5);
    w.put(0, 4);  // four lengths: symbols 16, 17, 18, 0
    for (int i = 0; i < 4; i++) w.put(i < 3 ? 1 : 0, 3);
    cases.push_back({"over-subscribed code-length code", w.bytes, 1, DeflateResult::bad_code_lengths});
  }
  {
    BitWriter w;  // code-length code without any code
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 14);
    w.put(0, 12);
    cases.push_back({"empty code-length code", w.bytes, 1, DeflateResult::bad_code_lengths});
  }
  {
    BitWriter w;  // HLIT of 287 codes
    w.put(1, 1);
    w.put(2, 2);
    w.put(30, 5);
    w.put(0, 5);
    w.put(0, 4);
    cases.push_back({"too many literal/length codes", w.bytes, 1, DeflateResult::bad_code_lengths});
  }
  {
    DynamicBlock b(lit_lengths({{'a', 1}, {256, 1}, {257, 1}}, 258), {1});
    cases.push_back({"over-subscribed literal/length set", b.w.bytes, 1, DeflateResult::bad_code_lengths});
  }
  {
    DynamicBlock b(lit_lengths({{'a', 1}, {256, 1}}), {0});
    b.literal('a');
    b.literal(256);
    cases.push_back({"empty distance set", b.w.bytes, 1, DeflateResult::bad_code_lengths});
  }
  {
    DynamicBlock b(lit_lengths({{'a', 1}, {'b', 1}}), {1});
    cases.push_back({"no end-of-block code", b.w.bytes, 1, DeflateResult::bad_code_lengths});
  }
  {
    // The header alone: the last byte's spare bits decode as a few 'a's
    // (code 0), then the input ends before an end-of-block code.
    DynamicBlock b(lit_lengths({{'a', 1}, {256, 1}}), {1, 1});
    cases.push_back({"dynamic block without its data", b.w.bytes, 100, DeflateResult::truncated});
  }
  {
    // Incomplete sets: literal/length codes for 'a', end of block and
    // length 3 (two bits each, one code unused), one distance code of one
    // bit. Their own codes decode; the unused ones are stream errors.
    const auto lits = lit_lengths({{'a', 2}, {256, 2}, {257, 2}}, 258);
    DynamicBlock ok(lits, {1});
    ok.literal('a');
    ok.literal(257);
    ok.distance(0);
    ok.literal(256);
    cases.push_back({"incomplete sets used by their codes", ok.w.bytes, 4, DeflateResult::ok});
    DynamicBlock missing_dist(lits, {1});
    missing_dist.literal('a');
    missing_dist.literal(257);
    missing_dist.w.code(1, 1);  // the distance code nobody has
    missing_dist.w.put(0, 16);  // more bits than any code: the error is the code, not the end
    cases.push_back({"the missing distance code", missing_dist.w.bytes, 4, DeflateResult::bad_symbol});
    DynamicBlock missing_lit(lits, {1});
    missing_lit.literal('a');
    missing_lit.w.code(0b11, 2);  // the literal/length code nobody has
    missing_lit.w.put(0, 16);
    cases.push_back({"the missing literal/length code", missing_lit.w.bytes, 4, DeflateResult::bad_symbol});
  }
  {
    BitWriter w;  // a repeat (code-length symbol 16) with nothing before it
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);
    w.put(0, 5);
    w.put(0, 4);                              // lengths for 16, 17, 18, 0
    w.put(1, 3);                              // 16: one bit
    w.put(0, 3);
    w.put(0, 3);
    w.put(1, 3);                              // 0: one bit
    w.code(1, 1);                             // codes: 0 -> "0", 16 -> "1"
    w.put(0, 2);
    cases.push_back({"repeat of no length", w.bytes, 1, DeflateResult::bad_code_lengths});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(inflate_to(c.stream, c.out_size, &out), c.result);
    if (c.result == DeflateResult::ok) {
      EXPECT_EQ(out, c.out_size == 4 ? "aaaa" : "abc");
    }
  }
}

}  // namespace
