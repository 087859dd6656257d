// Headless ImGui frames for the in-process screen tests: a context of its
// own with the launcher's "psx" theme, a PlayStation model, and frames drawn
// into one window whose recorded kit items (launcher_ui_test_items) show what
// the last frame drew. Fake pads stand in g_pads; they are cleared on exit.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_widgets.h"
#include "runtime/ui/launcher_theme.h"

// A headless frame over the model, recording the kit's items.
struct PanelFrames {
    ImGuiContext* ctx;
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> m{new LauncherModel};
    VelmorLauncherCGameInfo gi{};
    float dt = 1.0f / 60;  // seconds a frame adds to ImGui's clock
    float height = 800;
    PanelFrames() {
        ctx = ImGui::CreateContext();
        launcher_theme_by_name(&theme, "psx");
        g_th = &theme;
        ImGui::GetIO().Fonts->Build();
        launcher_ui_test_set(true);
        gi.title = "Panels";
        gi.platform_name = "PLAYSTATION";
        gi.platform_tag = "psx";
        gi.max_players = 2;
        g_pad_count = 0;
        s_player_tab = 0;
    }
    ~PanelFrames() {
        launcher_ui_test_set(false);
        g_th = nullptr;
        g_pad_count = 0;
        ImGui::DestroyContext(ctx);
    }
    void init() { launcher_model_init(m.get(), nullptr, &gi, nullptr); }
    // Draws n frames; the items of the last one are then the kit's.
    void draw(const std::function<void()>& body, int n = 2, float width = 900) {
        for (int i = 0; i < n; ++i) {
            launcher_ui_test_frame_begin();
            ImGuiIO& io = ImGui::GetIO();
            io.DisplaySize = ImVec2(width + 40, height);
            io.DeltaTime = dt;
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width + 40, height));
            ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
            ImGui::Render();
        }
        launcher_ui_test_frame_begin();
    }
    bool shown(const char* label) const { return launcher_ui_test_find(label) != nullptr; }
    // Presses and releases a mouse button (0 left, 1 right) at the centre of
    // the item recorded under the label, one frame each; false when no item
    // of that label was drawn.
    bool click(const std::string& label, const std::function<void()>& body, int button = 0, float width = 900) {
        const LauncherUiItem* it = launcher_ui_test_find(label.c_str());
        if (!it) return false;
        const ImVec2 at((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
        ImGuiIO& io = ImGui::GetIO();
        for (int phase = 0; phase < 3; ++phase) {
            io.MousePos = at;
            io.MouseDown[button] = phase == 1;
            draw(body, 1, width);
        }
        return true;
    }
    // The item whose label ends with the text (a "##" id), or null.
    const LauncherUiItem* find_suffix(const std::string& suffix) const {
        for (const LauncherUiItem& it : launcher_ui_test_items())
            if (it.label.size() >= suffix.size() && it.label.compare(it.label.size() - suffix.size(), suffix.size(), suffix) == 0)
                return &it;
        return nullptr;
    }
    int count_prefix(const std::string& prefix) const {
        int n = 0;
        for (const LauncherUiItem& it : launcher_ui_test_items())
            if (it.label.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
};


