// The standard settings items: which items a feature mask builds and in what
// order, their sections, the view-mode choices, the default maxima, null
// for nothing to build, and the press-twice prompt of the quit action.
#include "runtime/ui/runtime_ui_standard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test hands a feature mask to the standard builder, then reads the finished menu's items,
// sections and prompts straight from its fields. The value callbacks are stubs that report
// success, while the action callback records its calls in two globals shared by the tests. A menu
// that was built has to be checked for null before the helpers walk it, and destroyed at the end
// of its use. Only the quit test opens a menu and feeds it input.
int g_actions = 0;
const VelmorRuntimeUiItem* g_last_action = nullptr;
// The comma operator stores 0 through v and then yields 1, so every item reads as 0.
int get_zero(void*, const VelmorRuntimeUiItem*, int* v) { return *v = 0, 1; }
int set_any(void*, const VelmorRuntimeUiItem*, int) { return 1; }
int act(void*, const VelmorRuntimeUiItem* it) {
    ++g_actions;
    g_last_action = it;
    return 0;
}

// Value-initialising the struct leaves what is not set here at zero or null: no extra items, no
// view modes and maxima of 0. Tests change single fields on the returned copy before building.
VelmorRuntimeUiStandardDesc desc(uint64_t features) {
    VelmorRuntimeUiStandardDesc d{};
    d.base.title = "Game menu";
    d.base.get_value = get_zero;
    d.base.set_value = set_any;
    d.base.action = act;
    d.base.platform = "psx";
    d.features = features;
    return d;
}

// The descriptor is a local that ends with this call, so callers read the returned menu after its
// descriptor is gone. The caller owns the menu and destroys it.
VelmorRuntimeUi* make(uint64_t features) {
    VelmorRuntimeUiStandardDesc d = desc(features);
    return velmor_runtime_ui_create_standard(&d);
}

std::vector<std::string> keys(const VelmorRuntimeUi* ui) {
    std::vector<std::string> out;
    for (size_t i = 0; i < ui->desc.item_count; ++i) out.push_back(ui->desc.items[i].key);
    return out;
}
std::vector<std::string> sections(const VelmorRuntimeUi* ui) {
    return std::vector<std::string>(ui->sections, ui->sections + ui->section_count);
}
// Compares text, not pointers, because key is a std::string. A missing key gives null, and callers
// dereference the result directly, so ask only for keys the mask builds.
const VelmorRuntimeUiItem* find(const VelmorRuntimeUi* ui, const std::string& key) {
    for (size_t i = 0; i < ui->desc.item_count; ++i)
        if (key == ui->desc.items[i].key) return &ui->desc.items[i];
    return nullptr;
}

TEST(StandardItems, PlayStationMaskWithOneExtraItem) {
    const VelmorRuntimeUiItem extra = {"graphics.render_thread", "Graphics", "Render thread", nullptr,
                                       VELMOR_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr};
    // Five bits are set (0, 12, 17, 18 and 20), which gives the five standard items below; the
    // extra item comes after them as the sixth.
    VelmorRuntimeUiStandardDesc d = desc(0x161001);
    d.extra_items = &extra;
    d.extra_item_count = 1;
    VelmorRuntimeUi* ui = velmor_runtime_ui_create_standard(&d);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(keys(ui), (std::vector<std::string>{"display.fullscreen", "system.resume", "system.pause_in_menu",
                                                  "system.return_to_launcher", "system.quit",
                                                  "graphics.render_thread"}));
    // Sections follow the items' order. Graphics comes last here because only the extra item uses
    // it, whereas with the full mask below it comes second.
    EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "System", "Graphics"}));
    const VelmorRuntimeUiItem* fs = find(ui, "display.fullscreen");
    EXPECT_EQ(fs->kind, VELMOR_RUNTIME_UI_CHOICE);
    ASSERT_EQ(fs->choice_count, 3u);
    EXPECT_STREQ(fs->choices[2], "Exclusive");
    EXPECT_STREQ(find(ui, "system.quit")->label, "Quit game");
    EXPECT_EQ(find(ui, "system.pause_in_menu")->kind, VELMOR_RUNTIME_UI_TOGGLE);
    // The prompt slots line up with the two game-ending actions only.
    ASSERT_NE(ui->confirm_prompts, nullptr);
    // Prompts share the items' indices: 3 is the return to the launcher and 4 is quit. Index 5 is
    // the extra item, so the array has to cover the extras too.
    EXPECT_STREQ(ui->confirm_prompts[3], "Press again for the launcher");
    EXPECT_STREQ(ui->confirm_prompts[4], "Press again to quit");
    EXPECT_EQ(ui->confirm_prompts[0], nullptr);
    EXPECT_EQ(ui->confirm_prompts[5], nullptr);
    velmor_runtime_ui_destroy(ui);
}

TEST(StandardItems, EveryBitInTableOrder) {
    VelmorRuntimeUi* ui = make(0x3FFFFF);
    ASSERT_NE(ui, nullptr);
    // The mask sets bits 0 to 21, which is 22 features, but bit 19 adds two items, so 23 come out.
    EXPECT_EQ(keys(ui).size(), 23u);
    EXPECT_EQ(keys(ui).front(), "display.fullscreen");
    EXPECT_EQ(keys(ui)[4], "display.menu_dim");
    EXPECT_EQ(keys(ui)[16], "system.state_slot");
    EXPECT_EQ(keys(ui).back(), "system.quit");
    EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Graphics", "Audio", "System"}));
    EXPECT_EQ(find(ui, "audio.volume")->step, 5);
    EXPECT_EQ(find(ui, "graphics.fmv_filter")->choice_count, 4u);
    velmor_runtime_ui_destroy(ui);
    // Bit 19 alone builds two items.
    ui = make(1u << 19);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(keys(ui), (std::vector<std::string>{"display.menu_dim", "display.menu_opacity"}));
    // With no game-ending action in the menu there is no prompt array at all, so code that reads a
    // prompt must check the array before the slot.
    EXPECT_EQ(ui->confirm_prompts, nullptr);
    velmor_runtime_ui_destroy(ui);
}

TEST(StandardItems, ViewModesAndDefaultMaxima) {
    // An index into the choices is not the stored value: with only the adaptive bit, Adaptive sits
    // at index 1 but stands for value 2. Native is present even for a mask of 0, and 6 sets bits 1
    // and 2, which add values 1 and 2.
    const struct {
        uint32_t modes;
        std::vector<std::string> labels;
        std::vector<int> values;
    } cases[] = {{0, {"Native"}, {0}},
                 {VELMOR_RUNTIME_UI_VIEW_ADAPTIVE, {"Native", "Adaptive"}, {0, 2}},
                 {6, {"Native", "16:9 fixed", "Adaptive"}, {0, 1, 2}}};
    for (const auto& c : cases) {
        VelmorRuntimeUiStandardDesc d = desc(VELMOR_RUNTIME_UI_STD_VIEW_MODE);
        d.view_modes = c.modes;
        VelmorRuntimeUi* ui = velmor_runtime_ui_create_standard(&d);
        ASSERT_NE(ui, nullptr);
        const VelmorRuntimeUiItem* v = find(ui, "display.view_mode");
        ASSERT_EQ(v->choice_count, c.labels.size()) << c.modes;
        // The maximum stays 2 even when Native is the only choice, so it does not follow the
        // choice count.
        EXPECT_EQ(v->max, 2);
        for (size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(v->choices[i], c.labels[i]);
            EXPECT_EQ(v->choice_values[i], c.values[i]);
        }
        velmor_runtime_ui_destroy(ui);
    }
    VelmorRuntimeUiStandardDesc d = desc(VELMOR_RUNTIME_UI_STD_WINDOW_SCALE | VELMOR_RUNTIME_UI_STD_RESOLUTION_SCALE |
                                         VELMOR_RUNTIME_UI_STD_STATE_SLOT);
    // Zero and negative maxima both select the defaults, 8 for the two scales and 10 for the slot.
    // A positive one, such as the 3 set further down, is kept.
    d.window_scale_max = 0;
    d.resolution_scale_max = -1;
    d.state_slot_max = 0;
    VelmorRuntimeUi* ui = velmor_runtime_ui_create_standard(&d);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(find(ui, "display.window_scale")->max, 8);
    EXPECT_EQ(find(ui, "graphics.resolution_scale")->max, 8);
    EXPECT_EQ(find(ui, "system.state_slot")->max, 10);
    velmor_runtime_ui_destroy(ui);
    d.window_scale_max = 3;
    ui = velmor_runtime_ui_create_standard(&d);
    EXPECT_EQ(find(ui, "display.window_scale")->max, 3);
    velmor_runtime_ui_destroy(ui);
}

TEST(StandardItems, NothingToBuildGivesNull) {
    EXPECT_EQ(velmor_runtime_ui_create_standard(nullptr), nullptr);
    EXPECT_EQ(make(0), nullptr);
    // The shift clears bits 0 to 21, leaving only undefined ones, so this counts as an empty mask.
    EXPECT_EQ(make(~0ull << 22), nullptr);
    // Undefined bits next to a defined one are ignored.
    VelmorRuntimeUi* ui = make((1ull << 40) | 1);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->desc.item_count, 1u);
    velmor_runtime_ui_destroy(ui);
}

TEST(StandardItems, QuitAsksForASecondPress) {
    VelmorRuntimeUi* ui = make(VELMOR_RUNTIME_UI_STD_QUIT);
    ASSERT_NE(ui, nullptr);
    // The counter is shared by the whole test program, so it is cleared before the presses are
    // counted.
    g_actions = 0;
    velmor_runtime_ui_open(ui);
    velmor_runtime_ui_handle_input(ui, VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);  // into the System page
    velmor_runtime_ui_handle_input(ui, VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_STREQ(ui->status, "Press again to quit");
    EXPECT_EQ(g_actions, 0);
    // The first accept opened the page and the second only armed the prompt; this third one
    // reaches the callback.
    velmor_runtime_ui_handle_input(ui, VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(g_actions, 1);
    ASSERT_NE(g_last_action, nullptr);
    EXPECT_STREQ(g_last_action->key, "system.quit");
    velmor_runtime_ui_destroy(ui);
}

}  // namespace
