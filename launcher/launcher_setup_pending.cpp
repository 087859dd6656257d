// The BIOS-choice and readiness services that the setup requests and the
// setup wizard call come with their own modules (launcher_bios.cpp,
// launcher_readiness.cpp); until then a BIOS pick is not taken, nothing
// blocks or needs a BIOS rebuild and setup cannot be finished. Kept alone so
// that those modules replace this file whole.
#include "launcher/launcher_bios.h"

void launcher_model_request_bios_path(LauncherModel*, const char*) {}
bool launcher_model_setup_needs_bios_regen(const LauncherModel*) { return false; }
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel*) { return nullptr; }
bool launcher_model_bios_prepare_available(const LauncherModel*) { return false; }
const char* launcher_model_bios_prepare_title(const LauncherModel*) { return "Prepare this BIOS"; }
const char* launcher_model_bios_prepare_button(const LauncherModel*) { return "Prepare BIOS"; }
const char* launcher_model_bios_prepare_note(const LauncherModel*) { return ""; }
