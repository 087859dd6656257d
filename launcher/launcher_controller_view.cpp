// The controller configuration view and the assist tools come with their
// own issue; until then they are empty.
#include "launcher/launcher_imgui.h"

void panel_controller_config_draw(LauncherModel*, const LauncherTheme*) {}
void draw_assist_tools(LauncherModel*, const LauncherTheme*, float) {}
