// The launcher screens come with their own module; until then the window
// closes at once as if the player had chosen Quit. Kept alone in this file
// so that a program linking its own screens (the tests' fake backend)
// replaces it.
#include "launcher/launcher_backend.h"

#include "launcher/launcher_model.h"

int launcher_backend_run(LauncherPlatform*, LauncherModel* model, const LauncherTheme*) {
    if (model) model->exit_action = kLauncherExitQuit;
    return kLauncherExitQuit;
}
