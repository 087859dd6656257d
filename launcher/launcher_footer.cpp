// The footer and its Play button come with their own issue; until then the
// bar under the views is empty (Play is reached through the frame loop's
// Play check when the model asks for it).
#include "launcher/launcher_imgui.h"

void draw_footer(LauncherModel*, const LauncherTheme*, float) {}
