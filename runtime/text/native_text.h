// Translations in the title's own glyph encoding: a JSON catalogue of
// translated messages, an encoder that lays a translation out into native
// glyph codes with line and page breaks, and a tool that composes accented
// letters into the title's 4-bit font atlas.
//
// Self-contained: nothing in the running system calls these yet. Failures
// are false plus a message in *error.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace TolvaneV4 {

struct NativeTextEntry {
  std::string original;       // UTF-8
  std::string translation;    // UTF-8
  std::string source_sha256;  // 64 lower-case hex digits
};

class NativeTextCatalog {
public:
  // Replaces the catalogue with the JSON text's entries (schema 1, the
  // given language unless language is empty); on any fault the catalogue
  // is left as it was.
  bool load(const std::string& json, const std::string& language, std::string* error);
  // The entry of a translation ID, or null.
  const NativeTextEntry* find(const std::string& id) const;
  size_t size() const { return entries_.size(); }

private:
  std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
  uint32_t line_width = 0;      // characters, 1..1024
  uint32_t lines_per_page = 0;  // 1..128
  uint16_t space_glyph = 0;
  uint16_t line_break_flag = 0;
  uint16_t page_break_flag = 0;
  uint16_t end_flag = 0;
  uint16_t mask_a = 0, mask_b = 0;  // OR-ed into every glyph
};

// width x height pixels of 4 bits, two per byte, the even pixel in the low nibble.
struct NativeFontAtlas {
  uint32_t width = 0, height = 0, cell_width = 0, cell_height = 0;
  std::vector<uint8_t> pixels;
};

enum NativeGlyphMark : int {
  kNativeMarkAcute = 0,
  kNativeMarkTilde = 1,
  kNativeMarkDiaeresis = 2,
  kNativeMarkTurned = 3,
  kNativeMarkGrave = 4,
  kNativeMarkCircumflex = 5,
  kNativeMarkCedilla = 6,
};

// Strict UTF-8 to code points.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>* code_points, std::string* error);
// Lays text out into glyph codes (glyph_map: code point to glyph).
bool native_text_encode(const std::string& text, const std::unordered_map<uint32_t, uint16_t>& glyph_map,
                        const NativeTextLayout& layout, std::vector<uint16_t>* out, std::string* error);
// Draws the source cell's glyph (rows from first_row down) with a mark
// into the blank destination cell. Cells are numbered row by row.
bool native_font_compose(NativeFontAtlas& atlas, uint32_t source_cell, uint32_t destination_cell, NativeGlyphMark mark,
                         std::string* error, uint32_t first_row = 0);

}  // namespace TolvaneV4
