// Launch readiness (see launcher_readiness.h).
#include "launcher/launcher_readiness.h"

#include "launcher/launcher_model.h"

bool launcher_model_can_open_mods(const LauncherModel* m) {
    if (!m || m->regional_handoff || m->job_running) return false;
    if (!m->profile || !m->profile->disc_media) return true;
    return m->rom_set && m->rom_path[0] && m->disc_status == 1;
}
