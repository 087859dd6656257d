// Launch readiness: whether the screens may open what depends on a usable
// game (the Mods view today).
//
// Main thread only; every operation takes the model first.
#pragma once

struct LauncherModel;

// False while the disc belongs to another executable or a job runs; for
// disc media only with a chosen, accepted disc (status 1).
bool launcher_model_can_open_mods(const LauncherModel* model);
