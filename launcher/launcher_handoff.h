// The negotiated match's hand-off: a lobby front end names a launch record
// file in VELMOR_NETPLAY_LAUNCH; the record goes to the host's netplay table,
// the match's launch parameters come back into the settings, the mods are
// set up for the match, and the answer is written to "<record>.status".
// Runs in place of the launcher window; main thread only.
#pragma once
#include <cstddef>
#include <string>

#include "launcher/velmor_launcher_c.h"

// 0 (start the game) or 1 (do not). Consumes the variable.
int launcher_netplay_handoff(VelmorLauncherCSettings* settings, const VelmorLauncherCGameInfo* game_info,
                             const char* initial_game_path, char* out_path, size_t out_path_size);
// The status file's bytes for a failure's text.
std::string launcher_handoff_failure_status(const char* why);
