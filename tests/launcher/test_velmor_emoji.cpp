// Emoji in launcher text: the scanner's element rules as a table, rendering
// through the colour emoji font (tools/setup.sh installs it; without it these
// tests fail), the flag sheet with sheets the tests draw themselves, the
// alpha-weighted reduction, and the display and restore forms with their
// limits and the input callback of emoji fields.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "launcher/launcher_emoji_text.h"
#include "launcher/velmor_emoji.h"
#include "launcher/velmor_emoji_flags.h"
#include "runtime/ui/launcher_theme.h"
#include "runtime/image/png_write.h"

namespace fs = std::filesystem;

namespace {

// Encodes one code point as UTF-8, one to four bytes by range, and the byte lengths in the tables
// below rest on it. 0x1F600 takes the last branch and becomes F0 9F 98 80. Surrogates and values
// past 0x10FFFF are not checked, so callers pass real code points.
std::string u8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string u8s(std::initializer_list<uint32_t> cps) {
    std::string s;
    for (uint32_t c : cps) s += u8(c);
    return s;
}

// Builds a country flag as two regional indicators of 4 bytes each. The letters count from 'A' at
// 0x1F1E6, so 'D' gives 0x1F1E9 and 'E' gives 0x1F1EA. Both must be upper case: 'd' would land 35
// places on, outside the indicators.
std::string regional(char a, char b) { return u8(0x1F1E6 + uint32_t(a - 'A')) + u8(0x1F1E6 + uint32_t(b - 'A')); }

// Four people of 4 bytes each and three joiners (0x200D) of 3 bytes each, 25 bytes in all, which
// the scanner must report as a single element.
const std::string kFamily = u8s({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x200D, 0x1F466});

// ---- Scanner -----------------------------------------------------------------------

struct ScanCase {
    const char* name;
    std::string text;
    int found;
    // Both count bytes, not characters, and are compared only when found is 1.
    size_t offset, length;
};

TEST(EmojiScan, ElementRulesAsATable) {
    // The lengths are sums of UTF-8 sizes: a keycap with selector is 1 + 3 + 3 = 7, and heart,
    // selector, joiner and fire are 3 + 3 + 3 + 4 = 13. A tag run counts only when 0xE007F closes
    // it: seven 4-byte code points make 28, while the open run leaves just the 4 bytes of the
    // black flag. A joiner with no element behind it is likewise left out.
    const std::vector<ScanCase> cases = {
        {"digit alone", "5", 0, 0, 0},
        {"keycap with selector", u8s({'5', 0xFE0F, 0x20E3}), 1, 0, 7},
        {"keycap without selector", u8s({'#', 0x20E3}), 1, 0, 4},
        {"digit and selector only", u8s({'7', 0xFE0F}), 0, 0, 0},
        {"family of four", kFamily, 1, 0, 25},
        {"lone regional indicator", u8(0x1F1E9), 1, 0, 4},
        {"regional pair", regional('D', 'E'), 1, 0, 8},
        {"three regional indicators", regional('D', 'E') + u8(0x1F1EB), 1, 0, 8},
        {"skin tone after skin tone", u8s({0x1F3FB, 0x1F3FB}), 1, 0, 4},
        {"hand with skin tone", u8s({0x1F44B, 0x1F3FD}), 1, 0, 8},
        {"open tag run stays outside", u8s({0x1F3F4, 0xE0067, 0xE0062}), 1, 0, 4},
        {"closed tag run", u8s({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F}), 1, 0, 28},
        {"text-default alone", u8(0x2764), 0, 0, 0},
        {"text-default with selector", u8s({0x2764, 0xFE0F}), 1, 0, 6},
        {"copyright with selector", u8s({0x00A9, 0xFE0F}), 1, 0, 5},
        {"text-default, selector, skin tone", u8s({0x261D, 0xFE0F, 0x1F3FB}), 1, 0, 10},
        {"default-emoji symbol below U+3000", u8(0x2614), 1, 0, 3},
        {"joiner to an element", u8s({0x2764, 0xFE0F, 0x200D, 0x1F525}), 1, 0, 13},
        {"joiner to plain text", u8s({0x1F600, 0x200D}) + "x", 1, 0, 4},
        {"emoji after text", "ab" + u8(0x1F600) + "c", 1, 2, 4},
        {"malformed bytes are stepped over", std::string("\xFF\x80") + u8(0x1F600), 1, 2, 4},
        {"cut 4-byte sequence", std::string("\xF0\x9F\x98"), 0, 0, 0},
        {"plain text", "hello", 0, 0, 0},
    };
    for (const ScanCase& c : cases) {
        // No row expects 99, so a scan that reports a match without writing its outputs fails the
        // comparison.
        size_t off = 99, len = 99;
        EXPECT_EQ(velmor_emoji_scan(c.text.data(), c.text.size(), 0, &off, &len), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(off, c.offset) << c.name;
            EXPECT_EQ(len, c.length) << c.name;
        }
    }
}

TEST(EmojiScan, StartOffsetFindsTheNextSequence) {
    // The face fills bytes 0 to 3 and " and " bytes 4 to 8, so the skin tones start at 9 and 13
    // and the text ends at 17. The offsets returned count from the start of the text, not from the
    // start position passed in.
    const std::string t = u8(0x1F600) + " and " + u8s({0x1F3FB, 0x1F3FB});
    size_t off = 0, len = 0;
    ASSERT_EQ(velmor_emoji_scan(t.data(), t.size(), 4, &off, &len), 1);
    EXPECT_EQ(off, 9u);
    EXPECT_EQ(len, 4u);
    // The second skin tone is an element of its own.
    ASSERT_EQ(velmor_emoji_scan(t.data(), t.size(), 13, &off, &len), 1);
    EXPECT_EQ(off, 13u);
    // Starting exactly at the end of the text is a valid request that finds nothing.
    EXPECT_EQ(velmor_emoji_scan(t.data(), t.size(), 17, &off, &len), 0);
}

// ---- Colour font back end ------------------------------------------------------------

bool has_colour(const VelmorEmojiImage& img) {
    for (int i = 0; i < img.width * img.height; ++i) {
        const uint8_t* p = img.pixels + size_t(i) * 4;
        // Nearly transparent pixels are skipped, since their colour says little about the picture.
        // Grey has three almost equal channels, so a step of more than 40 between red and green or
        // green and blue is what counts as colour.
        if (p[3] > 128 && (std::abs(p[0] - p[1]) > 40 || std::abs(p[1] - p[2]) > 40)) return true;
    }
    return false;
}

TEST(EmojiRender, GrinningFaceAt32PixelsIsColouredAndStraightAlpha) {
    EXPECT_STREQ(velmor_emoji_backend_name(), "freetype");
    EXPECT_STREQ(velmor_emoji_freetype_name(), "freetype");
    VelmorEmojiImage img;
    const std::string t = u8(0x1F600);
    ASSERT_EQ(velmor_emoji_render(t.data(), t.size(), 32, &img), 1);
    EXPECT_EQ(img.height, 32);
    EXPECT_GE(img.width, 28);
    EXPECT_LE(img.width, 40);
    EXPECT_TRUE(has_colour(img));
    // Straight alpha: some edge pixel keeps a colour brighter than its
    // coverage, which premultiplied data cannot hold.
    bool straight = false;
    for (int i = 0; i < img.width * img.height && !straight; ++i) {
        const uint8_t* p = img.pixels + size_t(i) * 4;
        // Premultiplied channels can't exceed alpha: at alpha 100 they stop at 100, while this
        // asks for more than 140. The margin of 40 keeps rounding from passing as proof, and alpha
        // below 128 leaves room for it under 255.
        if (p[3] > 0 && p[3] < 128 && std::max({p[0], p[1], p[2]}) > p[3] + 40) straight = true;
    }
    EXPECT_TRUE(straight);
    // Freeing also clears the width and the pointer, so a freed image reads as empty.
    velmor_emoji_free(&img);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.pixels, nullptr);
    // However often it is asked, the back end was tested once.
    velmor_emoji_backend_available();
    velmor_emoji_backend_name();
    // The count covers the whole process, including the renders above and any earlier test, and
    // must still be one.
    EXPECT_EQ(velmor_emoji_backend_test_count(), 1);
}

TEST(EmojiRender, JoinerSequencesAndFlagsAreOneGlyph) {
    VelmorEmojiImage face, family, flag, keycap;
    const std::string f = u8(0x1F600), de = regional('D', 'E'), kc = u8s({'5', 0xFE0F, 0x20E3});
    ASSERT_EQ(velmor_emoji_render(f.data(), f.size(), 32, &face), 1);
    ASSERT_EQ(velmor_emoji_render(kFamily.data(), kFamily.size(), 32, &family), 1);
    ASSERT_EQ(velmor_emoji_render(de.data(), de.size(), 32, &flag), 1);
    ASSERT_EQ(velmor_emoji_render(kc.data(), kc.size(), 32, &keycap), 1);
    // Four people drawn side by side would be about four faces wide.
    EXPECT_LE(family.width, face.width * 3 / 2);
    // The bound leaves room for a glyph somewhat wider than the face, but not for its parts drawn
    // separately: with a face 32 pixels wide it is 48, where two faces would need 64.
    EXPECT_LE(flag.width, face.width * 3 / 2);
    EXPECT_LE(keycap.width, face.width * 3 / 2);
    // The font draws its families as grey figures: they are only asked to
    // be drawn, the flag to be coloured.
    int opaque = 0;
    // Each comparison adds 0 or 1, so this counts the nearly opaque pixels. More than half of the
    // picture must be covered, which a blank or barely drawn glyph would not reach.
    for (int i = 0; i < family.width * family.height; ++i) opaque += family.pixels[size_t(i) * 4 + 3] > 200;
    EXPECT_GT(opaque, family.width * family.height / 2);
    EXPECT_TRUE(has_colour(flag));
    for (VelmorEmojiImage* i : {&face, &family, &flag, &keycap}) velmor_emoji_free(i);
}

TEST(EmojiRender, BadRequestsFailAndLeaveTheImageEmpty) {
    VelmorEmojiImage img;
    const std::string f = u8(0x1F600);
    EXPECT_EQ(velmor_emoji_render(f.data(), f.size(), 0, &img), 0);
    EXPECT_EQ(velmor_emoji_render(f.data(), f.size(), -3, &img), 0);
    EXPECT_EQ(velmor_emoji_render(f.data(), 0, 32, &img), 0);
    // A code point the font does not draw stays text.
    const std::string unassigned = u8(0x1FAFE);
    EXPECT_EQ(velmor_emoji_render(unassigned.data(), unassigned.size(), 32, &img), 0);
    // The same image went through each failed call above, so none of them may leave a size or a
    // pointer behind.
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.height, 0);
    EXPECT_EQ(img.pixels, nullptr);
}

TEST(EmojiRender, WithoutAColourFontTheBackEndIsNone) {
    // The back end is tested once per process, so an earlier test may already have found the font
    // here. The threadsafe style starts the test program afresh for the child, which then makes
    // its first font lookup under the changed environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process id keeps test programs running at the same time from sharing the file.
    const fs::path conf = fs::temp_directory_path() / ("emoji_no_fonts_" + std::to_string(getpid()) + ".conf");
    {
        FILE* f = std::fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // A valid configuration that names no font directory, so fontconfig has no font to offer.
        std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", f);
        std::fclose(f);
    }
    // The block runs in the child only, so the changed FONTCONFIG_FILE never reaches the other
    // tests. The child exits with 0 only if both names are "none", the back end is unavailable and
    // the render fails.
    EXPECT_EXIT(
        {
            setenv("FONTCONFIG_FILE", conf.c_str(), 1);
            VelmorEmojiImage img;
            const std::string t = u8(0x1F600);
            const bool none = std::strcmp(velmor_emoji_backend_name(), "none") == 0 &&
                              std::strcmp(velmor_emoji_freetype_name(), "none") == 0 &&
                              !velmor_emoji_backend_available() && !velmor_emoji_render(t.data(), t.size(), 32, &img);
            std::exit(none ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    fs::remove(conf);
}

// ---- Flag sheet and the reduction ---------------------------------------------------

struct Sheet {
    fs::path dir;
    Sheet() {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/emoji_flags_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Sheet() {
        // With an error code remove_all reports failure through it instead of throwing a
        // filesystem error out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A sheet of 26 x 26 cells of cw x ch; each listed cell is filled with
    // its colour, every other cell transparent.
    std::string write(const char* name, int w, int h, const std::vector<std::pair<std::string, uint32_t>>& cells) {
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
        // A 520 x 390 sheet has cells of 20 x 15. The division rounds down, so a height of 400
        // also gives 15 and leaves the last 10 lines transparent; that lets the same helper write
        // sheets of a refused size.
        const int cw = w / 26, ch = h / 26;
        for (const auto& [code, rgba] : cells) {
            // The first letter picks the row and the second the column, both upper case. "DE" is
            // row 3, column 4, which covers x 80 to 99 and y 45 to 59 on a 520 x 390 sheet.
            const int row = code[0] - 'A', col = code[1] - 'A';
            for (int y = row * ch; y < (row + 1) * ch; ++y)
                for (int x = col * cw; x < (col + 1) * cw; ++x) {
                    uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
                    // The colour is written as 0xRRGGBBAA: 0xFF0000FF is opaque red and 0x0000FF01
                    // is blue with alpha 1.
                    p[0] = uint8_t(rgba >> 24);
                    p[1] = uint8_t(rgba >> 16);
                    p[2] = uint8_t(rgba >> 8);
                    p[3] = uint8_t(rgba);
                }
        }
        const std::string path = (dir / name).string();
        FILE* f = std::fopen(path.c_str(), "wb");
        // The fatal ASSERT macros need a function returning void, so a helper that returns the
        // path uses EXPECT.
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(png_write_channels(f, px.data(), uint32_t(w), uint32_t(h), 4), 1);
        std::fclose(f);
        return path;
    }
};

int load_sheet(const std::string& path) { return velmor_emoji_flags_load(path.c_str()); }

TEST(EmojiFlags, SheetSizesCodesAndPresence) {
    Sheet s;
    // The loaded sheet is shared by the whole process; unloading first makes the checks for "no
    // sheet" independent of the tests run before.
    velmor_emoji_flags_unload();
    EXPECT_EQ(velmor_emoji_flags_available(), 0);
    EXPECT_EQ(velmor_emoji_flags_has('D', 'E'), 0);
    ASSERT_EQ(load_sheet(s.write("ok.png", 520, 390, {{"DE", 0xFF0000FF}, {"FR", 0x0000FF01}})), 1);
    EXPECT_EQ(velmor_emoji_flags_available(), 1);
    // A refused sheet (400 is not a multiple of 26) keeps the one loaded.
    EXPECT_EQ(load_sheet(s.write("bad.png", 520, 400, {{"US", 0xFFFFFFFF}})), 0);
    EXPECT_EQ(velmor_emoji_flags_load((s.dir / "missing.png").c_str()), 0);
    EXPECT_EQ(velmor_emoji_flags_load(nullptr), 0);
    EXPECT_EQ(velmor_emoji_flags_available(), 1);
    EXPECT_EQ(velmor_emoji_flags_has('D', 'E'), 1);
    EXPECT_EQ(velmor_emoji_flags_has('d', 'e'), 1);
    EXPECT_EQ(velmor_emoji_flags_has('D', '1'), 0);
    EXPECT_EQ(velmor_emoji_flags_has('F', 'R'), 1);  // alpha 1 is present
    EXPECT_EQ(velmor_emoji_flags_has('U', 'S'), 0);  // transparent cell
    // At 13 pixels wide a cell would have no whole pixel, so the sheet is refused even though its
    // height fits.
    EXPECT_EQ(load_sheet(s.write("small.png", 13, 26, {})), 0);

    char a = 0, b = 0;
    const std::string de = regional('D', 'E');
    EXPECT_EQ(velmor_emoji_flags_code(de.data(), de.size(), &a, &b), 1);
    EXPECT_EQ(a, 'D');
    EXPECT_EQ(b, 'E');
    const std::string mixed = u8(0x1F1E9) + u8(0x1F600);
    EXPECT_EQ(velmor_emoji_flags_code(mixed.data(), mixed.size(), &a, &b), 0);
    // Seven bytes cut the second indicator short, so there is no complete pair to read a code
    // from.
    EXPECT_EQ(velmor_emoji_flags_code(de.data(), 7, &a, &b), 0);

    // 20 x 15 cells: at 15 pixels the flag is the cell, at 30 twice as big.
    VelmorEmojiImage img;
    ASSERT_EQ(velmor_emoji_flags_render('d', 'e', 15, &img), 1);
    EXPECT_EQ(img.width, 20);
    EXPECT_EQ(img.height, 15);
    EXPECT_EQ(img.pixels[0], 255);
    EXPECT_EQ(img.pixels[3], 255);
    ASSERT_EQ(velmor_emoji_flags_render('D', 'E', 30, &img), 1);
    // The width follows the cell's aspect: 20 x 30 / 15 = 40.
    EXPECT_EQ(img.width, 40);
    EXPECT_EQ(velmor_emoji_flags_render('U', 'S', 30, &img), 0);
    EXPECT_EQ(img.pixels, nullptr);
    // The render dispatch takes sheet flags from the sheet (a plain red
    // picture of the cell's aspect) and the rest from the emoji font.
    ASSERT_EQ(velmor_emoji_render(de.data(), de.size(), 15, &img), 1);
    EXPECT_EQ(img.width, 20);
    EXPECT_EQ(img.pixels[1], 0);
    const std::string us = regional('U', 'S');
    // The cell for US is transparent, so the sheet has no such flag and the picture must come from
    // the font.
    ASSERT_EQ(velmor_emoji_render(us.data(), us.size(), 15, &img), 1);
    EXPECT_TRUE(has_colour(img));
    velmor_emoji_free(&img);
    // A sheet left loaded would change how later tests render flags.
    velmor_emoji_flags_unload();
}

struct ResampleCase {
    const char* name;
    int sw, sh;
    std::vector<uint8_t> src;
    int ow, oh;
    std::vector<uint8_t> want;
};

TEST(EmojiFlags, ReductionAveragesByAlpha) {
    // Colours are weighted by alpha, so hidden blue does not tint the result: one opaque red among
    // four pixels stays pure red with alpha 255 / 4, rounded to 64. For red at 255 and blue at
    // 128, alpha is 383 / 2, rounded to 192, red is 255 x 255 / 383 = 170 and blue 255 x 128 / 383
    // = 85. From 3 to 2 pixels the source is split at whole pixels: the first output takes pixel
    // 0, the second averages pixels 1 and 2 to 100 each.
    const std::vector<ResampleCase> cases = {
        {"opaque red and three transparent blue", 2, 2,
         {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0}, 1, 1, {255, 0, 0, 64}},
        {"opaque red and half-transparent blue", 2, 1, {255, 0, 0, 255, 0, 0, 255, 128}, 1, 1, {170, 0, 85, 192}},
        {"all transparent", 2, 1, {255, 255, 255, 0, 9, 9, 9, 0}, 1, 1, {0, 0, 0, 0}},
        {"one pixel enlarged", 1, 1, {10, 20, 30, 40}, 2, 1, {10, 20, 30, 40, 10, 20, 30, 40}},
        {"3 to 2 uneven cover", 3, 1, {200, 0, 0, 255, 0, 200, 0, 255, 0, 0, 200, 255}, 2, 1,
         {200, 0, 0, 255, 0, 100, 100, 255}},
    };
    for (const ResampleCase& c : cases) {
        VelmorEmojiImage out;
        // The source rows are packed without padding, so the second argument is the width times 4
        // bytes.
        ASSERT_EQ(velmor_emoji_resample(c.src.data(), c.sw * 4, c.sw, c.sh, c.ow, c.oh, &out), 1) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(out.pixels, out.pixels + c.want.size()), c.want) << c.name;
        velmor_emoji_free(&out);
    }
    VelmorEmojiImage out;
    const uint8_t px[4] = {};
    EXPECT_EQ(velmor_emoji_resample(px, 4, 1, 1, 0, 1, &out), 0);
}

// ---- Display form ------------------------------------------------------------------

std::string placeholder(int index) { return u8(kEmojiPlaceholderBase + uint32_t(index)); }

// Returns the display form as written into a buffer of exactly cap bytes, which includes the
// terminating zero. Calling it also creates sprite records, so several tests use it for that
// effect alone.
std::string shown(const std::string& text, size_t cap = 1024) {
    std::vector<char> out(cap);
    emoji_display(text.c_str(), out.data(), cap);
    return out.data();
}

std::string restored(const std::string& text) {
    char out[kEmojiRestoreBytes];
    emoji_restore(text.c_str(), out);
    return out;
}

// Sprite records and the flag sheet outlive a test, and placeholder numbers follow the order in
// which records are made. Clearing both before and after lets each test count from placeholder 0.
struct EmojiText : ::testing::Test {
    void SetUp() override {
        velmor_emoji_flags_unload();
        emoji_sprites_reset();
    }
    void TearDown() override {
        emoji_sprites_reset();
        velmor_emoji_flags_unload();
    }
};

TEST_F(EmojiText, DisplayAndRestoreRoundTrip) {
    const std::string name = "Ada " + u8(0x1F600) + " vs " + kFamily + " " + u8(0x1F600) + " " + u8(0x2764);
    // Before the scale step has set a size, text passes unchanged.
    EXPECT_EQ(shown(name), name);
    EXPECT_EQ(emoji_sprite_count(), 0);
    emoji_set_pixel_size(16);
    const std::string d = shown(name);
    // Equal sequences share a record, so both faces show placeholder 0 and the family gets 1. The
    // heart has no selector and is therefore plain text that gets no record.
    EXPECT_EQ(d, "Ada " + placeholder(0) + " vs " + placeholder(1) + " " + placeholder(0) + " " + u8(0x2764));
    EXPECT_EQ(emoji_sprite_count(), 2);
    EXPECT_EQ(emoji_atlas_dirty(), 1);
    EXPECT_EQ(restored(d), name);
    // The display form of a display form is itself.
    EXPECT_EQ(shown(d), d);
    // Size 0 turns the conversion off again, even for sequences that already have a record.
    emoji_set_pixel_size(0);
    EXPECT_EQ(shown(name), name);
}

TEST_F(EmojiText, CutsAndStrayPlaceholders) {
    emoji_set_pixel_size(16);
    const std::string t = "ab" + u8(0x1F600) + "cd";
    // The placeholder does not fit after "ab": the output ends there.
    EXPECT_EQ(shown(t, 2 + kEmojiPlaceholderBytes), "ab");
    // Exactly enough: two letters, the placeholder and the terminating zero. One byte less, as
    // above, drops the whole placeholder and never a part of it.
    EXPECT_EQ(shown(t, 3 + kEmojiPlaceholderBytes), "ab" + placeholder(0));
    EXPECT_EQ(shown(t, 4 + kEmojiPlaceholderBytes), "ab" + placeholder(0) + "c");
    EXPECT_EQ(shown(t, 2), "a");
    std::vector<char> one(1, 'x');
    emoji_display(t.c_str(), one.data(), 1);
    // A one-byte buffer has room for the terminating zero alone.
    EXPECT_EQ(one[0], 0);
    // A placeholder past the last record is kept as it is.
    const std::string stray = "x" + placeholder(1) + placeholder(0);
    // The calls above created record 0 and no other, so placeholder 0 turns back into the face
    // while 1 has nothing to stand for.
    EXPECT_EQ(restored(stray), "x" + placeholder(1) + u8(0x1F600));
    // Restoring stops where the next piece would not fit in 1023 bytes.
    std::string many;
    for (int i = 0; i < 300; ++i) many += placeholder(0);
    const std::string r = restored(many);
    // 300 faces would take 1200 bytes. 255 of them fill 1020, and one more would make 1024, so no
    // emoji is cut in the middle.
    EXPECT_EQ(r.size(), 1020u);
}

TEST_F(EmojiText, FailedRendersStayTextAndAreNotTriedAgain) {
    emoji_set_pixel_size(16);
    const std::string t = u8(0x1FAFE) + "!";  // in the emoji blocks, not in the font
    EXPECT_EQ(shown(t), t);
    // The failure is itself kept as a record without pixels. The second call finds that record,
    // which is why the count stays at 1 and the bytes at 0.
    EXPECT_EQ(emoji_sprite_count(), 1);
    EXPECT_EQ(shown(t), t);
    EXPECT_EQ(emoji_sprite_count(), 1);
    EXPECT_EQ(emoji_sprite_bytes(), 0u);
}

TEST_F(EmojiText, RecordLimitIs1023) {
    // A small size keeps the pictures small, so the record limit is met here rather than the limit
    // on sprite bytes.
    emoji_set_pixel_size(8);
    std::vector<uint32_t> cps;
    for (uint32_t c = 0x1F300; c <= 0x1F64F; ++c) cps.push_back(c);
    for (uint32_t c = 0x1F680; c <= 0x1F6FF; ++c) cps.push_back(c);
    for (uint32_t c = 0x1FA70; c <= 0x1FAFF; ++c) cps.push_back(c);
    // The three ranges give 848 + 128 + 144 = 1120 code points, enough to fill all 1023 records
    // without a repeat, which would add none.
    ASSERT_GE(cps.size(), 1023u);
    for (int i = 0; i < 1023; ++i) shown(u8(cps[size_t(i)]));
    EXPECT_EQ(emoji_sprite_count(), 1023);
    // The crab lies outside the three ranges, so it would need a record of its own; with none left
    // it stays text.
    const std::string crab = u8(0x1F980);
    EXPECT_EQ(shown(crab), crab);
    EXPECT_EQ(emoji_sprite_count(), 1023);
    // The records made before still answer.
    EXPECT_EQ(shown(u8(0x1F600)), placeholder(0x1F600 - 0x1F300));
}

TEST_F(EmojiText, SpriteBytesLimitStopsNewRenders) {
    Sheet s;
    // Sheet flags have an exact size for a given height, so the byte totals below can be worked
    // out, unlike those of font glyphs.
    ASSERT_EQ(load_sheet(s.write("f.png", 520, 390, {{"DE", 0xFF0000FF}, {"FR", 0x00FF00FF}, {"IT", 0x0000FFFF}})), 1);
    // 1000 pixels high: 1333 x 1000 x 4 = 5,332,000 bytes a flag. The second
    // renders (5.3 MB are not past 8,388,607), the third does not.
    emoji_set_pixel_size(1000);
    EXPECT_EQ(shown(regional('D', 'E')), placeholder(0));
    EXPECT_EQ(shown(regional('F', 'R')), placeholder(1));
    EXPECT_EQ(emoji_sprite_bytes(), 2u * 1333u * 1000u * 4u);
    EXPECT_EQ(shown(regional('I', 'T')), regional('I', 'T'));
    // Unlike a failed render, a sequence turned away by the byte limit leaves no record. That is
    // what lets IT be tried again below, once the smaller size has freed room, and become
    // placeholder 2.
    EXPECT_EQ(emoji_sprite_count(), 2);
    // A new size renders the records again within the budget.
    emoji_set_pixel_size(15);
    EXPECT_EQ(emoji_sprite_bytes(), 2u * 20u * 15u * 4u);
    EXPECT_EQ(shown(regional('I', 'T')), placeholder(2));
}

// The callback as ImGui calls it after an edit (its buffer is UTF-8).
struct Field {
    char buf[256] = {};
    ImGuiInputTextCallbackData d{};
    Field(const std::string& text, int cursor) {
        std::snprintf(buf, sizeof buf, "%s", text.c_str());
        d.EventFlag = ImGuiInputTextFlags_CallbackEdit;
        d.Flags = ImGuiInputTextFlags_CallbackEdit;
        // The callback data points into this object's own buffer, so a copied Field would still
        // edit the buffer of the one it was copied from.
        d.Buf = buf;
        d.BufTextLen = int(std::strlen(buf));
        d.BufSize = int(sizeof buf);
        // Cursor and selection are byte offsets, as ImGui keeps them; three equal values mean that
        // nothing is selected.
        d.CursorPos = d.SelectionStart = d.SelectionEnd = cursor;
    }
};

TEST_F(EmojiText, InputCallbackKeepsTheCursorBehindWhatWasTyped) {
    emoji_set_pixel_size(16);
    // Two emoji pasted between "ab" and "cd", the cursor after them.
    const std::string pasted = "ab" + u8(0x1F600) + u8(0x1F389) + "cd";
    // The cursor stands at byte 2 + 4 + 4 = 10, just before "cd".
    Field f(pasted, 10);
    emoji_input_callback(&f.d);
    EXPECT_EQ(std::string(f.buf), "ab" + placeholder(0) + placeholder(1) + "cd");
    // The offset has to move with the text before it: each 4-byte emoji was replaced by a
    // placeholder, and the cursor still stands right before "cd".
    EXPECT_EQ(f.d.CursorPos, int(2 + 2 * kEmojiPlaceholderBytes));
    EXPECT_EQ(f.d.SelectionStart, f.d.CursorPos);
    EXPECT_EQ(f.d.SelectionEnd, f.d.CursorPos);
    EXPECT_TRUE(f.d.BufDirty);
    // Already in display form: nothing changes.
    Field same(f.buf, 3);
    emoji_input_callback(&same.d);
    // BufDirty tells ImGui to take the buffer over again, so it stays false when the text is
    // already in display form.
    EXPECT_FALSE(same.d.BufDirty);
    EXPECT_EQ(same.d.CursorPos, 3);
    // Other events are left alone.
    Field other(pasted, 10);
    other.d.EventFlag = ImGuiInputTextFlags_CallbackAlways;
    emoji_input_callback(&other.d);
    EXPECT_EQ(std::string(other.buf), pasted);
    // A display form longer than the field allows changes nothing.
    Field tight(u8(0x1F600), 4);
    tight.d.BufSize = 4;
    tight.buf[3] = 0;
    tight.d.BufTextLen = 3;
    const std::string before = tight.buf;
    emoji_input_callback(&tight.d);
    EXPECT_EQ(std::string(tight.buf), before);
}

TEST_F(EmojiText, InputCallbackLeavesLongFieldsWhole) {
    emoji_set_pixel_size(16);
    // A field bigger than the 1024-byte forms: converting would cut it.
    std::vector<char> big(4096);
    // 1500 letters and one emoji make 1504 bytes, which the field of 4096 holds but a 1024-byte
    // form does not. The emoji at the end makes sure there would be something to convert.
    const std::string text = std::string(1500, 'a') + u8(0x1F600);
    std::snprintf(big.data(), big.size(), "%s", text.c_str());
    ImGuiInputTextCallbackData d{};
    d.EventFlag = d.Flags = ImGuiInputTextFlags_CallbackEdit;
    d.Buf = big.data();
    d.BufTextLen = int(text.size());
    d.BufSize = int(big.size());
    d.CursorPos = d.SelectionStart = d.SelectionEnd = d.BufTextLen;
    emoji_input_callback(&d);
    EXPECT_EQ(std::string(big.data()), text);
    EXPECT_FALSE(d.BufDirty);
}

TEST_F(EmojiText, CountryFlagsInline) {
    Sheet s;
    ASSERT_EQ(load_sheet(s.write("f.png", 520, 390, {{"DE", 0xFF0000FF}})), 1);
    emoji_set_pixel_size(16);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    // Without a file name ImGui neither reads nor writes its window settings on disk.
    io.IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // No renderer is attached, so asking for the texture is what builds the font atlas that
    // NewFrame needs; the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    // Draws one code in a frame of its own and returns the text ImGui logged for it. The "|" drawn
    // afterwards shows where the flag left the cursor: a space before it means the same line was
    // continued, and a bare "|" means nothing was drawn.
    const auto logged = [&](const char* code) {
        ImGui::NewFrame();
        ImGui::Begin("flags");
        ImGui::LogToBuffer();
        np_draw_country_flag(&theme, code);
        ImGui::TextUnformatted("|");
        // The text is copied here because LogFinish clears the buffer.
        std::string text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::EndFrame();
        return text;
    };
    EXPECT_EQ(logged("de"), placeholder(0) + " |");
    EXPECT_EQ(logged("DE"), placeholder(0) + " |");
    // The sheet has no US flag, so the code is shown in brackets, in upper case whatever the input
    // was.
    EXPECT_EQ(logged("us"), "[US] |");
    // A code that is not two letters draws nothing and does not move the cursor; the empty code
    // below behaves the same.
    EXPECT_EQ(logged("D1"), "|");
    EXPECT_EQ(logged(""), "|");
    ImGui::DestroyContext();
}

}  // namespace
