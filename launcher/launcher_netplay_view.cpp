// The netplay view, its modals and chat come with their own issues; until
// then the netplay pages and modals are empty and no player name is set.
#include "launcher/launcher_imgui.h"

void draw_netplay(LauncherModel*, const LauncherTheme*, float) {}
void draw_netplay_mode_page(LauncherModel*, const LauncherTheme*, float) {}
const char* np_display_player_name(LauncherModel*) { return ""; }
void np_open_name_modal(LauncherModel*) {}
void np_lobby_state_clear(LauncherModel*) {}
void draw_np_player_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_network_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_host_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_join_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_join_direct_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_automatch_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_blocked_modal(LauncherModel*, const LauncherTheme*) {}
void draw_np_report_modal(LauncherModel*, const LauncherTheme*) {}
