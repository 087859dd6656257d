// Emoji scanning, UTF-8 decoding and the render dispatch (flag sheet first,
// then the colour font back end). The element rules follow the emoji data of
// Unicode Technical Standard 51: keycaps, regional-indicator pairs, symbols
// shown as emoji by default, symbols shown as text by default that become
// emoji only with U+FE0F, skin tones, tag runs closed by U+E007F, and joiner
// sequences built from those elements. The back-end test is one render of
// U+1F600, made once per process; UI thread only.
#include "launcher/velmor_emoji.h"

#include <cstdlib>
#include <cstring>

#include "launcher/velmor_emoji_flags.h"

namespace {

constexpr uint32_t kVs16 = 0xFE0F;              // emoji presentation selector
constexpr uint32_t kKeycap = 0x20E3;            // combining enclosing keycap
constexpr uint32_t kZwj = 0x200D;               // zero-width joiner
constexpr uint32_t kTagCancel = 0xE007F;        // ends a tag run
constexpr uint32_t kRegionalFirst = 0x1F1E6;    // regional indicator A
constexpr uint32_t kRegionalLast = 0x1F1FF;     // regional indicator Z
constexpr int kBackendTestPx = 16;

struct Range {
    uint32_t lo, hi;
};

// Emoji_Presentation: shown as emoji without a selector. Above U+3000 only
// the named blocks and code points; below it the symbols of the standard's
// emoji data.
constexpr Range kDefaultEmoji[] = {
    {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
    {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
    {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
    {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
    {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
    {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F}, {0x1F232, 0x1F236}, {0x1F238, 0x1F23A},
    {0x1F250, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Emoji but not Emoji_Presentation: text unless U+FE0F follows. The keycap
// bases (#, *, digits) have their own rule and are not listed.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9}, {0x00AE, 0x00AE}, {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122},
    {0x2139, 0x2139}, {0x2194, 0x2199}, {0x21A9, 0x21AA}, {0x2328, 0x2328}, {0x23CF, 0x23CF},
    {0x23ED, 0x23EF}, {0x23F1, 0x23F2}, {0x23F8, 0x23FA}, {0x24C2, 0x24C2}, {0x25AA, 0x25AB},
    {0x25B6, 0x25B6}, {0x25C0, 0x25C0}, {0x25FB, 0x25FC}, {0x2600, 0x2604}, {0x260E, 0x260E},
    {0x2611, 0x2611}, {0x2618, 0x2618}, {0x261D, 0x261D}, {0x2620, 0x2620}, {0x2622, 0x2623},
    {0x2626, 0x2626}, {0x262A, 0x262A}, {0x262E, 0x262F}, {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642}, {0x265F, 0x2660}, {0x2663, 0x2663}, {0x2665, 0x2666}, {0x2668, 0x2668},
    {0x267B, 0x267B}, {0x267E, 0x267E}, {0x2692, 0x2692}, {0x2694, 0x2697}, {0x2699, 0x2699},
    {0x269B, 0x269C}, {0x26A0, 0x26A0}, {0x26A7, 0x26A7}, {0x26B0, 0x26B1}, {0x26C8, 0x26C8},
    {0x26CF, 0x26CF}, {0x26D1, 0x26D1}, {0x26D3, 0x26D3}, {0x26E9, 0x26E9}, {0x26F0, 0x26F1},
    {0x26F4, 0x26F4}, {0x26F7, 0x26F9}, {0x2702, 0x2702}, {0x2708, 0x2709}, {0x270C, 0x270D},
    {0x270F, 0x270F}, {0x2712, 0x2712}, {0x2714, 0x2714}, {0x2716, 0x2716}, {0x271D, 0x271D},
    {0x2721, 0x2721}, {0x2733, 0x2734}, {0x2744, 0x2744}, {0x2747, 0x2747}, {0x2763, 0x2764},
    {0x27A1, 0x27A1}, {0x2934, 0x2935}, {0x2B05, 0x2B07}, {0x3030, 0x3030}, {0x303D, 0x303D},
    {0x3297, 0x3297}, {0x3299, 0x3299},
    {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

template <size_t N>
bool in_ranges(const Range (&table)[N], uint32_t cp) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (cp < table[mid].lo) {
            hi = mid;
        } else if (cp > table[mid].hi) {
            lo = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

bool is_skin_tone(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_regional(uint32_t cp) { return cp >= kRegionalFirst && cp <= kRegionalLast; }
bool is_tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

// The code point at p (0 with *bytes = 0 at the end of the text).
uint32_t peek(const char* p, size_t n, int* bytes) {
    if (n == 0) {
        *bytes = 0;
        return 0;
    }
    return velmor_emoji_utf8_decode(p, n, bytes);
}

// Length in bytes of the emoji element at the start of p, 0 when none.
size_t element_at(const char* p, size_t n) {
    int b0 = 0;
    const uint32_t cp = peek(p, n, &b0);
    if (b0 == 0) return 0;
    size_t i = size_t(b0);
    int b = 0;
    if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) {
        if (peek(p + i, n - i, &b) == kVs16 && b) i += size_t(b);
        if (peek(p + i, n - i, &b) == kKeycap && b) return i + size_t(b);
        return 0;
    }
    if (is_regional(cp)) {
        if (is_regional(peek(p + i, n - i, &b)) && b) i += size_t(b);
        return i;
    }
    if (in_ranges(kDefaultEmoji, cp)) {
        if (peek(p + i, n - i, &b) == kVs16 && b) i += size_t(b);
        if (!is_skin_tone(cp) && is_skin_tone(peek(p + i, n - i, &b)) && b) i += size_t(b);
        // A tag run (subdivision flags) belongs to the element only when it
        // is closed; an open run is left to the text that follows.
        size_t j = i;
        while (is_tag(peek(p + j, n - j, &b)) && b) j += size_t(b);
        if (j > i && peek(p + j, n - j, &b) == kTagCancel && b) i = j + size_t(b);
        return i;
    }
    if (in_ranges(kTextDefault, cp)) {
        if (peek(p + i, n - i, &b) != kVs16 || !b) return 0;
        i += size_t(b);
        if (is_skin_tone(peek(p + i, n - i, &b)) && b) i += size_t(b);
        return i;
    }
    return 0;
}

int s_backend_tested = 0;
int s_backend_ok = 0;
int s_backend_tests = 0;

void backend_test() {
    if (s_backend_tested) return;
    s_backend_tested = 1;
    ++s_backend_tests;
    VelmorEmojiImage probe;
    static const char kGrinning[] = "\xF0\x9F\x98\x80";  // U+1F600
    s_backend_ok = velmor_emoji_render_freetype(kGrinning, 4, kBackendTestPx, &probe);
    velmor_emoji_free(&probe);
}

}  // namespace

uint32_t velmor_emoji_utf8_decode(const char* s, size_t remaining, int* bytes) {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    int n = 0;
    uint32_t cp = 0;
    if (remaining == 0) {
        *bytes = 0;
        return 0xFFFD;
    }
    const unsigned char c = u[0];
    if (c < 0x80) {
        *bytes = 1;
        return c;
    }
    if (c >= 0xC0 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF7) {
        n = 4;
        cp = c & 0x07;
    }
    if (n == 0 || remaining < size_t(n)) {
        *bytes = 1;
        return 0xFFFD;
    }
    for (int k = 1; k < n; ++k) {
        if ((u[k] & 0xC0) != 0x80) {
            *bytes = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (u[k] & 0x3F);
    }
    *bytes = n;
    return cp;
}

int velmor_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length) {
    if (!text) return 0;
    size_t pos = start;
    while (pos < length) {
        size_t len = element_at(text + pos, length - pos);
        if (len == 0) {
            int b = 0;
            velmor_emoji_utf8_decode(text + pos, length - pos, &b);
            pos += size_t(b);
            continue;
        }
        // Joiner sequences: each U+200D followed by an element extends it.
        for (;;) {
            int b = 0;
            const size_t at = pos + len;
            if (peek(text + at, length - at, &b) != kZwj || !b) break;
            const size_t next = element_at(text + at + size_t(b), length - at - size_t(b));
            if (next == 0) break;
            len += size_t(b) + next;
        }
        if (out_offset) *out_offset = pos;
        if (out_length) *out_length = len;
        return 1;
    }
    return 0;
}

void velmor_emoji_free(VelmorEmojiImage* image) {
    if (!image) return;
    std::free(image->pixels);
    image->pixels = nullptr;
    image->width = 0;
    image->height = 0;
}

int velmor_emoji_render(const char* text, size_t length, int pixel_size, VelmorEmojiImage* out) {
    if (!out) return 0;
    velmor_emoji_free(out);
    if (!text || length == 0 || pixel_size <= 0) return 0;
    char a = 0, b = 0;
    if (length == 8 && velmor_emoji_flags_code(text, length, &a, &b) && velmor_emoji_flags_has(a, b))
        return velmor_emoji_flags_render(a, b, pixel_size, out);
    backend_test();
    if (!s_backend_ok) return 0;
    return velmor_emoji_render_freetype(text, length, pixel_size, out);
}

const char* velmor_emoji_backend_name() {
    backend_test();
    return s_backend_ok ? "freetype" : "none";
}

int velmor_emoji_backend_available() {
    backend_test();
    return s_backend_ok;
}

int velmor_emoji_backend_test_count() { return s_backend_tests; }

int velmor_emoji_resample(const uint8_t* src, int src_stride, int src_w, int src_h, int out_w, int out_h,
                          VelmorEmojiImage* out) {
    if (!out) return 0;
    velmor_emoji_free(out);
    if (!src || src_w <= 0 || src_h <= 0 || out_w <= 0 || out_h <= 0 || src_stride < src_w * 4) return 0;
    const size_t bytes = size_t(out_w) * size_t(out_h) * 4;
    if (bytes / 4 / size_t(out_w) != size_t(out_h)) return 0;
    auto* px = static_cast<uint8_t*>(std::malloc(bytes));
    if (!px) return 0;
    const double sx = double(src_w) / out_w;
    const double sy = double(src_h) / out_h;
    for (int oy = 0; oy < out_h; ++oy) {
        int y0 = int(oy * sy), y1 = int((oy + 1) * sy);
        if (y0 >= src_h) y0 = src_h - 1;
        if (y1 > src_h) y1 = src_h;
        if (y1 <= y0) y1 = y0 + 1;
        for (int ox = 0; ox < out_w; ++ox) {
            int x0 = int(ox * sx), x1 = int((ox + 1) * sx);
            if (x0 >= src_w) x0 = src_w - 1;
            if (x1 > src_w) x1 = src_w;
            if (x1 <= x0) x1 = x0 + 1;
            // Colour weighted by alpha, so transparent pixels (whose colour
            // is arbitrary) do not darken the edge; integer sums keep the
            // rounding exact: c = round(sum(c*a) / sum(a)), a = round(sum(a) / n).
            uint64_t sum_a = 0, sum_r = 0, sum_g = 0, sum_b = 0;
            for (int y = y0; y < y1; ++y) {
                const uint8_t* row = src + size_t(y) * size_t(src_stride);
                for (int x = x0; x < x1; ++x) {
                    const uint8_t* p = row + size_t(x) * 4;
                    sum_r += uint64_t(p[0]) * p[3];
                    sum_g += uint64_t(p[1]) * p[3];
                    sum_b += uint64_t(p[2]) * p[3];
                    sum_a += p[3];
                }
            }
            uint8_t* o = px + (size_t(oy) * size_t(out_w) + size_t(ox)) * 4;
            if (sum_a == 0) {
                std::memset(o, 0, 4);
                continue;
            }
            const uint64_t count = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            o[0] = uint8_t((2 * sum_r + sum_a) / (2 * sum_a));
            o[1] = uint8_t((2 * sum_g + sum_a) / (2 * sum_a));
            o[2] = uint8_t((2 * sum_b + sum_a) / (2 * sum_a));
            o[3] = uint8_t((2 * sum_a + count) / (2 * count));
        }
    }
    out->width = out_w;
    out->height = out_h;
    out->pixels = px;
    return 1;
}
