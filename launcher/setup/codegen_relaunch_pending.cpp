// The setup host that rebuilds the game and records the executable to start
// comes with its own module; until then no relaunch path is ever recorded,
// so the relaunch always ends on its "no path" line. Kept alone so that the
// setup host replaces this file whole.
#include "launcher/setup/codegen_relaunch.h"

#include <cstdio>
#include <cstdlib>

void tolvane_codegen_host_relaunch_or_exit(const char*) {
    std::fprintf(stderr, "tolvane-codegen: relaunch requested but no path\n");
    std::fflush(stderr);
    std::exit(1);
}
