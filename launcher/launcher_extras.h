// The other consoles' peripherals and extras that the launcher model
// carries: transfer paks, game passwords, battery saves, MSU-1, the solar
// sensor, the light gun, the virtual stylus and the audio device. Each group
// is gated by its offer in the game information; the PlayStation host
// offers none of them.
//
// Main thread only; every operation takes the model first.
#pragma once

struct LauncherModel;

// Re-reads the game password from its sidecar record or text file into the
// model's password text.
void launcher_model_password_reload(LauncherModel* model);
// Inspects the transfer pak of one port (0..3) through the host's callback,
// keeping the host's info record for the port.
void lm_tpak_inspect(LauncherModel* model, int port);
