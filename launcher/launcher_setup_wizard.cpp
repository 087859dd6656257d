// The first-run setup wizard comes with its own issue; until then it never
// opens.
#include "launcher/launcher_imgui.h"

void draw_setup_wizard(LauncherModel*, const LauncherTheme*) {}
