// The overlay compile job (see autocompile.h).
//
// Threads: the emulation thread (request, poll, status, shutdown), and per
// child a watch thread (reads the pipe, assembles lines, queues
// announcements) and a prepare thread (loads announced shards through the
// loader's publication path). s_out_lock guards the line buffer, the output
// tail, the result fields, the queues and the counters; s_publish_cv wakes
// the prepare thread and the waiters of the ready queue.
#include "runtime/overlay/autocompile.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

#include "runtime/core/core_hooks.h"
#include "runtime/debug/host_span.h"
#include "runtime/platform/json_out.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/platform_time.h"

// Runs a configured command as a child process and hands the overlay shards it announces to the
// loader while it is still running. An announced path goes from a line of output to the raw queue,
// is prepared off the emulation thread, waits in the ready queue and is committed by the poll. A
// run goes from idle to running to done, and the poll brings it back to idle, so configuring comes
// first and the poll must be called regularly. The exit code, the result line and the fate of the
// shards decide whether the run was good; a failed one delays the next request.
extern char** environ;

namespace {

// kRunning is set by the request, kDone by the prepare thread once the output has ended and the
// raw queue is empty, and kIdle by the poll, a failed start or the shutdown.
enum : int { kIdle = 0, kRunning = 1, kDone = 2 };
constexpr size_t kOutTail = 8192;
constexpr size_t kLineMax = 1024;
// The longest announced path, without its NUL. A longer one counts as a parse failure and is not
// queued, so no cut path reaches the loader.
constexpr size_t kPathMax = 767;

// A node belongs to the queue it hangs in or to the thread that has taken it out. prepared is null
// until the loader has prepared the path; dropping a node before its commit means discarding that
// too, as free_nodes does.
struct PublishNode {
  PublishNode* next;
  PreparedShard* prepared;
  char path[kPathMax + 1];
};

std::vector<std::string> s_cmd;
std::string s_cwd, s_cache_dir, s_captures;
std::atomic<int> s_state{kIdle};
uint32_t s_runs, s_fails, s_rescans, s_consecutive_fails;
// Clock time in milliseconds before which a request is turned down; 0 means no wait.
uint64_t s_retry_not_before_ms;
std::atomic<int> s_exit_code{-1};
int s_reported_broken;
char s_degraded[600];

// Never destroyed: a thread of a child still running when the process ends may wait on them.
std::mutex& s_out_lock = *new std::mutex;
std::condition_variable& s_publish_cv = *new std::condition_variable;
// Set once a command within the length limit, even an empty one, has been configured. Until then
// the poll does nothing.
int s_out_lock_init;
int s_shard_result_seen;
uint32_t s_shard_ok, s_shard_fail, s_shard_skipped, s_shard_fail_total;
// The newest output bytes, not NUL terminated: s_out_len says how many are valid.
char s_out[kOutTail];
size_t s_out_len;
char s_child_line[kLineMax];
size_t s_child_line_len;
int s_child_line_overflow;
// Raw nodes hold an announced path, ready nodes a prepared shard that waits for the poll. The
// ready list holds one node at most.
PublishNode *s_raw_head, *s_raw_tail, *s_ready_head, *s_ready_tail;
uint32_t s_ready_count, s_ready_highwater;
// s_preparing and s_commit_active mark a node that is in neither queue because a thread works on
// it without the lock; while either is 1 no run is started or closed.
int s_preparing, s_commit_active, s_input_done, s_stop;
// Counts for the current run, reset by the request. A single one in any of the three makes the run
// a failed one, even when the child exits with 0.
int s_parse_fail_run, s_load_fail_run, s_drops_run;
uint32_t s_prepare_count, s_prepare_fail, s_prepare_retry, s_prepare_giveup;
uint64_t s_prepare_last_us, s_prepare_max_us, s_prepare_total_us;

// The watch thread reads this without the lock, so it is set before that thread starts and freed
// after it has been joined.
PlatChild* s_proc;
PlatThread* s_watch_thread;
PlatThread* s_prepare_thread;
unsigned s_time_limit_ms = kAutocompileTimeLimitMs;
uint64_t (*s_clock)();

uint64_t now_ms() { return s_clock ? s_clock() : plat_time_ns() / 1000000ull; }

void set_degraded(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_degraded(const char* fmt, ...) {
  if (s_degraded[0]) return;  // the first reason stays
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(s_degraded, sizeof s_degraded, fmt, ap);
  va_end(ap);
}

// ---- result line ------------------------------------------------------------------------

bool digits(const char*& p, uint32_t* out) {
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + uint64_t(*p++ - '0');
    // Holding the value at the 32-bit maximum keeps the next multiplication inside 64 bits however
    // many digits follow: 4294967300 is read as 4294967295.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  *out = uint32_t(v);
  return true;
}

// Moves p past w when the text starts with it and leaves p alone otherwise.
bool word(const char*& p, const char* w) {
  const size_t n = strlen(w);
  if (strncmp(p, w, n) != 0) return false;
  p += n;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" and optional name=digits items.
bool parse_result(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
  // The outputs are written once the whole line has been accepted, so a bad line leaves earlier
  // counts in place. "PSX_SHARD_RESULT ok=3 failed=0 skipped=1 ms=250" gives 3, 0 and 1: the extra
  // item is checked for its form and dropped. "skipped=1x" is refused, because a blank must come
  // before an item.
  const char* p = line;
  uint32_t a, b, c;
  if (!word(p, "PSX_SHARD_RESULT ok=") || !digits(p, &a) || !word(p, " failed=") || !digits(p, &b) ||
      !word(p, " skipped=") || !digits(p, &c))
    return false;
  while (*p) {
    if (!blank(*p)) return false;
    while (blank(*p)) p++;
    if (!*p) break;
    if (!name_char(*p)) return false;
    while (name_char(*p)) p++;
    uint32_t v;
    if (*p++ != '=' || !digits(p, &v)) return false;
  }
  *ok = a, *failed = b, *skipped = c;
  return true;
}

// ---- queues (under the lock) -------------------------------------------------------------

void free_nodes(PublishNode* n) {
  while (n) {
    PublishNode* next = n->next;
    if (n->prepared) overlay_loader_discard_prepared(n->prepared);
    delete n;
    n = next;
  }
}

// A node taken out for preparing or committing is not reached from here; its holder has to free
// it.
void discard_queues_locked() {
  free_nodes(s_raw_head);
  free_nodes(s_ready_head);
  s_raw_head = s_raw_tail = s_ready_head = s_ready_tail = nullptr;
  s_ready_count = 0;
}

// Keeps the newest kOutTail bytes. With 8000 bytes held and 500 new ones, 308 are dropped, 7692
// move to the front and the length ends at 8192.
void out_append_locked(const char* data, size_t n) {
  if (n >= kOutTail) {
    memcpy(s_out, data + n - kOutTail, kOutTail);
    s_out_len = kOutTail;
    return;
  }
  if (s_out_len + n > kOutTail) {
    const size_t drop = s_out_len + n - kOutTail;
    memmove(s_out, s_out + drop, s_out_len - drop);
    s_out_len -= drop;
  }
  memcpy(s_out + s_out_len, data, n);
  s_out_len += n;
}

// A complete line of the child's output.
void line_end_locked() {
  // There is room for the NUL because the watch thread stops storing at kLineMax - 1 characters.
  s_child_line[s_child_line_len] = 0;
  static const char kPublished[] = "PSX_SHARD_PUBLISHED ";
  if (s_child_line_overflow) {
    // The stored part of an overlong line is not parsed, since a path or a count in it may have
    // lost its end.
    s_parse_fail_run++;
  } else if (parse_result(s_child_line, &s_shard_ok, &s_shard_fail, &s_shard_skipped)) {
    s_shard_result_seen = 1;
  } else if (!strncmp(s_child_line, kPublished, sizeof kPublished - 1) && s_child_line[sizeof kPublished - 1]) {
    // The test above also asks for a character after the prefix, so an announcement without a path
    // is treated as ordinary output.
    const char* rest = s_child_line + sizeof kPublished - 1;
    // A path the child gives relative to its own working folder.
    std::string path = rest[0] != '/' && !s_cwd.empty() ? s_cwd + "/" + rest : std::string(rest);
    if (strlen(rest) > kPathMax || path.size() > kPathMax) {
      s_parse_fail_run++;
    } else if (PublishNode* n = new (std::nothrow) PublishNode) {
      n->next = nullptr;
      n->prepared = nullptr;
      snprintf(n->path, sizeof n->path, "%s", path.c_str());
      if (s_raw_tail) s_raw_tail->next = n;
      else s_raw_head = n;
      s_raw_tail = n;
      s_publish_cv.notify_one();
    } else {
      // Without memory for the node the shard is lost to this run, so the drop is counted and the
      // run ends as failed.
      s_drops_run++;
    }
  }
  s_child_line_len = 0;
  s_child_line_overflow = 0;
}

// ---- watch thread --------------------------------------------------------------------------

void watch_main(void*) {
  const uint64_t t0 = psx_trace_span_begin();
  char buf[1024];
  long n;
  // The read is made without the lock, so a silent child does not hold up the other threads. A
  // line may be spread over several reads; s_child_line carries its start from one to the next.
  while ((n = plat_child_read(s_proc, buf, sizeof buf)) > 0) {
    std::lock_guard<std::mutex> g(s_out_lock);
    for (long i = 0; i < n; i++) {
      const char c = buf[i];
      if (c == '\r') continue;
      if (c == '\n') {
        line_end_locked();
      } else if (s_child_line_len < kLineMax - 1) {
        s_child_line[s_child_line_len++] = c;
      } else {
        s_child_line_overflow = 1;
      }
    }
    out_append_locked(buf, size_t(n));
  }
  const int code = plat_child_wait(s_proc);
  std::lock_guard<std::mutex> g(s_out_lock);
  if (plat_child_timed_out(s_proc)) {
    char note[160];
    const int m = snprintf(note, sizeof note, "tolvane: overlay autocompile child ended: past its time limit of %u s\n",
                           s_time_limit_ms / 1000);
    fputs(note, stdout);
    fflush(stdout);
    // In the tail the note also reaches the status and the failure report.
    out_append_locked(note, size_t(m));
  }
  if (s_child_line_len || s_child_line_overflow) s_parse_fail_run++;  // a last line without its line feed
  s_child_line_len = 0;
  s_child_line_overflow = 0;
  // The code has to be in place when the lock is released with s_input_done set: the prepare
  // thread may then set kDone, and the poll judges the run by this code.
  s_exit_code = code;
  s_input_done = 1;
  s_publish_cv.notify_all();
  psx_trace_span_end(kHostSpanAcChild, t0, uint32_t(code));
}

// ---- prepare thread ------------------------------------------------------------------------

void prepare_main(void*) {
  std::unique_lock<std::mutex> g(s_out_lock);
  for (;;) {
    s_publish_cv.wait(g, [] { return s_stop || s_raw_head || s_input_done; });
    if (s_stop) return;
    // The queue is looked at before the run is called done, so shards still waiting when the child
    // ends are prepared first.
    if (!s_raw_head) {
      s_state = kDone;  // the output ended and nothing announced is left
      return;
    }
    // One prepared shard waits for the emulation thread at a time.
    s_publish_cv.wait(g, [] { return s_stop || (!s_ready_head && !s_commit_active); });
    if (s_stop) return;
    PublishNode* n = s_raw_head;
    s_raw_head = n->next;
    if (!s_raw_head) s_raw_tail = nullptr;
    // Cut off from the queue, because free_nodes(n) below follows the next pointers and would
    // otherwise free nodes that are still queued.
    n->next = nullptr;
    s_preparing = 1;
    PreparedShard* prepared = nullptr;
    uint64_t last_us = 0;
    // Up to three tries, 100 ms apart. The wait between them gives up the lock and ends at once on
    // a stop, while s_preparing stays 1 throughout.
    for (int attempt = 0; attempt < 3 && !s_stop; attempt++) {
      if (attempt) {
        s_prepare_retry++;
        if (s_publish_cv.wait_for(g, std::chrono::milliseconds(100), [] { return s_stop != 0; })) break;
      }
      // Preparing runs without the lock, so the watch thread can go on queueing and the emulation
      // thread is not held up.
      g.unlock();
      const uint64_t t0 = psx_trace_span_begin();
      prepared = overlay_loader_prepare_published(n->path);
      last_us = psx_trace_clock_us() - t0;
      psx_trace_span_end(kHostSpanAcPrepareImage, t0, prepared ? 1u : 0u);
      g.lock();
      if (prepared) break;
    }
    // Counted per shard, not per try; last_us is the time of the last try alone.
    s_prepare_count++;
    s_prepare_last_us = last_us;
    s_prepare_total_us += last_us;
    if (last_us > s_prepare_max_us) s_prepare_max_us = last_us;
    s_preparing = 0;
    if (!prepared) {
      // The shard is given up and the run will end as failed, but the loop goes on with the next
      // one.
      s_prepare_fail++;
      s_prepare_giveup++;
      s_load_fail_run++;
      delete n;
      s_publish_cv.notify_all();
      continue;
    }
    n->prepared = prepared;
    s_publish_cv.wait(g, [] { return s_stop || !s_ready_head; });
    if (s_stop) {
      // n is in no queue here, so discard_queues_locked would not find it or its prepared shard.
      free_nodes(n);
      return;
    }
    s_ready_head = s_ready_tail = n;
    s_ready_count = 1;
    if (s_ready_count > s_ready_highwater) s_ready_highwater = s_ready_count;
  }
}

// ---- failures ------------------------------------------------------------------------------

void repeated_failure_report() {
  // Reports once per process, at the third failed run in a row; a good run resets the count but
  // not this flag.
  if (s_reported_broken || s_consecutive_fails < 3) return;
  s_reported_broken = 1;
  const int last = s_exit_code;
  set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
               "code, so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in "
               "game.toml: every path in it must resolve from the process working directory.",
               s_consecutive_fails, last);
  std::string tail;
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    const size_t n = s_out_len < kOutTail - 1 ? s_out_len : kOutTail - 1;
    tail.assign(s_out + s_out_len - n, n);
  }
  printf("tolvane: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
         "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
         "  frame times will be far worse than this build is capable of.\n"
         "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
         "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
         "  Last compiler output:\n%s%s",
         s_consecutive_fails, last, tail.empty() ? "    (no output captured)\n" : tail.c_str(),
         !tail.empty() && tail.back() != '\n' ? "\n" : "");
  fflush(stdout);
}

// The delay doubles from 1 s and is held at 300 s. k is the count before this failure: 0 gives
// 1000 ms, 1 gives 2000, 8 gives 256000, and 9 would give 512000 and becomes 300000. The count
// itself stops at 31.
void count_failed_run() {
  s_fails++;
  const uint32_t k = s_consecutive_fails;
  if (k <= 30) s_consecutive_fails++;
  uint64_t delay = 300000;
  if (k == 0) delay = 1000;
  else if (k <= 18) delay = (1000ull << k) < 300000 ? (1000ull << k) : 300000;
  s_retry_not_before_ms = now_ms() + delay;
  repeated_failure_report();
}

// A failure before the child ran: its text goes to standard error and the tail.
void start_failed(const std::string& why) {
  char note[700];
  const int m = snprintf(note, sizeof note, "tolvane: overlay autocompile cannot start: %s\n", why.c_str());
  fputs(note, stderr);
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    // snprintf returns the length the text would have had, so for a message that was cut the
    // length of what is in note is taken instead.
    out_append_locked(note, m > 0 && size_t(m) < sizeof note ? size_t(m) : strlen(note));
  }
  // A failed start is delayed like a failed run; otherwise the next request would try again at
  // once.
  count_failed_run();
}

// Call this without s_out_lock, which both threads take before they end, and only when they are
// able to end: after kDone, or after s_stop and the end of the child.
void join_threads() {
  if (s_prepare_thread) plat_thread_join(s_prepare_thread);
  if (s_watch_thread) plat_thread_join(s_watch_thread);
  s_prepare_thread = s_watch_thread = nullptr;
}

// The child's environment (see autocompile.h).
bool child_env(std::vector<std::string>* env) {
  // Names taken out of the inherited environment, so that a value set below is the one the child
  // finds. VELMOR_NETPLAY_LAUNCH is dropped without a replacement.
  static const char* const kDropped[] = {"VELMOR_NETPLAY_LAUNCH", "PSX_OVERLAY_CACHE_DIR", "PSX_OVERLAY_CAPTURES",
                                         "PSX_OVERLAY_LIVE_AUTOCOMPILE", "PSX_OVERLAY_FLAVOR", "PSX_OVERLAY_ARCH_ABI",
                                         "TEMP", "TMP", "TMPDIR"};
  for (char** e = environ; e && *e; ++e) {
    const char* eq = strchr(*e, '=');
    const size_t n = eq ? size_t(eq - *e) : strlen(*e);
    bool drop = false;
    for (const char* d : kDropped) {
      // The temporary-folder names are dropped only when there is a cache folder to point them at;
      // without one the child keeps what it inherited.
      const bool temp = !strcmp(d, "TEMP") || !strcmp(d, "TMP") || !strcmp(d, "TMPDIR");
      // Whole names are compared: for "TMPDIR=/x" n is 6, so TMP with its 3 characters does not
      // match.
      if (strlen(d) == n && !strncmp(*e, d, n) && (!temp || !s_cache_dir.empty())) drop = true;
    }
    if (!drop) env->emplace_back(*e);
  }
  if (!s_cache_dir.empty()) env->push_back("PSX_OVERLAY_CACHE_DIR=" + s_cache_dir);
  if (!s_captures.empty()) env->push_back("PSX_OVERLAY_CAPTURES=" + s_captures);
  env->push_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
  env->push_back("PSX_OVERLAY_FLAVOR=0");
  env->push_back(std::string("PSX_OVERLAY_ARCH_ABI=") + kOverlayArchTag);
  if (!s_cache_dir.empty()) {
    const std::string tmp = s_cache_dir + "/tmp";
    // The folder may be left from an earlier run, so EEXIST is no failure. mkdir makes one level,
    // so the cache folder itself must already exist.
    if (mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST) return false;
    for (const char* v : {"TEMP=", "TMP=", "TMPDIR="}) env->push_back(v + tmp);
  }
  return true;
}

// The length as if the arguments were joined by single spaces: "python3" and "x.py" give 7 + 4 + 1
// = 12.
size_t joined_length(const std::vector<std::string>& argv) {
  size_t n = argv.empty() ? 0 : argv.size() - 1;
  for (const std::string& a : argv) n += a.size();
  return n;
}

// The value after a flag: the next argument, or the text after "flag=".
void check_flag_paths(const char* flag) {
  const size_t fl = strlen(flag);
  for (size_t i = 0; i < s_cmd.size(); i++) {
    std::string value;
    // Takes both spellings: "--recompiler" followed by "bin/rc", and "--recompiler=bin/rc". The
    // '=' test passes over a longer flag that merely begins the same.
    if (s_cmd[i] == flag && i + 1 < s_cmd.size()) value = s_cmd[i + 1];
    else if (!s_cmd[i].compare(0, fl, flag) && s_cmd[i].size() > fl && s_cmd[i][fl] == '=') value = s_cmd[i].substr(fl + 1);
    else continue;
    if (value.empty() || value.size() > 259) continue;
    // Relative values are looked up from the child's working folder, since that is where the
    // command runs.
    const std::string resolved = value[0] == '/' || s_cwd.empty() ? value : s_cwd + "/" + value;
    struct stat st;
    if (stat(resolved.c_str(), &st) == 0) continue;
    // A missing path is reported, but the command stays configured and a request may still start
    // it.
    set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile "
                 "will fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
                 "overlay_autocompile_cmd, or build the recompiler where it points.",
                 flag, value.c_str(), resolved.c_str());
    printf("tolvane: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
           "  Every overlay compile will fail and execution will stay in the interpreter.\n"
           "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
           flag, value.c_str(), resolved.c_str());
  }
}

void check_interpreter() {
  const std::string& first = s_cmd[0];
  if (first.empty() || first.size() > 259) return;
  std::string found;
  // A name with a slash is a path, taken from the child's working folder if relative, and must be
  // an executable regular file. A bare name is searched for on PATH.
  if (first.find('/') != std::string::npos) {
    const std::string p = first[0] == '/' || s_cwd.empty() ? first : s_cwd + "/" + first;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) found = p;
  } else {
    found = plat_path_search(first, getenv("PATH"));
  }
  if (found.empty()) {
    set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail and "
                 "overlay execution will stay in the interpreter.",
                 first.c_str());
    printf("tolvane: overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every compile run will "
           "fail.\n",
           first.c_str());
  } else {
    printf("tolvane: overlay autocompile interpreter: %s\n", found.c_str());
  }
  fflush(stdout);
}

// -1 until the first question, then the kept answer, 0 or 1.
int s_toolchain_answer = -1;

}  // namespace

// ---- interface -----------------------------------------------------------------------------

void autocompile_configure(const std::vector<std::string>& argv, const char* cwd) {
  const size_t len = joined_length(argv);
  // A command that is too long is cleared, not cut, so autocompile counts as not configured and
  // requests return 0.
  if (len > kAutocompileCmdMax) {
    fprintf(stderr,
            "tolvane: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
            "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n",
            len, kAutocompileCmdMax);
    s_cmd.clear();
    s_cwd = cwd ? cwd : "";
    return;
  }
  s_cmd = argv;
  s_cwd = cwd ? cwd : "";
  s_out_lock_init = 1;
  // check_interpreter reads s_cmd[0], so an empty command must leave here.
  if (s_cmd.empty()) return;
  check_interpreter();
  check_flag_paths("--recompiler");
  check_flag_paths("--runtime-include");
}

void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
  s_cache_dir = cache_dir ? cache_dir : "";
  s_captures = captures ? captures : "";
}

int autocompile_check_toolchain_hash(const char* include_dir, uint32_t expected) {
  // 1 means that no mismatch was found, which includes the cases where nothing can be compared: no
  // folder, no expected value, no header that opens, or no number after the name. 0 is returned
  // for a number that differs.
  if (!include_dir || !include_dir[0] || expected == 0) return 1;
  char path[1100];
  snprintf(path, sizeof path, "%s/overlay_codegen_hash.h", include_dir);
  FILE* f = fopen(path, "rb");
  if (!f) return 1;
  char text[1024];
  const size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  const char* at = strstr(text, "PSX_OVERLAY_CODEGEN_HASH");
  if (!at) return 1;
  at += strlen("PSX_OVERLAY_CODEGEN_HASH");
  char* end = nullptr;
  // Base 0 takes decimal as well as 0x hexadecimal; end == at says that no number followed the
  // name.
  const unsigned long found = strtoul(at, &end, 0);
  if (end == at || found == expected) return 1;
  set_degraded("stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so "
               "compiled shards would land in a cache directory the runtime never reads and every overlay would "
               "stay interpreted. Restage overlay_toolchain/ from the framework this runtime was built against "
               "(tolvane_cli.py rebuild, or tools/release_stage.py).",
               path, found, expected);
  return 0;
}

int autocompile_toolchain_available() {
  // The search runs once and its answer is kept, so a compiler installed later in the session is
  // not noticed.
  if (s_toolchain_answer < 0) {
    const char* path = getenv("PATH");
    s_toolchain_answer = 0;
    for (const char* name : {"gcc", "cc", "clang"})
      if (!plat_path_search(name, path ? path : "").empty()) {
        s_toolchain_answer = 1;
        break;
      }
  }
  return s_toolchain_answer;
}

int autocompile_configured() { return !s_cmd.empty(); }
int autocompile_busy() { return s_state != kIdle; }

int autocompile_request() {
  const uint64_t t0 = psx_trace_span_begin();
  // The destructor closes the span on every return path, with started at 0 unless the run got
  // under way.
  struct SpanEnd {
    uint64_t t0;
    int started = 0;
    ~SpanEnd() { psx_trace_span_end(kHostSpanAcRequest, t0, uint32_t(started)); }
  } span{t0};
  if (s_cmd.empty() || s_state != kIdle) return 0;
  if (s_retry_not_before_ms && now_ms() < s_retry_not_before_ms) return 0;
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    if (s_preparing || s_commit_active) return 0;
    discard_queues_locked();
    s_shard_result_seen = 0;
    s_shard_ok = s_shard_fail = s_shard_skipped = 0;
    s_out_len = 0;
    s_child_line_len = 0;
    s_child_line_overflow = 0;
    s_ready_highwater = 0;
    // s_stop may still be 1 from a shutdown or a failed start; left so, the new prepare thread
    // would end at once.
    s_input_done = s_stop = 0;
    s_parse_fail_run = s_load_fail_run = s_drops_run = 0;
    s_exit_code = -1;
  }
  std::vector<std::string> env;
  if (!child_env(&env)) {
    start_failed("cannot create " + s_cache_dir + "/tmp: " + strerror(errno));
    return 0;
  }
  PlatChildSpec spec;
  spec.argv = s_cmd;
  spec.cwd = s_cwd;
  spec.env = &env;
  spec.timeout_ms = s_time_limit_ms;
  std::string why;
  PlatChild* child = plat_child_start(spec, &why);
  if (!child) {
    start_failed(why);
    return 0;
  }
  s_proc = child;
  // Set before the threads start: set later, it could overwrite the kDone of a very short run, and
  // the poll would never close it.
  s_state = kRunning;
  s_runs++;
  s_prepare_thread = plat_thread_start(prepare_main, nullptr, "ovl-prepare");
  // No watch thread is started without a prepare thread, so the one test below covers a failure of
  // either.
  s_watch_thread = s_prepare_thread ? plat_thread_start(watch_main, nullptr, "ovl-watch") : nullptr;
  if (!s_watch_thread) {
    // With no watch thread nobody else waits for the child, so that is done here. s_stop then
    // wakes a prepare thread that did start, which would otherwise wait for s_input_done without
    // end.
    plat_child_kill(s_proc);
    plat_child_wait(s_proc);
    {
      std::lock_guard<std::mutex> g(s_out_lock);
      s_stop = 1;
      s_publish_cv.notify_all();
    }
    join_threads();
    plat_child_free(s_proc);
    s_proc = nullptr;
    s_state = kIdle;
    start_failed("cannot start the threads that read the child");
    return 0;
  }
  span.started = 1;
  return 1;
}

// Commits at most one prepared shard per call and, once the run is done and nothing is queued,
// closes and judges it. The prepare thread does not take up the next shard until the last one has
// been committed here, so a run with many shards needs many calls.
void autocompile_poll_main() {
  if (!s_out_lock_init) return;
  PublishNode* ready = nullptr;
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    if (s_ready_head) {
      ready = s_ready_head;
      s_ready_head = s_ready_tail = nullptr;
      s_ready_count = 0;
      s_commit_active = 1;
    }
  }
  if (ready) {
    // The commit runs without the lock, so the watch thread can still queue lines; s_commit_active
    // holds back the prepare thread meanwhile.
    const int r = overlay_loader_commit_published(ready->prepared);
    ready->prepared = nullptr;
    delete ready;
    std::lock_guard<std::mutex> g(s_out_lock);
    if (r <= 0) s_load_fail_run++;
    s_commit_active = 0;
    s_rescans++;
    s_publish_cv.notify_all();
  }
  if (s_state != kDone) return;
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    // The last shard can enter the ready queue, and kDone be set, after the first block has found
    // that queue empty. A later call then commits the shard before the run is closed.
    if (s_raw_head || s_ready_head || s_preparing || s_commit_active) return;
  }
  const uint64_t t0 = psx_trace_span_begin();
  join_threads();
  plat_child_free(s_proc);
  s_proc = nullptr;
  psx_trace_span_end(kHostSpanAcDoneJoin, t0, 0);
  bool good;
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    if (!s_shard_result_seen) {
      // The result line may have been cut up in the live stream: the last one in the tail.
      std::string tail(s_out, s_out_len);
      // Helps when the result follows other text on its line, as in "done PSX_SHARD_RESULT ok=2
      // failed=0 skipped=0": the line parser wants it at the start, rfind does not. An overlong or
      // unfinished line has already been counted as a parse failure, so that run still fails.
      const size_t at = tail.rfind("PSX_SHARD_RESULT");
      if (at != std::string::npos) {
        std::string line = tail.substr(at, tail.find('\n', at) == std::string::npos ? std::string::npos
                                                                                    : tail.find('\n', at) - at);
        if (line.size() > 255) line.resize(255);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (parse_result(line.c_str(), &s_shard_ok, &s_shard_fail, &s_shard_skipped)) s_shard_result_seen = 1;
      }
    }
    s_shard_fail_total += s_shard_fail;
    // Skipped shards do not count against a run, but a missing result line does, even with exit
    // code 0.
    good = s_shard_result_seen && s_shard_fail == 0 && !s_drops_run && !s_load_fail_run && !s_parse_fail_run &&
           s_exit_code == 0;
  }
  s_state = kIdle;
  overlay_loader_rescan();
  s_rescans++;
  if (good) {
    s_consecutive_fails = 0;
    s_retry_not_before_ms = 0;
  } else {
    count_failed_run();
  }
}

void autocompile_shutdown() {
  {
    // The stop comes first, so that the prepare thread takes up no further shard. The child is
    // killed before the join because the watch thread keeps reading until the output ends.
    std::lock_guard<std::mutex> g(s_out_lock);
    s_stop = 1;
    s_publish_cv.notify_all();
  }
  if (s_proc) plat_child_kill(s_proc);
  join_threads();
  if (s_proc) plat_child_free(s_proc);
  s_proc = nullptr;
  std::lock_guard<std::mutex> g(s_out_lock);
  discard_queues_locked();
  // On a stop the prepare thread leaves without setting kDone, so the state is put back here.
  s_state = kIdle;
}

const char* autocompile_degraded_reason() { return s_degraded[0] ? s_degraded : nullptr; }

int autocompile_status_json(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  // Static buffers, so calls must not overlap.
  static char reason[713];
  static char tail[2041];
  json_escape_string(reason, sizeof reason, s_degraded);
  uint32_t ready = 0, highwater = 0, count = 0, fail = 0, retry = 0, giveup = 0;
  int preparing = 0;
  uint64_t total_us = 0, max_us = 0, last_us = 0;
  tail[0] = 0;
  if (s_out_lock_init) {
    std::lock_guard<std::mutex> g(s_out_lock);
    ready = s_ready_count, highwater = s_ready_highwater, preparing = s_preparing;
    count = s_prepare_count, fail = s_prepare_fail, retry = s_prepare_retry, giveup = s_prepare_giveup;
    total_us = s_prepare_total_us, max_us = s_prepare_max_us, last_us = s_prepare_last_us;
    // Only the last 900 bytes go out, as escaping can make the text longer than it is in s_out.
    size_t from = s_out_len > 900 ? s_out_len - 900 : 0;
    while (from < s_out_len && (uint8_t(s_out[from]) & 0xC0) == 0x80) from++;  // start on a whole character
    std::string text(s_out + from, s_out_len - from);
    json_escape_string(tail, sizeof tail, text.c_str());
  }
  static const char* const kStates[] = {"idle", "running", "done"};
  const int st = s_state;
  const uint64_t now = now_ms();
  // Both times are unsigned, so a time already past has to give 0 here instead of wrapping around.
  const uint64_t retry_ms = s_retry_not_before_ms > now ? s_retry_not_before_ms - now : 0;
  const int n = snprintf(
      buf, size,
      "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
      "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,"
      "\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,"
      "\"publish_ready\":%u,\"publish_ready_highwater\":%u,\"publish_preparing\":%d,\"publish_prepare_count\":%u,"
      "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
      "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
      "\"output_tail\":\"%s\"}",
      s_degraded[0] ? 1 : 0, reason, autocompile_configured(), kStates[st >= 0 && st <= 2 ? st : 0], s_runs, s_fails,
      s_rescans, int(s_exit_code), s_consecutive_fails, (unsigned long long)retry_ms, s_shard_ok, s_shard_fail,
      s_shard_skipped, s_shard_fail_total, s_shard_result_seen, ready, highwater, preparing, count, fail, retry,
      giveup, (unsigned long long)total_us, (unsigned long long)max_us, (unsigned long long)last_us, tail);
  // snprintf returns the full length even when the text was cut: for a size of 100 and a text of
  // 1500 characters the answer is 99, the characters in buf.
  return n < 0 ? 0 : (size_t(n) < size ? n : int(size - 1));
}

void autocompile_test_set_clock(uint64_t (*now)()) { s_clock = now; }
void autocompile_test_set_time_limit_ms(unsigned ms) { s_time_limit_ms = ms; }
void autocompile_test_forget_toolchain_answer() { s_toolchain_answer = -1; }
