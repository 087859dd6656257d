// The flag sheet: its pixels, cell size and the presence table of its 676
// cells (row = first letter, column = second). Loaded once when the launcher
// starts; a later load replaces it only when the new picture is taken. The
// program ships no sheet: without one, flag pairs are drawn by the colour
// emoji font. UI thread only.
#include "launcher/velmor_emoji_flags.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "launcher/launcher_platform.h"
#include "launcher/velmor_emoji.h"

namespace {

constexpr int kLetters = 26;
constexpr uint32_t kRegionalA = 0x1F1E6;

// Non-null exactly while a sheet is loaded; the sizes below are then all above zero, which the
// division in velmor_emoji_flags_render relies on.
uint8_t* s_pixels = nullptr;  // launcher_image_load_rgba's buffer
int s_sheet_w = 0;
int s_cell_w = 0;
int s_cell_h = 0;
uint8_t s_present[kLetters * kLetters] = {};

// Both cases give 0 to 25; any other character gives -1, which callers must reject before using it
// as an index.
int letter_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
}

}  // namespace

int velmor_emoji_flags_load(const char* path) {
    if (!path || !*path) return 0;
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return 0;
    // Cells must be whole pixels: 1300 x 1040 gives cells of 50 x 40, while a remainder would
    // shift the later cells off their flags.
    if (w < kLetters || h < kLetters || w % kLetters != 0 || h % kLetters != 0) {
        launcher_image_free(px);
        return 0;
    }
    const int cw = w / kLetters, ch = h / kLetters;
    uint8_t present[kLetters * kLetters] = {};
    for (int row = 0; row < kLetters; ++row) {
        for (int col = 0; col < kLetters; ++col) {
            uint8_t any = 0;
            for (int y = row * ch; y < (row + 1) * ch && !any; ++y) {
                // First pixel of this cell on sheet row y; byte 3 of each RGBA pixel is its alpha,
                // and one nonzero alpha marks the cell present.
                const uint8_t* p = px + (size_t(y) * size_t(w) + size_t(col) * size_t(cw)) * 4;
                for (int x = 0; x < cw; ++x)
                    if (p[size_t(x) * 4 + 3]) {
                        any = 1;
                        break;
                    }
            }
            present[row * kLetters + col] = any;
        }
    }
    // The old sheet goes only now, after the last check that can fail, so a refused picture leaves
    // it in use.
    launcher_image_free(s_pixels);
    s_pixels = px;
    s_sheet_w = w;
    s_cell_w = cw;
    s_cell_h = ch;
    std::memcpy(s_present, present, sizeof present);
    return 1;
}

int velmor_emoji_flags_available() { return s_pixels != nullptr; }

void velmor_emoji_flags_unload() {
    launcher_image_free(s_pixels);
    s_pixels = nullptr;
    s_sheet_w = s_cell_w = s_cell_h = 0;
    std::memset(s_present, 0, sizeof s_present);
}

int velmor_emoji_flags_has(char first, char second) {
    const int r = letter_index(first), c = letter_index(second);
    if (!s_pixels || r < 0 || c < 0) return 0;
    // "DE" is row 3, column 4, so entry 3 * 26 + 4 = 82.
    return s_present[r * kLetters + c];
}

int velmor_emoji_flags_code(const char* text, size_t length, char* first, char* second) {
    if (!text || length != 8) return 0;
    int b0 = 0, b1 = 0;
    const uint32_t a = velmor_emoji_utf8_decode(text, 8, &b0);
    // A malformed sequence decodes as one byte, so a length of 4 also proves that the second code
    // point starts at text + 4.
    if (b0 != 4) return 0;
    const uint32_t b = velmor_emoji_utf8_decode(text + 4, 4, &b1);
    if (b1 != 4) return 0;
    if (a < kRegionalA || a >= kRegionalA + kLetters || b < kRegionalA || b >= kRegionalA + kLetters) return 0;
    if (first) *first = char('A' + (a - kRegionalA));
    if (second) *second = char('A' + (b - kRegionalA));
    return 1;
}

int velmor_emoji_flags_render(char first, char second, int pixel_height, VelmorEmojiImage* out) {
    if (!out) return 0;
    // Releases what *out held, so the caller must pass an initialised image.
    velmor_emoji_free(out);
    // The presence check also rules out a missing sheet and letter indexes of -1 further down.
    if (pixel_height <= 0 || !velmor_emoji_flags_has(first, second)) return 0;
    // A 50 x 40 cell at 16 pixels high becomes 50 * 16 / 40 = 20 wide; a very narrow cell can
    // round to 0 and is refused.
    const long long w = std::llround(double(s_cell_w) * pixel_height / s_cell_h);
    if (w <= 0 || w > 0x7FFFFFFF) return 0;
    const int r = letter_index(first), c = letter_index(second);
    const uint8_t* cell = s_pixels + (size_t(r) * size_t(s_cell_h) * size_t(s_sheet_w) + size_t(c) * size_t(s_cell_w)) * 4;
    // The stride is the whole sheet's row, so the resampler steps over the neighbouring cells.
    return velmor_emoji_resample(cell, s_sheet_w * 4, s_cell_w, s_cell_h, int(w), pixel_height, out);
}
