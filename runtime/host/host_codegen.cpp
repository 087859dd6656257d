// The host's code-generation entries (see host_codegen.h).
#include "runtime/host/host_codegen.h"

#include "launcher/setup/codegen_relaunch.h"

void psx_game_codegen_relaunch_or_exit(const char* disc_path) { tolvane_codegen_host_relaunch_or_exit(disc_path); }
