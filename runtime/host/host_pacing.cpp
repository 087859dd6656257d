// Presentation cadence and frame pacing (see host_pacing.h). Only the
// software SDL presenter exists in this build, so the swap interval reaches
// the SDL renderer alone.
#include "runtime/host/host_pacing.h"

#include "runtime/debug/debug_host_hooks.h"
#include "runtime/host/host_debug_commands.h"
#include "net/netplay/netplay.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/vk/vk_renderer.h"
#include "runtime/host/host_diag.h"
#include "runtime/host/host_fast_forward.h"
#include "runtime/host/host_mod_requests.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_video.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/spu/spu.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The guest's own frame length, while g_frame_period_ms is the one the pacer uses. They are equal
// unless the host panel runs within 2% of the guest rate; the pacing period then becomes the
// panel's. A period of 0 or less means uncapped.
double g_guest_frame_period_ms = kNtscFramePeriodMs;
double g_frame_period_ms = kNtscFramePeriodMs;
double g_host_refresh_hz = 0;
double g_host_refresh_max_hz = 0;
int g_host_refresh_display_idx = -1;
// SDL ticks of the last display probe. 0 means none yet, so a probe at tick 0 is stored as 1.
uint64_t g_host_refresh_last_probe_ms = 0;
int g_video_timing_generation_seen = -1;
bool g_mod_native_vblank_rate = false;
// The requested mode as host_parse_vsync writes it: 1 on, 0 off, -1 adaptive, 2 vrr. Only 1 and -1
// can lead to a non-zero swap interval.
int g_video_vsync = 1;
int g_present_vsync_disabled = 0;
int g_netplay_vsync_forced_off = 0;
int g_frame_interpolation = 0;
uint64_t s_frame_pacer = 0;

namespace {

// Unset, empty, non-numeric, zero and negative values all give 0, so a caller can test the result
// directly as "override present".
double env_positive(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !v[0]) return 0;
    double d = std::strtod(v, nullptr);
    return d > 0 ? d : 0;
}

// The environment is read on the first call only. An unset or empty value, or one starting with
// '0', counts as no.
bool trust_driver_vsync() {
    static int cached = -1;
    if (cached < 0) {
        const char* v = std::getenv("PSX_TRUST_DRIVER_VSYNC");
        cached = v && v[0] && v[0] != '0';
    }
    return cached != 0;
}

double guest_hz() { return g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0; }

// Within 2% of the guest's rate, not of the pacing rate: at 59.94 Hz the margin is about 1.2 Hz,
// so a 60 Hz panel matches and a 50 Hz or 144 Hz one does not.
bool panel_matches_guest() {
    double g = guest_hz();
    return g_host_refresh_hz > 0 && g > 0 && std::fabs(g_host_refresh_hz - g) <= 0.02 * g;
}

}  // namespace

// Cheap to call repeatedly: nothing happens until the video timing generation changes. The
// generation is recorded before the mod check, so a change seen while a mod sets the vblank rate
// is not applied later on its own.
void sync_guest_cadence_to_video_standard() {
    int gen = int(psx_video_timing_generation());
    if (gen == g_video_timing_generation_seen) return;
    g_video_timing_generation_seen = gen;
    if (g_mod_native_vblank_rate) return;
    bool pal = psx_video_timing_is_pal() != 0;
    double target = pal ? kPalFramePeriodMs : kNtscFramePeriodMs;
    if (g_guest_frame_period_ms == target) return;
    g_guest_frame_period_ms = target;
    g_frame_period_ms = target;
    std::printf("tolvane: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", pal ? 50.0 : 59.94);
    if (sdl_window) {
        // Both forces are needed. The display and its refresh rate are usually unchanged here, so
        // without them the probe could return early and leave the pacing period unmatched to the
        // panel.
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
    // Runs last so that the renderer gets the refresh and pacing rates just worked out.
    host_interpolation_apply();
}

void host_interpolation_apply() {
    if (!g_frame_interpolation || !g_gl_active) return;
    gl_renderer_set_interpolation(1, g_host_refresh_hz, g_frame_interpolation_fps,
                                  g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0, g_frame_interpolation_blend);
}

// Probes the window's display and derives the pacing period from it. Unforced calls on the same
// display probe at most once a second; a move to another display is probed at once.
void refresh_host_display_cadence(int force_apply, int force_probe) {
    if (!sdl_window) return;
    uint64_t now = sdl3::GetTicks();
    int display = sdl3::GetDisplayForWindow(sdl_window);
    if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        g_host_refresh_last_probe_ms <= now && now - g_host_refresh_last_probe_ms < 1000)
        return;
    g_host_refresh_last_probe_ms = now ? now : 1;
    double hz = 0, max = 0;
    // A failed query counts as an unknown refresh (0), which the environment overrides below can
    // still replace.
    if (!sdl3::GetDisplayRefresh(display, &hz, &max, nullptr, nullptr)) hz = max = 0;
    if (double o = env_positive("PSX_HOST_REFRESH_HZ")) hz = o;
    if (double o = env_positive("PSX_HOST_REFRESH_MAX_HZ")) max = o;
    g_host_refresh_max_hz = hz > max ? hz : max;
    // Changes of up to 0.05 Hz are ignored. The comparison is with the rate last applied, so small
    // drifts add up until they pass that limit.
    if (display == g_host_refresh_display_idx && !force_apply && std::fabs(hz - g_host_refresh_hz) <= 0.05) return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = hz;
    // Start again from the guest's period, or a match with an earlier panel would persist on one
    // that does not match.
    g_frame_period_ms = g_guest_frame_period_ms;
    double g = guest_hz();
    if (hz <= 0) {
        std::printf("tolvane: host refresh unknown; keeping %.2f Hz pacing\n", g);
    } else if (g_guest_frame_period_ms <= 0) {
        std::printf("tolvane: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", hz, 0.0);
    } else if (std::fabs(hz - g) <= 0.02 * g) {
        // A 60 Hz panel is 0.06 Hz from 59.94, so frames are paced at 16.6667 ms instead of about
        // 16.6833.
        g_frame_period_ms = 1000.0 / hz;
        std::printf("tolvane: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", hz, g_frame_period_ms);
    } else {
        std::printf("tolvane: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", hz, g);
    }
    // Must follow the period update, because the swap interval is chosen from g_frame_period_ms.
    apply_present_cadence();
}

int host_driver_vsync_unreliable() {
    // Only the OpenGL render thread on one driver is distrusted; this build
    // has no OpenGL renderer.
    (void)trust_driver_vsync();
    return 0;
}

int present_effective_swap_interval() {
    if (g_netplay_vsync_forced_off) return 0;
    if (g_frame_interpolation || g_present_vsync_disabled || psx_netplay_active()) return 0;
    if (host_driver_vsync_unreliable()) return 0;
    if (g_frame_period_ms <= 0) return 0;
    if (g_video_vsync != 1 && g_video_vsync != -1) return 0;
    if (g_host_refresh_hz <= 0) return 0;
    // A panel slower than 98% of the pacing rate would hold the guest back if swaps waited for it.
    // At 59.94 Hz the limit is about 58.7: a 144 Hz panel keeps the requested interval, a 50 Hz
    // one gets 0.
    return g_host_refresh_hz >= 0.98 * (1000.0 / g_frame_period_ms) ? g_video_vsync : 0;
}

void apply_present_cadence() {
    int i = present_effective_swap_interval();
    if (sdl_renderer) {
        // SDL and Vulkan are told only on or off, so adaptive (-1) becomes 1 there; OpenGL
        // receives the signed interval.
        sdl3::SetRenderVSync(sdl_renderer, i != 0 ? 1 : 0);
        latency_ring_set_present_mode(i != 0 ? 1 : 0);
    }
    if (g_gl_active) {
        gl_renderer_set_swap_interval(i);
        latency_ring_set_present_mode(i != 0 ? 1 : 0);
    }
    if (g_vk_active) {
        vk_renderer_set_present_mode(i != 0 ? 1 : 0);
        latency_ring_set_present_mode(i != 0 ? 1 : 0);
    }
}

// Stricter than a non-zero swap interval: the panel must also match the guest. On a 144 Hz panel
// swaps may be synchronized, but the wall clock still sets the pace.
int psx_present_vsync_owns_cadence() {
    return (g_video_vsync == 1 || g_video_vsync == -1) && !g_present_vsync_disabled && !host_driver_vsync_unreliable() &&
           g_frame_period_ms > 0 && !g_frame_interpolation && !g_netplay_vsync_forced_off && !psx_netplay_active() &&
           g_guest_frame_period_ms > 0 && panel_matches_guest();
}

// The OpenGL presenter presents an unchanged picture again while the swap
// interval paces the guest.
static const bool s_gpu_cadence_hook_installed = [] {
    g_gpu_host_hooks.vsync_owns_cadence = psx_present_vsync_owns_cadence;
    return true;
}();

// Stays 1 even when vsync owns the cadence; the wall clock then acts as a cap.
int present_should_wall_pace() {
    // Blending waits through each source interval itself.
    if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
    return g_frame_period_ms > 0 ? 1 : 0;
}

// The first matching branch wins. The driver vsync branch repeats the conditions of
// psx_present_vsync_owns_cadence, so change the two together.
void log_present_cadence() {
    double p = g_frame_period_ms;
    if (p <= 0) {
        std::printf("tolvane: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (g_video_vsync == 0) {
        std::printf("tolvane: present cadence: wall-clock pacer (%.4f ms/frame)\n", p);
    } else if ((g_video_vsync == 1 || g_video_vsync == -1) && !g_present_vsync_disabled &&
               !host_driver_vsync_unreliable() && !g_frame_interpolation && !g_netplay_vsync_forced_off &&
               !psx_netplay_active() && panel_matches_guest()) {
        std::printf("tolvane: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_host_refresh_hz, p);
    } else if (g_frame_interpolation || g_netplay_vsync_forced_off) {
        std::printf("tolvane: present cadence: wall-clock pacer (%.4f ms/frame)\n", p);
    } else if (host_driver_vsync_unreliable()) {
        std::printf("tolvane: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n", p,
                    "Windows GL, NVIDIA render thread: DWM composes");
    } else if (present_effective_swap_interval() != 0) {
        std::printf("tolvane: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz panel\n",
                    p, g_host_refresh_hz);
    } else if (g_host_refresh_hz > 0) {
        std::printf("tolvane: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    p, g_host_refresh_hz);
    } else {
        std::printf("tolvane: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n",
                    p);
    }
}

// Returns the deadline to wait for, or 0 to go on at once. With period 100 and a deadline of 1000,
// now = 950 returns 1000, and now = 1050 returns 0; both set the next deadline to 1100, so a late
// frame is caught up. From now = 2200 the schedule restarts at 2300.
uint64_t frame_pacer_step(uint64_t* pacer, uint64_t now, uint64_t period) {
    uint64_t deadline = *pacer;
    if (deadline == 0 || now >= deadline + 12 * period) {
        *pacer = now + period;  // unarmed or far behind: drop the backlog
        return 0;
    }
    *pacer = deadline + period;
    return now < deadline ? deadline : 0;
}

void frame_pacer_wait(uint64_t* pacer, double period_ms) {
    if (period_ms <= 0) return;
    uint64_t freq = psx_host_perf_frequency();
    // Truncated to whole counter ticks: 1000/60 ms at 10,000,000 ticks per second gives 166666.
    uint64_t period = uint64_t(period_ms / 1000.0 * double(freq));
    if (period == 0) return;
    uint64_t deadline = frame_pacer_step(pacer, psx_host_perf_counter(), period);
    if (deadline) host_diag_note_pacer_wait(psx_host_wait_until(deadline, freq, period));
}

// The cap is in counter ticks, like the times. The result is rounded down and one millisecond
// shorter, so that the sleep can end before the deadline: 5500 ticks left at 1,000,000 per second
// gives 4, or 2 with a cap of 3000.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap) {
    if (now >= deadline || frequency == 0) return 0;
    uint64_t d = deadline - now;
    uint64_t ms = (cap < d ? cap : d) * 1000 / frequency;
    return ms > 1 ? uint32_t(ms - 1) : 0;
}

// Writes object members without the enclosing braces. The result is snprintf's full length, which
// can be size or more when the text was cut.
int psx_display_timing_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    SpuShadowInfo hq{};
    spu_shadow_get_info(&hq);
    int n = std::snprintf(buf, size_t(size),
                          "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,"
                          "\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,"
                          "\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,"
                          "\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
                          "\"fast_forward_toggle_mode\":%d,\"swaps\":{}",
                          psx_video_timing_is_pal(), psx_video_timing_is_pal() ? 50.0 : 59.94,
                          g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0, g_host_refresh_hz, g_video_vsync,
                          present_effective_swap_interval(), psx_present_vsync_owns_cadence(),
                          psx_presentation_fast_forward(), hq.enabled, hq.live,
                          (unsigned long long)hq.degrade_count, double(hq.last_correlation), double(hq.last_ratio),
                          double(hq.gain), manual_fast_forward_multiplier(), g_fast_forward_toggle_mode ? 1 : 0);
    return n < 0 ? 0 : n;
}

// The debug server's freeze dump tells whether vsync was turned off, and
// the display timing command.
static const bool s_debug_pacing_hooks_installed = [] {
    g_debug_host_hooks.present_vsync_disabled = [] { return __atomic_load_n(&g_present_vsync_disabled, __ATOMIC_RELAXED); };
    return debug_server_add_commands(g_host_pacing_debug_commands);
}();

// Matching is case-sensitive, and *out is left untouched when the text is null or unknown.
bool host_parse_vsync(const char* t, int* out) {
    if (!t) return false;
    if (!std::strcmp(t, "on") || !std::strcmp(t, "vsync")) *out = 1;
    else if (!std::strcmp(t, "off") || !std::strcmp(t, "immediate")) *out = 0;
    else if (!std::strcmp(t, "adaptive")) *out = -1;
    else if (!std::strcmp(t, "vrr")) *out = 2;
    else return false;
    return true;
}
