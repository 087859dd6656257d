// "Lobby Mods". Comes with its own change; until then it draws nothing.
#include "launcher/launcher_lobby.h"

void draw_lobby_mods_modal(LauncherModel*, const LauncherTheme*, VelmorLauncherCNetplayCallbacks*,
                           const LobbyRoomSnapshot*) {}
