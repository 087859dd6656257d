// Emoji sequences in UTF-8 text, and one sequence drawn to a colour bitmap.
//
// The scanner finds the emoji sequences that player names, lobby names and
// chat may hold (keycaps, flag pairs, default-emoji and text-default symbols
// with their variation selector, skin tones, tag runs, joiner sequences). The
// renderer draws one sequence at a given pixel height: a flag pair that the
// flag sheet holds comes from the sheet (velmor_emoji_flags.h), everything
// else from the system's colour emoji font through FreeType and HarfBuzz
// (velmor_emoji_freetype.cpp). Plain functions, UI thread only; the back end
// is opened and tested once, on first use, without a lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A rendered sprite: width x height RGBA pixels, straight alpha, rows top to
// bottom, no padding. Empty (0 x 0, no pixels) after a failure.
struct VelmorEmojiImage {
    int width = 0;
    int height = 0;
    uint8_t* pixels = nullptr;  // malloc'd; velmor_emoji_free releases it
};

// One code point from at most `remaining` bytes of s; *bytes gets its length.
// A malformed or cut sequence is one byte decoded as U+FFFD. Overlong forms
// and surrogates pass (the text is a display text, not a security boundary).
uint32_t velmor_emoji_utf8_decode(const char* s, size_t remaining, int* bytes);

// 1 and the first emoji sequence at or after `start` (its byte offset and
// length), 0 when the rest of the text holds none.
int velmor_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length);

// Renders the sequence at pixel_size (above 0) pixels high. 1 on success;
// 0 leaves *out empty.
int velmor_emoji_render(const char* text, size_t length, int pixel_size, VelmorEmojiImage* out);
void velmor_emoji_free(VelmorEmojiImage* image);

// "freetype" or "none", and 1 or 0: whether the colour font back end works.
// Both run the back-end test (U+1F600 at 16 pixels) on first use.
const char* velmor_emoji_backend_name();
int velmor_emoji_backend_available();
// How many times the back-end test has run in this process (0 or 1).
int velmor_emoji_backend_test_count();

// The colour font back end itself: the emoji font that fontconfig finds,
// HarfBuzz shaping the sequence, the glyphs' colour bitmaps reduced to the
// asked height. The name is "freetype" when that font opens, else "none".
int velmor_emoji_render_freetype(const char* text, size_t length, int pixel_size, VelmorEmojiImage* out);
const char* velmor_emoji_freetype_name();

// Reduces (or enlarges) a straight-alpha RGBA picture of src_w x src_h
// (row stride in bytes) to out_w x out_h: each output pixel averages the
// source rectangle floor(i x scale) .. floor((i + 1) x scale) (at least one
// pixel) weighted by alpha, and takes the mean alpha; fully transparent where
// the rectangle's alpha sums to 0. 1 on success, 0 on bad sizes or no memory.
int velmor_emoji_resample(const uint8_t* src, int src_stride, int src_w, int src_h, int out_w, int out_h,
                          VelmorEmojiImage* out);

// One emoji sprite of the launcher's texts: made on first use by the display
// form (launcher_emoji_text.cpp, which owns these globals), rendered again by
// the scale step when the pixel size changes, and registered by it as the
// glyph of its placeholder code point.
struct VelmorEmojiSprite {
    std::string sequence;   // the UTF-8 bytes
    uint32_t codepoint;     // its placeholder code point
    int width, height;
    std::vector<uint8_t> rgba;  // width x height x 4, straight alpha
    bool ready;             // rendered at g_emoji_px
    int atlas_rect;         // custom glyph rectangle, -1 until the atlas holds it
};
extern std::vector<VelmorEmojiSprite> g_emoji_sprites;
extern int g_emoji_px;               // pixel size the sprites are rendered at
extern size_t g_emoji_sprite_bytes;  // running total of sprite pixel bytes
extern uint8_t g_emoji_atlas_dirty;  // a sprite was rendered: the frame loop rebuilds its fonts

// The flag sheet's calls, for the frame loop that loads it.
#include "launcher/velmor_emoji_flags.h"
