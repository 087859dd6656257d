// The UI test kit for in-process launcher tests: the real frame loop
// (launcher_backend_run) on a hidden window of the test's own Xvfb, driven
// by a list of steps that the loop's frame hook runs, one step per frame.
// The widget kit records each item's label and rectangle of the last frame;
// a click pushes SDL mouse motion, press and release at the centre of the
// item found by its label, each in its own frame; a wait steps frames until
// the model changes as asked, or the frame limit fails the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/launcher_theme.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/xvfb_display.h"

// The host's disc check of the launcher tests: any disc is an identified,
// accepted, netplay-ready copy.
inline int accept_disc(const char*, VelmorLauncherCDiscVerify* out) {
    std::strcpy(out->serial, "SLUS-00001");
    out->identified = 1;
    out->status = 1;
    out->netplay_ok = 1;
    std::strcpy(out->fingerprint, "fp");
    return 1;
}

// One Xvfb for the whole test program; the window is hidden on it.
inline const Xvfb& ui_test_display() {
    static Xvfb x;
    if (!x.display.empty()) {
        setenv("DISPLAY", x.display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // A script that only waits keeps the window hidden (LNG_TEST_HIDDEN).
        setenv("LNG_SCRIPT", "wait:1000000;quit", 1);
        setenv("LNG_TEST_HIDDEN", "1", 1);
        unsetenv("LNG_SMOKE_FRAMES");
        unsetenv("LNG_FORCE_SCALE");
    }
    return x;
}

class UiDriver {
public:
    using Step = std::function<bool(UiDriver&)>;  // true: done, on to the next step
    LauncherPlatform platform{};
    std::unique_ptr<LauncherModel> model{new LauncherModel};
    VelmorLauncherCSettings settings{};
    VelmorLauncherCGameInfo info{};
    LauncherTheme theme{};
    std::vector<Step> steps;
    std::string failure;
    int frame_limit = 400;
    int frames = 0;

    UiDriver() {
        info.title = "UI Test";
        info.platform_name = "PLAYSTATION";
        info.platform_tag = "psx";
        info.max_players = 2;
        launcher_theme_by_name(&theme, "psx");
    }
    // Opens the window at the size and initialises the model.
    bool open(int w = 1280, int h = 720) {
        if (!launcher_platform_open(&platform, "launcher ui test", w, h)) return false;
        sdl3::SetWindowSize(platform.window, w, h);
        launcher_platform_refresh_metrics(&platform);
        launcher_model_init(model.get(), &settings, &info, nullptr);
        return true;
    }
    ~UiDriver() {
        launcher_ui_test_set_frame_hook(nullptr, nullptr);
        launcher_ui_test_set(false);
        if (platform.window) launcher_platform_close(&platform);
    }

    // Runs the frame loop over the steps; the action it returned.
    int run() {
        launcher_ui_test_set(true);
        launcher_ui_test_set_frame_hook(&UiDriver::hook, this);
        const int action = launcher_backend_run(&platform, model.get(), &theme);
        launcher_ui_test_set_frame_hook(nullptr, nullptr);
        if (!failure.empty()) ADD_FAILURE() << failure;
        return action;
    }

    // ---- Steps ---------------------------------------------------------------------------
    void then(std::function<void(UiDriver&)> fn) {
        steps.push_back([fn](UiDriver& d) {
            fn(d);
            return true;
        });
    }
    void wait_until(std::function<bool(UiDriver&)> pred) { steps.push_back(std::move(pred)); }
    void wait_item(const std::string& label) {
        steps.push_back([label](UiDriver&) { return launcher_ui_test_find(label.c_str()) != nullptr; });
    }
    void wait_frames(int n) {
        auto left = std::make_shared<int>(n);
        steps.push_back([left](UiDriver&) { return --*left <= 0; });
    }
    void click(const std::string& label) {
        auto phase = std::make_shared<int>(0);
        auto at = std::make_shared<std::pair<float, float>>();
        steps.push_back([label, phase, at](UiDriver& d) {
            if (*phase == 0) {
                const LauncherUiItem* it = launcher_ui_test_find(label.c_str());
                if (!it) return false;
                *at = {(it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2};
                d.push_mouse(sdl3::kEventMouseMotion, at->first, at->second);
            } else if (*phase == 1) {
                d.push_mouse(sdl3::kEventMouseButtonDown, at->first, at->second);
            } else {
                d.push_mouse(sdl3::kEventMouseButtonUp, at->first, at->second);
                return true;
            }
            ++*phase;
            return false;
        });
    }
    void quit() {
        then([](UiDriver& d) { d.platform.quit_requested = 1; });
    }

    void push_mouse(uint32_t type, float x, float y) {
        sdl3::Event e;
        e.type = type;
        e.window_id = sdl3::GetWindowID(platform.window);
        e.x = x;
        e.y = y;
        e.button = 1;
        sdl3::PushEvent(e);
    }
    void push_quit() {
        sdl3::Event e;
        e.type = sdl3::kEventQuit;
        sdl3::PushEvent(e);
    }

private:
    size_t at_ = 0;
    int in_step_ = 0;
    static void hook(LauncherPlatform*, LauncherModel*, void* user) {
        UiDriver& d = *static_cast<UiDriver*>(user);
        ++d.frames;
        if (d.at_ >= d.steps.size()) return;
        if (d.steps[d.at_](d)) {
            ++d.at_;
            d.in_step_ = 0;
        } else if (++d.in_step_ > d.frame_limit) {
            d.failure = "step " + std::to_string(d.at_) + " did not finish within " + std::to_string(d.frame_limit) +
                        " frames";
            d.at_ = d.steps.size();
            d.platform.quit_requested = 1;
        }
    }
};
