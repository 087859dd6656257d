// Software menu renderer (see runtime_ui_argb.h).
//
// Layout is in units of the scale s = height / 224, so a 480-line image is
// the 224-line layout doubled: panel 244s wide at most and 6s from the top
// and bottom, rows 15s apart from 38s down, the footer line 34s above the
// bottom. A title too wide to share its line with the subtitle pushes the
// subtitle and everything below it down by 10s.
//
// Blends use exact integer division by 255 (a shift-and-add form that is
// exact over the whole range of a product of two bytes), so the result does
// not depend on how the loops are split, and the loop has no branch or table
// lookup, which lets the compiler run it on vector registers.
// Nothing here allocates; all buffers live on the stack.
#include "runtime/ui/runtime_ui_argb.h"

#include "runtime/ui/launcher_theme.h"
#include "runtime/ui/runtime_ui.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Glyphs for the characters 32 (space) to 95 (underscore), seven rows of five
// columns from the top; '#' is a set pixel.
constexpr const char* kGlyphRows[64] = {
    ".....|.....|.....|.....|.....|.....|.....",  // space
    "..#..|..#..|..#..|..#..|..#..|.....|..#..",  // !
    ".#.#.|.#.#.|.....|.....|.....|.....|.....",  // "
    ".#.#.|.#.#.|#####|.#.#.|#####|.#.#.|.#.#.",  // #
    "..#..|.####|#.#..|.###.|..#.#|####.|..#..",  // $
    "##...|##..#|...#.|..#..|.#...|#..##|...##",  // %
    ".##..|#..#.|#.#..|.#...|#.#.#|#..#.|.##.#",  // &
    "..#..|..#..|.#...|.....|.....|.....|.....",  // '
    "...#.|..#..|.#...|.#...|.#...|..#..|...#.",  // (
    ".#...|..#..|...#.|...#.|...#.|..#..|.#...",  // )
    ".....|..#..|#.#.#|.###.|#.#.#|..#..|.....",  // *
    ".....|..#..|..#..|#####|..#..|..#..|.....",  // +
    ".....|.....|.....|.....|.##..|..#..|.#...",  // ,
    ".....|.....|.....|#####|.....|.....|.....",  // -
    ".....|.....|.....|.....|.....|.##..|.##..",  // .
    ".....|....#|...#.|..#..|.#...|#....|.....",  // /
    ".###.|#...#|#..##|#.#.#|##..#|#...#|.###.",  // 0
    "..#..|.##..|..#..|..#..|..#..|..#..|.###.",  // 1
    ".###.|#...#|....#|...#.|..#..|.#...|#####",  // 2
    "#####|...#.|..#..|...#.|....#|#...#|.###.",  // 3
    "...#.|..##.|.#.#.|#..#.|#####|...#.|...#.",  // 4
    "#####|#....|####.|....#|....#|#...#|.###.",  // 5
    "..##.|.#...|#....|####.|#...#|#...#|.###.",  // 6
    "#####|....#|...#.|..#..|.#...|.#...|.#...",  // 7
    ".###.|#...#|#...#|.###.|#...#|#...#|.###.",  // 8
    ".###.|#...#|#...#|.####|....#|...#.|.##..",  // 9
    ".....|.##..|.##..|.....|.##..|.##..|.....",  // :
    ".....|.##..|.##..|.....|.##..|..#..|.#...",  // ;
    "...#.|..#..|.#...|#....|.#...|..#..|...#.",  // <
    ".....|.....|#####|.....|#####|.....|.....",  // =
    ".#...|..#..|...#.|....#|...#.|..#..|.#...",  // >
    ".###.|#...#|...#.|..#..|..#..|.....|..#..",  // ?
    ".###.|#...#|....#|.##.#|#.#.#|#.#.#|.###.",  // @
    ".###.|#...#|#...#|#####|#...#|#...#|#...#",  // A
    "####.|#...#|#...#|####.|#...#|#...#|####.",  // B
    ".###.|#...#|#....|#....|#....|#...#|.###.",  // C
    "###..|#..#.|#...#|#...#|#...#|#..#.|###..",  // D
    "#####|#....|#....|####.|#....|#....|#####",  // E
    "#####|#....|#....|####.|#....|#....|#....",  // F
    ".###.|#...#|#....|#.###|#...#|#...#|.####",  // G
    "#...#|#...#|#...#|#####|#...#|#...#|#...#",  // H
    ".###.|..#..|..#..|..#..|..#..|..#..|.###.",  // I
    "..###|...#.|...#.|...#.|...#.|#..#.|.##..",  // J
    "#...#|#..#.|#.#..|##...|#.#..|#..#.|#...#",  // K
    "#....|#....|#....|#....|#....|#....|#####",  // L
    "#...#|##.##|#.#.#|#.#.#|#...#|#...#|#...#",  // M
    "#...#|#...#|##..#|#.#.#|#..##|#...#|#...#",  // N
    ".###.|#...#|#...#|#...#|#...#|#...#|.###.",  // O
    "####.|#...#|#...#|####.|#....|#....|#....",  // P
    ".###.|#...#|#...#|#...#|#.#.#|#..#.|.##.#",  // Q
    "####.|#...#|#...#|####.|#.#..|#..#.|#...#",  // R
    ".####|#....|#....|.###.|....#|....#|####.",  // S
    "#####|..#..|..#..|..#..|..#..|..#..|..#..",  // T
    "#...#|#...#|#...#|#...#|#...#|#...#|.###.",  // U
    "#...#|#...#|#...#|#...#|#...#|.#.#.|..#..",  // V
    "#...#|#...#|#...#|#.#.#|#.#.#|#.#.#|.#.#.",  // W
    "#...#|#...#|.#.#.|..#..|.#.#.|#...#|#...#",  // X
    "#...#|#...#|.#.#.|..#..|..#..|..#..|..#..",  // Y
    "#####|....#|...#.|..#..|.#...|#....|#####",  // Z
    ".###.|.#...|.#...|.#...|.#...|.#...|.###.",  // [
    ".....|#....|.#...|..#..|...#.|....#|.....",  // backslash
    ".###.|...#.|...#.|...#.|...#.|...#.|.###.",  // ]
    "..#..|.#.#.|#...#|.....|.....|.....|.....",  // ^
    ".....|.....|.....|.....|.....|.....|#####",  // _
};

// Drawn for every other character below 128.
constexpr char kFallbackRows[] = ".###.|#...#|...#.|..#..|..#..|.....|..#..";

// Row r in bits 5r..5r+4, the leftmost column in bit 4 of its row.
constexpr uint64_t pack_glyph(const char* rows) {
    uint64_t bits = 0;
    for (int r = 0; r < 7; r++)
        for (int c = 0; c < 5; c++)
            if (rows[r * 6 + c] == '#') bits |= uint64_t(1) << (5 * r + 4 - c);
    return bits;
}

struct Font {
    uint64_t glyph[64];
    uint64_t fallback;
    constexpr Font() : glyph{}, fallback(pack_glyph(kFallbackRows)) {
        for (int i = 0; i < 64; i++) glyph[i] = pack_glyph(kGlyphRows[i]);
    }
};
constexpr Font kFont;  // built at compile time

uint64_t glyph_for(unsigned char ch) {
    if (ch >= 'a' && ch <= 'z') ch = (unsigned char)(ch - 'a' + 'A');
    if (ch >= 32 && ch <= 95) return kFont.glyph[ch - 32];
    return kFont.fallback;
}

struct Canvas {
    uint8_t* base;
    int w, h;
    size_t stride;  // bytes
    uint32_t* row(int y) const { return (uint32_t*)(base + size_t(y) * stride); }
};

struct Palette {
    uint32_t panel_bg, highlight, border, accent, text, text_dim;
};

Palette palette_for(const char* tag) {
    LauncherTheme t;
    launcher_theme_by_name(&t, tag);
    return {launcher_theme_rgb(t.panel_bg), launcher_theme_rgb(t.highlight), launcher_theme_rgb(t.border),
            launcher_theme_rgb(t.accent),   launcher_theme_rgb(t.text),      launcher_theme_rgb(t.text_dim)};
}

// Clipped rectangle: alpha 255 fills, anything else blends each channel as
// (rgb * alpha + old * (255 - alpha)) / 255, truncated; alpha byte 0xFF.
void rect(const Canvas& c, long long x, long long y, long long w, long long h, uint32_t rgb, int alpha) {
    long long x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    long long x1 = x + w > c.w ? c.w : x + w, y1 = y + h > c.h ? c.h : y + h;
    if (x0 >= x1 || y0 >= y1) return;
    if (alpha < 0) alpha = 0;
    if (alpha >= 255) {
        const uint32_t v = 0xFF000000u | (rgb & 0xFFFFFFu);
        for (long long yy = y0; yy < y1; yy++) {
            uint32_t* p = c.row(int(yy));
            for (long long xx = x0; xx < x1; xx++) p[xx] = v;
        }
        return;
    }
    // Two channels per 32-bit word (red and blue, then green alone): every
    // lane stays below 65536, so no carry crosses into the next lane, and
    // (x + 1 + (x >> 8)) >> 8 equals x / 255 for every x up to 255 * 255.
    const uint32_t a = uint32_t(alpha), ia = 255u - a;
    const uint32_t k_rb = ((rgb >> 16 & 0xFF) * a) << 16 | (rgb & 0xFF) * a;
    const uint32_t k_g = (rgb >> 8 & 0xFF) * a;
    for (long long yy = y0; yy < y1; yy++) {
        uint32_t* p = c.row(int(yy));
        for (long long xx = x0; xx < x1; xx++) {
            const uint32_t o = p[xx];
            uint32_t rb = (o & 0x00FF00FFu) * ia + k_rb;
            uint32_t g = (o >> 8 & 0xFFu) * ia + k_g;
            rb = (rb + 0x00010001u + (rb >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu;
            g = (g + 1u + (g >> 8)) >> 8;
            p[xx] = 0xFF000000u | rb | g << 8;
        }
    }
}

// Four opaque bands of thickness t inside the rectangle.
void outline(const Canvas& c, int x, int y, int w, int h, int t, uint32_t rgb) {
    rect(c, x, y, w, t, rgb, 255);
    rect(c, x, (long long)y + h - t, w, t, rgb, 255);
    rect(c, x, y, t, h, rgb, 255);
    rect(c, (long long)x + w - t, y, t, h, rgb, 255);
}

// Bytes of 128 and above are skipped and take no room.
int text_width(const char* s, size_t n, int scale) {
    int w = 0;
    for (size_t i = 0; i < n && s[i]; i++)
        if ((unsigned char)s[i] < 128) w += 6 * scale;
    return w;
}
int text_width(const char* s, int scale) { return s ? text_width(s, std::strlen(s), scale) : 0; }

// Draws up to n bytes; stops before a character whose right edge would pass
// the limit.
void draw_text_n(const Canvas& c, int x, int y, int s, uint32_t rgb, const char* text, size_t n, int limit) {
    if (!text) return;
    const uint32_t v = 0xFF000000u | rgb;
    long long cx = x;
    for (size_t i = 0; i < n && text[i]; i++) {
        unsigned char ch = (unsigned char)text[i];
        if (ch >= 128) continue;
        if (cx + 5LL * s > limit) break;
        uint64_t bits = glyph_for(ch);
        for (int r = 0; bits >> (5 * r) && r < 7; r++) {
            unsigned line = unsigned(bits >> (5 * r)) & 31u;
            for (int col = 0; col < 5; col++)
                if (line & (16u >> col)) rect(c, cx + col * s, (long long)y + r * s, s, s, v, 255);
        }
        cx += 6LL * s;
    }
}
void draw_text(const Canvas& c, int x, int y, int s, uint32_t rgb, const char* text, int limit) {
    if (text) draw_text_n(c, x, y, s, rgb, text, std::strlen(text), limit);
}

// The integer part of a scaled alpha, 0 for a negative or NaN product (the
// model's fields are public and a host may write them directly).
int alpha_of(double v) {
    if (!(v > 0.0)) return 0;
    return v > 255.0 ? 255 : int(v);
}

int scale_for(int height) {
    int s = height / 224;
    return s < 1 ? 1 : s;
}

void render_toast_argb(const VelmorRuntimeUi* ui, const Canvas& c, const Palette& pal, int s) {
    constexpr int kMaxLines = 8;
    struct Line {
        const char* p;
        size_t n;
    } lines[kMaxLines];
    int count = 0;
    const bool titled = ui->toast_title[0] != 0;
    if (titled) lines[count++] = {ui->toast_title, std::strlen(ui->toast_title)};
    char body[kVelmorUiToastBodyBytes];
    std::memcpy(body, ui->toast_body, sizeof body);
    body[sizeof body - 1] = 0;
    // Split at each newline; one that ends the text adds no empty line.
    for (const char* p = body; *p && count < kMaxLines;) {
        const char* nl = std::strchr(p, '\n');
        size_t n = nl ? size_t(nl - p) : std::strlen(p);
        lines[count++] = {p, n};
        p += n + (nl ? 1 : 0);
    }
    if (count == 0) return;
    int widest = 0;
    for (int i = 0; i < count; i++) {
        int w = text_width(lines[i].p, lines[i].n, s);
        if (w > widest) widest = w;
    }
    int bw = widest + 8 * s;
    if (bw > c.w - 2 * s) bw = c.w - 2 * s;
    const int bh = 9 * s * count + 6 * s;
    const int bx = (c.w - bw) / 2, by = 4 * s;
    rect(c, bx, by, bw, bh, pal.panel_bg, alpha_of(230.0f * ui->opacity));
    outline(c, bx, by, bw, bh, s == 1 ? 1 : s / 2, pal.accent);
    const int limit = bx + bw - 4 * s;
    for (int k = 1; k <= count; k++) {
        const int y = k == 1 ? 8 * s : 17 * s + 9 * s * (k - 2);
        const uint32_t col = k == 1 && titled ? pal.accent : pal.text;
        draw_text_n(c, bx + 4 * s, y, s, col, lines[k - 1].p, lines[k - 1].n, limit);
    }
}

const char kHintDefault[] = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
const char kHintFolder[] = "ENTER OPEN  ESC BACK";

}  // namespace

void velmor_runtime_ui_render_argb8888(VelmorRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride) {
    if (!ui || !pixels || width <= 0 || height <= 0 || stride < 4LL * width) return;
    const Canvas c{(uint8_t*)pixels, width, height, size_t(stride)};
    const int s = scale_for(height);
    const Palette pal = palette_for(ui->desc.platform);
    const bool toast = velmor_runtime_ui_toast_visible(ui);
    if (!ui->open) {
        if (toast) render_toast_argb(ui, c, pal, s);
        return;
    }

    // Backdrop: 130 at the default dim, opaque black once the scaled value passes 255.
    const double dark = 130.0 * double(ui->dim) / double(kVelmorUiDefaultDim);
    rect(c, 0, 0, width, height, 0x000000, alpha_of(dark));

    const int pw = width - 12 * s < 244 * s ? width - 12 * s : 244 * s;
    const int px = (width - pw) / 2, py = 6 * s, ph = height - 12 * s;
    rect(c, px, py, pw, ph, pal.panel_bg, alpha_of(238.0f * ui->opacity));
    outline(c, px, py, pw, ph, s, pal.accent);
    const int L = px + 8 * s, R = px + pw - 8 * s;

    // Title line.
    const char* title = ui->desc.title ? ui->desc.title : "Settings";
    char page_title[256];
    const char* subtitle = ui->desc.subtitle ? ui->desc.subtitle : "";
    if (ui->in_page && ui->folder[0]) {
        velmor_runtime_ui_page_title(ui, page_title, sizeof page_title);
        subtitle = page_title;
    }
    draw_text(c, L, 14 * s, s, pal.accent, title, R);
    int shift = 0;
    if (subtitle[0]) {
        const int tw = text_width(title, s), sw = text_width(subtitle, s);
        if (tw + sw + 4 * s > pw - 16 * s) shift = 10 * s;
        const int sx = R - sw > L ? R - sw : L;
        draw_text(c, sx, 14 * s + shift, s, pal.text_dim, subtitle, R);
    }
    rect(c, L, 30 * s + shift, pw - 16 * s, s, pal.border, 255);

    // Rows: the selection stays on the last visible row while scrolling down.
    const int F = height - 34 * s;
    const int y0 = 38 * s + shift, pitch = 15 * s;
    int fit = (F - y0) / pitch;
    if (fit < 1) fit = 1;
    const bool page = ui->in_page != 0;
    const size_t count = page ? velmor_runtime_ui_page_entry_count(ui) : ui->section_count;
    const size_t sel = page ? ui->row : ui->section;
    const size_t first = sel < size_t(fit) ? 0 : sel - size_t(fit) + 1;
    const VelmorRuntimeUiItem* sel_item = nullptr;
    bool sel_folder = false;
    char name[kVelmorUiFolderBytes];
    for (size_t i = first; i < count && i < first + size_t(fit); i++) {
        const int y = y0 + int(i - first) * pitch;
        const bool selected = i == sel;
        if (selected) rect(c, px + 4 * s, y - 3 * s, pw - 8 * s, pitch, pal.highlight, 255);
        const VelmorRuntimeUiItem* it = nullptr;
        const char* label = nullptr;
        if (page) {
            it = velmor_runtime_ui_page_entry(ui, i, name, sizeof name);
            label = name;
        } else {
            label = ui->sections[i];
        }
        if (!it) {
            if (selected) sel_folder = page;
            draw_text(c, L, y, s, selected ? pal.text : pal.text_dim, label, R - 12 * s);
            draw_text(c, R - 5 * s, y, s, selected ? pal.accent : pal.text_dim, ">", R);
            continue;
        }
        if (selected) sel_item = it;
        char value[kVelmorUiValueBytes];
        velmor_runtime_ui_item_value(ui, it, value, sizeof value);
        const bool lit = selected && velmor_runtime_ui_item_enabled(ui, it);
        const int vx = R - text_width(value, s);
        draw_text(c, vx, y, s, lit ? pal.accent : pal.text_dim, value, R);
        draw_text(c, L, y, s, lit ? pal.text : pal.text_dim, it->label, vx - 8 * s);
    }

    rect(c, L, F - 4 * s, pw - 16 * s, s, pal.border, 255);
    const char* hint = kHintDefault;
    if (page && sel_item && sel_item->help && sel_item->help[0])
        hint = sel_item->help;
    else if (sel_folder)
        hint = kHintFolder;
    draw_text(c, L, F + 3 * s, s, pal.text_dim, hint, R);

    if (ui->status_frames) {
        // Right-aligned; a line wider than the panel starts at its left edge.
        draw_text(c, std::max(L, R - text_width(ui->status, s)), height - 18 * s, s, pal.accent, ui->status, R);
        ui->status_frames--;
    }
    if (toast) render_toast_argb(ui, c, pal, s);
}
