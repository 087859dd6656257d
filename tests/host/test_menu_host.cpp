// The menu host with a fake provider attached through the registry: the
// PsxMenuHost table as a provider uses it, the service that applies what was
// posted, the pause it holds, the exits it carries out (recorded by test
// hooks instead of ending the process) and the restart answers.
#include "launcher/netplay/ae_np_callbacks.h"
#include "runtime/host/host_menu.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/velmor_launcher_c.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "runtime/disc/cdrom.h"
#include "runtime/host/host_disc_tray.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pause.h"
#include "runtime/host/host_present.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

struct Fake {
    int accept = 1, open = 0, detached = 0, events = 0, draws = 0;
    const PsxMenuHost* host = nullptr;
} g_fake;

int f_attach(void*, SDL_Window*, void*, const PsxMenuHost* host) {
    g_fake.host = host;
    return g_fake.accept;
}
int f_event(void*, const sdl3::Event*) { return ++g_fake.events, 1; }
int f_is_open(void*) { return g_fake.open; }
void f_set_open(void*, int open) { g_fake.open = open; }
void f_draw(void*, int, int) { ++g_fake.draws; }
void f_detach(void*) { ++g_fake.detached; }
const PsxMenuProvider kFake = {1, "fake-menu", nullptr, f_attach, f_event, f_is_open, f_set_open, f_draw, f_detach};

// What the service did, through the hooks.
struct Calls {
    std::vector<std::string> log;  // "shutdown", "exit 0", "soft menu_quit", ...
    std::vector<PsxHostVideoSettings> applied;
    int netplay = 0;
    int host_only = 0, live_capable = 0;
} g;

int h_netplay() { return g.netplay; }
void h_shutdown() { g.log.push_back("shutdown"); }
void h_exit(int code) { g.log.push_back("exit " + std::to_string(code)); }
void h_relaunch(int argc, char** argv) {
    g.log.push_back("relaunch " + std::to_string(argc) + " " + (argc > 0 ? argv[0] : ""));
    errno = ENOENT;
}
void h_soft(const char* reason) { g.log.push_back(std::string("soft ") + reason); }
void h_frontend() { g.log.push_back("frontend"); }
int h_option(const char* p, const char* f, const char* o, const char* v) {
    g.log.push_back(std::string("option ") + p + "/" + f + "/" + o + "=" + v);
    return 1;
}
int h_option_live(const char* p, const char* f, const char* o, const char* v) {
    g.log.push_back(std::string("live ") + p + "/" + f + "/" + o + "=" + v);
    return 1;
}
int h_enable(const char* p, const char* f, int on) {
    g.log.push_back(std::string("enable ") + p + "/" + f + "=" + std::to_string(on));
    return 1;
}
int h_save() { return g.log.push_back("save"), 1; }
int h_host_only(const char*, const char*) { return g.host_only; }
int h_live_capable(const char*, const char*) { return g.live_capable; }
int h_video(const PsxHostVideoSettings* s) { return g.applied.push_back(*s), 0; }
void h_reload(const char* argv0) { g.log.push_back(std::string("reload ") + argv0); }

class MenuHost : public ::testing::Test {
protected:
    const PsxMenuHost* host = nullptr;
    PsxHostVideoSettings boot{};

    void SetUp() override {
        menu_host_reset_for_test();
        psx_disc_tray_reset_for_test();
        cdrom_disc_roster_set(nullptr, 0, 0);
        host_osd_reset();
        while (psx_host_pause_depth() > 0) psx_host_pause_pop();
        g_fake = Fake{};
        g = Calls{};
        MenuHostHooks hooks = {h_netplay, h_shutdown,  h_exit, h_relaunch,     h_soft,  h_frontend, h_option,
                               h_option_live, h_enable, h_save, h_host_only, h_live_capable, h_video, h_reload};
        menu_host_set_hooks(&hooks);
        g_gl_active = true;
        g_headless = 0;
        psx_video_boot(&boot);
        ASSERT_EQ(psx_menu_set_provider(&kFake), 1);
        testing::internal::CaptureStdout();
        velmor_overlay_setup("/opt/kestrova/bin/kestrova");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "tolvane: in-game menu ready (fake-menu)\n");
        ASSERT_EQ(host_menu_attached(), 1);
        host = g_fake.host;
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override {
        menu_host_reset_for_test();
        menu_host_set_hooks(nullptr);
        while (psx_host_pause_depth() > 0) psx_host_pause_pop();
        g_gl_active = false;
        g_video_renderer = 0;
        cdrom_disc_roster_set(nullptr, 0, 0);
    }
    // One service, its standard output kept.
    std::string service() {
        testing::internal::CaptureStdout();
        host_pause_service();
        return testing::internal::GetCapturedStdout();
    }
    PsxHostVideoSettings current() {
        PsxHostVideoSettings v{};
        host->video_get(&v);
        return v;
    }
};

TEST(MenuHostAttach, RegistryAndAttachConditions) {
    menu_host_reset_for_test();
    PsxMenuProvider v2 = kFake;
    v2.version = 2;
    EXPECT_EQ(psx_menu_set_provider(&v2), 0);
    EXPECT_EQ(psx_menu_provider(), nullptr);
    ASSERT_EQ(psx_menu_set_provider(&kFake), 1);
    EXPECT_EQ(psx_menu_provider(), &kFake);
    g_fake = Fake{};
    // No OpenGL renderer, headless, or PSX_OVERLAY=0: no attach at all.
    g_gl_active = false;
    velmor_overlay_setup("kestrova");
    EXPECT_EQ(g_fake.host, nullptr);
    g_gl_active = true;
    g_headless = 1;
    velmor_overlay_setup("kestrova");
    EXPECT_EQ(g_fake.host, nullptr);
    g_headless = 0;
    setenv("PSX_OVERLAY", "0", 1);
    velmor_overlay_setup("kestrova");
    unsetenv("PSX_OVERLAY");
    EXPECT_EQ(g_fake.host, nullptr);
    // A provider that declines leaves nothing attached and writes no line.
    g_fake.accept = 0;
    testing::internal::CaptureStdout();
    velmor_overlay_setup("kestrova");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(g_fake.host, nullptr);
    EXPECT_EQ(host_menu_attached(), 0);
    EXPECT_FALSE(psx_host_overlay_has_draw());
    // The table it was offered: version 1, a registered provider, assets beside the program.
    EXPECT_EQ(g_fake.host->version, 1u);
    EXPECT_EQ(g_fake.host->builtin, 0);
    EXPECT_STREQ(g_fake.host->assets_dir, "./assets");
    // Without a registered provider the built-in one is asked for; it refuses a
    // title without a multi-disc roster.
    psx_menu_set_provider(nullptr);
    velmor_overlay_setup("kestrova");
    EXPECT_EQ(host_menu_attached(), 0);
    g_gl_active = false;
}

TEST_F(MenuHost, AttachInstallsSinkAndDrawAndDetachUndoesEverything) {
    EXPECT_STREQ(host->assets_dir, "/opt/kestrova/bin/assets");
    EXPECT_EQ(host->builtin, 0);
    sdl3::Event e;
    e.type = sdl3::kEventKeyDown;
    EXPECT_TRUE(psx_host_input_sink_dispatch(e));
    EXPECT_EQ(g_fake.events, 1);
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(g_fake.draws, 1);
    // A second set-up in the same session changes nothing.
    velmor_overlay_setup("/elsewhere/kestrova");
    EXPECT_STREQ(host->assets_dir, "/opt/kestrova/bin/assets");
    // UI capture follows the menu.
    g_fake.open = 1;
    service();
    EXPECT_TRUE(psx_host_ui_capture_active());
    host->set_paused(1);
    service();
    EXPECT_EQ(psx_host_pause_depth(), 1);
    psx_runtime_menu_set_fallback_enabled(0);
    host_menu_detach();
    EXPECT_EQ(g_fake.detached, 1);
    EXPECT_EQ(host_menu_attached(), 0);
    EXPECT_FALSE(psx_host_ui_capture_active());
    EXPECT_FALSE(psx_host_overlay_has_draw());
    EXPECT_FALSE(psx_host_input_sink_dispatch(e));
    EXPECT_EQ(psx_host_pause_depth(), 0);
    // Requests made while detached are never applied.
    host->request_exit(0);
    service();
    EXPECT_TRUE(g.log.empty());
}

TEST_F(MenuHost, ExitKindsQuitReturnAndRelaunch) {
    const struct {
        int kind;
        int netplay;
        std::vector<std::string> want;
    } cases[] = {
        {-1, 0, {"shutdown", "exit 0"}},
        {7, 0, {"shutdown", "exit 0"}},
        {0, 0, {"shutdown", "exit 0"}},
        {0, 1, {"soft menu_quit"}},
        {1, 0, {"frontend"}},
        {1, 1, {"soft menu_to_frontend"}},
        {2, 0, {"shutdown", "relaunch 2 kestrova", "exit 1"}},
    };
    char a0[] = "kestrova", a1[] = "demo.cue";
    char* argv[] = {a0, a1, nullptr};
    host_menu_set_program_args(2, argv);
    for (const auto& c : cases) {
        g.log.clear();
        g.netplay = c.netplay;
        g_fake.open = 1;
        host->request_exit(c.kind);
        testing::internal::CaptureStderr();
        std::string out = service();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g.log, c.want) << c.kind << " netplay " << c.netplay;
        if (c.kind == 1 && !c.netplay) {
            EXPECT_EQ(out, "tolvane: in-game menu -> frontend loop\n");
            EXPECT_EQ(g_fake.open, 0);  // closed on the way out
        }
        if (c.kind == 2) {
            EXPECT_EQ(out, "tolvane: in-game menu -> relaunch for restart-only settings\n");
            EXPECT_EQ(err, std::string("tolvane: relaunching\ntolvane: relaunch failed (") + std::strerror(ENOENT) +
                               ")\n");
        }
    }
    // A later request replaces one not yet taken.
    g.log.clear();
    g.netplay = 0;
    host->request_exit(2);
    host->request_exit(1);
    service();
    EXPECT_EQ(g.log, std::vector<std::string>{"frontend"});
}

TEST_F(MenuHost, PauseIsHeldOnlyWhileWantedAndOpenAndNeverOnline) {
    // Wanted but closed: nothing held; opening takes it at the next service.
    EXPECT_EQ(host->set_paused(1), 1);
    service();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    g_fake.open = 1;
    service();
    ASSERT_EQ(psx_host_pause_depth(), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    // A debug pause pushed after it stays when the menu host lets go of its own.
    ASSERT_EQ(psx_host_pause_push("debug"), 1);
    EXPECT_EQ(host->set_paused(0), 1);
    service();
    ASSERT_EQ(psx_host_pause_depth(), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "debug");
    psx_host_pause_pop();
    // Online the game keeps running: refused, and nothing is taken.
    g.netplay = 1;
    service();  // the snapshot learns of the match
    EXPECT_EQ(host->netplay_active(), 1);
    EXPECT_EQ(host->set_paused(1), 0);
    service();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(host->set_paused(0), 1);
}

TEST_F(MenuHost, DiscRequestsGoThroughTheTray) {
    // Single disc: every number is refused.
    for (int disc : {0, 1, 2}) EXPECT_EQ(host->disc_insert(disc), -1) << disc;
    EXPECT_EQ(host->disc_count(), 0);
    EXPECT_EQ(host->disc_path(1), nullptr);
    // A roster whose second image is gone: the insert is accepted, fails in
    // the service, which says so and reopens the menu.
    const char* paths[] = {"/nonexistent/one.cue", "/nonexistent/two.cue"};
    cdrom_disc_roster_set(paths, 2, 0);
    EXPECT_EQ(host->disc_count(), 2);
    EXPECT_EQ(host->disc_mounted(), 0);
    EXPECT_STREQ(host->disc_path(2), "/nonexistent/two.cue");
    EXPECT_EQ(host->disc_insert(0), -1);
    EXPECT_EQ(host->disc_insert(3), -1);
    g.netplay = 1;
    EXPECT_EQ(host->disc_insert(2), 3);
    g.netplay = 0;
    EXPECT_EQ(host->disc_insert(2), 0);
    g_fake.open = 0;
    EXPECT_EQ(service(), "tolvane: in-game menu disc 2 -> 4\n");
    EXPECT_EQ(g_fake.open, 1);
    const PsxDiscTrayLogEntry* ring = nullptr;
    ASSERT_EQ(psx_disc_tray_log(&ring), 1u);
    EXPECT_EQ(ring[0].origin, kDiscTrayOriginMenu);
    EXPECT_EQ(ring[0].requested, 2);
    EXPECT_EQ(service(), "");  // taken once
}

TEST_F(MenuHost, ModRequestsApplyInOrderWithOneSave) {
    EXPECT_EQ(host->mod_set(nullptr, "f", nullptr, "true"), 0);
    EXPECT_EQ(host->mod_set("p", "f", nullptr, nullptr), 0);
    g.live_capable = 1;
    EXPECT_EQ(host->mod_set("p", "feat", nullptr, "True"), 0);  // a switch answers 0
    EXPECT_EQ(host->mod_set("p", "feat", "", "true"), 0);
    EXPECT_EQ(host->mod_set("p", "feat", "level", "3"), 1);       // an option: live capable
    service();
    EXPECT_EQ(g.log, (std::vector<std::string>{"enable p/feat=0", "enable p/feat=1", "option p/feat/level=3",
                                                "live p/feat/level=3", "save"}));
    g.log.clear();
    service();
    EXPECT_TRUE(g.log.empty());  // no save without requests
    // In netplay only host-only live options are taken.
    g.netplay = 1;
    EXPECT_EQ(host->mod_set("p", "feat", nullptr, "true"), 0);
    EXPECT_EQ(host->mod_set("p", "feat", "level", "4"), 0);
    g.host_only = 1;
    EXPECT_EQ(host->mod_set("p", "feat", nullptr, "true"), 0);
    EXPECT_EQ(host->mod_set("p", "feat", "level", "4"), 1);
    service();
    EXPECT_EQ(g.log, (std::vector<std::string>{"option p/feat/level=4", "live p/feat/level=4", "save"}));
}

TEST_F(MenuHost, OnlyTheLastVideoPostIsAppliedAndBindingsReload) {
    PsxHostVideoSettings a = current(), b = current();
    a.fullscreen = 1;
    b.fullscreen = 2;
    host->video_apply(&a);
    host->video_apply(&b);
    host->reload_bindings();
    service();
    ASSERT_EQ(g.applied.size(), 1u);
    EXPECT_EQ(g.applied[0].fullscreen, 2);
    EXPECT_EQ(g.log, std::vector<std::string>{"reload /opt/kestrova/bin/kestrova"});
    service();
    EXPECT_EQ(g.applied.size(), 1u);
    EXPECT_EQ(host->video_apply(nullptr), 0);
}

TEST_F(MenuHost, RestartBitsCompareWithBothBootAndRunningValues) {
    // The running renderer differs from the one the process started with.
    const int booted = boot.renderer, running = (boot.renderer + 1) % 3, other = (boot.renderer + 2) % 3;
    g_video_renderer = running;
    service();
    PsxHostVideoSettings c = current();
    ASSERT_EQ(c.renderer, running);
    c.renderer = booted;
    EXPECT_EQ(host->video_apply(&c), 0) << "back to the boot value";
    c.renderer = running;
    EXPECT_EQ(host->video_apply(&c), 0) << "what runs now";
    c.renderer = other;
    EXPECT_EQ(host->video_apply(&c), 0x01);
    EXPECT_EQ(mh_restart_bits(&c), 0x01);
    // A resolution this renderer cannot change live needs a restart.
    c = current();
    c.internal_resolution = 720;
    EXPECT_EQ(host->video_apply(&c) & 0x02, 0x02);
    c = current();
    c.render_thread = 1;
    EXPECT_EQ(host->video_apply(&c), 0x04);
    // Online: a fullscreen change stays positive, frame generation on top is after the match.
    g.netplay = 1;
    service();
    c = current();
    c.fullscreen = c.fullscreen ? 0 : 1;
    EXPECT_GE(host->video_apply(&c), 0);
    c.frame_generation = c.frame_generation ? 0 : 1;
    EXPECT_LT(host->video_apply(&c), 0);
    // The classification itself, and null records.
    PsxHostVideoSettings x = current(), y = x;
    y.fullscreen ^= 1;
    y.frame_generation ^= 1;
    y.supersample += 1000;
    y.scale += 1;
    y.present_thread ^= 1;
    EXPECT_EQ(psx_host_video_live_changes(&x, &y), 0xC1);
    EXPECT_EQ(psx_host_video_restart_bits(&x, &y), 0x06);
    EXPECT_EQ(psx_host_video_restart_bits_backend(&x, &y, 1), 0x06);
    y.scale = x.scale;
    EXPECT_EQ(psx_host_video_restart_bits_backend(&x, &y, 0), 0x06);
    EXPECT_EQ(psx_host_video_restart_bits_backend(&x, &y, 1), 0x04);
    EXPECT_EQ(psx_host_video_live_changes(nullptr, &y), 0);
    EXPECT_EQ(psx_host_video_restart_bits(&x, nullptr), 0);
    EXPECT_EQ(psx_host_video_restart_bits_backend(nullptr, nullptr, 0), 0);
}

TEST_F(MenuHost, LauncherRecordsForTheProvider) {
    VelmorLauncherCGameInfo info;
    std::memset(&info, 0x5A, sizeof info);
    host_menu_set_game_name("Kestrova");
    host->launcher_game_info(&info);
    EXPECT_STREQ(info.title, "Kestrova");
    EXPECT_STREQ(info.platform_tag, "psx");
    EXPECT_STREQ(info.platform_name, "PLAYSTATION");
    EXPECT_STREQ(info.media_noun, "Disc");
    EXPECT_STREQ(info.config_path, "/opt/kestrova/bin/config.ini");
    EXPECT_STREQ(info.binds_path, "/opt/kestrova/bin/keybinds.ini");
    EXPECT_EQ(info.max_players, 4);
    ASSERT_EQ(info.renderer_count, 2);
    EXPECT_STREQ(info.renderer_labels[0], "Software");
    EXPECT_STREQ(info.renderer_labels[1], "OpenGL");
    EXPECT_STREQ(info.renderer_labels[2], "Vulkan");
    // A title of 2 to 4 players carries the netplay table, with the slots
    // set at fill time.
    EXPECT_EQ(info.netplay_available, 1);
    EXPECT_EQ(info.netplay, &g_lnch_netplay_callbacks);
    EXPECT_NE(info.netplay->chat_send, nullptr);
    EXPECT_EQ(info.netplay->need_mods_count, nullptr);  // no content negotiation
    // The mod runtime's one provider table: every function slot but the
    // content preparation is served, the picker texts are the defaults
    // (null) and, without game.toml's rule, no concealment is enforced.
    ASSERT_NE(info.mods, nullptr);
    EXPECT_EQ(info.mods, TolvaneV4::mod_runtime_launcher_provider());
    void* slots[35];
    std::memcpy(slots, info.mods, sizeof slots);
    for (int i = 0; i < 35; ++i) {
        const bool served = (i >= 1 && i <= 21) || (i >= 24 && i <= 27) || i == 33;
        EXPECT_EQ(slots[i] != nullptr, served) << "slot " << i;
    }
    host->launcher_game_info(nullptr);

    VelmorLauncherCSettings s;
    std::memset(&s, 0, sizeof s);
    s.volume = 77;
    host->launcher_settings_get(&s);
    const PsxHostVideoSettings cur = current();
    EXPECT_EQ(s.fullscreen, cur.fullscreen);
    EXPECT_EQ(s.renderer_index, cur.renderer);
    EXPECT_EQ(s.volume, 77);  // other fields are left alone
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.pad_mode[i], 1) << i;
    EXPECT_EQ(s.pad_mode[4], 0);
    // Applying: fullscreen keeps the running mode or takes 1, toggles become 0/1.
    s.fullscreen = 5;
    s.render_thread = 9;
    s.frame_generation = 0;
    s.renderer_index = cur.renderer;
    EXPECT_EQ(host->launcher_settings_apply(&s), 0x04);
    EXPECT_EQ(host->launcher_settings_apply(nullptr), 0);
    service();
    ASSERT_EQ(g.applied.size(), 1u);
    EXPECT_EQ(g.applied[0].fullscreen, cur.fullscreen ? cur.fullscreen : 1);
    EXPECT_EQ(g.applied[0].render_thread, 1);
    EXPECT_EQ(g.applied[0].supersample, cur.supersample);
}

// The launcher's netplay views reach the mod runtime only for a netplay
// profile that follows the lobby; the title registers none.
std::vector<int> g_profile_lobby_views;
void profile_lobby_view(int in_netplay_views) { g_profile_lobby_views.push_back(in_netplay_views); }

TEST_F(MenuHost, LobbyViewForwarderOnlyForAProfileThatAsks) {
    VelmorLauncherCGameInfo info;
    host->launcher_game_info(&info);
    EXPECT_EQ(info.netplay_lobby_view, nullptr);  // nothing registered

    static PSXModNetplayProfile silent{};  // registered, but does not ask
    silent.id = "kestrova.silent";
    silent.version = "1";
    ASSERT_EQ(psx_mod_register_netplay_profile(&silent), 1);
    host->launcher_game_info(&info);
    EXPECT_EQ(info.netplay_lobby_view, nullptr);
    psx_mod_netplay_clear_for_test();

    static PSXModNetplayProfile asking{};
    asking.id = "kestrova.lobby";
    asking.version = "1";
    asking.lobby_view = profile_lobby_view;
    ASSERT_EQ(psx_mod_register_netplay_profile(&asking), 1);
    g_profile_lobby_views.clear();
    host->launcher_game_info(&info);
    ASSERT_NE(info.netplay_lobby_view, nullptr);
    info.netplay_lobby_view(1);
    EXPECT_TRUE(TolvaneV4::mod_runtime_netplay_lobby_view());
    info.netplay_lobby_view(0);
    EXPECT_FALSE(TolvaneV4::mod_runtime_netplay_lobby_view());
    info.netplay_lobby_view(7);  // any non-zero value is "entered"
    EXPECT_TRUE(TolvaneV4::mod_runtime_netplay_lobby_view());
    EXPECT_EQ(g_profile_lobby_views, (std::vector<int>{1, 0, 1}));
    TolvaneV4::mod_runtime_set_netplay_lobby_view(false);
    psx_mod_netplay_clear_for_test();
}

TEST_F(MenuHost, DebugFieldsTellTheState) {
    g_fake.open = 1;
    host->set_paused(1);
    service();
    host->reload_bindings();
    char buf[768];
    int n = psx_debug_menu_host_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, 768);
    std::string j = buf;
    for (const char* want : {"\"attached\":true", "\"provider\":\"fake-menu\"", "\"open\":true", "\"pause_held\":true",
                             "\"ui_capture\":true", "\"reload_bindings\":true", "\"mod_posts\":0"})
        EXPECT_NE(j.find(want), std::string::npos) << want << " in " << j;
}

}  // namespace
