// POSIX implementation of platform_process.h: fork, exec and a pipe that
// collects the child's standard output and standard error.
#include "runtime/platform/platform_process.h"

#include "runtime/platform/platform_time.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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

size_t psx_win_cmdline_quote(const char* arg, char* out, size_t size) {
    if (!arg) arg = "";
    size_t len = 0;
    auto put = [&](char c) {
        if (out && size > 0 && len < size - 1) out[len] = c;
        ++len;
    };
    auto put_run = [&](size_t n, char c) {
        for (size_t i = 0; i < n; ++i) put(c);
    };
    const bool plain = arg[0] && !std::strpbrk(arg, " \t\n\v\"");
    if (plain) {
        for (const char* p = arg; *p; ++p) put(*p);
    } else {
        put('"');
        for (const char* p = arg;;) {
            size_t backslashes = 0;
            while (*p == '\\') {
                ++backslashes;
                ++p;
            }
            if (!*p) {
                put_run(backslashes * 2, '\\');  // the closing quote must stay a quote
                break;
            }
            if (*p == '"') {
                put_run(backslashes * 2 + 1, '\\');
                put('"');
            } else {
                put_run(backslashes, '\\');
                put(*p);
            }
            ++p;
        }
        put('"');
    }
    if (out && size > 0) out[len < size ? len : size - 1] = 0;
    return len;
}

char* psx_win_cmdline_join(int argc, const char* const* argv) {
    if (argc <= 0 || !argv) {
        char* empty = static_cast<char*>(std::malloc(1));
        if (empty) empty[0] = 0;
        return empty;
    }
    size_t total = 1;
    for (int i = 0; i < argc; ++i) total += psx_win_cmdline_quote(argv[i], nullptr, 0) + 1;
    char* line = static_cast<char*>(std::malloc(total));
    if (!line) return nullptr;
    size_t at = 0;
    for (int i = 0; i < argc; ++i) {
        if (i) line[at++] = ' ';
        at += psx_win_cmdline_quote(argv[i], line + at, total - at);
    }
    line[at] = 0;
    return line;
}

namespace {

// The argument list the kernel recorded for this process (NUL-separated in
// procfs); empty when it cannot be read.
std::vector<std::string> own_arguments() {
    std::vector<std::string> args;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return args;
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) raw.append(buf, size_t(n));
    ::close(fd);
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == 0) {
            args.emplace_back(raw, start, i - start);
            start = i + 1;
        }
    return args;
}

// Marks every descriptor above standard error close-on-exec: close_range
// where the kernel has it, else one by one from the procfs listing.
bool cloexec_all_above_stderr() {
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return true;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return false;
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end || fd < 3 || fd == own) continue;
        int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0) ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(d);
    return true;
}

}  // namespace

void psx_relaunch_self(int argc, char** argv) {
    std::vector<std::string> args = own_arguments();
    if (args.empty())
        for (int i = 0; argv && i < argc; ++i)
            if (argv[i]) args.emplace_back(argv[i]);
    if (args.empty()) {
        errno = EINVAL;
        return;
    }
    std::vector<char*> list;
    for (std::string& a : args) list.push_back(a.data());
    list.push_back(nullptr);
    std::fflush(nullptr);
    if (!cloexec_all_above_stderr()) return;
    ::execv("/proc/self/exe", list.data());
    // Still here: nothing was started; errno says why.
}
