// The native text catalogue, its layout encoder and the accent composer
// for the 4-bit font atlas. Plain functions over caller data: no state
// beyond the catalogue object, no threads.
//
// The catalogue is outside input (a translator's JSON file): size, schema,
// every entry's fields and the UTF-8 of its texts are checked, and the
// catalogue is replaced only when all of it passed.
#include "runtime/text/native_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace TolvaneV4 {

namespace {

// A larger input is refused before the JSON parser sees it.
constexpr size_t kCatalogMaxBytes = 0x800000;  // 8 MiB
// Counted in bytes of the UTF-8 id, not in characters.
constexpr size_t kIdMaxChars = 160;
// Limit on output words for one message. Spaces take a word; breaks take none, being flags on the
// glyph before them.
constexpr size_t kGlyphMax = 32768;
constexpr uint32_t kCellMaxPixels = 64;

// Returns false so a check can report and leave in one statement; a null error drops the text.
bool fail(std::string* error, const std::string& msg) {
  if (error) *error = msg;
  return false;
}

bool lower_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// ---- atlas pixels ------------------------------------------------------------------------

struct Cell {
  uint32_t x0, y0, w, h;
};

// Two pixels share a byte, the left one in the low nibble. With width 256, x 3 and y 1 give p =
// 259: byte 129, high nibble. There is no bounds check, so callers validate the atlas and cell
// first.
uint8_t pixel(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
  const size_t p = size_t(y) * a.width + x;
  const uint8_t b = a.pixels[p / 2];
  return (p & 1) ? b >> 4 : b & 0x0F;
}

// Rewrites one nibble and keeps the neighbouring pixel in the other.
void set_pixel(NativeFontAtlas& a, uint32_t x, uint32_t y, uint8_t v) {
  const size_t p = size_t(y) * a.width + x;
  uint8_t& b = a.pixels[p / 2];
  b = (p & 1) ? uint8_t((b & 0x0F) | (v & 0x0F) << 4) : uint8_t((b & 0xF0) | (v & 0x0F));
}

}  // namespace

// ---- UTF-8 --------------------------------------------------------------------------------

bool native_text_utf8(const std::string& text, std::vector<uint32_t>* code_points, std::string* error) {
  // Decoded into a local list, so the caller's vector is untouched on failure. Empty text succeeds
  // with an empty list.
  std::vector<uint32_t> out;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint8_t c = uint8_t(text[i]);
    size_t len;
    uint32_t cp;
    // A zero byte falls through to the refusal, as do stray continuation bytes, C0 and C1
    // (overlong forms only) and F5 upwards (past U+10FFFF).
    if (c >= 0x01 && c < 0x80) len = 1, cp = c;
    else if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return fail(error, "Invalid UTF-8 text");
    if (i + len > n) return fail(error, "Truncated UTF-8 text");
    for (size_t k = 1; k < len; ++k) {
      const uint8_t cc = uint8_t(text[i + k]);
      if ((cc & 0xC0) != 0x80) return fail(error, "Invalid UTF-8 continuation");
      cp = cp << 6 | (cc & 0x3F);
    }
    // Smallest code point each length may carry, indexed by length. E0 9F BF decodes to 0x7FF,
    // below 0x800, and is refused as overlong; ED A0 80 gives the surrogate 0xD800 and is refused
    // too.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail(error, "Invalid Unicode scalar");
    out.push_back(cp);
    i += len;
  }
  if (code_points) *code_points = std::move(out);
  return true;
}

// ---- catalogue ------------------------------------------------------------------------------

bool NativeTextCatalog::load(const std::string& json, const std::string& language, std::string* error) {
  if (json.size() > kCatalogMaxBytes) return fail(error, "Translation catalog exceeds 8 MiB");
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {  // syntax, and numbers out of range ("1e400")
    return fail(error, e.what());
  }
  static const char kSchema[] = "Expected native-text schema 1 and the selected language";
  if (!root.is_object()) return fail(error, kSchema);
  const auto schema = root.find("schema"), lang = root.find("language"), list = root.find("entries");
  // The order matters: each iterator is compared with end() and its type tested before its value
  // is read. An empty language argument accepts a catalogue of any named language.
  if (schema == root.end() || !schema->is_number() || *schema != 1 || lang == root.end() || !lang->is_string() ||
      lang->get_ref<const std::string&>().empty() ||
      (!language.empty() && lang->get_ref<const std::string&>() != language) || list == root.end() ||
      !list->is_array())
    return fail(error, kSchema);
  // Filled aside and moved into entries_ only after the last entry passes, so a failed load keeps
  // the previous catalogue.
  std::map<std::string, NativeTextEntry> entries;
  for (const nlohmann::json& e : *list) {
    std::string id;
    // A missing or non-string id stays empty and is refused by the test below. contains() must
    // come before [] because indexing a const object with an absent key is undefined.
    if (e.is_object() && e.contains("id") && e["id"].is_string()) id = e["id"].get<std::string>();
    const bool ok = e.is_object() && !id.empty() && id.size() <= kIdMaxChars && !entries.count(id) &&
                    e.contains("original") && e["original"].is_string() &&
                    !e["original"].get_ref<const std::string&>().empty() && e.contains("translation") &&
                    e["translation"].is_string();
    if (!ok) return fail(error, "Invalid or duplicate translation ID: " + id);
    NativeTextEntry entry;
    entry.original = e["original"].get<std::string>();
    entry.translation = e["translation"].get<std::string>();
    // Only the digest's form is tested here; upper-case digits are refused.
    if (!e.contains("source_sha256") || !e["source_sha256"].is_string() ||
        !lower_hex64(e["source_sha256"].get_ref<const std::string&>()))
      return fail(error, "Missing source SHA-256: " + id);
    entry.source_sha256 = e["source_sha256"].get<std::string>();
    std::string why;
    if (!native_text_utf8(entry.original, nullptr, &why) || !native_text_utf8(entry.translation, nullptr, &why))
      return fail(error, id + ": " + why);
    entries.emplace(id, std::move(entry));
  }
  entries_ = std::move(entries);
  return true;
}

// The pointer refers into the catalogue's map, so it must not be kept across a later successful
// load.
const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

// ---- layout encoder -------------------------------------------------------------------------

bool native_text_encode(const std::string& text, const std::unordered_map<uint32_t, uint16_t>& glyph_map,
                        const NativeTextLayout& layout, std::vector<uint16_t>* out, std::string* error) {
  if (layout.line_width < 1 || layout.line_width > 1024 || layout.lines_per_page < 1 || layout.lines_per_page > 128)
    return fail(error, "Invalid native text layout");
  std::vector<uint32_t> cps;
  if (!native_text_utf8(text, &cps, error)) return false;
  if (cps.empty()) return fail(error, "Empty translated message");
  // Set on every output word, spaces included.
  const uint16_t masks = uint16_t(layout.mask_a | layout.mask_b);
  std::vector<uint16_t> glyphs;
  uint32_t line_len = 0, lines_on_page = 0;
  // Fails only at the buffer limit; the line width is the caller's check.
  auto push = [&](uint16_t g) {
    if (glyphs.size() >= kGlyphMax) return false;
    glyphs.push_back(uint16_t(g | masks));
    ++line_len;
    return true;
  };
  // Ends the current (non-empty) line: a page break when the page is full.
  auto end_line = [&](bool page) {
    // lines_on_page counts finished lines. With 3 lines per page, the first two breaks set the
    // line flag and the third sets the page flag; with 1, every break is a page break.
    if (page || lines_on_page + 1 >= layout.lines_per_page) {
      glyphs.back() |= layout.page_break_flag;
      lines_on_page = 0;
    } else {
      glyphs.back() |= layout.line_break_flag;
      ++lines_on_page;
    }
    line_len = 0;
  };
  static const char kLimit[] = "Translated message exceeds native buffer limit";
  static const char kWide[] = "A translated word exceeds the native line width";
  for (size_t i = 0; i < cps.size(); ++i) {
    const uint32_t c = cps[i];
    if (c == '\n' || c == '\f') {
      // A break is stored on the line's last glyph, so an empty line has nothing to carry it.
      if (line_len == 0) return fail(error, "Empty translated line/page");
      end_line(c == '\f');
      continue;
    }
    if (c == ' ') {
      // Looks ahead to the next word to decide whether this space is kept or becomes a break. With
      // width 10 and 6 glyphs on the line, a 3-letter word fits exactly (6 + 1 + 3), while a
      // 4-letter word moves to the next line.
      uint32_t word = 0;
      for (size_t k = i + 1; k < cps.size() && cps[k] != ' ' && cps[k] != '\n' && cps[k] != '\f'; ++k) ++word;
      if (word > layout.line_width) return fail(error, kWide);
      if (line_len == 0) continue;  // a space at a line start is dropped
      if (line_len + 1 + word > layout.line_width) {
        end_line(false);  // the line breaks at its last glyph instead
        continue;
      }
      if (!push(layout.space_glyph)) return fail(error, kLimit);
      continue;
    }
    // Space, newline and form feed were handled above, so map entries for them are never
    // consulted; any other character needs one.
    auto it = glyph_map.find(c);
    if (it == glyph_map.end()) {
      char msg[64];
      std::snprintf(msg, sizeof msg, "Unsupported native glyph U+%04X", unsigned(c));
      return fail(error, msg);
    }
    // Reached by an overlong word with no space before it, such as the first of the text or after
    // a newline, which the look-ahead has not measured.
    if (line_len >= layout.line_width) return fail(error, kWide);
    if (!push(it->second)) return fail(error, kLimit);
  }
  if (line_len == 0) return fail(error, "Translation ends with an empty line/page");
  // The last glyph closes the page as well as the message, whatever the line count.
  glyphs.back() |= uint16_t(layout.end_flag | layout.page_break_flag);
  if (out) *out = std::move(glyphs);
  return true;
}

// ---- accent composer ------------------------------------------------------------------------

bool native_font_compose(NativeFontAtlas& atlas, uint32_t source_cell, uint32_t destination_cell, NativeGlyphMark mark,
                         std::string* error, uint32_t first_row) {
  const uint32_t cw = atlas.cell_width, ch = atlas.cell_height;
  // Whole cells must tile the atlas, and an even width starts each row on a byte boundary and
  // makes the halved pixel count exact.
  if (!atlas.width || !atlas.height || !cw || !ch || atlas.width % cw || atlas.height % ch || (atlas.width & 1) ||
      cw > kCellMaxPixels || ch > kCellMaxPixels || atlas.pixels.size() != size_t(atlas.width) * atlas.height / 2)
    return fail(error, "Invalid native font atlas");
  const uint32_t cols = atlas.width / cw, cells = cols * (atlas.height / ch);
  if (source_cell >= cells || destination_cell >= cells || source_cell == destination_cell || first_row >= ch)
    return fail(error, "Glyph cell outside native atlas");
  // Cells are numbered row by row. In a 256-wide atlas of 16 x 16 cells, cell 18 is column 2, row
  // 1, with its corner at (32, 16).
  const Cell src{source_cell % cols * cw, source_cell / cols * ch, cw, ch};
  const Cell dst{destination_cell % cols * cw, destination_cell / cols * ch, cw, ch};
  // Any non-zero pixel counts as occupied, so composing into the same cell twice fails once the
  // first result has ink.
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x)
      if (pixel(atlas, dst.x0 + x, dst.y0 + y)) return fail(error, "Destination glyph cell is occupied");

  // The glyph as a small picture (rows above first_row left blank), its
  // inked rows and its most used ink colour.
  std::vector<uint8_t> g(size_t(cw) * ch, 0);
  int top = -1, bottom = -1;
  uint32_t uses[16] = {};
  for (uint32_t y = first_row; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      const uint8_t v = pixel(atlas, src.x0 + x, src.y0 + y);
      g[size_t(y) * cw + x] = v;
      if (!v) continue;
      if (top < 0) top = int(y);
      bottom = int(y);
      ++uses[v];
    }
  if (top < 0) return fail(error, "Source font glyph is blank");
  uint8_t ink = 1;
  // A tie keeps the lower colour index.
  for (uint8_t v = 1; v < 16; ++v)
    if (uses[v] > uses[ink]) ink = v;

  std::vector<uint8_t> d(size_t(cw) * ch, 0);
  // Mark pixels that fall outside the cell are dropped.
  auto put = [&](int x, int y) {
    if (x >= 0 && y >= 0 && uint32_t(x) < cw && uint32_t(y) < ch) d[size_t(y) * cw + x] = ink;
  };
  const int mid = int(cw / 2);
  if (mark == kNativeMarkTurned) {
    // A half turn about the cell's centre, not the glyph's: in a 16-row cell, ink in rows 2 to 9
    // lands in rows 6 to 13.
    for (uint32_t y = 0; y < ch; ++y)
      for (uint32_t x = 0; x < cw; ++x) d[size_t(ch - 1 - y) * cw + (cw - 1 - x)] = g[size_t(y) * cw + x];
  } else if (mark == kNativeMarkCedilla) {
    // The mark takes three rows below the ink. In a 16-row cell, a glyph ending at row 12 just
    // fits; one ending at row 13 is refused.
    if (cw < 8 || ch < 12 || uint32_t(bottom) + 3 >= ch) return fail(error, "No native-font room for cedilla");
    d = g;
    put(mid, bottom + 1);
    put(mid + 1, bottom + 2);
    put(mid, bottom + 3);
    put(mid - 1, bottom + 3);
  } else if (mark >= kNativeMarkAcute && mark <= kNativeMarkCircumflex) {
    if (cw < 8 || ch < 12) return fail(error, "Native cell too small for an accent");
    // Moves the glyph down until its ink starts at row 3 or lower, leaving two rows for the mark
    // and one blank above. Ink starting at row 1 moves by 2, and the mark uses rows 1 and 2.
    const int shift = top < 3 ? 3 - top : 0;
    if (bottom + shift >= int(ch)) return fail(error, "No native-font headroom for accent");
    // Rows cut off at the bottom are blank, because the check above kept the shifted ink inside
    // the cell.
    for (int y = int(ch) - 1 - shift; y >= 0; --y)
      for (uint32_t x = 0; x < cw; ++x) d[size_t(y + shift) * cw + x] = g[size_t(y) * cw + x];
    const int r0 = top + shift - 2, r1 = top + shift - 1;  // the two rows above the glyph
    switch (mark) {
      case kNativeMarkAcute: put(mid + 1, r0), put(mid, r1); break;
      case kNativeMarkGrave: put(mid - 1, r0), put(mid, r1); break;
      case kNativeMarkTilde: put(mid - 1, r0), put(mid + 1, r0), put(mid - 2, r1), put(mid, r1); break;
      // Uses only the upper row, so a blank row separates the dots from the letter.
      case kNativeMarkDiaeresis: put(mid - 2, r0), put(mid + 1, r0); break;
      case kNativeMarkCircumflex: put(mid - 1, r0), put(mid, r0), put(mid - 2, r1), put(mid + 1, r1); break;
      default: break;
    }
  } else {
    return fail(error, "Unknown native glyph mark");
  }
  // The first write to the atlas; every failure has returned by now, leaving it unchanged.
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) set_pixel(atlas, dst.x0 + x, dst.y0 + y, d[size_t(y) * cw + x]);
  return true;
}

}  // namespace TolvaneV4
