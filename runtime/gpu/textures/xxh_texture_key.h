// XXH3-layout replacement names, their keys and the XXH3-64 hashes of VRAM
// words that the names carry.
//
// A name reads, for palette formats,
//   texupload-P4-<texture hash>-<palette hash>-<W>x<H>-<x>-<y>-<w>x<h>-P<min>-<max>
// and for 16-bit direct colour
//   texpage-STC16-<texture hash>-<W>x<H>-<x>-<y>-<w>x<h>
// (hashes as 16 hexadecimal digits, "ST" for semi-transparent textures).
// Parsing accepts either letter case in hashes and leading zeros in numbers;
// printing gives the canonical form that identifies an entry in a pack.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

enum : uint8_t { kXxhFormatP4 = 0, kXxhFormatP8 = 1, kXxhFormatC16 = 2 };

struct XxhTextureKey {
  uint64_t texture_hash;
  uint64_t palette_hash;
  uint16_t vram_width;
  uint16_t vram_height;
  uint16_t offset_x;
  uint16_t offset_y;
  uint16_t width;
  uint16_t height;
  uint8_t page;  // 0 upload ("texupload"), 1 page ("texpage")
  uint8_t format;
  uint8_t semitransparent;
  uint8_t palette_min;
  uint8_t palette_max;
};

// 1 with out written when text is a valid name (an image extension allowed);
// else 0 and out untouched.
int xxh_texture_parse_name(const char* text, XxhTextureKey* out);
// Prints the canonical name of a valid key, cut to size and terminated; 1 only
// when the whole name fitted.
int xxh_texture_format_name(const XxhTextureKey* key, char* buffer, size_t size);

namespace xxh_texture {
// Texels per VRAM word of a format: 4 (P4), 2 (P8), 1 (C16).
inline uint32_t texels_per_word(uint8_t format) { return format == kXxhFormatP4 ? 4 : format == kXxhFormatP8 ? 2 : 1; }
// A run of decimal digits only (leading zeros allowed) of value at most limit.
bool decimal_number(const std::string& text, uint64_t limit, uint64_t* out);
bool valid_key(const XxhTextureKey& key);
// Canonical name, or empty text for an invalid key.
std::string stem(const XxhTextureKey& key);
// ".png", ".jpg", ".jpeg" or ".webp" in any letter case on the last component.
bool image_extension(const std::filesystem::path& path);
// XXH3-64 of a w x h rectangle of words laid out stride words per row, each
// word low byte first, rows top down.
uint64_t hash_rows(const uint16_t* base, uint64_t stride, uint32_t w, uint32_t h);
}  // namespace xxh_texture

constexpr uint64_t kXxhVramWords = 524288;  // 1024 x 512

// XXH3-64 (seed 0) of the words as little-endian bytes. 0 for a null pointer
// with a non-zero count and for more than one VRAM of words.
uint64_t xxh_texture_hash_words_le(const uint16_t* words, uint64_t count);
// The same over a rectangle of a 1024-word-wide VRAM, rows top down; 0 for a
// rectangle outside it or a VRAM shorter than 524288 words.
uint64_t xxh_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y, uint16_t w,
                               uint16_t h);
