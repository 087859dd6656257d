// XXH3-layout names and hashes; see xxh_texture_key.h.
#include "runtime/gpu/textures/xxh_texture_key.h"

#include "runtime/gpu/textures/texture_names.h"

#define XXH_STATIC_LINKING_ONLY  // the hash state lives on the stack
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The 0xFFFF limit makes the narrowing to 16 bits lossless. On failure out keeps its old value.
bool dec16(const std::string& s, uint16_t* out) {
  uint64_t v;
  if (!xxh_texture::decimal_number(s, 0xFFFF, &v)) return false;
  *out = uint16_t(v);
  return true;
}

// Splits at the first 'x', so "64x32" gives 64 and 32, while in "64x32x8" the right part "32x8"
// fails the digit check. The width may already be written when the height is refused, so the
// caller must drop both on false.
bool dimensions(const std::string& s, uint16_t* w, uint16_t* h) {
  size_t x = s.find('x');
  if (x == std::string::npos) return false;
  if (!dec16(s.substr(0, x), w) || !dec16(s.substr(x + 1), h)) return false;
  return *w != 0 && *h != 0;
}

}  // namespace

using xxh_texture::texels_per_word;

namespace xxh_texture {

// The limit is tested after each digit, so a long run of digits stops early and cannot overflow:
// with the limits passed here, at most 0xFFFFFFFF, v * 10 + 9 fits easily in 64 bits. "70000"
// against 65535 fails on its fifth digit. Empty text is refused, and out is written only on
// success.
bool decimal_number(const std::string& s, uint64_t limit, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

// The common gate of parsing and printing: parsing ends with it and printing starts with it.
// Offsets and sizes count texels, while vram_width counts words, so comparisons between the two go
// through t.
bool valid_key(const XxhTextureKey& k) {
  if (k.page > 1 || k.format > kXxhFormatC16 || k.semitransparent > 1) return false;
  if (k.vram_width < 1 || k.vram_width > 1024 || k.vram_height < 1 || k.vram_height > 512) return false;
  if (k.width < 1 || k.height < 1) return false;
  unsigned t = texels_per_word(k.format);
  // A palette texture must start and end on a word boundary, which lets the matcher divide by t
  // without a remainder. For P4 an offset of 6 is refused and 8 is word 2.
  if (k.format != kXxhFormatC16 && (k.offset_x % t || k.width % t)) return false;
  // Widening to 32 bits keeps the sum from wrapping. A P4 upload 64 words wide holds 256 texels,
  // so offset 192 with width 64 just fits.
  if (uint32_t(k.offset_x) + k.width > uint32_t(k.vram_width) * t) return false;
  if (uint32_t(k.offset_y) + k.height > k.vram_height) return false;
  if (k.page) {
    // A page spans 256 x 256 texels, which is 64 words across for P4, 128 for P8 and 256 for C16.
    if (k.vram_height != 256 || k.vram_width != 256 / t) return false;
    if (uint32_t(k.offset_y) + k.height > 256 || uint32_t(k.offset_x) + k.width > 256) return false;
  }
  // The printed C16 name has no palette fields, so non-zero values here would be lost and two
  // different keys would share one name.
  if (k.format == kXxhFormatC16) return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
  if (k.palette_min > k.palette_max) return false;
  // A P4 texel is a 4-bit index and cannot reach past palette entry 15.
  return k.format != kXxhFormatP4 || k.palette_max <= 15;
}

// The longest valid name stays under 100 characters, so the buffer does not cut it and empty text
// means that valid_key refused the key.
std::string stem(const XxhTextureKey& key) {
  char buf[192];
  if (!xxh_texture_format_name(&key, buf, sizeof buf)) return std::string();
  return buf;
}

bool image_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  // A leading dot alone, as in ".png", leaves no name before the extension and is refused.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

}  // namespace xxh_texture

// The fields are gathered in a local key and copied out only after valid_key has passed, so each
// early return leaves out as it was.
int xxh_texture_parse_name(const char* text, XxhTextureKey* out) {
  if (!text || !out) return 0;
  std::string s(text);
  if (s.size() > 192 || s.find('/') != std::string::npos || s.find('\\') != std::string::npos) return 0;
  // The name ends at the first dot, but the extension is judged on the whole text: "NAME.foo.png"
  // is read as NAME. Text without a dot is taken as a bare name.
  size_t first_dot = s.find('.');
  if (first_dot != std::string::npos) {
    if (!xxh_texture::image_extension(std::filesystem::path(s))) return 0;
    s.resize(first_dot);
  }
  std::vector<std::string> f;
  size_t start = 0;
  // Empty fields are kept, so a doubled dash changes the field count or leaves an empty field that
  // a later check refuses.
  for (;;) {
    size_t dash = s.find('-', start);
    f.push_back(s.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  // Direct colour has 7 fields: kind, format, hash, upload size, x, y and size. Palette formats
  // add the palette hash, minimum and maximum, which makes 10.
  if (f.size() != 7 && f.size() != 10) return 0;
  XxhTextureKey k{};
  if (f[0] == "texupload") k.page = 0;
  else if (f[0] == "texpage") k.page = 1;
  else return 0;
  std::string fmt = f[1];
  if (fmt.size() >= 3 && fmt.compare(0, 2, "ST") == 0) {
    k.semitransparent = 1;
    fmt = fmt.substr(2);
  }
  if (fmt == "P4") k.format = kXxhFormatP4;
  else if (fmt == "P8") k.format = kXxhFormatP8;
  else if (fmt == "C16") k.format = kXxhFormatC16;
  else return 0;
  if (f[2].size() != 16 || !texture_name_hex(f[2], 16, &k.texture_hash)) return 0;
  // i is the index of the upload size field, 3 without a palette hash and 4 with one, so one set
  // of reads serves both layouts.
  size_t i = 3;
  if (k.format == kXxhFormatC16) {
    if (f.size() != 7) return 0;
  } else {
    if (f.size() != 10 || f[3].size() != 16 || !texture_name_hex(f[3], 16, &k.palette_hash)) return 0;
    i = 4;
  }
  if (!dimensions(f[i], &k.vram_width, &k.vram_height) || !dec16(f[i + 1], &k.offset_x) ||
      !dec16(f[i + 2], &k.offset_y) || !dimensions(f[i + 3], &k.width, &k.height))
    return 0;
  if (k.format != kXxhFormatC16) {
    uint64_t lo, hi;
    // The 'P' belongs to the minimum only, as in "P0-15". A lone "P" leaves empty text, which
    // decimal_number refuses.
    if (f[8].empty() || f[8][0] != 'P' || !xxh_texture::decimal_number(f[8].substr(1), 0xFFFFFFFF, &lo) || lo > 255) return 0;
    if (!xxh_texture::decimal_number(f[9], 0xFFFFFFFF, &hi) || hi > 255) return 0;
    k.palette_min = uint8_t(lo);
    k.palette_max = uint8_t(hi);
  }
  if (!xxh_texture::valid_key(k)) return 0;
  *out = k;
  return 1;
}

int xxh_texture_format_name(const XxhTextureKey* key, char* buffer, size_t size) {
  if (!key || !buffer || !size || !xxh_texture::valid_key(*key)) return 0;
  const XxhTextureKey& k = *key;
  const char* kind = k.page ? "texpage" : "texupload";
  const char* st = k.semitransparent ? "ST" : "";
  // Indexed by the format value, so the order must follow the enumerators. valid_key has already
  // bounded the index.
  static const char* const formats[] = {"P4", "P8", "C16"};
  int n;
  if (k.format == kXxhFormatC16)
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, formats[k.format],
                      (unsigned long long)k.texture_hash, unsigned(k.vram_width), unsigned(k.vram_height),
                      unsigned(k.offset_x), unsigned(k.offset_y), unsigned(k.width), unsigned(k.height));
  else
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st, formats[k.format],
                      (unsigned long long)k.texture_hash, (unsigned long long)k.palette_hash, unsigned(k.vram_width),
                      unsigned(k.vram_height), unsigned(k.offset_x), unsigned(k.offset_y), unsigned(k.width),
                      unsigned(k.height), unsigned(k.palette_min), unsigned(k.palette_max));
  // snprintf returns the length the full name needs without its terminator, so a result equal to
  // size already means that the last character was cut.
  return n >= 0 && size_t(n) < size ? 1 : 0;
}

namespace {

// Adds count words (at most 1024) to the state as little-endian bytes.
void add_words(XXH3_state_t* state, const uint16_t* words, uint64_t count) {
  // Room for exactly 1024 words of two bytes, with no check here; both callers cut their runs to
  // that length. Writing the bytes one by one makes the hash independent of the host's byte order.
  uint8_t bytes[2048];
  for (uint64_t i = 0; i < count; ++i) {
    bytes[2 * i] = uint8_t(words[i]);
    bytes[2 * i + 1] = uint8_t(words[i] >> 8);
  }
  XXH3_64bits_update(state, bytes, size_t(count * 2));
}

}  // namespace

uint64_t xxh_texture_hash_words_le(const uint16_t* words, uint64_t count) {
  if (count > kXxhVramWords) return 0;
  // No words at all is valid input and gives the XXH3 hash of empty data, even for a null pointer.
  if (!words) return count ? 0 : XXH3_64bits(nullptr, 0);
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  for (uint64_t done = 0; done < count;) {
    uint64_t n = count - done < 1024 ? count - done : 1024;
    add_words(&state, words + done, n);
    done += n;
  }
  return XXH3_64bits_digest(&state);
}

uint64_t xxh_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y, uint16_t w,
                               uint16_t h) {
  // Bounding x + w by 1024 keeps a row from running into the next one, and the size check
  // guarantees that the last row exists. The sums are 32-bit so that they cannot wrap.
  if (!vram || vram_words < kXxhVramWords || w < 1 || h < 1 || uint32_t(x) + w > 1024 || uint32_t(y) + h > 512)
    return 0;
  return xxh_texture::hash_rows(vram + uint64_t(y) * 1024 + x, 1024, w, h);
}

namespace xxh_texture {

// All rows feed one state, so the result equals that of the same words stored without gaps; words
// between the rows do not count. The shape is not part of the hash either: 64x32 and 32x64 over
// the same sequence of words agree. Bounds are the caller's duty.
uint64_t hash_rows(const uint16_t* base, uint64_t stride, uint32_t w, uint32_t h) {
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  for (uint32_t row = 0; row < h; ++row) {
    const uint16_t* p = base + row * stride;
    for (uint32_t done = 0; done < w;) {
      uint32_t n = w - done < 1024 ? w - done : 1024;
      add_words(&state, p + done, n);
      done += n;
    }
  }
  return XXH3_64bits_digest(&state);
}

}  // namespace xxh_texture
