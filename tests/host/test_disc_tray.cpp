// The disc tray and the fallback disc menu on the whole machine: two discs
// made by the test-disc writer (the code behind mkdisc) as the drive's
// roster, a rewind history to keep or discard, a recording host hook, a
// fake netplay state, and the menu's pause loop on a scripted SDL event
// queue (dummy video driver) with a fake clock.
#include "runtime/host/host_disc_tray.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/disc/cdrom.h"
#include "runtime/host/host_events.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_services.h"
#include "runtime/ui/runtime_ui.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/player_input.h"
#include "runtime/state/psx_rewind.h"
#include "tests/state/machine_boot.h"
#include "tools/testdisc.h"

namespace fs = std::filesystem;

namespace {

int g_netplay = 0;
uint64_t g_now = 0;
size_t g_sleeps = 0;
std::vector<std::function<void()>> g_script;  // one step per loop sleep

int fake_netplay() { return g_netplay; }
uint64_t fake_now() { return g_now; }
void fake_sleep(uint32_t ms) {
    g_now += ms;
    if (g_sleeps < g_script.size() && g_script[g_sleeps]) g_script[g_sleeps]();
    ++g_sleeps;
    if (g_sleeps > 2000) psx_runtime_menu_close();  // a loop that never ends fails instead of hanging
}

struct HookCall {
    int disc, previous;
    std::string path;
};
std::vector<HookCall> g_hook_calls;
void record_hook(void* ctx, int disc, const char* path, int previous) {
    EXPECT_EQ(ctx, &g_hook_calls);
    g_hook_calls.push_back({disc, previous, path ? path : ""});
}

void key(int scancode, bool repeat = false, uint16_t mod = 0) {
    sdl3::Event e;
    e.type = sdl3::kEventKeyDown;
    e.scancode = scancode;
    e.key = scancode == 6 ? 'c' : 0x40000000 | scancode;
    e.repeat = repeat ? 1 : 0;
    e.mod = mod;
    sdl3::PushEvent(e);
}
constexpr int kReturn = 40, kEsc = 41, kRight = 79, kDown = 81;

const PsxDiscTrayLogEntry& last_entry() {
    const PsxDiscTrayLogEntry* ring = nullptr;
    const uint64_t total = psx_disc_tray_log(&ring);
    return ring[(total - 1) % kDiscTrayLogEntries];
}
uint64_t log_total() { return psx_disc_tray_log(nullptr); }

class DiscTray : public ::testing::Test {
protected:
    CPUState cpu{};
    fs::path dir;
    std::string discs[2];

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(sdl3::Init(sdl3::kInitEvents | sdl3::kInitGamepad)) << sdl3::GetError();
        boot_whole_machine(&cpu);
        psx_rewind_reset_for_test();
        psx_disc_tray_reset_for_test();
        host_osd_reset();
        player_input_reset_all();
        g_netplay = 0;
        g_now = 100000;
        g_sleeps = 0;
        g_script.clear();
        g_hook_calls.clear();
        PsxDiscTrayHooks hooks = {fake_netplay, fake_now, fake_sleep};
        psx_disc_tray_set_hooks(&hooks);
        psx_disc_tray_set_host_hook(record_hook, &g_hook_calls);
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        dir = fs::temp_directory_path() / ("kestrova_tray_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (int i = 0; i < 2; ++i) {
            TestdiscLayout layout;
            layout.volume_id = i == 0 ? "DISC_ONE" : "DISC_TWO";
            layout.files.push_back({"DISC.TXT", std::vector<uint8_t>(100 + i, uint8_t('1' + i))});
            std::string err, base = i == 0 ? "one" : "two";
            ASSERT_TRUE(testdisc_write(layout, dir.string(), base, &err)) << err;
            discs[i] = (dir / (base + ".cue")).string();
        }
    }
    void TearDown() override {
        psx_disc_tray_reset_for_test();
        psx_disc_tray_set_hooks(nullptr);
        cdrom_disc_roster_set(nullptr, 0, 0);
        psx_rewind_reset_for_test();
        player_input_reset_all();
        sdl3::Event e;
        while (sdl3::PollEvent(&e)) {
        }
        sdl3::Quit();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The two discs as the roster with `selected` in the drive (0: none).
    void roster(int selected) {
        const char* paths[] = {discs[0].c_str(), discs[1].c_str()};
        cdrom_disc_roster_set(paths, 2, selected);
        if (selected) ASSERT_EQ(cdrom_disc_select(selected), 1);
        psx_runtime_menu_init();
    }
    // Rewind on, with `n` snapshots taken.
    void history(int n) {
        setenv("PSX_REWIND", "1", 1);
        setenv("PSX_REWIND_INTERVAL", "1", 1);
        testing::internal::CaptureStderr();
        psx_rewind_configure(0x1234ABCDu, 0x80010000u);
        testing::internal::GetCapturedStderr();
        unsetenv("PSX_REWIND");
        unsetenv("PSX_REWIND_INTERVAL");
        cpu.pc = 0x80010040u;
        for (int i = 0; i < n; ++i) {
            psx_rewind_note_frame();
            psx_rewind_poll(&cpu, cpu.pc);
        }
        ASSERT_EQ(psx_rewind_snap_count(), n);
    }
    std::string status() { return psx_runtime_menu_model() ? psx_runtime_menu_model()->status : ""; }
    std::string subtitle() { return psx_runtime_menu_model() ? psx_runtime_menu_model()->desc.subtitle : ""; }
};

TEST_F(DiscTray, SingleDiscHasNoRosterButReinserts) {
    psx_runtime_menu_init();
    EXPECT_EQ(psx_disc_tray_disc_count(), 0);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
    EXPECT_EQ(psx_disc_tray_disc_path(1), nullptr);
    for (int disc : {1, 2, -1})
        EXPECT_STREQ(psx_disc_tray_result_name(psx_disc_tray_cycle(disc, kDiscTrayOriginDebugSelect)), "no_roster")
            << disc;
    EXPECT_EQ(psx_disc_tray_cycle(0, kDiscTrayOriginDebugReinsert), kDiscTrayOk);
    const PsxDiscTrayLogEntry& e = last_entry();
    EXPECT_EQ(e.origin, kDiscTrayOriginDebugReinsert);
    EXPECT_EQ(e.requested, 0);
    EXPECT_EQ(e.previous, 0);
    EXPECT_EQ(e.mounted, 0);
    EXPECT_EQ(e.sequence, 3u);
    EXPECT_EQ(log_total(), 4u);
    // No fallback menu for a single disc; an automatic request has nothing to change.
    EXPECT_EQ(psx_runtime_menu_model(), nullptr);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    EXPECT_EQ(psx_runtime_menu_overlay_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), kDiscTrayNoRoster);
    EXPECT_TRUE(g_hook_calls.empty());
}

TEST_F(DiscTray, ChangesKeepOrDropRewindHistoryAndCallTheHookOnlyForAnotherDisc) {
    roster(1);
    history(3);
    EXPECT_EQ(psx_disc_tray_disc_count(), 2);
    EXPECT_EQ(psx_disc_tray_disc_path(2), discs[1]);
    // The mounted disc again: kept, no hook, logged.
    EXPECT_EQ(psx_disc_tray_cycle(1, kDiscTrayOriginMenu), kDiscTrayOk);
    EXPECT_EQ(psx_rewind_snap_count(), 3);
    EXPECT_TRUE(g_hook_calls.empty());
    EXPECT_EQ(log_total(), 1u);
    EXPECT_EQ(last_entry().discarded, 0);
    // Out of range: nothing changes.
    for (int disc : {3, -1}) {
        EXPECT_STREQ(psx_disc_tray_result_name(psx_disc_tray_cycle(disc, kDiscTrayOriginDebugSelect)), "out_of_range");
        EXPECT_EQ(cdrom_disc_selected(), 1);
        EXPECT_EQ(psx_rewind_snap_count(), 3);
    }
    // Netplay refuses numbered changes and reinserts alike.
    g_netplay = 1;
    EXPECT_EQ(psx_disc_tray_cycle(2, kDiscTrayOriginMenu), kDiscTrayNetplay);
    EXPECT_EQ(psx_disc_tray_cycle(0, kDiscTrayOriginMenu), kDiscTrayNetplay);
    g_netplay = 0;
    EXPECT_EQ(cdrom_disc_selected(), 1);
    // Another disc: history dropped (and counted), hook told.
    EXPECT_EQ(psx_disc_tray_cycle(2, kDiscTrayOriginDebugSelect), kDiscTrayOk);
    EXPECT_EQ(psx_rewind_snap_count(), 0);
    ASSERT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(g_hook_calls[0].disc, 2);
    EXPECT_EQ(g_hook_calls[0].previous, 1);
    EXPECT_EQ(g_hook_calls[0].path, discs[1]);
    const PsxDiscTrayLogEntry& e = last_entry();
    EXPECT_EQ(e.previous, 1);
    EXPECT_EQ(e.mounted, 2);
    EXPECT_EQ(e.discarded, 3);
    EXPECT_STREQ(psx_disc_tray_origin_name(e.origin), "debug_select");
}

TEST_F(DiscTray, FailingAutomaticRequestIsTriedOncePerEpisode) {
    roster(1);
    fs::remove(dir / "two.bin");
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1);  // not armed
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);  // already in the drive
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), kDiscTrayOpenFailed);
    EXPECT_STREQ(psx_disc_tray_origin_name(last_entry().origin), "auto");
    EXPECT_STREQ(psx_disc_tray_result_name(last_entry().result), "open_failed");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1);
    EXPECT_EQ(log_total(), 1u);
    // A request for another disc starts a new episode; disc 2 again then tries again.
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), kDiscTrayOk);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), kDiscTrayOpenFailed);
    EXPECT_EQ(log_total(), 3u);
    // So does a session reset.
    psx_disc_tray_reset_session();
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), kDiscTrayOpenFailed);
    EXPECT_EQ(psx_disc_tray_auto_poll(0, 1), -1);
}

TEST_F(DiscTray, ReinsertHotkeyInNetplayIsRefusedAndLogged) {
    g_netplay = 1;
    key(6, false, sdl3::kModLCtrl);  // Ctrl+C
    EXPECT_EQ(drain_host_events(), 1);
    ASSERT_EQ(log_total(), 1u);
    EXPECT_STREQ(psx_disc_tray_origin_name(last_entry().origin), "hotkey_reinsert");
    EXPECT_STREQ(psx_disc_tray_result_name(last_entry().result), "netplay");
    EXPECT_EQ(last_entry().requested, 0);
    g_netplay = 0;
    key(6, false, sdl3::kModLCtrl);
    EXPECT_EQ(drain_host_events(), 1);
    EXPECT_STREQ(psx_disc_tray_result_name(last_entry().result), "ok");
}

TEST_F(DiscTray, LogRingKeepsTheLast32AndCountsAll) {
    for (int i = 0; i < 33; ++i) psx_disc_tray_cycle(100 + i, kDiscTrayOriginDebugSelect);
    const PsxDiscTrayLogEntry* ring = nullptr;
    EXPECT_EQ(psx_disc_tray_log(&ring), 33u);
    EXPECT_EQ(ring[0].sequence, 32u);  // the 33rd entry overwrote the first
    EXPECT_EQ(ring[0].requested, 132);
    EXPECT_EQ(ring[1].sequence, 1u);
    EXPECT_EQ(ring[31].requested, 131);
    const struct {
        int value;
        const char* result;
        const char* origin;
    } names[] = {{0, "ok", "unknown"},          {1, "no_roster", "menu"},       {2, "out_of_range", "hotkey_reinsert"},
                 {3, "netplay", "debug_select"}, {4, "open_failed", "debug_reinsert"}, {5, "unknown", "debug_menu"},
                 {6, "unknown", "auto"},        {-1, "unknown", "unknown"}};
    for (const auto& n : names) {
        EXPECT_STREQ(psx_disc_tray_result_name(n.value), n.result) << n.value;
        EXPECT_STREQ(psx_disc_tray_origin_name(n.value), n.origin) << n.value;
    }
}

TEST_F(DiscTray, MenuWithNoDiscMountedPreselectsDiscOne) {
    roster(0);
    ASSERT_NE(psx_runtime_menu_model(), nullptr);
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 0);  // closed: refused
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(subtitle(), "No disc inserted");
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    for (int disc : {0, 3}) EXPECT_EQ(psx_runtime_menu_select_disc(disc), 0) << disc;
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 1);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    psx_runtime_menu_close();
    // Open with disc 2 in the drive: it is shown and chosen.
    ASSERT_EQ(cdrom_disc_select(2), 1);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(subtitle(), "Mounted: Disc 2");
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    // Refused while disabled (a provider attached) or in netplay.
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    psx_runtime_menu_set_fallback_enabled(1);
    g_netplay = 1;
    EXPECT_EQ(psx_runtime_menu_open(), 0);
}

TEST_F(DiscTray, InsertFailuresStayOpenWithTheirTexts) {
    roster(1);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);  // closed
    EXPECT_EQ(log_total(), 0u);
    fs::remove(dir / "two.bin");
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_runtime_menu_select_disc(2), 1);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_TRUE(psx_runtime_menu_is_open());
    EXPECT_EQ(status(), "Could not open that disc. Check its image files and try again.");
    EXPECT_EQ(subtitle(), "No disc inserted");  // the failed swap left the drive empty
    // The menu item is refused during netplay with the other text.
    g_netplay = 1;
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_EQ(status(), "Disc changes are unavailable in this game mode.");
    EXPECT_EQ(last_entry().result, kDiscTrayNetplay);
    EXPECT_EQ(last_entry().origin, kDiscTrayOriginMenu);
    g_netplay = 0;
    // Disc 1 inserts and closes the menu.
    ASSERT_EQ(psx_runtime_menu_select_disc(1), 1);
    EXPECT_EQ(psx_runtime_menu_insert(), 1);
    EXPECT_FALSE(psx_runtime_menu_is_open());
}

TEST_F(DiscTray, OverlayImageIsTheMenuOnItsBackgroundWhileOpen) {
    roster(1);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 0);  // neither menu open
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // The renderer's backdrop (black at alpha 130) over the fill colour
    // 0xFF10151C, the PlayStation panel at alpha 238 over that, and the
    // accent outline at (76, 12) as the renderer lays out 640 x 480.
    auto blend = [](uint32_t rgb, int a, uint32_t old) {
        uint32_t out = 0xFF000000u;
        for (int sh = 0; sh <= 16; sh += 8) {
            uint32_t c = rgb >> sh & 0xFF, o = old >> sh & 0xFF;
            out |= ((c * uint32_t(a) + o * uint32_t(255 - a)) / 255) << sh;
        }
        return out;
    };
    const uint32_t backdrop = blend(0, 130, 0xFF10151Cu);
    EXPECT_EQ(px[0], backdrop);
    EXPECT_EQ(px[479 * 640 + 639], backdrop);
    EXPECT_EQ(px[300 * 640 + 80], blend(0x121725, 238, backdrop));
    EXPECT_EQ(px[12 * 640 + 76], 0xFF2D7CFFu);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(px[i] >> 24, 0xFFu) << i;
    psx_runtime_menu_close();
    EXPECT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 0);
}

// The pause loop end to end: Enter opens the Disc section, Right chooses
// disc 2, Down and Enter insert it; the menu closes and the loop ends with
// the input guard armed.
TEST_F(DiscTray, LoopDrivesTheMenuWithKeysAndEndsOnInsert) {
    roster(1);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    g_script = {[] { key(kReturn); }, [] { key(kRight); }, [] { key(kDown); }, [] { key(kReturn); }};
    runtime_menu_host_loop();
    EXPECT_FALSE(psx_runtime_menu_is_open());
    EXPECT_EQ(cdrom_disc_selected(), 2);
    ASSERT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(g_hook_calls[0].disc, 2);
    EXPECT_STREQ(psx_disc_tray_origin_name(last_entry().origin), "menu");
    EXPECT_LE(g_sleeps, 6u);
    EXPECT_EQ(g_savestate_input_guard_min_until, g_now + 90);
    EXPECT_EQ(g_savestate_input_guard_max_until, g_now + 700);
    // Escape on the section list closes without a change.
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    g_sleeps = 0;
    g_script = {[] { key(kEsc); }};
    runtime_menu_host_loop();
    EXPECT_FALSE(psx_runtime_menu_is_open());
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(g_hook_calls.size(), 1u);
}

}  // namespace
