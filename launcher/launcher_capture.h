// Starting the launcher's binding captures: a key or pad capture of one
// button for the current player, or a hotkey capture. What a capture then
// takes and stores belongs to the input sources and binding capture, which
// come with their own module.
#pragma once

struct LauncherModel;

void launcher_model_begin_capture(LauncherModel* model, int button);
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);

// Store the captured key or pad code for the button being captured (the
// capture is not ended here).
void launcher_model_set_captured_key(LauncherModel* model, int key_code);
void launcher_model_set_captured_pad(LauncherModel* model, int pad_code);
