// The code-generation host's generate side: filling the setup slots of the
// game-information record, the generate job (`prepare_generate`), the
// generator's JSON progress lines and failure tail, the generate stamp and
// the loop-breaker note, and the checks for missing generated sources and
// BIOS backends.
//
// The generator is a Python command-line tool of the project tree
// (tolvane/tolvane_cli.py); it runs from an argument list through the
// platform's started child, with the project root as its working folder,
// its output read through one pipe. Exit code 0 is success, 3 a disc that
// failed verification.
//
// Threads: tolvane_codegen_host_apply runs once on the main thread before
// the launcher window exists; the generate job on the launcher's single
// background worker, which owns the host state while it runs.
#pragma once
#include <cstddef>
#include <string>

#include "launcher/setup/setup_host.h"

// Fills the setup slots of info (nothing without both records or without
// the configuration's build target and executable base name).
void tolvane_codegen_host_apply(VelmorLauncherCGameInfo* info, const CodegenHostConfig* cfg);
// 1 when the generated sources are missing (0 for a configuration without
// target or base name, or when no project root is found).
int tolvane_codegen_host_sources_missing(const CodegenHostConfig* cfg);
// The sources check for the known project root: the game's generated
// marker missing (or past 1,100 characters), or every BIOS backend missing.
int host_sources_missing();
// 1 when neither "OpenBIOS" nor "SCPH1001" has its backend files under
// tolvane/generated of the project root.
int bios_backends_missing();
// The prepare_generate job callback.
int host_prepare_generate(const char* disc, char* output, size_t output_size, char* message, size_t message_size,
                          VelmorLauncherCProgressFn progress, void* user);
// One line of the generator's output: JSON progress events.
void handle_progress_line(const std::string& line, VelmorLauncherCProgressFn progress, void* user);
// The last line and last error line of the generator's output.
struct CliTail {
    std::string last_line;
    std::string last_error;
};
void cli_tail_note(CliTail* tail, const std::string& line);
void host_clear_generate_stamp();
// The note shown instead of the wizard's explanation when a generate ran in
// the last six hours and the sources are still missing; null otherwise.
const char* host_loop_breaker_note();
