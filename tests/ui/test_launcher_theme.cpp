// Theme choice by platform tag and the byte form the software renderer uses.
#include "runtime/ui/launcher_theme.h"

#include <gtest/gtest.h>

namespace {

// The accent colour and crt_backdrop tell the two sets apart. A null, empty or unknown tag is no
// error: it selects the other set, and the call still returns the theme it was given.
TEST(LauncherTheme, TagChoosesThePlayStationSetByItsFirstTwoLetters) {
    const struct {
        const char* tag;
        bool playstation;
    } cases[] = {{"psx", true}, {"PSX", true}, {"Ps", true}, {"ps1", true}, {"p", false},
                 {"pz", false}, {"", false},   {nullptr, false}, {"xps", false}, {"gba", false}};
    for (const auto& c : cases) {
        LauncherTheme t;
        ASSERT_EQ(launcher_theme_by_name(&t, c.tag), &t);
        // The fallback text keeps a null tag from being streamed as a C string, which would be
        // undefined.
        EXPECT_EQ(launcher_theme_rgb(t.accent), c.playstation ? 0x2D7CFFu : 0x9A5CFFu) << (c.tag ? c.tag : "null");
        EXPECT_EQ(t.crt_backdrop, c.playstation ? 0 : 1) << (c.tag ? c.tag : "null");
    }
}

TEST(LauncherTheme, ByteFormIsTheTruncatedFloats) {
    LauncherTheme d, p;
    launcher_theme_by_name(&d, "default");
    launcher_theme_by_name(&p, "psx");
    const struct {
        const char* name;
        // These point into d and p above, so both themes must be filled in and stay alive while
        // the table is used.
        const LauncherThemeColor *def, *psx;
        uint32_t want_def, want_psx;
    } colours[] = {
        {"panel_bg", &d.panel_bg, &p.panel_bg, 0x131A28, 0x121725},
        {"highlight", &d.highlight, &p.highlight, 0x242F46, 0x202C45},
        {"border", &d.border, &p.border, 0x2B3550, 0x283147},
        {"accent", &d.accent, &p.accent, 0x9A5CFF, 0x2D7CFF},
        {"text", &d.text, &p.text, 0xEBEDF6, 0xE8EBF5},
        {"text_dim", &d.text_dim, &p.text_dim, 0x8690A8, 0x7D89A2},
    };
    for (const auto& c : colours) {
        EXPECT_EQ(launcher_theme_rgb(*c.def), c.want_def) << c.name;
        EXPECT_EQ(launcher_theme_rgb(*c.psx), c.want_psx) << c.name;
    }
    // Both sets share the metrics.
    for (const LauncherTheme* t : {&d, &p}) {
        EXPECT_EQ(t->space_xs, 4.0f);
        EXPECT_EQ(t->space_l, 24.0f);
        EXPECT_EQ(t->rounding_l, 14.0f);
        EXPECT_EQ(t->row_height, 44.0f);
        EXPECT_EQ(t->font_size_small, 13.0f);
        EXPECT_EQ(t->focus_width, 2.5f);
        // 0.18 has no exact float form, so this equality holds only if the theme stores the same
        // nearest float as the literal.
        EXPECT_EQ(t->shadow.a, 0.180f);
    }
    // Without a theme to fill, the result is null even though the tag is valid.
    EXPECT_EQ(launcher_theme_by_name(nullptr, "psx"), nullptr);
}

}  // namespace
