// Launch readiness: whether the screens may open what depends on a usable
// game (the Mods view today).
//
// Main thread only; every operation takes the model first.
#pragma once

struct LauncherModel;

// False while the disc belongs to another executable or a job runs; for
// disc media only with a chosen, accepted disc (status 1).
bool launcher_model_can_open_mods(const LauncherModel* model);

// Setup completion: whether the wizard's finish may be pressed (no job, a
// usable game and BIOS, every disc, generation done where needed), the
// finish itself (saves the choice, closes the wizard), and whether the media
// page only confirms (nothing to generate, a prepare or generate offered).
bool launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
bool launcher_model_setup_media_confirm_only(const LauncherModel* model);
