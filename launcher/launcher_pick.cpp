// The picking front end and the built-in file browser come with their own
// issue; until then no pick opens.
#include "launcher/launcher_imgui.h"

bool launcher_picker_open() { return false; }
void launcher_pick_rom_patch(LauncherModel*) {}
void draw_builtin_picker_modal(LauncherModel*, const LauncherTheme*) {}
