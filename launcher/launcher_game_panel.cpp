// The game panel and its media verdict come with their own issue; until
// then the dashboard's game column is empty.
#include "launcher/launcher_imgui.h"

void panel_game_draw(LauncherModel*, const LauncherTheme*) {}
