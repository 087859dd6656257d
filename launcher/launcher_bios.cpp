// The BIOS choice (see launcher_bios.h). Its verification comes with the BIOS
// module; until then the status stays as model initialisation left it
// (nothing usable, nothing to prepare).
#include "launcher/launcher_bios.h"

#include "launcher/launcher_model.h"

void launcher_model_refresh_bios_status(LauncherModel*) {}

bool launcher_model_bios_applies(const LauncherModel* m) { return m && m->uses_bios && !m->bios_bypassed; }
