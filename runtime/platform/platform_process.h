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

// ---- started children ---------------------------------------------------------------
//
// A child that runs alongside its starter (a compile job, a build): started
// from an argument list, never through a shell; its standard output and
// standard error go to one pipe that the starter reads as they come.
struct PlatChildSpec {
    // argv[0] is a path (one with a "/", taken relative to cwd), or a name
    // looked up on the PATH of env (this process's PATH when env is null).
    std::vector<std::string> argv;
    std::string cwd;                                // "" keeps this process's working folder
    const std::vector<std::string>* env = nullptr;  // the whole "NAME=value" list; null: this process's
    bool own_group = true;       // a process group of its own, ended as a whole
    bool lower_priority = true;  // below normal priority
    bool keep_stdin = false;     // false: standard input reads nothing
    bool discard_stderr = false; // true: standard error goes nowhere, the pipe carries standard output only
    unsigned timeout_ms = 0;     // 0: no limit; past it the group is ended
};
struct PlatChild;
// Starts the child; null with *err saying why when it cannot start (the
// program not found, not executable, no such working folder, ...).
PlatChild* plat_child_start(const PlatChildSpec& spec, std::string* err);
// Reads what the child printed: the byte count, or 0 at the end of its
// output. Past the time limit the child's group is ended and 0 returned.
// One reader at a time.
long plat_child_read(PlatChild* c, char* buf, size_t size);
// Waits for the child to end: its exit status, -1 when it did not exit
// normally (ended by a signal, the time limit or plat_child_kill).
int plat_child_wait(PlatChild* c);
// True once the time limit ended the child.
bool plat_child_timed_out(const PlatChild* c);
// Ends the child (its whole group when it has one) at once. Safe from
// another thread while one reads or waits; nothing once it was waited for.
void plat_child_kill(PlatChild* c);
// Frees the record; a child still running is ended and waited for first.
void plat_child_free(PlatChild* c);
// Children of one piece of work on a thread (a launcher job that runs host
// tools): every child started on a thread while its tag is set (non-zero)
// carries that tag, so the work's owner can end them all from another thread
// without knowing them. Ending a tag also refuses the children its thread
// would start afterwards ("stopped"), until the thread sets a new tag.
void plat_child_set_thread_tag(uint64_t tag);
void plat_child_kill_tagged(uint64_t tag);
// The first "DIR/name" along path_list (folders split at ":", an empty one
// is the working folder) that is an executable regular file; "" when none.
std::string plat_path_search(const std::string& name, const char* path_list);

// Starts argv (a path, or a name found on env's PATH) detached from this
// process: a session of its own (no terminal, no signal from this
// process's group), standard input reading nothing, standard output and
// error appended to log_path ("" sends them to /dev/null), never waited
// for, so it runs on after this process ends. env null is this process's
// environment; cwd "" keeps the working folder. The child's process id, or
// -1 with *err saying why it could not start.
long plat_spawn_detached(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>* env, const std::string& log_path, std::string* err);
// Replaces this process by argv[0] (a path) with the arguments, after
// entering cwd (unless ""): every descriptor above standard error is closed
// on exec. Returns only when that failed, with errno telling why.
void plat_exec_replace(const std::vector<std::string>& argv, const std::string& cwd);
// The start time of process pid in the kernel's clock ticks since boot
// (procfs stat field 22): with the id it names one process, so a wait on a
// reused id is never fooled. 0 when the process does not exist.
uint64_t plat_process_start_ticks(long pid);
// This process's id.
long plat_process_id();

// This process's environment as a "NAME=value" list, each entry of
// overrides ("NAME=value") replacing the entry of its name or added at the
// end: the env of a started child that sees a few values of its own while
// the program's environment stays as it is.
std::vector<std::string> plat_environ_with(const std::vector<std::string>& overrides);

// The running executable's path as the kernel reports it ("" when unknown).
std::string plat_self_exe_path();
// The program's own path, whose folder holds its settings, caches and
// tools: the kernel's (plat_self_exe_path) first, argv0 only when that is
// unknown. argv0 is whatever the starter passed: started through PATH it
// is a bare name, and its folder would be the working folder.
std::string plat_program_path(const char* argv0);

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
