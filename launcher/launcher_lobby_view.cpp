// The lobby view comes with its own issue; until then it is empty.
#include "launcher/launcher_imgui.h"

void draw_lobby(LauncherModel*, const LauncherTheme*, float) {}
