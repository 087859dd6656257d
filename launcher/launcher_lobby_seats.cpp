// One row of the lobby's players or spectators table. Comes with its own
// change; until then a row draws nothing.
#include "launcher/launcher_lobby.h"

void draw_lobby_seat_row(LauncherModel*, const LauncherTheme*, VelmorLauncherCNetplayCallbacks*, const LobbySeatView*,
                         int, const LobbySeatView*, int, bool, float) {}
