// The ImGui menu renderer on ImGui frames that need no graphics back end:
// a context with its display size, the built-in font's atlas and a frame
// time; the result is read from ImGui's windows (position, size, children)
// and from the draw data (glyph quads found by their atlas coordinates,
// filled rectangles by their colour). Mouse clicks are a hover frame, a
// press frame and a release frame.
#include "runtime/ui/runtime_ui_imgui.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ui/launcher_theme.h"
#include "runtime/ui/runtime_ui.h"

namespace {

constexpr int kEnterIndex = 40, kEscapeIndex = 41;

// Host side of the model: a value per item and one text.
struct Host {
    int values[8] = {3, 1, 0, 0, 0, 0, 0, 0};
    std::string text = "old";
    int set_texts = 0;
};
Host g_host;

int index_of(const VelmorRuntimeUiItem* it) { return it->key[0] - 'a'; }
int get_value(void*, const VelmorRuntimeUiItem* it, int* v) { return *v = g_host.values[index_of(it)], 1; }
int set_value(void*, const VelmorRuntimeUiItem* it, int v) { return g_host.values[index_of(it)] = v, 1; }
int enabled(void*, const VelmorRuntimeUiItem* it) { return std::strcmp(it->key, "b") != 0; }
int get_text(void*, const VelmorRuntimeUiItem*, char* buf, size_t size) {
    std::snprintf(buf, size, "%s", g_host.text.c_str());
    return 1;
}
int set_text(void*, const VelmorRuntimeUiItem*, const char* text) {
    g_host.text = text;
    ++g_host.set_texts;
    return 1;
}
int action(void*, const VelmorRuntimeUiItem*) { return 1; }

// Section "Audio": a range "Volume" (a) and a disabled range "Qzx" (b);
// section "Player": a text item "Name" (c); section "System": an action (d).
const VelmorRuntimeUiItem kItems[] = {
    {"a", "Audio", "Volume", nullptr, VELMOR_RUNTIME_UI_RANGE, 0, 10, 1, nullptr, 0, nullptr},
    {"b", "Audio", "Qzx", nullptr, VELMOR_RUNTIME_UI_RANGE, 0, 10, 1, nullptr, 0, nullptr},
    {"c", "Player", "Name", "Shown to other players.", VELMOR_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"d", "System", "Resume game", nullptr, VELMOR_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

VelmorRuntimeUi* make_menu(uint32_t flags = 0) {
    VelmorRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = "Mounted: Disc 1";
    d.items = kItems;
    d.item_count = 4;
    d.get_value = get_value;
    d.set_value = set_value;
    d.enabled = enabled;
    d.get_text = get_text;
    d.set_text = set_text;
    d.action = action;
    d.platform = "psx";
    d.select_label = "Enter / Cross";
    d.back_label = "Esc / Circle";
    d.flags = flags;
    return velmor_runtime_ui_create(&d);
}

class ImguiMenu : public ::testing::Test {
protected:
    ImGuiContext* ctx = nullptr;
    VelmorRuntimeUi* ui = nullptr;

    void SetUp() override {
        g_host = Host{};
        ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Enter] = kEnterIndex;
        io.KeyMap[ImGuiKey_Escape] = kEscapeIndex;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);  // the built-in font
        io.Fonts->SetTexID(ImTextureID(1));
        display(1280, 720);
    }
    void TearDown() override {
        velmor_runtime_ui_destroy(ui);
        ImGui::DestroyContext(ctx);
    }
    void display(float w, float h) { ImGui::GetIO().DisplaySize = ImVec2(w, h); }
    void frame() {
        ImGui::NewFrame();
        velmor_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    void click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        frame();
    }
    void key(int index) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[index] = true;
        frame();
        io.KeysDown[index] = false;
        frame();
    }
    static ImGuiWindow* window(const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->WasActive ? w : nullptr;
    }
    // An active child of the menu window whose name contains the id.
    static ImGuiWindow* child(const char* id) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->WasActive && std::strstr(w->Name, "##velmor-runtime-ui/") && std::strstr(w->Name, id)) return w;
        return nullptr;
    }
    // Top-left corners of the quads of glyph c in this frame's draw data.
    static std::vector<ImVec2> glyphs(char c, ImU32* colour = nullptr) {
        std::vector<ImVec2> out;
        const ImFontGlyph* g = ImGui::GetFont()->FindGlyph(ImWchar(c));
        const ImDrawData* dd = ImGui::GetDrawData();
        for (int l = 0; dd && l < dd->CmdListsCount; ++l)
            for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
                if (v.uv.x == g->U0 && v.uv.y == g->V0) {
                    out.push_back(v.pos);
                    if (colour) *colour = v.col;
                }
        return out;
    }
};

TEST_F(ImguiMenu, WideDisplayGivesACentredWindowWithTwoPanes) {
    ui = make_menu();
    velmor_runtime_ui_open(ui);
    frames(2);
    ImGuiWindow* w = window("##velmor-runtime-ui");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.x, 780);
    EXPECT_EQ(w->Size.y, 672);
    EXPECT_EQ(w->Pos.x, 250);
    EXPECT_EQ(w->Pos.y, 24);
    ImGuiWindow* list = child("##sections");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Size.x, 190);
    EXPECT_NE(child("##items"), nullptr);
    EXPECT_EQ(child("##content"), nullptr);
    EXPECT_NE(child("##footer"), nullptr);
    // The game behind is dimmed by the model's dim (150/255 by default).
    const ImDrawList* bg = ImGui::GetBackgroundDrawList();
    ASSERT_GE(bg->VtxBuffer.Size, 4);
    EXPECT_EQ(bg->VtxBuffer[0].col >> IM_COL32_A_SHIFT & 0xFF, 150u);
}

TEST_F(ImguiMenu, NarrowDisplayShowsOnePaneDrivenByClicks) {
    display(600, 500);
    ui = make_menu();
    velmor_runtime_ui_open(ui);
    frames(2);
    ImGuiWindow* w = window("##velmor-runtime-ui");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.x, 552);
    EXPECT_EQ(w->Size.y, 452);
    ImGuiWindow* content = child("##content");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(child("##sections"), nullptr);
    EXPECT_EQ(ui->in_page, 0);
    // The second section's row: one row height (44) and the spacing (8) below the first.
    const ImVec2 base(content->Pos.x + 60, content->Pos.y + 24 + 22);
    click(ImVec2(base.x, base.y + 52));
    EXPECT_EQ(ui->in_page, 1);
    EXPECT_EQ(ui->section, 1u);  // "Player"
    // "< Back" at the top left of the page returns to the list.
    content = child("##content");
    click(ImVec2(content->Pos.x + 24 + 8, content->Pos.y + 24 + 6));
    EXPECT_EQ(ui->in_page, 0);
    EXPECT_EQ(ui->section, 1u);
}

TEST_F(ImguiMenu, TouchLayoutOnFullHd) {
    display(1920, 1080);
    ui = make_menu(1);
    velmor_runtime_ui_open(ui);
    frames(2);
    ImGuiWindow* w = window("##velmor-runtime-ui");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 27);
    EXPECT_EQ(w->Pos.y, 27);
    EXPECT_EQ(w->Size.x, 1866);
    EXPECT_EQ(w->Size.y, 1026);
    ImGuiWindow* list = child("##sections");
    ASSERT_NE(list, nullptr);
    EXPECT_NEAR(list->Size.x, 373.2f, 1.0f);  // ImGui keeps whole pixels
    // The current section's highlight is one row, 92 pixels high, and the
    // (scaled) item spacing it reaches into.
    LauncherTheme t;
    launcher_theme_by_name(&t, "psx");
    const ImU32 header = ImGui::ColorConvertFloat4ToU32(ImVec4(t.highlight.r, t.highlight.g, t.highlight.b, 1));
    float top = 1e9f, bottom = -1e9f;
    for (const ImDrawVert& v : list->DrawList->VtxBuffer)
        if (v.col == header) {
            top = std::min(top, v.pos.y);
            bottom = std::max(bottom, v.pos.y);
        }
    EXPECT_NEAR(bottom - top, 92.0f + 8.0f * 92.0f / 44.0f, 0.5f);
    // The font is scaled towards 38.88 pixels.
    EXPECT_NEAR(w->FontWindowScale, 38.88f / 13.0f, 0.01f);
}

TEST_F(ImguiMenu, RangeRowsHaveButtonsUnlessDisabledAndARowClickOnlySelects) {
    ui = make_menu();
    velmor_runtime_ui_open(ui);
    velmor_runtime_ui_enter_section(ui, 0);  // Audio: Volume and the disabled Qzx
    frames(2);
    const std::vector<ImVec2> plus = glyphs('+');
    ASSERT_EQ(plus.size(), 1u) << "only the enabled range item has buttons";
    ImGuiWindow* items = child("##items");
    ASSERT_NE(items, nullptr);
    EXPECT_GT(plus[0].x, items->Pos.x + items->Size.x - 80);
    // Its "-" is on the same line, one button and the gap to the left.
    bool minus = false;
    for (const ImVec2& m : glyphs('-')) minus |= std::fabs(m.y - plus[0].y) < 8 && m.x < plus[0].x && m.x > plus[0].x - 60;
    EXPECT_TRUE(minus);
    // The disabled label is dimmed: text_dim at 65 % of its alpha.
    LauncherTheme t;
    launcher_theme_by_name(&t, "psx");
    ImU32 q = 0;
    ASSERT_EQ(glyphs('Q', &q).size(), 1u);
    EXPECT_EQ(q, ImGui::ColorConvertFloat4ToU32(ImVec4(t.text_dim.r, t.text_dim.g, t.text_dim.b, 0.65f)));
    // A click on a range row (its label) selects it and changes nothing.
    ui->row = 1;
    const std::vector<ImVec2> v = glyphs('V');
    ASSERT_EQ(v.size(), 1u);
    click(ImVec2(v[0].x, v[0].y + 4));
    EXPECT_EQ(ui->row, 0u);
    EXPECT_EQ(g_host.values[0], 3);
    // The disabled row takes no click at all.
    const std::vector<ImVec2> z = glyphs('z');
    ASSERT_EQ(z.size(), 1u);
    click(ImVec2(z[0].x, z[0].y + 4));
    EXPECT_EQ(ui->row, 0u);
    EXPECT_EQ(g_host.values[1], 1);
    // "+" raises the enabled value.
    ui->row = 0;
    frames(1);
    const ImVec2 at = glyphs('+')[0];
    click(ImVec2(at.x + 2, at.y + 2));
    EXPECT_EQ(g_host.values[0], 4);
    EXPECT_EQ(ui->row, 0u);
}

TEST_F(ImguiMenu, TextEditingStoresOnEnterOnly) {
    ui = make_menu();
    velmor_runtime_ui_open(ui);
    velmor_runtime_ui_enter_section(ui, 1);  // Player: the text item
    auto start = [&] {
        velmor_runtime_ui_handle_input(ui, VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
        ASSERT_EQ(ui->text_active, 1);
        frames(3);  // the field takes the keyboard focus
        ImGui::GetIO().AddInputCharacter('N');
        ImGui::GetIO().AddInputCharacter('u');
        frame();
        EXPECT_STREQ(ui->text, "Nu");  // typing replaced the selected text
    };
    start();
    key(kEnterIndex);
    EXPECT_EQ(ui->text_active, 0);
    EXPECT_EQ(g_host.text, "Nu");
    EXPECT_STREQ(ui->status, "Saved");
    // Escape keeps the stored value.
    start();
    key(kEscapeIndex);
    EXPECT_EQ(ui->text_active, 0);
    EXPECT_EQ(g_host.set_texts, 1);
    EXPECT_EQ(g_host.text, "Nu");
    // So does a click elsewhere (the window's title line).
    start();
    ImGuiWindow* w = window("##velmor-runtime-ui");
    ASSERT_NE(w, nullptr);
    click(ImVec2(w->Pos.x + 300, w->Pos.y + 30));
    EXPECT_EQ(ui->text_active, 0);
    EXPECT_EQ(g_host.set_texts, 1);
}

TEST_F(ImguiMenu, StatusLastsNinetyFramesAtSixtyAndThirtyFramesPerSecond) {
    ui = make_menu();
    velmor_runtime_ui_open(ui);
    const struct {
        float dt;
        int frames;
    } rates[] = {{1.0f / 60.0f, 90}, {1.0f / 30.0f, 45}};
    for (const auto& r : rates) {
        ImGui::GetIO().DeltaTime = r.dt;
        ui->status_frames = 0;
        velmor_runtime_ui_set_status(ui, "Saved");
        ui->status_frames = 90;
        frames(r.frames - 1);
        EXPECT_GT(ui->status_frames, 0u) << r.frames;
        frame();
        EXPECT_EQ(ui->status_frames, 0u) << r.frames;
        EXPECT_EQ(ui->status_frac, 0.0f);
    }
}

TEST_F(ImguiMenu, ClosedMenuDrawsOnlyItsToastUnscaled) {
    display(1920, 1080);
    ui = make_menu(1);
    velmor_runtime_ui_set_toast(ui, "Controller", "Player 1 connected");
    frames(2);
    EXPECT_EQ(window("##velmor-runtime-ui"), nullptr);
    ImGuiWindow* toast = window("##velmor-runtime-ui-toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->Pos.y, 24);  // space_l, not the touch layout's scaled value
    EXPECT_NEAR(toast->Pos.x + toast->Size.x * 0.5f, 960, 1);
    EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);  // no dimming
    velmor_runtime_ui_set_toast(ui, nullptr, nullptr);
    frames(2);
    EXPECT_EQ(window("##velmor-runtime-ui-toast"), nullptr);
    // Without a context the renderer returns at once.
    ImGui::SetCurrentContext(nullptr);
    velmor_runtime_ui_render_imgui(ui);
    ImGui::SetCurrentContext(ctx);
}

}  // namespace
