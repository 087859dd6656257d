// The launcher at start-up: whether it runs, the records the host fills for
// it, and what the program does with its result.
#pragma once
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
