// The settings view with its display, shader, audio and system panels comes
// with its own issue; until then the view and its panels are empty.
#include "launcher/launcher_imgui.h"

void draw_settings(LauncherModel*, const LauncherTheme*, float) {}
void panel_video_draw(LauncherModel*, const LauncherTheme*) {}
void panel_audio_draw(LauncherModel*, const LauncherTheme*) {}
void panel_system_draw(LauncherModel*, const LauncherTheme*) {}
