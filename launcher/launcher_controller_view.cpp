// The controller view and its player, input, hotkey, identity, solar, pak,
// assist and save panels come with their own issues; until then they are
// empty.
#include "launcher/launcher_imgui.h"

void panel_controller_draw(LauncherModel*, const LauncherTheme*) {}
void panel_identity_draw(LauncherModel*, const LauncherTheme*) {}
void panel_save_draw(LauncherModel*, const LauncherTheme*) {}
void panel_tpak_draw(LauncherModel*, const LauncherTheme*) {}
void panel_input_draw(LauncherModel*, const LauncherTheme*) {}
void panel_solar_draw(LauncherModel*, const LauncherTheme*) {}
void panel_hotkeys_draw(LauncherModel*, const LauncherTheme*) {}
void panel_controller_config_draw(LauncherModel*, const LauncherTheme*) {}
void draw_assist_tools(LauncherModel*, const LauncherTheme*, float) {}
