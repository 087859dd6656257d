// Child processes of the code-generation host: the toolchain's --version
// runs and smoke test, the interpreter queries, and later the generator and
// its helpers. Every child starts from an argument list (never a shell
// line, so no path or value is read as shell syntax) through the platform's
// started child, in a process group of its own with only the three standard
// descriptors, and sees the host's environment (host_child_env). Called on
// the launcher thread or the background job; nothing here keeps state.
#pragma once
#include <string>
#include <vector>

// Where a child's output goes.
enum SetupChildOutput : int {
    kSetupChildDiscard = 0,   // read and dropped (a --version run)
    kSetupChildToStderr = 1,  // copied to this process's standard error
};

// Time limits of the short children, in milliseconds.
constexpr unsigned kSetupVersionRunTimeoutMs = 15000;  // "<tool> --version"
constexpr unsigned kSetupSmokeTestTimeoutMs = 60000;   // compile and link of the probe
constexpr unsigned kSetupFirstLineTimeoutMs = 8000;    // capture_cmd_first_line

// Runs argv and waits for it (at most timeout_ms; 0 is no limit). 1 when the
// child started, with its exit code in *exit_code (1 when it did not exit
// normally: a signal or the time limit ended it); 0 when it could not start.
// env null is host_child_env(); cwd "" keeps the working folder.
int run_cmdline_wait(const std::vector<std::string>& argv, int* exit_code, unsigned timeout_ms = 0,
                     SetupChildOutput output = kSetupChildToStderr, const std::vector<std::string>* env = nullptr,
                     const std::string& cwd = "");
// Runs argv for the first line it prints: carriage returns dropped, at most
// 1,099 characters kept, the rest of the output drained. The child gets
// kSetupFirstLineTimeoutMs. True when the line is non-empty.
bool capture_cmd_first_line(const std::vector<std::string>& argv, std::string* line);
// True when "exe --version" starts and exits 0 within its limit.
bool cmake_path_runs(const std::string& exe);
