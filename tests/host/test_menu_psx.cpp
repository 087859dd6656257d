// The built-in PlayStation menu provider against a fake host table: which
// titles it attaches to, the open toggles (F10, Ctrl+L, the Back and Left
// Stick chord), which events it takes from the game, the render-thread
// restart, the online pause refusal and the disc insert refused in netplay.
#include "runtime/host/host_menu_psx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/host/host_menu.h"
#include "runtime/ui/runtime_ui.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

struct FakeHost {
    int discs = 2, mounted = 1, netplay = 0, video_rc = 0, insert_rc = 0;
    std::vector<std::string> calls;
    PsxHostVideoSettings video{};
} g;

int h_set_paused(int p) {
    g.calls.push_back("pause " + std::to_string(p));
    return p && g.netplay ? 0 : 1;
}
int h_netplay() { return g.netplay; }
void h_video_get(PsxHostVideoSettings* v) { *v = g.video; }
int h_video_apply(const PsxHostVideoSettings* v) {
    g.calls.push_back("video render_thread=" + std::to_string(v->render_thread));
    return g.video_rc;
}
void h_exit(int kind) { g.calls.push_back("exit " + std::to_string(kind)); }
int h_disc_count() { return g.discs; }
int h_disc_mounted() { return g.mounted; }
int h_disc_insert(int disc) {
    g.calls.push_back("insert " + std::to_string(disc));
    return g.insert_rc;
}

PsxMenuHost host_table(int builtin) {
    PsxMenuHost h{};
    h.version = 1;
    h.set_paused = h_set_paused;
    h.netplay_active = h_netplay;
    h.video_get = h_video_get;
    h.video_apply = h_video_apply;
    h.request_exit = h_exit;
    h.disc_count = h_disc_count;
    h.disc_mounted = h_disc_mounted;
    h.disc_insert = h_disc_insert;
    h.builtin = builtin;
    return h;
}

sdl3::Event key(int32_t code, bool repeat = false, uint16_t mod = 0) {
    sdl3::Event e;
    e.type = sdl3::kEventKeyDown;
    e.key = code;
    e.repeat = repeat ? 1 : 0;
    e.mod = mod;
    return e;
}
sdl3::Event pad(int button, bool down) {
    sdl3::Event e;
    e.type = down ? sdl3::kEventGamepadButtonDown : sdl3::kEventGamepadButtonUp;
    e.button = button;
    return e;
}
constexpr int32_t kF10 = 0x40000000 | 67, kUp = 0x40000000 | 82;

class MenuPsx : public ::testing::Test {
protected:
    const PsxMenuProvider* p = velmor_ui_psx_menu_provider();
    PsxMenuHost host{};

    void SetUp() override {
        g = FakeHost{};
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->version, 1);
        EXPECT_STREQ(p->name, "velmor-ui");
        host = host_table(1);
    }
    void TearDown() override { p->detach(p->user); }
    void attach() { ASSERT_EQ(p->attach(p->user, nullptr, nullptr, &host), 1); }
    int send(const sdl3::Event& e) { return p->event(p->user, &e); }
    bool open() { return p->is_open(p->user) != 0; }
    VelmorRuntimeUi* ui() { return rui_psx::model(); }
};

TEST_F(MenuPsx, AttachesOnlyForMultiDiscTitles) {
    g.discs = 1;
    EXPECT_EQ(p->attach(p->user, nullptr, nullptr, &host), 0);
    EXPECT_EQ(rui_psx::model(), nullptr);
    PsxMenuHost bad = host_table(0);
    bad.version = 2;
    EXPECT_EQ(p->attach(p->user, nullptr, nullptr, &bad), 0);
    EXPECT_EQ(p->attach(p->user, nullptr, nullptr, nullptr), 0);
    // Registered by a host (not the built-in role) it also serves one disc:
    // the render thread is its only extra item.
    PsxMenuHost other = host_table(0);
    ASSERT_EQ(p->attach(p->user, nullptr, nullptr, &other), 1);
    ASSERT_NE(ui(), nullptr);
    EXPECT_EQ(ui()->desc.item_count, 6u);
    p->detach(p->user);
    // Two discs: the disc items join, the disc item ranges over them.
    g.discs = 2;
    attach();
    ASSERT_EQ(ui()->desc.item_count, 8u);
    EXPECT_STREQ(ui()->desc.items[6].key, "media.disc");
    EXPECT_EQ(ui()->desc.items[6].max, 2);
    EXPECT_STREQ(ui()->desc.title, "Game menu");
}

TEST_F(MenuPsx, HeldF10TogglesOnceAndCtrlLToggles) {
    attach();
    EXPECT_EQ(send(key(kF10)), 1);
    EXPECT_TRUE(open());
    EXPECT_STREQ(ui()->desc.subtitle, "Mounted: Disc 1");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(send(key(kF10, true)), 1);  // repeats: ignored keys of the open menu
    EXPECT_TRUE(open());
    EXPECT_EQ(send(key(kF10)), 1);
    EXPECT_FALSE(open());
    EXPECT_EQ(send(key(kF10, true)), 0);  // a repeat reaches the game while closed
    EXPECT_EQ(send(key('l', false, sdl3::kModLCtrl)), 1);
    EXPECT_TRUE(open());
    EXPECT_EQ(send(key('l')), 1);  // plain "l" is just a key of the open menu
    EXPECT_TRUE(open());
    EXPECT_EQ(send(key('l', false, sdl3::kModRCtrl)), 1);
    EXPECT_FALSE(open());
}

TEST_F(MenuPsx, BackAndLeftStickToggleOnceInEitherOrder) {
    attach();
    for (auto order : {std::vector<int>{4, 7}, std::vector<int>{7, 4}}) {
        const bool before = open();
        EXPECT_EQ(send(pad(order[0], true)), before ? 1 : 0);
        EXPECT_EQ(send(pad(order[1], true)), 1);
        EXPECT_NE(open(), before);
        // Releasing one and pressing it again toggles again.
        send(pad(order[1], false));
        EXPECT_EQ(send(pad(order[1], true)), 1);
        EXPECT_EQ(open(), before);
        send(pad(order[0], false));
        send(pad(order[1], false));
    }
}

TEST_F(MenuPsx, GameKeepsItsInputWhileClosed) {
    attach();
    sdl3::Event up_key = key(kUp), text;
    text.type = sdl3::kEventTextInput;
    sdl3::Event motion;
    motion.type = sdl3::kEventMouseMotion;
    const sdl3::Event events[] = {up_key, pad(0, true), pad(0, false), pad(11, true), text, motion};
    for (const auto& e : events) EXPECT_EQ(send(e), 0) << e.type;
    ASSERT_EQ(send(key(kF10)), 1);
    const struct {
        sdl3::Event e;
        int consumed;
    } open_cases[] = {{up_key, 1}, {pad(0, false), 1}, {pad(9, true), 1}, {text, 1}, {motion, 0}};
    for (const auto& c : open_cases) EXPECT_EQ(send(c.e), c.consumed) << c.e.type;
    // D-pad Down moves the section list, East backs out (closes at the list).
    const size_t section = ui()->section;
    send(pad(12, true));
    EXPECT_NE(ui()->section, section);
    send(pad(1, true));
    EXPECT_FALSE(open());
}

TEST_F(MenuPsx, RenderThreadAsksForARestartOnClose) {
    attach();
    ASSERT_EQ(send(key(kF10)), 1);
    EXPECT_EQ(g.calls, std::vector<std::string>{"pause 1"});
    ASSERT_EQ(velmor_runtime_ui_open_section(ui(), "Graphics"), 1);
    g.video_rc = 0x04;
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_STREQ(ui()->status, "Applies with a quick restart when you close the menu");
    // Switching it back (the host answers 0) clears the restart.
    g.video_rc = 0;
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    g.calls.clear();
    p->set_open(p->user, 0);
    EXPECT_EQ(g.calls, std::vector<std::string>{"pause 0"});
    // On again, then closed: the program relaunches.
    p->set_open(p->user, 1);
    velmor_runtime_ui_open_section(ui(), "Graphics");
    g.video_rc = 0x04;
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    g.calls.clear();
    ASSERT_EQ(send(key(kF10)), 1);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"pause 0", "exit 2"}));
    // A negative answer says the change applies after the match.
    p->set_open(p->user, 1);
    velmor_runtime_ui_open_section(ui(), "Graphics");
    g.video_rc = -1;
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_STREQ(ui()->status, "Applies after the match");
}

TEST_F(MenuPsx, OnlineTheGameKeepsRunningAndDiscChangesAreRefused) {
    attach();
    g.netplay = 1;
    g.insert_rc = 3;
    ASSERT_EQ(send(key(kF10)), 1);
    EXPECT_STREQ(ui()->status, "Online: the game keeps running");
    EXPECT_EQ(g.calls, std::vector<std::string>{"pause 1"});  // asked, refused
    g.calls.clear();
    p->set_open(p->user, 0);
    EXPECT_TRUE(g.calls.empty());  // nothing to release
    // The disc items are disabled online; an insert the host refuses says so.
    p->set_open(p->user, 1);
    ASSERT_EQ(velmor_runtime_ui_open_section(ui(), "Disc"), 1);
    const VelmorRuntimeUiItem* insert = &ui()->desc.items[7];
    ASSERT_STREQ(insert->key, "media.insert");
    EXPECT_EQ(velmor_runtime_ui_item_enabled(ui(), insert), 0);
    g.netplay = 0;
    ASSERT_EQ(velmor_runtime_ui_item_enabled(ui(), insert), 1);
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_DOWN, 1, 0);
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_STREQ(ui()->status, "Disc changes are unavailable in this game mode.");
    EXPECT_EQ(g.calls.back(), "insert 1");
    EXPECT_TRUE(open());
    // Disc 2 and an accepted insert close the menu.
    g.insert_rc = 0;
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_UP, 1, 0);
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_RIGHT, 1, 0);
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_DOWN, 1, 0);
    velmor_runtime_ui_handle_input(ui(), VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(g.calls.back(), "insert 2");
    EXPECT_FALSE(open());
}

}  // namespace
