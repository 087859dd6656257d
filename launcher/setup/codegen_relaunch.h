// The setup host's relaunch after a rebuild: the launcher ended with its
// relaunch result, so the disc and BIOS choices go to the one-line sidecars
// disc.cfg and bios.cfg, then either the deferred rebuild script starts (in
// a terminal window when x-terminal-emulator exists, else in a session of
// its own with its output in velmor_deferred_rebuild.log beside it) and
// this process ends, or the rebuilt executable at the recorded path takes
// this process's place with --launcher. Without a recorded relaunch path it
// says so and ends with status 1. Runs on the main thread with no launcher
// window open; never returns.
#pragma once

// The relaunch with the path the launcher recorded.
[[noreturn]] void tolvane_codegen_host_relaunch_or_exit(const char* disc_path);
// The same with the path given (empty: the "no path" line, exit 1).
[[noreturn]] void host_relaunch_with_path(const char* relaunch_path, const char* disc_path);
