// PlayStation pad sources of the binding facade: matching connected
// gamepads to players, their profiles in input.ini and the hand-off at Play.
//
// Main thread only.
#pragma once

struct LauncherModel;

// Fills the gamepad names of players on a gamepad from their input.ini
// profiles (at load and whenever the controller page is drawn).
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
