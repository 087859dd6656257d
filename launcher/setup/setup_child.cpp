// Child processes of the code-generation host (see setup_child.h).
#include "launcher/setup/setup_child.h"

#include <cstdio>

#include "launcher/setup/setup_host.h"
#include "runtime/platform/platform_process.h"

namespace {
// Runs children to their end and reports either an exit code or the first line of output. Both
// ways start the child, read its output until no more comes, wait, then free it. The reading comes
// before the wait, since a child blocked on a full pipe would not finish by itself.
// cmake_path_runs builds on run_cmdline_wait.
constexpr size_t kReadPieceBytes = 512;
constexpr size_t kFirstLineMaxChars = 1099;
}  // namespace

int run_cmdline_wait(const std::vector<std::string>& argv, int* exit_code, unsigned timeout_ms,
                     SetupChildOutput output, const std::vector<std::string>* env, const std::string& cwd) {
    // Set first, so that a caller who ignores the return value still reads a failure when the
    // child could not start.
    if (exit_code) *exit_code = 1;
    if (argv.empty() || argv[0].empty()) return 0;
    // spec.env holds this vector's address, so it has to outlive the block that fills it.
    std::vector<std::string> own_env;
    if (!env) {
        own_env = host_child_env();
        env = &own_env;
    }
    PlatChildSpec spec;
    spec.argv = argv;
    spec.cwd = cwd;
    spec.env = env;
    spec.lower_priority = false;
    spec.timeout_ms = timeout_ms;
    PlatChild* c = plat_child_start(spec, nullptr);
    if (!c) return 0;
    char buf[kReadPieceBytes];
    long n;
    while ((n = plat_child_read(c, buf, sizeof buf)) > 0)
        if (output == kSetupChildToStderr) std::fwrite(buf, 1, size_t(n), stderr);
    const int code = plat_child_wait(c);
    plat_child_free(c);
    if (exit_code) *exit_code = code < 0 ? 1 : code;
    return 1;
}

bool capture_cmd_first_line(const std::vector<std::string>& argv, std::string* line) {
    if (line) line->clear();
    if (argv.empty() || argv[0].empty()) return false;
    const std::vector<std::string> env = host_child_env();
    PlatChildSpec spec;
    spec.argv = argv;
    spec.env = &env;
    spec.lower_priority = false;
    spec.timeout_ms = kSetupFirstLineTimeoutMs;
    PlatChild* c = plat_child_start(spec, nullptr);
    if (!c) return false;
    std::string first;
    bool ended = false;
    char buf[kReadPieceBytes];
    long n;
    // Everything after the first line is drained too: a child that writes
    // more than a pipe holds would otherwise block until its time limit.
    while ((n = plat_child_read(c, buf, sizeof buf)) > 0) {
        for (long i = 0; i < n && !ended; ++i) {
            // Output that begins with a newline ends the line at once, so the result is empty and
            // the call returns false.
            if (buf[i] == '\n') ended = true;
            else if (buf[i] != '\r' && first.size() < kFirstLineMaxChars) first += buf[i];
        }
    }
    // The exit status is not looked at: a child that prints a line and then fails still counts.
    plat_child_wait(c);
    plat_child_free(c);
    if (line) *line = first;
    return !first.empty();
}

bool cmake_path_runs(const std::string& exe) {
    if (exe.empty()) return false;
    int code = 1;
    return run_cmdline_wait({exe, "--version"}, &code, kSetupVersionRunTimeoutMs, kSetupChildDiscard) && code == 0;
}
