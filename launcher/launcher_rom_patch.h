// ROM patches: an IPS or BPS patch applied to a cached copy of the chosen
// game file before Play (cartridge profiles; the PlayStation host offers
// none).
//
// Main thread only; every operation takes the model first.
#pragma once

struct LauncherModel;

// Switches the prepared patch on or off ("Select a patch file first.").
void launcher_model_toggle_rom_patch(LauncherModel* model);
// Removes the patch and its prepared copy.
void launcher_model_clear_rom_patch(LauncherModel* model);
