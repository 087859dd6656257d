// On-screen display (see host_osd.h). The images are composed only when an
// element changed; each kind has one streaming texture that is reused while
// its size and renderer stay the same.
#include "runtime/host/host_osd.h"

#include "runtime/host/host_disc_tray.h"

#include "runtime/platform/sdl3_layer.h"
#include "runtime/state/psx_rewind.h"
#include "runtime/state/psx_savestate_menu.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

#include "runtime/host/host_font8x8.inc"

constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kText = 0xFFFFFFFFu;
constexpr uint32_t kVolFrame = 0xFFE0E0E0u;
constexpr uint32_t kVolLevel = 0xFFFFFFFFu;
constexpr int kMaxText = 63;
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
int s_volume = 100;
uint32_t s_img[kImgMaxW * kImgMaxH];
int s_img_w = 0, s_img_h = 0;
uint32_t s_vol_img[kVolW * kVolH];
bool s_img_dirty = true, s_status_dirty = true, s_diagnostic_dirty = true, s_vol_dirty = true;
std::atomic<int> s_needs_clear{0};

struct OsdTexture {
    sdl3::Texture* tex = nullptr;
    sdl3::Renderer* owner = nullptr;
    int w = 0, h = 0;
};
OsdTexture s_tex_text, s_tex_vol, s_tex_rewind;
OsdTexture s_tex_menu;

uint64_t now_ms() { return sdl3::GetTicks(); }

void copy_text(char* dst, const char* src) {
    std::snprintf(dst, kMaxText + 1, "%s", src ? src : "");
}

void expire_message() {
    if (s_active && now_ms() >= s_expire_ms) {
        s_active = 0;
        s_msg[0] = 0;
        s_needs_clear = 1;
        s_img_dirty = true;
    }
}

void compose_text(const std::string& text) {
    // At most 3 lines of 64 characters.
    std::string lines[3];
    int n = 0;
    size_t pos = 0;
    while (n < 3) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (line.size() > 64) line.resize(64);
        lines[n++] = line;
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    size_t longest = 0;
    for (int i = 0; i < n; ++i) longest = lines[i].size() > longest ? lines[i].size() : longest;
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
        for (size_t col = 0; col < lines[li].size(); ++col) {
            int c = static_cast<unsigned char>(lines[li][col]);
            if (c < 32 || c > 126) c = '?';
            const uint8_t* g = kFont8x8[c - 32];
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

int host_volume_get() { return s_volume; }
void host_volume_set(int percent) { s_volume = percent < 0 ? 0 : percent > 100 ? 100 : percent; }
int host_volume_adjust(int delta) {
    host_volume_set(s_volume + delta);
    host_osd_show_volume(s_volume, 2000);
    return s_volume;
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
    if (s_img_dirty || s_status_dirty || s_diagnostic_dirty) {
        compose_text(text);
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

void host_osd_layout(int W, int H, HostOsdDraw draw, void* ctx) {
    int c = H / 480;
    c = c < 1 ? 1 : c > 8 ? 8 : c;
    int margin = 8 * c;
    const uint32_t* px;
    int w, h;
    if (host_osd_image(&px, &w, &h)) draw(ctx, kHostOsdText, px, w, h, margin, margin, w * c, h * c);
    if (host_osd_volume_image(&px, &w, &h)) {
        int dw = w * c, dh = h * c;
        int x = W - margin - dw, y = (H - dh) / 2;
        if (x < margin) x = margin;
        if (y < margin) y = margin;
        draw(ctx, kHostOsdVolume, px, w, h, x, y, dw, dh);
    }
    if (!(s_active || s_status_active || s_diagnostic_active || s_vol_active)) s_needs_clear = 0;
    // The rewind strip along the bottom, slid in by the browser's animation.
    if (psx_rewind_overlay_image(&px, &w, &h)) {
        const int rh = int64_t(H) * h >= 3840 ? int(int64_t(H) * h / 480) : h;
        const int y = H - int(std::lround(double(rh) * double(psx_rewind_slide())));
        draw(ctx, kHostOsdRewind, px, w, h, 0, y, W, rh);
    }
    // The fallback disc menu or the save-state menu over the whole target.
    if (psx_host_menu_overlay_image(&px, &w, &h)) draw(ctx, kHostOsdMenu, px, w, h, 0, 0, W, H);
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
    s_tex_text = OsdTexture{};
    s_tex_vol = OsdTexture{};
    s_tex_rewind = OsdTexture{};
    s_tex_menu = OsdTexture{};
}
