// ROM patches come with their own module; until then the box's controls
// change nothing (no host of this program offers a patch).
#include "launcher/launcher_rom_patch.h"

void launcher_model_toggle_rom_patch(LauncherModel*) {}
void launcher_model_clear_rom_patch(LauncherModel*) {}
