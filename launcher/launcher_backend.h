// The launcher screens' entry: runs the screens on the open window until
// the model's exit action is set and returns it (1 Play, 2 Quit, 3 relaunch
// after rebuild).
#pragma once

struct LauncherPlatform;
struct LauncherModel;
struct LauncherTheme;

// The screens' frame loop of kestrova_launcher_ui (launcher_imgui.cpp).
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

// The screens the run sequence shows: set by the program that links them
// (the session hands over launcher_backend_run; a test may hand over a
// stand-in). Until then the run sequence opens no window.
typedef int (*LauncherScreensRun)(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
void launcher_set_screens(LauncherScreensRun run);
