// The media, disc-set, BIOS-choice and readiness services that the setup
// requests and the setup wizard call come with their own modules
// (launcher_media.cpp, launcher_discs.cpp, launcher_bios.cpp,
// launcher_readiness.cpp); until then nothing is persisted, a title has no
// disc set, a BIOS pick is not taken, nothing blocks or needs a BIOS rebuild
// and setup cannot be finished. Kept alone so that those modules replace
// this file whole.
#include "launcher/launcher_bios.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_readiness.h"

void lm_persist_setup_sidecars(LauncherModel*) {}
int launcher_model_disc_count(const LauncherModel*) { return 0; }
int launcher_model_discs_ready_count(const LauncherModel*) { return 0; }
const char* launcher_model_disc_label(const LauncherModel*, int) { return ""; }
bool launcher_model_disc_ready(const LauncherModel*, int) { return false; }
const char* launcher_model_disc_path(const LauncherModel*, int) { return ""; }
const char* launcher_model_disc_suggested_name(const LauncherModel*, int) { return ""; }
void launcher_model_set_disc_path(LauncherModel*, int, const char*) {}
int launcher_model_autofill_sibling_discs(LauncherModel*) { return 0; }

void launcher_model_request_bios_path(LauncherModel*, const char*) {}
bool launcher_model_setup_needs_bios_regen(const LauncherModel*) { return false; }
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel*) { return nullptr; }
bool launcher_model_bios_prepare_available(const LauncherModel*) { return false; }
const char* launcher_model_bios_prepare_title(const LauncherModel*) { return "Prepare this BIOS"; }
const char* launcher_model_bios_prepare_button(const LauncherModel*) { return "Prepare BIOS"; }
const char* launcher_model_bios_prepare_note(const LauncherModel*) { return ""; }

bool launcher_model_can_finish_setup(const LauncherModel*) { return false; }
void launcher_model_finish_setup(LauncherModel*) {}
bool launcher_model_setup_media_confirm_only(const LauncherModel*) { return false; }
