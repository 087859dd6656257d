// The in-game menu model: sections, pages and folders from item paths,
// navigation from input codes, value changes through the host callbacks, the
// press-twice confirmation and the status line.
#include "runtime/ui/runtime_ui.h"
#include "runtime/ui/runtime_ui_argb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A host that keeps values by key and records every callback.
struct Host {
    // A key that is missing here makes cb_get fail, which is how a test sets up an unreadable
    // item.
    std::map<std::string, int> values;
    std::set<std::string> disabled;
    // One entry per callback in order, 1 for opened and 0 for closed, so a doubled notification
    // shows up as an extra entry.
    std::vector<int> visibility;
    std::vector<std::string> actions;
    std::string text;
    int reads = 0, writes = 0, changed = 0;
};

// A null item or null key becomes "", because a std::string must not be built from a null pointer.
std::string key_of(const VelmorRuntimeUiItem* it) { return it && it->key ? it->key : ""; }

int cb_get(void* u, const VelmorRuntimeUiItem* it, int* v) {
    Host* h = (Host*)u;
    h->reads++;
    auto f = h->values.find(key_of(it));
    // On failure *v is left as it was; the return value alone tells the model that there is
    // nothing to show or change.
    if (f == h->values.end()) return 0;
    *v = f->second;
    return 1;
}
int cb_set(void* u, const VelmorRuntimeUiItem* it, int v) {
    Host* h = (Host*)u;
    h->writes++;
    // Creates the key if it is absent, so a write to an unreadable item would make it readable;
    // writes is counted to catch that.
    h->values[key_of(it)] = v;
    return 1;
}
int cb_action(void* u, const VelmorRuntimeUiItem* it) {
    ((Host*)u)->actions.push_back(key_of(it));
    return 1;
}
int cb_enabled(void* u, const VelmorRuntimeUiItem* it) { return ((Host*)u)->disabled.count(key_of(it)) ? 0 : 1; }
void cb_changed(void* u) { ((Host*)u)->changed++; }
void cb_visibility(void* u, int open) { ((Host*)u)->visibility.push_back(open); }
int cb_get_text(void* u, const VelmorRuntimeUiItem*, char* buf, size_t size) {
    // snprintf cuts the text to the caller's buffer and terminates it, so a host text longer than
    // the buffer is allowed.
    std::snprintf(buf, size, "%s", ((Host*)u)->text.c_str());
    return 1;
}
int cb_set_text(void* u, const VelmorRuntimeUiItem*, const char* text) {
    ((Host*)u)->text = text;
    return 1;
}

// The defaults describe a plain 0/1 toggle. The item keeps the key and section pointers without
// copying the text, so those strings must outlive it.
VelmorRuntimeUiItem item(const char* key, const char* section, uint32_t kind = VELMOR_RUNTIME_UI_TOGGLE, int min = 0,
                         int max = 1, int step = 1) {
    // Value-initialised, so the fields not set below, such as the choice list, are null or zero.
    VelmorRuntimeUiItem it{};
    it.key = key;
    it.section = section;
    it.label = key;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
}

// One model over a host; destroyed with the fixture.
struct Menu {
    Host host;
    std::vector<VelmorRuntimeUiItem> items;
    VelmorRuntimeUi* ui = nullptr;
    // The list is moved into the member before the description is built, so the items pointer
    // handed to the model stays valid as long as the fixture. The model also gets the address of
    // host, so a Menu must not be copied or moved.
    explicit Menu(std::vector<VelmorRuntimeUiItem> list, uint8_t skip_disabled = 0) : items(std::move(list)) {
        VelmorRuntimeUiDesc d{};
        d.title = "Game menu";
        d.items = items.data();
        d.item_count = items.size();
        d.user = &host;
        d.get_value = cb_get;
        d.set_value = cb_set;
        d.action = cb_action;
        d.enabled = cb_enabled;
        d.changed = cb_changed;
        d.visibility = cb_visibility;
        d.get_text = cb_get_text;
        d.set_text = cb_set_text;
        d.platform = "psx";
        d.skip_disabled = skip_disabled;
        ui = velmor_runtime_ui_create(&d);
    }
    // The destructor body runs before the members go, so host and items still exist while the
    // model is being destroyed.
    ~Menu() { velmor_runtime_ui_destroy(ui); }
    // Sends a press, not a release; the result tells whether the menu took the input. A non-zero
    // repeat marks a key that is being held.
    int press(unsigned code, int repeat = 0) { return velmor_runtime_ui_handle_input(ui, code, 1, repeat); }
    // The current page as "item-key" or "[folder]" per entry.
    std::vector<std::string> page() const {
        std::vector<std::string> out;
        size_t n = velmor_runtime_ui_page_entry_count(ui);
        for (size_t i = 0; i < n; i++) {
            char name[192];
            // A null result stands for a folder, whose name is then taken from the buffer.
            const VelmorRuntimeUiItem* it = velmor_runtime_ui_page_entry(ui, i, name, sizeof name);
            out.push_back(it ? key_of(it) : "[" + std::string(name) + "]");
        }
        return out;
    }
    std::string title() const {
        char t[256];
        velmor_runtime_ui_page_title(ui, t, sizeof t);
        return t;
    }
};

using Strings = std::vector<std::string>;

TEST(RuntimeUiModel, NullEmptyAndSettingsPathsShareOneSection) {
    // A null path, an empty path and "Settings" all land in the same section, so four items give
    // two sections and the page of the first holds three of them.
    Menu m({item("a", nullptr), item("b", ""), item("c", "Settings"), item("d", "Audio")});
    ASSERT_NE(m.ui, nullptr);
    ASSERT_EQ(m.ui->section_count, 2u);
    EXPECT_STREQ(m.ui->sections[0], "Settings");
    EXPECT_STREQ(m.ui->sections[1], "Audio");
    velmor_runtime_ui_enter_section(m.ui, 0);
    EXPECT_EQ(m.page(), (Strings{"a", "b", "c"}));
    // Only items naming the section exactly count for the accessor.
    EXPECT_EQ(velmor_runtime_ui_section_item_count(m.ui, 0), 1u);
    EXPECT_EQ(key_of(velmor_runtime_ui_section_item(m.ui, 0, 0)), "c");
    EXPECT_EQ(velmor_runtime_ui_section_item(m.ui, 0, 1), nullptr);
}

TEST(RuntimeUiModel, FoldersStandWhereTheirFirstItemStands) {
    // Everything after the first slash is a folder path. Q appears at q1's place and q2 joins it
    // there; inside Q, R takes the place of r, between q1 and q2.
    Menu m({item("p", "P"), item("q1", "P/Q"), item("r", "P/Q/R"), item("q2", "P/Q")});
    ASSERT_EQ(m.ui->section_count, 1u);
    ASSERT_EQ(velmor_runtime_ui_open_section(m.ui, "P"), 1);
    EXPECT_EQ(m.page(), (Strings{"p", "[Q]"}));
    EXPECT_EQ(m.title(), "P");
    m.ui->row = 1;
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->folder, "Q");
    EXPECT_EQ(m.page(), (Strings{"q1", "[R]", "q2"}));
    EXPECT_EQ(m.title(), "P > Q");
    // The index counts entries of the current page, so 1 is [R] here, whereas in the section page
    // above it was [Q].
    ASSERT_EQ(velmor_runtime_ui_enter_folder(m.ui, 1), 1);
    EXPECT_EQ(m.page(), (Strings{"r"}));
    EXPECT_EQ(m.title(), "P > Q > R");
    EXPECT_EQ(velmor_runtime_ui_enter_folder(m.ui, 0), 0);  // an item is no folder
    // BACK leaves one folder at a time, restoring the row it was entered from,
    // then returns to the section list, then closes.
    velmor_runtime_ui_open(m.ui);
    // Entering the section again starts at its top page, although the model was last inside P > Q
    // > R.
    velmor_runtime_ui_enter_section(m.ui, 0);
    velmor_runtime_ui_enter_folder(m.ui, 1);
    velmor_runtime_ui_enter_folder(m.ui, 1);
    m.press(VELMOR_RUNTIME_UI_INPUT_BACK);
    EXPECT_STREQ(m.ui->folder, "Q");
    EXPECT_EQ(m.ui->row, 1u);
    m.press(VELMOR_RUNTIME_UI_INPUT_BACK);
    EXPECT_STREQ(m.ui->folder, "");
    EXPECT_EQ(m.ui->row, 1u);
    EXPECT_EQ(m.ui->in_page, 1);
    m.press(VELMOR_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(m.ui->in_page, 0);
    EXPECT_EQ(m.ui->open, 1);
    m.press(VELMOR_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(m.ui->open, 0);
    // open_section had already opened the menu, so the later open call adds no second 1: one
    // opening and one closing are reported.
    EXPECT_EQ(m.host.visibility, (std::vector<int>{1, 0}));
}

TEST(RuntimeUiModel, MalformedPathsAreHiddenAndMakeNoSection) {
    // A leading, doubled or trailing slash spoils the whole path. x and y begin with the good
    // section P, yet they are hidden as well and not moved up into it.
    Menu m({item("a", "/A"), item("b", "B//C"), item("c", "C/"), item("p", "P"), item("x", "P//X"),
            item("y", "P/Y/")});
    ASSERT_EQ(m.ui->section_count, 1u);
    EXPECT_STREQ(m.ui->sections[0], "P");
    velmor_runtime_ui_enter_section(m.ui, 0);
    EXPECT_EQ(m.page(), (Strings{"p"}));
    // A model of nothing but malformed paths has no section to enter.
    Menu bad({item("a", "/A")});
    ASSERT_NE(bad.ui, nullptr);
    EXPECT_EQ(bad.ui->section_count, 0u);
    // The menu still opens with no sections. UP then has nothing to wrap around and must leave the
    // index at 0, and ACCEPT must not enter a page that does not exist.
    bad.press(VELMOR_RUNTIME_UI_INPUT_MENU);
    bad.press(VELMOR_RUNTIME_UI_INPUT_UP);
    bad.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(bad.ui->section, 0u);
    EXPECT_EQ(bad.ui->in_page, 0);
    EXPECT_EQ(velmor_runtime_ui_page_entry_count(bad.ui), 0u);
    EXPECT_EQ(bad.title(), "");
}

TEST(RuntimeUiModel, OverlongFolderPathAndNinthFolderAreRefused) {
    // The limit applies to the part after "S/": 191 characters are accepted and 192 refused. These
    // strings are declared before the menu because its items point into them and must not outlive
    // them.
    const std::string ok = "S/" + std::string(191, 'a');
    const std::string too_long = "S/" + std::string(192, 'b');
    std::string deep = "S";
    // Builds "S/f1/f2/.../f9", one folder more than the model lets the user go down.
    for (int i = 1; i <= 9; i++) deep += "/f" + std::to_string(i);
    Menu m({item("x", "S"), item("ok", ok.c_str()), item("long", too_long.c_str()), item("deep", deep.c_str())});
    m.press(VELMOR_RUNTIME_UI_INPUT_MENU);
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    // The folders that cannot be entered are still listed; the refusal comes when they are opened.
    ASSERT_EQ(m.page().size(), 4u);

    // Opening the overlong folder must change nothing: no cut-off path in the folder field and no
    // move of the row.
    m.ui->row = 2;
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->folder, "");
    EXPECT_EQ(m.ui->row, 2u);

    m.ui->row = 1;
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(std::strlen(m.ui->folder), 191u);
    m.press(VELMOR_RUNTIME_UI_INPUT_BACK);

    m.ui->row = 3;
    // Each press goes down one level, and the row is put back on the single entry of the new page.
    // Levels 1 to 8 succeed.
    for (int depth = 1; depth <= 8; depth++) {
        m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
        ASSERT_EQ(m.ui->folder_depth, depth);
        m.ui->row = 0;  // the only entry: the next folder down
    }
    // Copied as a string so that the refused press below can be compared with the contents from
    // before it.
    std::string before = m.ui->folder;
    EXPECT_EQ(m.page(), (Strings{"[f9]"}));
    // The ninth folder is listed but refused, and depth, path and row all keep their values.
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.ui->folder_depth, 8);
    EXPECT_EQ(m.ui->folder, before);
    EXPECT_EQ(m.ui->row, 0u);
}

TEST(RuntimeUiModel, InputWhileClosedAndReleasedEvents) {
    Menu m({item("a", "A"), item("b", "B")});
    // A closed menu does not take the key, so the result is 0 and the host may use it itself.
    EXPECT_EQ(m.press(VELMOR_RUNTIME_UI_INPUT_LEFT), 0);
    EXPECT_EQ(m.press(VELMOR_RUNTIME_UI_INPUT_MENU, 1), 0);  // a held key does not open
    // The third argument is 0 for a release; letting go of the menu key does not open anything.
    EXPECT_EQ(velmor_runtime_ui_handle_input(m.ui, VELMOR_RUNTIME_UI_INPUT_MENU, 0, 0), 0);
    EXPECT_EQ(m.ui->open, 0);
    EXPECT_EQ(m.press(VELMOR_RUNTIME_UI_INPUT_MENU), 1);
    EXPECT_EQ(m.ui->open, 1);
    EXPECT_EQ(m.host.visibility, (std::vector<int>{1}));
    m.press(VELMOR_RUNTIME_UI_INPUT_DOWN);
    // While open, the menu takes releases too but does not act on them. The DOWN before this put
    // the section at 1, so a release treated as a press would show as a changed section, an
    // entered page or a closed menu.
    for (unsigned code = 0; code <= 7; code++) {
        EXPECT_EQ(velmor_runtime_ui_handle_input(m.ui, code, 0, 0), 1) << code;
        EXPECT_EQ(m.ui->open, 1);
        EXPECT_EQ(m.ui->section, 1u);
        EXPECT_EQ(m.ui->in_page, 0);
    }
    // A code the menu does not know is also taken while it is open, and it moves nothing.
    EXPECT_EQ(m.press(99), 1);
    EXPECT_EQ(m.ui->section, 1u);
    m.press(VELMOR_RUNTIME_UI_INPUT_DOWN, 1);  // section list wraps, repeats accepted
    EXPECT_EQ(m.ui->section, 0u);
    m.press(VELMOR_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(m.ui->section, 1u);
    // A held menu key does not close the menu, just as it did not open it; otherwise one long
    // press would toggle it back and forth.
    m.press(VELMOR_RUNTIME_UI_INPUT_MENU, 1);
    EXPECT_EQ(m.ui->open, 1);
    m.press(VELMOR_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(m.ui->open, 0);
    EXPECT_EQ(m.ui->section, 1u);  // the section survives a close and a reopen
    EXPECT_EQ(velmor_runtime_ui_open_section(m.ui, "A"), 1);
    EXPECT_EQ(m.ui->open, 1);
    EXPECT_EQ(m.ui->in_page, 1);
    EXPECT_EQ(m.ui->section, 0u);
    EXPECT_EQ(velmor_runtime_ui_open_section(m.ui, "Nope"), 0);
    // The 1 at the end comes from open_section("A"), which opened the closed menu; the failed call
    // for "Nope" reported nothing.
    EXPECT_EQ(m.host.visibility, (std::vector<int>{1, 0, 1}));
}

// Counts the status line down as a drawn menu does, one frame per render.
void draw_frames(VelmorRuntimeUi* ui, int frames) {
    // The pixels are not looked at; rendering matters here because each call takes one frame off
    // the status line.
    static uint32_t px[64 * 64];
    for (int i = 0; i < frames; i++) velmor_runtime_ui_render_argb8888(ui, px, 64, 64, 64 * 4);
}

TEST(RuntimeUiModel, PromptedActionRunsOnSecondPressWhilePromptCounts) {
    Menu m({item("quit", "S", VELMOR_RUNTIME_UI_ACTION), item("exit", "S", VELMOR_RUNTIME_UI_ACTION),
            item("plain", "S", VELMOR_RUNTIME_UI_ACTION)});
    // The prompts run parallel to the items. calloc leaves entry 2 null, which means that "plain"
    // has no prompt.
    m.ui->confirm_prompts = (const char**)std::calloc(3, sizeof(const char*));
    m.ui->confirm_prompts[0] = "Press again to quit";
    m.ui->confirm_prompts[1] = "Press again to leave";
    m.press(VELMOR_RUNTIME_UI_INPUT_MENU);
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);

    // The ACCEPT before this one entered the section; this is the first press on "quit" and it
    // only shows the prompt.
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->status, "Press again to quit");
    EXPECT_EQ(m.ui->status_frames, 180u);
    EXPECT_TRUE(m.host.actions.empty());
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1);  // a held button is no second press
    EXPECT_TRUE(m.host.actions.empty());
    // 179 of 180 frames leave one, the last moment at which the second press still counts.
    draw_frames(m.ui, 179);
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.host.actions, (Strings{"quit"}));
    // Running the action replaces the prompt with a shorter message of 90 frames and clears the
    // pending item, so one more press would have to prompt again.
    EXPECT_STREQ(m.ui->status, "Done");
    EXPECT_EQ(m.ui->status_frames, 90u);
    EXPECT_EQ(m.ui->confirm_item, nullptr);

    // Once the prompt has run out the next press prompts again.
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    // All 180 frames are used up here, one more than in the case above, so the next press counts
    // as a first one.
    draw_frames(m.ui, 180);
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.host.actions.size(), 1u);
    EXPECT_STREQ(m.ui->status, "Press again to quit");

    // Another prompted action replaces the pending one.
    m.press(VELMOR_RUNTIME_UI_INPUT_DOWN);
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->status, "Press again to leave");
    m.press(VELMOR_RUNTIME_UI_INPUT_UP);
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    // "quit" was prompted before the detour to "exit". Had that first press been kept, this one
    // would have run the action and the count would be 2.
    EXPECT_EQ(m.host.actions.size(), 1u);
    EXPECT_STREQ(m.ui->status, "Press again to quit");
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.host.actions, (Strings{"quit", "quit"}));

    // An action without a prompt runs at once.
    m.ui->row = 2;
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.host.actions.back(), "plain");

    // The host's own press-twice check follows the same rule.
    const VelmorRuntimeUiItem* a = &m.items[0];
    // 0 means not yet confirmed and 1 means go ahead. A null prompt gets a default text.
    EXPECT_EQ(velmor_runtime_ui_confirm(m.ui, a, nullptr), 0);
    EXPECT_STREQ(m.ui->status, "Press again to confirm");
    EXPECT_EQ(velmor_runtime_ui_confirm(m.ui, a, nullptr), 1);
    EXPECT_EQ(m.ui->confirm_item, nullptr);
    EXPECT_EQ(velmor_runtime_ui_confirm(m.ui, a, "Sure?"), 0);
    velmor_runtime_ui_set_status(m.ui, "Other news");  // a host status cancels the pending press
    EXPECT_EQ(velmor_runtime_ui_confirm(m.ui, a, "Sure?"), 0);
}

struct StepCase {
    const char* name;
    VelmorRuntimeUiItem it;
    int start;
    unsigned code;
    int repeat;
    // Writing back the start value would not pass as "nothing written", because the test also
    // checks the write counter.
    int expect;  // the stored value; equal to start when nothing may be written
};

// The values differ from their positions after the first, 2 being at index 1 and 5 at index 2, so
// a mix-up of index and value gives a wrong result.
const int kVals[] = {0, 2, 5};
const char* const kLabels[] = {"Low", "Mid", "High"};

// With values, the stored number is looked up in that list. Without them it is min plus the
// label's index, so for 1 to 3 the value 2 is "Mid". With count 0 there are no labels and the
// range min to max is used.
VelmorRuntimeUiItem choice(int min, int max, size_t count, const int* values) {
    VelmorRuntimeUiItem it = item("v", "S", VELMOR_RUNTIME_UI_CHOICE, min, max);
    it.choices = count ? kLabels : nullptr;
    it.choice_count = count;
    it.choice_values = values;
    return it;
}

TEST(RuntimeUiModel, ValueChangesFollowTheKind) {
    // Any non-zero toggle counts as on, so 7 goes to 0. Ranges stop at their ends: 8 + 4 is cut to
    // 10 and 3 - 4 to 0. Choices wrap instead, and unlike toggles both accept a held key. A value
    // missing from the list acts as index 0, so from 3 a step right gives index 1 (value 2) and a
    // step left wraps to index 2 (value 5). A range with min above max has nothing to choose and
    // writes nothing.
    const StepCase cases[] = {
        {"toggle on", item("v", "S"), 0, VELMOR_RUNTIME_UI_INPUT_RIGHT, 0, 1},
        {"toggle off by left", item("v", "S"), 7, VELMOR_RUNTIME_UI_INPUT_LEFT, 0, 0},
        {"toggle by accept", item("v", "S"), 1, VELMOR_RUNTIME_UI_INPUT_ACCEPT, 0, 0},
        {"toggle ignores repeated right", item("v", "S"), 0, VELMOR_RUNTIME_UI_INPUT_RIGHT, 1, 0},
        {"toggle ignores repeated left", item("v", "S"), 0, VELMOR_RUNTIME_UI_INPUT_LEFT, 1, 0},
        {"toggle ignores repeated accept", item("v", "S"), 0, VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1, 0},
        {"range at max", item("v", "S", VELMOR_RUNTIME_UI_RANGE, 0, 10, 2), 10, VELMOR_RUNTIME_UI_INPUT_RIGHT, 0, 10},
        {"range clamps to max", item("v", "S", VELMOR_RUNTIME_UI_RANGE, 0, 10, 4), 8, VELMOR_RUNTIME_UI_INPUT_RIGHT, 1, 10},
        {"range clamps to min", item("v", "S", VELMOR_RUNTIME_UI_RANGE, 0, 10, 4), 3, VELMOR_RUNTIME_UI_INPUT_LEFT, 0, 0},
        {"range step 0 moves by 1", item("v", "S", VELMOR_RUNTIME_UI_RANGE, 0, 10, 0), 5, VELMOR_RUNTIME_UI_INPUT_RIGHT, 0, 6},
        {"range step -3 moves by 1", item("v", "S", VELMOR_RUNTIME_UI_RANGE, 0, 10, -3), 5, VELMOR_RUNTIME_UI_INPUT_LEFT, 0, 4},
        {"unknown kind acts as a range", item("v", "S", 77, 0, 10, 3), 5, VELMOR_RUNTIME_UI_INPUT_RIGHT, 0, 8},
        {"values: absent value, right", choice(0, 0, 3, kVals), 3, VELMOR_RUNTIME_UI_INPUT_RIGHT, 0, 2},
        {"values: absent value, left", choice(0, 0, 3, kVals), 3, VELMOR_RUNTIME_UI_INPUT_LEFT, 0, 5},
        {"values: wrap forward", choice(0, 0, 3, kVals), 5, VELMOR_RUNTIME_UI_INPUT_RIGHT, 1, 0},
        {"labels: wrap forward", choice(1, 3, 3, nullptr), 3, VELMOR_RUNTIME_UI_INPUT_RIGHT, 0, 1},
        {"labels: wrap back", choice(1, 3, 3, nullptr), 1, VELMOR_RUNTIME_UI_INPUT_LEFT, 0, 3},
        {"no count: min..max", choice(-2, 2, 0, nullptr), 2, VELMOR_RUNTIME_UI_INPUT_RIGHT, 0, -2},
        {"no count, empty range", choice(3, 1, 0, nullptr), 2, VELMOR_RUNTIME_UI_INPUT_RIGHT, 0, 2},
    };
    for (const StepCase& c : cases) {
        // A new menu for each case, so the counters start at zero and no status text is carried
        // over.
        Menu m({c.it});
        m.host.values["v"] = c.start;
        velmor_runtime_ui_open_section(m.ui, "S");
        m.press(c.code, c.repeat);
        EXPECT_EQ(m.host.values["v"], c.expect) << c.name;
        // An unchanged value must mean no write at all: no change callback and no "Saved". "range
        // at max" shows this for a key press that has no effect.
        const bool wrote = c.expect != c.start;
        EXPECT_EQ(m.host.writes, wrote ? 1 : 0) << c.name;
        EXPECT_EQ(m.host.changed, wrote ? 1 : 0) << c.name;
        EXPECT_STREQ(m.ui->status, wrote ? "Saved" : "") << c.name;
        EXPECT_EQ(m.ui->status_frames, wrote ? 90u : 0u) << c.name;
    }
}

TEST(RuntimeUiModel, UnreadableOrDisabledItemsAreLeftAlone) {
    // Three reasons to do nothing: "v" has no stored value, "off" has one but is disabled, and
    // "act" is a disabled action.
    Menu m({item("v", "S", VELMOR_RUNTIME_UI_RANGE, 0, 10), item("off", "S", VELMOR_RUNTIME_UI_RANGE, 0, 10),
            item("act", "S", VELMOR_RUNTIME_UI_ACTION)});
    m.host.values["off"] = 1;
    m.host.disabled = {"off", "act"};
    velmor_runtime_ui_open_section(m.ui, "S");
    m.press(VELMOR_RUNTIME_UI_INPUT_RIGHT);  // no value stored for "v": the read fails
    // The menu was made without skip_disabled, so DOWN does stop on the disabled rows and the keys
    // that follow really reach them.
    m.press(VELMOR_RUNTIME_UI_INPUT_DOWN);
    m.press(VELMOR_RUNTIME_UI_INPUT_RIGHT);
    m.press(VELMOR_RUNTIME_UI_INPUT_DOWN);
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.host.writes, 0);
    EXPECT_TRUE(m.host.actions.empty());
    // No message appears either; a refused key is silent.
    EXPECT_EQ(m.ui->status_frames, 0u);
}

TEST(RuntimeUiModel, SkipDisabledPassesOverDisabledItems) {
    // With every row disabled, the search for an enabled one must give up after a full round and
    // leave the row alone instead of looping on.
    Menu all({item("a", "S"), item("b", "S"), item("c", "S")}, 1);
    all.host.disabled = {"a", "b", "c"};
    all.press(VELMOR_RUNTIME_UI_INPUT_MENU);
    all.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(all.ui->row, 0u);
    all.press(VELMOR_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(all.ui->row, 0u);
    all.press(VELMOR_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(all.ui->row, 0u);

    // The page reads a, b, [F], d, so rows 2 and 3 are the ones that can be selected.
    Menu some({item("a", "S"), item("b", "S"), item("c", "S/F"), item("d", "S")}, 1);
    some.host.disabled = {"a", "b"};
    some.press(VELMOR_RUNTIME_UI_INPUT_MENU);
    some.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(some.ui->row, 2u);  // the folder: folders are never disabled
    some.press(VELMOR_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(some.ui->row, 3u);
    some.press(VELMOR_RUNTIME_UI_INPUT_DOWN);  // wraps past a and b
    EXPECT_EQ(some.ui->row, 2u);
    // Going up from row 2 passes b and a, wraps to the end and stops on d.
    some.press(VELMOR_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(some.ui->row, 3u);

    Menu plain({item("a", "S"), item("b", "S")});  // without the flag disabled rows are visited
    plain.host.disabled = {"a", "b"};
    plain.press(VELMOR_RUNTIME_UI_INPUT_MENU);
    plain.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    // UP from row 0 wraps to the last row although that one is disabled.
    plain.press(VELMOR_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(plain.ui->row, 1u);
}

TEST(RuntimeUiModel, ClosingCancelsAPendingConfirmationOnly) {
    Menu m({item("quit", "S", VELMOR_RUNTIME_UI_ACTION), item("v", "S")});
    m.ui->confirm_prompts = (const char**)std::calloc(2, sizeof(const char*));
    m.ui->confirm_prompts[0] = "Press again to quit";
    m.host.values["v"] = 0;
    velmor_runtime_ui_open_section(m.ui, "S");
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    ASSERT_NE(m.ui->confirm_item, nullptr);
    // Set by hand to a part-used frame, so that the check below shows close clears it along with
    // the frame count.
    m.ui->status_frac = 0.5f;
    velmor_runtime_ui_close(m.ui);
    EXPECT_EQ(m.ui->confirm_item, nullptr);
    EXPECT_STREQ(m.ui->status, "");
    EXPECT_EQ(m.ui->status_frames, 0u);
    EXPECT_EQ(m.ui->status_frac, 0.0f);

    velmor_runtime_ui_open_section(m.ui, "S");
    // Row 1 is the toggle, and changing it puts up "Saved", a message with no pending press behind
    // it.
    m.ui->row = 1;
    m.press(VELMOR_RUNTIME_UI_INPUT_RIGHT);
    velmor_runtime_ui_close(m.ui);
    EXPECT_STREQ(m.ui->status, "Saved");
    // Closing keeps an ordinary message with its full count, so it can still be shown after the
    // menu is gone.
    EXPECT_EQ(m.ui->status_frames, 90u);
}

TEST(RuntimeUiModel, DisplayedValues) {
    // Label and value are tied by min here: 2 - 1 = 1 selects "Mid". The next item goes through
    // kVals, where 5 selects "High".
    VelmorRuntimeUiItem labelled = choice(1, 3, 3, nullptr);
    labelled.key = labelled.label = "lab";
    VelmorRuntimeUiItem valued = choice(0, 0, 3, kVals);
    valued.key = valued.label = "val";
    VelmorRuntimeUiItem bare = choice(0, 9, 0, nullptr);
    bare.key = bare.label = "bare";
    Menu m({item("act", "S", VELMOR_RUNTIME_UI_ACTION), item("tog", "S"), item("nov", "S"), labelled, valued, bare,
            item("rng", "S", VELMOR_RUNTIME_UI_RANGE, -50, 50), item("txt", "S", VELMOR_RUNTIME_UI_TEXT), item("f", "S/Fold")});
    // "nov" is left out on purpose to get "?", and "tog" is 3 to show that any non-zero value
    // reads "On".
    m.host.values = {{"tog", 3}, {"lab", 2}, {"val", 5}, {"bare", 7}, {"rng", -12}};
    m.host.text = "player one";
    m.host.disabled = {"rng"};
    velmor_runtime_ui_open_section(m.ui, "S");
    struct Want {
        const char* label;
        const char* value;
        int enabled;
        bool item;
    } want[] = {{"act", ">", 1, true},  {"tog", "On", 1, true}, {"nov", "?", 1, true},
                {"lab", "Mid", 1, true}, {"val", "High", 1, true}, {"bare", "7", 1, true},
                {"rng", "-12", 0, true}, {"txt", "player one", 1, true}, {"Fold", "", 1, false}};
    // The expected rows follow the order of the items, the folder coming last because its first
    // item does.
    ASSERT_EQ(velmor_runtime_ui_view_row_count(m.ui), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        VelmorRuntimeUiViewRow r;
        ASSERT_EQ(velmor_runtime_ui_view_row(m.ui, i, &r), 1);
        EXPECT_STREQ(r.label, want[i].label) << i;
        EXPECT_STREQ(r.value, want[i].value) << i;
        // "rng" is disabled yet still shows its value; the flag is all that differs. The folder
        // row has no item and no value but counts as enabled.
        EXPECT_EQ(r.enabled, want[i].enabled) << i;
        EXPECT_EQ(r.item != nullptr, want[i].item) << i;
    }
    VelmorRuntimeUiViewRow r;
    // An index equal to the count is one past the end and is refused.
    EXPECT_EQ(velmor_runtime_ui_view_row(m.ui, std::size(want), &r), 0);
    // Values no label stands for show "?".
    char v[96];
    // For "lab", 4 - 1 = 3 lies past the three labels. For "val", 1 is a valid index but not one
    // of the values 0, 2, 5, so it has no label either.
    m.host.values = {{"lab", 4}, {"val", 1}, {"tog", 0}};
    velmor_runtime_ui_item_value(m.ui, &m.items[3], v, sizeof v);
    EXPECT_STREQ(v, "?");
    velmor_runtime_ui_item_value(m.ui, &m.items[4], v, sizeof v);
    EXPECT_STREQ(v, "?");
    velmor_runtime_ui_item_value(m.ui, &m.items[1], v, sizeof v);
    EXPECT_STREQ(v, "Off");
    // On the section list the rows are the sections.
    velmor_runtime_ui_leave_section(m.ui);
    EXPECT_EQ(velmor_runtime_ui_view_row_count(m.ui), 1u);
    ASSERT_EQ(velmor_runtime_ui_view_row(m.ui, 0, &r), 1);
    EXPECT_STREQ(r.label, "S");
}

TEST(RuntimeUiModel, TextEntryAndCommit) {
    Menu m({item("name", "S", VELMOR_RUNTIME_UI_TEXT)});
    // Longer than the edit buffer; starting the entry copies it cut to 127 characters.
    m.host.text = std::string(200, 'n');
    velmor_runtime_ui_open_section(m.ui, "S");
    EXPECT_EQ(velmor_runtime_ui_wants_text_input(m.ui), 0);
    // A held ACCEPT, such as the one that entered the page, does not start text entry.
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT, 1);
    EXPECT_EQ(m.ui->text_active, 0);
    m.press(VELMOR_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(velmor_runtime_ui_wants_text_input(m.ui), 1);
    EXPECT_EQ(std::strlen(m.ui->text), 127u);
    // The text passed in is what reaches the host, not the cut copy in the edit buffer, and the
    // change is announced like any other value.
    EXPECT_EQ(velmor_runtime_ui_commit_text(m.ui, &m.items[0], "ALICE"), 1);
    EXPECT_EQ(m.host.text, "ALICE");
    EXPECT_STREQ(m.ui->status, "Saved");
    EXPECT_EQ(m.host.changed, 1);
    EXPECT_EQ(velmor_runtime_ui_commit_text(m.ui, nullptr, "x"), 0);
    // The menu key also ends text entry, so the host is no longer asked for typed characters.
    m.press(VELMOR_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(m.ui->text_active, 0);
}

TEST(RuntimeUiModel, TextsAreCutToTheirBuffers) {
    Menu m({item("a", "S")});
    // Longer than each of the buffers tested, the largest of which holds 319 characters and the
    // terminator.
    const std::string big(400, 'x');
    velmor_runtime_ui_set_status(m.ui, big.c_str());
    EXPECT_EQ(std::strlen(m.ui->status), 127u);
    EXPECT_EQ(m.ui->status_frames, 180u);
    // A null text clears the line at once by dropping its frame count to 0.
    velmor_runtime_ui_set_status(m.ui, nullptr);
    EXPECT_EQ(m.ui->status_frames, 0u);
    velmor_runtime_ui_set_toast(m.ui, big.c_str(), big.c_str());
    EXPECT_EQ(std::strlen(m.ui->toast_title), 95u);
    EXPECT_EQ(std::strlen(m.ui->toast_body), 319u);
    EXPECT_EQ(velmor_runtime_ui_toast_visible(m.ui), 1);
    // With neither title nor body there is nothing to show, so this is how a toast is taken down.
    velmor_runtime_ui_set_toast(m.ui, nullptr, "");
    EXPECT_EQ(velmor_runtime_ui_toast_visible(m.ui), 0);
    // Both values are limited to 0 to 1: 2.0 becomes 1 and -1.0 becomes 0.
    velmor_runtime_ui_set_backdrop(m.ui, 2.0f, -1.0f);
    EXPECT_EQ(m.ui->dim, 1.0f);
    EXPECT_EQ(m.ui->opacity, 0.0f);
    // The page title is cut so that it always fits its buffer.
    velmor_runtime_ui_enter_section(m.ui, 0);
    // Filled without a terminator, so the string compare works only if the call writes one. Four
    // bytes turn out too few even for this one-letter title, while six hold it.
    char t[4] = {'#', '#', '#', '#'};
    velmor_runtime_ui_page_title(m.ui, t, sizeof t);
    EXPECT_STREQ(t, "");
    char t6[6];
    velmor_runtime_ui_page_title(m.ui, t6, sizeof t6);
    EXPECT_STREQ(t6, "S");
}

TEST(RuntimeUiModel, RefusedDescriptionsAndNullModel) {
    VelmorRuntimeUiItem one = item("a", "S");
    VelmorRuntimeUiDesc d{};
    EXPECT_EQ(velmor_runtime_ui_create(nullptr), nullptr);
    // Refused for having no items; the next attempt has an item pointer but a count of 0 and is
    // refused too.
    EXPECT_EQ(velmor_runtime_ui_create(&d), nullptr);
    d.items = &one;
    EXPECT_EQ(velmor_runtime_ui_create(&d), nullptr);
    d.item_count = 1;
    VelmorRuntimeUi* ui = velmor_runtime_ui_create(&d);  // no callbacks at all
    ASSERT_NE(ui, nullptr);
    // The starting backdrop, before any call to set_backdrop.
    EXPECT_EQ(ui->dim, 150.0f / 255.0f);
    EXPECT_EQ(ui->opacity, 1.0f);
    velmor_runtime_ui_open_section(ui, "S");
    // With no callback to read the value, the key must do nothing and the row shows "?".
    velmor_runtime_ui_handle_input(ui, VELMOR_RUNTIME_UI_INPUT_RIGHT, 1, 0);
    VelmorRuntimeUiViewRow r;
    ASSERT_EQ(velmor_runtime_ui_view_row(ui, 0, &r), 1);
    EXPECT_STREQ(r.value, "?");
    velmor_runtime_ui_destroy(ui);

    // Filled beforehand to show that page_entry empties the name buffer even when there is no
    // model.
    char name[8] = "zz";
    EXPECT_EQ(velmor_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
    EXPECT_EQ(velmor_runtime_ui_is_open(nullptr), 0);
    EXPECT_EQ(velmor_runtime_ui_page_entry(nullptr, 0, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(velmor_runtime_ui_page_entry_count(nullptr), 0u);
    EXPECT_EQ(velmor_runtime_ui_open_section(nullptr, "S"), 0);
    EXPECT_EQ(velmor_runtime_ui_confirm(nullptr, &one, nullptr), 0);
    EXPECT_EQ(velmor_runtime_ui_view_row(nullptr, 0, &r), 0);
    EXPECT_EQ(velmor_runtime_ui_leave_folder(nullptr), 0);
    // These calls give nothing back to check; the test is that each returns when given a null
    // model, and for the renderer null pixels as well.
    velmor_runtime_ui_open(nullptr);
    velmor_runtime_ui_close(nullptr);
    velmor_runtime_ui_set_status(nullptr, "x");
    velmor_runtime_ui_render_argb8888(nullptr, nullptr, 1, 1, 4);
    velmor_runtime_ui_destroy(nullptr);
}

}  // namespace
