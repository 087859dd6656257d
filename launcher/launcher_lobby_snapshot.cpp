// The lobby room snapshot, the local player's missing mod files, another
// player's file labels and "Mod files needed". Taking the snapshot comes
// with its own change; until then the room reads as empty.
#include <cstring>

#include "launcher/launcher_lobby.h"
#include "launcher/launcher_model.h"

bool lobby_platform_psx(const LauncherModel* m) { return m && m->platform_tag && !std::strcmp(m->platform_tag, "psx"); }

int lobby_memcard_offer(const LauncherModel* m) {
    if (!m->settings.memcard_enabled[0]) return 0;
    if (m->memcard_override && m->memcard_slot1_shared) return m->memcard_slot1_present ? 1 : 0;
    return 1;
}

void np_lobby_snapshot(LauncherModel*, VelmorLauncherCNetplayCallbacks*, LobbyRoomSnapshot* out) {
    std::memset(out, 0, sizeof *out);
    out->seat_count = 2;
}
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel*, VelmorLauncherCNetplayCallbacks*) { return {}; }
std::string lobby_files_labels(const LauncherModel*, const char*) { return {}; }
void draw_lobby_mod_files_popup(LauncherModel*, const LauncherTheme*, VelmorLauncherCNetplayCallbacks*, bool) {}
