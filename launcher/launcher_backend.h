// The launcher screens' entry: runs the screens on the open window until
// the model's exit action is set and returns it (1 Play, 2 Quit, 3 relaunch
// after rebuild).
#pragma once

struct LauncherPlatform;
struct LauncherModel;
struct LauncherTheme;

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
