// Display colour table: the 8-bit RGB that a chosen kind of television would
// show on an sRGB (or Display P3) panel for each of the console's 15-bit
// colours. A table is built once per choice and only read afterwards, so any
// thread may read a finished table; the builder keeps no state of its own.
#pragma once
#include <cstdint>

// Screen kinds: 0 "raw" (pass-through), 1 "crt", 2 "composite", 3 "trinitron".
constexpr int32_t kScreenKindCount = 4;
enum ColorLutTarget : int32_t { kSrgb = 0, kDisplayP3 = 1 };

struct ColorLutConfig {
  int32_t kind;     // 0..3
  double strength;  // below 0: the kind's default
  int32_t target;   // 1 Display P3, anything else sRGB
};

constexpr uint32_t kColorLutEntries = 32768;
// 32768 three-byte entries indexed by the 15-bit colour (red in bits 0-4),
// then the pass-through flag: 98305 bytes, owned by the caller.
struct ColorLut {
  uint8_t rgb[kColorLutEntries * 3];
  uint8_t passthrough;
};

// true and the kind for an exact, case-sensitive name; false (kind untouched) otherwise.
bool screen_kind_from_name(const char* name, int32_t* out_kind);
// A null configuration or kind 0 gives the pass-through table; null when memory runs out.
ColorLut* color_lut_create(const ColorLutConfig* config);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
// Bit 15 of the pixel is ignored.
inline void color_lut_map555(const ColorLut* lut, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b) {
  const uint8_t* e = lut->rgb + (uint32_t)(pixel & 0x7FFFu) * 3u;
  *r = e[0];
  *g = e[1];
  *b = e[2];
}
