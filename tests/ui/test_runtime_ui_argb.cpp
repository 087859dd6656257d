// The software menu renderer, checked by pixel values at chosen coordinates:
// layout at both scales, blending, scrolling, text handling, the toast, and
// one whole menu frame kept as a PNG and a checksum.
#include "runtime/checksum/crc32.h"
#include "runtime/debug/debug_png.h"
#include "runtime/ui/runtime_ui.h"
#include "runtime/ui/runtime_ui_argb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The PlayStation theme in byte form.
constexpr uint32_t kPanel = 0x121725, kHighlight = 0x202C45, kBorder = 0x283147, kAccent = 0x2D7CFF,
                   kText = 0xE8EBF5, kDim = 0x7D89A2;
// Carries its alpha byte, while the theme constants above are plain RGB and have to pass through
// opaque() or blend() before they can equal a rendered pixel.
constexpr uint32_t kWhite = 0xFFFFFFFF;

uint32_t opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// Mixes each channel as (new * a + old * (255 - a)) / 255, rounding down, with a from 0 to 255.
// The result is opaque whatever alpha the old pixel had. The probes compare for equality, so
// rounding to nearest here would break them.
uint32_t blend(uint32_t rgb, int a, uint32_t old) {
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8) {
        uint32_t c = rgb >> sh & 0xFF, o = old >> sh & 0xFF;
        out |= ((c * a + o * (255 - a)) / 255) << sh;
    }
    return out;
}

// Black at alpha 130 over white: 255 * 125 / 255 = 125 per channel, so 0xFF7D7D7D.
const uint32_t kBackdropOnWhite = blend(0, 130, kWhite);
// The panel goes over the dimmed backdrop, not over white, so this needs the constant above to be
// initialised first. Red: (18 * 238 + 125 * 17) / 255 = 25, and the whole pixel is 0xFF191D2A.
const uint32_t kPanelOnWhite = blend(kPanel, 238, kBackdropOnWhite);

// A pixel buffer stored row by row with no padding. It starts white by default, so a pixel the
// renderer left alone can be told from one it drew.
struct Image {
    int w, h;
    std::vector<uint32_t> px;
    Image(int w_, int h_, uint32_t fill = kWhite) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
    // No bounds check: an x of w or more reads from a following row, and a y of h or more reads
    // past the vector.
    uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

int get_value(void*, const VelmorRuntimeUiItem* it, int* v) {
    // Plain actions have no key and therefore report no value.
    if (!it->key) return 0;
    *v = std::atoi(it->key);
    return 1;
}

// A model over items that keep their value in the key ("1", "80").
struct Shot {
    std::vector<std::string> labels;
    // Holds the array the description points into. The destructor body runs before members are
    // destroyed, so this outlives the menu. The strings inside the items are only borrowed, and
    // the caller keeps them alive.
    std::vector<VelmorRuntimeUiItem> items;
    VelmorRuntimeUi* ui = nullptr;
    Shot(std::vector<VelmorRuntimeUiItem> list, const char* title = "Game menu", const char* subtitle = nullptr)
        : items(std::move(list)) {
        // Zeroed first, so each callback other than get_value stays null and a test can't change
        // an item's value through the menu.
        VelmorRuntimeUiDesc d{};
        d.title = title;
        d.subtitle = subtitle;
        d.items = items.data();
        d.item_count = items.size();
        d.get_value = get_value;
        d.platform = "psx";
        ui = velmor_runtime_ui_create(&d);
    }
    ~Shot() { velmor_runtime_ui_destroy(ui); }
    // The stride is in bytes, hence 4 per pixel.
    void render(Image& img) { velmor_runtime_ui_render_argb8888(ui, img.px.data(), img.w, img.h, img.w * 4); }
};

// Everything not set here is zero or null, including the key and the range limits. Callers that
// turn the result into another kind fill in only what differs.
VelmorRuntimeUiItem action(const char* label, const char* section = "S", const char* help = nullptr) {
    VelmorRuntimeUiItem it{};
    it.section = section;
    it.label = label;
    it.help = help;
    it.kind = VELMOR_RUNTIME_UI_ACTION;
    return it;
}

// Exact matches only: a text pixel that a later frame has blended over no longer counts. The panel
// outline is also in the accent colour, so probe away from it.
bool ink(uint32_t p) { return p == opaque(kText) || p == opaque(kDim) || p == opaque(kAccent); }

TEST(RuntimeUiRender, LayoutAt640x480UsesScaleTwo) {
    // Three different sections, so the opened menu lists three section names; the labels a, b and
    // c are not what the row probes hit.
    Shot m({action("a", "Alpha"), action("b", "Beta"), action("c", "Gamma")});
    Image img(640, 480);
    // Drawn while still closed. The image must stay pure white, also because the blended colours
    // expected below assume white underneath.
    m.render(img);
    EXPECT_EQ(img.px, std::vector<uint32_t>(img.px.size(), kWhite)) << "a closed menu draws nothing";

    velmor_runtime_ui_open(m.ui);
    m.render(img);
    const struct {
        int x, y;
        uint32_t want;
        const char* what;
    } probes[] = {
        {0, 0, kBackdropOnWhite, "backdrop"},
        {639, 479, kBackdropOnWhite, "backdrop corner"},
        {75, 100, kBackdropOnWhite, "left of the panel"},
        {564, 100, kBackdropOnWhite, "right of the panel"},
        {76, 11, kBackdropOnWhite, "above the panel"},
        {76, 468, kBackdropOnWhite, "below the panel"},
        {76, 12, opaque(kAccent), "panel outline, top left"},
        {77, 13, opaque(kAccent), "outline is s thick"},
        {563, 467, opaque(kAccent), "panel outline, bottom right"},
        {80, 300, kPanelOnWhite, "panel fill"},
        {92, 60, opaque(kBorder), "separator at 30s"},
        {547, 61, opaque(kBorder), "separator ends at R"},
        {92, 62, kPanelOnWhite, "separator is s high"},
        {84, 70, opaque(kHighlight), "selected bar from y - 3s"},
        {555, 99, opaque(kHighlight), "selected bar, 15s high"},
        {84, 69, kPanelOnWhite, "above the bar"},
        {84, 100, kPanelOnWhite, "below the bar"},
        {83, 80, kPanelOnWhite, "left of the bar"},
        {556, 80, kPanelOnWhite, "right of the bar"},
        {94, 76, opaque(kText), "selected section name at (L, 76)"},
        {540, 76, opaque(kAccent), "selected '>' at R - 5s"},
        {92, 106, opaque(kDim), "second row 30 px lower, dim"},
        {540, 106, opaque(kDim), "dim '>'"},
        {94, 136, opaque(kDim), "third row"},
        {92, 404, opaque(kBorder), "footer separator at F - 4s"},
        {92, 418, opaque(kDim), "hint at F + 3s"},
    };
    // EXPECT rather than ASSERT, so one run reports every probe that is off, which shows whether a
    // single element or the whole layout moved.
    for (const auto& p : probes) EXPECT_EQ(img.at(p.x, p.y), p.want) << p.what << " (" << p.x << ", " << p.y << ")";
}

TEST(RuntimeUiRender, LayoutAtHeight100UsesScaleOne) {
    Shot m({action("a", "Alpha"), action("b", "Beta"), action("c", "Cee")});
    velmor_runtime_ui_open(m.ui);
    // Written straight into the model, so the renderer itself has to scroll. Rows start at y 38
    // and are 15 high, and the footer line is at 62, so a second row, whose bar would run from 50
    // to 64, has no room.
    m.ui->section = 2;  // one row fits: the selection scrolls into it
    Image img(320, 100);
    m.render(img);
    const uint32_t panel = kPanelOnWhite;
    // The panel is 244s wide and centred: (320 - 244) / 2 = 38 is its first column and 281 its
    // last. At 640 with s = 2 the same sum gives 76 and 563.
    EXPECT_EQ(img.at(37, 6), kBackdropOnWhite);
    EXPECT_EQ(img.at(38, 6), opaque(kAccent));
    EXPECT_EQ(img.at(39, 7), panel);
    EXPECT_EQ(img.at(281, 93), opaque(kAccent));
    EXPECT_EQ(img.at(282, 93), kBackdropOnWhite);
    EXPECT_EQ(img.at(46, 30), opaque(kBorder));
    EXPECT_EQ(img.at(46, 62), opaque(kBorder));
    EXPECT_EQ(img.at(42, 35), opaque(kHighlight));
    EXPECT_EQ(img.at(47, 38), opaque(kText));  // "Cee": C's top row .###.
    // Column 0 of the C is blank, so the highlight bar shows through: glyphs are drawn without a
    // background of their own.
    EXPECT_EQ(img.at(46, 38), opaque(kHighlight));
    EXPECT_EQ(img.at(42, 50), panel);  // no second row
}

TEST(RuntimeUiRender, RefusedBuffersStayUntouched) {
    Shot m({action("a")});
    // The menu has to be open, since a closed one draws nothing and the test would pass for any
    // buffer.
    velmor_runtime_ui_open(m.ui);
    Image img(64, 32);
    const struct {
        // The first stride is one byte short of a 64-pixel row. The other entries keep a stride
        // that fits 64 pixels and spoil only the width or the height.
        int w, h, stride;
    } bad[] = {{64, 32, 64 * 4 - 1}, {0, 32, 256}, {64, 0, 256}, {-4, 32, 256}};
    for (const auto& b : bad) velmor_runtime_ui_render_argb8888(m.ui, img.px.data(), b.w, b.h, b.stride);
    velmor_runtime_ui_render_argb8888(m.ui, nullptr, 64, 32, 256);
    EXPECT_EQ(img.px, std::vector<uint32_t>(img.px.size(), kWhite));
    // A wider stride leaves the bytes between rows alone.
    Image wide(80, 32);
    // Draws 64 columns into rows of 80, so columns 64 to 79 are padding; column 70 samples them.
    velmor_runtime_ui_render_argb8888(m.ui, wide.px.data(), 64, 32, 80 * 4);
    for (int y = 0; y < 32; y++) EXPECT_EQ(wide.at(70, y), kWhite);
    // Shows that this call did draw, so the untouched padding means something.
    EXPECT_EQ(wide.at(0, 0), kBackdropOnWhite);
}

TEST(RuntimeUiRender, SelectionStaysOnTheLastVisibleRowWhileScrolling) {
    // Entry i is labelled with i + 1 dashes, so a row tells which entry it shows.
    std::vector<std::string> dashes;
    // All strings are built before any c_str() is taken below. Growing the vector moves the
    // strings, and short ones hold their characters inside the object, so pointers taken during
    // this loop could dangle.
    for (int i = 0; i < 20; i++) dashes.push_back(std::string(size_t(i) + 1, '-'));
    std::vector<VelmorRuntimeUiItem> items;
    // By reference on purpose: a copy would die at the end of each pass and leave the item with a
    // dangling label.
    for (const std::string& d : dashes) items.push_back(action(d.c_str()));
    Shot m(items);
    velmor_runtime_ui_open_section(m.ui, "S");
    // Eleven rows fit, so with entry 15 on the last one the first visible entry is 15 - 10 = 5,
    // which has 6 dashes.
    m.ui->row = 15;
    Image img(640, 480);
    m.render(img);
    for (int k = 0; k < 11; k++) {
        // Counts 12-pixel character cells from the left edge, probing column 1 of glyph row 3,
        // where the dash has ink. The first cell without ink ends the count, well before the
        // marker at the right edge.
        const int y = 76 + 30 * k;
        int n = 0;
        while (ink(img.at(92 + 12 * n + 2, y + 6))) n++;
        EXPECT_EQ(n, 5 + k + 1) << "visible row " << k;
    }
    // The last row's text starts at 76 + 30 * 10 = 376 and its bar 3s higher, at 370.
    EXPECT_EQ(img.at(84, 370), opaque(kHighlight));
    EXPECT_EQ(img.at(84, 369), kPanelOnWhite);
    // The first row's bar position is plain panel: the highlight moved with the selection.
    EXPECT_EQ(img.at(84, 70), kPanelOnWhite);
    EXPECT_EQ(img.at(94, 382), opaque(kText));  // the selected label, lit
    EXPECT_EQ(img.at(94, 352), opaque(kDim));
}

// Renders a one-row page whose label or title varies.
std::vector<uint32_t> frame_of(const char* title, const char* label) {
    Shot m({action(label)}, title);
    velmor_runtime_ui_open_section(m.ui, "S");
    Image img(640, 480);
    m.render(img);
    return img.px;
}

TEST(RuntimeUiRender, LowerCaseDrawsAsUpperAndUtf8BytesTakeNoRoom) {
    const std::vector<uint32_t> upper = frame_of("GAME MENU", "CAFE AU LAIT");
    EXPECT_EQ(frame_of("game menu", "cafe au lait"), upper);
    // The space after the escape matters: a hex escape takes every hex digit that follows, so a
    // letter such as 'a' directly behind it would become part of the byte.
    EXPECT_EQ(frame_of("Game Menu", "Cafe\xCC\x81 au lait"), upper);  // combining accent dropped
    // The precomposed letter is two non-ASCII bytes and both vanish, so no E is left, unlike the
    // line above where a plain e precedes the accent.
    EXPECT_NE(frame_of("Game Menu", "Caf\xC3\xA9 au lait"), upper);
    EXPECT_EQ(frame_of("Game Menu", "Caf\xC3\xA9 au lait"), frame_of("GAME MENU", "CAF AU LAIT"));
    // Characters outside the font draw the fallback glyph, the question mark.
    EXPECT_EQ(frame_of("{MENU}", "a"), frame_of("?MENU?", "A"));
    // Rules out that the braces were simply dropped, as the UTF-8 bytes are.
    EXPECT_NE(frame_of("{MENU}", "a"), frame_of("MENU", "A"));
}

TEST(RuntimeUiRender, GlyphsFollowTheFontFormat) {
    // Title "A0~" at (92, 28), s = 2: A, zero and the fallback glyph.
    const char* const want[3][7] = {
        {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},
        {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
        {".###.", "#...#", "...#.", "..#..", "..#..", ".....", "..#.."},
    };
    Shot m({action("a")}, "A0~");
    velmor_runtime_ui_open(m.ui);
    Image img(640, 480);
    m.render(img);
    for (int g = 0; g < 3; g++)
        for (int r = 0; r < 7; r++)
            for (int c = 0; c < 5; c++)
                for (int d = 0; d < 4; d++) {  // every pixel of the 2 x 2 square
                    // A cell is 6 columns wide at s = 2, and d picks the pixel in the square: bit
                    // 0 right, bit 1 down. For g = 1, r = 2, c = 4, d = 3 this is (113, 33), which
                    // is '#' in the zero.
                    const int x = 92 + 12 * g + 2 * c + (d & 1), y = 28 + 2 * r + (d >> 1);
                    // Compares both ways, so a stray accent pixel where the pattern has '.' fails
                    // too.
                    EXPECT_EQ(img.at(x, y) == opaque(kAccent), want[g][r][c] == '#') << g << " " << r << " " << c;
                }
}

TEST(RuntimeUiRender, LongTitleMovesSubtitleAndRowsDown) {
    // At 12 pixels a character the title takes 324 and the subtitle 168, together 492, more than
    // the 456 between L and R. With "MENU" the sum is 216 and both share a line.
    Shot wrapped({action("a")}, "A VERY LONG MENU TITLE HERE", "AND A SUBTITLE");
    Shot single({action("a")}, "MENU", "AND A SUBTITLE");
    // Pointers, because an initializer list of Shot objects would copy them, and each copy would
    // destroy the same menu again.
    for (Shot* m : {&wrapped, &single}) velmor_runtime_ui_open(m->ui);
    Image w(640, 480), s(640, 480);
    wrapped.render(w);
    single.render(s);
    // Subtitle right-aligned at R - 168: 'A' top row .###.
    EXPECT_EQ(s.at(382, 28), opaque(kDim));
    // The extra line is 10s, or 20 pixels; the separator (60 to 80) and the selected bar (70 to
    // 90) move by the same amount.
    EXPECT_EQ(w.at(382, 48), opaque(kDim));
    EXPECT_EQ(s.at(92, 60), opaque(kBorder));
    EXPECT_EQ(w.at(92, 60), kPanelOnWhite);
    EXPECT_EQ(w.at(92, 80), opaque(kBorder));
    EXPECT_EQ(s.at(84, 70), opaque(kHighlight));
    EXPECT_EQ(w.at(84, 89), kPanelOnWhite);
    EXPECT_EQ(w.at(84, 90), opaque(kHighlight));
    // The footer does not move.
    EXPECT_EQ(w.at(92, 404), opaque(kBorder));
}

TEST(RuntimeUiRender, HintFollowsTheSelectedEntry) {
    Shot m({action("a", "S", "."), action("b", "S"), action("c", "S/Folder")});
    velmor_runtime_ui_open(m.ui);
    Image img(640, 480);
    // Two probes in the hint's first glyph: row 3 and row 5, column 1.
    auto probe = [&](size_t row, bool in_page) {
        velmor_runtime_ui_open(m.ui);
        if (in_page) velmor_runtime_ui_enter_section(m.ui, 0);
        // Set last, so the probed row stands whatever opening and entering the section leave in
        // the model.
        m.ui->row = row;
        // The image is reused without clearing. Backdrop and panel are blended over the old hint,
        // which shifts its pixels off the exact text colours, so ink() sees only the new one.
        m.render(img);
        return std::make_pair(ink(img.at(94, 424)), ink(img.at(94, 428)));
    };
    EXPECT_EQ(probe(0, false), std::make_pair(false, false));  // "UP/DOWN ..."
    EXPECT_EQ(probe(0, true), std::make_pair(false, true));    // help "."
    EXPECT_EQ(probe(1, true), std::make_pair(false, false));   // no help: "UP/DOWN ..."
    EXPECT_EQ(probe(2, true), std::make_pair(true, false));    // folder: "ENTER OPEN ..."
}

TEST(RuntimeUiRender, ToastLinesAndBox) {
    Shot m({action("a")});
    velmor_runtime_ui_set_toast(m.ui, "T", "one\ntwo\n");
    Image img(640, 480);
    m.render(img);  // shown with the menu closed, over the untouched image
    // White underneath, not the backdrop colour, because a closed menu dims nothing.
    const uint32_t box = blend(kPanel, 230, kWhite);
    // Widest line 3 characters: 36 + 16 wide at x 294; 3 lines: 9s * 3 + 6s high at y 8.
    EXPECT_EQ(img.at(293, 8), kWhite);
    EXPECT_EQ(img.at(294, 8), opaque(kAccent));
    EXPECT_EQ(img.at(345, 73), opaque(kAccent));
    EXPECT_EQ(img.at(346, 73), kWhite);
    EXPECT_EQ(img.at(294, 74), kWhite);
    EXPECT_EQ(img.at(295, 9), box);  // border 1 px thick at s = 2
    EXPECT_EQ(img.at(302, 16), opaque(kAccent));  // T at (x + 4s, 8s)
    EXPECT_EQ(img.at(304, 34), opaque(kText));    // "one" at 17s
    EXPECT_EQ(img.at(302, 34), box);
    EXPECT_EQ(img.at(302, 52), opaque(kText));    // "two" at 26s
    EXPECT_EQ(img.at(302, 70), box);              // no empty fourth line

    // Without a title the first line is plain text; at most 8 lines.
    Image untitled(640, 480);
    velmor_runtime_ui_set_toast(m.ui, nullptr, "H\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    m.render(untitled);
    // Only the first 8 lines count for the width: one character gives 12 + 16 = 28, so the box
    // starts at (640 - 28) / 2 = 306 and its text at 314. If the dropped "10" widened the box,
    // this pixel would miss the H.
    EXPECT_EQ(untitled.at(302 + 12, 16), opaque(kText));
    // Eight lines are 18 * 8 + 12 = 156 high, so the bottom border is at y 163 and 164 is outside.
    EXPECT_EQ(untitled.at(314, 8 + 9 * 2 * 8 + 12 - 1), opaque(kAccent));
    EXPECT_EQ(untitled.at(314, 8 + 9 * 2 * 8 + 12), kWhite);

    // With the menu open the toast is drawn over the panel.
    velmor_runtime_ui_set_toast(m.ui, "T", "one\ntwo\n");
    velmor_runtime_ui_open(m.ui);
    Image over(640, 480);
    m.render(over);
    EXPECT_EQ(over.at(294, 20), opaque(kAccent));
    EXPECT_EQ(over.at(295, 20), blend(kPanel, 230, kPanelOnWhite));
}

TEST(RuntimeUiRender, BackdropAndPanelAlphaFollowTheModel) {
    const struct {
        float dim, opacity;
        int backdrop, panel;
    } cases[] = {{150.0f / 255.0f, 1.0f, 130, 238}, {1.0f, 1.0f, 220, 238}, {0.0f, 0.5f, 0, 119}, {0.3f, 0.0f, 66, 0}};
    for (const auto& c : cases) {
        Shot m({action("a")});
        velmor_runtime_ui_set_backdrop(m.ui, c.dim, c.opacity);
        velmor_runtime_ui_open(m.ui);
        // Alpha 0 makes the opacity count below meaningful: even with a backdrop alpha of 0 the
        // renderer has to write every pixel's alpha byte.
        Image img(640, 480, 0x00808080);  // the game's frame, alpha 0
        m.render(img);
        const uint32_t back = blend(0, c.backdrop, 0x808080);
        EXPECT_EQ(img.at(10, 10), back) << c.dim;
        // The panel alpha is 238 times the opacity (0.5 gives 119) and does not depend on the dim
        // value.
        EXPECT_EQ(img.at(80, 300), blend(kPanel, c.panel, back)) << c.dim;
        size_t not_opaque = 0;
        // The shift binds tighter than !=, so this adds 1 for each pixel whose alpha is not 0xFF.
        // One total keeps a failure to one message instead of up to 307200.
        for (uint32_t p : img.px) not_opaque += p >> 24 != 0xFF;
        EXPECT_EQ(not_opaque, 0u);
    }
}

TEST(RuntimeUiRender, StatusCountsDownOncePerDrawnFrame) {
    Shot m({action("a")});
    velmor_runtime_ui_set_status(m.ui, "-");
    Image img(640, 480);
    m.render(img);
    EXPECT_EQ(m.ui->status_frames, 180u);  // closed: not drawn, not counted
    velmor_runtime_ui_open(m.ui);
    m.render(img);
    EXPECT_EQ(m.ui->status_frames, 179u);
    EXPECT_EQ(img.at(538, 450), opaque(kAccent));  // right-aligned at R - 12, y = height - 18s
    // Jumps to the last counted frame. The render after it must leave the count at 0 and no longer
    // draw the line.
    m.ui->status_frames = 1;
    m.render(img);
    Image after(640, 480);
    m.render(after);
    EXPECT_EQ(m.ui->status_frames, 0u);
    EXPECT_EQ(after.at(538, 450), kPanelOnWhite);
}

// The fallback disc menu's frame: a page with every kind of row, a status
// line and the PlayStation colours over the menu's own clear colour.
TEST(RuntimeUiRender, ReferenceMenuFrame) {
    static const char* const kDiscs[] = {"Disc 1", "Disc 2"};
    VelmorRuntimeUiItem disc{};
    // The key doubles as the value here, so this choice item stands at 1, the top of its range of
    // 0 to 1.
    disc.key = "1";
    disc.section = "Game";
    disc.label = "Disc";
    disc.help = "Choose the disc to insert";
    disc.kind = VELMOR_RUNTIME_UI_CHOICE;
    disc.min = 0;
    disc.max = 1;
    disc.choices = kDiscs;
    disc.choice_count = 2;
    VelmorRuntimeUiItem full = action("Fullscreen", "Game");
    full.key = "1";
    full.kind = VELMOR_RUNTIME_UI_TOGGLE;
    VelmorRuntimeUiItem vol = action("Volume", "Game");
    vol.key = "80";
    vol.kind = VELMOR_RUNTIME_UI_RANGE;
    vol.max = 100;
    // The "Game/Advanced" section makes that item a folder entry on the Game page rather than a
    // row of its own kind.
    Shot m({disc, action("Insert disc", "Game"), full, vol, action("Render thread", "Game/Advanced"),
            action("Resume", "Game")},
           "Game menu", "Disc 1 of 2");
    velmor_runtime_ui_open_section(m.ui, "Game");
    velmor_runtime_ui_set_status(m.ui, "Saved");
    Image img(640, 480, 0xFF10151C);
    m.render(img);

    std::vector<uint8_t> rgb;
    // Drops alpha and puts the bytes in red, green, blue order, three per pixel as the PNG call
    // below expects.
    for (uint32_t p : img.px) rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    // Written before the checksum is compared, so a failing run still leaves the new picture to
    // look at.
    FILE* f = std::fopen(KESTROVA_UI_MENU_PNG, "wb");
    // ASSERT, since writing through a null file would crash the test program.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(png_write_channels(f, rgb.data(), 640, 480, 3), 1);
    std::fclose(f);
    // Taken over the pixels as they lie in memory, alpha included, so the value depends on the
    // machine's byte order as well as on the picture.
    EXPECT_EQ(crc32_compute(img.px.data(), img.px.size() * 4), 0x99A710AAu)
        << "the menu frame changed: look at runtime_ui_menu.png before taking the new checksum";
}

}  // namespace
