// The settings view with its display, shader and audio panels comes with its
// own issue; until then the view and those panels are empty (the system
// panel is launcher_system_panel.cpp).
#include "launcher/launcher_imgui.h"

void draw_settings(LauncherModel*, const LauncherTheme*, float) {}
void panel_video_draw(LauncherModel*, const LauncherTheme*) {}
void panel_audio_draw(LauncherModel*, const LauncherTheme*) {}
