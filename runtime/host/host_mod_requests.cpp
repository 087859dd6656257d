// Mod requests on pacing and presentation (see host_mod_requests.h).
#include "runtime/host/host_mod_requests.h"

#include "net/netplay/netplay.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/host/host_audio.h"
#include "runtime/host/host_fast_forward.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_rumble.h"
#include "runtime/host/host_video.h"
#include "runtime/mods/mod_host_enh.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/sio/player_input.h"
#include "runtime/state/savestate.h"

#include <cstdio>

// Takes mod requests, checks their ranges and turns them into host settings. Pacing,
// interpolation, movie-skip and rumble requests write the host's globals as they arrive, while
// load acceleration and disc speed are stored here until host_mod_requests_apply passes them on. A
// session therefore runs in a fixed order: host_mod_requests_session_start, then the mods'
// setters, then host_mod_requests_apply. The interpolation setters are also reachable through the
// GPU host hooks.
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;
int g_frame_interpolation_fps = 0;
int g_frame_interpolation_source = 0;
int g_frame_interpolation_blend = 0;

namespace {

constexpr int kRendererOpenGL = 1;

// Filled by position in host_mod_requests_session_start, so the field order here must match that
// initializer.
struct Baseline {
    bool saved;
    int vsync, interpolation, interpolation_fps, auto_skip_fmv;
    double guest_period_ms, frame_period_ms;
};
Baseline s_baseline{};

// Tells the mod runtime as well as clearing the setting; setters that drop vsync go through here
// so that the two stay in step.
void vsync_forced_off() {
    g_video_vsync = 0;
    mod_runtime_note_vsync_forced_off();
}

}  // namespace

int psx_mod_set_native_vblank_rate(uint32_t rate) {
    if (rate != 0 && (rate < 60 || rate > 1000)) {
        std::fprintf(stderr, "tolvane: mod rejected invalid native VBlank rate %u FPS\n", rate);
        return 0;
    }
    // Set for every accepted rate, 0 and 60 included, and cleared at the next session start.
    g_mod_native_vblank_rate = true;
    // Zero means uncapped: it is stored as a period of 0 and returns before the division below.
    if (rate == 0) {
        g_guest_frame_period_ms = g_frame_period_ms = 0;
        vsync_forced_off();
        std::printf("tolvane: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    double period = 1000.0 / rate;
    g_guest_frame_period_ms = g_frame_period_ms = period;
    // 60 is the one rate that leaves the vsync setting alone. A rate of 144, for example, gives a
    // period of 6.9444 ms and turns vsync off.
    if (rate != 60) vsync_forced_off();
    std::printf("tolvane: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", rate, period);
    return 1;
}

// No argument switches interpolation off again, since 0 is a valid request for the display's
// refresh rate. The state before the mods comes back at the next session start.
int psx_mod_set_frame_interpolation(uint32_t fps) {
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "tolvane: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    g_video_renderer = kRendererOpenGL;
    vsync_forced_off();
    g_frame_interpolation_fps = int(fps);
    g_frame_interpolation = 1;
    if (fps == 0)
        std::printf("tolvane: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    else
        std::printf("tolvane: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    fps);
    return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t blend) {
    static const char* const kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    // Must stay ahead of the kNames lookup, which has entries for 0 to 2 only.
    if (blend > 2) {
        std::fprintf(stderr, "tolvane: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_frame_interpolation_blend = int(blend);
    gl_renderer_set_interpolation_blend(int(blend));
    std::printf("tolvane: frame-interpolation blend = %s\n", kNames[blend]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(uint32_t source) {
    if (source > 1) {
        std::fprintf(stderr, "tolvane: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    g_frame_interpolation_source = int(source);
    std::printf("tolvane: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

// Render passes hand presentation their in-between frames through these.
static const bool s_gpu_interpolation_hooks_installed = [] {
    // The lambda runs as the initializer of a namespace-scope constant, so the hooks are installed
    // without an explicit start-up call.
    g_gpu_host_hooks.set_frame_interpolation = psx_mod_set_frame_interpolation;
    g_gpu_host_hooks.set_frame_interpolation_blend = psx_mod_set_frame_interpolation_blend;
    g_gpu_host_hooks.set_frame_interpolation_source = psx_mod_set_frame_interpolation_source;
    return true;
}();

int psx_mod_set_auto_skip_fmv(uint32_t on) {
    if (on > 1) {
        std::fprintf(stderr, "tolvane: mod rejected invalid auto-skip-FMV value %d\n", int(on));
        return 0;
    }
    g_auto_skip_fmv = int(on);
    std::printf("tolvane: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

// Both values are written together, which lets host_mod_requests_apply test the multiplier alone
// for -1. A multiplier of 0 is valid and means uncapped.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "tolvane: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = int(multiplier);
    g_mod_load_release_frames = int(release_frames);
    return 1;
}

// A divisor from 1 to 1024 wins and the budget is then ignored: (4, 100) stores divisor 4 and no
// instant rate. The budget counts only with divisor 0: (0, 8) stores divisor 0 and rate 8. The
// last valid call replaces both values, and (0, 0) is rejected.
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    if (divisor >= 1 && divisor <= 1024) {
        g_mod_disc_speed_divisor = int(divisor);
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        g_mod_disc_instant_rate = int(instant_budget);
        g_mod_disc_speed_divisor = 0;
        return 1;
    }
    std::fprintf(stderr, "tolvane: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
}

// In a match with local port 2 and input player 1, a request for port 2 goes to 1 and a request
// for port 0 gives -1.
int mod_rumble_target_port(uint32_t port, int netplay, int resimulating, uint32_t local_port,
                           uint32_t input_player) {
    if (!netplay) return int(port);
    if (resimulating || port != local_port) return -1;
    return input_player < 4 ? int(input_player) : 0;
}

int psx_mod_set_host_rumble(uint32_t port, int on, uint32_t strength) {
    if (port > 3) return 0;
    int target = mod_rumble_target_port(port, psx_netplay_active(), psx_netplay_is_resimulating(),
                                        psx_netplay_local_port(), psx_netplay_input_player());
    // A dropped request still reports success, so the mod can't tell it from one that was stored.
    if (target < 0) return 1;
    ModRumbleRequest& r = g_mod_rumble[target];
    r.on = on != 0;
    // Clamped before narrowing; 300 becomes 255 instead of wrapping to 44.
    r.strength = uint8_t(strength < 255 ? strength : 255);
    r.active = 1;
    r.vblank = g_rumble_vblank;
    return 1;
}

// Returns the resulting state, so 0 means smoothing is off, not that the request was rejected.
int psx_smooth_60fps_set(int on) {
    g_smooth_60fps = on != 0;
    return g_smooth_60fps;
}

int psx_mod_set_savestate_blocked(int blocked) {
    savestate_set_title_blocked(blocked);
    return 1;
}

void host_mod_requests_session_start() {
    // The first call must come before any setter runs, or a mod's values would be saved as the
    // baseline. Each later call restores these six values, undoing changes made to them since,
    // whoever made them.
    if (!s_baseline.saved) {
        s_baseline = Baseline{true,           g_video_vsync,           g_frame_interpolation, g_frame_interpolation_fps,
                              g_auto_skip_fmv, g_guest_frame_period_ms, g_frame_period_ms};
    } else {
        g_video_vsync = s_baseline.vsync;
        g_frame_interpolation = s_baseline.interpolation;
        g_frame_interpolation_fps = s_baseline.interpolation_fps;
        g_auto_skip_fmv = s_baseline.auto_skip_fmv;
        g_guest_frame_period_ms = s_baseline.guest_period_ms;
        g_frame_period_ms = s_baseline.frame_period_ms;
    }
    g_mod_native_vblank_rate = false;
    mod_internal_resolution_session_start();
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    g_turbo_loads_enabled = 0;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    for (ModRumbleRequest& r : g_mod_rumble) r = ModRumbleRequest{};
    g_direct_shortcut_allowed = 0;
    savestate_set_title_blocked(0);
}

void host_mod_requests_apply() {
    // Compared with -1 because 0 is a real request, for uncapped loading.
    if (g_mod_load_wall_multiplier != -1) {
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        // On only for multipliers above 1: 8 gives 1, while 1 and the uncapped 0 give 0.
        g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1 ? 1 : 0;
        if (g_mod_load_wall_multiplier == 0)
            std::printf("tolvane: mod selected uncapped load acceleration (%d release frames)\n",
                        g_mod_load_release_frames);
        else
            std::printf("tolvane: mod selected %dx load acceleration (%d release frames)\n",
                        g_mod_load_wall_multiplier, g_mod_load_release_frames);
    }
    // Includes 0, the divisor stored with an instant-rate request. For (0, 8) the drive first gets
    // speed 0 through both calls and then rate 8; a plain divisor leaves the rate at -1, so the
    // last call is skipped.
    if (g_mod_disc_speed_divisor >= 0) {
        cdrom_set_speed(g_mod_disc_speed_divisor);
        cdrom_set_game_speed(g_mod_disc_speed_divisor);
    }
    if (g_mod_disc_instant_rate > 0) cdrom_set_instant_rate(g_mod_disc_instant_rate);
}
