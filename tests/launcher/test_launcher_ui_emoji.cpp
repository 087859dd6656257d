// Colour emoji through the real frame loop: a title in display form (an
// emoji and a flag pair) is drawn by the header, the loop's scale step has
// made their sprites glyphs of the main font, and the script's shot shows
// their colours where they stand on the title line; the same title without
// them shows none. The shot goes to $KESTROVA_TEST_DATA/launcher_ui_emoji.png.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_platform.h"
#include "tests/launcher/ui_test_kit.h"

namespace fs = std::filesystem;

namespace {

struct Marks {
    int yellow = 0, red = 0;
    int yellow_x0 = 1 << 30, yellow_x1 = -1, red_x0 = 1 << 30, red_x1 = -1;
};

// The flag's red, then the face's yellow left of it (the flag's gold stripe
// is yellow too), within the title band: the upper part of the header, left
// half of the window.
Marks marks_of(const std::string& png) {
    Marks m;
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(png.c_str(), &w, &h);
    EXPECT_NE(px, nullptr) << png;
    if (!px) return m;
    const int rows = std::min(h, 90);
    const auto at = [&](int x, int y) { return px + (size_t(y) * size_t(w) + size_t(x)) * 4; };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const uint8_t* p = at(x, y);
            if (p[0] > 170 && p[1] < 60 && p[2] < 60) {
                ++m.red;
                m.red_x0 = std::min(m.red_x0, x);
                m.red_x1 = std::max(m.red_x1, x);
            }
        }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < std::min(w / 2, m.red_x0); ++x) {
            const uint8_t* p = at(x, y);
            if (p[0] > 200 && p[1] > 150 && p[2] < 120) {
                ++m.yellow;
                m.yellow_x0 = std::min(m.yellow_x0, x);
                m.yellow_x1 = std::max(m.yellow_x1, x);
            }
        }
    launcher_image_free(px);
    return m;
}

// One run of the launcher whose title becomes the display form of `title`
// once the scale step has set the emoji size; the script shoots a frame
// after that and ends the run.
std::string run_with_title(const std::string& title, const std::string& shot) {
    static char shown[256];
    UiDriver d;
    EXPECT_TRUE(d.open());
    const std::string script = "wait:12;shot:" + shot + ";quit";
    setenv("LNG_SCRIPT", script.c_str(), 1);
    d.wait_until([](UiDriver&) { return emoji_pixel_size() > 0; });
    d.then([&title](UiDriver& u) {
        // Rendered here, before this frame's metrics step: the sprites are
        // in the atlas when the header first draws them.
        emoji_display(title.c_str(), shown, sizeof shown);
        u.model->title = shown;
    });
    d.run();
    setenv("LNG_SCRIPT", "wait:1000000", 1);
    EXPECT_TRUE(d.failure.empty()) << d.failure;
    return shown;
}

TEST(LauncherUiEmoji, AnEmojiAndAFlagInTheTitleShowTheirColoursWhereTheyStand) {
    ASSERT_FALSE(ui_test_display().display.empty()) << ui_test_display().why;
    // A shown window, so the shot reads what was drawn.
    unsetenv("LNG_TEST_HIDDEN");
    const fs::path dir = fs::temp_directory_path() / ("ui_emoji_" + std::to_string(getpid()));
    fs::create_directories(dir);
    emoji_sprites_reset();

    const std::string with = (dir / "with.png").string(), without = (dir / "without.png").string();
    const std::string shown =
        run_with_title("Kestrova \xF0\x9F\x98\x80 vs \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", with);  // U+1F600, DE
    EXPECT_EQ(emoji_sprite_count(), 2);
    EXPECT_NE(shown.find("Kestrova "), std::string::npos);
    EXPECT_EQ(shown.find("\xF0\x9F\x98\x80"), std::string::npos) << "the face was not replaced";
    run_with_title("Kestrova vs", without);
    setenv("LNG_TEST_HIDDEN", "1", 1);

    const Marks a = marks_of(with), b = marks_of(without);
    EXPECT_EQ(b.yellow, 0);
    EXPECT_EQ(b.red, 0);
    // Title glyphs are drawn 1.55 times the font size: each emoji covers
    // hundreds of pixels, the face before the flag.
    EXPECT_GT(a.yellow, 150);
    EXPECT_GT(a.red, 60);
    EXPECT_LT(a.yellow_x1, a.red_x0);
    EXPECT_LT(a.yellow_x1 - a.yellow_x0, 80);
    EXPECT_LT(a.red_x1 - a.red_x0, 80);

    if (const char* out = std::getenv("KESTROVA_TEST_DATA")) {
        std::error_code ec;
        fs::copy_file(with, fs::path(out) / "launcher_ui_emoji.png", fs::copy_options::overwrite_existing, ec);
    }
    fs::remove_all(dir);
    emoji_sprites_reset();
}

}  // namespace
