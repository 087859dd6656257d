// The rebuild and the FMV profile-guided optimise (a running program cannot
// rebuild its own executable: the job writes the deferred rebuild script
// into the build folder and asks to close; the relaunch starts the script,
// which waits for this process to end, ensures the toolchain, runs the
// generator's rebuild and starts the fresh executable with --launcher), and
// the setup self-check behind --setup-selfcheck.
//
// The script, "velmor_deferred_rebuild.sh", is one fixed POSIX shell text;
// every value of a run (this process's id and start time, the paths, the
// mode) is one of its arguments, kept here for the relaunch. Threads: the
// two jobs run on the launcher's background worker; the self-check on the
// main thread at the very start.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "launcher/setup/setup_host.h"

// The rebuild_game and pgo_optimize job callbacks: 1 with the script's path
// in output, or 0 with the reason in message.
int host_rebuild_game(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                      VelmorLauncherCProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* output, size_t output_size, char* message, size_t message_size,
                      VelmorLauncherCProgressFn progress, void* user);
// Writes the script into g_build_dir (mode 0 rebuild, 1 PGO with disc) and
// keeps its arguments; 1 on success, else 0 with the reason in message.
int write_deferred_rebuild_helper(int mode, const char* disc, char* message, size_t message_size);
// The arguments of the last script written.
const std::vector<std::string>& deferred_rebuild_helper_args();
// The self-check document and the exit code it ends with (1 error, 2
// sources missing, 0 otherwise).
int host_selfcheck_document(const CodegenHostConfig* cfg, std::string* doc);
// Returns unless "--setup-selfcheck" is an argument; then prints the
// document and ends the process with its code.
void host_selfcheck_or_return(const CodegenHostConfig* cfg, int argc, char** argv);
void tolvane_codegen_host_forward_if_built(const CodegenHostConfig* cfg, int argc, char** argv);
