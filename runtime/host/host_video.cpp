// Internal resolution, live video settings, display aspect and window mode
// (see host_video.h). Only the software renderer exists in this build: it
// takes its internal scale at start-up, so a live resolution change always
// answers "needs a relaunch".
#include "runtime/host/host_video.h"

#include "runtime/debug/debug_host_hooks.h"
#include "runtime/host/host_debug_commands.h"
#include "runtime/config/resolution_text.h"

#include "net/netplay/netplay.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/gpu/vk/vk_renderer.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/host/host_dynres.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_present.h"
#include "runtime/mods/mod_host_enh.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>

// Turns the video choices of the settings, the environment and the mods into an internal scale, a
// display aspect, a window mode and a picture look, and passes them to the GTE, GPU, renderer and
// SDL layers. Choices rest in the globals below; apply functions work out the effective value and
// push it on. The first psx_video_current call freezes a boot snapshot, and psx_video_apply_live
// compares later requests with it to tell what still needs a relaunch. The netplay part at the end
// chooses the drawing backend for a match and may be called repeatedly, since it keeps its own
// lock flag.
int g_video_internal_res = 0;
// Zero means not set; any other value wins over a mod's request and over g_video_internal_res.
int g_video_internal_res_env = 0;
int g_video_dynres = 0;
// Only 0 and 1 override g_video_dynres; -1 leaves that choice standing.
int g_video_dynres_env = -1;
// Supersampling in thousandths: 1500 multiplies the target line count by 1.5, and 1000 leaves it
// alone.
int g_video_ss_milli = 1000;
int g_video_scale = 1;
int g_video_requested_scale = 1;
int g_video_ref_lines = 240;
// Upper line limit for the match-display choice. 0 sets no limit; 1, or a value not above
// g_video_ref_lines, holds the scale at 1.
int g_video_match_max_lines = 0;
// Display height from which supersampling is dropped to 1000; 0 turns the rule off.
int g_video_ss_disable_at_lines = 0;
int g_video_renderer = 0;
// Scale that a live change falls back to when the environment, the mods and the settings all ask
// for nothing.
int g_title_scale = 1;
int g_title_ss_milli = 1000;
// Resolution and dynamic-resolution flag as they stood before any mod request was merged in, so
// that withdrawing the request can bring them back.
int g_title_resolution[2] = {0, 0};
bool g_video_scale_applies = true;
bool g_gl_active = false, g_vk_active = false;
int g_frame_generation = 0;
int g_frame_generation_method = 0;

int g_video_aspect_num = 4, g_video_aspect_den = 3;
bool g_ws_adaptive_view = false;
int g_ws_adaptive_max_num = 0, g_ws_adaptive_max_den = 0;
int g_ws_native_wide = 0;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprite = 0;
// Last mode sent: 0 for 4:3 or the local view only, 1 for a changed GTE aspect, 2 for native wide.
// -1 matches none of these, so storing it makes the next refresh send everything again.
int g_ws_projection_mode = -1;
int g_ws_projection_num = 4, g_ws_projection_den = 3;
double g_fov_scale = 1.0;
int g_netplay_local_viewport = 0, g_netplay_local_viewport_projection = 0, g_netplay_local_viewport_aspect = 0;

namespace {

std::atomic<int> g_video_res_live_capable{0};
std::atomic<int> g_video_res_live_failed{0};
// Guards the applied resolution and supersample as a pair, so that a reader never gets one from
// before a change and the other from after it.
std::mutex g_video_res_applied_mutex;
int g_video_res_applied_ir = 0, g_video_res_applied_ss = 1000;
// Settings as first reported. Later live changes do not touch them, since psx_video_apply_live
// measures pending relaunches against them.
PsxHostVideoSettings g_video_boot;
bool g_video_boot_valid = false;

// The mode is the current one; the other fields hold the window's shape from when it last left
// windowed mode, and are what the return to it restores.
struct WindowedState {
    int mode = 0;
    int x = 0, y = 0, w = 640, h = 480;
    bool maximized = false, resizable = true, bordered = true, cursor = true;
} s_window_fullscreen;

// Rounds up, for a non-negative a and a positive b: 1080 over 240 gives (1080 + 239) / 240 = 5,
// and 0 gives 0.
int ceil_div(long long a, long long b) { return int((a + b - 1) / b); }

// Smallest whole scale whose lines reach the target, held to the cap. With 240 reference lines a
// target of 1080 gives 5, or 4 under a cap of 4; a target of 0 gives 1.
int scale_for_target(long long t, int ref, int cap) {
    if (t <= ref) return 1;
    int s = ceil_div(t, ref);
    return s < cap ? s : cap;
}

int renderer_cap() { return g_video_renderer == 1 ? 32 : 4; }

// Both terms must be 1 to 99 and the shape no narrower than 4:3: 16:9 passes as 48 >= 36, while
// 5:4 fails as 15 < 16.
bool aspect_valid(unsigned num, unsigned den) {
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

bool live_capable() {
    // Needs the OpenGL renderer's live scale change.
    bool cap = g_gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable();
    // The answer is also stored, so that psx_video_resolution_applied can report it without asking
    // the renderer.
    g_video_res_live_capable = cap ? 1 : 0;
    return cap;
}

int dynres_wanted() { return g_video_dynres_env == 0 || g_video_dynres_env == 1 ? g_video_dynres_env : g_video_dynres; }

// The controller follows the choice: off when not wanted; set up again when
// newly wanted (the renderer told first, so that it keeps a ceiling).
void reconcile_dynres(int was_chosen) {
    // The caller passes the choice from before its change, because this reads the one in force
    // now.
    const int wanted = dynres_wanted();
    if (g_gl_active) gl_renderer_set_dynamic_resolution(wanted);
    if (!wanted) {
        dynres_set_on(0);
        return;
    }
    // A controller that was already wanted and is running keeps its state. Passing 0 for
    // was_chosen skips this exit and forces a fresh set-up.
    if (was_chosen && dynres_on()) return;
    dynres_setup();
    // Set-up may leave the controller off; it is still turned on when the renderer kept a ceiling
    // above 1, which leaves room to move below it.
    if (!dynres_on() && g_gl_active && gl_renderer_dynamic_resolution_ceiling() > 1) dynres_set_on(1);
}

}  // namespace

int effective_internal_resolution() {
    const int mod = psx_mod_internal_resolution_request();
    // Precedence is environment, then mod, then settings, with 0 meaning no request at each step.
    // Auto (-2) becomes -1, the display's height, as dynamic resolution is tracked separately.
    int r = g_video_internal_res_env ? g_video_internal_res_env : mod ? mod : g_video_internal_res;
    return r == -2 ? -1 : r;
}

int psx_sdl_display_pixel_height(SDL_Window* window) {
    // Without a window, or when its display is unknown, display 1 is asked. A result of 0 means
    // the height could not be read.
    int display = window ? sdl3::GetDisplayForWindow(window) : 1;
    if (display == 0) display = 1;
    double hz, max;
    int w = 0, h = 0;
    sdl3::GetDisplayRefresh(display, &hz, &max, &w, &h);
    return h > 0 ? h : 0;
}

// Takes r in three forms: -101 to -132 is a fixed multiple (-104 is 4x), -1 follows the display
// height D, and 2 or more is a line count. Other values give 1. A multiple ignores supersampling
// and M; M limits only the display form.
int psx_resolve_internal_scale_ss_cap(int r, int ref, int D, int cap, int ss, int M) {
    if (ref <= 0) ref = 240;
    if (ss > 4000) ss = 4000;
    bool use_ss = ss > 1000;
    if (r >= -132 && r <= -101) {
        int n = -r - 100;
        return n < cap ? n : cap;
    }
    if (r == -1) {
        // Example with ref 240, cap 32, D 2160 and ss 1500: the target is 3240 lines, which gives
        // scale 14. An M of 1440 then lowers it to 6. An unknown display (D of 0) gives 1.
        long long t = use_ss ? (D ? ceil_div((long long)D * ss, 1000) : 0) : D;
        int s = scale_for_target(t, ref, cap);
        if (M > 0) {
            int lim = (M == 1 || M <= ref) ? 1 : scale_for_target(M, ref, cap);
            if (s > lim) s = lim;
        }
        return s;
    }
    if (r >= 2) {
        // For example, 1080 lines at ss 2000 make 2160, which is 9 times 240; a cap of 4 cuts that
        // to 4.
        long long t = use_ss ? ceil_div((long long)r * ss, 1000) : r;
        if (t > 34560) t = 34560;
        return scale_for_target(t, ref, cap);
    }
    return 1;
}

void apply_internal_resolution(int display_lines) {
    int env = g_video_internal_res_env == -2 ? -1 : g_video_internal_res_env;
    int own = g_video_internal_res == -2 ? -1 : g_video_internal_res;
    const int mod = psx_mod_internal_resolution_request();
    // With no request from any source g_video_scale stays as it is, so a caller that wants the
    // title's scale back must set it first.
    if (!env && !mod && !own) return;
    int r = env ? env : mod ? mod : own;
    int ss = g_video_ss_milli;
    // The threshold is tested against the height of display 1, not the window's display, as no
    // window is passed. Only the local copy changes, so the stored supersample survives.
    if (g_video_ss_disable_at_lines > 0 && psx_sdl_display_pixel_height(nullptr) >= g_video_ss_disable_at_lines)
        ss = 1000;
    g_video_scale = psx_resolve_internal_scale_ss_cap(r, g_video_ref_lines, display_lines, renderer_cap(), ss,
                                                      g_video_match_max_lines);
}

// Returns 1 when the renderer took the new scale, 0 when a relaunch is needed. The new choices
// stay stored either way; only g_video_scale goes back on failure. A supersample outside 1000 to
// 4000, such as 0, keeps the current one.
int video_resolution_apply_live(int resolution, int dynres, int ss_milli) {
    // Must be read before the globals below are overwritten, since reconcile_dynres needs the
    // earlier choice.
    const int was_chosen = dynres_wanted();
    int before = g_video_scale;
    g_video_internal_res = resolution;
    g_video_dynres = dynres ? 1 : 0;
    if (ss_milli >= 1000 && ss_milli <= 4000) g_video_ss_milli = ss_milli;
    // psx_video_current reports dynamic resolution as -2, so the applied value is recorded in the
    // same form and the two can be compared.
    const int recorded = dynres ? -2 : resolution;
    if (live_capable()) {
        // apply_internal_resolution does nothing without a request, which would leave the scale of
        // the previous choice in force.
        if (!g_video_internal_res_env && !g_video_internal_res && !psx_mod_internal_resolution_request())
            g_video_scale = g_title_scale;
        int d = psx_sdl_display_pixel_height(sdl_window);
        if (g_video_match_max_lines > 0 && d > g_video_match_max_lines) d = g_video_match_max_lines;
        apply_internal_resolution(d);
        const int got = gl_renderer_set_internal_scale_live(g_video_scale);
        if (got) {
            std::printf("tolvane: internal scale %dx (live)\n", got);
            // The renderer's answer is kept rather than the request, as it may have settled on
            // another scale.
            g_video_scale = got;
            {
                std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
                g_video_res_applied_ir = recorded;
                g_video_res_applied_ss = g_video_ss_milli;
            }
            g_video_res_live_failed = 0;
            // The ceiling moved with the scale: set the controller up again
            // (once), whether or not it was on.
            reconcile_dynres(0);
            return 1;
        }
    }
    // The picture is still drawn at the old scale, so the variable has to say so again.
    g_video_scale = before;
    g_video_res_live_failed = 1;
    std::printf("tolvane: internal resolution change needs a relaunch (live change unavailable)\n");
    reconcile_dynres(was_chosen);
    return 0;
}

// The built-in internal-resolution mod's request (the start-up rule too):
// none or "default" gives the title's pair, else the value, with dynamic
// resolution exactly for auto.
static void enh_resolution_pair(int* resolution, int* dynres) {
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    if (!r.resolution_requested || r.resolution == 0) {
        *resolution = g_title_resolution[0];
        *dynres = g_title_resolution[1];
    } else {
        *resolution = r.resolution;
        *dynres = r.resolution == -2 ? 1 : 0;
    }
}

// Has to run once, before other code changes the pair: a second call would save an already merged
// mod value as the title's own.
void host_resolution_request_at_start() {
    g_title_resolution[0] = g_video_internal_res;
    g_title_resolution[1] = g_video_dynres;
    enh_resolution_pair(&g_video_internal_res, &g_video_dynres);
}

int host_resolution_apply_live() {
    // A match's peers keep the resolution they started with.
    if (psx_netplay_active()) return 0;
    // Leaves the choices untouched when no live change is possible, whereas
    // video_resolution_apply_live would store them and mark a failure.
    if (!live_capable()) return 0;
    int resolution = 0, dynres = 0;
    enh_resolution_pair(&resolution, &dynres);
    // The 0 is outside the accepted supersample range and so keeps the present value.
    return video_resolution_apply_live(resolution, dynres, 0);
}

void psx_video_current(PsxHostVideoSettings* out) {
    if (!out) return;
    out->fullscreen = s_window_fullscreen.mode;
    out->frame_generation = g_frame_generation != 0;
    out->renderer = g_video_renderer;
    out->internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
    // After the first call the scale is the boot one, so a live resolution change does not show up
    // as a changed scale setting.
    out->scale = g_video_boot_valid ? g_video_boot.scale : g_video_scale;
    out->render_thread = 0;
    out->present_thread = 0;
    out->supersample = g_video_ss_milli;
    // Called for its side effect: it refreshes the stored capability flag.
    live_capable();
    // The first caller fixes the snapshot and seeds the applied pair, so the first call should
    // come after the start-up choices are in place.
    if (!g_video_boot_valid) {
        g_video_boot = *out;
        g_video_boot_valid = true;
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        g_video_res_applied_ir = out->internal_resolution;
        g_video_res_applied_ss = out->supersample;
    }
}

void psx_video_boot(PsxHostVideoSettings* out) {
    if (!out) return;
    if (!g_video_boot_valid) psx_video_current(out);
    *out = g_video_boot;
}

// Applies what can change now and returns what cannot: 1 renderer, 2 scale or resolution, 4
// threads, and 8 when a match blocked a change other than the window mode. Bits may combine, and 0
// means nothing is pending. A null argument also returns 0.
int psx_video_apply_live(const PsxHostVideoSettings* s) {
    if (!s) return 0;
    PsxHostVideoSettings cur;
    psx_video_current(&cur);
    int bits = 0;
    if (s->fullscreen != cur.fullscreen) bits |= 0x01;
    if (s->frame_generation != cur.frame_generation) bits |= 0x40;
    if (s->internal_resolution != cur.internal_resolution || s->supersample != cur.supersample) bits |= 0x80;
    int result = 0;
    auto window_mode = [&] {
        // The cadence is worked out again only after a successful switch, because the window may
        // now follow another refresh rate.
        if ((bits & 0x01) && psx_window_fullscreen_set(sdl_window, s->fullscreen) == 0) {
            apply_present_cadence();
            log_present_cadence();
        }
    };
    // During a match only the window mode may change; resolution and frame generation stay as they
    // are.
    if (psx_netplay_active()) {
        result = (bits & ~0x01) ? 8 : 0;
        window_mode();
    } else {
        window_mode();
        if (bits & 0x80) {
            // A resolution of 0 or an unchanged one is not taken as a new choice. The current pair
            // is then passed on, so that a change of supersample alone keeps dynamic resolution as
            // it was.
            bool take = s->internal_resolution != 0 && s->internal_resolution != cur.internal_resolution;
            int ir = take ? s->internal_resolution : g_video_internal_res;
            int dyn = take ? (s->internal_resolution == -2) : g_video_dynres;
            video_resolution_apply_live(ir, dyn, s->supersample);
        }
        // Frame generation needs the OpenGL renderer.
        if ((bits & 0x40) && g_gl_active) {
            g_frame_generation = s->frame_generation != 0;
            gl_renderer_set_frame_generation(g_frame_generation);
        }
    }
    // The snapshot is copied and its resolution pair replaced by the last one applied live. A
    // successful live change therefore does not raise the relaunch bit, while a failed one does.
    PsxHostVideoSettings boot = g_video_boot;
    {
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        boot.internal_resolution = g_video_res_applied_ir;
        boot.supersample = g_video_res_applied_ss;
    }
    if (s->renderer != boot.renderer) result |= 0x1;
    if (s->scale != boot.scale || s->internal_resolution != boot.internal_resolution ||
        s->supersample != boot.supersample)
        result |= 0x2;
    if (s->render_thread != boot.render_thread || s->present_thread != boot.present_thread) result |= 0x4;
    return result;
}

// Each output pointer may be null. Only the pair is read under the lock; the two flags are atomic
// by themselves.
void psx_video_resolution_applied(int* ir, int* ss, int* live_capable_out, int* live_failed) {
    {
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        if (ir) *ir = g_video_res_applied_ir;
        if (ss) *ss = g_video_res_applied_ss;
    }
    if (live_capable_out) *live_capable_out = g_video_res_live_capable.load();
    if (live_failed) *live_failed = g_video_res_live_failed.load();
}

void psx_video_resolution_info(int* effective, int* ref_lines, int* requested_scale, int* hidpi, int* win_w,
                               int* win_h, int* px_w, int* px_h) {
    if (effective) *effective = effective_internal_resolution();
    if (ref_lines) *ref_lines = g_video_ref_lines;
    if (requested_scale) *requested_scale = g_video_requested_scale;
    if (hidpi) *hidpi = 0;
    // Sizes stay 0 without a window, and the pixel sizes also stay 0 when neither an SDL renderer
    // nor OpenGL is in use.
    int w = 0, h = 0, pw = 0, ph = 0;
    if (sdl_window) {
        sdl3::GetWindowSize(sdl_window, &w, &h);
        if (sdl_renderer) sdl3::GetRenderOutputSize(sdl_renderer, &pw, &ph);
        else if (g_gl_active) sdl3::GL_GetDrawableSize(sdl_window, &pw, &ph);
    }
    if (win_w) *win_w = w;
    if (win_h) *win_h = h;
    if (px_w) *px_w = pw;
    if (px_h) *px_h = ph;
}

void host_video_read_environment() {
    if (const char* v = std::getenv("PSX_INTERNAL_RESOLUTION")) {
        int r;
        if (psx_ir_parse(v, &r))
            g_video_internal_res_env = r;
        else
            std::printf("tolvane: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                        "display, or lines)\n",
                        v);
    }
    if (const char* v = std::getenv("PSX_SUPERSAMPLE")) {
        // Decimal 1.0..4.0 with up to three fraction digits, optional x.
        const char* p = v;
        long whole = 0, frac = 0;
        int fd = 0;
        // A leading digit is required, so ".5" and an empty value are refused. "1.5x" reads as
        // whole 1 and fraction 5, is padded to 500 and gives 1500.
        bool ok = *p >= '0' && *p <= '9';
        while (ok && *p >= '0' && *p <= '9' && whole < 100) whole = whole * 10 + (*p++ - '0');
        if (ok && *p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') {
                // Digits after the third are read but dropped, so "1.2345" gives 1234 rather than
                // an error.
                if (fd < 3) {
                    frac = frac * 10 + (*p - '0');
                    ++fd;
                }
                ++p;
            }
        }
        // Pads short fractions to thousandths: without it "1.5" would count as 1005.
        while (fd < 3) {
            frac *= 10;
            ++fd;
        }
        if (ok && (*p == 'x' || *p == 'X')) ++p;
        long milli = whole * 1000 + frac;
        // The whole text must have been used up; trailing characters after the optional x make the
        // value invalid.
        if (ok && !*p && milli >= 1000 && milli <= 4000)
            g_video_ss_milli = int(milli);
        else
            std::printf("tolvane: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    // Only the first character counts: an empty value or one starting with 0 forces dynamic
    // resolution off, anything else forces it on. An unset variable leaves -1.
    if (const char* v = std::getenv("PSX_DYNRES")) g_video_dynres_env = (v[0] && v[0] != '0') ? 1 : 0;
}

// ---- Display aspect --------------------------------------------------------

void refresh_widescreen_projection() {
    // Until the game has started the picture goes back to plain 4:3. The mode is set to -1 so that
    // a later engagement is sent in full, even if its values equal the last ones.
    if (g_ws_engaged && !fntrace_is_game_started()) {
        g_ws_engaged = 0;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    if (g_fov_scale > 0 && g_fov_scale != 1.0) {
        // The factor goes over as a ratio to 1000, rounded: 1.25 becomes 1250. A tiny factor is
        // raised to 1 so that the ratio never has a zero term.
        int v = int(g_fov_scale * 1000 + 0.5);
        gte_set_fov_scale(1000, v < 1 ? 1 : v);
    } else {
        gte_set_fov_scale(1, 1);
    }
    if (!g_ws_engaged) return;
    int mode, num = g_video_aspect_num, den = g_video_aspect_den;
    const bool split = g_netplay_local_viewport && psx_netplay_active() && gpu_last_frame_vertical_split_screen();
    bool native_wide = g_ws_native_wide != 0;
    // In a match with a local viewport and no projection option, the split-screen state alone
    // decides on native wide, in place of the player's switch.
    if (g_netplay_local_viewport && !g_netplay_local_viewport_projection && psx_netplay_active())
        native_wide = split;
    // Compares by cross products, so 8:6 also counts as 4:3 and is reduced to it.
    if (num * 3 == den * 4) {
        mode = 0;
        num = 4;
        den = 3;
    } else if (!(g_netplay_local_viewport && g_netplay_local_viewport_projection) && native_wide) {
        mode = 2;
    } else if (gpu_ws_local_view_only()) {
        mode = 0;  // the engine draws only the local view
    } else {
        mode = 1;
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        // Each half of a split screen is half as tall: twice as wide an aspect.
        if (split && num * 3 > den * 4 && !d.depth24 && !d.display_disabled && d.width >= 2 && d.height != 0) {
            // Doubles the width and reduces the fraction: 16:9 becomes 32:9, and 21:9 becomes 42:9
            // and then 14:3.
            const int g = std::gcd(2 * num, den);
            num = 2 * num / g;
            den = den / g;
        }
    }
    // Nothing is sent when mode and ratio are unchanged. Callers that changed something else set
    // g_ws_projection_mode to -1 first to get past this test.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // The GTE gets the wide aspect in mode 1 only. The other modes keep it at 4:3, while the GPU
    // is told the real ratio and the mode.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprite, mode);
}

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
    if (!aspect_valid(num, den)) {
        std::fprintf(stderr, "tolvane: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_video_aspect_num = int(num);
    g_video_aspect_den = int(den);
    g_ws_adaptive_view = false;
    std::printf("tolvane: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

// Sets only the upper limit and the adaptive flag; the aspect already chosen stays as the starting
// one. 0:0 is valid here and means no limit.
int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den) {
    if (max_num == 0 && max_den == 0) {
        g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
        g_ws_adaptive_view = true;
        std::printf("tolvane: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    g_video_aspect_num, g_video_aspect_den);
        return 1;
    }
    if (!aspect_valid(max_num, max_den)) {
        std::fprintf(stderr, "tolvane: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return 0;
    }
    g_ws_adaptive_max_num = int(max_num);
    g_ws_adaptive_max_den = int(max_den);
    g_ws_adaptive_view = true;
    std::printf("tolvane: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, max_num, max_den);
    return 1;
}

int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive) {
    if (adaptive) return psx_mod_set_adaptive_display_aspect(num, den);
    // The fixed setter only stores the aspect, so the lines after it lay out the presentation and
    // force the projection to be sent again. The adaptive path returns before them.
    if (!psx_mod_set_fixed_display_aspect(num, den)) return 0;
    host_apply_logical_presentation();
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    return 1;
}

void apply_netplay_local_viewport_aspect(int on) {
    if (!on || !g_netplay_local_viewport || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, int(psx_netplay_local_port()));
    switch (g_netplay_local_viewport_aspect) {
        case 1: psx_mod_set_fixed_display_aspect(16, 9); break;
        case 2: psx_mod_set_fixed_display_aspect(21, 9); break;
        case 3:
            // The order matters: the fixed call sets the starting aspect but clears the adaptive
            // flag, which the next call then sets.
            psx_mod_set_fixed_display_aspect(16, 9);
            psx_mod_set_adaptive_display_aspect(21, 9);
            break;
        default:
            // Keeps a 21:9 choice, tested by cross products so that 7:3 matches too; other aspects
            // become 16:9.
            if (g_video_aspect_num * 9 == g_video_aspect_den * 21)
                psx_mod_set_fixed_display_aspect(21, 9);
            else
                psx_mod_set_fixed_display_aspect(16, 9);
            break;
    }
}

void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on ? 1 : 0;
    // The switch does not always change the mode, so the stored one is cleared to have the
    // configuration sent again regardless.
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide() { return g_ws_native_wide; }

// The debug server's native-wide switch and the video commands.
static const bool s_debug_video_hooks_installed = [] {
    // Runs during static initialisation, before main; the constant exists only to give these
    // registrations a place to run.
    g_debug_host_hooks.native_wide = psx_ws_get_native_wide;
    g_debug_host_hooks.set_native_wide = psx_ws_set_native_wide;
    return debug_server_add_commands(g_host_video_debug_commands);
}();

// ---- Window mode ------------------------------------------------------------

int host_window_fullscreen_mode() { return s_window_fullscreen.mode; }

namespace {

constexpr int kWindowSettleTries = 25;
constexpr uint32_t kWindowSettleStepMs = 8;

// Places the window at x, y with size w x h and waits until the window
// system says it is there (about 200 ms at most). A window manager applies
// such requests in its own time and may place the window anew when its
// border goes or comes back (SDL maps it again for that), so a request it
// has not honoured after a few steps is made again.
void window_settle(SDL_Window* window, int x, int y, int w, int h) {
    sdl3::SetWindowPosition(window, x, y);
    sdl3::SetWindowSize(window, w, h);
    for (int i = 1; i <= kWindowSettleTries; ++i) {
        sdl3::PumpEvents();
        int cx = 0, cy = 0, cw = 0, ch = 0;
        sdl3::GetWindowPosition(window, &cx, &cy);
        sdl3::GetWindowSize(window, &cw, &ch);
        // All four values must match at once. After the last try the function returns without an
        // error, so callers cannot assume the window is in place.
        if (cx == x && cy == y && cw == w && ch == h) return;
        if (i % 5 == 0) {
            sdl3::SetWindowPosition(window, x, y);
            sdl3::SetWindowSize(window, w, h);
        }
        psx_host_sleep_ms(kWindowSettleStepMs);
    }
}

}  // namespace

// Modes are 0 windowed, 1 borderless over the display and 2 exclusive fullscreen. Returns 0 on
// success or when already in that mode, and -1 for a null window, an unknown mode or a failed
// step.
int psx_window_fullscreen_set(SDL_Window* window, int mode) {
    if (!window || mode < 0 || mode > 2) return -1;
    WindowedState& st = s_window_fullscreen;
    if (mode == st.mode) return 0;
    // The shape is saved only on leaving windowed mode. Saving it on a change from 1 to 2 would
    // record the display-sized borderless window as the one to return to.
    if (st.mode == 0) {
        const uint64_t flags = sdl3::GetWindowFlags(window);
        st.maximized = (flags & sdl3::kWindowMaximized) != 0;
        st.resizable = (flags & sdl3::kWindowResizable) != 0;
        st.bordered = (flags & sdl3::kWindowBorderless) == 0;
        // Restored first, so that the position and size read below are the normal ones and not the
        // maximised ones; the flag remembers to maximise again.
        if (st.maximized) {
            sdl3::RestoreWindow(window);
            sdl3::PumpEvents();
        }
        sdl3::GetWindowPosition(window, &st.x, &st.y);
        sdl3::GetWindowSize(window, &st.w, &st.h);
        st.cursor = sdl3::CursorVisible();
    }
    if (mode == 1) {
        // A borderless window over the display rather than the system's
        // fullscreen state: with no window manager nothing answers that
        // request, and the window keeps its old size on screen while SDL
        // takes it for the display's (the picture then drawn for the display
        // shows only in part).
        int x = 0, y = 0, w = 0, h = 0;
        if (!sdl3::GetDisplayBounds(sdl3::GetDisplayForWindow(window), &x, &y, &w, &h) || w <= 0 || h <= 0)
            return -1;
        // Ends an exclusive mode that may be active, since size and border requests are meant for
        // an ordinary window.
        if (!sdl3::SetWindowFullscreenMode(window, 0, 0, 0, 0)) return -1;
        sdl3::RestoreWindow(window);
        sdl3::PumpEvents();
        sdl3::SetWindowBordered(window, false);
        sdl3::SetWindowResizable(window, false);
        window_settle(window, x, y, w, h);
        sdl3::ShowCursor(false);
    } else if (mode == 2) {
        int display = sdl3::GetDisplayForWindow(window);
        double hz = 0, max = 0;
        int w = 0, h = 0;
        sdl3::GetDisplayRefresh(display, &hz, &max, &w, &h);
        if (w <= 0 || h <= 0) return -1;
        // Replaces the display's reported rate when the value is between 30 and 1000; other text
        // or numbers leave that rate in use.
        if (const char* v = std::getenv("PSX_EXCLUSIVE_REFRESH_HZ")) {
            double want = std::atof(v);
            if (want >= 30 && want <= 1000) hz = want;
        }
        if (!sdl3::SetWindowFullscreenMode(window, 0, 0, 0, 0)) return -1;
        sdl3::RestoreWindow(window);
        // Coming from mode 1 the window is borderless and covers the display, so its windowed
        // shape is put back before exclusive mode is requested.
        sdl3::SetWindowBordered(window, st.bordered);
        sdl3::SetWindowResizable(window, st.resizable);
        sdl3::SetWindowSize(window, st.w, st.h);
        sdl3::SetWindowPosition(window, st.x, st.y);
        if (!sdl3::SetWindowFullscreenMode(window, 2, w, h, hz)) return -1;
        sdl3::ShowCursor(false);
    } else {
        if (!sdl3::SetWindowFullscreenMode(window, 0, 0, 0, 0)) return -1;
        sdl3::RestoreWindow(window);
        sdl3::PumpEvents();
        // The border comes back before the window is settled, because a window manager may move
        // the window when its border changes.
        sdl3::SetWindowBordered(window, st.bordered);
        sdl3::SetWindowResizable(window, st.resizable);
        window_settle(window, st.x, st.y, st.w, st.h);
        // Maximised only after the normal size is back, so that a later restore by the player
        // returns to that size.
        if (st.maximized) sdl3::MaximizeWindow(window);
        sdl3::ShowCursor(st.cursor);
    }
    // Reached only when the steps above did not fail; an early return leaves the earlier mode
    // recorded.
    st.mode = mode;
    return 0;
}

int psx_debug_window_size(int w, int h) {
    if (!sdl_window || w < 64 || w > 16384 || h < 64 || h > 16384) return 0;
    sdl3::SetWindowSize(sdl_window, w, h);
    return 1;
}

// ---- Host look ------------------------------------------------------------------

int g_title_look[7] = {0, 0, 50, 1, 0, 0, 0};  // screen, scanlines, strength %, smoothing, texture, movie, audio
int g_video_screen = 0;
int g_video_scanlines = 0;
double g_video_scanline_strength = 0.5;
int g_video_texfilter = 0;
int g_video_fmv_filter = 0;
int g_audio_spu_hq = 0;
int g_rewind_enabled = 0;
int g_rewind_depth = 50;
int g_rewind_interval = 15;
// Filter set through psx_mod_set_texture_filter; -1 means none, and then the look's filter
// applies.
int g_mod_texfilter = -1;
std::string g_bezel_path;

namespace {

// The title's look with the requested groups of the built-in mods merged
// in: screen kind, scanlines on, strength in percent, smoothing, texture
// filter, movie filter.
struct MergedLook {
    int screen, scanlines, strength, smoothing, texfilter, movie;
};

// In a requested group -1 keeps the title's value. For example, a title with scanlines off at 50 %
// and a request for scanlines 1 with strength 70 gives scanlines on at 70 %.
MergedLook merged_look(const PsxHostEnhRequests& r) {
    MergedLook m{g_title_look[0], g_title_look[1] != 0, g_title_look[2], g_title_look[3], g_title_look[4],
                 g_title_look[5]};
    if (r.crt_requested) {
        if (r.crt_screen != -1) m.screen = r.crt_screen;
        // Scanlines switched off ignore the requested strength, so the title's strength stays.
        if (r.crt_scanlines == 0) {
            m.scanlines = 0;
        } else if (r.crt_scanlines != -1) {
            m.scanlines = 1;
            if (r.crt_scanline_strength != -1) m.strength = r.crt_scanline_strength;
        }
    }
    if (r.image_requested) {
        if (r.image_smoothing != -1) m.smoothing = r.image_smoothing != 0;
        if (r.image_texture_filter != -1) m.texfilter = r.image_texture_filter;
        if (r.image_movie_filter != -1) m.movie = r.image_movie_filter;
    }
    return m;
}

}  // namespace

// Sets the whole look, including the audio and rewind choices, which host_look_apply_live does not
// touch. The screen kind goes to the GPU before the colours, because the colour table is fetched
// from the GPU.
void session_host_look() {
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    const MergedLook m = merged_look(r);
    g_video_screen = m.screen;
    g_video_scanlines = m.scanlines;
    g_video_scanline_strength = m.strength / 100.0;
    g_video_fmv_filter = m.movie;
    g_video_texfilter = m.texfilter;
    g_video_aa = m.smoothing != 0;
    // A mod request can switch this on but not off: without one the title's choice stands.
    g_audio_spu_hq = r.audio_requested ? 1 : g_title_look[6] != 0;
    g_rewind_enabled = r.rewind_requested ? 1 : 0;
    g_rewind_depth = r.rewind_requested ? r.rewind_depth : 50;
    g_rewind_interval = r.rewind_requested ? r.rewind_interval : 15;
    gpu_set_screen_kind(g_video_screen);
    host_screen_colours_to_renderer();
    if (r.crt_requested || r.image_requested || r.audio_requested || r.rewind_requested)
        std::printf("tolvane: host enhancements:%s%s%s%s\n", r.crt_requested ? " CRT Filter" : "",
                    r.image_requested ? " Image Filtering" : "", r.audio_requested ? " Enhanced Audio" : "",
                    r.rewind_requested ? " Rewind" : "");
}

void host_look_apply_live() {
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    const MergedLook m = merged_look(r);
    g_video_scanlines = m.scanlines;
    const double strength = m.strength / 100.0;
    // A strength outside 0 to 1 is ignored and the previous one kept, so a merged 150 % changes
    // nothing.
    if (strength >= 0.0 && strength <= 1.0) g_video_scanline_strength = strength;
    if (g_gl_active) gl_renderer_set_scanlines(g_video_scanlines, float(g_video_scanline_strength));
    g_video_screen = m.screen;
    gpu_set_screen_kind(g_video_screen);
    host_screen_colours_to_renderer();
    g_video_texfilter = m.texfilter;
    g_video_aa = m.smoothing != 0;
    // A filter a mod chose holds over the look's.
    if (g_mod_texfilter < 0) gr_set_texture_filter(g_video_texfilter);
    g_video_fmv_filter = m.movie;
    if (g_gl_active) gl_renderer_set_fmv_filter(unsigned(g_video_fmv_filter));
}

void psx_video_set_scanlines(int on, double strength) {
    g_video_scanlines = on ? 1 : 0;
    if (strength >= 0.0 && strength <= 1.0) g_video_scanline_strength = strength;
    // Scanlines are drawn by the OpenGL presenter only.
    if (g_gl_active) gl_renderer_set_scanlines(g_video_scanlines, float(g_video_scanline_strength));
}

void host_screen_colours_to_renderer() {
    if (!g_gl_active) return;
    const ColorLut* lut = gpu_display_lut();
    // A null pointer is passed when the GPU has no display table, so a table set earlier does not
    // have to be kept alive here.
    gl_renderer_set_screen_colours(lut ? lut->rgb : nullptr);
}

int psx_video_get_scanlines(double* strength) {
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines;
}

void psx_mod_set_texture_filter(int f) {
    if (f < 0 || f > 2) return;
    // Stored as well as applied, because host_look_apply_live checks it before putting back the
    // look's own filter.
    g_mod_texfilter = f;
    gr_set_texture_filter(f);
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !path[0]) {
        std::fprintf(stderr, "tolvane: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    // Bezel artwork selects renderer 1 here, which also raises the scale cap from 4 to 32. An
    // empty path is refused before anything changes.
    g_video_renderer = 1;
    std::printf("tolvane: mod selected bezel artwork %s\n", path);
    return 1;
}

// ---- the netplay GPU -------------------------------------------------------------

namespace {
// Set to 1 once a match's backend is fully in place; while it is 0, each
// psx_frontend_netplay_force_sw_gpu call runs the whole set-up.
int s_netplay_sw_gpu_locked = 0;
int s_netplay_gl_present = 0;
int s_netplay_sim_native_scale = 0;
int s_gl_fbo_present = 1;

void netplay_vulkan_off() {
    // Synchronised while Vulkan is still running. The software backend then takes over and the
    // Vulkan one is unregistered before shutdown, so that drawing no longer goes to it.
    vk_renderer_sync_cpu();
    gr_set_backend(kGrBackendSoftware);
    gr_register_backend(kGrBackendVulkan, nullptr);
    vk_renderer_shutdown();
    g_vk_active = false;
    g_video_renderer = 0;
    s_netplay_gl_present = 0;
}

// OpenGL presents at the session's scale while the software renderer draws
// the 1x VRAM every peer hashes.
void netplay_dual_raster_setup() {
    // Held to 1 to 32: a scale of 0 gives 1, and 40 gives 32.
    const int scale = g_video_scale < 1 ? 1 : g_video_scale > 32 ? 32 : g_video_scale;
    gr_set_backend(kGrBackendOpenGl);
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_scale(scale);
    s_gl_fbo_present = 1;
    s_netplay_gl_present = 1;
    s_netplay_sim_native_scale = 1;
    // Follows the backend, dual mode and scale settings above, so that the restaging works with
    // the new arrangement.
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    s_netplay_sw_gpu_locked = 1;
    latency_ring_set_backend("opengl");
    std::fprintf(stderr, "tolvane: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                 gr_scale());
    std::fflush(stderr);
}

void netplay_software_setup() {
    s_gl_fbo_present = 0;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(kGrBackendSoftware);
    gr_set_scale(1);
    s_netplay_sim_native_scale = 1;
    s_netplay_gl_present = 0;
    // A headless run presents nothing, so it has no path to make.
    if (!g_headless && ensure_sw_sdl_present() != 0) {
        // Leaving the lock at 0 makes the next call try the whole set-up again.
        s_netplay_sw_gpu_locked = 0;
        std::fprintf(stderr,
                     "tolvane: netplay SW GPU forced but present path failed (expect black/empty window — will retry)\n");
    } else {
        s_netplay_sw_gpu_locked = 1;
        latency_ring_set_backend("software");
        std::fprintf(stderr, "tolvane: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    }
    std::fflush(stderr);
}
}  // namespace

// Puts the match on CPU-authoritative drawing and may be called again at any time. The first
// successful call sets the lock; later ones only reassert scale and backend, or rebuild when the
// present path is gone.
void psx_frontend_netplay_force_sw_gpu() {
    sw_set_faithful_authority(1);
    if (!s_netplay_sw_gpu_locked) {
        // Synchronises before the backend changes. In dual mode this is skipped, as the software
        // renderer already holds the authoritative picture.
        if (g_gl_active && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
        if (g_vk_active) netplay_vulkan_off();
        if (g_gl_active)
            netplay_dual_raster_setup();
        else
            netplay_software_setup();
        return;
    }
    if (g_gl_active) {
        if (!s_gl_fbo_present) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
        } else if (s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
            const int scale = g_video_scale < 1 ? 1 : g_video_scale > 32 ? 32 : g_video_scale;
            gr_set_backend(kGrBackendOpenGl);
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_scale(scale);
            s_netplay_sim_native_scale = 1;
        } else {
            netplay_dual_raster_setup();
        }
        return;
    }
    if (g_vk_active) {
        netplay_vulkan_off();
        netplay_software_setup();
    } else if (g_headless || (sdl_renderer && sdl_texture && ensure_sdl_pixel_buf_capacity(640 * 512))) {
        // The software present path still exists, or none is needed when headless, so setting the
        // scale back to 1 is enough.
        gr_set_scale(1);
        s_netplay_sim_native_scale = 1;
    } else {
        netplay_software_setup();
    }
}

// Returns whether the match's backend is locked in; the optional output tells whether OpenGL does
// the presenting.
int psx_frontend_netplay_sw_gpu_locked(int* gl_present) {
    if (gl_present) *gl_present = s_netplay_gl_present;
    return s_netplay_sw_gpu_locked;
}
