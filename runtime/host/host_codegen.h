// The title's entry points into its code-generation host (launcher/setup/),
// called by start-up: the forward (and --setup-selfcheck) before any other
// set-up, the setup slots of the game-information record once it is
// filled, and the relaunch when the launcher asks for the program to be
// rebuilt and started again. They carry this title's configuration record.
#pragma once

#include "launcher/setup/setup_host.h"

extern const CodegenHostConfig kCodegenConfig;

// Returns unless --setup-selfcheck is an argument (then prints the setup
// host's report and ends the process).
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Fills the setup-wizard slots of the game-information record.
void psx_game_codegen_setup_apply(VelmorLauncherCGameInfo* info);
// Relaunches after a rebuild (the launcher's result 3) with the game's disc
// path, through the setup host; never returns.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc_path);
