// The native text catalogue, its layout encoder and the accent composer.
#include "runtime/text/native_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TolvaneV4;

namespace {

// Sixty-four lowercase hex digits pass the loader's check on source_sha256; the same length in
// uppercase is refused below.
const std::string kSha(64, 'a');

// `entries` is pasted in as it is, so callers join several with commas themselves. The defaults
// give a document that loads for "en"; a test overrides one field to provoke one refusal.
std::string catalog(const std::string& entries, int schema = 1, const std::string& lang = "en") {
  return "{\"schema\":" + std::to_string(schema) + ",\"language\":\"" + lang + "\",\"entries\":[" + entries + "]}";
}
std::string entry(const std::string& id, const std::string& original = "\\u3042", const std::string& sha = kSha) {
  return "{\"id\":\"" + id + "\",\"original\":\"" + original + "\",\"translation\":\"A\",\"source_sha256\":\"" + sha +
         "\"}";
}

TEST(NativeTextUtf8, StrictDecodingNamesTheFault) {
  struct Case {
    std::string text;
    const char* error;
  };
  // C0 and F5 cannot start a sequence. The last three rows are well formed but decode to no
  // scalar: E0 80 80 is an overlong zero, ED A0 80 the surrogate U+D800, and F4 90 80 80 is
  // U+110000, one past the end. The NUL row needs its explicit length, or the string would be
  // empty.
  const Case cases[] = {
      {"a\xE3\x81\x82", nullptr},
      {std::string("\0", 1), "Invalid UTF-8 text"},
      {"\xC0\x80", "Invalid UTF-8 text"},
      {"\xF5\x80\x80\x80", "Invalid UTF-8 text"},
      {"\xE3\x81", "Truncated UTF-8 text"},
      {"\xE3\x41\x82", "Invalid UTF-8 continuation"},
      {"\xE0\x80\x80", "Invalid Unicode scalar"},
      {"\xED\xA0\x80", "Invalid Unicode scalar"},
      {"\xF4\x90\x80\x80", "Invalid Unicode scalar"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> cps;
    std::string err;
    EXPECT_EQ(native_text_utf8(c.text, &cps, &err), c.error == nullptr) << c.text;
    if (c.error) EXPECT_EQ(err, c.error);
    else EXPECT_EQ(cps, (std::vector<uint32_t>{'a', 0x3042}));
  }
}

TEST(NativeTextCatalog, LoadsOnlyAWholeValidCatalogue) {
  NativeTextCatalog cat;
  std::string err;
  // The 160-byte ID loads and the 161-byte one below is refused, which pins the limit from both
  // sides. These two entries stay loaded for the refusals that follow.
  ASSERT_TRUE(cat.load(catalog(entry(std::string(160, 'i')) + "," + entry("b")), "en", &err)) << err;
  ASSERT_NE(cat.find("b"), nullptr);
  EXPECT_EQ(cat.find("b")->original, "\xE3\x81\x82");
  EXPECT_EQ(cat.find("c"), nullptr);

  // `language` is the one asked of load(), not the one written in the document.
  struct Case {
    std::string json, language, error;
  };
  const std::string kSchema = "Expected native-text schema 1 and the selected language";
  const Case cases[] = {
      {catalog(entry("x"), 2), "en", kSchema},
      {catalog(entry("x"), 1, "fr"), "en", kSchema},
      {catalog(entry("x"), 1, ""), "", kSchema},
      {"[1]", "", kSchema},
      {catalog(entry(std::string(161, 'i'))), "en", "Invalid or duplicate translation ID: " + std::string(161, 'i')},
      {catalog(entry("d") + "," + entry("d")), "en", "Invalid or duplicate translation ID: d"},
      {catalog(entry("e", "")), "en", "Invalid or duplicate translation ID: e"},
      {catalog(entry("f", "x", std::string(64, 'A'))), "en", "Missing source SHA-256: f"},
      {catalog(entry("g", "\\u0000")), "en", "g: Invalid UTF-8 text"},
      {std::string(0x800001, ' '), "en", "Translation catalog exceeds 8 MiB"},
  };
  // `cat` is not reloaded between rows, so the size check after the loops covers every refusal.
  for (const Case& c : cases) {
    EXPECT_FALSE(cat.load(c.json, c.language, &err)) << c.error;
    EXPECT_EQ(err, c.error);
  }
  for (const char* bad : {"{not json", "{\"schema\": 1e400}"}) {  // the number overflows a double
    // Only a non-empty reason is checked here, so the previous message has to be cleared first.
    err.clear();
    EXPECT_FALSE(cat.load(bad, "en", &err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
  EXPECT_EQ(cat.size(), 2u) << "a refused catalogue leaves the loaded one";
  // Keep this after the size check: an accepted load may change what the catalogue holds.
  EXPECT_TRUE(cat.load(catalog(entry("x"), 1, "fr"), "", &err)) << "no wanted language takes any";
}

// Glyphs: letters a..z as 1..26, space 0x40; flags in the high bits.
struct Encoder {
  std::unordered_map<uint32_t, uint16_t> map;
  NativeTextLayout layout;
  // The glyph numbers, the flags and mask_a share no bits, so each part can be read off an
  // expected word: 0x1004 | 0x100 is "d" with a line break. Space is not in the map; it comes from
  // the layout.
  Encoder(uint32_t width, uint32_t lines) {
    for (uint32_t c = 'a'; c <= 'z'; ++c) map[c] = uint16_t(c - 'a' + 1);
    layout.line_width = width;
    layout.lines_per_page = lines;
    layout.space_glyph = 0x40;
    layout.line_break_flag = 0x100;
    layout.page_break_flag = 0x200;
    layout.end_flag = 0x400;
    layout.mask_a = 0x1000;
  }
  bool run(const std::string& text, std::vector<uint16_t>* out, std::string* err) const {
    return native_text_encode(text, map, layout, out, err);
  }
};

TEST(NativeTextEncode, BreaksLinesAndPagesAndKeepsItsLimits) {
  std::vector<uint16_t> out;
  std::string err;
  const Encoder two(5, 2);
  // "ab cd ef": "ab cd" fills line 1; "ef" goes to line 2, the page's last.
  ASSERT_TRUE(two.run("ab cd ef", &out, &err)) << err;
  // Breaks take no word of their own but are set on the last glyph before them, and the space at
  // the wrap disappears: eight characters give seven words. The final 0x600 is page break plus
  // end.
  EXPECT_EQ(out, (std::vector<uint16_t>{0x1001, 0x1002, 0x1040, 0x1003, 0x1004 | 0x100, 0x1005, 0x1006 | 0x600}));
  // A line feed ends a line; on the page's last line it is a page break;
  // a form feed always is; a space at a line start is dropped.
  ASSERT_TRUE(two.run("a\nb\n c\fd", &out, &err)) << err;
  EXPECT_EQ(out, (std::vector<uint16_t>{0x1001 | 0x100, 0x1002 | 0x200, 0x1003 | 0x200, 0x1004 | 0x600}));

  struct Case {
    Encoder enc;
    std::string text, error;
  };
  // The 129-line layout is refused, while 1024 by 128 gets through to the word check. U+00E9 is
  // valid UTF-8 but has no glyph in the map.
  const Case cases[] = {
      {Encoder(0, 1), "a", "Invalid native text layout"},
      {Encoder(5, 129), "a", "Invalid native text layout"},
      {Encoder(5, 2), "", "Empty translated message"},
      {Encoder(5, 2), "a\xC3\xA9", "Unsupported native glyph U+00E9"},
      {Encoder(5, 2), "abcdef", "A translated word exceeds the native line width"},
      {Encoder(5, 2), "a abcdef", "A translated word exceeds the native line width"},
      {Encoder(5, 2), "a\n\nb", "Empty translated line/page"},
      {Encoder(5, 2), "\fb", "Empty translated line/page"},
      {Encoder(5, 2), "ab\n", "Translation ends with an empty line/page"},
      {Encoder(1024, 128), std::string(32769, 'a'), "A translated word exceeds the native line width"},
      {Encoder(1, 128), [] {
         // Each letter sits on its own line, so no word is too wide for width 1 and the message
         // gets as far as the size limit.
         std::string s;
         for (int i = 0; i < 32769; ++i) s += i ? "\na" : "a";
         return s;
       }(),
       "Translated message exceeds native buffer limit"},
      {Encoder(5, 2), "a\xE3\x81", "Truncated UTF-8 text"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.enc.run(c.text, &out, &err)) << c.error;
    EXPECT_EQ(err, c.error);
  }
}

// A 2-cell atlas of 8x12 cells; the source glyph is a 2x2 block at rows 1-2.
NativeFontAtlas tiny_atlas() {
  NativeFontAtlas a;
  a.width = 16;
  a.height = 12;
  a.cell_width = 8;
  a.cell_height = 12;
  a.pixels.assign(16 * 12 / 2, 0);
  // Pixels are 4 bits, two to a byte, with the even x in the low half. Pixel (3, 1) is number 19,
  // the high half of byte 9.
  auto set = [&](uint32_t x, uint32_t y, uint8_t v) {
    uint8_t& b = a.pixels[(y * 16 + x) / 2];
    b = (x & 1) ? uint8_t((b & 0x0F) | v << 4) : uint8_t((b & 0xF0) | v);
  };
  set(3, 1, 5), set(4, 1, 5), set(3, 2, 5), set(4, 2, 7);
  return a;
}
uint8_t px(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
  const uint8_t b = a.pixels[(y * a.width + x) / 2];
  return (x & 1) ? b >> 4 : b & 0x0F;
}
// Cells are counted along the top row of the atlas. A dot is ink 0, and the digits hold for inks
// up to 9.
std::vector<std::string> cell_rows(const NativeFontAtlas& a, uint32_t cell) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < a.cell_height; ++y) {
    std::string r;
    for (uint32_t x = 0; x < a.cell_width; ++x) {
      const uint8_t v = px(a, cell * a.cell_width + x, y);
      r += v ? char('0' + v) : '.';
    }
    rows.push_back(r);
  }
  return rows;
}

TEST(NativeFontCompose, DrawsMarksInTheMostUsedInk) {
  std::string err;
  // Every compose starts from a fresh atlas, because a destination cell that already has ink is
  // refused.
  NativeFontAtlas a = tiny_atlas();
  ASSERT_TRUE(native_font_compose(a, 0, 1, kNativeMarkAcute, &err)) << err;
  // The glyph moves down to row 3; the stroke sits in rows 1-2 in ink 5.
  const std::vector<std::string> acute = cell_rows(a, 1);
  EXPECT_EQ(acute[1], ".....5..");
  EXPECT_EQ(acute[2], "....5...");
  EXPECT_EQ(acute[3], "...55...");
  EXPECT_EQ(acute[4], "...57...");
  EXPECT_EQ(acute[0], "........");

  a = tiny_atlas();
  ASSERT_TRUE(native_font_compose(a, 0, 1, kNativeMarkTurned, &err)) << err;
  const std::vector<std::string> turned = cell_rows(a, 1);
  // The cell is rotated by half a turn: row 2 lands on row 11 - 2 = 9 with its columns reversed,
  // so "57" reads "75".
  EXPECT_EQ(turned[9], "...75...");
  EXPECT_EQ(turned[10], "...55...");

  a = tiny_atlas();
  ASSERT_TRUE(native_font_compose(a, 0, 1, kNativeMarkCedilla, &err)) << err;
  const std::vector<std::string> ced = cell_rows(a, 1);
  // The mark starts at row 3, directly under the source block's last row.
  EXPECT_EQ(ced[3], "....5...");
  EXPECT_EQ(ced[4], ".....5..");
  EXPECT_EQ(ced[5], "...55...");

  struct Case {
    uint32_t src, dst;
    NativeGlyphMark mark;
    uint32_t first_row;
    const char* error;
  };
  // Starting at row 3 skips the block in rows 1-2, so the source counts as blank. Source and
  // destination may not be the same cell, and cell 2 is past the two there are. In the last row
  // the source is blank too, so the occupied check must come first.
  const Case cases[] = {
      {0, 1, kNativeMarkTilde, 3, "Source font glyph is blank"},
      {0, 0, kNativeMarkTilde, 0, "Glyph cell outside native atlas"},
      {0, 2, kNativeMarkTilde, 0, "Glyph cell outside native atlas"},
      {0, 1, kNativeMarkTilde, 12, "Glyph cell outside native atlas"},
      {1, 0, kNativeMarkTilde, 0, "Destination glyph cell is occupied"},
  };
  for (const Case& c : cases) {
    a = tiny_atlas();
    EXPECT_FALSE(native_font_compose(a, c.src, c.dst, c.mark, &err, c.first_row)) << c.error;
    EXPECT_EQ(err, c.error);
  }
  a = tiny_atlas();
  // One byte short of the 96 that 16x12 pixels need.
  a.pixels.pop_back();
  EXPECT_FALSE(native_font_compose(a, 0, 1, kNativeMarkGrave, &err));
  EXPECT_EQ(err, "Invalid native font atlas");
  // A glyph reaching the bottom has no headroom once moved down.
  a = tiny_atlas();
  a.pixels[(11 * 16 + 3) / 2] |= 0x01 << 4;
  EXPECT_FALSE(native_font_compose(a, 0, 1, kNativeMarkCircumflex, &err));
  EXPECT_EQ(err, "No native-font headroom for accent");
  // A cell below 8x12 takes no accent.
  NativeFontAtlas small;
  // Sixteen bytes are exactly 8x4 pixels, and 0x11 puts ink in cell 0, so the refusals come from
  // the cell's size and not from a bad atlas or a blank source.
  small.width = 8, small.height = 4, small.cell_width = 4, small.cell_height = 4;
  small.pixels.assign(16, 0);
  small.pixels[0] = 0x11;
  EXPECT_FALSE(native_font_compose(small, 0, 1, kNativeMarkDiaeresis, &err));
  EXPECT_EQ(err, "Native cell too small for an accent");
  // The same atlas is used again, so this also relies on the refused call above having left cell 1
  // blank.
  EXPECT_FALSE(native_font_compose(small, 0, 1, kNativeMarkCedilla, &err));
  EXPECT_EQ(err, "No native-font room for cedilla");
}

}  // namespace
