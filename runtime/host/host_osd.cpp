// On-screen display (see host_osd.h). The images are composed only when an
// element changed or the target got narrower or wider; each kind has one
// streaming texture that is reused while its size and renderer stay the
// same.
//
// Texts are UTF-8: the font has the ASCII glyphs and the few others the
// program's own messages use (dashes, an ellipsis); anything else draws as
// "?". A line is wrapped at words to the columns that fit the target, and
// what does not fit in the three lines is cut at a word with an ellipsis,
// so no text runs past the edge of the window.
#include "runtime/host/host_osd.h"

#include "runtime/host/host_debug_commands.h"
#include "runtime/host/host_disc_tray.h"

#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/sio_host_hooks.h"
#include "runtime/spu/audio_out.h"
#include "runtime/state/psx_rewind.h"
#include "runtime/state/psx_savestate_menu.h"
#include "runtime/state/state_host_hooks.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

#include "runtime/ui/font8x8.inc"

// Glyphs beyond ASCII, drawn as the font's are (bit 0 the leftmost pixel),
// and characters shown with an ASCII glyph.
struct ExtraGlyph {
    uint32_t code;
    uint8_t rows[8];
};
constexpr ExtraGlyph kExtraGlyphs[] = {
    {0x2014, {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}},  // em dash
    {0x2026, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x49, 0x00}},  // ellipsis
    {0x00D7, {0x00, 0x63, 0x36, 0x1C, 0x36, 0x63, 0x00, 0x00}},  // multiplication sign
    {0x00B0, {0x1C, 0x36, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00}},  // degree sign
};
constexpr int kGlyphAscii = 95;
constexpr int kGlyphQuestion = '?' - 32;
constexpr int kGlyphSpace = 0;
constexpr int kGlyphEllipsis = kGlyphAscii + 1;
struct AsciiStandIn {
    uint32_t code;
    char ascii;
};
constexpr AsciiStandIn kStandIns[] = {{0x00A0, ' '}, {0x2013, '-'}, {0x2018, '\''}, {0x2019, '\''},
                                      {0x201C, '"'},  {0x201D, '"'}, {0x2212, '-'}};

const uint8_t* glyph_rows(int glyph) {
    return glyph < kGlyphAscii ? kFont8x8[glyph] : kExtraGlyphs[glyph - kGlyphAscii].rows;
}

// The glyph of one code point.
int glyph_for(uint32_t code) {
    if (code >= 32 && code <= 126) return int(code) - 32;
    for (const AsciiStandIn& a : kStandIns)
        if (a.code == code) return a.ascii - 32;
    for (int i = 0; i < int(sizeof kExtraGlyphs / sizeof kExtraGlyphs[0]); ++i)
        if (kExtraGlyphs[i].code == code) return kGlyphAscii + i;
    return kGlyphQuestion;
}

// The glyphs of a UTF-8 text; a malformed or cut sequence is one "?".
std::vector<int> decode(const std::string& text) {
    std::vector<int> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t code = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len != 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            ok = (cc & 0xC0) == 0x80;
            code = (code << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(kGlyphQuestion);
            ++i;
            continue;
        }
        out.push_back(glyph_for(code));
        i += len;
    }
    return out;
}

// Rows of at most cols glyphs: breaks at the last space that fits, a word
// longer than a row at the row's end.
void wrap(const std::vector<int>& line, int cols, std::vector<std::vector<int>>* rows) {
    size_t at = 0;
    if (line.empty()) rows->emplace_back();
    while (at < line.size()) {
        size_t end = line.size();
        if (end - at > size_t(cols)) {
            end = at + size_t(cols);
            size_t space = end;
            while (space > at && line[space] != kGlyphSpace) --space;
            if (space > at) end = space;
        }
        size_t cut = end;
        while (cut > at && line[cut - 1] == kGlyphSpace) --cut;
        rows->emplace_back(line.begin() + long(at), line.begin() + long(cut));
        at = end;
        while (at < line.size() && line[at] == kGlyphSpace) ++at;
    }
}

// The last row shown when more text follows: cut at a word so that an
// ellipsis fits after it.
void end_with_ellipsis(std::vector<int>* row, int cols) {
    if (int(row->size()) + 1 > cols) {
        size_t keep = size_t(cols - 1);
        size_t space = keep;
        while (space > 0 && (*row)[space] != kGlyphSpace) --space;
        if (space > 0) keep = space;
        row->resize(keep);
    }
    while (!row->empty() && row->back() == kGlyphSpace) row->pop_back();
    row->push_back(kGlyphEllipsis);
}

constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kText = 0xFFFFFFFFu;
constexpr uint32_t kVolFrame = 0xFFE0E0E0u;
constexpr uint32_t kVolLevel = 0xFFFFFFFFu;
constexpr int kMaxText = 63;   // bytes of a message, status or diagnostic line
constexpr int kMaxCols = 64;   // characters of a row
constexpr int kMinCols = 8;
constexpr int kMaxRows = 3;
constexpr int kImgMaxW = 1032, kImgMaxH = 56;
constexpr int kVolW = 32, kVolH = 240;

char s_msg[kMaxText + 1];
std::atomic<int> s_active{0};
uint64_t s_expire_ms = 0;
char s_status_msg[kMaxText + 1];
std::atomic<int> s_status_active{0};
char s_diag[2][kMaxText + 1];
std::atomic<int> s_diagnostic_active{0};
int s_vol_pct = 100;
std::atomic<int> s_vol_active{0};
uint64_t s_vol_expire_ms = 0;
uint32_t s_img[kImgMaxW * kImgMaxH];
int s_img_w = 0, s_img_h = 0;
uint32_t s_vol_img[kVolW * kVolH];
bool s_img_dirty = true, s_status_dirty = true, s_diagnostic_dirty = true, s_vol_dirty = true;
// Columns that fit the target the presenters last drew on (set from the
// presenting thread), and the columns of the image composed last.
std::atomic<int> s_fit_cols{kMaxCols};
int s_composed_cols = kMaxCols;
std::atomic<int> s_needs_clear{0};

struct OsdTexture {
    sdl3::Texture* tex = nullptr;
    sdl3::Renderer* owner = nullptr;
    int w = 0, h = 0;
};
OsdTexture s_tex_text, s_tex_vol, s_tex_rewind;
OsdTexture s_tex_menu;

uint64_t now_ms() { return sdl3::GetTicks(); }

// At most kMaxText bytes, never ending inside a UTF-8 sequence.
void copy_text(char* dst, const char* src) {
    std::snprintf(dst, kMaxText + 1, "%s", src ? src : "");
    size_t n = std::strlen(dst);
    if (src && std::strlen(src) > n) {
        size_t start = n;
        while (start > 0 && (static_cast<unsigned char>(dst[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0) {
            const unsigned char lead = static_cast<unsigned char>(dst[start - 1]);
            const size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
            if (lead >= 0xC0 && n - (start - 1) < len) dst[start - 1] = 0;
        }
    }
}

void expire_message() {
    if (s_active && now_ms() >= s_expire_ms) {
        s_active = 0;
        s_msg[0] = 0;
        s_needs_clear = 1;
        s_img_dirty = true;
    }
}

void compose_text(const std::string& text, int cols) {
    // The lines wrapped to the columns; at most kMaxRows rows, the last one
    // cut with an ellipsis when text is left over.
    std::vector<std::vector<int>> rows;
    size_t pos = 0;
    for (;;) {
        size_t nl = text.find('\n', pos);
        wrap(decode(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos)), cols, &rows);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    if (int(rows.size()) > kMaxRows) {
        rows.resize(kMaxRows);
        end_with_ellipsis(&rows.back(), cols);
    }
    const int n = int(rows.size());
    size_t longest = 0;
    for (const auto& r : rows) longest = r.size() > longest ? r.size() : longest;
    int w = int(longest) * 16 + 8;
    if (w > kImgMaxW) w = kImgMaxW;
    int h = n * 16 + 8;
    if (text.empty()) {
        w = 8;
        h = 24;
    }
    s_img_w = w;
    s_img_h = h;
    for (int i = 0; i < w * h; ++i) s_img[i] = kBackground;
    for (int li = 0; li < n; ++li)
        for (size_t col = 0; col < rows[size_t(li)].size(); ++col) {
            const uint8_t* g = glyph_rows(rows[size_t(li)][col]);
            for (int row = 0; row < 8; ++row)
                for (int bit = 0; bit < 8; ++bit) {
                    if (!((g[row] >> bit) & 1)) continue;
                    int x0 = int(col) * 16 + 4 + 2 * bit, y0 = li * 16 + 4 + 2 * row;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            int x = x0 + dx, y = y0 + dy;
                            if (x < w && y < h) s_img[y * w + x] = kText;
                        }
                }
        }
}

void draw_image(sdl3::Renderer* r, OsdTexture* t, const uint32_t* px, int w, int h, int dx, int dy, int dw, int dh) {
    if (t->tex && (t->owner != r || t->w != w || t->h != h)) {
        if (t->owner == r) sdl3::DestroyTexture(t->tex);
        t->tex = nullptr;
    }
    if (!t->tex) {
        t->tex = sdl3::CreateStreamingTexture(r, w, h);
        if (!t->tex) return;
        t->owner = r;
        t->w = w;
        t->h = h;
        sdl3::SetTextureBlend(t->tex, true);
    }
    sdl3::UpdateTexture(t->tex, px, w * 4);
    int dst[4] = {dx, dy, dw > 0 ? dw : w, dh > 0 ? dh : h};
    sdl3::RenderTexture(r, t->tex, nullptr, dst);
}

}  // namespace

void host_osd_push(const char* text, int duration_ms) {
    if (!text || !text[0]) return;
    copy_text(s_msg, text);
    s_expire_ms = now_ms() + uint64_t(duration_ms > 0 ? duration_ms : 2000);
    s_active = 1;
    s_needs_clear = 0;
    s_img_dirty = true;
}

// The save-state menu, the rewind browser and the local mouse show their
// messages here.
static const bool s_osd_hooks_installed = [] {
    g_state_host_hooks.osd_push = host_osd_push;
    g_sio_host_hooks.osd_push = host_osd_push;
    return true;
}();

int host_osd_set_status(const char* text) {
    if (text && text[0]) {
        copy_text(s_status_msg, text);
        s_status_active = 1;
        s_status_dirty = true;
        return int(std::strlen(s_status_msg));
    }
    int was = s_status_active.exchange(0);
    s_status_msg[0] = 0;
    s_status_dirty = true;
    if (was) s_needs_clear = 1;
    return was;
}

int host_osd_set_diagnostics(const char* line1, const char* line2) {
    char a[kMaxText + 1], b[kMaxText + 1];
    copy_text(a, line1);
    copy_text(b, line2);
    if (!std::strcmp(a, s_diag[0]) && !std::strcmp(b, s_diag[1])) return 0;
    std::memcpy(s_diag[0], a, sizeof a);
    std::memcpy(s_diag[1], b, sizeof b);
    int active = a[0] || b[0];
    if (s_diagnostic_active.exchange(active) && !active) s_needs_clear = 1;
    s_diagnostic_dirty = true;
    return active;
}

void host_osd_show_volume(int percent, int duration_ms) {
    s_vol_pct = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    s_vol_expire_ms = now_ms() + uint64_t(duration_ms > 0 ? duration_ms : 2000);
    s_vol_active = 1;
    s_needs_clear = 0;
    s_vol_dirty = true;
}

int host_volume_get() { return g_audio_out_volume; }
void host_volume_set(int percent) { g_audio_out_volume = percent < 0 ? 0 : percent > 100 ? 100 : percent; }
int host_volume_adjust(int delta) {
    host_volume_set(g_audio_out_volume + delta);
    host_osd_show_volume(g_audio_out_volume, 2000);
    return g_audio_out_volume;
}

bool host_osd_needs_present() {
    if (psx_rewind_needs_present()) return true;
    if (s_active) {
        expire_message();
        if (s_active) return true;
    }
    if (s_status_active || s_diagnostic_active) return true;
    if (s_vol_active) {
        if (now_ms() >= s_vol_expire_ms) {
            s_vol_active = 0;
            s_needs_clear = 1;
            s_vol_dirty = true;
        }
        return true;
    }
    return s_needs_clear != 0;
}

int host_osd_image(const uint32_t** pixels, int* w, int* h) {
    expire_message();
    std::string first = s_active ? s_msg : s_status_active ? s_status_msg : "";
    std::string d1 = s_diagnostic_active ? s_diag[0] : "", d2 = s_diagnostic_active ? s_diag[1] : "";
    std::string text = first;
    if (!first.empty() && !d1.empty()) text += "\n";
    text += d1;
    if (!d2.empty() && (first.empty() ? !d1.empty() : true)) text += "\n";
    text += d2;
    if (text.size() > 194) text.resize(194);
    bool any = s_active || s_status_active || s_diagnostic_active;
    if (!any) {
        *pixels = nullptr;
        *w = *h = 0;
        return 0;
    }
    const int cols = s_fit_cols.load();
    if (s_img_dirty || s_status_dirty || s_diagnostic_dirty || cols != s_composed_cols) {
        compose_text(text, cols);
        s_composed_cols = cols;
        s_img_dirty = s_status_dirty = s_diagnostic_dirty = false;
    }
    *pixels = s_img;
    *w = s_img_w;
    *h = s_img_h;
    return 1;
}

int host_osd_volume_image(const uint32_t** pixels, int* w, int* h) {
    *pixels = nullptr;
    *w = *h = 0;
    if (!s_vol_active || now_ms() >= s_vol_expire_ms) return 0;
    if (s_vol_dirty) {
        for (int y = 0; y < kVolH; ++y)
            for (int x = 0; x < kVolW; ++x) {
                bool frame = x < 4 || x >= kVolW - 4 || y < 4 || y >= kVolH - 4;
                s_vol_img[y * kVolW + x] = frame ? kVolFrame : kBackground;
            }
        int lh = (s_vol_pct * 232 + 50) / 100;
        if (s_vol_pct >= 1)
            for (int y = 236 - lh; y <= 235; ++y)
                for (int x = 4; x <= 27; ++x) s_vol_img[y * kVolW + x] = kVolLevel;
        s_vol_dirty = false;
    }
    *pixels = s_vol_img;
    *w = kVolW;
    *h = kVolH;
    return 1;
}

bool host_osd_present_done() {
    bool any = s_active || s_status_active || s_diagnostic_active || s_vol_active;
    if (!any) s_needs_clear = 0;
    return any;
}

void host_osd_fit_target(int W, int H) {
    if (W <= 0 || H <= 0) return;
    int c = H / 480;
    c = c < 1 ? 1 : c > 8 ? 8 : c;
    int cols = ((W - 16 * c) / c - 8) / 16;
    s_fit_cols = cols < kMinCols ? kMinCols : cols > kMaxCols ? kMaxCols : cols;
}

// The OpenGL presenter draws the same elements as host_osd_layout, in its
// own order, on the presenting thread or from a render-thread record.
static const bool s_gpu_osd_hooks_installed = [] {
    g_gpu_host_hooks.overlay_image = [](int element, const uint32_t** px, int* w, int* h) {
        switch (element) {
        case kGpuOverlayText: return host_osd_image(px, w, h);
        case kGpuOverlayVolume: return host_osd_volume_image(px, w, h);
        case kGpuOverlayRewind: return psx_rewind_overlay_image(px, w, h);
        case kGpuOverlayMenu: return psx_host_menu_overlay_image(px, w, h);
        }
        *px = nullptr;
        *w = *h = 0;
        return 0;
    };
    g_gpu_host_hooks.osd_needs_present = [] { return host_osd_needs_present() ? 1 : 0; };
    g_gpu_host_hooks.osd_present_done = [] { host_osd_present_done(); };
    g_gpu_host_hooks.osd_fit_target = host_osd_fit_target;
    g_gpu_host_hooks.rewind_slide = psx_rewind_slide;
    return true;
}();

const char* host_osd_message() { return s_active ? s_msg : ""; }

// The debug server's host_osd_shot and osd_message commands.
static const bool s_debug_osd_commands_added = debug_server_add_commands(g_host_osd_debug_commands);

void host_osd_layout(int W, int H, HostOsdDraw draw, void* ctx) {
    int c = H / 480;
    c = c < 1 ? 1 : c > 8 ? 8 : c;
    int margin = 8 * c;
    host_osd_fit_target(W, H);
    const uint32_t* px;
    int w, h;
    // The fallback disc menu or the save-state menu over the whole target,
    // first: the messages a menu's keys give go over it.
    if (psx_host_menu_overlay_image(&px, &w, &h)) draw(ctx, kHostOsdMenu, px, w, h, 0, 0, W, H);
    // The rewind strip along the bottom, slid in by the browser's animation.
    if (psx_rewind_overlay_image(&px, &w, &h)) {
        const int rh = int64_t(H) * h >= 3840 ? int(int64_t(H) * h / 480) : h;
        const int y = H - int(std::lround(double(rh) * double(psx_rewind_slide())));
        draw(ctx, kHostOsdRewind, px, w, h, 0, y, W, rh);
    }
    if (host_osd_image(&px, &w, &h)) draw(ctx, kHostOsdText, px, w, h, margin, margin, w * c, h * c);
    if (host_osd_volume_image(&px, &w, &h)) {
        int dw = w * c, dh = h * c;
        int x = W - margin - dw, y = (H - dh) / 2;
        if (x < margin) x = margin;
        if (y < margin) y = margin;
        draw(ctx, kHostOsdVolume, px, w, h, x, y, dw, dh);
    }
    if (!(s_active || s_status_active || s_diagnostic_active || s_vol_active)) s_needs_clear = 0;
}

void host_osd_draw_sdl(sdl3::Renderer* r) {
    if (!r) return;
    int W = 0, H = 0;
    if (!sdl3::GetRenderLogicalPresentation(r, &W, &H) && !sdl3::GetRenderOutputSize(r, &W, &H)) {
        W = 640;
        H = 480;
    }
    if (W <= 0 || H <= 0) {
        W = 640;
        H = 480;
    }
    host_osd_layout(
        W, H,
        [](void* ctx, int element, const uint32_t* px, int w, int h, int x, int y, int dw, int dh) {
            OsdTexture* const textures[4] = {&s_tex_text, &s_tex_vol, &s_tex_rewind, &s_tex_menu};
            draw_image(static_cast<sdl3::Renderer*>(ctx), textures[element], px, w, h, x, y, dw, dh);
        },
        r);
}

void host_osd_reset() {
    s_active = s_status_active = s_diagnostic_active = s_vol_active = 0;
    s_msg[0] = s_status_msg[0] = s_diag[0][0] = s_diag[1][0] = 0;
    s_needs_clear = 0;
    s_img_dirty = s_status_dirty = s_diagnostic_dirty = s_vol_dirty = true;
    s_fit_cols = kMaxCols;
    s_tex_text = OsdTexture{};
    s_tex_vol = OsdTexture{};
    s_tex_rewind = OsdTexture{};
    s_tex_menu = OsdTexture{};
}
