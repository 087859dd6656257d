// Linux form of the fault handlers, memory map, text bounds and stack
// capture (see platform_crash.h): signals with SA_SIGINFO on an alternate
// stack, the x86-64 register context, procfs's maps file, the ELF header of
// /proc/self/exe and libunwind's local unwinder.
#include "runtime/platform/platform_crash.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

PlatFaultHandler s_fault_handler = nullptr;
PlatAbortHandler s_abort_handler = nullptr;
// Set by the first handler that runs; any signal that finds it set ends the
// process by its default action instead of running a handler again.
std::atomic<int> s_in_handler{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in signal handlers");

constexpr size_t kAltStackBytes = 256 * 1024;
alignas(64) uint8_t s_main_altstack[kAltStackBytes];

[[noreturn]] void die_by(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal whose default action does not end the process
}

uint32_t exception_code(int sig, int si_code) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005u;
    case SIGILL: return 0xC000001Du;
    case SIGFPE:
      if (si_code == FPE_INTDIV) return 0xC0000094u;
      if (si_code == FPE_INTOVF) return 0xC0000095u;
      return 0xC0000090u;
    default: return 0;
  }
}

// ---- procfs maps, parsed one line at a time into fixed storage -------------------------

uint64_t hex_field(const char** p) {
  uint64_t v = 0;
  for (;; ++*p) {
    char c = **p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return v;
    v = v << 4 | uint64_t(d);
  }
}

void skip_field(const char** p) {
  while (**p && **p != ' ') ++*p;
  while (**p == ' ') ++*p;
}

// Parses one line ("start-end perms offset dev inode   path"); the path
// stays in the line.
bool parse_maps_line(const char* line, PlatMapping* m, const char** path) {
  const char* p = line;
  m->start = hex_field(&p);
  if (*p != '-') return false;
  ++p;
  m->end = hex_field(&p);
  if (*p != ' ') return false;
  ++p;
  m->readable = p[0] == 'r';
  m->writable = p[1] == 'w';
  m->executable = p[2] == 'x';
  skip_field(&p);
  m->offset = hex_field(&p);
  skip_field(&p);
  skip_field(&p);  // device
  skip_field(&p);  // inode
  *path = p;
  return true;
}

// Calls fn for every mapping (path valid only during the call); stops when
// fn returns false. -1 when the file cannot be read.
template <class Fn>
int maps_each(Fn fn) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[8192];
  size_t have = 0;
  bool more = true, go = true;
  int n = 0;
  while (go && (more || have)) {
    if (more && have < sizeof buf - 1) {
      ssize_t r = read(fd, buf + have, sizeof buf - 1 - have);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) more = false;
      else have += size_t(r);
    }
    buf[have] = 0;
    char* nl = static_cast<char*>(std::memchr(buf, '\n', have));
    if (!nl) {
      if (more && have < sizeof buf - 1) continue;
      nl = buf + have;  // last line without a line end, or an overlong one (cut)
    }
    *nl = 0;
    PlatMapping m;
    const char* path = "";
    if (parse_maps_line(buf, &m, &path)) {
      m.path = path;
      ++n;
      go = fn(m);
    }
    size_t used = size_t(nl - buf) + (nl < buf + have ? 1 : 0);
    std::memmove(buf, buf + used, have - used);
    have -= used;
  }
  close(fd);
  return n;
}

// ---- stack capture by signal --------------------------------------------------------------

constexpr int kCaptureMaxFrames = 128;
// 0 idle, 1 requested, 2 the handler is unwinding, 3 done.
std::atomic<int> s_capture_state{0};
uint64_t s_capture_pcs[kCaptureMaxFrames];
int s_capture_count = 0;
int s_capture_signal = 0;

void on_capture(int, siginfo_t*, void*) {
  int expected = 1;
  if (!s_capture_state.compare_exchange_strong(expected, 2)) return;
  int saved = errno;
  unw_context_t uc;
  unw_cursor_t cur;
  int n = 0;
  if (unw_getcontext(&uc) == 0 && unw_init_local(&cur, &uc) == 0) {
    // The first frames are this handler and the signal trampoline; the
    // reader keeps them, they show where the thread was interrupted.
    uint64_t last_sp = 0;
    while (n < kCaptureMaxFrames) {
      unw_word_t ip = 0, sp = 0;
      if (unw_get_reg(&cur, UNW_REG_IP, &ip) != 0 || ip == 0) break;
      unw_get_reg(&cur, UNW_REG_SP, &sp);
      if (n > 2 && sp == last_sp) break;  // no progress
      last_sp = sp;
      s_capture_pcs[n++] = ip;
      if (unw_step(&cur) <= 0) break;
    }
  }
  s_capture_count = n;
  s_capture_state.store(3, std::memory_order_release);
  errno = saved;
}

}  // namespace

// ---- fault handlers ----------------------------------------------------------------------

static void on_fault(int sig, siginfo_t* si, void* ucv) {
  if (s_in_handler.exchange(1)) die_by(sig);
  PlatFaultInfo info;
  std::memset(&info, 0, sizeof info);
  info.signal = sig;
  info.user_sent = si && si->si_code <= 0 ? 1 : 0;
  info.code = exception_code(sig, si ? si->si_code : 0);
  info.access = -1;
  const ucontext_t* uc = static_cast<const ucontext_t*>(ucv);
  if (uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    info.rip = uint64_t(g[REG_RIP]);
    info.rsp = uint64_t(g[REG_RSP]);
    info.rax = uint64_t(g[REG_RAX]);
    info.rcx = uint64_t(g[REG_RCX]);
    info.rdx = uint64_t(g[REG_RDX]);
    info.r8 = uint64_t(g[REG_R8]);
    info.r9 = uint64_t(g[REG_R9]);
    // A page fault's error code: bit 1 a write, bit 4 an instruction fetch.
    if (!info.user_sent && info.code == 0xC0000005u && g[REG_TRAPNO] == 14) {
      const uint64_t err = uint64_t(g[REG_ERR]);
      info.access = (err & 16) ? 8 : (err & 2) ? 1 : 0;
    }
  }
  if (si && !info.user_sent && info.code == 0xC0000005u) info.fault_addr = uint64_t(uintptr_t(si->si_addr));
  info.thread_id = plat_thread_kernel_id();
  const uint64_t rsp = info.rsp;
  maps_each([&](const PlatMapping& m) {
    if (rsp >= m.start && rsp < m.end) {
      info.stack_limit = m.start;
      info.stack_base = m.end;
      return false;
    }
    return true;
  });
  if (s_fault_handler) s_fault_handler(&info);
  die_by(sig);
}

static void on_abort(int sig, siginfo_t*, void*) {
  if (s_in_handler.exchange(1)) die_by(sig);
  if (s_abort_handler) s_abort_handler(sig);
  die_by(sig);
}

// The alternate stack this thread allocated (null for the main thread's
// static one, or none).
static thread_local uint8_t* t_own_altstack = nullptr;

void plat_fault_thread_altstack() {
  static std::atomic<int> s_main_taken{0};
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  if (!s_main_taken.exchange(1)) {
    ss.ss_sp = s_main_altstack;
  } else {
    // Other threads get their own, kept until they release it.
    if (t_own_altstack) return;
    t_own_altstack = new (std::nothrow) uint8_t[kAltStackBytes];
    if (!t_own_altstack) return;
    ss.ss_sp = t_own_altstack;
  }
  ss.ss_size = kAltStackBytes;
  sigaltstack(&ss, nullptr);
}

void plat_fault_thread_altstack_release() {
  if (!t_own_altstack) return;
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_flags = SS_DISABLE;
  // Refused only while this thread runs on it (inside a handler): then it stays.
  if (sigaltstack(&ss, nullptr) != 0) return;
  delete[] t_own_altstack;
  t_own_altstack = nullptr;
}

void plat_fault_handlers_install(PlatFaultHandler fault, PlatAbortHandler abort) {
  s_fault_handler = fault;
  s_abort_handler = abort;
  plat_fault_thread_altstack();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  // SA_NODEFER: a fault inside the handler enters it again, finds the
  // once-flag and ends the process (instead of the kernel's forced kill of a
  // blocked synchronous signal, which would do the same less visibly).
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sa.sa_sigaction = on_fault;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &sa, nullptr);
  sa.sa_sigaction = on_abort;
  sigaction(SIGABRT, &sa, nullptr);
}

int plat_memory_map_read(PlatMapping* out, int max, char* pool, size_t pool_size) {
  int n = 0;
  size_t used = 0;
  int r = maps_each([&](const PlatMapping& m) {
    if (n >= max) return false;
    out[n] = m;
    size_t len = std::strlen(m.path);
    if (used + len + 1 <= pool_size) {
      std::memcpy(pool + used, m.path, len + 1);
      out[n].path = pool + used;
      used += len + 1;
    } else {
      out[n].path = "";
    }
    ++n;
    return true;
  });
  return r < 0 ? -1 : n;
}

// ---- program text ------------------------------------------------------------------------

static int first_object_base(struct dl_phdr_info* info, size_t, void* data) {
  *static_cast<uint64_t*>(data) = info->dlpi_addr;
  return 1;  // the first object is the program itself
}

static bool read_at(int fd, uint64_t off, void* buf, size_t len) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (len) {
    ssize_t r = pread(fd, p, len, off_t(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    off += uint64_t(r);
    len -= size_t(r);
  }
  return true;
}

bool plat_self_text_bounds(uint64_t* module_base, uint64_t* text_lo_rva, uint64_t* text_hi_rva) {
  uint64_t base = 0;
  dl_iterate_phdr(first_object_base, &base);
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  Elf64_Ehdr eh;
  if (read_at(fd, 0, &eh, sizeof eh) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shstrndx < eh.e_shnum &&
      eh.e_shnum < 4096) {
    Elf64_Shdr names;
    if (read_at(fd, eh.e_shoff + uint64_t(eh.e_shstrndx) * sizeof(Elf64_Shdr), &names, sizeof names)) {
      for (uint32_t i = 0; i < eh.e_shnum && !ok; ++i) {
        Elf64_Shdr sh;
        char name[8] = {};
        if (!read_at(fd, eh.e_shoff + uint64_t(i) * sizeof sh, &sh, sizeof sh)) break;
        if (sh.sh_name + 6 > names.sh_size) continue;
        if (!read_at(fd, names.sh_offset + sh.sh_name, name, 6)) continue;
        if (std::memcmp(name, ".text", 6) == 0) {
          *module_base = base;
          *text_lo_rva = sh.sh_addr;
          *text_hi_rva = sh.sh_addr + sh.sh_size;
          ok = true;
        }
      }
    }
  }
  close(fd);
  return ok;
}

// ---- time and threads ----------------------------------------------------------------------

void plat_utc_now(PlatUtcTime* out) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t secs = ts.tv_sec;
  int64_t days = secs / 86400, rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  out->hour = int(rem / 3600);
  out->minute = int(rem / 60 % 60);
  out->second = int(rem % 60);
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  out->year = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
  out->month = int(m);
  out->day = int(d);
}

int64_t plat_wall_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec);
}

uint64_t plat_thread_kernel_id() { return uint64_t(syscall(SYS_gettid)); }

void plat_stack_capture_install() {
  if (s_capture_signal) return;
  s_capture_signal = SIGRTMIN + 4;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sa.sa_sigaction = on_capture;
  sigaction(s_capture_signal, &sa, nullptr);
}

int plat_stack_capture(uint64_t tid, uint64_t* pcs, int max, int timeout_ms) {
  if (tid == plat_thread_kernel_id()) return -1;
  if (!s_capture_signal) return 0;
  int expected = 0;
  if (!s_capture_state.compare_exchange_strong(expected, 1)) return 0;  // another capture runs
  if (syscall(SYS_tgkill, getpid(), pid_t(tid), s_capture_signal) != 0) {
    s_capture_state.store(0);
    return 0;
  }
  struct timespec step = {0, 100000};  // 0.1 ms
  for (int waited_us = 0; s_capture_state.load(std::memory_order_acquire) != 3; waited_us += 100) {
    if (waited_us >= timeout_ms * 1000) {
      // Withdraw the request unless the handler already started unwinding;
      // then it finishes soon and its result is taken.
      int req = 1;
      if (s_capture_state.compare_exchange_strong(req, 0)) return 0;
    }
    nanosleep(&step, nullptr);
  }
  int n = s_capture_count < max ? s_capture_count : max;
  for (int i = 0; i < n; ++i) pcs[i] = s_capture_pcs[i];
  s_capture_state.store(0);
  return n;
}

void plat_symbolise(uint64_t pc, const char** symbol, uint64_t* displacement, const char** module, uint64_t* rva) {
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  *symbol = "";
  *module = "";
  *displacement = 0;
  *rva = 0;
  if (!dladdr(reinterpret_cast<void*>(uintptr_t(pc)), &info)) return;
  if (info.dli_fname) {
    *module = info.dli_fname;
    *rva = pc - uint64_t(uintptr_t(info.dli_fbase));
  }
  if (info.dli_sname && info.dli_saddr) {
    *symbol = info.dli_sname;
    *displacement = pc - uint64_t(uintptr_t(info.dli_saddr));
  }
}
