// Child processes, started from an argument list (never through a shell, so
// no argument is ever interpreted as shell syntax).
#pragma once
#include <cstddef>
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

// Windows command-line quoting, the inverse of the standard Windows
// splitting (CommandLineToArgvW): an argument with no space, tab, line feed,
// vertical tab or double quote is kept as it is; any other one, and the
// empty one, is enclosed in double quotes with backslashes doubled where a
// quote follows them. Pure functions, used on every platform.
// Writes at most size - 1 characters and a NUL (nothing when size is 0 or
// out is null) and returns the full quoted length, so a result not below
// size means the text was cut. A null argument counts as empty.
size_t psx_win_cmdline_quote(const char* arg, char* out, size_t size);
// The quoted arguments joined by single spaces, newly allocated with malloc
// (the caller frees it); "" for a count of 0 or less, null when allocation
// fails. Null entries become two double quotes.
char* psx_win_cmdline_join(int argc, const char* const* argv);

// Starts this executable again with the argument list it was started with
// (the kernel's record of it; argc/argv of main when that cannot be read)
// and ends this process: on Linux an exec of the running executable, with
// every descriptor above standard error closed on exec so the new instance
// inherits no listener, socket or open file. Returns only when the relaunch
// failed, with errno telling why; nothing was started then.
void psx_relaunch_self(int argc, char** argv);
