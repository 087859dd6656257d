// Looking up an installed mod package by id through the mod provider the
// host hands the launcher.
#pragma once
#include "launcher/velmor_launcher_c.h"

// 1 and the first package of the provider's list with that id, else 0
// (also for an empty id or no provider).
int ae_mod_package_get_by_id(const VelmorLauncherCModProvider* provider, const char* id,
                             VelmorLauncherCModPackage* out);
