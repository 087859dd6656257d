// The lobby view and its footer come with their own issue; until then they
// are empty.
#include "launcher/launcher_imgui.h"

void draw_lobby(LauncherModel*, const LauncherTheme*, float) {}
void draw_lobby_footer(LauncherModel*, const LauncherTheme*, float, float, float) {}
