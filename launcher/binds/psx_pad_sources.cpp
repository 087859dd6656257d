// Do-nothing body: the launcher's input sources and capture work builds the
// PlayStation pad sources.
#include "launcher/binds/psx_pad_sources.h"

void launcher_binds_hydrate_psx_pad_names(LauncherModel*) {}
