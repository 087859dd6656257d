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
