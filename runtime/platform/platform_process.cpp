// POSIX implementation of platform_process.h: fork, exec and a pipe that
// collects the child's standard output and standard error.
#include "runtime/platform/platform_process.h"

#include "runtime/platform/platform_time.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

bool plat_process_run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                      unsigned timeout_ms, PlatProcessResult* out) {
    if (argv.empty() || !out) return false;
    *out = PlatProcessResult{};
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Build everything the child needs before fork: only async-signal-safe
    // calls run between fork and exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; e && *e; ++e) env_store.emplace_back(*e);
    for (const std::string& e : extra_env) {
        size_t eq = e.find('=');
        std::string name = e.substr(0, eq);
        for (auto it = env_store.begin(); it != env_store.end();)
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? env_store.erase(it) : it + 1;
        env_store.push_back(e);
    }
    std::vector<char*> envp;
    for (std::string& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    uint64_t deadline = timeout_ms ? plat_time_ns() + uint64_t(timeout_ms) * 1000000ull : 0;
    char buf[4096];
    bool killed = false;
    for (;;) {
        int wait_ms = 100;
        if (deadline) {
            uint64_t now = plat_time_ns();
            if (now >= deadline) {
                kill(pid, SIGKILL);
                killed = true;
                break;
            }
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, wait_ms);
        if (r < 0) break;
        if (r == 0) continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out->output.append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    if (!killed && WIFEXITED(status)) out->exit_code = WEXITSTATUS(status);
    return true;
}
