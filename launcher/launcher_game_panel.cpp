// The game panel and its media verdict come with their own issue; until
// then the dashboard's game column is empty, no verdict block is drawn and
// a game-file request opens nothing.
#include "launcher/launcher_imgui.h"

void panel_game_draw(LauncherModel*, const LauncherTheme*) {}
void draw_verdict_block(LauncherModel*, const LauncherTheme*) {}
void request_rom_picker(LauncherModel*, const char*, const char* const*, int, const char*, bool) {}
