// The BIOS the game will run: the host's verdict on the chosen image (or the
// built-in replacement BIOS without one), kept in the model's BIOS fields.
//
// Main thread only; every operation takes the model first.
#pragma once

struct LauncherModel;

// Verifies the chosen BIOS again and updates the model's BIOS status.
void launcher_model_refresh_bios_status(LauncherModel* model);
// True when the system uses a BIOS and it is not bypassed.
bool launcher_model_bios_applies(const LauncherModel* model);

// Takes a picked BIOS (empty: back to the built-in OpenBIOS) after the
// host's check; an unusable file keeps the old choice.
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
// Setup enabled, a BIOS is needed and chosen, and it needs preparation or a rebuild.
bool launcher_model_setup_needs_bios_regen(const LauncherModel* model);
// Why BIOS preparation or regeneration cannot start now, or null.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
// BIOS preparation: offered (setup active and a host callback), and the
// host's title, button and explanation texts or their defaults.
bool launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);

// The game uses a BIOS, it is not bypassed and the chosen one is not usable.
bool launcher_model_bios_missing(const LauncherModel* model);
// Play should open the BIOS prompt instead of failing: a BIOS is used, no
// job runs, the game file (and for disc media an acceptable disc) is there
// and a BIOS path is chosen that needs preparation or is not usable.
bool launcher_model_bios_blocks_play(const LauncherModel* model);
// Opens the prompt shown when Play meets such a BIOS.
void launcher_model_bios_play_prompt(LauncherModel* model);
// Closes the confirmation of a pick that needs preparation (the wizard comes
// back when it was left for it) and verifies the unchanged choice again.
void launcher_model_bios_confirm_cancel(LauncherModel* model);
// The Play prompt's answers: run on the built-in OpenBIOS, or close.
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
