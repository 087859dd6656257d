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

// Pak ports the screens offer (0..4): the player count (2 on the PlayStation
// with more than two players while the multitap is off), limited by the
// host's pak ports unless the profile always offers paks. 0 for null.
int launcher_model_pak_ports(const LauncherModel* model);
// The accessory of a pak port: 1 Transfer Pak, 0 none (ports outside the
// offered ones included). A zero setting follows whether the port has a ROM.
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
bool launcher_model_virtual_stylus_available(const LauncherModel* model);
