// The standard settings items (see runtime_ui_standard.h). The item array,
// the view-mode label and value arrays and the prompt array are allocated
// here and handed to the model, which frees them when it is destroyed.
#include "runtime/ui/runtime_ui_standard.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns a feature mask into one flat array of menu items and builds a menu model over it. A fixed
// table holds a row for each standard item with the mask bit that selects it; the create function
// counts what is needed, allocates, walks the table in order, fills in limits and choice lists
// from the description, then appends the host's items. The arrays belong to the create function
// until the model exists and to the model from then on, so each failure on the way frees them
// here.
const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

enum Kind { kToggle, kAction, kRange, kChoice };

// One standard item as a table entry. bit is a position in the feature mask, not an index into the
// table, and two rows may share it: bit 19 selects both the dimming and the opacity row.
struct Row {
    int bit;
    const char* key;
    const char* section;
    const char* label;
    const char* help;
    Kind kind;
    int min, max, step;  // ranges: max 0 takes the description's maximum (see below)
    // Null for an item that runs on the first press; otherwise the text handed to the model as
    // this item's confirm prompt.
    const char* prompt;
};

// In the order the items are built and listed.
const Row kRows[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", kChoice, 0, 2, 1, nullptr},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", kRange, 1, 0, 1, nullptr},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", kChoice, 0, 2, 1, nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", kToggle, 0, 1, 1, nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", kRange, 0, 100, 10, nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", kRange, 0, 100, 10, nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", kToggle, 0, 1, 1, nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", kToggle, 0, 1, 1, nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", kChoice, 0, 1, 1, nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", kChoice, 0, 3, 1, nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", kRange, 1, 0, 1, nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.", kToggle, 0, 1, 1, nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", kToggle, 0, 1, 1, nullptr},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", kToggle, 0, 1, 1, nullptr},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", kRange, 0, 100, 5, nullptr},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.", kAction, 0, 0, 0, nullptr},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.", kRange, 1, 0, 1, nullptr},
    {13, "system.save_state", "System", "Save state", "Save the current state.", kAction, 0, 0, 0, nullptr},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", kAction, 0, 0, 0, nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", kToggle, 0, 1, 1, nullptr},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", kAction, 0, 0, 0, nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
     kAction, 0, 0, 0, "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", kAction, 0, 0, 0, "Press again to quit"},
};

// Clears the lowest set bit per round, so the loop runs once per set bit: 0b1011 becomes 0b1010,
// 0b1000, then 0, giving 3. Zero gives 0.
int bit_count(uint64_t v) {
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

// Zero and negative values both mean "not given": with a fallback of 8, 0 and -3 give 8 while 4
// stays 4.
int or_default(int32_t v, int fallback) { return v > 0 ? v : fallback; }

}  // namespace

VelmorRuntimeUi* velmor_runtime_ui_create_standard(const VelmorRuntimeUiStandardDesc* desc) {
    if (!desc) return nullptr;
    const uint64_t f = desc->features;
    const bool backdrop = (f & VELMOR_RUNTIME_UI_STD_MENU_BACKDROP) != 0;
    // A count without an array is treated as no extra items, so the copy further down never reads
    // through null.
    const size_t extras = desc->extra_items ? desc->extra_item_count : 0;
    // Upper bound for the item count. The backdrop bit counts once but selects two rows, hence the
    // added 1; a mask of fullscreen and backdrop with two extra items gives 2 + 1 + 2 = 5.
    const size_t n = size_t(bit_count(f)) + (backdrop ? 1 : 0) + extras;
    if (n == 0) return nullptr;

    const bool prompts = (f & (VELMOR_RUNTIME_UI_STD_RETURN_TO_LAUNCHER | VELMOR_RUNTIME_UI_STD_QUIT)) != 0;
    const bool view = (f & VELMOR_RUNTIME_UI_STD_VIEW_MODE) != 0;
    // The native mode is there whatever the mask says, so the count is 1 to 3. It must agree with
    // the branches that fill the two arrays below.
    const size_t view_count = 1 + ((desc->view_modes & VELMOR_RUNTIME_UI_VIEW_WIDESCREEN) ? 1 : 0) +
                              ((desc->view_modes & VELMOR_RUNTIME_UI_VIEW_ADAPTIVE) ? 1 : 0);
    // Zeroed memory matters: fields the loop leaves alone, such as the choice pointers of a
    // toggle, stay null or 0.
    VelmorRuntimeUiItem* items = (VelmorRuntimeUiItem*)std::calloc(n, sizeof *items);
    // Runs parallel to items, with as many entries, so the prompt of item i sits at index i. Items
    // without a prompt, the extra ones included, keep null.
    const char** confirm = prompts ? (const char**)std::calloc(n, sizeof *confirm) : nullptr;
    const char** view_labels = view ? (const char**)std::calloc(view_count, sizeof *view_labels) : nullptr;
    int* view_values = view ? (int*)std::calloc(view_count, sizeof *view_values) : nullptr;
    // Shared exit for every failure after the allocations. Arrays that weren't requested are null,
    // which free accepts.
    auto fail = [&]() -> VelmorRuntimeUi* {
        std::free(items);
        std::free(confirm);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    };
    if (!items || (prompts && !confirm) || (view && (!view_labels || !view_values))) return fail();

    if (view) {
        // Labels and values are filled in step, because a position in the list isn't the mode
        // number. With only the adaptive mode offered, the lists are Native, Adaptive and 0, 2, so
        // the second choice stands for mode 2.
        size_t v = 0;
        view_labels[v] = desc->native_label ? desc->native_label : "Native";
        view_values[v++] = 0;
        if (desc->view_modes & VELMOR_RUNTIME_UI_VIEW_WIDESCREEN) {
            view_labels[v] = desc->widescreen_label ? desc->widescreen_label : "16:9 fixed";
            view_values[v++] = 1;
        }
        if (desc->view_modes & VELMOR_RUNTIME_UI_VIEW_ADAPTIVE) {
            view_labels[v] = desc->adaptive_label ? desc->adaptive_label : "Adaptive";
            view_values[v++] = 2;
        }
    }

    size_t at = 0;
    for (const Row& r : kRows) {
        // Skipped rows leave no gap, since at only advances for a selected row.
        if (!((f >> r.bit) & 1)) continue;
        VelmorRuntimeUiItem& it = items[at];
        it.key = r.key;
        it.section = r.section;
        it.label = r.label;
        it.help = r.help;
        it.min = r.min;
        it.max = r.max;
        it.step = r.step;
        switch (r.kind) {
        case kToggle: it.kind = VELMOR_RUNTIME_UI_TOGGLE; break;
        case kAction: it.kind = VELMOR_RUNTIME_UI_ACTION; break;
        case kRange: it.kind = VELMOR_RUNTIME_UI_RANGE; break;
        case kChoice: it.kind = VELMOR_RUNTIME_UI_CHOICE; break;
        }
        // The table holds 0 as the maximum of these three ranges; the real limit depends on the
        // host's description and is set here.
        if (r.bit == 1) it.max = or_default(desc->window_scale_max, 8);
        if (r.bit == 7) it.max = or_default(desc->resolution_scale_max, 8);
        if (r.bit == 21) it.max = or_default(desc->state_slot_max, 10);
        if (r.bit == 0) {
            it.choices = kFullscreenChoices;
            it.choice_count = 3;
        } else if (r.bit == 6) {
            it.choices = kTextureFilterChoices;
            it.choice_count = 2;
        } else if (r.bit == 16) {
            it.choices = kFmvFilterChoices;
            it.choice_count = 4;
        } else if (r.bit == 2) {
            it.choices = view_labels;
            it.choice_count = view_count;
            // Only the view mode needs a value array, since modes may be missing from the middle
            // of its list.
            it.choice_values = view_values;
        }
        // Uses the item's own index, before at moves on. confirm can't be null here: the two rows
        // with a prompt are those whose bits made prompts true.
        if (r.prompt) confirm[at] = r.prompt;
        ++at;
    }
    if (extras) {
        // A plain byte copy, so any strings or arrays the extra items point to stay shared with
        // the host's originals.
        std::memcpy(items + at, desc->extra_items, extras * sizeof *items);
        at += extras;
    }

    VelmorRuntimeUiDesc d = desc->base;
    d.items = items;
    // The number actually built, not n: a mask bit that matches no row was counted in n but
    // produced no item.
    d.item_count = at;
    VelmorRuntimeUi* ui = velmor_runtime_ui_create(&d);
    if (!ui) return fail();
    // Ownership moves only once the model exists. Before this point fail frees the arrays;
    // afterwards the caller mustn't.
    ui->owned_items = items;
    ui->owned_view_labels = view_labels;
    ui->owned_view_values = view_values;
    ui->confirm_prompts = confirm;
    return ui;
}
