// The lobby view and its footer come with their own change; until then they
// are empty. PLAY's delay and prediction rules are already the room's.
#include <algorithm>

#include "launcher/launcher_imgui.h"
#include "launcher/launcher_lobby.h"

void draw_lobby(LauncherModel*, const LauncherTheme*, float) {}
void draw_lobby_footer(LauncherModel*, const LauncherTheme*, float, float, float) {}
void draw_lobby_room_panel(LauncherModel*, const LauncherTheme*, VelmorLauncherCNetplayCallbacks*) {}
void np_copyable_readonly_input(const char*, char*, size_t, const LauncherTheme*) {}
void lobby_pick_game_rom(LauncherModel*) {}

// Delay-sync sends one frame of lead per 33 ms of latency over a floor of
// three; rollback hides the latency behind prediction and keeps a table.
int lobby_auto_input_delay(int d, bool rollback) {
    if (!rollback) return d <= 0 ? 4 : std::min((d + 32) / 33 + 3, 20);
    if (d < 50) return 4;
    if (d < 80) return 5;
    if (d < 120) return 7;
    if (d < 160) return 8;
    if (d < 200) return 9;
    return 10;
}
int lobby_auto_input_prediction(int delay) { return delay < 2 ? 6 : std::min(delay + 4, 16); }
