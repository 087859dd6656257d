// The game panel in process: a two-disc roster shows the disc combo, and
// choosing the second disc in it selects that disc (its image becomes the
// game file, its number the pick button's) on a hidden window of the test's
// own Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_discs.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_pick.h"
#include "tests/scratch_dir.h"
#include "tests/launcher/ui_test_kit.h"

namespace {

int accept_disc(const char*, VelmorLauncherCDiscVerify* out) {
    std::strcpy(out->serial, "SLUS-00001");
    out->identified = 1;
    out->status = 1;
    out->netplay_ok = 1;
    return 1;
}

TEST(LauncherUiGame, TwoDiscRosterShowsTheDiscComboAndSelectsFromIt) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    static const VelmorLauncherCDisc roster[2] = {{1, nullptr, "Kestrova (Disc 1).cue"}, {2, nullptr, "Kestrova (Disc 2).cue"}};
    UiDriver d;
    d.info.media_noun = "Disc";
    d.info.discs = roster;
    d.info.disc_count = 2;
    d.info.disc_verify = accept_disc;
    d.info.skip_sidecar_files = 1;
    d.settings.boot_disc_number = 1;
    ASSERT_TRUE(d.open());
    ASSERT_EQ(d.model->disc_count, 2);
    d.wait_item("##disc_selection");
    d.wait_item("Browse For Disc 1");
    d.click("##disc_selection");
    d.wait_item("Disc 2");
    d.click("Disc 2");
    d.wait_until([](UiDriver& u) { return u.model->disc_selected == 1; });
    d.wait_item("Browse For Disc 2");
    d.then([](UiDriver& u) {
        EXPECT_STREQ(u.model->rom_path, "Kestrova (Disc 2).cue");
        EXPECT_EQ(u.model->settings.boot_disc_number, 2);
    });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
}

// With no desktop dialog on the PATH the pick goes to the built-in browser,
// titled for the selected disc; its answer sets that disc and fills the
// other from the name.
TEST(LauncherUiGame, ThePickButtonSetsTheSelectedDiscAndFillsItsSibling) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    namespace fs = std::filesystem;
    const fs::path dir = test_scratch_dir("launcher_ui_game") / "discs";
    fs::create_directories(dir / "empty_path");
    std::ofstream(dir / "Kestrova (Disc 1).cue") << "x";
    std::ofstream(dir / "Kestrova (Disc 2).cue") << "x";
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir / "empty_path").c_str(), 1);
    static const VelmorLauncherCDisc roster[2] = {{1, nullptr, "a.cue"}, {2, nullptr, "b.cue"}};
    UiDriver d;
    d.info.media_noun = "Disc";
    d.info.discs = roster;
    d.info.disc_count = 2;
    d.info.disc_verify = accept_disc;
    d.info.skip_sidecar_files = 1;
    ASSERT_TRUE(d.open());
    d.wait_item("Browse For Disc (built-in)");
    d.click("Browse For Disc 1");
    d.wait_until([](UiDriver&) { return g_picker.open; });
    d.then([&](UiDriver&) {
        EXPECT_STREQ(g_picker.title, "Select Disc 1");
        builtin_picker_finish((dir / "Kestrova (Disc 1).cue").c_str());
    });
    d.wait_until([](UiDriver& u) { return u.model->disc_paths[1][0] != 0; });
    d.then([&](UiDriver& u) {
        EXPECT_EQ(std::string(u.model->rom_path), (dir / "Kestrova (Disc 1).cue").string());
        EXPECT_EQ(std::string(u.model->disc_paths[1]), (dir / "Kestrova (Disc 2).cue").string());
    });
    d.quit();
    EXPECT_EQ(d.run(), kLauncherExitQuit) << d.failure;
    setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
