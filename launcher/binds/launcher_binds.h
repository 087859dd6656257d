// The binding facade: the one layer through which the launcher reads and
// changes key and pad bindings, whichever console's binding store serves the
// active profile, keeping the display texts in the model.
//
// Main thread only.
#pragma once

struct LauncherModel;

// Called once by the run sequence after the model is initialised: sets the
// binding file paths (config.ini and keybinds.ini; null for the defaults),
// initialises the active profile's store and fills the model's binding and
// hotkey texts from the files.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
