// The drawn items and the test driver's frame hook (see launcher_ui_items.h).
#include "launcher/launcher_ui_items.h"

namespace {
bool s_test = false;
LauncherUiFrameHook s_hook = nullptr;
void* s_hook_user = nullptr;
// Recording goes to the first list and searches read the second, so a search never sees a half
// drawn frame.
std::vector<LauncherUiItem> s_items_now, s_items_last;
}  // namespace

void launcher_ui_test_set(bool on) {
    // Switching either way empties both lists, so no items remain from an earlier run.
    s_test = on;
    s_items_now.clear();
    s_items_last.clear();
}
bool launcher_ui_test_on() { return s_test; }

void launcher_ui_test_record(const LauncherUiItem& item) {
    if (s_test) s_items_now.push_back(item);
}
// Points into the growing list, so it holds only until the next record or frame begin.
LauncherUiItem* launcher_ui_test_last_recorded() { return s_items_now.empty() ? nullptr : &s_items_now.back(); }

const std::vector<LauncherUiItem>& launcher_ui_test_items() { return s_items_last; }

void launcher_ui_test_frame_begin() {
    if (!s_test) return;
    // Swapping ends the life of item pointers found earlier; the old list is then emptied for
    // reuse.
    s_items_last.swap(s_items_now);
    s_items_now.clear();
}

// The first match wins among equal labels; a null label finds nothing.
const LauncherUiItem* launcher_ui_test_find(const char* label) {
    for (const LauncherUiItem& it : s_items_last)
        if (label && it.label == label) return &it;
    return nullptr;
}

const LauncherUiItem* launcher_ui_test_find_visible(const char* label) {
    for (const LauncherUiItem& it : s_items_last)
        if (label && it.visible && it.label == label) return &it;
    return nullptr;
}

void launcher_ui_test_set_frame_hook(LauncherUiFrameHook hook, void* user) {
    s_hook = hook;
    s_hook_user = user;
}

void launcher_ui_test_run_frame_hook(LauncherPlatform* platform, LauncherModel* model) {
    // Runs whether or not the test flag is on.
    if (s_hook) s_hook(platform, model, s_hook_user);
}

bool launcher_ui_test_frame_hook_set() { return s_hook != nullptr; }
