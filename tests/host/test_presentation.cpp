// Presentation services of the host frame: the frame pacer and swap
// interval, host time, game-mode choice, the on-screen display, the pause
// stack, resolution values, display aspects, present telemetry and the
// software presenter's screenshot path and the rewind strip.
#include "net/netplay/netplay.h"
#include "net/netplay/netplay_frame.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/host/host_frame.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_pause.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_video.h"
#include "runtime/mods/mod_host_enh.h"
#include "runtime/mods/mod_packages.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/state/psx_rewind.h"
#include "runtime/state/psx_savestate_menu.h"
#include "tests/gte/widescreen_fixture.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

TEST(FramePacer, DeadlinesAndBacklog) {
    const uint64_t P = 1000;
    uint64_t pacer = 0;
    EXPECT_EQ(frame_pacer_step(&pacer, 5000, P), 0u);  // unarmed: arms, no wait
    EXPECT_EQ(pacer, 6000u);
    EXPECT_EQ(frame_pacer_step(&pacer, 5500, P), 6000u);  // early: waits for the deadline
    EXPECT_EQ(pacer, 7000u);
    // 11 periods late: the next frames run unpaced until the schedule is met.
    pacer = 7000;
    uint64_t now = 7000 + 11 * P;
    int unpaced = 0;
    while (frame_pacer_step(&pacer, now, P) == 0) ++unpaced;
    EXPECT_EQ(unpaced, 12);  // 11 behind plus the one due now
    // 13 periods late: re-armed from now, no catch-up.
    pacer = 7000;
    EXPECT_EQ(frame_pacer_step(&pacer, 7000 + 13 * P, P), 0u);
    EXPECT_EQ(pacer, 7000 + 14 * P);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 5000000, 1000000000, 1000000000), 4u);
    EXPECT_EQ(frame_pacing_sleep_ms(10, 5, 1000, 1000), 0u);
}

TEST(FramePacer, WaitIsBoundedByOnePeriod) {
    uint64_t f = psx_host_perf_frequency();
    uint64_t now = psx_host_perf_counter();
    EXPECT_EQ(psx_host_wait_until(0, f, f), 0u);
    EXPECT_EQ(psx_host_wait_until(now - 1, f, f), 0u);
    // A deadline a second away with a 2 ms period waits about 2 ms.
    uint64_t period = f / 500;
    uint64_t waited = psx_host_wait_until(psx_host_perf_counter() + f, f, period);
    EXPECT_GE(waited, period);
    EXPECT_LT(waited, period + f / 20);
}

TEST(FramePacer, SwapIntervalFollowsThePanel) {
    struct Case {
        double panel_hz;
        int vsync;
        int want;
    };
    const Case cases[] = {
        {60.0, 1, 1}, {144.0, 1, 1}, {50.0, 1, 0}, {0.0, 1, 0}, {144.0, 2, 0}, {144.0, -1, -1}, {144.0, 0, 0},
    };
    for (const Case& c : cases) {
        g_host_refresh_hz = c.panel_hz;
        g_video_vsync = c.vsync;
        g_frame_period_ms = kNtscFramePeriodMs;
        EXPECT_EQ(present_effective_swap_interval(), c.want) << c.panel_hz << " Hz vsync " << c.vsync;
    }
    g_host_refresh_hz = 60.0;
    g_video_vsync = 1;
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 1);
    g_host_refresh_hz = 144.0;
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);
    g_frame_period_ms = 0;
    EXPECT_EQ(present_should_wall_pace(), 0);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    g_frame_period_ms = kNtscFramePeriodMs;
    char buf[1024];
    int n = psx_display_timing_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_NE(std::string(buf).find("\"guest_hz\":59.940000"), std::string::npos) << buf;
}

TEST(HostTime, GameModeChoice) {
    struct Case {
        const char *expl, *desktop, *gamescope, *gamepad;
        int cli, want;
        const char* why;
    };
    const Case cases[] = {
        {"0", nullptr, nullptr, nullptr, -1, 0, "PSX_GAME_MODE"},
        {"off", nullptr, nullptr, nullptr, -1, 1, "PSX_GAME_MODE"},
        {"1", "gamescope", nullptr, nullptr, 0, 0, "--no-game-mode"},
        {nullptr, "KDE:gamescope", nullptr, nullptr, -1, 1, "gamescope session"},
        {nullptr, nullptr, "wayland-1", nullptr, -1, 1, "gamescope session"},
        {nullptr, nullptr, nullptr, "1 ", -1, 0, "desktop"},
        {nullptr, nullptr, nullptr, "1", -1, 1, "Steam gamepad session"},
        {"", nullptr, nullptr, nullptr, 1, 1, "--game-mode"},
    };
    for (const Case& c : cases) {
        GameModeEnvironment e;
        e.explicit_setting = c.expl;
        e.desktop = c.desktop;
        e.gamescope_display = c.gamescope;
        e.gamepad_ui = c.gamepad;
        e.command_line = c.cli;
        const char* why = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&e, &why), c.want) << c.why;
        EXPECT_STREQ(why, c.why);
    }
    const char* why = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &why), 0);
    EXPECT_STREQ(why, "no environment");
}

TEST(Osd, MessagesStatusDiagnosticsAndVolume) {
    host_osd_reset();
    const uint32_t* px;
    int w, h;
    EXPECT_EQ(host_osd_image(&px, &w, &h), 0);
    host_osd_push(std::string(70, 'x').c_str(), 2000);
    ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 63 * 16 + 8);  // 63 characters kept
    EXPECT_EQ(h, 24);
    EXPECT_EQ(px[0], 0xFF202020u);
    // A message over a status: the status shows again once it expires.
    host_osd_set_status("ST");
    host_osd_push("message", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 2 * 16 + 8);
    EXPECT_TRUE(host_osd_needs_present());
    EXPECT_EQ(host_osd_set_diagnostics("a", "b"), 1);
    EXPECT_EQ(host_osd_set_diagnostics("a", "b"), 0);
    ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
    EXPECT_EQ(h, 3 * 16 + 8);
    EXPECT_EQ(host_osd_set_status(nullptr), 1);
    host_osd_set_diagnostics(nullptr, nullptr);
    EXPECT_TRUE(host_osd_needs_present());  // one more present erases it
    host_osd_present_done();
    EXPECT_FALSE(host_osd_needs_present());

    host_volume_set(95);
    EXPECT_EQ(host_volume_adjust(10), 100);
    host_volume_set(5);
    EXPECT_EQ(host_volume_adjust(-10), 0);
    ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(px[120 * 32 + 16], 0xFF202020u);  // 0 %: the frame only
    EXPECT_EQ(px[120 * 32 + 1], 0xFFE0E0E0u);
    host_volume_set(100);
    host_osd_show_volume(100, 2000);
    host_osd_volume_image(&px, &w, &h);
    EXPECT_EQ(px[120 * 32 + 16], 0xFFFFFFFFu);
    host_osd_reset();
}

namespace {

struct OsdImage {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
};

// The text image of one message on a W x H target.
OsdImage osd_compose(const char* text, int W = 0, int H = 0) {
    host_osd_reset();
    if (W > 0) host_osd_fit_target(W, H);
    host_osd_push(text, 5000);
    const uint32_t* px = nullptr;
    OsdImage out;
    if (host_osd_image(&px, &out.w, &out.h) && px) out.px.assign(px, px + size_t(out.w) * size_t(out.h));
    return out;
}

// The 16 x 16 cell of row r, column c.
std::vector<uint32_t> osd_cell(const OsdImage& im, int r, int c) {
    std::vector<uint32_t> cell;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) cell.push_back(im.px[size_t(r * 16 + 4 + y) * size_t(im.w) + size_t(c * 16 + 4 + x)]);
    return cell;
}

}  // namespace

// The program's own characters have glyphs, and a text wider than the target
// wraps at words; what the three rows cannot hold ends at a word with an
// ellipsis, so the image always fits between the margins.
TEST(Osd, TextKeepsToTheTargetWithItsOwnGlyphs) {
    const OsdImage dash = osd_compose("\xE2\x80\x94"), question = osd_compose("?"), hyphen = osd_compose("-");
    EXPECT_EQ(dash.w, 16 + 8);  // one character, not three
    EXPECT_NE(osd_cell(dash, 0, 0), osd_cell(question, 0, 0));
    EXPECT_NE(osd_cell(dash, 0, 0), osd_cell(hyphen, 0, 0));
    EXPECT_EQ(osd_cell(osd_compose("\xE2\x80\x93"), 0, 0), osd_cell(hyphen, 0, 0));  // en dash
    EXPECT_EQ(osd_cell(osd_compose("\xE2\x80"), 0, 0), osd_cell(question, 0, 0));      // a cut sequence
    const OsdImage ellipsis = osd_compose("\xE2\x80\xA6");

    const char* words = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll";
    const std::string long_word(50, 'x');
    struct Case {
        const char* text;
        int W, H;
        int rows, width_chars;  // the image: rows and its longest row
        bool ellipsis;          // the last row ends in one
    } cases[] = {
        {words, 0, 0, 1, 59, false},       // no target known: one row of up to 64
        {words, 640, 480, 2, 34, false},   // 38 columns: "... gggg" / "hhhh ... llll"
        {words, 320, 240, 3, 15, true},    // 18 columns: three rows, the third cut
        {"Rewind is off \xE2\x80\x94 enable it in Settings", 640, 480, 1, 37, false},
        {long_word.c_str(), 320, 240, 3, 18, false},  // one long word breaks at the edge
    };
    for (const Case& c : cases) {
        const OsdImage im = osd_compose(c.text, c.W, c.H);
        EXPECT_EQ(im.h, c.rows * 16 + 8) << c.text << " on " << c.W;
        EXPECT_EQ(im.w, c.width_chars * 16 + 8) << c.text << " on " << c.W;
        if (c.W > 0) EXPECT_LE(im.w * std::max(1, c.H / 480) + 2 * 8 * std::max(1, c.H / 480), c.W) << c.text;
        if (c.ellipsis && im.h == c.rows * 16 + 8)
            EXPECT_EQ(osd_cell(im, c.rows - 1, c.width_chars - 1), osd_cell(ellipsis, 0, 0)) << c.text;
    }

    // A message shows over the save-state menu, which covers the whole target.
    host_osd_reset();
    psx_savestate_menu_set_state(1, 0);
    host_osd_push("Slot 3 is empty", 1200);
    static std::vector<int> order;
    order.clear();
    host_osd_layout(640, 480, [](void*, int element, const uint32_t*, int, int, int, int, int, int) {
        order.push_back(element);
    }, nullptr);
    psx_savestate_menu_set_state(0, 0);
    EXPECT_EQ(order, (std::vector<int>{kHostOsdMenu, kHostOsdText}));
    host_osd_reset();
}

namespace {
int refuse_all(const char*) { return 1; }
int s_draws = 0;
void replacing_draw(int, int, void*);
void counting_draw(int, int, void*) { ++s_draws; }
void replacing_draw(int, int, void*) {
    ++s_draws;
    psx_host_overlay_set_draw_cb(counting_draw, nullptr);  // must not wait for itself
}
}  // namespace

TEST(PauseStack, DepthReasonsProbeAndOverlay) {
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    EXPECT_EQ(psx_host_pause_push(nullptr), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_host_pause_push("debug"), 1);
    EXPECT_EQ(psx_host_pause_push("overlay"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 8);
    for (int i = 0; i < 9; ++i) psx_host_pause_pop();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    psx_host_pause_set_refuse_probe(refuse_all);
    EXPECT_EQ(psx_host_pause_push("debug"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    psx_host_pause_set_refuse_probe(nullptr);

    psx_host_overlay_draw(10, 10);  // no registration: nothing
    psx_host_overlay_set_draw_cb(replacing_draw, nullptr);
    psx_host_overlay_draw(0, 10);
    EXPECT_EQ(s_draws, 0);
    psx_host_overlay_draw(10, 10);
    psx_host_overlay_draw(10, 10);
    EXPECT_EQ(s_draws, 2);
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    sdl3::Event e;
    EXPECT_FALSE(psx_host_input_sink_dispatch(e));
}

TEST(Resolution, ParseAndScaleRule) {
    struct Parse {
        const char* text;
        int ok, value;
    };
    const Parse parses[] = {{"4K", 1, 2160}, {"4k", 1, 2160}, {"DISPLAY", 1, -1}, {"8640", 1, 8640},
                            {"32x", 1, -132}, {"native", 1, 1}, {"auto", 1, -2},   {"4kx", 0, 0},
                            {"", 0, 0},       {"1", 0, 0},      {"0", 0, 0},       {"8641", 0, 0},
                            {"x2", 0, 0}};
    for (const Parse& p : parses) {
        int v = 0;
        EXPECT_EQ(psx_ir_parse(p.text, &v), p.ok) << p.text;
        if (p.ok) EXPECT_EQ(v, p.value) << p.text;
    }
    EXPECT_STREQ(psx_ir_label(-101), "1x (Native)");
    struct Rule {
        int request, display, cap, ss, match_cap, want;
    };
    const Rule rules[] = {
        {-1, 2160, 32, 1000, 0, 9},    {-1, 2160, 4, 1000, 0, 4},   {-1, 2160, 32, 1000, 1080, 5},
        {1080, 0, 32, 1500, 0, 7},     {8640, 0, 32, 4000, 0, 32},  {240, 0, 32, 1000, 0, 1},
        {-132, 0, 4, 1000, 0, 4},      {0, 0, 32, 1000, 0, 1},
    };
    for (const Rule& r : rules)
        EXPECT_EQ(psx_resolve_internal_scale_ss_cap(r.request, 240, r.display, r.cap, r.ss, r.match_cap), r.want)
            << r.request << " on " << r.display;
    // The software renderer cannot change its scale live.
    int before = g_video_scale;
    EXPECT_EQ(video_resolution_apply_live(1080, 0, 1000), 0);
    EXPECT_EQ(g_video_scale, before);
    int failed = 0;
    psx_video_resolution_applied(nullptr, nullptr, nullptr, &failed);
    EXPECT_EQ(failed, 1);
}

// A mod's request in lines comes after the environment and before the
// player's value; it goes at a session start. Without a built-in request
// start-up keeps the title's pair; a live apply is refused without a live
// renderer.
TEST(Resolution, ModRequestAndStartUpRule) {
    const int saved_env = g_video_internal_res_env, saved_res = g_video_internal_res, saved_dyn = g_video_dynres;
    g_video_internal_res_env = 0;
    g_video_internal_res = 480;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_internal_resolution(119), 0);
    EXPECT_EQ(psx_mod_set_internal_resolution(8193), 0);
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
    EXPECT_EQ(psx_mod_set_internal_resolution(720), 1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tolvane: mod selected internal resolution of 720 lines\n");
    EXPECT_EQ(effective_internal_resolution(), 720);
    g_video_internal_res_env = 1080;
    EXPECT_EQ(effective_internal_resolution(), 1080);
    g_video_internal_res_env = 0;
    mod_internal_resolution_session_start();
    EXPECT_EQ(effective_internal_resolution(), 480);

    g_video_dynres = 1;
    host_resolution_request_at_start();  // no request: the title's pair
    EXPECT_EQ(g_video_internal_res, 480);
    EXPECT_EQ(g_video_dynres, 1);
    EXPECT_EQ(g_title_resolution[0], 480);
    EXPECT_EQ(g_title_resolution[1], 1);
    EXPECT_EQ(host_resolution_apply_live(), 0);  // the software renderer
    g_video_internal_res_env = saved_env;
    g_video_internal_res = saved_res;
    g_video_dynres = saved_dyn;
}

TEST(DisplayAspect, FixedAndAdaptiveSetters) {
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(16, 9), 1);
    EXPECT_EQ(g_video_aspect_num, 16);
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(4, 3), 1);
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(5, 4), 0);
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(100, 9), 0);
    EXPECT_EQ(g_video_aspect_num * 3, g_video_aspect_den * 4);
    EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 0), 1);
    EXPECT_TRUE(g_ws_adaptive_view);
    EXPECT_EQ(g_video_aspect_num, 4);  // the current aspect stays
    EXPECT_EQ(psx_mod_set_adaptive_display_aspect(5, 4), 0);
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, 1), -1);
}

// A netplay match whose title draws a vertical split: each half is half as
// tall, so the projection renderer gets twice the aspect; the local viewport
// setting chooses the display aspect when the match starts.
TEST(DisplayAspect, SplitScreenInANetplayMatch) {
    const int engaged = g_ws_engaged;
    fntrace_restore_game_started(1);
    g_ws_engaged = 1;
    gpu_init();
    gpu_write_gp1(0x08000003u);  // 640 wide
    gpu_write_gp1(0x03000000u);
    auto split_frame = [] {
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
        gpu_write_gp0(0xE3000000u | 320u);
        gpu_write_gp0(0xE4000000u | (239u << 10) | 639u);
        split_trace_end_frame();
    };
    split_frame();
    g_netplay_local_viewport = 1;
    g_netplay_local_viewport_projection = 1;
    struct Case {
        int num, den, netplay, want_num, want_den;
    } cases[] = {{16, 9, 1, 32, 9}, {21, 9, 1, 14, 3}, {16, 9, 0, 16, 9}};
    for (const Case& k : cases) {
        psx_netplay_set_active_for_test(k.netplay, 0);
        ASSERT_EQ(psx_mod_set_fixed_display_aspect(unsigned(k.num), unsigned(k.den)), 1);
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
        int num = 0, den = 0;
        gpu_ws_get_aspect(&num, &den);
        EXPECT_EQ(gpu_ws_mode(), 1);
        EXPECT_EQ(num, k.want_num) << k.num << ":" << k.den;
        EXPECT_EQ(den, k.want_den) << k.num << ":" << k.den;
    }
    // The native-wide renderer widens only while the split is seen.
    g_netplay_local_viewport_projection = 0;
    psx_netplay_set_active_for_test(1, 1);
    psx_mod_set_fixed_display_aspect(16, 9);
    refresh_widescreen_projection();
    EXPECT_EQ(gpu_ws_mode(), 2);
    for (int i = 0; i < 12; i++) split_trace_end_frame();
    refresh_widescreen_projection();
    EXPECT_EQ(gpu_ws_mode(), 1);

    // Aspect codes at the match start; slot 1 shows the right half.
    struct Code {
        int code, before_num, before_den, num, den;
        bool adaptive;
    } codes[] = {{1, 4, 3, 16, 9, false}, {2, 4, 3, 21, 9, false}, {3, 4, 3, 16, 9, true},
                 {4, 21, 9, 21, 9, false}, {4, 16, 9, 16, 9, false}};
    for (const Code& k : codes) {
        psx_mod_set_fixed_display_aspect(unsigned(k.before_num), unsigned(k.before_den));
        g_netplay_local_viewport_aspect = k.code;
        apply_netplay_local_viewport_aspect(1);
        EXPECT_EQ(g_video_aspect_num, k.num) << "code " << k.code;
        EXPECT_EQ(g_video_aspect_den, k.den) << "code " << k.code;
        EXPECT_EQ(g_ws_adaptive_view, k.adaptive) << "code " << k.code;
    }
    g_netplay_local_viewport_aspect = 1;
    apply_netplay_local_viewport_aspect(1);
    split_frame();
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 320);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 852);
    apply_netplay_local_viewport_aspect(0);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);

    psx_netplay_set_active_for_test(0, 0);
    g_netplay_local_viewport = g_netplay_local_viewport_aspect = 0;
    psx_mod_set_fixed_display_aspect(4, 3);
    gpu_ws_configure(4, 3, 0, 0, 0);
    g_ws_projection_mode = -1;
    g_ws_engaged = engaged;
    fntrace_restore_game_started(0);
}

TEST(PresentTelemetry, CadenceRingsAndShotRequests) {
    VideoTelemetryCadence c;
    psx_video_telemetry_cadence(0, 1, &c);  // start a fresh series
    uint64_t t = 1000000;
    for (int i = 0; i < 61; ++i, t += 16667) psx_video_telemetry_present_at(1, t);
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.swaps, 60u);
    EXPECT_EQ(c.p50_us, 16667u);
    EXPECT_EQ(c.max_us, 16667u);
    EXPECT_EQ(c.hitches, 0u);
    EXPECT_NEAR(c.fps, 59.99, 0.01);
    psx_video_telemetry_present_at(1, t - 16667 + 40000);
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.hitches, 1u);
    psx_video_telemetry_cadence(100, 0, &c);
    EXPECT_EQ(c.swaps, 4u);  // 40000 + 3 x 16667 fit in 100 ms
    psx_video_telemetry_cadence(0, 1, &c);
    psx_video_telemetry_cadence(0, 0, &c);
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.swaps, 0u);

    uint64_t base = present_ring_total();
    for (int i = 0; i < 4097; ++i) present_ring_commit(kPresentNative43, 320, 240, 320);
    PresentRingEntry e;
    EXPECT_EQ(present_ring_get(base, &e), 0);  // 4097 behind
    ASSERT_EQ(present_ring_get(base + 1, &e), 1);
    EXPECT_EQ(e.width, 320);
    EXPECT_STREQ(present_kind_name(e.kind), "native43");

    g_headless = 1;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    g_headless = 0;
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(psx_video_telemetry_capture(std::string(600, 'a').c_str()), 0);
}

namespace {
int s_shot_w = 0, s_shot_h = 0;
uint8_t s_shot_px[3];
int record_shot(const char*, const uint8_t* rgb, int w, int h) {
    s_shot_w = w;
    s_shot_h = h;
    for (int i = 0; i < 3; ++i) s_shot_px[i] = rgb[(8 * w + 8) * 3 + i];  // inside the OSD box
    return 1;
}
}  // namespace

TEST(SoftwarePresenter, ScreenshotHoldsTheWholeTargetWithTheOsd) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl3::Init(sdl3::kInitVideo | sdl3::kInitEvents)) << sdl3::GetError();
    sdl_window = sdl3::CreateWindow("t", 640, 480, sdl3::kWindowCreateHidden);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    present_shot_set_writer(record_shot);
    host_osd_push("Hello", 2000);
    uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("shot.png"), 1);
    rewind_pause_present();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
    EXPECT_EQ(s_shot_w, 640);
    EXPECT_EQ(s_shot_h, 480);
    EXPECT_EQ(s_shot_px[0], 0x20);  // the OSD background
    present_shot_set_writer(nullptr);
    ASSERT_EQ(present_shot_request("shot.png"), 1);
    rewind_pause_present();
    EXPECT_EQ(present_shot_ok(), 0u);  // no image writer: reported, not hidden

    // A disabled display shows one black frame, then nothing until a state
    // load forces one more, or while a message is showing over it.
    host_osd_reset();
    gpu_init();
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    ASSERT_TRUE(d.display_disabled);
    VideoTelemetrySnapshot before, after;
    psx_video_telemetry_snapshot(&before);
    uint64_t ring = present_ring_total();
    present_guest_frame();
    present_guest_frame();
    psx_video_telemetry_snapshot(&after);
    EXPECT_EQ(after.presents, before.presents + 1);
    EXPECT_EQ(present_ring_total(), ring + 2);
    PresentRingEntry e;
    ASSERT_EQ(present_ring_get(ring + 1, &e), 1);
    EXPECT_EQ(e.kind, kPresentBlank);
    s_force_present_after_load = 1;
    present_guest_frame();
    psx_video_telemetry_snapshot(&after);
    EXPECT_EQ(after.presents, before.presents + 2);
    host_osd_push("shown over black", 60000);
    present_guest_frame();
    present_guest_frame();
    psx_video_telemetry_snapshot(&after);
    EXPECT_EQ(after.presents, before.presents + 4);
    host_osd_reset();
    present_shutdown();
    sdl3::DestroyWindow(sdl_window);
    sdl_window = nullptr;
    sdl3::Quit();
}

namespace {
std::vector<uint8_t> s_frame_rgb;
int s_frame_w = 0, s_frame_h = 0;
int keep_frame(const char*, const uint8_t* rgb, int w, int h) {
    s_frame_w = w;
    s_frame_h = h;
    s_frame_rgb.assign(rgb, rgb + size_t(w) * size_t(h) * 3);
    return 1;
}

// The byte pattern of a 640x480 24-bit picture: R, G, B of pixel (x, y).
uint8_t pattern_byte(int x, int y, int i) {
    return uint8_t(i == 0 ? x : i == 1 ? y : (x >> 8) | (y >> 8) << 2 | (x + y) << 4);
}
}  // namespace

// A 640x480 24-bit interlaced picture at VRAM (0,0) is presented whole:
// every line of both fields, every column from the first visible dot.
TEST(SoftwarePresenter, InterlacedTrueColourPictureIsPresentedWhole) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl3::Init(sdl3::kInitVideo | sdl3::kInitEvents)) << sdl3::GetError();
    sdl_window = sdl3::CreateWindow("t", 640, 480, sdl3::kWindowCreateHidden);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    gpu_init();
    gpu_write_gp1(0x00000000u);
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0);
    gpu_write_gp0(480u << 16 | 960u);
    std::vector<uint8_t> bytes(640 * 3);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x)
            for (int i = 0; i < 3; ++i) bytes[size_t(x) * 3 + size_t(i)] = pattern_byte(x, y, i);
        for (size_t b = 0; b < bytes.size(); b += 4)
            gpu_write_gp0(uint32_t(bytes[b]) | uint32_t(bytes[b + 1]) << 8 | uint32_t(bytes[b + 2]) << 16 |
                          uint32_t(bytes[b + 3]) << 24);
    }
    gpu_write_gp1(0x08000037u);
    gpu_write_gp1(0x07000000u | 0x07E018u);
    gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
    gpu_write_gp1(0x03000000u);
    present_shot_set_writer(keep_frame);
    ASSERT_EQ(present_shot_request("frame.png"), 1);
    present_guest_frame();
    EXPECT_EQ(present_shot_ok(), 1u);
    ASSERT_EQ(s_frame_w, 640);
    ASSERT_EQ(s_frame_h, 480);
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            for (int i = 0; i < 3; ++i)
                wrong += s_frame_rgb[(size_t(y) * 640 + size_t(x)) * 3 + size_t(i)] != pattern_byte(x, y, i);
    EXPECT_EQ(wrong, 0);
    present_shot_set_writer(nullptr);
    present_shutdown();
    sdl3::DestroyWindow(sdl_window);
    sdl_window = nullptr;
    sdl3::Quit();
}

TEST(SoftwarePresenter, SixtyFpsSmoothingBlendsTheFirstShowingOfANewFrame) {
    g_smooth_60fps = 1;
    const uint32_t kW = 64, kH = 64;
    std::vector<uint32_t> f1(kW * kH, 0xFF404040u), f2(kW * kH, 0xFF606060u), cut(kW * kH, 0xFFFFFFFFu);
    std::vector<uint32_t> p = f1;
    smooth_60_present(p.data(), kW, kH, true);
    p = f1;
    smooth_60_present(p.data(), kW, kH, true);  // repeat
    p = f2;
    smooth_60_present(p.data(), kW, kH, true);  // new frame after a repeat: blended
    EXPECT_EQ(p[0], 0xFF505050u);
    p = f2;
    smooth_60_present(p.data(), kW, kH, true);
    EXPECT_EQ(p[0], 0xFF606060u);  // its repeat is shown as is
    p = cut;                        // black to white changes every sample by 3 x 0x9F
    std::fill(f2.begin(), f2.end(), 0xFF000000u);
    smooth_60_present(f2.data(), kW, kH, true);
    smooth_60_present(f2.data(), kW, kH, true);
    smooth_60_present(p.data(), kW, kH, true);
    EXPECT_EQ(p[0], 0xFFFFFFFFu);  // a scene cut is not blended
    smooth_60_present(nullptr, 0, 0, false);
    g_smooth_60fps = 0;
}

TEST(SoftwarePresenter, DestinationInTheLogicalPresentation) {
    struct Case {
        bool content43;
        int lines, k, logical_w;
        int want[4];
    };
    const Case cases[] = {
        {true, 240, 2, 1280, {0, 0, 1280, 960}},
        {true, 224, 2, 1280, {0, 32, 1280, 896}},
        {true, 480, 1, 640, {0, 0, 640, 480}},
        {true, 240, 1, 853, {106, 0, 640, 480}},  // 4:3 inside a 16:9 presentation
        {false, 240, 1, 853, {0, 0, 853, 480}},
    };
    for (const Case& c : cases) {
        int r[4];
        present_dest_rect(c.content43, c.lines, c.k, c.logical_w, r);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.want[i]) << c.lines << " lines at " << c.k << "x, field " << i;
    }
}

namespace {
int s_sink_seen = 0;
int sink_pops_on_quit(const sdl3::Event* e, void*) {
    if (e->type != sdl3::kEventQuit) return 0;
    ++s_sink_seen;
    psx_host_pause_pop();
    return 1;  // consumed: the program must not end
}
}  // namespace

TEST(PauseStack, PauseLoopGivesEventsToTheSinkFirstAndResetsOnExit) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl3::Init(sdl3::kInitVideo | sdl3::kInitEvents)) << sdl3::GetError();
    sdl_window = sdl3::CreateWindow("t", 640, 480, sdl3::kWindowCreateHidden);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    g_headless = 0;
    s_frame_pacer = 12345;
    psx_host_set_input_sink(sink_pops_on_quit, nullptr);
    ASSERT_EQ(psx_host_pause_push("test"), 1);
    sdl3::Event quit;
    quit.type = sdl3::kEventQuit;
    ASSERT_TRUE(sdl3::PushEvent(quit));
    host_pause_loop();
    EXPECT_EQ(s_sink_seen, 1);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(s_frame_pacer, 0u);  // the presentation session starts over
    psx_host_set_input_sink(nullptr, nullptr);
    present_shutdown();
    sdl3::DestroyWindow(sdl_window);
    sdl_window = nullptr;
    sdl3::Quit();
}

TEST(HostLook, StartUpHandsTheScreenKindToTheGpu) {
    const int saved = g_title_look[0];
    g_title_look[0] = 2;  // "composite"
    session_host_look();
    EXPECT_EQ(g_video_screen, 2);
    EXPECT_EQ(gpu_screen_kind(), 2);
    g_title_look[0] = saved;
    session_host_look();
    EXPECT_EQ(gpu_screen_kind(), saved);
}

// The bundled look packages with the title's look: a requested group's -1
// fields keep the title's values, scanlines 0 turn them off with the
// title's strength; a live option change runs the look applier. (The
// program's built-in plugins are not in this test: plugins under their ids
// stand in, doing what the built-in ones do on an option change.)
namespace {
int look_changed(const char*, const char*) {
    mod_host_enh_apply_look();
    return 1;
}
void nothing(int) {}
const bool kLookPlugins = psx_mod_register_option_changed_plugin("psx.enhancement.crt-filter", look_changed) &&
                          psx_mod_register_option_changed_plugin("psx.enhancement.image-filtering", look_changed) &&
                          psx_mod_register_activation_plugin("psx.enhancement.enhanced-audio", nothing);
}  // namespace

// The CRT Filter's screen and scanlines are offered by name; each choice's
// value is the number the plugin reads (the test below sets them by value).
TEST(HostLook, CrtFilterOffersScreenAndScanlinesByName) {
    const std::filesystem::path manifest = std::filesystem::path(KESTROVA_README).parent_path() / "mods" /
                                           "bundled" / "psx.enhancement.crt-filter" / "1.0.0" / "manifest.toml";
    using namespace TolvaneV4;
    ModPackage package;
    std::string error;
    ASSERT_TRUE(ModPackageManager::read_manifest(manifest, package, &error)) << error;
    const struct {
        const char* id;
        std::vector<std::pair<std::string, std::string>> choices;
        const char* fallback;
    } kCases[] = {
        {"screen",
         {{"-1", "The title's own"}, {"0", "Raw"}, {"1", "CRT"}, {"2", "Composite"}, {"3", "Trinitron"}},
         "1"},
        {"scanlines", {{"-1", "The title's own"}, {"0", "Off"}, {"1", "On"}}, "1"},
    };
    for (const auto& c : kCases) {
        const ModOption* o = find_option(package, "crt-filter", c.id);
        ASSERT_NE(o, nullptr) << c.id;
        EXPECT_EQ(o->type, ModOptionType::choice) << c.id;
        EXPECT_EQ(o->default_value, c.fallback) << c.id;
        std::vector<std::pair<std::string, std::string>> got;
        for (const ModChoice& ch : o->choices) got.emplace_back(ch.value, ch.label);
        EXPECT_EQ(got, c.choices) << c.id;
    }
}

TEST(HostLook, RequestedGroupsMergeIntoTheTitlesLook) {
    ASSERT_TRUE(kLookPlugins);
    namespace fs = std::filesystem;
    const fs::path dir = mods_test::case_dir();
    const fs::path bundled = fs::path(KESTROVA_README).parent_path() / "mods" / "bundled";
    fs::create_directories(dir / "mods" / "bundled");
    for (const char* id : {"psx.enhancement.crt-filter", "psx.enhancement.image-filtering", "psx.enhancement.enhanced-audio"})
        fs::copy(bundled / id, dir / "mods" / "bundled" / id, fs::copy_options::recursive);
    const auto on = [](const std::string& id, const std::string& values) {
        return "[[package]]\nid = \"psx.enhancement." + id + "\"\n[[feature]]\npackage_id = \"psx.enhancement." + id +
               "\"\nid = \"" + id + "\"\nenabled = true\n" + values;
    };
    mods_test::write_text(dir / "mods" / "state.toml",
                          "format_version = 2\n" +
                              on("crt-filter", "[feature.values]\nscreen = \"-1\"\nscanlines = \"0\"\n") +
                              on("image-filtering",
                                 "[feature.values]\nsmoothing = \"-1\"\ntexture_filter = \"2\"\nmovie_filter = \"-1\"\n") +
                              on("enhanced-audio", ""));
    ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
    mod_runtime_set_title("GAME_000.01", nullptr);
    ::testing::internal::CaptureStderr();
    const int committed = mod_runtime_commit_plan("", std::vector<uint8_t>(2048, 0x22));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(committed, 1) << err;
    mod_runtime_activate_plugins();

    int saved[7];
    std::copy(std::begin(g_title_look), std::end(g_title_look), saved);
    const int title[7] = {2, 1, 70, 1, 0, 3, 0};
    std::copy(std::begin(title), std::end(title), g_title_look);
    ::testing::internal::CaptureStdout();
    session_host_look();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tolvane: host enhancements: CRT Filter Image Filtering Enhanced Audio\n");
    EXPECT_EQ(g_video_screen, 2);
    EXPECT_EQ(g_video_scanlines, 0);
    EXPECT_DOUBLE_EQ(g_video_scanline_strength, 0.70);
    EXPECT_EQ(g_video_aa, 1);
    EXPECT_EQ(g_video_texfilter, 2);
    EXPECT_EQ(g_video_fmv_filter, 3);
    EXPECT_EQ(g_audio_spu_hq, 1);
    EXPECT_EQ(g_rewind_enabled, 0);

    // Live: the screen and scanlines with their own strength.
    psx_host_enh_set_live_applier(host_look_apply_live);
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "screen", "3"), 1);
    EXPECT_EQ(g_video_screen, 3);
    EXPECT_EQ(gpu_screen_kind(), 3);
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "scanlines", "1"), 1);
    EXPECT_EQ(g_video_scanlines, 1);
    EXPECT_DOUBLE_EQ(g_video_scanline_strength, 0.50);  // the option's default
    EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.image-filtering", "image-filtering", "texture_filter", "-1"), 1);
    EXPECT_EQ(g_video_texfilter, 0);

    psx_host_enh_set_live_applier(nullptr);
    mod_runtime_deactivate_plugins();
    std::copy(std::begin(saved), std::end(saved), g_title_look);
    // A session without a catalogue commits nothing and requests nothing.
    ::testing::internal::CaptureStderr();
    mod_runtime_init((dir / "none").string().c_str());
    mod_runtime_commit_plan("", {});
    ::testing::internal::GetCapturedStderr();
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    EXPECT_EQ(r.crt_requested + r.image_requested + r.audio_requested, 0);
    session_host_look();
}

// The rewind strip: full width along the bottom, at 480 - round(176 x slide);
// the presenter keeps presenting while it is shown.
TEST(SoftwarePresenter, RewindStripSlidesUpFromTheBottom) {
    psx_rewind_reset_for_test();
    setenv("PSX_REWIND", "1", 1);
    psx_rewind_configure(1, 0x80010000u);
    unsetenv("PSX_REWIND");
    ASSERT_EQ(psx_rewind_enabled(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl3::Init(sdl3::kInitVideo | sdl3::kInitEvents)) << sdl3::GetError();
    sdl_window = sdl3::CreateWindow("t", 640, 480, sdl3::kWindowCreateHidden);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    host_osd_reset();
    present_shot_set_writer(keep_frame);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_TRUE(host_osd_needs_present());
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1090);  // slide 0.75: the strip's top at 480 - 132
    ASSERT_EQ(present_shot_request("shot.png"), 1);
    rewind_pause_present();
    ASSERT_EQ(s_frame_w, 640);
    ASSERT_EQ(s_frame_h, 480);
    auto px = [&](int x, int y, int i) { return int(s_frame_rgb[(size_t(y) * 640 + size_t(x)) * 3 + i]); };
    EXPECT_EQ(px(600, 347, 2), 0);
    EXPECT_NEAR(px(600, 348, 2), 0x18 * 0xE0 / 255, 2);  // the strip's background over black
    EXPECT_NEAR(px(0, 479, 0), 0x10 * 0xE0 / 255, 2);
    ASSERT_EQ(psx_rewind_cancel(), 1);
    psx_rewind_present_tick(2000);
    psx_rewind_present_tick(2180);
    ASSERT_EQ(present_shot_request("shot.png"), 1);
    rewind_pause_present();
    EXPECT_EQ(px(600, 479, 2), 0);  // slid out
    present_shot_set_writer(nullptr);
    psx_rewind_shutdown();
    present_shutdown();
    sdl3::DestroyWindow(sdl_window);
    sdl_window = nullptr;
    sdl3::Quit();
}

// A native-wide scene on the software renderer is presented from the wide
// surface of the displayed buffer (kind 2, 426 columns at 16:9); without a
// surface the frame falls back to the 4:3 picture, marked in the ring.
TEST(SoftwarePresenter, NativeWideSceneIsPresentedFromTheWideSurface) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl3::Init(sdl3::kInitVideo | sdl3::kInitEvents)) << sdl3::GetError();
    sdl_window = sdl3::CreateWindow("t", 640, 480, sdl3::kWindowCreateHidden);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    const int engaged = g_ws_engaged;
    g_ws_engaged = 1;
    gpu_init();
    ws_test_native_wide_scene();
    ASSERT_TRUE(gr_wide_supported());

    PresentRingEntry e;
    uint64_t ring = present_ring_total();
    present_guest_frame();
    ASSERT_EQ(present_ring_get(ring, &e), 1);
    EXPECT_EQ(e.kind, kPresentWide);
    EXPECT_EQ(e.presented_width, 426);
    EXPECT_EQ(e.wide_fallback, 0);

    gr_wide_configure(0, 0);  // no surfaces left
    ring = present_ring_total();
    present_guest_frame();
    ASSERT_EQ(present_ring_get(ring, &e), 1);
    EXPECT_EQ(e.kind, kPresentCanonical);
    EXPECT_EQ(e.presented_width, 320);
    EXPECT_EQ(e.wide_fallback, 1);

    // At 4:3 the picture is today's.
    gpu_ws_configure(4, 3, 0, 0, 0);
    ring = present_ring_total();
    present_guest_frame();
    ASSERT_EQ(present_ring_get(ring, &e), 1);
    EXPECT_NE(e.kind, kPresentWide);
    EXPECT_EQ(e.presented_width, 320);

    gpu_ws_set_full_2d(0);
    g_ws_engaged = engaged;
    present_shutdown();
    sdl3::DestroyWindow(sdl_window);
    sdl_window = nullptr;
    sdl3::Quit();
}

// In split-screen netplay the player's own view, recorded for the current
// tick, is the whole presented picture; without one, or with one that does
// not fit the display, the shared frame is shown.
TEST(SoftwarePresenter, OwnViewAloneIsPresented) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl3::Init(sdl3::kInitVideo | sdl3::kInitEvents)) << sdl3::GetError();
    sdl_window = sdl3::CreateWindow("t", 640, 480, sdl3::kWindowCreateHidden);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    const int aa = g_video_aa;
    g_video_aa = 0;  // nearest sampling: every shown pixel is one of the display's
    gpu_init();
    gpu_write_gp1(0x08000001u);                        // 320 x 240, 15-bit
    gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);  // 2560 clocks: 320 dots
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);      // 240 lines
    gpu_write_gp1(0x05000000u);
    gpu_write_gp0(0x020000FFu);  // left half red
    gpu_write_gp0(0);
    gpu_write_gp0(240u << 16 | 160u);
    gpu_write_gp0(0x02FF0000u);  // right half blue
    gpu_write_gp0(160u);
    gpu_write_gp0(240u << 16 | 160u);
    gpu_write_gp1(0x03000000u);
    present_shot_set_writer(keep_frame);
    struct Case {
        const char* what;
        int view[4];  // recorded own view (w 0: cleared)
        bool left_red, right_red;
    };
    const Case cases[] = {
        {"no own view", {0, 0, 0, 0}, true, false},
        {"right half", {160, 0, 160, 240}, false, false},
        {"left half", {0, 0, 160, 240}, true, true},
        {"wider than the display", {200, 0, 160, 240}, true, false},
    };
    for (const Case& c : cases) {
        psx_netplay_local_view_clear();
        if (c.view[2] > 0) psx_netplay_present_local_view(c.view[0], c.view[1], c.view[2], c.view[3]);
        ASSERT_EQ(present_shot_request("frame.png"), 1);
        present_guest_frame();
        ASSERT_EQ(present_shot_ok(), 1u) << c.what;
        ASSERT_EQ(s_frame_w, 640);
        ASSERT_EQ(s_frame_h, 480);
        auto red = [](int x) { return s_frame_rgb[(size_t(240) * 640 + size_t(x)) * 3] > 0x80; };
        EXPECT_EQ(red(100), c.left_red) << c.what;
        EXPECT_EQ(red(540), c.right_red) << c.what;
    }
    psx_netplay_local_view_clear();
    present_shot_set_writer(nullptr);
    g_video_aa = aa;
    present_shutdown();
    sdl3::DestroyWindow(sdl_window);
    sdl_window = nullptr;
    sdl3::Quit();
}
