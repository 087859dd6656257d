// POSIX implementation of platform_process.h: fork, exec and a pipe that
// collects the child's standard output and standard error.
#include "runtime/platform/platform_process.h"

#include "runtime/platform/platform_time.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

// Only the flag is touched in the handler (async-signal-safe); the session
// ends on the main thread, where flushing files and printing are allowed.
// A repeat within kStopRepeatGapNs of the first is the same request: timeout
// and service managers signal the child and then its whole process group, so
// one stop often arrives twice at once.
static volatile sig_atomic_t s_stop_request = kPlatStopNone;
static struct timespec s_stop_first;
static constexpr long long kStopRepeatGapNs = 250000000;  // 250 ms
static void (*s_stop_on_first)(PlatStopRequest) = nullptr;

static void on_stop_signal(int sig) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    if (s_stop_request != kPlatStopNone) {
        long long since = (long long)(now.tv_sec - s_stop_first.tv_sec) * 1000000000ll + (now.tv_nsec - s_stop_first.tv_nsec);
        if (since < kStopRepeatGapNs) return;
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    s_stop_first = now;
    s_stop_request = sig == SIGINT ? kPlatStopInterrupt : kPlatStopTerminate;
    if (s_stop_on_first) s_stop_on_first(PlatStopRequest(s_stop_request));
}

void plat_stop_signals_install(void (*on_first)(PlatStopRequest request)) {
    s_stop_on_first = on_first;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // Installed even when the parent left SIGINT ignored (a background job):
    // a run started from a script or harness must still stop when asked.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

PlatStopRequest plat_stop_requested() { return PlatStopRequest(s_stop_request); }

std::string plat_self_exe_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

uint64_t plat_process_page_faults() {
    rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    return uint64_t(ru.ru_minflt) + uint64_t(ru.ru_majflt);
}

uint64_t plat_process_read_bytes() {
    // Opened once and re-read from the start: a stamp per frame then costs
    // one read call, not an open and a close.
    static std::atomic<int> fd{-2};
    int f = fd.load(std::memory_order_acquire);
    if (f == -2) {
        int opened = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
        int expected = -2;
        if (!fd.compare_exchange_strong(expected, opened, std::memory_order_acq_rel) && opened >= 0) ::close(opened);
        f = fd.load(std::memory_order_acquire);
    }
    if (f < 0) return 0;
    char buf[512];
    ssize_t n = ::pread(f, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char* p = std::strstr(buf, "rchar:");
    return p ? std::strtoull(p + 6, nullptr, 10) : 0;
}
