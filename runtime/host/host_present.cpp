// Frame presentation through the software SDL renderer, with its telemetry
// and the screenshot request (see host_present.h).
//
// The frame is built in a host pixel buffer: at scale 1 one display pixel at
// a time, at a higher internal scale by the renderer's high-resolution
// display read. It goes to a streaming texture that only grows, and is drawn
// into a 4:3 (or wider) logical presentation, line-doubled when the guest
// shows 240 lines or fewer. The last present's rectangles are kept so the
// pause loops can show the held frame again.
#include "runtime/host/host_present.h"

#include "runtime/debug/debug_host_hooks.h"
#include "runtime/host/host_debug_commands.h"
#include "net/netplay/netplay.h"
#include "net/netplay/netplay_frame.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/debug/present_rings.h"
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gpu/vk/vk_renderer.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/host/host_fast_forward.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_video.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/platform_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/sio_host_hooks.h"
#include "runtime/spu/audio_out.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

SDL_Window* sdl_window = nullptr;
sdl3::Renderer* sdl_renderer = nullptr;
sdl3::Texture* sdl_texture = nullptr;
int g_logical_w = 640;
int g_video_aa = 1;
int g_headless = 0;
// The input side asks whether the session runs without a window.
static const bool s_sio_headless_hook_installed = [] {
    g_sio_host_hooks.headless = [] { return g_headless != 0; };
    return true;
}();
int g_ws_engaged = 0;
int s_force_present_after_load = 0;
uint64_t g_present_slow_count = 0;

uint64_t host_frame_counter();  // the VBlank counter of the host frame

namespace {

// ARGB pixels of the console's 5-bit levels (each byte the level widened)
// through the screen kind's colour table; nothing when the table is plain.
void map_screen_colours(uint32_t* px, size_t n) {
    const ColorLut* lut = gpu_display_lut();
    if (!lut) return;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = px[i];
        const uint16_t c = uint16_t(((p >> 19) & 31u) | ((p >> 11) & 31u) << 5 | ((p >> 3) & 31u) << 10);
        uint8_t r, g, b;
        color_lut_map555(lut, c, &r, &g, &b);
        px[i] = (p & 0xFF000000u) | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
}

std::vector<uint32_t> sdl_pixel_buf;
int sdl_texture_width = 0, sdl_texture_height = 0;
int s_sw_hold_src[4], s_sw_hold_dst[4];
bool s_sw_hold_valid = false;
bool s_disabled_frame_presented = false;
int s_texture_linear = -1;
uint64_t s_hold_last_ms = 0;
uint64_t s_shown_ms = 0;  // the last picture of any kind went out (netplay)

struct Smooth60State {
    std::vector<uint32_t> prev;
    uint64_t hash = 0;
    uint32_t w = 0, h = 0;
    bool valid = false, repeat_seen = false, message_printed = false;
} g_smooth_60_state;

std::vector<uint32_t> s_blend_prev;
uint32_t s_blend_w = 0, s_blend_h = 0;

bool frame_blend_on() {
    static int cached = -1;
    if (cached < 0) {
        const char* v = std::getenv("PSX_FRAME_BLEND");
        cached = v && !std::strcmp(v, "1");
    }
    return cached != 0;
}

uint32_t half_blend(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu)); }

// Present ring and load transitions.
PresentRingEntry s_pres_ring[4096];
uint64_t s_pres_ring_total = 0;
LoadTransitionEntry s_load_transitions[512];
uint64_t s_load_transition_total = 0;

// Video telemetry.
uint32_t s_intervals[4096];
std::atomic<uint64_t> s_cadence_count{0};
std::atomic<int> s_cadence_reset{0};
std::atomic<uint64_t> s_last_present_us{0};
std::atomic<int> s_have_last_present{0};
std::atomic<uint64_t> s_cadence_version{0};
std::atomic<uint64_t> s_presents{0}, s_errors{0};
std::atomic<int> s_status_available{0};
std::atomic<int32_t> s_fields[8];
std::atomic<uint64_t> s_compose_generation{0};

// Screenshot request.
std::mutex s_present_shot_mtx;
bool s_present_shot_pending = false;
char s_present_shot_path[512];
std::atomic<uint32_t> s_present_shot_ok{0};
std::atomic<uint32_t> s_present_shot_seq{0};
std::atomic<PresentShotWriter> s_shot_writer{nullptr};

// Netplay present gaps.
uint32_t s_present_gaps_ms[128];
int s_present_gaps_n = 0;
uint64_t s_present_last_ms = 0;

int video_scale_k() { return g_video_scale < 1 ? 1 : g_video_scale; }

// A Vulkan present with the telemetry and the pending present shot of the
// software path; the window's image is what the shot keeps.
// The last display the Vulkan renderer showed, shown again while the guest
// is frozen (pause menus, rewind browser, netplay holds).
GpuDisplayInfo s_vk_last_display{};
bool s_vk_last_valid = false;

template <typename Present>
void vk_present_with_telemetry(Present present) {
    char path[512];
    const bool shot = present_shot_take(path, sizeof path) != 0;
    if (shot) vk_renderer_capture_next();
    vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // The OSD, the rewind strip and the menus over the picture.
    int ww = 0, wh = 0;
    if (vk_renderer_window_size(&ww, &wh))
        host_osd_layout(
            ww, wh,
            [](void*, int element, const uint32_t* px, int w, int h, int x, int y, int dw, int dh) {
                vk_renderer_set_overlay(element, px, w, h, x, y, dw, dh);
            },
            nullptr);
    latency_ring_mark(kLatencySwapBegin);
    const int ok = present();
    latency_ring_mark(kLatencySwapEnd);
    psx_video_telemetry_present(ok ? 1 : 0);
    if (shot) {
        const uint8_t* rgb = nullptr;
        int w = 0, h = 0;
        PresentShotWriter writer = s_shot_writer.load();
        int written = 0;
        if (vk_renderer_capture_take(&rgb, &w, &h) && writer && w > 0 && h > 0)
            written = writer(path, rgb, w, h) ? 1 : 0;
        present_shot_done(written);
    }
}

void present_black_with_osd() {
    if (g_gl_active) {
        gl_renderer_present_blank();
        return;
    }
    if (g_vk_active) {
        vk_present_with_telemetry([] { return vk_renderer_present_blank(); });
        return;
    }
    if (ensure_sw_sdl_present() != 0) return;
    sdl3::RenderClearBlack(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
}

}  // namespace

int g_smooth_60fps = 0;

void smooth_60_present(uint32_t* p, uint32_t w, uint32_t h, bool eligible) {
    Smooth60State& st = g_smooth_60_state;
    if (!eligible || !p || !g_smooth_60fps) {
        if (st.valid) {
            st.prev.clear();
            st.hash = 0;
            st.w = st.h = 0;
            st.valid = st.repeat_seen = false;
        }
        return;
    }
    const uint64_t n = uint64_t(w) * h;
    const uint64_t stride = std::max<uint64_t>(1, n >> 12);
    uint64_t hash = 0x14650FB0739D0383ull;
    for (uint64_t i = 0; i < n; i += stride) hash = (hash ^ p[i]) * 0x100000001B3ull;
    hash = (hash ^ n) * 0x100000001B3ull;
    if (!st.valid || st.w != w || st.h != h) {
        st.prev.assign(p, p + n);
        st.hash = hash;
        st.w = w;
        st.h = h;
        st.valid = true;
        return;
    }
    if (hash == st.hash && std::memcmp(st.prev.data(), p, size_t(n) * 4) == 0) {
        st.repeat_seen = true;
        return;
    }
    if (st.repeat_seen) {
        uint64_t m = 0, big = 0, sum = 0;
        for (uint64_t i = 0; i < n; i += stride) {
            uint32_t a = st.prev[i], b = p[i];
            int d = 0;
            for (int sh = 0; sh < 24; sh += 8) {
                int x = int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF);
                d += x < 0 ? -x : x;
            }
            ++m;
            if (d > 320) ++big;
            sum += uint64_t(d);
        }
        if (m == 0 || 3 * m >= 4 * big || 360 * m >= sum) {
            st.repeat_seen = false;
            st.hash = hash;
            if (!st.message_printed) {
                std::printf("tolvane: 60 FPS smoothing active (guest timing preserved)\n");
                st.message_printed = true;
            }
            for (uint64_t i = 0; i < n; ++i) {
                uint32_t old = st.prev[i];
                st.prev[i] = p[i];
                p[i] = half_blend(old, p[i]);
            }
            return;
        }
    }
    st.repeat_seen = false;
    st.hash = hash;
    st.prev.assign(p, p + n);
}

// ---- Software presenter -------------------------------------------------------

int ensure_sdl_pixel_buf_capacity(uint64_t pixels) {
    if (pixels <= sdl_pixel_buf.size()) return 1;
    if (pixels > (uint64_t(1) << 28)) return 0;
    try {
        sdl_pixel_buf.resize(size_t(pixels));
    } catch (...) {
        return 0;
    }
    return 1;
}

int ensure_sdl_present_texture(int width, int height) {
    if (!sdl_renderer) return -1;
    if (sdl_texture && width <= sdl_texture_width && height <= sdl_texture_height) return 0;
    int w = std::max(width, sdl_texture_width), h = std::max(height, sdl_texture_height);
    sdl3::Texture* t = sdl3::CreateStreamingTexture(sdl_renderer, w, h);
    if (!t) return -1;
    if (sdl_texture) sdl3::DestroyTexture(sdl_texture);
    sdl_texture = t;
    sdl_texture_width = w;
    sdl_texture_height = h;
    s_texture_linear = -1;
    s_sw_hold_valid = false;
    return 0;
}

void host_apply_logical_presentation() {
    if (!sdl_renderer) return;
    int k = video_scale_k();
    int w = k * g_video_aspect_num * 480 / (g_video_aspect_den ? g_video_aspect_den : 3);
    if (w < 1) w = 640;
    g_logical_w = w;
    sdl3::SetRenderLogicalPresentation(sdl_renderer, w, 480 * k);
}

int ensure_sw_sdl_present() {
    if (!sdl_window) return -1;
    if (!sdl_renderer) {
        sdl_renderer = sdl3::CreateRenderer(sdl_window);
        bool first = sdl_renderer != nullptr;
        if (!sdl_renderer) sdl_renderer = sdl3::CreateRenderer(sdl_window);
        if (!sdl_renderer) {
            std::printf("tolvane: netplay SW present: SDL_CreateRenderer failed: %s\n", sdl3::GetError());
            return -1;
        }
        const int vsync = first && present_effective_swap_interval() != 0 ? 1 : 0;
        if (vsync) sdl3::SetRenderVSync(sdl_renderer, 1);
        latency_ring_set_backend("software");
        latency_ring_set_present_mode(vsync);
        host_apply_logical_presentation();
    }
    if (!ensure_sdl_pixel_buf_capacity(640 * 512)) return -1;
    return 0;
}

void software_present_with_telemetry(sdl3::Renderer* r) {
    software_present_capture(r);
    int ow = 0, oh = 0;
    sdl3::GetRenderOutputSize(r, &ow, &oh);
    psx_video_telemetry_compose(1, gr_scale(), 0, 0, ow, oh, 0, 0);
    latency_ring_mark(kLatencySwapBegin);
    bool ok = sdl3::RenderPresent(r);
    latency_ring_mark(kLatencySwapEnd);
    psx_video_telemetry_present(ok ? 1 : 0);
}

void present_guest_frame() {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (d.display_disabled || d.width <= 0 || d.height <= 0) {
        present_ring_commit(kPresentBlank, uint16_t(d.width), uint16_t(d.height), 0);
        // A message shows over the black screen too (a guest that never
        // turns its display on would otherwise hide every one).
        if (!s_disabled_frame_presented || s_force_present_after_load || host_osd_needs_present()) {
            s_disabled_frame_presented = true;
            s_force_present_after_load = 0;
            present_black_with_osd();
        }
        return;
    }
    s_disabled_frame_presented = false;
    s_force_present_after_load = 0;

    const int width = std::min(d.width, 1024), height = std::min(d.height, 512);
    const int lines = height;
    const bool depth24 = d.depth24 != 0;
    // Before the title's own code has started every frame is native 4:3, and
    // so is every scene the widescreen engine keeps at 4:3 (movies, menus).
    const bool native = !depth24 && (!g_ws_engaged || gpu_ws_present_native_43() != 0);
    // In split-screen netplay the player's own view alone is shown while a
    // fresh one is recorded for this tick, unless this peer has fallen
    // behind and presents the shared frame until it catches up.
    int lv[4] = {0, 0, 0, 0};
    const bool local_view = !depth24 && psx_netplay_local_view(width, height, &lv[0], &lv[1], &lv[2], &lv[3]) &&
                            !psx_netplay_local_view_shed();
    // A native-wide scene is shown from the renderer's wide surface of the
    // displayed buffer (OpenGL presents its own, else the CPU path builds
    // it; the Vulkan presenter shows its own picture).
    const bool wide = !native && !depth24 && !local_view && g_ws_engaged && !g_vk_active && ws_native_wide_active() &&
                      gr_wide_supported() && ws_nw_extra() > 0;
    uint8_t kind = native ? kPresentNative43 : wide ? kPresentWide : kPresentCanonical;
    int pw = wide ? width + ws_nw_extra() : width;
    bool content43 = native || depth24 || local_view;

    int s = std::max(gr_scale(), g_video_scale);
    uint64_t need = uint64_t(s > 4 ? 16 : s > 1 ? s * s : 1) * uint64_t(pw) * uint64_t(std::max(height, lines));
    if (!ensure_sdl_pixel_buf_capacity(need)) return;  // dropped for lack of memory
    PresentRingEntry* ring = present_ring_commit(kind, uint16_t(width), uint16_t(lines), uint16_t(pw));
    if (g_vk_active) {
        // The picture comes from the renderer's own VRAM image at its scale.
        gpu_timeline_note(6, 3, (uint32_t(d.y) << 16) | uint32_t(d.x));
        GpuDisplayInfo shown = d;
        if (local_view) {
            // The own view as a display of its own inside the shared one.
            shown.x += lv[0];
            shown.y += lv[1];
            shown.width = lv[2];
            shown.height = lv[3];
        }
        vk_present_with_telemetry([&] { return vk_renderer_present_vram(&shown); });
        s_vk_last_display = shown;
        s_vk_last_valid = true;
        netplay_note_present();
        return;
    }

    // OpenGL draws a 15-bit display from its own surface; a 24-bit one is
    // built here and handed over as a picture.
    if (g_gl_active) {
        gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
        // Blending runs for scenes drawn wider than 4:3 outside movies.
        gl_renderer_set_interpolation_suspended(native || depth24 || mdec_recently_active(2) ? 1 : 0);
    }
    if (g_gl_active && !depth24) {
        if (local_view) {
            gl_renderer_present_vram(int((uint32_t(d.x - d.screen_x) + uint32_t(lv[0])) & 0x3FF), d.y + lv[1], lv[2],
                                     lv[3], g_video_aa, 1);
            netplay_note_present();
            return;
        }
        if (kind == kPresentWide) {
            if (gl_renderer_present_wide_fbo(d.x, d.y, height, g_video_aa)) {
                netplay_note_present();
                return;
            }
            // No surface for this buffer: the CPU path builds the picture.
        } else {
            gl_renderer_present_vram(int(uint32_t(d.x - d.screen_x) & 0x3FF), d.y, pw, height, g_video_aa,
                                     native ? 1 : 0);
            netplay_note_present();
            return;
        }
    }

    // Build the frame at scale f.
    int f = 1;
    uint32_t* buf = sdl_pixel_buf.data();
    int scale = gr_scale();
    if (!depth24) gpu_vram_sync_cpu();
    if (kind == kPresentWide) {
        const int ws = std::max(scale, 1);
        const int got = uint64_t(height) * ws * pw * ws <= sdl_pixel_buf.size()
                            ? gr_render_wide_display(buf, uint32_t(pw * ws * 4), uint32_t(d.x), uint32_t(d.y),
                                                     uint32_t(height))
                            : 0;
        if (got > 0) {
            f = ws;
        } else {
            // No surface for this buffer: the 4:3 picture, marked in the ring.
            kind = kPresentCanonical;
            pw = width;
            if (ring) {
                ring->kind = kind;
                ring->wide_fallback = 1;
                ring->presented_width = uint16_t(pw);
            }
        }
    }
    if (kind == kPresentWide) {
        // built above
    } else if (!depth24 && scale >= 2 && g_video_scale >= 2 && !g_gl_active) {
        // The visible window starts screen_x dots right of the origin.
        int got = gr_render_display_hires(buf, uint32_t(pw * scale * 4), uint32_t(d.x - d.screen_x) & 0x3FF,
                                          uint32_t(d.y), uint32_t(width), uint32_t(height));
        if (got >= pw * scale * height * scale) f = scale;
    }
    if (f == 1 && kind != kPresentWide)
        for (int y = 0; y < lines; ++y)
            for (int x = 0; x < pw; ++x) buf[y * pw + x] = gpu_display_pixel_argb(&d, uint32_t(x), uint32_t(y));
    int W = pw * f, L = lines * f;
    // A picture read from a scaled or wide surface holds the console's plain
    // colours; the screen's colour table applies to it as to the display read.
    if (!depth24 && (f > 1 || kind == kPresentWide)) map_screen_colours(buf, size_t(W) * size_t(L));
    if (local_view) {
        // Only the own view, packed at the start of the buffer; rows move
        // down to lower addresses, so copying in order is safe.
        const int cw = lv[2] * f, ch = lv[3] * f;
        for (int y = 0; y < ch; ++y)
            std::memmove(buf + size_t(y) * size_t(cw), buf + size_t(lv[1] * f + y) * size_t(W) + size_t(lv[0] * f),
                         size_t(cw) * sizeof(uint32_t));
        W = cw;
        L = ch;
    }
    smooth_60_present(buf, uint32_t(W), uint32_t(L), !g_gl_active && !g_vk_active && !depth24 && !native);
    if (frame_blend_on() && !depth24 && !local_view && f == 1 && kind != kPresentWide && !g_smooth_60fps && uint64_t(W) * uint64_t(height) <= 0x50000) {
        size_t n = size_t(W) * size_t(L);
        if (s_blend_w == uint32_t(W) && s_blend_h == uint32_t(L)) {
            for (size_t i = 0; i < n; ++i) {
                uint32_t now = buf[i];
                buf[i] = half_blend(now, s_blend_prev[i]);
                s_blend_prev[i] = now;
            }
        } else {
            s_blend_prev.assign(buf, buf + n);
            s_blend_w = uint32_t(W);
            s_blend_h = uint32_t(L);
        }
    }

    if (g_gl_active) {
        gl_renderer_set_fmv_filter(unsigned(g_video_fmv_filter));
        gl_renderer_note_present_depth24(depth24 ? 1 : 0);
        gl_renderer_present(buf, W, L, g_video_aa, content43 ? 1 : 0, 0, psx_cycle_count, s_frame_count, 0,
                            cdrom_get_stream_generation(), int(cdrom_get_stream_start_lba()),
                            int(cdrom_get_delivered_lba()), int(mdec_get_decode_count()));
        netplay_note_present();
        return;
    }
    if (ensure_sw_sdl_present() != 0) return;
    if (ensure_sdl_present_texture(std::max(W, 1), std::max(L, 1) + 1) != 0) return;
    buf = sdl_pixel_buf.data();
    sdl3::UpdateTextureRect(sdl_texture, 0, 0, W, L, buf, W * 4);
    gpu_timeline_note(6, 3, (uint32_t(d.y) << 16) | uint32_t(d.x));
    present_image_ring_push_argb(uint32_t(s_frame_count), buf, W, L, W);
    int k = video_scale_k();
    if (L > 0 && L < 576 * k && L < sdl_texture_height) {
        // One black row under the image so linear filtering never samples
        // stale texture rows.
        static std::vector<uint32_t> black;
        if (int(black.size()) < W) black.assign(size_t(W), 0xFF000000u);
        sdl3::UpdateTextureRect(sdl_texture, 0, L, W, 1, black.data(), W * 4);
    }
    int dst[4];
    present_dest_rect(content43, lines, k, g_logical_w, dst);
    int linear = depth24 ? 0 : (g_video_aa == 1);
    if (linear != s_texture_linear) {
        sdl3::SetTextureScaleLinear(sdl_texture, linear != 0);
        s_texture_linear = linear;
    }
    int src[4] = {0, 0, W, L};
    sdl3::RenderClearBlack(sdl_renderer);
    sdl3::RenderTexture(sdl_renderer, sdl_texture, src, dst);
    host_osd_draw_sdl(sdl_renderer);
    std::memcpy(s_sw_hold_src, src, sizeof src);
    std::memcpy(s_sw_hold_dst, dst, sizeof dst);
    s_sw_hold_valid = true;

    uint64_t t0 = psx_host_perf_counter();
    software_present_with_telemetry(sdl_renderer);
    uint64_t took = psx_host_perf_counter() - t0;
    netplay_note_present();
    if (took > psx_host_perf_frequency() / 4 && !g_present_vsync_disabled) {
        if (++g_present_slow_count >= 3 && sdl3::SetRenderVSync(sdl_renderer, 0)) {
            g_present_vsync_disabled = 1;
            latency_ring_set_present_mode(0);
        }
    }
}

void present_dest_rect(bool content43, int lines, int k, int logical_w, int out[4]) {
    if (content43) {
        out[2] = 640 * k;
        out[0] = (logical_w - 640 * k) / 2;
        if (lines <= 239) {
            out[3] = std::max(1, lines * 480 * k / 240);  // line doubling, centred
            out[1] = (480 * k - out[3]) / 2;
        } else {
            out[1] = 0;
            out[3] = 480 * k;
        }
    } else {
        out[0] = 0;
        out[1] = 0;
        out[2] = logical_w;
        out[3] = 480 * k;
    }
}

// The held picture with what is drawn over it, through the Vulkan renderer.
static void vk_present_held() {
    if (s_vk_last_valid)
        vk_present_with_telemetry([] { return vk_renderer_present_vram(&s_vk_last_display); });
    else
        vk_present_with_telemetry([] { return vk_renderer_present_blank(); });
}

void rewind_pause_present() {
    if (g_gl_active) {
        // The held frame again, or black when none is held.
        gl_renderer_set_interpolation_suspended(1);
        if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
        return;
    }
    if (g_vk_active) {
        vk_present_held();
        return;
    }
    if (!sdl_renderer) return;
    sdl3::RenderClearBlack(sdl_renderer);
    if (sdl_texture && s_sw_hold_valid) sdl3::RenderTexture(sdl_renderer, sdl_texture, s_sw_hold_src, s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
}

void netplay_hold_last_present_tick() {
    // A replay re-runs frames already shown as fast as it can; presenting
    // the held picture again costs as much as a frame's emulation, and the
    // window keeps its picture anyway. It goes out again only when nothing
    // was presented for a while, so a long replay still keeps the window
    // alive.
    constexpr uint64_t kHeldPresentGapMs = 100;
    uint64_t now = sdl3::GetTicks();
    const uint64_t last = s_hold_last_ms > s_shown_ms ? s_hold_last_ms : s_shown_ms;
    if (last != 0 && last <= now && now - last < kHeldPresentGapMs) return;
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        if (gl_renderer_present_hold_last()) {
            netplay_note_present();
            s_hold_last_ms = now ? now : 1;
        }
        return;
    }
    if (g_vk_active && s_vk_last_valid) {
        vk_present_held();
        netplay_note_present();
        s_hold_last_ms = now ? now : 1;
        return;
    }
    if (!sdl_renderer || !sdl_texture || !s_sw_hold_valid) return;
    sdl3::RenderClearBlack(sdl_renderer);
    sdl3::RenderTexture(sdl_renderer, sdl_texture, s_sw_hold_src, s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
    netplay_note_present();
    s_hold_last_ms = now ? now : 1;
}

void present_session_reset() {
    smooth_60_present(nullptr, 0, 0, false);
    s_disabled_frame_presented = false;
    s_force_present_after_load = 0;
    s_sw_hold_valid = false;
    s_vk_last_valid = false;
    s_frame_pacer = 0;
    sdl_audio_fadein_left = 0;
    gpu_vblank_clear_deferred_present();
    fast_forward_present_session_reset();
}

void present_shutdown() {
    if (sdl_texture) sdl3::DestroyTexture(sdl_texture);
    if (sdl_renderer) sdl3::DestroyRenderer(sdl_renderer);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_texture_width = sdl_texture_height = 0;
    s_sw_hold_valid = false;
    host_osd_reset();
}

// ---- Present ring and load transitions -----------------------------------

PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t width, uint16_t height, uint16_t presented_width) {
    uint64_t seq = s_pres_ring_total++;
    PresentRingEntry* e = &s_pres_ring[seq % 4096];
    std::memset(e, 0, sizeof *e);
    e->frame = uint32_t(host_frame_counter());
    e->width = width;
    e->height = height;
    e->presented_width = presented_width;
    e->kind = kind;
    // The widescreen engine's view of the frame, from its debug record.
    WsDebugInfo w{};
    gpu_ws_get_debug(&w);
    e->nw_offset = uint16_t(std::clamp(w.nw_extra / 2, 0, 0xFFFF));
    e->game_mode = uint8_t(w.game_mode ? 1 : 0);
    e->native43 = uint8_t(w.present_native_43 ? 1 : 0);
    e->frames_since_tag = int32_t(std::min<uint32_t>(e->frame - w.last_tag_frame, 2147483647u));
    e->gte_verts_prev = uint16_t(std::min<uint32_t>(w.gte_verts, 65535u));
    e->overhang_prev = uint16_t(std::min<uint32_t>(w.ovh_prims, 65535u));
    e->backdrop_recent = uint8_t(w.backdrop.evaluations && w.backdrop.full && e->frame - w.backdrop.eval_frame < 7);
    return e;
}

uint64_t present_ring_total() { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresentRingEntry* out) {
    if (seq >= s_pres_ring_total || s_pres_ring_total - seq > 4096) return 0;
    *out = s_pres_ring[seq % 4096];
    return 1;
}

const char* present_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? kNames[kind] : "?";
}

void load_transition_note(uint8_t read, uint8_t load, uint8_t turbo, uint16_t load_run) {
    LoadTransitionEntry* e = &s_load_transitions[s_load_transition_total++ % 512];
    e->frame = uint32_t(host_frame_counter());
    e->host_ms = uint32_t(sdl3::GetTicks());
    e->read = read;
    e->load = load;
    e->turbo = turbo;
    e->load_run = load_run;
}

uint64_t load_transition_total() { return s_load_transition_total; }

int load_transition_get(uint64_t seq, LoadTransitionEntry* out) {
    if (seq >= s_load_transition_total || s_load_transition_total - seq > 512) return 0;
    *out = s_load_transitions[seq % 512];
    return 1;
}

// ---- Video telemetry ---------------------------------------------------------

void psx_video_telemetry_compose(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g,
                                 int32_t h) {
    const int32_t v[8] = {a, b, c, d, e, f, g, h};
    s_compose_generation.fetch_add(1);
    for (int i = 0; i < 8; ++i) s_fields[i].exchange(v[i]);
    s_compose_generation.fetch_add(1);
}

void psx_video_telemetry_present_at(int ok, uint64_t now_us) {
    s_status_available = 1;
    if (!ok) {
        s_errors.fetch_add(1);
        return;
    }
    s_presents.fetch_add(1);
    s_cadence_version.fetch_add(1);
    if (s_cadence_reset.exchange(0)) {
        s_cadence_count = 0;
    } else if (s_have_last_present && s_last_present_us < now_us) {
        uint64_t dt = now_us - s_last_present_us;
        uint64_t n = s_cadence_count.load();
        s_intervals[n % 4096] = dt > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(dt);
        s_cadence_count = n + 1;
    }
    s_last_present_us = now_us;
    s_have_last_present = 1;
    s_cadence_version.fetch_add(1);
}

void psx_video_telemetry_present(int ok) { psx_video_telemetry_present_at(ok, plat_time_ns() / 1000); }

// The presenter thread records each present; the OpenGL presenter records
// how it composed it.
static const bool s_gpu_telemetry_hook_installed = [] {
    g_gpu_host_hooks.telemetry_present = psx_video_telemetry_present;
    g_gpu_host_hooks.telemetry_compose = psx_video_telemetry_compose;
    return true;
}();

void psx_video_telemetry_cadence(int window_ms, int reset, VideoTelemetryCadence* out) {
    std::memset(out, 0, sizeof *out);
    uint32_t v[4096];
    size_t n = 0;
    bool got = false;
    for (int attempt = 0; attempt < 3 && !got; ++attempt) {
        uint64_t ver = s_cadence_version.load();
        if (ver & 1) continue;
        if (s_cadence_reset.load()) {
            out->valid = 1;
            return;
        }
        uint64_t count = s_cadence_count.load();
        uint64_t avail = std::min<uint64_t>(count, 4096);
        uint64_t sum = 0;
        n = 0;
        for (uint64_t i = 0; i < avail; ++i) {
            uint32_t x = s_intervals[(count - 1 - i) % 4096];
            if (window_ms >= 1 && sum + x > uint64_t(window_ms) * 1000) break;
            sum += x;
            v[n++] = x;
        }
        got = s_cadence_version.load() == ver;
    }
    if (!got) {
        if (reset) s_cadence_reset = 1;
        return;
    }
    out->valid = 1;
    if (reset) s_cadence_reset = 1;
    if (n == 0) return;
    std::sort(v, v + n);
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += v[i];
    out->swaps = uint32_t(n);
    out->p50_us = v[n / 2];
    out->p95_us = v[(95 * (n - 1)) / 100];
    out->p99_us = v[(99 * (n - 1)) / 100];
    out->max_us = v[n - 1];
    out->mean_us = uint32_t(sum / n);
    for (size_t i = 0; i < n; ++i)
        if (2ull * v[i] > 3ull * out->p50_us) ++out->hitches;
    out->span_ms = double(sum) / 1000.0;
    out->fps = sum ? double(n) * 1000000.0 / double(sum) : 0.0;
}

int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    VideoTelemetryCadence c;
    psx_video_telemetry_cadence(window_ms, reset, &c);
    int n = std::snprintf(buf, size_t(size),
                          "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                          "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                          "\"hitches\":%u",
                          c.valid ? "true" : "false", c.swaps, c.span_ms, c.fps, c.mean_us, c.p50_us, c.p95_us,
                          c.p99_us, c.max_us, c.hitches);
    return n < 0 ? 0 : n;
}

void psx_video_telemetry_snapshot(VideoTelemetrySnapshot* out) {
    std::memset(out, 0, sizeof *out);
    out->presents = s_presents.load();
    out->errors = s_errors.load();
    out->status_available = s_status_available.load();
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint64_t g = s_compose_generation.load();
        if (g == 0 || (g & 1)) continue;
        int32_t f[8];
        for (int i = 0; i < 8; ++i) f[i] = s_fields[i].load();
        if (s_compose_generation.load() != g) continue;
        out->fields01[0] = f[0];
        out->fields01[1] = f[1];
        for (int i = 0; i < 6; ++i) out->fields27[i] = f[2 + i];
        out->sample_valid = 1;
        break;
    }
}

// ---- Screenshots ---------------------------------------------------------------

void present_shot_set_writer(PresentShotWriter writer) { s_shot_writer = writer; }
PresentShotWriter present_shot_writer() { return s_shot_writer.load(); }

int present_shot_request(const char* path) {
    if (!path || !path[0] || g_headless) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
    s_present_shot_pending = true;
    return 1;
}

int psx_video_telemetry_capture(const char* path) {
    if (path && std::strlen(path) >= 512) return 0;
    return present_shot_request(path);
}

// The debug server's present shot, the presenter's late-present count for
// its freeze dump, and the present commands.
static const bool s_debug_present_hooks_installed = [] {
    g_debug_host_hooks.present_slow_count = [] { return __atomic_load_n(&g_present_slow_count, __ATOMIC_RELAXED); };
    g_debug_host_hooks.present_shot_request = [](const char* path, DebugPresentShotWriter writer) {
        present_shot_set_writer(writer);
        return present_shot_request(path);
    };
    g_debug_host_hooks.present_shot_seq = present_shot_seq;
    g_debug_host_hooks.present_shot_ok = present_shot_ok;
    return debug_server_add_commands(g_host_present_debug_commands);
}();

int present_shot_take(char* buf, int size) {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    s_present_shot_pending = false;
    if (buf && size > 0) std::snprintf(buf, size_t(size), "%s", s_present_shot_path);
    return 1;
}

int present_shot_pending() {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    return s_present_shot_pending ? 1 : 0;
}

void present_shot_done(int ok) {
    s_present_shot_ok = ok ? 1u : 0u;
    s_present_shot_seq.fetch_add(1);
}

uint32_t present_shot_seq() { return s_present_shot_seq.load(); }
uint32_t present_shot_ok() { return s_present_shot_ok.load(); }

// The OpenGL presenter takes and writes the staged shots itself.
static const bool s_gpu_shot_hooks_installed = [] {
    g_gpu_host_hooks.shot_pending = present_shot_pending;
    g_gpu_host_hooks.shot_take = present_shot_take;
    g_gpu_host_hooks.shot_done = present_shot_done;
    g_gpu_host_hooks.shot_writer = present_shot_writer;
    return true;
}();

void software_present_capture(sdl3::Renderer* r) {
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    int ok = 0;
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    PresentShotWriter writer = s_shot_writer.load();
    if (writer && sdl3::RenderReadPixelsRGB(r, &rgb, &w, &h) && w > 0 && h > 0) ok = writer(path, rgb, w, h) ? 1 : 0;
    if (rgb) sdl3::FreePixels(rgb);
    present_shot_done(ok);
}

void netplay_note_present() {
    s_shown_ms = sdl3::GetTicks();
    if (!s_shown_ms) s_shown_ms = 1;
    // Present gaps are sampled only while a match runs with its timing line on.
    static int timing = -1;
    if (timing < 0) {
        const char* v = std::getenv("PSX_NETPLAY_TIMING");
        timing = v && v[0] && v[0] != '0';
    }
    if (!timing || !psx_netplay_active()) return;
    uint64_t now = sdl3::GetTicks();
    if (s_present_last_ms != 0 && s_present_last_ms <= now && s_present_gaps_n < 128)
        s_present_gaps_ms[s_present_gaps_n++] = uint32_t(now - s_present_last_ms);
    s_present_last_ms = now ? now : 1;
}

int netplay_present_gaps_take(uint32_t* out, int max) {
    int n = s_present_gaps_n < max ? s_present_gaps_n : max;
    for (int i = 0; i < n; ++i) out[i] = s_present_gaps_ms[i];
    s_present_gaps_n = 0;
    return n;
}
