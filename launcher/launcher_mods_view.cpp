// The mod packages and features pages come with their own issue; until then
// the Mods view shows its ROM patch box and load-error line only.
#include "launcher/launcher_imgui.h"

void draw_mod_features(LauncherModel*, const LauncherTheme*) {}
void draw_mod_packages(LauncherModel*, const LauncherTheme*) {}
void draw_quick_mods(LauncherModel*, const LauncherTheme*) {}
