// The controller configuration view and the assist tools: drawn in process
// on headless frames (dead-zone slider ranges, the typed fast-forward speed,
// shared keys, right-click clear, the saved note on ImGui's clock, the
// profile buttons of the PlayStation, SNES and N64 rows reaching their
// binding files, the controller column rule and the chord hint); and the
// frame loop's capture router end to end on the test's Xvfb, from SDL key,
// mouse and virtual-gamepad events to keybinds.ini, input.ini and
// config.ini.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/binds/psx_pad_sources.h"
#include "launcher/binds/snes_gamepad.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_widgets.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/launcher/launcher_test_files.h"
#include "tests/launcher/panel_frames.h"
#include "tests/launcher/ui_test_kit.h"

namespace fs = std::filesystem;

namespace {

using launcher_test::slurp;

constexpr const char* kGuid = "03000000de2800000112000001000000";

// A binding folder of the test's own, with the facade pointed at it.
struct Binds {
    std::string dir = launcher_test::make_dir("launcher_cfgview");
    std::string config = dir + "/config.ini", kb = dir + "/keybinds.ini", pads = dir + "/input.ini";
    void load(LauncherModel* m) { launcher_binds_load(m, config.c_str(), kb.c_str()); }
    ~Binds() {
        g_launcher_config_path = g_launcher_keybinds_path = nullptr;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The value of key in [section] of an INI text ("" when absent).
std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
    const size_t at = text.find("[" + section + "]");
    if (at == std::string::npos) return "";
    size_t pos = text.find('\n', at);
    while (pos != std::string::npos && pos + 1 < text.size()) {
        const size_t end = text.find('\n', pos + 1);
        const std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        if (!line.empty() && line[0] == '[') break;
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string k = line.substr(0, eq), v = line.substr(eq + 1);
            k.erase(k.find_last_not_of(" \t") + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            v.erase(v.find_last_not_of(" \t\r") + 1);
            if (k == key) return v;
        }
        pos = end;
    }
    return "";
}

// ---- The view in process --------------------------------------------------------------------

struct ViewFrames : PanelFrames {
    Binds b;
    ViewFrames() { height = 1500; }
    void view() {
        draw([&] { draw_controller_config_view(m.get(), &theme); });
    }
    std::function<void()> body() {
        return [this] { draw_controller_config_view(m.get(), &theme); };
    }
    // Player 1 on a saved gamepad (not plugged in).
    void gamepad_player(int deadzone) {
        launcher_model_set_source(m.get(), 0, 2, 0, "Old Pad", kGuid);
        m->settings.player_deadzone[0] = deadzone;
    }
    // A press at the slider's right end: its top value.
    void slide_to_end(const char* label) {
        const LauncherUiItem* it = launcher_ui_test_find(label);
        ASSERT_NE(it, nullptr) << label;
        ImGuiIO& io = ImGui::GetIO();
        for (int phase = 0; phase < 3; ++phase) {
            io.MousePos = ImVec2(it->x1 - 2, (it->y0 + it->y1) / 2);
            io.MouseDown[0] = phase == 1;
            draw(body(), 1);
        }
    }
};

TEST(ControllerView, DeadzoneSliderRangeFollowsTheValue) {
    struct Case {
        int start, top;
    } cases[] = {{70, 100}, {40, 50}};
    for (const Case& c : cases) {
        ViewFrames f;
        f.init();
        f.b.load(f.m.get());
        f.gamepad_player(c.start);
        f.view();
        ASSERT_TRUE(f.shown("Rename Gamepad"));
        f.slide_to_end("##dz");
        EXPECT_EQ(f.m->settings.player_deadzone[0], c.top) << c.start;
    }
}

TEST(ControllerView, FastForwardSectionTypedSpeedPresetsAndModes) {
    ViewFrames f;
    f.gi.fast_forward_min = 10;
    f.gi.fast_forward_max = 50;
    f.gi.fast_forward_scale = 10;
    f.init();
    f.b.load(f.m.get());
    f.m->settings.fast_forward_speed = 20;
    f.view();
    ASSERT_TRUE(f.shown("##ff_slider"));
    // "9.0" typed into Speed (the field selects its text when clicked) is held to 5.0x.
    // Into the text field at the item's left, clear of its step buttons.
    const LauncherUiItem* speed = launcher_ui_test_find("Speed");
    ASSERT_NE(speed, nullptr);
    for (int phase = 0; phase < 3; ++phase) {
        ImGui::GetIO().MousePos = ImVec2(speed->x0 + 12, (speed->y0 + speed->y1) / 2);
        ImGui::GetIO().MouseDown[0] = phase == 1;
        f.draw(f.body(), 1);
    }
    for (const char* ch = "9.0"; *ch; ++ch) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*ch));
        f.draw(f.body(), 1);
    }
    EXPECT_EQ(f.m->settings.fast_forward_speed, 50);
    // Bounds and rounding of the store itself; a value that is not finite changes nothing.
    controller_ff_store(f.m.get(), 0.2f);
    EXPECT_EQ(f.m->settings.fast_forward_speed, 10);
    controller_ff_store(f.m.get(), 2.26f);
    EXPECT_EQ(f.m->settings.fast_forward_speed, 23);
    controller_ff_store(f.m.get(), std::nanf(""));
    EXPECT_EQ(f.m->settings.fast_forward_speed, 23);
    f.draw([] {}, 1);  // Speed loses its focus
    f.view();
    ASSERT_TRUE(f.click("3x", f.body()));
    EXPECT_EQ(f.m->settings.fast_forward_speed, 30);

    // A scale of 1 has no section.
    f.gi.fast_forward_scale = 1;
    f.init();
    f.view();
    EXPECT_TRUE(f.shown("HOST SHORTCUTS"));
    EXPECT_FALSE(f.shown("##ff_slider"));
    EXPECT_FALSE(f.shown("FAST FORWARD"));
}

TEST(ControllerView, SharedKeysWarnAndRightClickClears) {
    ViewFrames f;
    f.init();
    f.b.load(f.m.get());
    // The defaults bind the arrows to both the d-pad and the left stick; Z
    // is Square's alone.
    f.view();
    const std::vector<int> up = psx_key_shared_with(f.m.get(), 0, 0, 0);
    ASSERT_EQ(up, std::vector<int>{16});
    EXPECT_TRUE(psx_key_shared_with(f.m.get(), 0, 7, 0).empty());
    EXPECT_TRUE(psx_key_shared_with(f.m.get(), 0, 7, 1).empty());  // unbound

    // Up's key is drawn in the warning colour, Square's is not.
    const ImU32 warn = th_col32(th_bad(f.theme));
    const auto coloured = [&](const LauncherUiItem* it) {
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == warn && v.pos.x >= it->x0 && v.pos.x <= it->x1 && v.pos.y >= it->y0 && v.pos.y <= it->y1)
                    return true;
        return false;
    };
    f.draw(f.body(), 1);
    const LauncherUiItem* up_key = f.find_suffix("##k0_0");
    const LauncherUiItem* square_key = f.find_suffix("##k7_0");
    ASSERT_NE(up_key, nullptr);
    ASSERT_NE(square_key, nullptr);
    EXPECT_EQ(up_key->label, "Up##k0_0");
    EXPECT_TRUE(coloured(up_key));
    EXPECT_FALSE(coloured(square_key));

    // Hovering gives the tooltip naming the other button.
    ImGui::GetIO().MousePos = ImVec2((up_key->x0 + up_key->x1) / 2, (up_key->y0 + up_key->y1) / 2);
    f.draw(f.body(), 2);
    EXPECT_TRUE(f.shown("Primary bind: Up\nAlso bound to: L-Stick Up\nClick to rebind (key or mouse button), "
                        "right-click to clear"));

    // A right click clears the slot, in the file too.
    ASSERT_TRUE(f.click("Z##k7_0", f.body(), 1));
    EXPECT_EQ(rui_psx_binds_get_slot(f.b.kb.c_str(), 0, 7, 0), 0u);
    EXPECT_EQ(ini_value(slurp(f.b.kb), "player1", "square"), "None");
    EXPECT_TRUE(f.find_suffix("##k7_0") && f.find_suffix("##k7_0")->label == "(unbound)##k7_0");
    // A left click starts that slot's capture.
    ASSERT_TRUE(f.click("(unbound)##k7_1", f.body()));
    EXPECT_TRUE(f.m->capture_active);
    EXPECT_EQ(f.m->capture_button, 7);
    EXPECT_EQ(f.m->capture_slot, 1);
    f.view();
    EXPECT_TRUE(f.shown("[ press... ]##k7_1"));
    EXPECT_TRUE(f.shown("Map an alternate key / mouse button to Square (Esc cancels, Backspace unbinds)"));
}

TEST(ControllerView, SavedNoteLastsTwoAndAHalfSeconds) {
    ViewFrames f;
    f.init();
    f.b.load(f.m.get());
    f.dt = 0.25f;
    f.view();
    ASSERT_TRUE(f.click("Save Profile", f.body()));
    EXPECT_FALSE(slurp(f.b.kb).empty());
    f.draw(f.body(), 1);  // 0.5 s after the press
    EXPECT_TRUE(f.shown("Input Profile Saved!"));
    f.draw(f.body(), 6);  // 2.0 s
    EXPECT_TRUE(f.shown("Input Profile Saved!"));
    f.draw(f.body(), 3);  // 2.75 s
    EXPECT_FALSE(f.shown("Input Profile Saved!"));
}

TEST(ControllerView, PlayStationGamepadRenameDeleteAndTheTable) {
    ViewFrames f;
    f.init();
    f.b.load(f.m.get());
    f.gamepad_player(20);
    f.view();
    EXPECT_TRUE(f.shown("GAMEPAD BINDINGS - PLAYER 1"));
    EXPECT_TRUE(f.shown("a##pad6"));  // Cross's default
    ASSERT_TRUE(f.click("a##pad6", f.body()));
    EXPECT_TRUE(f.m->capture_active && f.m->capture_pad);
    f.view();
    EXPECT_TRUE(f.shown("[ press a button... ]##pad6"));
    EXPECT_TRUE(f.shown("Map an input to Cross (Esc cancels, Backspace unbinds)"));
    launcher_model_cancel_capture(f.m.get());

    // Rename through the modal, then Delete.
    ASSERT_TRUE(f.click("Rename Gamepad", f.body()));
    f.view();
    ASSERT_TRUE(f.shown("##rename_pad"));
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < 8; ++i) {  // the field starts with the name and has the focus
        io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = true;
        f.draw(f.body(), 1);
        io.KeysDown[io.KeyMap[ImGuiKey_Backspace]] = false;
        f.draw(f.body(), 1);
    }
    for (const char* ch = "Arcade"; *ch; ++ch) {
        io.AddInputCharacter(static_cast<unsigned>(*ch));
        f.draw(f.body(), 1);
    }
    ASSERT_TRUE(f.click("OK", f.body()));
    char name[64];
    rui_psx_pad_binds_name(f.b.pads.c_str(), kGuid, name, sizeof name);
    EXPECT_STREQ(name, "Arcade");
    EXPECT_TRUE(rui_psx_pad_binds_name_is_custom(f.b.pads.c_str(), kGuid));
    f.view();
    ASSERT_TRUE(f.click("Delete Gamepad", f.body()));
    EXPECT_EQ(f.m->settings.player_source[0], 1);
    EXPECT_EQ(slurp(f.b.pads).find(std::string("[mapping.") + kGuid + "]"), std::string::npos);
    f.view();
    EXPECT_TRUE(f.shown("KEYBOARD BINDINGS - PLAYER 1"));
}

// The other consoles' profile buttons, on a model set to their rows.
TEST(ControllerView, SnesAndN64ProfileButtonsReachTheirStores) {
    {
        ViewFrames f;
        f.init();
        f.m->profile = &kSystemProfileSnes;
        f.b.load(f.m.get());
        launcher_model_set_source(f.m.get(), 0, 2, 0, "Pad", kGuid);
        f.view();
        EXPECT_TRUE(f.shown("INPUT BINDINGS - PLAYER 1"));
        ASSERT_TRUE(f.click("Save Profile", f.body()));
        char out[64];
        EXPECT_TRUE(snes_profile_get(kGuid, "Controls", out, sizeof out));
        f.view();
        EXPECT_TRUE(f.shown("Input Profile Saved!"));
        ASSERT_TRUE(f.click("Rename", f.body()));
        f.view();
        ASSERT_TRUE(f.shown("##snes_rename_pad"));
        ASSERT_TRUE(f.click("OK", f.body()));  // the field held the pad's name
        EXPECT_TRUE(snes_profile_get(kGuid, "Name", out, sizeof out));
        EXPECT_STREQ(out, "Pad");
        ASSERT_TRUE(f.click("Delete Profile", f.body()));
        EXPECT_FALSE(launcher_binds_snes_profile_exists(f.m.get(), 1));
    }
    {
        ViewFrames f;
        f.gi.max_players = 4;
        f.init();
        f.m->profile = &kSystemProfileN64;
        f.b.load(f.m.get());
        launcher_model_set_source(f.m.get(), 0, 2, 0, "N64 Pad", kGuid);
        f.view();
        ASSERT_TRUE(f.click("Save Profile", f.body()));
        const std::string pads = launcher_binds_n64_pad_path();
        char name[64];
        rui_n64_pad_binds_name(pads.c_str(), kGuid, name, sizeof name);
        EXPECT_STREQ(name, "N64 Pad");
        ASSERT_TRUE(f.click("Rename Gamepad", f.body()));
        f.view();
        ASSERT_TRUE(f.shown("##n64_rename_pad"));
        ASSERT_TRUE(f.click("Cancel", f.body()));
        ASSERT_TRUE(f.click("Delete Gamepad", f.body()));
        EXPECT_EQ(rui_n64_pad_binds_known_count(pads.c_str()), 0);
    }
}

// The other consoles' table walks every button with Auto Map: one capture a
// button, on to the next once the capture ends, until the last.
TEST(ControllerView, OtherConsolesAutoMapWalksEveryButton) {
    ViewFrames f;
    f.init();
    f.m->profile = &kSystemProfileSnes;
    f.b.load(f.m.get());
    launcher_model_set_source(f.m.get(), 0, 1, 0, nullptr, nullptr);
    f.view();
    EXPECT_TRUE(f.shown("KEYBOARD BINDINGS - PLAYER 1"));
    const int count = launcher_model_active_button_count(f.m.get(), 0);
    ASSERT_EQ(count, 12);
    ASSERT_TRUE(f.click("Auto Map All", f.body()));
    for (int b = 0; b < count; ++b) {
        ASSERT_TRUE(f.m->capture_active) << b;
        EXPECT_EQ(f.m->capture_button, b);
        EXPECT_FALSE(f.m->capture_pad);
        const std::string want = "Auto Map " + std::to_string(b + 1) + "/12 - press " +
                                 kSystemProfileSnes.pad_buttons[b].name;
        EXPECT_TRUE(f.shown(want.c_str())) << want;
        launcher_model_set_captured_key(f.m.get(), 4 + b);  // what the frame loop does with a key
        launcher_model_cancel_capture(f.m.get());
        f.view();
    }
    EXPECT_FALSE(f.m->capture_active);
    EXPECT_TRUE(f.shown("Auto Map All"));
    // "Cancel Auto Map" stops the walk at once.
    ASSERT_TRUE(f.click("Auto Map All", f.body()));
    f.view();
    ASSERT_TRUE(f.click("Cancel Auto Map", f.body()));
    EXPECT_FALSE(f.m->capture_active);
    f.view();
    EXPECT_FALSE(f.m->capture_active);
}

// ---- Assist tools ----------------------------------------------------------------------------

const char* const kAssistLabels[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

void set_pad(int i, unsigned instance, const char* name, const char* guid) {
    g_pads[i] = LauncherPadInfo{};
    g_pads[i].instance_id = instance;
    std::snprintf(g_pads[i].name, sizeof g_pads[i].name, "%s", name);
    std::snprintf(g_pads[i].guid, sizeof g_pads[i].guid, "%s", guid);
}

TEST(AssistTools, ControllerColumnRuleAndTheChordHint) {
    PanelFrames f;
    f.gi.assist_labels = kAssistLabels;
    f.gi.assist_count = 4;
    f.init();
    const auto page = [&] { draw_assist_tools(f.m.get(), &f.theme, 900); };
    // Keyboard player 1.
    f.draw(page);
    EXPECT_FALSE(assist_pad_column_available(f.m.get()));
    EXPECT_TRUE(f.shown("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    EXPECT_FALSE(f.find_suffix("##pad"));
    EXPECT_TRUE(f.shown("(unbound)##key"));
    // A gamepad that is not plugged in, then plugged in (by id, then by instance).
    launcher_model_set_source(f.m.get(), 0, 2, 0, "Pad", kGuid);
    f.draw(page);
    EXPECT_TRUE(f.shown("Controller shortcuts hidden: Player 1's gamepad is not connected."));
    set_pad(0, 9, "Pad", kGuid);
    g_pad_count = 1;
    f.draw(page);
    EXPECT_TRUE(assist_pad_column_available(f.m.get()));
    EXPECT_TRUE(f.find_suffix("##pad"));
    std::snprintf(f.m->settings.gamepad_id[0], 40, "other");
    f.m->gamepad_instance[0] = 9;
    EXPECT_TRUE(assist_pad_column_available(f.m.get()));
    f.m->gamepad_instance[0] = 0;
    EXPECT_FALSE(assist_pad_column_available(f.m.get()));
    launcher_model_set_source(f.m.get(), 0, 2, 9, "Pad", kGuid);

    // The hint only once a shortcut has a single button; chords need no Select.
    const char* hint = "Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                       "without Select.";
    f.m->settings.assist_pad_binds[0] = 1000 + (1 << 7) + (1 << 8);
    f.draw(page);
    EXPECT_FALSE(f.shown(hint));
    EXPECT_TRUE(f.shown("l3 + r3##pad"));
    f.m->settings.assist_pad_binds[2] = 1 + 10;  // right shoulder
    f.draw(page);
    EXPECT_TRUE(f.shown(hint));
    EXPECT_TRUE(f.shown("select + r1##pad"));
    // A click starts the controller capture of that shortcut.
    ASSERT_TRUE(f.click("select + r1##pad", page));
    EXPECT_TRUE(f.m->capture_active && f.m->capture_assist && f.m->capture_pad);
    EXPECT_EQ(f.m->capture_button, 2);
    f.draw(page);
    EXPECT_TRUE(f.shown("[ press a button... ]##pad"));
    EXPECT_TRUE(f.shown("Listening... (Esc cancels, Backspace unbinds)"));
    launcher_model_cancel_capture(f.m.get());

    // Another console always has the column.
    f.m->profile = &kSystemProfileSnes;
    launcher_model_set_source(f.m.get(), 0, 1, 0, nullptr, nullptr);
    g_pad_count = 0;
    EXPECT_TRUE(assist_pad_column_available(f.m.get()));
    EXPECT_TRUE(assist_pad_column_available(nullptr));
    f.draw(page);
    EXPECT_TRUE(f.find_suffix("##pad"));
    EXPECT_FALSE(f.shown(hint));  // the hint is the PlayStation's

    // The switch renames the section and its reset.
    f.m->profile = &kSystemProfilePsx;
    f.draw(page);
    EXPECT_TRUE(f.shown("HOST SHORTCUTS"));
    ASSERT_TRUE(f.click("Enable Assist Tools / Cheats", page));
    EXPECT_TRUE(f.shown("ASSIST CONTROLS"));
    EXPECT_TRUE(f.shown("Reset Assist Controls"));
}

// ---- The capture router through the frame loop -----------------------------------------------

// The router's run: the real frame loop on the test's Xvfb, the PlayStation
// model on a binding folder of its own, the view on the (light) credits page
// so that nothing under the pushed input reacts to it.
struct RouterRun {
    UiDriver d;
    Binds b;
    bool open() {
        if (ui_test_display().display.empty()) return false;
        // The test's window is hidden and never has the focus, and SDL drops
        // gamepad events of an unfocused program unless told otherwise.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        d.info.assist_labels = kAssistLabels;
        d.info.assist_count = 4;
        if (!d.open()) return false;
        b.load(d.model.get());
        d.model->view = kLauncherViewCredits;
        return true;
    }
    static void key(UiDriver& u, int scancode, bool repeat = false) {
        sdl3::Event e;
        e.type = sdl3::kEventKeyDown;
        e.window_id = sdl3::GetWindowID(u.platform.window);
        e.scancode = scancode;
        e.key = sdl3::GetKeyFromScancode(scancode);
        e.down = 1;
        e.repeat = repeat ? 1 : 0;
        sdl3::PushEvent(e);
    }
    static void mouse_button(UiDriver& u, int button) {
        sdl3::Event e;
        e.type = sdl3::kEventMouseButtonDown;
        e.window_id = sdl3::GetWindowID(u.platform.window);
        e.button = button;
        e.x = e.y = 5;
        sdl3::PushEvent(e);
    }
    static void axis(int which, int a, int value) {
        sdl3::Event e;
        e.type = sdl3::kEventGamepadAxis;
        e.which = which;
        e.axis = a;
        e.axis_value = value;
        sdl3::PushEvent(e);
    }
    // Runs fn, then waits until the capture of every kind has ended.
    void then_until_idle(std::function<void(UiDriver&)> fn) {
        d.then(std::move(fn));
        d.wait_until([](UiDriver& u) {
            const LauncherModel* m = u.model.get();
            return !m->capture_active && !m->hotkey_capture_active && !m->camera_capture_active;
        });
    }
};

constexpr int kBackspace = 42, kKeyA = 4;

TEST(CaptureRouter, KeysAndMouseButtonsEndInKeybindsAndConfig) {
    RouterRun r;
    ASSERT_TRUE(r.open()) << ui_test_display().why;
    // Escape cancels a key, a hotkey and a camera capture, binding nothing.
    r.then_until_idle([](UiDriver& u) {
        launcher_model_begin_capture(u.model.get(), 6);
        RouterRun::key(u, sdl3::kScancodeEscape);
    });
    r.then_until_idle([](UiDriver& u) {
        launcher_model_begin_hk_capture(u.model.get(), 4);
        RouterRun::key(u, sdl3::kScancodeEscape);
    });
    r.then_until_idle([](UiDriver& u) {
        launcher_model_begin_camera_capture(u.model.get(), 1);
        RouterRun::key(u, sdl3::kScancodeEscape);
    });
    // Backspace stores key 0 and "None" and ends the capture; a repeated
    // Backspace clears nothing.
    r.d.then([](UiDriver& u) {
        launcher_model_begin_capture_slot(u.model.get(), 5, 0);
        RouterRun::key(u, kBackspace, true);
    });
    r.d.then([](UiDriver& u) { EXPECT_TRUE(u.model->capture_active); });
    r.then_until_idle([](UiDriver& u) { RouterRun::key(u, kBackspace); });
    r.then_until_idle([](UiDriver& u) {
        launcher_model_begin_hk_capture(u.model.get(), 0);
        RouterRun::key(u, kBackspace);
    });
    // Map All for a keyboard player: a key binds Up and moves on to Down.
    r.d.then([](UiDriver& u) {
        launcher_model_begin_map_all(u.model.get());
        RouterRun::key(u, kKeyA);
    });
    r.d.wait_until([](UiDriver& u) { return u.model->map_all_step == 1; });
    r.then_until_idle([](UiDriver& u) {
        EXPECT_TRUE(u.model->map_all_active);
        EXPECT_EQ(u.model->capture_button, 1);
        RouterRun::key(u, sdl3::kScancodeEscape);
    });
    // Mouse button 3 in Square's alternate slot.
    r.then_until_idle([](UiDriver& u) {
        launcher_model_begin_capture_slot(u.model.get(), 7, 1);
        RouterRun::mouse_button(u, 3);
    });
    r.d.quit();
    EXPECT_EQ(r.d.run(), kLauncherExitQuit);
    ASSERT_EQ(r.d.failure, "");

    const std::string kb = slurp(r.b.kb);
    EXPECT_EQ(ini_value(kb, "player1", "cross"), "X") << kb;  // Escape bound nothing
    EXPECT_EQ(ini_value(kb, "player1", "circle"), "None") << kb;
    EXPECT_EQ(ini_value(kb, "player1", "up"), "A") << kb;
    EXPECT_EQ(ini_value(kb, "player1", "down"), "Down") << kb;
    EXPECT_EQ(ini_value(kb, "player1", "square"), "Z, Mouse3") << kb;
    EXPECT_EQ(rui_psx_binds_get_slot(r.b.kb.c_str(), 0, 7, 1), 515u);
    const std::string config = slurp(r.b.config);
    EXPECT_EQ(ini_value(config, "KeyMap", "Fullscreen"), "None") << config;
    EXPECT_EQ(ini_value(config, "KeyMap", "Turbo"), "") << config;  // the cancelled hotkey
    EXPECT_STREQ(r.d.model->hotkey_label[4], "Tab");
}

// Two virtual gamepads: the player's own and another one.
struct VirtualPads {
    sdl3::JoystickID a = 0, b = 0;
    VirtualPads() {
        a = sdl3::AttachVirtualGamepad("Router Pad A");
        b = sdl3::AttachVirtualGamepad("Router Pad B");
    }
    ~VirtualPads() {
        launcher_input_shutdown();
        if (a) sdl3::DetachVirtualJoystick(a);
        if (b) sdl3::DetachVirtualJoystick(b);
    }
};

TEST(CaptureRouter, GamepadButtonsAxesOwnPadReleaseWaitAndAssistChords) {
    RouterRun r;
    ASSERT_TRUE(r.open()) << ui_test_display().why;
    VirtualPads v;
    ASSERT_TRUE(v.a && v.b) << sdl3::GetError();
    // The pads as the frame loop polls them; player 1 on pad A by its GUID.
    struct Ids {
        int own = 0, other = 0;
        std::string guid;
    };
    auto ids = std::make_shared<Ids>();
    r.d.wait_until([](UiDriver&) { return g_pad_count == 2; });
    r.d.then([ids, &v](UiDriver& u) {
        for (int i = 0; i < g_pad_count; ++i)
            if (!std::strcmp(g_pads[i].name, "Router Pad A")) ids->guid = g_pads[i].guid;
        ASSERT_FALSE(ids->guid.empty());
        launcher_model_set_source(u.model.get(), 0, 2, 0, "Router Pad A", ids->guid.c_str());
    });
    r.d.wait_until([](UiDriver& u) { return u.model->gamepad_instance[0] > 0; });
    r.d.then([ids, &v](UiDriver& u) {
        // Pads of one GUID serve the first of them: that one is the player's.
        ids->own = u.model->gamepad_instance[0];
        ids->other = ids->own == v.a ? v.b : v.a;
    });
    const auto press = [ids](bool own, int button, bool down) {
        return [ids, own, button, down](UiDriver&) {
            sdl3::SetJoystickVirtualButton(own ? ids->own : ids->other, button, down);
        };
    };
    const auto idle = [](UiDriver& u) { return !u.model->capture_active; };

    // Up takes only the d-pad's up: A is refused, dpup binds.
    r.d.then([](UiDriver& u) { launcher_model_begin_pad_capture(u.model.get(), 0); });
    r.d.then(press(true, 0, true));
    r.d.then(press(true, 0, false));
    r.d.then([](UiDriver& u) { EXPECT_TRUE(u.model->capture_active); });
    r.d.then(press(true, 11, true));
    r.d.wait_until(idle);
    r.d.then(press(true, 11, false));
    // Cross: the other pad's Y is ignored, the own pad's B binds.
    r.d.then([](UiDriver& u) { launcher_model_begin_pad_capture(u.model.get(), 6); });
    r.d.then(press(false, 3, true));
    r.d.then(press(false, 3, false));
    r.d.then([](UiDriver& u) { EXPECT_TRUE(u.model->capture_active); });
    r.d.then(press(true, 1, true));
    r.d.wait_until(idle);
    r.d.then(press(true, 1, false));
    // L-Stick Up: a trigger and 19999 bind nothing, -20000 binds the
    // negative side; L-Stick Down takes +20000.
    r.d.then([ids](UiDriver& u) {
        launcher_model_begin_pad_capture(u.model.get(), 16);
        RouterRun::axis(ids->own, 4, 30000);
        RouterRun::axis(ids->own, 1, -19999);
        RouterRun::axis(ids->own, 1, 19999);
    });
    r.d.then([ids](UiDriver& u) {
        EXPECT_TRUE(u.model->capture_active);
        RouterRun::axis(ids->own, 1, -20000);
    });
    r.d.wait_until(idle);
    r.d.then([ids](UiDriver& u) {
        launcher_model_begin_pad_capture(u.model.get(), 17);
        RouterRun::axis(ids->own, 1, 20000);
    });
    r.d.wait_until(idle);
    // L2 refuses a stick axis and takes the trigger.
    r.d.then([ids](UiDriver& u) {
        launcher_model_begin_pad_capture(u.model.get(), 9);
        RouterRun::axis(ids->own, 0, 30000);
    });
    r.d.then([ids](UiDriver& u) {
        EXPECT_TRUE(u.model->capture_active);
        RouterRun::axis(ids->own, 5, 30000);
    });
    r.d.wait_until(idle);
    // Backspace stores "no button" on R2.
    r.d.then([](UiDriver& u) {
        launcher_model_begin_pad_capture(u.model.get(), 11);
        RouterRun::key(u, kBackspace);
    });
    r.d.wait_until(idle);
    // Square, waiting for release while the own pad holds X: the other pad
    // at rest does not end the wait, the own pad's release does, then Y binds.
    r.d.then([ids](UiDriver& u) {
        launcher_model_begin_pad_capture(u.model.get(), 7);
        u.model->map_all_wait_release = true;
        sdl3::SetJoystickVirtualButton(ids->own, 2, true);
    });
    r.d.then(press(false, 0, true));
    r.d.then(press(false, 0, false));
    r.d.then([](UiDriver& u) {
        EXPECT_TRUE(u.model->map_all_wait_release);
        EXPECT_TRUE(u.model->capture_active);
    });
    r.d.then(press(true, 2, false));
    r.d.wait_until([](UiDriver& u) { return !u.model->map_all_wait_release; });
    r.d.then([](UiDriver& u) { EXPECT_TRUE(u.model->capture_active); });
    r.d.then(press(true, 3, true));
    r.d.wait_until(idle);
    r.d.then(press(true, 3, false));
    // Assist chords: two held buttons give 1000 + their mask; Select is refused.
    r.d.then([ids](UiDriver& u) {
        launcher_model_begin_assist_capture(u.model.get(), 0, 1);
        sdl3::SetJoystickVirtualButton(ids->own, 7, true);
        sdl3::SetJoystickVirtualButton(ids->own, 8, true);
    });
    r.d.wait_until(idle);
    r.d.then([ids](UiDriver&) {
        sdl3::SetJoystickVirtualButton(ids->own, 7, false);
        sdl3::SetJoystickVirtualButton(ids->own, 8, false);
    });
    r.d.then([](UiDriver& u) { launcher_model_begin_assist_capture(u.model.get(), 1, 1); });
    r.d.then(press(true, sdl3::kButtonBack, true));
    r.d.then(press(true, sdl3::kButtonBack, false));
    r.d.then([](UiDriver& u) { EXPECT_TRUE(u.model->capture_active); });
    r.d.then(press(true, sdl3::kButtonStart, true));
    r.d.wait_until(idle);
    r.d.then(press(true, sdl3::kButtonStart, false));
    r.d.quit();
    EXPECT_EQ(r.d.run(), kLauncherExitQuit);
    ASSERT_EQ(r.d.failure, "");

    const std::string pads = slurp(r.b.pads);
    const std::string block = "mapping." + ids->guid;
    EXPECT_EQ(ini_value(pads, block, "up"), "dpup") << pads;
    EXPECT_EQ(ini_value(pads, block, "cross"), "b") << pads;
    EXPECT_EQ(ini_value(pads, block, "ls_up"), "lefty-") << pads;
    EXPECT_EQ(ini_value(pads, block, "ls_down"), "lefty+") << pads;
    EXPECT_EQ(ini_value(pads, block, "l2"), "righttrigger+") << pads;
    EXPECT_EQ(ini_value(pads, block, "r2"), "none") << pads;
    EXPECT_EQ(ini_value(pads, block, "square"), "y") << pads;
    EXPECT_EQ(r.d.model->settings.assist_pad_binds[0], 1000 + (1 << 7) + (1 << 8));
    EXPECT_EQ(r.d.model->settings.assist_pad_binds[1], sdl3::kButtonStart + 1);
}

// A player whose saved gamepad is not plugged in takes the first pad that
// answers: its input lands in that player's profile.
TEST(CaptureRouter, APlayerWithoutAPadTakesTheFirstThatAnswers) {
    RouterRun r;
    ASSERT_TRUE(r.open()) << ui_test_display().why;
    VirtualPads v;
    ASSERT_TRUE(v.a && v.b) << sdl3::GetError();
    r.d.wait_until([](UiDriver&) { return g_pad_count == 2; });
    r.d.then([](UiDriver& u) {
        launcher_model_set_source(u.model.get(), 0, 2, 0, "Away Pad", "guid-away");
        launcher_model_begin_pad_capture(u.model.get(), 8);
    });
    const sdl3::JoystickID pad = v.b;
    r.d.then([pad](UiDriver& u) {
        EXPECT_EQ(u.model->gamepad_instance[0], 0);
        sdl3::SetJoystickVirtualButton(pad, 9, true);
    });
    r.d.wait_until([](UiDriver& u) { return !u.model->capture_active; });
    r.d.then([pad](UiDriver&) { sdl3::SetJoystickVirtualButton(pad, 9, false); });
    r.d.quit();
    EXPECT_EQ(r.d.run(), kLauncherExitQuit);
    ASSERT_EQ(r.d.failure, "");
    EXPECT_EQ(ini_value(slurp(r.b.pads), "mapping.guid-away", "l1"), "leftshoulder") << slurp(r.b.pads);
}

}  // namespace
