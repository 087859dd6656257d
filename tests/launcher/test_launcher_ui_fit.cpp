// The pages at the size the default window opens with on a 1280x800 screen
// (920x736), drawn by the real frame loop with the launcher's fonts: every
// kit button's label fits its frame and no frame runs past its cell (the
// player tabs, the controller page's primary and alternate key cells), and
// the memory-card meter draws blocks (no taller than wide), not a row of
// narrow rounded outlines that read as zeros.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_memcards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/ui_test_kit.h"

namespace {

// The recorded items of the last frame whose labels are cut.
std::string cut_items() {
    std::string cut;
    for (const LauncherUiItem& it : launcher_ui_test_items())
        if (it.cut) cut += "  " + it.label + "\n";
    return cut;
}

TEST(LauncherFit, NoLabelIsCutAtTheDefaultSizeAndTheCardMeterDrawsBlocks) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    UiDriver d;
    d.info.max_players = 4;
    ASSERT_TRUE(d.open(920, 736));
    int tabs = 0, meters = 0, key_cells = 0;
    // Four players (the multitap on): four tabs to a row of 920's width.
    d.then([](UiDriver& u) {
        if (!launcher_model_multitap_enabled(u.model.get())) launcher_model_toggle_multitap(u.model.get());
    });
    d.wait_item("PLAYER 4###ptab3");
    d.wait_frames(3);
    d.then([&](UiDriver&) {
        EXPECT_EQ(cut_items(), "") << "cut on the dashboard";
        for (const LauncherUiItem& it : launcher_ui_test_items()) {
            if (it.label.find("###ptab") != std::string::npos) ++tabs;
            if (it.label == "##blocks") {
                ++meters;
                EXPECT_LE(it.y1 - it.y0, (it.x1 - it.x0) / 15 + 0.5f) << "a meter's blocks are taller than wide";
            }
        }
    });
    d.then([](UiDriver& u) { launcher_model_set_view(u.model.get(), kLauncherViewController); });
    d.wait_until([](UiDriver&) {
        for (const LauncherUiItem& it : launcher_ui_test_items())
            if (it.label.find("##k0_1") != std::string::npos) return true;
        return false;
    });
    d.wait_frames(3);
    d.then([&](UiDriver&) {
        EXPECT_EQ(cut_items(), "") << "cut on the controller page";
        for (const LauncherUiItem& it : launcher_ui_test_items())
            if (it.label.find("##k") != std::string::npos) ++key_cells;
    });
    d.quit();
    d.run();
    EXPECT_EQ(tabs, 4);
    EXPECT_EQ(meters, 2);
    EXPECT_EQ(key_cells, 48);  // 24 buttons, a primary and an alternate cell each
}

}  // namespace
