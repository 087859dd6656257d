// XXH3-layout names: parse and print round trips, every refusal, and the
// word and rectangle hashes against one-shot XXH3-64.
#include "runtime/gpu/textures/xxh_texture_key.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>
#include <vector>

namespace {

// Both names are in canonical spelling, so canonical() has to return them unchanged. In this one,
// 64x32 is the extent in VRAM words, 16 and 0 the texel offset, 128x32 the texel size and P0-15
// the palette range. At four texels per word, 64 words hold 256 texels, so 16 + 128 = 144 fits.
// The C16 name lacks the palette hash and range.
const char* kP4 = "texupload-P4-0123456789ABCDEF-00000000000000FF-64x32-16-0-128x32-P0-15";
const char* kC16 = "texpage-STC16-0123456789ABCDEF-256x256-0-128-64x64";

// Parses a name and prints the key again. A refused name gives "<refused>" and not an empty
// string, because stem() returns an empty string for a key it can't print.
std::string canonical(const std::string& name) {
  XxhTextureKey k;
  if (!xxh_texture_parse_name(name.c_str(), &k)) return "<refused>";
  return xxh_texture::stem(k);
}

TEST(XxhTextureName, ExamplesParseAndPrintBack) {
  XxhTextureKey k;
  ASSERT_EQ(xxh_texture_parse_name(kP4, &k), 1);
  EXPECT_EQ(k.texture_hash, 0x0123456789ABCDEFull);
  EXPECT_EQ(k.palette_hash, 0xFFull);
  EXPECT_EQ(k.vram_width, 64);
  EXPECT_EQ(k.vram_height, 32);
  EXPECT_EQ(k.offset_x, 16);
  EXPECT_EQ(k.width, 128);
  EXPECT_EQ(k.page, 0);
  EXPECT_EQ(k.format, kXxhFormatP4);
  EXPECT_EQ(k.palette_max, 15);
  // The same key object is parsed into again, so page and format have to be overwritten.
  ASSERT_EQ(xxh_texture_parse_name(kC16, &k), 1);
  EXPECT_EQ(k.page, 1);
  EXPECT_EQ(k.semitransparent, 1);
  EXPECT_EQ(k.format, kXxhFormatC16);
  EXPECT_EQ(k.offset_y, 128);

  for (const char* base : {kP4, kC16}) {
    EXPECT_EQ(canonical(base), base);
    // An accepted extension leaves no trace in the key, whatever its case, and with .old.png both
    // suffixes are dropped.
    for (const char* ext : {".png", ".PNG", ".jpg", ".jpeg", ".webp", ".old.png"})
      EXPECT_EQ(canonical(std::string(base) + ext), base) << ext;
    for (const char* ext : {".gif", ".bmp", ".txt"}) EXPECT_EQ(canonical(std::string(base) + ext), "<refused>") << ext;
  }
  // Other spellings of the same key print the one canonical name.
  EXPECT_EQ(canonical("texupload-P4-0123456789abcdef-00000000000000ff-064x32-16-0-128x032-P00-15"), kP4);
}

TEST(XxhTextureName, RefusalsAndValidity) {
  const std::string p4_head = "texupload-P4-0123456789ABCDEF-00000000000000FF-";
  const std::string c16_head = "texupload-C16-0123456789ABCDEF-";
  // Many rows sit at a limit or just past it. A C16 texel is one word, so 257 texels don't fit in
  // 256 words. A P4 page of 64 words is 256 texels wide, while a P8 page needs 128 words for that.
  // A page rectangle may end at 248 + 8 = 256, but not at 250 + 8 = 258.
  struct {
    std::string name;
    bool ok;
  } cases[] = {
      {std::string(kP4) + std::string(193 - std::string(kP4).size(), 'x'), false},
      {std::string("a/") + kP4, false},
      {std::string("a\\") + kP4, false},
      {"texupload-ST-0123456789ABCDEF-256x256-0-0-8x8", false},
      {c16_head + "256x256-0-0-8x8-P0-0-x-y-z", false},          // C16 with 10 fields
      {"texupload-P4-0123456789ABCDEF-64x32-0-0-8x8", false},    // P4 with 7 fields
      {"texupload-C16-0123456789ABCDE-256x256-0-0-8x8", false},  // 15 digits
      {"texupload-C16-0123456789ABCDEF0-256x256-0-0-8x8", false},
      {"texupload-C16-0x23456789ABCDEF-256x256-0-0-8x8", false},
      {c16_head + "256X256-0-0-8x8", false},
      {c16_head + "0x32-0-0-8x8", false},
      {c16_head + "256x256--1-0-8x8", false},
      {"Texupload-C16-0123456789ABCDEF-256x256-0-0-8x8", false},
      {"texupload-c16-0123456789ABCDEF-256x256-0-0-8x8", false},
      {c16_head + "256x256-0-0-8x8", true},
      {c16_head + "256x256-0-0-257x8", false},                   // runs past the extent
      {c16_head + "256x256-+1-0-8x8", false},
      {p4_head + "64x32-2-0-8x8-P0-15", false},                  // offset not a multiple of 4
      {p4_head + "64x32-0-0-6x8-P0-15", false},                  // width not a multiple of 4
      {p4_head + "64x32-0-0-8x8-P0-16", false},                  // P4 palette ends at 15
      {"texupload-P8-0123456789ABCDEF-00000000000000FF-64x32-0-0-8x8-P0-16", true},
      {"texupload-P8-0123456789ABCDEF-00000000000000FF-64x32-0-0-8x8-P0-256", false},
      {p4_head + "64x32-0-0-8x8-P5-3", false},
      {p4_head + "64x32-0-0-8x8-5-15", false},                   // no P before the minimum
      {p4_head + "64x32-0-0-8x8-p0-15", false},
      {"texpage-P4-0123456789ABCDEF-00000000000000FF-64x256-0-0-256x256-P0-15", true},
      {"texpage-P4-0123456789ABCDEF-00000000000000FF-64x255-0-0-8x8-P0-15", false},
      {"texpage-P8-0123456789ABCDEF-00000000000000FF-128x256-0-0-8x8-P0-15", true},
      {"texpage-P8-0123456789ABCDEF-00000000000000FF-64x256-0-0-8x8-P0-15", false},
      {"texpage-C16-0123456789ABCDEF-256x256-0-250-8x8", false},  // past line 256
      {"texpage-C16-0123456789ABCDEF-256x256-250-0-8x8", false},  // past texel 256
      {"texpage-C16-0123456789ABCDEF-256x256-248-248-8x8", true},
      {"vram-write-0123456789ABCDEF-00000000000000FF-64x32-16-0-128x32-P0-15", false},
      {c16_head + "1025x1-0-0-1x1", false},
      {c16_head + "1024x513-0-0-1x1", false},
      {c16_head + "1024x512-0-0-1x1", true},
  };
  for (const auto& c : cases) {
    XxhTextureKey k{};
    // No refused row contains 77, so another width after a refusal means that the parser wrote to
    // the caller's key before it had accepted the name.
    k.width = 77;
    int rc = xxh_texture_parse_name(c.name.c_str(), &k);
    EXPECT_EQ(rc, c.ok ? 1 : 0) << c.name;
    if (!c.ok) {
      EXPECT_EQ(k.width, 77) << "refused name wrote the key: " << c.name;
    }
  }
  XxhTextureKey k;
  EXPECT_EQ(xxh_texture_parse_name(nullptr, &k), 0);
  EXPECT_EQ(xxh_texture_parse_name(kP4, nullptr), 0);
}

TEST(XxhTextureName, PrintingRefusesInvalidKeysAndReportsCuts) {
  XxhTextureKey k;
  ASSERT_EQ(xxh_texture_parse_name(kC16, &k), 1);
  // Each pass breaks one field of a fresh copy. C16 has no palette, so a nonzero palette hash or
  // maximum makes the key invalid. The 192-byte buffer is larger than the name, which leaves the
  // key as the cause of the refusal.
  for (int field = 0; field < 3; ++field) {
    XxhTextureKey bad = k;
    if (field == 0) bad.palette_hash = 1;
    if (field == 1) bad.palette_max = 1;
    if (field == 2) bad.format = 3;
    char buf[192];
    EXPECT_EQ(xxh_texture_format_name(&bad, buf, sizeof buf), 0);
    EXPECT_EQ(xxh_texture::stem(bad), "");
  }
  // The name has 50 characters, so 51 bytes is the smallest buffer that succeeds. With 50 the call
  // returns 0 but still leaves the first 49 characters and a terminator, so the return value is
  // what tells a cut name from a whole one.
  size_t len = std::string(kC16).size();
  std::vector<char> buf(len + 1, '?');
  EXPECT_EQ(xxh_texture_format_name(&k, buf.data(), len + 1), 1);
  EXPECT_STREQ(buf.data(), kC16);
  EXPECT_EQ(xxh_texture_format_name(&k, buf.data(), len), 0);
  EXPECT_EQ(std::string(buf.data()), std::string(kC16).substr(0, len - 1));
  EXPECT_EQ(xxh_texture_format_name(&k, nullptr, 10), 0);
  EXPECT_EQ(xxh_texture_format_name(&k, buf.data(), 0), 0);
  EXPECT_EQ(xxh_texture_format_name(nullptr, buf.data(), 10), 0);
}

TEST(XxhTextureName, ImageExtensions) {
  EXPECT_TRUE(xxh_texture::image_extension("a/b.PnG"));
  EXPECT_TRUE(xxh_texture::image_extension("b.JPEG"));
  EXPECT_FALSE(xxh_texture::image_extension(".png"));  // a leading dot only: no extension
  EXPECT_FALSE(xxh_texture::image_extension("x.png/b"));
  EXPECT_FALSE(xxh_texture::image_extension("b.dds"));
}

// Builds the expected hash independently: words go low byte first into a byte vector, so 0x1234
// becomes 34 12 on a host of either byte order.
uint64_t reference(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(uint8_t(w));
    bytes.push_back(uint8_t(w >> 8));
  }
  return XXH3_64bits(bytes.data(), bytes.size());
}

TEST(XxhTextureHash, MatchesOneShotXxh3AndBounds) {
  const uint16_t one = 0x1234;
  const uint8_t le[2] = {0x34, 0x12};
  EXPECT_EQ(xxh_texture_hash_words_le(&one, 1), XXH3_64bits(le, 2));
  // Zero words are valid input and give the XXH3 of an empty buffer, even with a null pointer.
  // Null with a count above zero is refused, and 0 is the refusal value.
  EXPECT_EQ(xxh_texture_hash_words_le(nullptr, 0), XXH3_64bits(nullptr, 0));
  EXPECT_EQ(xxh_texture_hash_words_le(nullptr, 1), 0u);

  // One word more than 1024 x 512 = 524288, so the over-long count below is backed by real memory
  // and is refused for its size.
  std::vector<uint16_t> vram(kXxhVramWords + 1);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
  std::vector<uint16_t> all(vram.begin(), vram.begin() + kXxhVramWords);
  EXPECT_EQ(xxh_texture_hash_words_le(vram.data(), kXxhVramWords), reference(all));  // crosses many chunks
  EXPECT_EQ(xxh_texture_hash_words_le(vram.data(), kXxhVramWords + 1), 0u);
  std::vector<uint16_t> odd(vram.begin(), vram.begin() + 1500);
  EXPECT_EQ(xxh_texture_hash_words_le(vram.data(), 1500), reference(odd));

  const uint16_t* v = vram.data();
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 5, 7, 1, 1), xxh_texture_hash_words_le(v + 7 * 1024 + 5, 1));
  // Rows are joined without the words between them: 3 x 2 at (10, 3) is words 3082 to 3084
  // followed by 4106 to 4108.
  std::vector<uint16_t> six = {v[3 * 1024 + 10], v[3 * 1024 + 11], v[3 * 1024 + 12],
                               v[4 * 1024 + 10], v[4 * 1024 + 11], v[4 * 1024 + 12]};
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 10, 3, 3, 2), reference(six));
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 0, 0, 1024, 512), reference(all));
  std::vector<uint16_t> edge(v + 1023, v + 1024);
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 1023, 0, 1, 1), reference(edge));  // x + w = 1024
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 1024, 0, 1, 1), 0u);              // x + w = 1025
  // Rectangles don't wrap: 1 + 1024 = 1025 columns and 511 + 2 = 513 lines are refused, as is an
  // empty width or height.
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 1, 0, 1024, 1), 0u);
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 0, 511, 1, 2), 0u);
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 0, 0, 0, 1), 0u);
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 0, 0, 1, 0), 0u);
  // The source has to hold the full VRAM, although this rectangle needs one word of it.
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords - 1, 0, 0, 1, 1), 0u);
  EXPECT_EQ(xxh_texture_hash_rect(nullptr, kXxhVramWords, 0, 0, 1, 1), 0u);

  // A P8 palette at word column 784 is cut at the end of its line: 240 words.
  std::vector<uint16_t> palette(v + 784, v + 1024);
  // A full 256 words from column 784 would reach 1040 and give 0, so the caller has to shorten the
  // width first.
  EXPECT_EQ(xxh_texture_hash_rect(v, kXxhVramWords, 784, 0, 1024 - 784, 1), reference(palette));
  EXPECT_EQ(palette.size(), 240u);
}

}  // namespace
