// The input sources, binding capture and memory-card services the frame
// loop and the panel tests call come with their own modules
// (launcher_capture.cpp, binds/psx_pad_sources.cpp, binds/snes_gamepad.cpp,
// launcher_memcards.cpp); until then captures store nothing, pads are not
// matched to players and the multitap is not offered. Kept alone so that
// those modules replace this file whole.
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_memcards.h"

void launcher_binds_sync_psx_pad_sources(LauncherModel*, const LauncherPadInfo*, int) {}
void launcher_binds_hydrate_snes_pad_names(LauncherModel*, const LauncherPadInfo*, int) {}
void launcher_binds_prepare_psx_launch(LauncherModel*, const LauncherPadInfo*, int) {}
void launcher_model_set_captured_key(LauncherModel*, int) {}
void launcher_model_set_captured_pad(LauncherModel*, int) {}
bool launcher_model_multitap_available(const LauncherModel*) { return false; }
bool launcher_model_multitap_analog_available(const LauncherModel*) { return false; }
