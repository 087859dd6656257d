// The settings items every host of the in-game menu shares (display,
// graphics, audio and system entries), chosen by a feature mask, with the
// host's own items appended, built into one menu model. The items carry no
// values: the host's get_value and set_value callbacks read and store them
// by key, and its action callback runs the actions. The two actions that
// end the game ask for a second press.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/ui/runtime_ui.h"

enum : uint64_t {
    VELMOR_RUNTIME_UI_STD_FULLSCREEN = 1ull << 0,
    VELMOR_RUNTIME_UI_STD_WINDOW_SCALE = 1ull << 1,
    VELMOR_RUNTIME_UI_STD_VIEW_MODE = 1ull << 2,
    VELMOR_RUNTIME_UI_STD_WIDESCREEN_HUD = 1ull << 3,
    VELMOR_RUNTIME_UI_STD_INTEGER_SCALE = 1ull << 4,
    VELMOR_RUNTIME_UI_STD_LINEAR_FILTER = 1ull << 5,
    VELMOR_RUNTIME_UI_STD_TEXTURE_FILTER = 1ull << 6,
    VELMOR_RUNTIME_UI_STD_RESOLUTION_SCALE = 1ull << 7,
    VELMOR_RUNTIME_UI_STD_COLOR_CORRECTION = 1ull << 8,
    VELMOR_RUNTIME_UI_STD_LCD_GHOSTING = 1ull << 9,
    VELMOR_RUNTIME_UI_STD_AUDIO_ENABLED = 1ull << 10,
    VELMOR_RUNTIME_UI_STD_AUDIO_VOLUME = 1ull << 11,
    VELMOR_RUNTIME_UI_STD_RESUME = 1ull << 12,
    VELMOR_RUNTIME_UI_STD_SAVE_STATE = 1ull << 13,
    VELMOR_RUNTIME_UI_STD_LOAD_STATE = 1ull << 14,
    VELMOR_RUNTIME_UI_STD_RESET = 1ull << 15,
    VELMOR_RUNTIME_UI_STD_FMV_FILTER = 1ull << 16,
    VELMOR_RUNTIME_UI_STD_RETURN_TO_LAUNCHER = 1ull << 17,
    VELMOR_RUNTIME_UI_STD_QUIT = 1ull << 18,
    VELMOR_RUNTIME_UI_STD_MENU_BACKDROP = 1ull << 19,  // two items: game dimming and menu opacity
    VELMOR_RUNTIME_UI_STD_PAUSE_IN_MENU = 1ull << 20,
    VELMOR_RUNTIME_UI_STD_STATE_SLOT = 1ull << 21,
};

enum : uint32_t {
    VELMOR_RUNTIME_UI_VIEW_WIDESCREEN = 2,  // offers view mode 1
    VELMOR_RUNTIME_UI_VIEW_ADAPTIVE = 4,    // offers view mode 2 (mode 0 is always offered)
};

struct VelmorRuntimeUiStandardDesc {
    VelmorRuntimeUiDesc base;  // items and item_count are replaced
    uint64_t features;
    uint32_t view_modes;
    const char* native_label;      // null: "Native"
    const char* widescreen_label;  // null: "16:9 fixed"
    const char* adaptive_label;    // null: "Adaptive"
    int32_t window_scale_max;      // 0 or less: 8
    int32_t resolution_scale_max;  // 0 or less: 8
    const VelmorRuntimeUiItem* extra_items;  // appended, copied by value
    size_t extra_item_count;
    int32_t state_slot_max;  // 0 or less: 10
};

// The model over the standard items of the mask and the extra items; null
// for a null description, when nothing would be built, or when memory ran out.
VelmorRuntimeUi* velmor_runtime_ui_create_standard(const VelmorRuntimeUiStandardDesc* desc);
