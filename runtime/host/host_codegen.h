// The host's side of the title's code-generation setup: what start-up calls
// when the launcher asks for the program to be rebuilt and started again.
#pragma once

// Relaunches after a rebuild (the launcher's result 3) with the game's disc
// path, through the setup host; never returns.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc_path);
