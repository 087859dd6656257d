// Child processes, started from an argument list (never through a shell, so
// no argument is ever interpreted as shell syntax).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PlatProcessResult {
    int exit_code = -1;   // -1 when the child did not exit normally
    std::string output;   // standard output and standard error, interleaved
};

// Runs argv[0] with the arguments and extra "NAME=value" environment entries
// (added to this process's environment), waits at most timeout_ms (0: no
// limit; a child past its limit is killed). False when it could not start.
bool plat_process_run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                      unsigned timeout_ms, PlatProcessResult* out);

// The running executable's path as the kernel reports it ("" when unknown).
std::string plat_self_exe_path();

// Stop requests from outside (SIGINT, SIGTERM): the first is only recorded,
// for the main loop to act on at its next frame; a second one ends the
// process at once, as if no handler were installed. Installed once at start.
// on_first (may be null) runs inside the handler of the first request, so it
// must be async-signal-safe.
enum PlatStopRequest : int { kPlatStopNone = 0, kPlatStopInterrupt = 1, kPlatStopTerminate = 2 };
void plat_stop_signals_install(void (*on_first)(PlatStopRequest request) = nullptr);
PlatStopRequest plat_stop_requested();

// Page faults of this process so far (minor and major), 0 when unknown.
uint64_t plat_process_page_faults();
// Bytes this process has read through read calls so far ("rchar" of its
// procfs io file), 0 when the file cannot be read. Safe on any thread.
uint64_t plat_process_read_bytes();
