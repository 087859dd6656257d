// The colour emoji back end: the system's colour emoji font (Debian's
// fonts-noto-color-emoji, found through fontconfig) opened with FreeType at
// its largest bitmap strike, HarfBuzz shaping a sequence (joiner sequences,
// keycaps, flags and tag runs become the font's single ligature glyph), the
// glyphs' colour bitmaps composed on one canvas and reduced to the asked
// height with the alpha-weighted average of velmor_emoji_resample. The
// result is straight-alpha RGBA.
//
// The font, the FreeType library and the HarfBuzz font are opened once, on
// the first render, and kept for the process. When fontconfig finds no
// colour font, every render fails and the launcher shows emoji as text.
// UI thread only.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/velmor_emoji.h"

namespace {

constexpr int kMaxSidePx = 1024;           // largest sprite side the launcher asks for
constexpr int kOutlineSizePx = 128;        // draw size of a scalable colour font
constexpr const char* kFamily = "Noto Color Emoji";

int s_state = 0;  // 0 not tried, 1 open, -1 no colour font
FT_Library s_library = nullptr;
FT_Face s_face = nullptr;
hb_font_t* s_hb_font = nullptr;

// The colour font that fontconfig answers for the emoji family. A match that
// is not a colour font (fontconfig falls back to any font) counts as none.
std::string find_font_file(int* index) {
    std::string file;
    if (!FcInit()) return file;
    FcPattern* pat = FcPatternCreate();
    if (!pat) return file;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFamily));
    FcPatternAddBool(pat, FC_COLOR, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    if (match) {
        FcBool color = FcFalse;
        FcChar8* path = nullptr;
        int idx = 0;
        if (FcPatternGetBool(match, FC_COLOR, 0, &color) == FcResultMatch && color &&
            FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
            file = reinterpret_cast<const char*>(path);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &idx) == FcResultMatch) *index = idx;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return file;
}

bool open_font() {
    if (s_state != 0) return s_state > 0;
    s_state = -1;
    int index = 0;
    const std::string file = find_font_file(&index);
    if (file.empty()) return false;
    if (FT_Init_FreeType(&s_library) != 0) return false;
    if (FT_New_Face(s_library, file.c_str(), index, &s_face) != 0 || !FT_HAS_COLOR(s_face)) {
        if (s_face) FT_Done_Face(s_face);
        s_face = nullptr;
        FT_Done_FreeType(s_library);
        s_library = nullptr;
        return false;
    }
    // Bitmap fonts (CBDT) draw only at their strikes: take the tallest, the
    // sprite is reduced from it. A scalable colour font draws at a fixed size.
    FT_Error err = 0;
    if (s_face->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < s_face->num_fixed_sizes; ++i)
            if (s_face->available_sizes[i].height > s_face->available_sizes[best].height) best = i;
        err = FT_Select_Size(s_face, best);
    } else {
        err = FT_Set_Pixel_Sizes(s_face, 0, kOutlineSizePx);
    }
    if (err == 0) s_hb_font = hb_ft_font_create_referenced(s_face);
    if (err != 0 || !s_hb_font) {
        FT_Done_Face(s_face);
        s_face = nullptr;
        FT_Done_FreeType(s_library);
        s_library = nullptr;
        return false;
    }
    hb_ft_font_set_load_flags(s_hb_font, FT_LOAD_COLOR);
    s_state = 1;
    return true;
}

// One placed glyph bitmap, premultiplied BGRA as FreeType gives it.
struct Placed {
    int x, y, w, h;
    std::vector<uint8_t> bgra;
};

}  // namespace

const char* velmor_emoji_freetype_name() { return open_font() ? "freetype" : "none"; }

int velmor_emoji_render_freetype(const char* text, size_t length, int pixel_size, VelmorEmojiImage* out) {
    if (!out) return 0;
    velmor_emoji_free(out);
    if (!text || length == 0 || length > INT_MAX || pixel_size <= 0 || pixel_size > kMaxSidePx) return 0;
    if (!open_font()) return 0;

    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text, int(length), 0, int(length));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(s_hb_font, buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);

    std::vector<Placed> glyphs;
    bool ok = count > 0;
    long pen_x = 0;  // 26.6
    for (unsigned i = 0; ok && i < count; ++i) {
        // A code point the font lacks shapes to glyph 0: the sequence is not
        // one this font draws, so it stays text.
        if (info[i].codepoint == 0) {
            ok = false;
            break;
        }
        if (FT_Load_Glyph(s_face, info[i].codepoint, FT_LOAD_COLOR) != 0) {
            ok = false;
            break;
        }
        FT_GlyphSlot slot = s_face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
            ok = false;
            break;
        }
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.width > 0 && bm.rows > 0) {
            Placed p;
            p.x = int((pen_x + pos[i].x_offset) >> 6) + slot->bitmap_left;
            p.y = -slot->bitmap_top - int(pos[i].y_offset >> 6);
            p.w = int(bm.width);
            p.h = int(bm.rows);
            p.bgra.resize(size_t(p.w) * size_t(p.h) * 4);
            for (int y = 0; y < p.h; ++y) {
                const uint8_t* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
                uint8_t* dst = p.bgra.data() + size_t(y) * size_t(p.w) * 4;
                if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
                    std::memcpy(dst, row, size_t(p.w) * 4);
                } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                    // A monochrome glyph of a colour font: white coverage,
                    // premultiplied like the colour ones.
                    for (int x = 0; x < p.w; ++x) dst[x * 4] = dst[x * 4 + 1] = dst[x * 4 + 2] = dst[x * 4 + 3] = row[x];
                } else {
                    ok = false;
                    break;
                }
            }
            glyphs.push_back(std::move(p));
        }
        pen_x += pos[i].x_advance;
    }
    hb_buffer_destroy(buf);
    if (!ok || glyphs.empty()) return 0;

    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (const Placed& p : glyphs) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x + p.w);
        y1 = std::max(y1, p.y + p.h);
    }
    const int cw = x1 - x0, ch = y1 - y0;
    if (cw <= 0 || ch <= 0 || cw > 16 * kMaxSidePx || ch > 16 * kMaxSidePx) return 0;

    // Compose in premultiplied alpha ("over"), then turn it straight: the
    // launcher's atlas and the flag sheet both hold straight alpha.
    std::vector<uint8_t> canvas(size_t(cw) * size_t(ch) * 4, 0);
    for (const Placed& p : glyphs) {
        for (int y = 0; y < p.h; ++y) {
            for (int x = 0; x < p.w; ++x) {
                const uint8_t* s = &p.bgra[(size_t(y) * size_t(p.w) + size_t(x)) * 4];
                uint8_t* d = &canvas[(size_t(p.y - y0 + y) * size_t(cw) + size_t(p.x - x0 + x)) * 4];
                const unsigned inv = 255u - s[3];
                d[0] = uint8_t(s[2] + (d[0] * inv + 127) / 255);  // R from BGRA's third byte
                d[1] = uint8_t(s[1] + (d[1] * inv + 127) / 255);
                d[2] = uint8_t(s[0] + (d[2] * inv + 127) / 255);
                d[3] = uint8_t(s[3] + (d[3] * inv + 127) / 255);
            }
        }
    }
    for (size_t i = 0; i < canvas.size(); i += 4) {
        const unsigned a = canvas[i + 3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) canvas[i + size_t(c)] = uint8_t(std::min(255u, (canvas[i + size_t(c)] * 255u + a / 2) / a));
    }

    const long long out_w = std::llround(double(cw) * pixel_size / ch);
    if (out_w < 1 || out_w > kMaxSidePx) return 0;
    return velmor_emoji_resample(canvas.data(), cw * 4, cw, ch, int(out_w), pixel_size, out);
}
