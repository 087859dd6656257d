// The launcher at start-up: whether it runs, the records the host fills for
// it, and what the program does with its result.
#pragma once
#include <string>

#include "launcher/velmor_launcher_c.h"
#include "runtime/host/host_session.h"

// True when the launcher is skipped: --no-launcher, PSX_NO_LAUNCHER,
// --headless, --netplay or settings.toml's skip_launcher (unless --launcher).
bool host_launcher_skipped(const HostOptions& options, bool settings_skip);
// Runs the launcher before the session. *proceed tells whether the session
// follows (options->disc then holds the chosen game); otherwise the return
// value is the program's exit status.
int host_run_launcher(HostOptions* options, bool* proceed);
// Back in the launcher after a session: a lobby match's record is spent,
// and the room is made ready for a rematch (nothing happens after a local
// game).
void host_launcher_back_to_room(HostOptions* options);
// --netplay-query: answers the hand-off query file with the player's saved
// settings and disc (no window, no guest), returning the answer's result.
int host_answer_netplay_query(const HostOptions& options);

// The launcher's netplay callback table, the C interface's record every
// session file reaches the launcher's netplay side through.
VelmorLauncherCNetplayCallbacks* host_launcher_netplay_callbacks();
// Offers netplay for a title of 2 to 4 players: the table, its slots set at
// this time, with the title's name and player count; null otherwise (the
// table is then not handed to the launcher).
VelmorLauncherCNetplayCallbacks* host_launcher_offer_netplay(int max_players, const std::string& game_name);
// The player's settings file and the program path the netplay screens keep
// the player's identity beside.
void host_launcher_set_identity_paths(const std::string& settings_path, const std::string& program_path);

// The title's entry points into its code-generation host (launcher/setup/),
// called by start-up: the forward (and --setup-selfcheck) before any other
// set-up, the setup slots of the game-information record once it is
// filled, and the relaunch when the launcher asks for the program to be
// rebuilt and started again. They carry this title's configuration record.
// Returns unless --setup-selfcheck is an argument (then prints the setup
// host's report and ends the process).
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Fills the setup-wizard slots of the game-information record.
void psx_game_codegen_setup_apply(VelmorLauncherCGameInfo* info);
// Relaunches after a rebuild (the launcher's result 3) with the game's disc
// path, through the setup host; never returns.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc_path);
