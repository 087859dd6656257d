// The binding facade (see launcher_binds.h). The binding stores come with
// their own module; until then loading leaves the default texts that model
// initialisation wrote.
#include "launcher/binds/launcher_binds.h"

void launcher_binds_load(LauncherModel*, const char*, const char*) {}
