// The hotkey map read from config.ini fixtures, fast forward, load turbo and
// the movie skip on synthetic VBlank sequences with a fake pacer clock, and
// the mod requests on pacing and presentation with their exact messages.
#include "runtime/core/memory.h"
#include "runtime/host/host_audio.h"
#include "runtime/host/host_fast_forward.h"
#include "runtime/host/host_keymap.h"
#include "runtime/host/host_mod_requests.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_rumble.h"
#include "runtime/platform/platform_process.h"
#include "runtime/sio/sio.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCtrl = 0x0040, kShift = 0x0001, kAlt = 0x0100, kNumLock = 0x1000;
constexpr int32_t kF7 = 0x40000040, kF8 = 0x40000041, kF11 = 0x40000044, kReturn = 0x0D, kKeypadPlus = 0x40000057;

fs::path scratch() {
    fs::path d = fs::temp_directory_path() / ("kestrova_hotkeys_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

std::string load_ini(const std::string& text) {
    fs::path p = scratch() / "config.ini";
    std::ofstream(p) << text;
    testing::internal::CaptureStderr();
    host_keymap_load(p.string().c_str());
    return testing::internal::GetCapturedStderr();
}

std::string label(int action) {
    char buf[64];
    return host_keymap_label(action, buf, sizeof buf);
}

}  // namespace

TEST(Keymap, DefaultsBeforeAndAfterLoading) {
    // Before loading nothing matches; the two menu labels are already known.
    EXPECT_EQ(label(Rewind), "F8");
    EXPECT_EQ(label(SaveStateMenu), "F7");
    EXPECT_EQ(label(Fullscreen), "");
    EXPECT_EQ(host_keymap_match_event(SaveStateMenu, kF7, 64, 0), 0);
    host_keymap_load(nullptr);
    EXPECT_EQ(label(Fullscreen), "Alt+RETURN");
    EXPECT_EQ(host_keymap_match_event(Fullscreen, kReturn, 40, kAlt), 1);
    EXPECT_EQ(host_keymap_match_event(Fullscreen, 'f', 9, kCtrl), 1);
    EXPECT_EQ(host_keymap_match_event(VolumeUp, kKeypadPlus, 87, 0), 1);
    EXPECT_EQ(host_keymap_match_event(OpenLauncher, 0x40000043, 67, 0), 1);
    // An extra modifier refuses the match; lock keys do not count.
    EXPECT_EQ(host_keymap_match_event(SaveStateMenu, kF7, 64, 0), 1);
    EXPECT_EQ(host_keymap_match_event(SaveStateMenu, kF7, 64, kShift), 0);
    EXPECT_EQ(host_keymap_match_event(SaveStateMenu, kF7, 64, kNumLock), 1);
    // Right Ctrl is Ctrl too.
    EXPECT_EQ(host_keymap_match_event(CaptureMark, 'm', 16, 0x0080), 1);
    // Another layout: the physical key of "f" (scancode 9) gives another key
    // code and still matches; by key code alone it does not.
    EXPECT_EQ(host_keymap_match_event(DisplayPerf, 'u', 9, 0), 1);
    EXPECT_EQ(host_keymap_match(DisplayPerf, 'u', 0), 0);
    EXPECT_EQ(host_keymap_match(DisplayPerf, 'f', 0), 1);
    // Actions outside the table.
    EXPECT_EQ(host_keymap_match_event(11, kF7, 64, 0), 0);
    EXPECT_EQ(label(11), "");
    EXPECT_STREQ(host_keymap_label(Fullscreen, nullptr, 0), "");
    // Held keys: by scancode, with exactly the binding's modifiers.
    std::vector<uint8_t> keys(512, 0);
    EXPECT_EQ(host_keymap_down(Turbo, keys.data(), 0), 0);
    keys[43] = 1;  // Tab
    EXPECT_EQ(host_keymap_down(Turbo, keys.data(), 0), 1);
    EXPECT_EQ(host_keymap_down(Turbo, keys.data(), kCtrl), 0);
}

TEST(Keymap, FileLinesBindReplaceAndUnbind) {
    std::string err = load_ini(
        "; player keys\n"
        "[KeyMap]\n"
        "  Fullscreen = ctrl+shift+F11\n"
        "Rewind = None\n"
        "Turbo = Tab, Space, Q, W, E\n"
        "VolumeUp\n"
        "DisplayPerf = F1\n"
        "displayperf = F2\n"
        "Bogus = F3\n"
        "Scanlines = Ctrl+Nosuchkey, F4\n"
        "CaptureMark = Ctrl+/\n"
        "# TurboToggle = F5\n");
    EXPECT_EQ(err, "host_keymap: unknown key 'Nosuchkey'\n");
    EXPECT_EQ(host_keymap_match_event(Fullscreen, kF11, 68, kCtrl | kShift), 1);
    EXPECT_EQ(host_keymap_match_event(Fullscreen, kF11, 68, kCtrl), 0);
    EXPECT_EQ(host_keymap_match_event(Fullscreen, kReturn, 40, kAlt), 0);
    EXPECT_EQ(label(Fullscreen), "Ctrl+Shift+F11");
    // Unbound: no key, no label, no default.
    EXPECT_EQ(host_keymap_match_event(Rewind, kF8, 65, 0), 0);
    EXPECT_EQ(label(Rewind), "");
    // Four of five bindings kept.
    EXPECT_EQ(host_keymap_match(Turbo, '\t', 0), 1);
    EXPECT_EQ(host_keymap_match(Turbo, ' ', 0), 1);
    EXPECT_EQ(host_keymap_match(Turbo, 'q', 0), 1);
    EXPECT_EQ(host_keymap_match(Turbo, 'w', 0), 1);
    EXPECT_EQ(host_keymap_match(Turbo, 'e', 0), 0);
    // A line without "=" is ignored: the default stays.
    EXPECT_EQ(host_keymap_match_event(VolumeUp, kKeypadPlus, 87, 0), 1);
    // The last of two lines wins (names in any case).
    EXPECT_EQ(host_keymap_match(DisplayPerf, 0x4000003B, 0), 1);  // F2
    EXPECT_EQ(host_keymap_match(DisplayPerf, 0x4000003A, 0), 0);  // F1
    EXPECT_EQ(host_keymap_match(DisplayPerf, 'f', 0), 0);
    // The unknown key is skipped, the line's other key binds.
    EXPECT_EQ(host_keymap_match(Scanlines, 0x4000003D, 0), 1);  // F4
    EXPECT_EQ(host_keymap_match(Scanlines, 0x4000003F, 0), 0);  // F6 no more
    EXPECT_EQ(label(CaptureMark), "Ctrl+SLASH");
    // Comment lines are not read: the default F9.
    EXPECT_EQ(host_keymap_match(TurboToggle, 0x40000042, 0), 1);
}

TEST(Keymap, OnlyTheKeyMapSectionIsRead) {
    EXPECT_EQ(load_ini("[keymap]\nRewind = F2\n[Other]\nSaveStateMenu = F3\n"), "");
    EXPECT_EQ(host_keymap_match(Rewind, 0x4000003B, 0), 1);
    EXPECT_EQ(host_keymap_match(SaveStateMenu, 0x4000003C, 0), 0);
    EXPECT_EQ(host_keymap_match(SaveStateMenu, kF7, 0), 1);
    load_ini("[KeyMap\nRewind = F2\n");
    EXPECT_EQ(host_keymap_match(Rewind, 0x4000003B, 0), 0);
    EXPECT_EQ(host_keymap_match(Rewind, kF8, 0), 1);
    // A file that cannot be read gives the defaults.
    host_keymap_load((scratch() / "missing.ini").string().c_str());
    EXPECT_EQ(label(Fullscreen), "Alt+RETURN");
}

namespace {

std::vector<double> s_waits;
void fake_pacer(uint64_t*, double period_ms) { s_waits.push_back(period_ms); }

struct FastForwardFixture : testing::Test {
    void SetUp() override {
        s_waits.clear();
        fast_forward_set_pacer(fake_pacer);
        unsetenv("PSX_FAST_FORWARD_SPEED");
        g_frame_period_ms = 1000.0 / 59.94;
        g_fast_forward_preference = 4.0;
        g_fast_forward_toggle_mode = false;
        g_manual_turbo_latched = 0;
        fast_forward_present_skip(0, nullptr);
        fast_forward_present_session_reset();
    }
    void TearDown() override {
        fast_forward_set_pacer(nullptr);
        unsetenv("PSX_FAST_FORWARD_SPEED");
    }
};

double speed_with(const char* env) {
    setenv("PSX_FAST_FORWARD_SPEED", env, 1);
    return manual_fast_forward_multiplier();
}

}  // namespace

TEST_F(FastForwardFixture, SpeedFromTheEnvironmentAndThePreference) {
    g_fast_forward_preference = 3.0;
    EXPECT_DOUBLE_EQ(speed_with("2.04"), 2.0);
    EXPECT_DOUBLE_EQ(speed_with("2.25"), 2.3);
    EXPECT_DOUBLE_EQ(speed_with("17"), 3.0);
    EXPECT_DOUBLE_EQ(speed_with("fast"), 3.0);
    EXPECT_DOUBLE_EQ(speed_with("2x"), 3.0);
    EXPECT_DOUBLE_EQ(speed_with("0"), -1.0);
    EXPECT_DOUBLE_EQ(speed_with("max"), -1.0);
    EXPECT_DOUBLE_EQ(speed_with("MAX"), -1.0);
    EXPECT_DOUBLE_EQ(psx_fast_forward_preference(7), 5.0);
    EXPECT_DOUBLE_EQ(psx_fast_forward_preference(0.5), 1.0);
    EXPECT_DOUBLE_EQ(psx_fast_forward_preference(2.45), 2.5);
}

TEST_F(FastForwardFixture, TwoAndAHalfTimesShowsOneInThreeAndPacesEach) {
    setenv("PSX_FAST_FORWARD_SPEED", "2.5", 1);
    std::string shown;
    double clock_ms = 0;
    for (int v = 0; v < 9; ++v) {
        int paced = 0;
        int skip = fast_forward_present_skip(1, &paced);
        EXPECT_EQ(paced, 1);
        EXPECT_EQ(psx_presentation_fast_forward(), 1);
        ASSERT_EQ(s_waits.size(), size_t(v + 1));
        clock_ms += s_waits.back();
        shown += skip ? '.' : 'P';
    }
    EXPECT_EQ(shown, "..P..P..P");
    EXPECT_NEAR(s_waits.front(), 6.673, 0.001);
    EXPECT_NEAR(clock_ms, 9 * 1000.0 / 59.94 / 2.5, 1e-6);
    // Released: the counter starts over.
    EXPECT_EQ(fast_forward_present_skip(0, nullptr), 0);
    EXPECT_EQ(fast_forward_present_skip(1, nullptr), 1);
    // Unlimited: one in four, no wait.
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    fast_forward_present_skip(0, nullptr);
    s_waits.clear();
    shown.clear();
    for (int v = 0; v < 8; ++v) shown += fast_forward_present_skip(1, nullptr) ? '.' : 'P';
    EXPECT_EQ(shown, "...P...P");
    EXPECT_TRUE(s_waits.empty());
}

TEST_F(FastForwardFixture, HoldsTogglesAndTheLockedMode) {
    EXPECT_EQ(fast_forward_active(0, 0), 0);
    EXPECT_EQ(fast_forward_active(1, 0), 1);
    EXPECT_EQ(fast_forward_active(0, 1), 1);
    g_fast_forward_toggle_mode = true;
    EXPECT_EQ(fast_forward_active(1, 0), 0);
    EXPECT_EQ(fast_forward_active(0, 1), 0);
    fast_forward_toggle_flip();
    EXPECT_EQ(g_manual_turbo_latched, 1);
    EXPECT_EQ(fast_forward_active(0, 0), 1);
    fast_forward_toggle_flip();
    EXPECT_EQ(fast_forward_active(1, 1), 0);
    // A press flips, holding it does not; not with the toggle hotkey held.
    std::string latched;
    const int downs[] = {1, 1, 1, 0, 1, 0, 0, 1, 1};
    const int toggles[] = {0, 0, 0, 0, 0, 0, 0, 1, 0};
    for (int v = 0; v < 9; ++v) {
        fast_forward_toggle_mode_edge(downs[v], toggles[v]);
        latched += char('0' + g_manual_turbo_latched);
    }
    EXPECT_EQ(latched, "111100000");
    g_fast_forward_toggle_mode = false;
    fast_forward_toggle_mode_edge(0, 0);
    fast_forward_toggle_mode_edge(1, 0);
    EXPECT_EQ(g_manual_turbo_latched, 0);
    fast_forward_toggle_flip();
    EXPECT_EQ(fast_forward_active(0, 0), 1);
}

TEST_F(FastForwardFixture, LoadTurboStartsOnTheFourthLoadingVBlankAndRunsOnAfterIt) {
    g_turbo_loads_enabled = 1;
    g_turbo_load_release_frames = 6;
    auto run = [](const std::string& loads) {
        std::string out;
        for (char c : loads) out += load_turbo_step(c == 'L') ? 'T' : '-';
        return out;
    };
    EXPECT_EQ(run("LLL..."), "------");
    EXPECT_EQ(run("LLLLL......."), "---TTTTTTTT-");
    // A load inside the release engages at once.
    EXPECT_EQ(run("LLLL..L.."), "---TTTTTT");
    EXPECT_EQ(run("......."), "TTTT---");
    g_turbo_loads_enabled = 0;
    EXPECT_EQ(run("LLLLLL.."), "--------");
    // One present in 30, paced only above 1x.
    g_turbo_load_wall_multiplier = 0;
    uint64_t before = g_turbo_loads_frames;
    int shown = 0;
    for (int v = 0; v < 60; ++v) {
        int paced = 0;
        shown += load_turbo_present_skip(1, &paced) ? 0 : 1;
        EXPECT_EQ(paced, 0);
    }
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(g_turbo_loads_frames - before, 60u);
    EXPECT_TRUE(s_waits.empty());
    g_turbo_load_wall_multiplier = 4;
    int paced = 0;
    load_turbo_present_skip(1, &paced);
    EXPECT_EQ(paced, 1);
    ASSERT_EQ(s_waits.size(), 1u);
    EXPECT_NEAR(s_waits[0], 1000.0 / 59.94 / 4, 1e-9);
    g_turbo_load_wall_multiplier = 0;
}

TEST_F(FastForwardFixture, MovieSkipEndsMoviesAndShowsOneVBlankInThirty) {
    memory_init(nullptr);
    sio_init();
    g_auto_skip_fmv = 1;
    g_fmv_skip_no_xa = 0;
    g_fmv_skip_total_table = 0;
    // An XA movie: decoding VBlanks skip, and 4 VBlanks counted from the last
    // decoding one.
    std::string out;
    uint32_t count = 0;
    const std::string movie = "DDDD......";
    for (char c : movie) {
        if (c == 'D') count += 10;
        sio_set_pad_state_slot(0, 0xFFFF);
        int skip = fmv_skip_step(count, 1);
        out += skip ? 'S' : '-';
        if (skip) EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);  // Start held
        else EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    }
    EXPECT_EQ(out, "SSSSSSS---");
    // Without XA audio only when the title asks for it, for its hold.
    out.clear();
    for (int v = 0; v < 3; ++v) out += fmv_skip_step(count += 10, 0) ? 'S' : '-';
    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 5;
    out += fmv_skip_step(count += 10, 0) ? 'S' : '-';
    for (int v = 0; v < 6; ++v) out += fmv_skip_step(count, 0) ? 'S' : '-';
    EXPECT_EQ(out, "---SSSSS--");
    // With a table of movie lengths the current movie's length is written.
    g_fmv_skip_no_xa = 0;
    g_fmv_skip_total_table = 0x80100000;
    g_fmv_skip_movie_id = 0x80100100;
    g_fmv_skip_end_total = 3;
    psx_write_byte(0x80100100, 2);
    psx_write_half(0x80100004, 900);
    sio_set_pad_state_slot(0, 0xFFFF);
    EXPECT_EQ(fmv_skip_step(count += 10, 1), 1);
    EXPECT_EQ(psx_read_half(0x80100004), 3u);
    EXPECT_EQ(psx_read_half(0x80100002), 0u);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    // Off: nothing.
    g_auto_skip_fmv = 0;
    EXPECT_EQ(fmv_skip_step(count += 10, 1), 0);
    int shown = 0;
    for (int v = 0; v < 30; ++v) shown += fmv_skip_present_skip(1) ? 0 : 1;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(fmv_skip_present_skip(0), 0);
}

namespace {

struct Outcome {
    int result;
    std::string out, err;
};

template <typename F>
Outcome call(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = f();
    Outcome o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    o.result = r;
    return o;
}

}  // namespace

TEST(ModRequests, AcceptAndRejectWithTheirMessages) {
    g_video_vsync = 1;
    g_frame_interpolation = 0;
    g_auto_skip_fmv = 0;
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    host_mod_requests_session_start();  // the baseline
    struct Case {
        const char* what;
        std::function<int()> f;
        int result;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"rate 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
         "tolvane: mod rejected invalid native VBlank rate 59 FPS\n"},
        {"rate 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
         "tolvane: mod rejected invalid native VBlank rate 1001 FPS\n"},
        {"rate 60", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "tolvane: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", ""},
        {"interp 30", [] { return psx_mod_set_frame_interpolation(30); }, 0, "",
         "tolvane: mod rejected invalid interpolated frame rate 30 FPS\n"},
        {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0, "",
         "tolvane: mod rejected invalid frame-interpolation blend 3\n"},
        {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); }, 1,
         "tolvane: frame-interpolation blend = motion-adaptive clarity\n", ""},
        {"source 2", [] { return psx_mod_set_frame_interpolation_source(2); }, 0, "",
         "tolvane: mod rejected invalid frame-interpolation source 2\n"},
        {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
         "tolvane: frame-interpolation source = guest frame flips\n", ""},
        {"fmv 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0, "",
         "tolvane: mod rejected invalid auto-skip-FMV value 2\n"},
        {"fmv 1", [] { return psx_mod_set_auto_skip_fmv(1); }, 1, "tolvane: mod enabled automatic FMV skipping\n", ""},
        {"load 1025,0", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0, "",
         "tolvane: mod rejected load acceleration (multiplier 1025, release frames 0)\n"},
        {"load 4,61", [] { return psx_mod_set_load_acceleration(4, 61); }, 0, "",
         "tolvane: mod rejected load acceleration (multiplier 4, release frames 61)\n"},
        {"disc 0,0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
         "tolvane: mod rejected disc speed (divisor 0, instant budget 0)\n"},
        {"disc 1025,0", [] { return psx_mod_set_disc_speed(1025, 0); }, 0, "",
         "tolvane: mod rejected disc speed (divisor 1025, instant budget 0)\n"},
        {"disc 0,257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
         "tolvane: mod rejected disc speed (divisor 0, instant budget 257)\n"},
        {"rumble port 4", [] { return psx_mod_set_host_rumble(4, 1, 10); }, 0, "", ""},
    };
    for (const Case& c : cases) {
        Outcome o = call(c.f);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
    }
    // Rejections changed nothing: 60 kept the player's VSync.
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    EXPECT_EQ(g_frame_interpolation_blend, 1);
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 60, 1e-9);

    Outcome o = call([] { return psx_mod_set_native_vblank_rate(120); });
    EXPECT_EQ(o.out, "tolvane: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n");
    EXPECT_EQ(g_video_vsync, 0);
    g_video_vsync = 1;
    o = call([] { return psx_mod_set_frame_interpolation(0); });
    EXPECT_EQ(o.out, "tolvane: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                     "stock (no motion vectors)\n");
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 0);
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(call([] { return psx_mod_set_disc_speed(0, 8); }).result, 1);
    EXPECT_EQ(g_mod_disc_speed_divisor, 0);
    EXPECT_EQ(g_mod_disc_instant_rate, 8);

    // Uncapped load acceleration is applied after the mods are activated.
    o = call([] { return psx_mod_set_load_acceleration(0, 6); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "");
    o = call([] {
        host_mod_requests_apply();
        return 0;
    });
    EXPECT_EQ(o.out, "tolvane: mod selected uncapped load acceleration (6 release frames)\n");
    EXPECT_EQ(g_turbo_loads_enabled, 1);
    EXPECT_EQ(g_turbo_load_release_frames, 6);
    EXPECT_EQ(g_turbo_audio_sink_enabled, 0);
    psx_mod_set_load_acceleration(8, 12);
    o = call([] {
        host_mod_requests_apply();
        return 0;
    });
    EXPECT_EQ(o.out, "tolvane: mod selected 8x load acceleration (12 release frames)\n");
    EXPECT_EQ(g_turbo_audio_sink_enabled, 1);

    // Rumble: a netplay guest's request for a port other than its own
    // changes nothing; its own port goes to its input player.
    EXPECT_EQ(mod_rumble_target_port(2, 1, 0, 1, 1), -1);
    EXPECT_EQ(mod_rumble_target_port(1, 1, 1, 1, 1), -1);
    EXPECT_EQ(mod_rumble_target_port(1, 1, 0, 1, 3), 3);
    EXPECT_EQ(mod_rumble_target_port(1, 1, 0, 1, 9), 0);
    EXPECT_EQ(mod_rumble_target_port(2, 0, 0, 0xFFFFFFFFu, 0), 2);
    EXPECT_EQ(psx_mod_set_host_rumble(2, 5, 300), 1);
    EXPECT_EQ(g_mod_rumble[2].on, 1);
    EXPECT_EQ(g_mod_rumble[2].strength, 255);
    EXPECT_EQ(g_mod_rumble[2].active, 1);
    EXPECT_EQ(psx_smooth_60fps_set(7), 1);

    // The next session starts from the baseline again.
    host_mod_requests_session_start();
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(g_frame_interpolation, 0);
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 59.94, 1e-9);
    EXPECT_FALSE(g_mod_native_vblank_rate);
    EXPECT_EQ(g_frame_interpolation_blend, 0);
    EXPECT_EQ(g_frame_interpolation_source, 0);
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    EXPECT_EQ(g_mod_disc_instant_rate, -1);
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    EXPECT_EQ(g_turbo_load_release_frames, 6);
    EXPECT_EQ(g_mod_rumble[2].active, 0);
}

TEST(Program, ConfigIniWithAnUnknownKeyIsReportedAndTheProgramRunsOn) {
    const char* d0 = std::getenv("KESTROVA_TEST_DATA");
    std::string exe = std::string(d0 ? d0 : "testdata") + "/guest/hello.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "program";
    fs::remove_all(d);
    fs::create_directories(d);
    kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
    std::ofstream(d / "config.ini") << "[KeyMap]\nTurbo = Tab, Nosuchkey\n";
    PlatProcessResult r;
    ASSERT_TRUE(plat_process_run({(d / "kestrova").string(), "--headless", exe},
                                 {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=600", "SDL_VIDEODRIVER=dummy",
                                  "SDL_AUDIODRIVER=dummy"},
                                 300000, &r));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("host_keymap: unknown key 'Nosuchkey'\n"), std::string::npos) << r.output;
    fs::remove_all(d);
}
