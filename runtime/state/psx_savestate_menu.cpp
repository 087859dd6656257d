/*
 * Holds the slot menu as file-level state (open flag, selected slot, message) and paints it on
 * request into one static ARGB buffer that callers borrow. The setters do no drawing: they raise
 * s_dirty when something changed, and the image request repaints once, however many changes came
 * before it. A repaint reads the slot thumbnails again, picks a window of three slots around the
 * selection, draws each with draw_slot at its vertical offset and finishes with the key help or
 * the message.
 */
#include "runtime/state/psx_savestate_menu.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/state/panel_draw.h"
#include "runtime/state/savestate.h"
#include "runtime/state/state_host_hooks.h"

namespace {

constexpr int kThumbW = 128, kThumbH = 96;
constexpr uint32_t kBg = 0xFF0F1118u, kBar = 0xFF171B25u, kGold = 0xFFFFD24Du, kHint = 0xFFB8BDC8u,
                   kText = 0xFFE2E5EBu, kGrey = 0xFF707887u;

int s_open = 0;
int s_selected = 0;
char s_unavailable[96] = {};
// Starts raised because s_panel holds zeros until the first redraw.
int s_dirty = 1;
int s_redraws = 0;
uint32_t s_thumbs[kSavestateMenuSlots][kThumbW * kThumbH];
int s_have_thumb[kSavestateMenuSlots];
uint32_t s_panel[kSavestateMenuW * kSavestateMenuH];
const PanelCanvas kCanvas = {s_panel, kSavestateMenuW, kSavestateMenuH};

void text(int x, int y, const char* s, uint32_t c) { panel_text(kCanvas, x, y, s, c); }
void fill(int x0, int y0, int x1, int y1, uint32_t c) { panel_fill(kCanvas, x0, y0, x1, y1, c); }

// Paints slot s as one row shifted down by o. The box is 108 pixels high and redraw steps o by
// 114, so the rows keep a 6-pixel gap: row 0 ends at y 165 and row 1 starts at 172.
void draw_slot(int s, int o) {
    const bool sel = s == s_selected;
    const uint32_t tc = sel ? kGold : kText, box = sel ? 0xFF2B2830u : 0xFF191D27u;
    const uint32_t date = sel ? 0xFFFFFFFFu : 0xFFB2B8C2u, outline = sel ? kGold : 0xFF303746u;
    fill(28, o + 58, 611, o + 165, box);
    panel_stroke_rect(kCanvas, 28, o + 58, 611 - 28 + 1, 108, outline);
    char line[64];
    std::snprintf(line, sizeof line, "SLOT %02d", s + 1);
    text(46, o + 76, line, tc);
    if (s_have_thumb[s]) {
        // Nearest-pixel scaling from 128 x 96 to 136 x 102. The last target pixel (135, 101) maps
        // to source (127, 95), so the read stays inside the thumbnail; the OR forces full alpha.
        for (int r = 0; r < 102; r++)
            for (int c = 0; c < 136; c++)
                panel_put(kCanvas, 146 + c, o + 61 + r, s_thumbs[s][(r * kThumbH / 102) * kThumbW + c * kThumbW / 136] | 0xFF000000u);
    } else {
        fill(146, o + 61, 281, o + 162, 0xFF242A35u);
        panel_stroke_rect(kCanvas, 146, o + 61, 136, 102, 0xFF3A4352u);
        text(197, o + 104, "NEW", kGrey);
    }
    int64_t mtime = 0;
    // The date depends on the slot's file and the picture on s_have_thumb, so a slot without a
    // readable thumbnail can still show its date.
    if (savestate_slot_exists(s) && savestate_slot_mtime(s, &mtime)) {
        std::time_t t = std::time_t(mtime);
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(line, sizeof line, "%Y-%m-%d %H:%M", &tm);
    } else {
        std::snprintf(line, sizeof line, "NEW SLOT");
    }
    text(306, o + 100, line, date);
    if (sel) text(524, o + 140, "SELECT", kGold);
}

void redraw() {
    ++s_redraws;
    for (uint32_t& p : s_panel) p = kBg;
    fill(0, 0, kSavestateMenuW - 1, 46, kBar);
    fill(0, 410, kSavestateMenuW - 1, kSavestateMenuH - 1, kBar);
    panel_text(kCanvas, 24, 14, "SAVE STATES", kGold, 2);
    char label[33];
    state_shortcut_label(kStateShortcutSaveStateMenu, label, sizeof label);
    char line[64];
    std::snprintf(line, sizeof line, "%s MENU", label[0] ? label : "F7");
    text(432, 18, line, kHint);
    for (int s = 0; s < kSavestateMenuSlots; s++)
        s_have_thumb[s] = savestate_read_thumb(s, s_thumbs[s], kThumbW, kThumbH) ? 1 : 0;
    // Keeps the selection in the middle row except at the ends: slot 0 gives first 0, and slot 11
    // gives 10, cut to 9, which prints as 10-12 / 12.
    int first = s_selected - 1;
    if (first < 0) first = 0;
    if (first > kSavestateMenuSlots - 3) first = kSavestateMenuSlots - 3;
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, kSavestateMenuSlots);
    text(24, 42, line, 0xFF7F8796u);
    for (int i = 0; i < 3; i++) draw_slot(first + i, i * 114);

    // Key help: direction pad, cross, square and circle signs.
    const bool offered = s_unavailable[0] == 0;
    fill(39, 426, 43, 440, 0xFFD7DCE6u);
    fill(34, 431, 48, 435, 0xFFD7DCE6u);
    text(56, 428, "SLOT", kText);
    panel_stroke(kCanvas, 136, 428, 146, 438, 0xFF5FA8FFu);
    panel_stroke(kCanvas, 146, 428, 136, 438, 0xFF5FA8FFu);
    text(156, 428, "LOAD", offered ? kText : kGrey);
    panel_stroke_rect(kCanvas, 233, 427, 13, 13, 0xFFFF7EB6u);
    panel_stroke_rect(kCanvas, 234, 428, 11, 11, 0xFFFF7EB6u);
    text(254, 428, "SAVE", offered ? kText : kGrey);
    panel_disc(kCanvas, 337, 433, 8, 0xFFFF6B6Bu);
    panel_disc(kCanvas, 337, 433, 5, kBar);
    text(352, 428, "BACK", kText);
    if (offered) text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kHint);
    else text(32, 454, s_unavailable, kGold);
    s_dirty = 0;
}

}  // namespace

int psx_savestate_menu_set_state(int open, int slot) {
    if (slot < 0) slot = 0;
    if (slot >= kSavestateMenuSlots) slot = kSavestateMenuSlots - 1;
    open = open ? 1 : 0;
    if (open != s_open || slot != s_selected) s_dirty = 1;
    s_open = open;
    s_selected = slot;
    return open;
}

int psx_savestate_menu_set_unavailable(const char* text) {
    if (!text) text = "";
    // Cuts the text to the stored size before comparing, so an overlong text set twice counts as
    // unchanged the second time. Clearing a message also returns 0, its new length, though the
    // image is marked.
    char next[sizeof s_unavailable];
    std::snprintf(next, sizeof next, "%s", text);
    if (std::strcmp(next, s_unavailable) == 0) return 0;
    std::memcpy(s_unavailable, next, sizeof next);
    s_dirty = 1;
    return int(std::strlen(s_unavailable));
}

void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable) {
    if (open) *open = s_open;
    if (slot) *slot = s_selected;
    if (unavailable) *unavailable = s_unavailable[0] != 0;
}

const char* psx_savestate_menu_unavailable() { return s_unavailable; }
void psx_savestate_menu_note_slots_changed() { s_dirty = 1; }
int psx_savestate_menu_needs_present() { return s_open; }

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (!s_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    // A closed menu returns above without drawing, so changes made meanwhile wait in s_dirty until
    // it opens.
    if (s_dirty) redraw();
    if (pixels) *pixels = s_panel;
    if (width) *width = kSavestateMenuW;
    if (height) *height = kSavestateMenuH;
    return 1;
}

void psx_savestate_menu_reset_for_test() {
    s_open = 0;
    s_selected = 0;
    s_unavailable[0] = 0;
    s_dirty = 1;
    s_redraws = 0;
}

int psx_savestate_menu_redraws() { return s_redraws; }
