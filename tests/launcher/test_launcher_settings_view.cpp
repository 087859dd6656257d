// The Settings view drawn in process on a headless ImGui context (no
// window): the column rule and the placing of the profile's panels, the
// display panel's two layouts over a table of offers and its rows' edges,
// the shader preset list over temporary folders, the audio panel, and the
// other consoles' framework rows (HD pack, MSU-1 folder, output device)
// through a game information that offers them. The widget kit and the
// rows record each item's label and rectangle; a click is a mouse press and
// release at an item's centre in two frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_widgets.h"
#include "runtime/host/host_menu.h"
#include "runtime/ui/launcher_theme.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/launcher/dialog_standins.h"
#include "tests/launcher/scripted_mod_provider.h"

namespace fs = std::filesystem;

namespace {

// Test fixture that owns an ImGui context and the model, game information and settings the panels
// draw from. A test fills the game information and settings, calls init, draws a body, then looks
// items up by label. Two fixtures must not overlap: the theme pointer is a global that the
// destructor clears, and ImGui keeps an earlier live context current when another is created.
struct ViewFrames {
    ImGuiContext* ctx;
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> m{new LauncherModel};
    VelmorLauncherCGameInfo gi{};
    VelmorLauncherCSettings settings{};
    float width = 1200;
    ViewFrames() {
        ctx = ImGui::CreateContext();
        // A null name stops ImGui from reading or writing its ini file, so no window state passes
        // from one run to the next.
        ImGui::GetIO().IniFilename = nullptr;
        launcher_theme_by_name(&theme, "psx");
        g_th = &theme;
        // There is no renderer backend to prepare the font atlas, and the first frame needs it for
        // text sizes.
        ImGui::GetIO().Fonts->Build();
        // Recording has to be on before the first frame is drawn, since every lookup below reads
        // what it recorded.
        launcher_ui_test_set(true);
        gi.title = "Settings";
        gi.platform_name = "PLAYSTATION";
        gi.platform_tag = "psx";
        gi.max_players = 2;
    }
    ~ViewFrames() {
        launcher_ui_test_set(false);
        g_th = nullptr;
        ImGui::DestroyContext(ctx);
    }
    // Hands the model the current settings and game information. Changes to either belong before
    // this call; a test that offers something new later calls it again, while a test that wants a
    // state the offers don't give edits the model afterwards.
    void init() { launcher_model_init(m.get(), &settings, &gi, nullptr); }
    // The PlayStation host's own game information.
    void init_psx_host() {
        ae_fill_psx_launcher_game_info(&gi);
        init();
    }
    // n frames of the body in a window of the width; the last frame's items
    // are then the kit's.
    void draw(const std::function<void()>& body, int n = 4) {
        // Several frames are drawn because ImGui sizes some items from what it measured in the
        // frame before, so rectangles from a first frame may not be the settled ones.
        for (int i = 0; i < n; ++i) frame(body);
    }
    // Draws one whole ImGui frame with the body in a single window at the origin, so item
    // rectangles are also mouse coordinates.
    void frame(const std::function<void()>& body) {
        launcher_ui_test_frame_begin();
        ImGuiIO& io = ImGui::GetIO();
        // The 40 extra pixels leave room for the window's padding around a body of the given
        // width. The height of 3000 keeps long one-column layouts from being clipped, as a clipped
        // item could not be clicked.
        io.DisplaySize = ImVec2(width + 40, 3000);
        // ImGui needs a positive time step; a fixed one keeps the frames the same from run to run.
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width + 40, 3000));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
        // Called again once the frame is complete, so that lookups made between frames read the
        // items just drawn.
        launcher_ui_test_frame_begin();
    }
    // Presses and releases the mouse over the item, then draws one more frame.
    void click(const char* label, const std::function<void()>& body) {
        // The rectangle is read before any new frame is drawn, because a frame records its items
        // afresh. The label must be the one currently shown: after a value changes, a cycle button
        // or combo has to be looked up under its new label.
        const LauncherUiItem* it = launcher_ui_test_find(label);
        // A fatal assertion leaves only this helper, not the calling test, so a missing label is
        // reported and the test goes on without the click.
        ASSERT_NE(it, nullptr) << label;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
        // One frame with the mouse resting on the item comes first, so that ImGui sees it hovered
        // before the button goes down. The press and the release then need a frame each, since a
        // button acts on the release.
        frame(body);
        io.MouseDown[0] = true;
        frame(body);
        io.MouseDown[0] = false;
        frame(body);
        // The mouse is moved off every item for the last frame, so it records the new values, or
        // the entries of a list that was just opened, without a hover or a tooltip.
        io.MousePos = ImVec2(-1, -1);
        frame(body);
    }
    bool has(const std::string& label) const { return launcher_ui_test_find(label.c_str()) != nullptr; }
    // Looks up an item that is expected to exist. A missing one fails the test but yields an empty
    // rectangle instead of a null reference, so the checks after it can still run. Callers copy
    // the result when they compare it across draws.
    const LauncherUiItem& item(const std::string& label) const {
        static const LauncherUiItem none{"", 0, 0, 0, 0};
        const LauncherUiItem* it = launcher_ui_test_find(label.c_str());
        EXPECT_NE(it, nullptr) << label;
        return it ? *it : none;
    }
    // Counts labels that end in the suffix. The length is compared first because the subtraction
    // is unsigned: a label shorter than the suffix would wrap to a huge position and make compare
    // throw.
    int count_suffix(const std::string& suffix) const {
        int n = 0;
        for (const LauncherUiItem& it : launcher_ui_test_items())
            if (it.label.size() >= suffix.size() && it.label.compare(it.label.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        return n;
    }
    // No length check is needed here: compare clamps the count to the label's end, so a label
    // shorter than the prefix just comes out unequal.
    int count_prefix(const std::string& prefix) const {
        int n = 0;
        for (const LauncherUiItem& it : launcher_ui_test_items())
            if (it.label.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
    // The closure reads the width when it runs, so a test can change it between draws and reuse
    // the view. It holds a pointer to this fixture and must not outlive it.
    std::function<void()> settings_view() {
        return [this] { draw_settings(m.get(), &theme, width); };
    }
    std::function<void()> display() {
        return [this] { draw_display_controls(m.get(), &theme); };
    }
    std::function<void()> audio() {
        return [this] { draw_audio_controls(m.get(), &theme); };
    }
};

// A folder of its own for one test, deleted with the object. The process id keeps parallel runs
// apart and the counter keeps folders within a run apart: the tag "shaders" in process 4711 ends
// in shaders_4711_0, then shaders_4711_1.
struct TempDir {
    fs::path root;
    explicit TempDir(const char* tag) {
        static int n = 0;
        root = fs::temp_directory_path() /
               (std::string("kestrova_settings_") + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // Removes what an earlier process with the same id may have left, so the folder starts
        // empty.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~TempDir() {
        // The error code overload is used because an exception leaving a destructor would end the
        // test program.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Creates a small file at a path relative to the root, with its parent folders. The stream is
    // a temporary that closes at the end of the statement, so the file is complete before a
    // listing looks for it.
    void file(const std::string& rel) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "// preset\n";
    }
};

// ---- Layout -----------------------------------------------------------------------------------------

TEST(SettingsView, TheColumnRuleHoldsAtItsEdge) {
    // need = label + 150 + 3 gaps; half = (content - gap) / 2.
    const float label = 190, gap = 8, need = label + 150 + 3 * gap;
    // With these numbers need is 190 + 150 + 24 = 364. A content width of 736 gives halves of (736
    // - 8) / 2 = 364, which just fit; 735 gives 363.5, which does not. A width of 0 gives a
    // negative half and must also be refused.
    EXPECT_TRUE(settings_columns_fit(2 * need + gap, gap, label));
    EXPECT_FALSE(settings_columns_fit(2 * need + gap - 1, gap, label));
    EXPECT_TRUE(settings_columns_fit(1280, gap, label));
    EXPECT_FALSE(settings_columns_fit(0, gap, label));
}

TEST(SettingsView, NarrowOneColumnWideTwoAndTheHotkeysOnce) {
    ViewFrames f;
    f.init_psx_host();
    const unsigned hotkeys = hotkey_panel_mask(f.m.get());
    // With an empty mask the hotkey counts below would compare zero with zero and prove nothing.
    ASSERT_NE(hotkeys, 0u);
    {
        SCOPED_TRACE("wide");
        f.width = 1200;
        f.draw(f.settings_view());
        EXPECT_TRUE(settings_two_columns);
        // Copied by value, because the next draw records the items again.
        const LauncherUiItem l = f.item("set_l"), r = f.item("set_r");
        EXPECT_NEAR(r.y0, l.y0, 1);
        EXPECT_GT(r.x0, l.x1);
        // input, system and hotkeys stacked under the audio column, in the profile's order.
        const LauncherUiItem in = f.item("set_r_input"), sys = f.item("set_r_system"), hk = f.item("set_r_hotkeys");
        EXPECT_NEAR(in.x0, r.x0, 1);
        EXPECT_GT(in.y0, r.y1);
        EXPECT_GT(sys.y0, in.y1);
        EXPECT_GT(hk.y0, sys.y1);
        // One row is expected for each bit set in the mask. A panel drawn in both columns would
        // double the count.
        EXPECT_EQ(f.count_suffix("##hk"), __builtin_popcount(hotkeys));
    }
    {
        SCOPED_TRACE("narrow");
        f.width = 560;
        f.draw(f.settings_view());
        EXPECT_FALSE(settings_two_columns);
        const LauncherUiItem l = f.item("set_l"), r = f.item("set_r");
        // In one column the right-hand panel moves under the left one and shares its left edge, to
        // within a pixel.
        EXPECT_NEAR(r.x0, l.x0, 1);
        EXPECT_GT(r.y0, l.y1);
        EXPECT_EQ(f.count_suffix("##hk"), __builtin_popcount(hotkeys));
    }
}

TEST(SettingsView, AProfileWithoutAudioDrawsTheOthersInlineAndOthersTheirHotkeysLast) {
    ViewFrames f;
    f.init_psx_host();
    static const char* const kNoAudio[] = {"video", "system", "hotkeys", nullptr};
    // A copy is changed rather than the shared profile, which other tests use. The model is given
    // a pointer to it, so the copy has to live through the draws that follow.
    LauncherSystemProfile profile = kSystemProfilePsx;
    profile.settings_panels = kNoAudio;
    f.m->profile = &profile;
    f.draw(f.settings_view());
    EXPECT_FALSE(f.has("set_r"));
    EXPECT_EQ(f.count_prefix("set_r_"), 0);
    // The system panel sits under the display column, at its left edge.
    const LauncherUiItem l = f.item("set_l"), use = f.item("Use OpenBIOS");
    EXPECT_GT(use.y0, l.y1);
    // Starting left of the display column's right edge shows that the panel is not placed in a
    // second column.
    EXPECT_LT(use.x0, l.x1);
    EXPECT_EQ(f.count_suffix("##hk"), __builtin_popcount(hotkey_panel_mask(f.m.get())));

    // Another console's profile: the hotkeys follow everything else.
    static const char* const kOther[] = {"hotkeys", "video", "audio", nullptr};
    LauncherSystemProfile other = kSystemProfileSnes;
    other.settings_panels = kOther;
    f.m->profile = &other;
    f.draw(f.settings_view());
    const LauncherUiItem r = f.item("set_r");
    // Finds the topmost hotkey row; if that one lies below both columns, so do the others.
    float first_hk = 1e9f;
    for (const LauncherUiItem& it : launcher_ui_test_items())
        if (it.label.size() > 4 && it.label.compare(it.label.size() - 4, 4, "##hk") == 0) first_hk = std::min(first_hk, it.y0);
    EXPECT_GT(first_hk, r.y1);
    EXPECT_GT(first_hk, f.item("set_l").y1);
}

TEST(SettingsView, AChangeMarksTheSettingsUnsaved) {
    ViewFrames f;
    f.init_psx_host();
    const char* note = "Changes are saved when you press Play or close the launcher.";
    f.draw(f.settings_view());
    EXPECT_FALSE(f.has(note));
    // The bytes C3 97 are the multiplication sign in UTF-8. One click moves the size to the next
    // choice, from 960 to 1280 wide, and the same click marks the settings as changed.
    f.click("cycle:window_size=960 \xC3\x97 720", f.settings_view());
    EXPECT_EQ(f.m->settings.window_width, 1280);
    EXPECT_TRUE(f.m->settings_dirty);
    f.draw(f.settings_view());
    EXPECT_TRUE(f.has(note));
}

// ---- Display panel --------------------------------------------------------------------------------

TEST(DisplayPanel, TheShortLayoutOnlyWithoutTheFullLayoutsFeatures) {
    // Pairs a name for the trace with a pointer to one of the model's offer flags, so that a
    // single loop can try each feature alone.
    struct Case {
        const char* name;
        bool LauncherModel::*flag;
    } cases[] = {
        {"window size", &LauncherModel::window_size_offered},   {"renderer", &LauncherModel::renderer_offered},
        {"antialiasing", &LauncherModel::antialiasing_offered}, {"texture filter", &LauncherModel::texture_filter_offered},
        {"screen model", &LauncherModel::screen_kind_offered},  {"scanlines", &LauncherModel::scanlines_offered},
        {"fmv filter", &LauncherModel::fmv_filter_offered},     {"interpolation", &LauncherModel::frame_interp_offered},
        {"skip fmv", &LauncherModel::skip_fmv_offered},         {"rewind", &LauncherModel::rewind_offered},
        {"supersampling", &LauncherModel::internal_resolution_offered},
    };
    ViewFrames f;
    f.gi.has_vsync = 1;
    f.init();
    // Either of these two flags would select the full layout by itself, so both are cleared after
    // init to reach the short one.
    f.m->window_size_offered = false;
    f.m->renderer_offered = false;
    f.draw(f.display());
    EXPECT_TRUE(display_short_layout(f.m.get()));
    EXPECT_TRUE(f.has("##vsync"));  // the short layout's checkbox
    EXPECT_FALSE(f.has("combo:vsync_mode=On"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain pointer is needed here, as unique_ptr has no operator for pointers to members.
        f.m.get()->*c.flag = true;
        f.draw(f.display());
        EXPECT_FALSE(display_short_layout(f.m.get()));
        EXPECT_TRUE(f.has("combo:vsync_mode=On"));
        EXPECT_FALSE(f.has("##vsync"));
        // Cleared again so that the next case tests its own flag and not the sum of those before
        // it.
        f.m.get()->*c.flag = false;
    }
    // The PlayStation host's offers with OpenGL chosen: the full layout with
    // its rows and the render pipeline's.
    f.settings.renderer_index = 1;
    f.init_psx_host();
    f.draw(f.display());
    for (const char* row : {"row:Window size", "row:Renderer", "row:Render thread", "row:Fullscreen", "row:VSync"})
        EXPECT_TRUE(f.has(row)) << row;
    EXPECT_FALSE(f.has("row:Linear filtering"));
    EXPECT_FALSE(f.has("row:Shader"));
    EXPECT_FALSE(f.has("HD textures"));
}

TEST(DisplayPanel, WindowScaleZeroOrOneShowsOneX) {
    ViewFrames f;
    f.init();
    f.m->window_size_offered = false;
    f.m->renderer_offered = false;
    for (int scale : {0, 1, 3}) {
        f.m->settings.window_scale = scale;
        f.draw(f.display());
        // Scales 0 and 1 are both expected to read 1x; 3 reads 3x and is the value the clicks
        // below start from.
        EXPECT_TRUE(f.has(std::string("combo:window_scale=") + (scale < 2 ? "1x" : "3x"))) << scale;
    }
    f.click("combo:window_scale=3x", f.display());
    f.click("6x", f.display());
    EXPECT_EQ(f.m->settings.window_scale, 6);
}

TEST(DisplayPanel, WithAntialiasingOffTheFmvFilterReadsNearestAndStillCycles) {
    ViewFrames f;
    f.gi.has_fmv_filter = 1;
    f.gi.has_antialiasing = 1;
    f.settings.fmv_filter = 2;
    f.init();
    f.draw(f.display());
    ASSERT_TRUE(f.has("cycle:fmv_filter=Nearest"));
    const float w_nearest = f.item("cycle:fmv_filter=Nearest").x1 - f.item("cycle:fmv_filter=Nearest").x0;
    f.click("cycle:fmv_filter=Nearest", f.display());
    // The click moves the stored filter from 2 to 3 although the label stays at Nearest. The
    // stored value shows once antialiasing is on, where 3 reads Sharp.
    EXPECT_EQ(f.m->settings.fmv_filter, 3);
    EXPECT_TRUE(f.has("cycle:fmv_filter=Nearest"));
    // With antialiasing on the filter shows itself, on a button as wide as
    // the widest of its labels whatever the current one.
    f.click("cycle:antialiasing=Off", f.display());
    EXPECT_EQ(f.m->settings.antialiasing, 2);
    ASSERT_TRUE(f.has("cycle:fmv_filter=Sharp"));
    const LauncherUiItem sharp = f.item("cycle:fmv_filter=Sharp");
    EXPECT_NEAR(sharp.x1 - sharp.x0, w_nearest, 0.5f);
    float widest = 0;
    for (const char* l : {"Nearest", "Bilinear", "Sharp", "Bicubic"})
        widest = std::max(widest, ImGui::CalcTextSize(l).x);
    // A button is at least its text plus the frame padding on both sides; half a pixel is allowed
    // for rounding.
    EXPECT_GE(sharp.x1 - sharp.x0, widest + 2 * ImGui::GetStyle().FramePadding.x - 0.5f);
    // The antialiasing button, too: its width does not follow its value.
    const LauncherUiItem aa2 = f.item("cycle:antialiasing=2x");
    f.m->settings.antialiasing = 8;
    f.draw(f.display());
    const LauncherUiItem aa8 = f.item("cycle:antialiasing=8x");
    EXPECT_NEAR(aa2.x1 - aa2.x0, aa8.x1 - aa8.x0, 0.5f);
}

TEST(DisplayPanel, AModThatForcesVsyncOffDisablesTheRowAndNamesIt) {
    // Declared before the fixture, so the table that the game information points to outlives the
    // model using it.
    ScriptedModProvider mods;
    VelmorLauncherCModFeature& record = mods.add_feature("pkg", "smooth", 0, 1).record;
    std::snprintf(record.name, sizeof record.name, "%s", "Tear-Free Mode");
    record.forces_vsync = 1;
    ViewFrames f;
    f.gi.mods = &mods.table;
    f.gi.has_vsync = 1;
    f.gi.has_window_size = 1;  // the full layout, whose VSync row is a combo
    f.init();
    f.m->settings.vsync = 1;
    f.draw(f.display());
    EXPECT_TRUE(f.has("disabled:combo:vsync_overridden=Off"));
    EXPECT_TRUE(f.has("Off while this mod is on: Tear-Free Mode"));
    EXPECT_FALSE(f.has("combo:vsync_mode=On"));
    // The click lands on the disabled row: no list may open, and the player's own choice of 1 has
    // to survive while the mod overrides what is shown.
    f.click("disabled:combo:vsync_overridden=Off", f.display());
    EXPECT_FALSE(f.has("Adaptive"));  // no list opened
    EXPECT_EQ(f.m->settings.vsync, 1);
    // The mod switched off: the normal row, and choosing Off stores vsync 2.
    mods.features[0].record.enabled = 0;
    // The model is not initialised again: the row has to follow the mod's switch at the next draw.
    f.draw(f.display());
    f.click("combo:vsync_mode=On", f.display());
    f.click("Off", f.display());
    EXPECT_EQ(f.m->settings.vsync, 2);
}

// Internal resolution offered without its list: the supersampling factor;
// with the list: the choices, and no supersampling.
TEST(DisplayPanel, SupersamplingOnlyWithoutTheInternalResolutionList) {
    ViewFrames f;
    f.gi.has_internal_resolution = 1;
    f.init();
    f.draw(f.display());
    f.click("cycle:supersampling=1x", f.display());
    EXPECT_EQ(f.m->settings.supersampling, 2);
    EXPECT_FALSE(f.has("row:Internal resolution"));
    const char* const labels[] = {"Native", "1080p"};
    // The values run parallel to the labels. Choosing "1080p", the entry at index 1, must store
    // its value 4 and not the index.
    const int32_t values[] = {1, 4};
    f.gi.internal_resolution_labels = labels;
    f.gi.internal_resolution_values = values;
    f.gi.internal_resolution_count = 2;
    // The list was added to the game information after the first init, so the model is initialised
    // again to take it up.
    f.init();
    f.draw(f.display());
    EXPECT_TRUE(f.has("combo:internal_resolution=Native"));
    EXPECT_EQ(f.count_prefix("cycle:supersampling="), 0);
    f.click("combo:internal_resolution=Native", f.display());
    f.click("1080p", f.display());
    EXPECT_EQ(f.m->settings.internal_resolution, 4);
}

TEST(DisplayPanel, RunAheadOffersUpToFourFrames) {
    ViewFrames f;
    f.gi.has_run_ahead = 1;
    f.init();
    f.draw(f.display());
    f.click("combo:run_ahead=Off", f.display());
    // The click has left the list open, so its entries are among the items of the last frame
    // drawn.
    for (const char* e : {"Off", "1 frame", "2 frames", "3 frames", "4 frames"}) EXPECT_TRUE(f.has(e)) << e;
    EXPECT_FALSE(f.has("5 frames"));
    f.click("4 frames", f.display());
    EXPECT_EQ(f.m->settings.run_ahead, 4);
    EXPECT_TRUE(f.has("combo:run_ahead=4 frames"));
}

TEST(DisplayPanel, TheRewindIntervalsTooltipListsTheCycle) {
    ViewFrames f;
    f.gi.has_rewind = 1;
    f.init();
    f.draw(f.display());
    const LauncherUiItem it = f.item("cycle:rewind_interval=15");
    // The mouse is placed by hand because click would change the interval and then move away, and
    // the tooltip shows only while the item is hovered.
    ImGui::GetIO().MousePos = ImVec2((it.x0 + it.x1) / 2, (it.y0 + it.y1) / 2);
    f.draw(f.display());
    const std::string tip = "tip:Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer "
                            "control when choosing a moment.\nTakes effect on the next launch.";
    EXPECT_TRUE(f.has(tip));
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    std::vector<std::string> labels;
    // The walk starts at the current value and wraps round: from 15 it gives 15, 1, 4, 8, 12,
    // while the tooltip shows the same values in rising order. The callback has no captures, so it
    // can serve as a plain function pointer, and the vector reaches it through the user pointer.
    launcher_model_each_cycle_label(
        f.m.get(), launcher_model_cycle_rewind_interval, launcher_model_rewind_interval_label,
        [](const char* l, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(l); }, &labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"15", "1", "4", "8", "12"}));
}

// ---- Shader presets ---------------------------------------------------------------------------------

struct ShaderBase {
    TempDir dir{"shaders"};
    ShaderBase() { shader_presets_set_base(dir.root.c_str()); }
    ~ShaderBase() {
        shader_presets_set_base(nullptr);
        g_shader_presets.clear();
    }
};

// The labels in the order of the global list, so a comparison checks the sorting as well as the
// names.
std::vector<std::string> preset_labels() {
    std::vector<std::string> out;
    for (const ShaderPresetEntry& e : g_shader_presets) out.push_back(e.label);
    return out;
}

TEST(ShaderPresets, ListingLabelsAndSkippedNames) {
    ShaderBase b;
    for (const char* f : {"assets/shaders/crt/royale_fast.glslp", "assets/shaders/_x/hidden.glsl",
                          "assets/shaders/.y.glsl", "assets/shaders/FOO.GLSLP", "assets/shaders/zeta-wave.glsl",
                          "assets/shaders/notes.txt", "assets/shaders/crt/.cache/a.glsl"})
        b.dir.file(f);
    refresh_shader_presets();
    // Three of the seven files remain. Names starting with an underscore or a dot are skipped,
    // whether file or folder, and so is the text file. The extension is matched without regard to
    // case, and FOO keeps its capitals.
    EXPECT_EQ(preset_labels(), (std::vector<std::string>{"Crt Royale Fast", "FOO", "Zeta Wave"}));
    EXPECT_EQ(g_shader_presets[0].path, (b.dir.root / "assets/shaders/crt/royale_fast.glslp").generic_string());
    struct Label {
        const char* relative;
        const char* label;
    } labels[] = {{"crt/royale_fast.glslp", "Crt Royale Fast"}, {"a--b.glsl", "A  B"}, {"x/y_z-w.v1.glsl", "X Y Z W.v1"}};
    // Each separator becomes one space, so two dashes give two spaces. Only the last extension is
    // dropped, and a dot does not start a new word: "x/y_z-w.v1.glsl" becomes "X Y Z W.v1".
    for (const Label& l : labels) EXPECT_EQ(shader_preset_label(l.relative), l.label) << l.relative;
}

TEST(ShaderPresets, MatchingCustomAndAMissingFolder) {
    ShaderBase b;
    b.dir.file("assets/shaders/crt/royale_fast.glslp");
    b.dir.file("elsewhere/mine.glsl");
    refresh_shader_presets();
    ViewFrames f;
    f.gi.has_shader = 1;
    f.init();
    // The same preset is recognised from a path relative to the base and from an absolute one with
    // a detour through "..". A file outside the preset folder reads Custom, whether it exists or
    // not.
    struct Case {
        std::string chosen;
        const char* shown;
    } cases[] = {
        {"", "None"},
        {"assets/shaders/crt/royale_fast.glslp", "Crt Royale Fast"},
        {(b.dir.root / "assets/shaders/crt/../crt/royale_fast.glslp").string(), "Crt Royale Fast"},
        {(b.dir.root / "elsewhere/mine.glsl").string(), "Custom"},
        {"/no/such/file.glsl", "Custom"},
    };
    for (const Case& c : cases) {
        std::snprintf(f.m->settings.shader, sizeof f.m->settings.shader, "%s", c.chosen.c_str());
        EXPECT_EQ(shader_current_label(f.m.get()), c.shown) << c.chosen;
    }
    EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path, nullptr));
    EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path, ""));

    // Choosing from the list stores the path under assets/shaders.
    f.m->settings.shader[0] = '\0';
    f.draw(f.display());
    f.click("combo:shader_preset=None", f.display());
    EXPECT_TRUE(f.has("None"));
    f.click("Crt Royale Fast", f.display());
    // The list entry holds an absolute path, but the setting receives the one relative to the
    // base. Choosing a preset also sets the output method to 2.
    EXPECT_STREQ(f.m->settings.shader, "assets/shaders/crt/royale_fast.glslp");
    EXPECT_EQ(f.m->settings.output_method, 2);
    EXPECT_TRUE(f.has("combo:shader_preset=Crt Royale Fast"));
    f.click("Clear##shader", f.display());
    EXPECT_STREQ(f.m->settings.shader, "");

    // A custom path shows a closing "Custom" entry.
    std::snprintf(f.m->settings.shader, sizeof f.m->settings.shader, "%s", (b.dir.root / "elsewhere/mine.glsl").c_str());
    f.draw(f.display());
    f.click("combo:shader_preset=Custom", f.display());
    EXPECT_TRUE(f.has("Custom"));
    // The entry for a custom path comes after the presets found in the folder.
    EXPECT_GT(f.item("Custom").y0, f.item("Crt Royale Fast").y0);

    // Without the folder only "None".
    fs::remove_all(b.dir.root / "assets");
    // The list is a global filled by the refresh, so it has to be rebuilt after the folder is
    // removed.
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty());
    // A path left in the setting would read Custom, and the combo could not be found under None.
    f.m->settings.shader[0] = '\0';
    f.draw(f.display());
    f.click("combo:shader_preset=None", f.display());
    EXPECT_TRUE(f.has("None"));
    EXPECT_FALSE(f.has("Crt Royale Fast"));
}

// The handler is a plain function and cannot capture, so the addresses it receives are kept in a
// global that the test clears first. Returning true reports the address as opened without starting
// anything.
std::vector<std::string> g_urls;
bool keep_url(const char* url) {
    g_urls.push_back(url);
    return true;
}

TEST(ShaderPresets, FolderOpensTheRootAsAFileAddressAndBrowseStoresThePick) {
    ShaderBase b;
    fs::create_directories(b.dir.root / "with space");
    shader_presets_set_base((b.dir.root / "with space").c_str());
    sdl3::SetOpenURLHandlerForTest(keep_url);
    g_urls.clear();
    ViewFrames f;
    f.gi.has_shader = 1;
    f.init();
    f.draw(f.display());
    f.click("Folder##shader", f.display());
    ASSERT_EQ(g_urls.size(), 1u);
    // The space is percent-encoded while the slashes stay as they are. The test made only the base
    // folder, so the click must also have created assets/shaders under it.
    EXPECT_EQ(g_urls[0], "file://" + (b.dir.root / "with%20space/assets/shaders").generic_string());
    EXPECT_TRUE(fs::is_directory(b.dir.root / "with space/assets/shaders"));
    // The opener takes only absolute folders that exist.
    EXPECT_FALSE(sdl3::OpenFolder("assets/shaders"));
    EXPECT_FALSE(sdl3::OpenFolder((b.dir.root / "nothing").c_str()));
    EXPECT_FALSE(sdl3::OpenFolder(nullptr));
    EXPECT_EQ(g_urls.size(), 1u);
    sdl3::SetOpenURLHandlerForTest(nullptr);

    DialogStandins d;
    // The answer is set before the click, because the click itself runs the dialog and stores the
    // pick.
    d.answer("/presets/mine.glslp");
    f.click("Browse##shader", f.display());
    EXPECT_STREQ(f.m->settings.shader, "/presets/mine.glslp");
    EXPECT_NE(std::find(d.args().begin(), d.args().end(), "--title=Select GLSL shader"), d.args().end());
}

// ---- Audio panel ------------------------------------------------------------------------------------

TEST(AudioPanel, VolumeStopsAtItsLimitsAndEmptyDevicesAreLeftOut) {
    // The empty name sits between two real ones, so the list has to skip it and go on rather than
    // stop there.
    const char* const devices[] = {"Speakers", "", "USB DAC"};
    ViewFrames f;
    f.gi.audio_devices = devices;
    f.gi.audio_device_count = 3;
    f.settings.volume = 95;
    f.init();
    f.draw(f.audio());
    // Starting 5 below the upper limit, two presses must end at exactly 100; the same is done from
    // 5 down to 0.
    for (int i = 0; i < 2; ++i) f.click("+", f.audio());
    EXPECT_EQ(f.m->settings.volume, 100);
    EXPECT_TRUE(f.has("volume=100%"));
    f.m->settings.volume = 5;
    f.draw(f.audio());
    for (int i = 0; i < 2; ++i) f.click("-", f.audio());
    EXPECT_EQ(f.m->settings.volume, 0);

    f.click("combo:audiodev=(system default)", f.audio());
    EXPECT_TRUE(f.has("(system default)"));
    // ImGui does not display what follows "##", so the user sees "Speakers" while the suffix keeps
    // the entry's id apart. An empty name would have been recorded as "##dev" alone.
    EXPECT_TRUE(f.has("Speakers##dev"));
    EXPECT_TRUE(f.has("USB DAC##dev"));
    EXPECT_FALSE(f.has("##dev"));
    f.click("USB DAC##dev", f.audio());
    // The device is stored by name, not by its place in the list.
    EXPECT_STREQ(f.m->settings.audio_device, "USB DAC");
    f.click("combo:audiodev=USB DAC", f.audio());
    f.click("(system default)", f.audio());
    EXPECT_STREQ(f.m->settings.audio_device, "");
}

TEST(AudioPanel, LanguagesAndTheSampleRate) {
    ViewFrames f;
    f.init();
    f.draw(f.audio());
    EXPECT_FALSE(f.has("LOCALIZATION"));
    EXPECT_FALSE(f.has("row:Output device"));
    EXPECT_FALSE(f.has("row:High-quality SPU"));
    EXPECT_FALSE(f.has("Enable MSU-1 music"));
    // The settings start zeroed, so the button first reads 0 Hz; one click takes it to 32000.
    f.click("cycle:sample_rate=0 Hz", f.audio());
    EXPECT_EQ(f.m->settings.audio_freq, 32000);
    const char* const languages[] = {"English", "Deutsch"};
    f.gi.language_labels = languages;
    f.gi.language_count = 2;
    f.init();
    f.draw(f.audio());
    EXPECT_TRUE(f.has("LOCALIZATION"));
    f.click("cycle:language=English", f.audio());
    EXPECT_EQ(f.m->settings.language_index, 1);
}

// The other consoles' rows, offered by a test game information: the HD
// pack checkbox and folder, the MSU-1 switch, help and folder, the output
// device. The PlayStation host offers none of them.
TEST(FrameworkRows, HdPackMsu1AndOutputDeviceDrawAndAct) {
    {
        // Under the PlayStation host's own offers none of them shows.
        ViewFrames psx;
        psx.init_psx_host();
        psx.draw([&] {
            draw_display_controls(psx.m.get(), &psx.theme);
            draw_audio_controls(psx.m.get(), &psx.theme);
        });
        // A row the host does offer is checked first, to show that the panels were drawn and that
        // the absences below mean something.
        EXPECT_TRUE(psx.has("row:VSync"));
        EXPECT_FALSE(psx.has("HD textures"));
        EXPECT_FALSE(psx.has("HD texture pack"));
        EXPECT_FALSE(psx.has("Enable MSU-1 music"));
        EXPECT_FALSE(psx.has("row:Output device"));
    }
    const char* const devices[] = {"Speakers"};
    ViewFrames f;
    f.gi.has_hdpack = 1;
    f.gi.has_msu1 = 1;
    f.gi.msu1_patch_note = "Put the .pcm tracks in one folder.";
    f.gi.audio_devices = devices;
    f.gi.audio_device_count = 1;
    f.init();
    f.draw(f.display());
    // The short layout's names (the full one says "HD textures" and "(none selected)").
    ASSERT_TRUE(f.has("HD texture pack"));
    EXPECT_TRUE(f.has("folder:(not set)"));
    f.click("HD texture pack", f.display());
    EXPECT_EQ(f.m->settings.hdpack_enabled, 1);
    {
        DialogStandins d;
        d.answer("/packs/hires");
        f.click("Browse##hdpack", f.display());
        EXPECT_STREQ(f.m->settings.hdpack_dir, "/packs/hires");
        EXPECT_NE(std::find(d.args().begin(), d.args().end(), "--title=Select HD pack folder (contains hires.txt)"),
                  d.args().end());
    }
    f.draw(f.display());
    EXPECT_TRUE(f.has("folder:/packs/hires"));

    // From here the audio panel is drawn instead, and the display panel's items can no longer be
    // found.
    f.draw(f.audio());
    EXPECT_TRUE(f.has("(?)"));
    f.click("Enable MSU-1 music", f.audio());
    EXPECT_EQ(f.m->settings.msu1_enabled, 1);
    {
        DialogStandins d;
        d.answer("/music/msu1");
        // The folder is picked after the music was switched on, and the path has to arrive in the
        // MSU-1 setting, separate from the HD pack's.
        f.click("Browse##msu1", f.audio());
        EXPECT_STREQ(f.m->settings.msu1_dir, "/music/msu1");
    }
    f.click("combo:audiodev=(system default)", f.audio());
    f.click("Speakers##dev", f.audio());
    EXPECT_STREQ(f.m->settings.audio_device, "Speakers");

}

}  // namespace
