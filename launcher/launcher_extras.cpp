// The other consoles' extras (see launcher_extras.h). They come with the
// extras module; until then no password is read and no pak is inspected,
// which is what a host that offers neither (the PlayStation host) sees.
// The pak-port and stylus offers, which the screens' panel tests read, are
// here already.
#include "launcher/launcher_extras.h"

#include "launcher/launcher_model.h"

#include <algorithm>
#include <cstring>

int launcher_model_pak_ports(const LauncherModel* m) {
    if (!m) return 0;
    int players = std::clamp(m->max_players, 1, 8);
    if (m->profile && !std::strcmp(m->profile->id, "psx") && players > 2 && !m->settings.multitap) players = 2;
    if (m->profile && m->profile->tpak_supported) return std::clamp(players, 0, 4);
    return std::clamp(std::min(players, static_cast<int>(m->tpak_ports)), 0, 4);
}

int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
    if (!m || port < 0 || port >= launcher_model_pak_ports(m)) return 0;
    if (m->settings.tpak_enabled > 0) return 1;
    if (m->settings.tpak_enabled < 0) return 0;
    return m->settings.tpak_rom[port][0] ? 1 : 0;
}

bool launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->virtual_stylus_offered; }

void launcher_model_password_reload(LauncherModel*) {}

void lm_tpak_inspect(LauncherModel*, int) {}
