// The items the screens drew in their last frame, kept while the UI test
// flag is on, for the UI script and the screens' tests to find by label;
// and the frame hook a test's driver runs once a frame. Plain data: the
// widget kit records into it, the script reads it.
//
// Main thread only.
#pragma once
#include <string>
#include <vector>

struct LauncherPlatform;
struct LauncherModel;

struct LauncherUiItem {
    std::string label;
    float x0, y0, x1, y1;
    bool disabled;  // drawn inside BeginDisabled
    bool visible;   // wholly inside its window's visible part (not scrolled away or cut)
    bool cut;       // its label is wider than its frame, or the frame runs past its cell's side
};

void launcher_ui_test_set(bool on);
bool launcher_ui_test_on();
// Adds an item to the frame being drawn (nothing while the flag is off).
void launcher_ui_test_record(const LauncherUiItem& item);
// The item recorded last in the frame being drawn, or null.
LauncherUiItem* launcher_ui_test_last_recorded();
// Items of the last finished frame (the frame loop swaps them at each new frame).
const std::vector<LauncherUiItem>& launcher_ui_test_items();
void launcher_ui_test_frame_begin();
// A function the frame loop calls once per frame, before it reads the
// frame's events (the UI tests' driver); null removes it.
typedef void (*LauncherUiFrameHook)(LauncherPlatform* platform, LauncherModel* model, void* user);
void launcher_ui_test_set_frame_hook(LauncherUiFrameHook hook, void* user);
void launcher_ui_test_run_frame_hook(LauncherPlatform* platform, LauncherModel* model);
// True while a frame hook is set: its driver counts on a frame every pass.
bool launcher_ui_test_frame_hook_set();
// The item whose label (the full ImGui label, "##" part included) equals
// the text, or null.
const LauncherUiItem* launcher_ui_test_find(const char* label);
// The same among the items wholly in view.
const LauncherUiItem* launcher_ui_test_find_visible(const char* label);
