// Launch readiness: the yes/no questions that enable Play, the Mods view,
// netplay hosting and the setup wizard's finish, from the media verdict, the
// disc set, the BIOS state, the ROM patch choice and the background job.
//
// Main thread only; every operation takes the model first.
#pragma once

struct LauncherModel;

// Play: a present game file (and a chosen patch when patching is on), an
// acceptable disc or a verified image where the build checks one, a usable
// BIOS where one is needed, and no job running.
bool launcher_model_can_launch(const LauncherModel* model);
// Netplay: offered, and for disc media an accepted disc the host marked fit
// for netplay, with its fingerprint.
bool launcher_model_netplay_disc_ok(const LauncherModel* model);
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
