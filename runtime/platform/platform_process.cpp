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
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Starts, reads, waits for and kills child programs, and covers this process's own stop signals,
// relaunch and procfs figures. A child passes from plat_child_start through repeated
// plat_child_read calls to plat_child_wait and plat_child_free; plat_process_run does that whole
// round in one call. A kill may come from another thread, so each child's mutex ties signals to
// its reaped flag, and a global list finds children by tag. Where both locks are held,
// g_tagged_lock is taken first. Failures between fork and exec come back through a close-on-exec
// pipe, so the caller learns of them as an ordinary error.
extern char** environ;

// ---- started children ---------------------------------------------------------------

struct PlatChild {
    pid_t pid = -1;
    int out = -1;  // read end of the output pipe
    bool group = false;
    // Absolute time on the plat_time_ns clock; 0 means no limit. It is plat_child_read that acts
    // on it.
    uint64_t deadline_ns = 0;
    std::atomic<bool> timed_out{false};
    std::mutex lock;  // guards reaped and every signal sent
    // Once waitpid has collected the child, the system may give its pid to another process, so
    // kill_locked sends nothing after this is set.
    bool reaped = false;
    // Stays -1 unless the child exited by itself within its limit; death by a signal and a passed
    // deadline both leave it so.
    int exit_code = -1;
    uint64_t tag = 0;  // plat_child_set_thread_tag of the starting thread
};

namespace {

// Live children that carry a tag, and the tags ended so far (a job's tag is
// never reused, so the list only grows by one per ended job).
std::mutex g_tagged_lock;
// Borrowed pointers: plat_child_start adds a tagged child and plat_child_free takes it out before
// deleting it, both under g_tagged_lock.
std::vector<PlatChild*> g_tagged;
std::vector<uint64_t> g_ended_tags;
thread_local uint64_t t_child_tag = 0;

// The caller holds g_tagged_lock. plat_child_start asks twice, before the fork and again once the
// child is listed.
bool tag_ended_locked(uint64_t tag) {
    for (uint64_t t : g_ended_tags)
        if (t == tag) return true;
    return false;
}

}  // namespace

// Returns the first regular, executable file in list order, or "" when there is none. A name with
// a slash is refused, since such a name is a path already and is not searched for.
std::string plat_path_search(const std::string& name, const char* path_list) {
    if (name.empty() || name.find('/') != std::string::npos || !path_list) return "";
    const char* p = path_list;
    for (;;) {
        const char* colon = std::strchr(p, ':');
        std::string dir(p, colon ? size_t(colon - p) : std::strlen(p));
        // An empty entry means the working folder: in "/bin::/usr/bin" the second place tried for
        // "cc" is "./cc".
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
        if (!colon) return "";
        p = colon + 1;
    }
}

// Copies this process's environment and applies the overrides in order, so a later override of the
// same name replaces an earlier one. Entries without "=" or with nothing before it are skipped.
std::vector<std::string> plat_environ_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const std::string& o : overrides) {
        const size_t eq = o.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        bool replaced = false;
        // The comparison takes in the "=": for "PATH=/x" eq is 4 and five characters must match,
        // so "PATHEXT=..." is left alone.
        for (std::string& e : env)
            if (e.size() > eq && e.compare(0, eq + 1, o, 0, eq + 1) == 0) {
                e = o;
                replaced = true;
                break;
            }
        if (!replaced) env.push_back(o);
    }
    return env;
}

namespace {

// The value of NAME in a "NAME=value" list (null when absent).
const char* env_value(const std::vector<std::string>& env, const char* name) {
    const size_t n = std::strlen(name);
    for (const std::string& e : env)
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') return e.c_str() + n + 1;
    return nullptr;
}

// The caller holds c->lock, which keeps plat_child_wait from reaping between the check and the
// signal. A negative pid addresses the whole process group, whose number is the child's own pid.
void kill_locked(PlatChild* c) {
    if (c->reaped || c->pid <= 0) return;
    if (c->group) ::kill(-c->pid, SIGKILL);
    ::kill(c->pid, SIGKILL);
}

}  // namespace

// Returns a child whose exec has already succeeded, or null with the reason in *err. The caller
// owns the result and ends it with plat_child_free.
PlatChild* plat_child_start(const PlatChildSpec& spec, std::string* err) {
    auto fail = [&](const std::string& why) -> PlatChild* {
        if (err) *err = why;
        return nullptr;
    };
    if (spec.argv.empty() || spec.argv[0].empty()) return fail("no program given");
    // A thread whose job has already been ended starts nothing more; the same test after the fork
    // catches a job ended in between.
    if (t_child_tag) {
        std::lock_guard<std::mutex> g(g_tagged_lock);
        if (tag_ended_locked(t_child_tag)) return fail("stopped");
    }
    // Everything the child needs is built before fork: only
    // async-signal-safe calls run between fork and exec.
    std::vector<std::string> own_env;
    if (!spec.env)
        for (char** e = environ; e && *e; ++e) own_env.emplace_back(*e);
    // own_env is declared at function level because this reference and the pointers in envp look
    // into it until the exec.
    const std::vector<std::string>& env = spec.env ? *spec.env : own_env;
    std::string program = spec.argv[0];
    // A bare name is looked up in the PATH the child will get, not in this process's own, so an
    // override in spec.env also decides which program runs.
    if (program.find('/') == std::string::npos) {
        const char* path = env_value(env, "PATH");
        program = plat_path_search(program, path ? path : "/usr/local/bin:/usr/bin:/bin");
        if (program.empty()) return fail(spec.argv[0] + " is not found on PATH");
    }
    std::vector<char*> args;
    for (const std::string& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str();
    // out carries the child's output; report carries a failure before or during exec. Both are
    // created close-on-exec so that neither original end survives into the new program.
    int out[2], report[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::string("no pipe: ") + std::strerror(errno));
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return fail(std::string("no pipe: ") + std::strerror(e));
    }
    const int devnull = spec.keep_stdin ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int devnull_w = spec.discard_stderr ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: its stage and errno go back through report when the exec fails.
        int stage = 0;
        if (spec.own_group) ::setpgid(0, 0);
        if (spec.lower_priority) ::setpriority(PRIO_PROCESS, 0, 10);
        if (cwd && ::chdir(cwd) != 0) stage = 1;
        // dup2 gives the copy a clear close-on-exec flag, which is why descriptors 0 to 2 stay
        // open across the exec while their sources do not.
        if (!stage && devnull >= 0 && ::dup2(devnull, 0) < 0) stage = 2;
        if (!stage && (::dup2(out[1], 1) < 0 || ::dup2(devnull_w >= 0 ? devnull_w : out[1], 2) < 0)) stage = 2;
        if (!stage) {
            // Nothing of this process but the three standard streams goes along.
            ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
            ::execve(program.c_str(), args.data(), envp.data());
            stage = 3;
        }
        // Reached on failure alone, as a successful execve does not return. Two ints are far below
        // the pipe's atomic write size, so the parent gets the whole record or none of it.
        int msg[2] = {stage, errno};
        ssize_t w = ::write(report[1], msg, sizeof msg);
        (void)w;
        ::_exit(127);
    }
    // Saved first because the closes may change errno. The parent must drop its copies of the
    // write ends, or its reads from these pipes would not see end of file.
    const int fork_errno = errno;
    ::close(out[1]);
    ::close(report[1]);
    if (devnull >= 0) ::close(devnull);
    if (devnull_w >= 0) ::close(devnull_w);
    if (pid < 0) {
        ::close(out[0]);
        ::close(report[0]);
        return fail(std::string("fork failed: ") + std::strerror(fork_errno));
    }
    if (spec.own_group) ::setpgid(pid, pid);  // either side may win; both ask for the same
    int msg[2] = {0, 0};
    ssize_t n;
    // Blocks until the child's fate is known. A successful exec closes the write end and gives 0
    // bytes; a full record means the program did not start, and the child is then reaped on the
    // spot.
    do n = ::read(report[0], msg, sizeof msg);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == ssize_t(sizeof msg)) {
        ::close(out[0]);
        int status;
        ::waitpid(pid, &status, 0);
        const char* what = msg[0] == 1 ? "cannot enter the working folder " : msg[0] == 2 ? "cannot set up the output of " : "";
        const std::string subject = msg[0] == 1 ? spec.cwd : program;
        return fail(std::string(what) + subject + ": " + std::strerror(msg[1]));
    }
    PlatChild* c = new (std::nothrow) PlatChild;
    if (!c) {
        ::kill(pid, SIGKILL);
        ::close(out[0]);
        int status;
        ::waitpid(pid, &status, 0);
        return fail("out of memory");
    }
    c->pid = pid;
    c->out = out[0];
    c->group = spec.own_group;
    // The time runs from the successful exec, not from the call: 1500 ms puts the deadline
    // 1500000000 ns ahead of now.
    c->deadline_ns = spec.timeout_ms ? plat_time_ns() + uint64_t(spec.timeout_ms) * 1000000ull : 0;
    // Listing the child and testing its tag happen under one hold of the lock.
    // plat_child_kill_tagged therefore either finds the child in the list or has recorded the tag
    // before this test.
    if (t_child_tag) {
        std::lock_guard<std::mutex> g(g_tagged_lock);
        c->tag = t_child_tag;
        g_tagged.push_back(c);
        // Ended while it was starting: it goes the way of its siblings.
        if (tag_ended_locked(c->tag)) plat_child_kill(c);
    }
    return c;
}

// Blocks until output arrives and returns its byte count. End of output, a read error and a passed
// deadline all return 0, so the caller asks plat_child_timed_out to tell the last one apart.
long plat_child_read(PlatChild* c, char* buf, size_t size) {
    if (!c || c->out < 0) return 0;
    for (;;) {
        int wait_ms = -1;
        if (c->deadline_ns) {
            const uint64_t now = plat_time_ns();
            if (now >= c->deadline_ns) {
                // Set before the kill so that plat_child_wait, which checks it, reports -1 for
                // this child.
                c->timed_out = true;
                std::lock_guard<std::mutex> g(c->lock);
                kill_locked(c);
                return 0;
            }
            // Rounded up to whole milliseconds: 400000 ns left gives 1, where rounding down would
            // give 0 and make poll spin until the deadline. Long waits are cut into slices of at
            // most a second.
            const uint64_t left = (c->deadline_ns - now + 999999) / 1000000;
            wait_ms = left > 1000 ? 1000 : int(left);
        }
        pollfd p{c->out, POLLIN, 0};
        const int r = ::poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return 0;
        if (r == 0) continue;
        const ssize_t n = ::read(c->out, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? long(n) : 0;
    }
}

// Waits without a limit of its own, so a child with a deadline should be read to the end first. A
// second call finds reaped set and returns the stored code.
int plat_child_wait(PlatChild* c) {
    if (!c) return -1;
    // Waited for without reaping first, so a kill from another thread can
    // never reach a process that took over the identifier.
    siginfo_t info;
    while (::waitid(P_PID, id_t(c->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->reaped) {
        int status = 0;
        // Collects the zombie that WNOWAIT left behind; doing so under the lock makes reaping and
        // setting the flag one step for kill_locked.
        if (::waitpid(c->pid, &status, 0) == c->pid && WIFEXITED(status) && !c->timed_out)
            c->exit_code = WEXITSTATUS(status);
        c->reaped = true;
    }
    return c->exit_code;
}

bool plat_child_timed_out(const PlatChild* c) { return c && c->timed_out; }

// Applies to children this thread starts from now on; 0 clears the tag, and untagged children are
// not listed.
void plat_child_set_thread_tag(uint64_t tag) { t_child_tag = tag; }

void plat_child_kill_tagged(uint64_t tag) {
    if (!tag) return;
    std::lock_guard<std::mutex> g(g_tagged_lock);
    // Recorded before the kills and under the same lock, so a child that is still starting finds
    // its tag ended when it comes to be listed.
    if (!tag_ended_locked(tag)) g_ended_tags.push_back(tag);
    for (PlatChild* c : g_tagged)
        if (c->tag == tag) plat_child_kill(c);
}

void plat_child_kill(PlatChild* c) {
    if (!c) return;
    std::lock_guard<std::mutex> g(c->lock);
    kill_locked(c);
}

void plat_child_free(PlatChild* c) {
    if (!c) return;
    // Taken off the list first: after this, plat_child_kill_tagged can no longer reach the object
    // about to be deleted.
    if (c->tag) {
        std::lock_guard<std::mutex> g(g_tagged_lock);
        for (size_t i = 0; i < g_tagged.size(); ++i)
            if (g_tagged[i] == c) {
                g_tagged.erase(g_tagged.begin() + long(i));
                break;
            }
    }
    // A child that was not waited for is killed and then reaped, so none is left as a zombie. The
    // wait is outside the block because plat_child_wait locks the same non-recursive mutex.
    bool running;
    {
        std::lock_guard<std::mutex> g(c->lock);
        running = !c->reaped;
        kill_locked(c);
    }
    if (running) plat_child_wait(c);
    if (c->out >= 0) ::close(c->out);
    delete c;
}

// True means the program was started and has ended, whatever its exit code; false means bad
// arguments or a failed start. Output of both streams is gathered in out->output.
bool plat_process_run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                      unsigned timeout_ms, PlatProcessResult* out) {
    if (argv.empty() || !out) return false;
    *out = PlatProcessResult{};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const std::string& e : extra_env) {
        // The name is compared with its "=" and each existing entry for it is erased, duplicates
        // included, so the appended value is the one the child finds.
        const std::string name = e.substr(0, e.find('=')) + "=";
        for (auto it = env.begin(); it != env.end();) it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
        env.push_back(e);
    }
    PlatChildSpec spec;
    spec.argv = argv;
    spec.env = &env;
    spec.own_group = false;
    spec.lower_priority = false;
    spec.keep_stdin = true;
    spec.timeout_ms = timeout_ms;
    PlatChild* c = plat_child_start(spec, nullptr);
    if (!c) return false;
    char buf[4096];
    long n;
    while ((n = plat_child_read(c, buf, sizeof buf)) > 0) out->output.append(buf, size_t(n));
    // Past the limit the child was ended; its output may still be held open
    // by a grandchild, so the pipe is not read further.
    out->exit_code = plat_child_wait(c);
    plat_child_free(c);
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
    // The first signal records the request. A repeat 100 ms later is dropped, while one 300 ms
    // later ends the process through the default action, a way out when the orderly stop hangs.
    if (s_stop_request != kPlatStopNone) {
        long long since = (long long)(now.tv_sec - s_stop_first.tv_sec) * 1000000000ll + (now.tv_nsec - s_stop_first.tv_nsec);
        if (since < kStopRepeatGapNs) return;
        signal(sig, SIG_DFL);
        // The signal is blocked while its own handler runs, so the raised one is delivered when
        // this handler returns.
        raise(sig);
        return;
    }
    s_stop_first = now;
    s_stop_request = sig == SIGINT ? kPlatStopInterrupt : kPlatStopTerminate;
    if (s_stop_on_first) s_stop_on_first(PlatStopRequest(s_stop_request));
}

void plat_stop_signals_install(void (*on_first)(PlatStopRequest request)) {
    // Stored before the handlers are installed, so the first signal already finds it. The callback
    // runs inside the handler and may use async-signal-safe calls only; null means none.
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
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

std::string plat_program_path(const char* argv0) {
  std::string self = plat_self_exe_path();
  // The kernel marks a file replaced since it was started " (deleted)";
  // its folder is still the program's.
  static const char kDeleted[] = " (deleted)";
  // sizeof counts the terminating zero, hence the minus one: "/opt/game (deleted)" loses its last
  // 10 characters and becomes "/opt/game".
  if (self.size() > sizeof kDeleted && self.compare(self.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
    self.resize(self.size() - (sizeof kDeleted - 1));
  if (!self.empty() && self[0] == '/') return self;
  return argv0 ? argv0 : "";
}

// Minor and major faults since the process started, added together; 0 when the system gives no
// figures.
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
        // -2 means not tried yet and -1 that opening failed, which is not retried. When two
        // threads open at once, one descriptor is kept and the loser closes its own.
        if (!fd.compare_exchange_strong(expected, opened, std::memory_order_acq_rel) && opened >= 0) ::close(opened);
        f = fd.load(std::memory_order_acquire);
    }
    if (f < 0) return 0;
    char buf[512];
    // Reading at offset 0 leaves the shared file position unused, so threads can call this at the
    // same time.
    ssize_t n = ::pread(f, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char* p = std::strstr(buf, "rchar:");
    return p ? std::strtoull(p + 6, nullptr, 10) : 0;
}

// Quotes one argument by the rules Windows programs split their command line with. Returns the
// full length without the final zero even when out is null or too small, so a first call can
// measure; null counts as an empty argument, written as two quotes.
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
    // Without blanks or quotes the text goes out unchanged, backslashes included, since those are
    // special only in front of a quote.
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
                // Each backslash before a quote is doubled and one more escapes the quote itself:
                // one backslash and a quote become three backslashes and a quote.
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

// Returns a malloc'd string that the caller frees, or null when memory runs out. No arguments give
// an empty string, not null.
char* psx_win_cmdline_join(int argc, const char* const* argv) {
    if (argc <= 0 || !argv) {
        char* empty = static_cast<char*>(std::malloc(1));
        if (empty) empty[0] = 0;
        return empty;
    }
    size_t total = 1;
    // Measuring pass: each argument's quoted length plus one for its separator, on top of one byte
    // for the final zero. For "a" and "b c" that is 1 + 2 + 6 = 9 bytes, enough for the 7
    // characters written.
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
    // Each zero byte ends one argument, so empty arguments are kept as empty strings.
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
    // Marking instead of closing leaves the descriptors usable if the exec that follows fails and
    // the process carries on.
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return true;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return false;
    // The listing's own descriptor is skipped; closedir closes it.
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

// Replaces this process with a fresh run of its own program and the same arguments. It returns
// only on failure.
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
    // The pointers look into args, which must not change between here and the exec.
    for (std::string& a : args) list.push_back(a.data());
    list.push_back(nullptr);
    // Exec discards this process's memory, so text still in stdio buffers would be lost without
    // the flush.
    std::fflush(nullptr);
    if (!cloexec_all_above_stderr()) return;
    ::execv("/proc/self/exe", list.data());
    // Still here: nothing was started; errno says why.
}

// Starts a program that outlives this process, in a session of its own, and returns its pid, or -1
// with the reason in *err.
long plat_spawn_detached(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>* env_in, const std::string& log_path, std::string* err) {
    auto fail = [&](const std::string& why) -> long {
        if (err) *err = why;
        return -1;
    };
    if (argv.empty() || argv[0].empty()) return fail("no program given");
    std::vector<std::string> own_env;
    if (!env_in)
        for (char** e = environ; e && *e; ++e) own_env.emplace_back(*e);
    const std::vector<std::string>& env = env_in ? *env_in : own_env;
    std::string program = argv[0];
    if (program.find('/') == std::string::npos) {
        const char* path = env_value(env, "PATH");
        program = plat_path_search(program, path ? path : "/usr/local/bin:/usr/bin:/bin");
        if (program.empty()) return fail(argv[0] + " is not found on PATH");
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Opened before forking, so a bad log path is reported directly and a relative one is taken
    // from this process's folder, not from cwd. The log is appended to.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = log_path.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                     : ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        const int e = errno;
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        return fail("cannot open " + (out < 0 && !log_path.empty() ? log_path : std::string("/dev/null")) + ": " +
                    std::strerror(e));
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(in);
        ::close(out);
        return fail(std::string("no pipe: ") + std::strerror(errno));
    }
    const char* dir = cwd.empty() ? nullptr : cwd.c_str();
    // Two forks: the middle child starts the session and exits at once, so
    // the program is nobody's child here and leaves no zombie behind.
    const pid_t mid = ::fork();
    if (mid == 0) {
        ::setsid();
        const pid_t pid = ::fork();
        if (pid != 0) {
            // Records on this pipe are {stage, errno, pid}. The middle child passes the pid on, as
            // the starting process has no other way to learn its grandchild's number.
            long msg[3] = {0, 0, long(pid)};
            if (pid < 0) msg[0] = 4, msg[1] = errno;
            else msg[0] = -1;  // started; the grandchild reports a failed exec after this
            ssize_t w = ::write(report[1], msg, sizeof msg);
            (void)w;
            ::_exit(0);
        }
        long stage = 0;
        if (dir && ::chdir(dir) != 0) stage = 1;
        if (!stage && (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)) stage = 2;
        if (!stage) {
            ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
            ::execve(program.c_str(), args.data(), envp.data());
            stage = 3;
        }
        long msg[3] = {stage, errno, 0};
        ssize_t w = ::write(report[1], msg, sizeof msg);
        (void)w;
        ::_exit(127);
    }
    const int fork_errno = errno;
    ::close(report[1]);
    ::close(in);
    ::close(out);
    if (mid < 0) {
        ::close(report[0]);
        return fail(std::string("fork failed: ") + std::strerror(fork_errno));
    }
    int status;
    // Reaps the middle child, which exits right after its own fork, so this wait is short.
    while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
    }
    long first[3] = {4, EIO, 0}, second[3] = {0, 0, 0};
    ssize_t n;
    do n = ::read(report[0], first, sizeof first);
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof first) && first[0] == -1) {
        // The pipe closes on the grandchild's exec: a report means it failed.
        do n = ::read(report[0], second, sizeof second);
        while (n < 0 && errno == EINTR);
        ::close(report[0]);
        // No second record means the exec closed the pipe, so the program is running and its pid
        // from the first record is returned.
        if (n != ssize_t(sizeof second)) return first[2];
        const char* what = second[0] == 1 ? "cannot enter the working folder " : second[0] == 2 ? "cannot set up the output of " : "";
        return fail(std::string(what) + (second[0] == 1 ? cwd : program) + ": " + std::strerror(int(second[1])));
    }
    ::close(report[0]);
    return fail(std::string("fork failed: ") + std::strerror(int(first[1])));
}

// Turns this process into another program, keeping its pid and environment; it returns only on
// failure, with errno set. argv[0] is used as a path without a PATH search, and a relative one is
// resolved after the change to cwd.
void plat_exec_replace(const std::vector<std::string>& argv, const std::string& cwd) {
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return;
    }
    std::vector<char*> list;
    for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
    list.push_back(nullptr);
    std::fflush(nullptr);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) return;
    if (!cloexec_all_above_stderr()) return;
    ::execv(argv[0].c_str(), list.data());
}

// Start time of a process in clock ticks since boot, 0 when it cannot be read. Together with the
// pid it tells a process from a later one that was given the same number.
uint64_t plat_process_start_ticks(long pid) {
    if (pid <= 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name (field 2) may hold blanks and parentheses: fields
    // are counted from after its last ")".
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    ++p;
    // After the ")" the next field is number 3; 19 fields are skipped, 3 to 21, which leaves p
    // before field 22, the start time.
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    return std::strtoull(p, nullptr, 10);
}

long plat_process_id() { return long(::getpid()); }
