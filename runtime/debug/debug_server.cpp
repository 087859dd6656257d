// The debug server: listening socket and I/O thread, the hand-off of one
// request at a time to the emulation thread, the command table, the request
// readers and reply writers, and the hooks the rest of the runtime calls.
//
// Hand-off: the I/O thread posts a request with a new sequence number and
// waits for the reply of exactly that sequence number. The emulation thread
// runs the request at its next poll and publishes the reply tagged with the
// number it ran; a reply of an older request (one that timed out) is never
// handed to a later client. The I/O thread moves the reply out under the
// mutex and sends it after unlocking, so a slow client never holds up the
// emulation thread.
#include "runtime/debug/debug_server.h"

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/interrupts.h"
#include "runtime/debug/debug_host_hooks.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/event_ring.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/debug/guest_cycle_profile.h"
#include "runtime/debug/host_span.h"
#include "runtime/debug/kernel_trace.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_socket.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/platform_time.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/spu.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

// Serves debug clients over a loopback port, one request line per connection, and keeps the frame,
// BIOS call and dispatch records that commands report. debug_server_init reads the environment,
// opens the socket, allocates the rings and starts the I/O thread; debug_server_poll, reached
// through hooks registered at the end, then looks up and runs commands. A command reads its
// arguments through the json_ and debug_ field readers and builds its reply in s_resp_buf with the
// send functions. The hand-off fields are shared between the two threads under s_io_mutex, while
// the reply buffer and the parse cache have no lock and stay on the emulation thread.
BioscallEntry* s_bioscall_ring = nullptr;
uint64_t s_bioscall_seq = 0;
BioscallUnique* s_bioscall_unique = nullptr;
int s_bioscall_unique_count = 0;

// ---- hooks without a reader in this build ----------------------------------------------
uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }

namespace {

constexpr int kDefaultPort = 4370;
// Counts the bytes before the line feed. Buffers of kMaxRequest + 1 leave room for the line feed
// on receipt, or for the closing NUL in debug_server_poll.
constexpr size_t kMaxRequest = 8191;
constexpr size_t kReplyStart = 64 * 1024;
constexpr size_t kReplyLimit = 64u * 1024 * 1024;
constexpr int kMaxPending = 16;
constexpr uint64_t kIdleClientMs = 5000;
// Sent straight from the I/O thread, so a JSON ping is answered even while the emulation thread is
// stopped. The id is fixed at 0, whatever id the request gave.
constexpr const char* kPong = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
// The answer when no reply came within the time limit or the server is stopping. The request may
// still be running, or may run later if no newer one replaces it.
constexpr const char* kBusy = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

// Server state.
int s_listen = -1;
int s_port = kDefaultPort;
// The error of the last failed listen, cleared by a successful one and reported by
// debug_server_get_status.
int s_listen_err = 0;
PlatThread* s_io_thread = nullptr;
// Set before the I/O thread starts, because its loop tests the flag first; clearing it ends the
// loop and the wait for a reply.
std::atomic<int> s_io_running{0};
// Set as the last step of a successful start, so debug_server_poll ignores a server that is still
// half built.
std::atomic<int> s_started{0};
std::atomic<int> s_reply_timeout_ms{30000};
std::mutex s_io_mutex;
std::condition_variable s_io_req_cv;
std::condition_variable s_io_resp_cv;
std::condition_variable s_io_sent_cv;
// Guarded by s_io_mutex.
std::string s_io_req;
uint64_t s_io_req_seq = 0;    // sequence number of the posted request
int s_io_state = 0;           // 0 idle, 1 request posted, 2 reply ready
uint64_t s_io_taken_seq = 0;  // last request the emulation thread took
uint64_t s_io_reply_seq = 0;  // request whose reply is in s_resp_ready
uint64_t s_io_sent_seq = 0;   // last request whose reply was sent
std::string s_resp_ready;
// Emulation thread only.
int s_in_command = 0;
std::string s_resp_buf;
uint64_t s_running_seq = 0;
// Sums the whole time spent in sends, not just the time a client was slow. It is atomic because
// the I/O thread adds to it and other threads may read it.
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
int s_requested = 0;

uint64_t now_ms() { return plat_time_ns() / 1000000u; }

// ---- request parsing ---------------------------------------------------------------------

// A request line as the dispatcher sees it.
struct ParsedRequest {
  bool json = false;       // the line is a JSON object
  bool malformed = false;  // starts like an object but does not parse
  nlohmann::json obj;
};

ParsedRequest parse_request(const char* line) {
  ParsedRequest r;
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  // A line without an opening brace is a bare command word, not an error: both flags stay false.
  if (*p != '{') return r;
  // The false argument turns off exceptions; a syntax error comes back as a discarded value,
  // tested on the next line.
  r.obj = nlohmann::json::parse(p, nullptr, false);
  if (r.obj.is_discarded() || !r.obj.is_object()) {
    r.malformed = true;
    r.obj = nullptr;
    return r;
  }
  r.json = true;
  return r;
}

// The readers are called many times on the same request: keep its parse.
const nlohmann::json* request_object(const char* request) {
  // The cache has no lock, so the readers built on it belong to the emulation thread. The I/O
  // thread goes through request_command, which parses for itself.
  static std::string cached_text;
  static ParsedRequest cached;
  if (!request) return nullptr;
  // Compares the text rather than the pointer, since debug_server_poll can place a new request at
  // the same stack address. A different request replaces the cached object, so pointers into the
  // old one must not be kept.
  if (cached_text != request) {
    cached_text = request;
    cached = parse_request(request);
  }
  return cached.json ? &cached.obj : nullptr;
}

// Null for a missing key and for a request that is not a JSON object. A key whose value is JSON
// null is present, so it gives a pointer.
const nlohmann::json* field(const char* request, const char* key) {
  const nlohmann::json* o = request_object(request);
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &*it;
}

int int_of(const nlohmann::json& v, int def) {
  // Keeps the low 32 bits, so a guest address above the int range survives a cast back to
  // uint32_t: 2147549184 (0x80010000) becomes -2147418112 and converts back unchanged.
  if (v.is_number_integer()) return int(v.get<int64_t>());
  if (v.is_number_unsigned()) return int(uint32_t(v.get<uint64_t>()));
  if (v.is_number_float()) {
    // Outside int the conversion is undefined: such a value is a bad one.
    const double d = v.get<double>();
    // The bounds let through fractions that truncate into range, such as 2147483647.5, while 1e10
    // gives def. NaN fails both comparisons and gives def too.
    return d > -2147483649.0 && d < 2147483648.0 ? int(d) : def;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    const char* c = s.c_str();
    while (*c == ' ' || *c == '\t') ++c;
    // Only the first character is checked, and base 0 picks the radix: "0x10" gives 16, "010"
    // gives 8, "12abc" gives 12 and "abc" gives def.
    if (!((*c >= '0' && *c <= '9') || *c == '-')) return def;
    return int(std::strtol(c, nullptr, 0));
  }
  return def;
}

// Command name and id of a request; false with a message when it cannot run.
bool request_command(const char* line, std::string* cmd, int* id, const char** error) {
  // Parses afresh instead of using request_object, because this runs on both the I/O thread and
  // the emulation thread.
  ParsedRequest r = parse_request(line);
  *id = 0;
  cmd->clear();
  if (r.malformed) {
    *error = "malformed JSON request";
    return false;
  }
  if (!r.json) {
    // A bare command word typed by hand: "ping", "frame", "quit".
    std::string w(line, strnlen(line, 63));
    while (!w.empty() && (w.back() == '\r' || w.back() == ' ' || w.back() == '\t')) w.pop_back();
    *cmd = w;
    return true;
  }
  auto it = r.obj.find("id");
  if (it != r.obj.end()) *id = int_of(*it, 0);
  it = r.obj.find("cmd");
  // A missing, non-string or overlong name leaves cmd empty but still returns true, so the refusal
  // comes from the command lookup, with the request's id.
  if (it != r.obj.end() && it->is_string() && it->get_ref<const std::string&>().size() <= 63)
    *cmd = it->get_ref<const std::string&>();
  return true;
}

// ---- command table -------------------------------------------------------------------------

const DebugCommand* const kTables[] = {g_debug_control_commands, g_debug_memory_commands,
                                       g_debug_image_commands, g_debug_status_commands,
                                       g_debug_input_commands, g_debug_overlay_commands,
                                       g_debug_bios_commands, g_debug_trace_commands,
                                       g_debug_present_commands,
                                       g_debug_av_commands,
                                       g_debug_device_commands, g_debug_cdrom_commands,
                                       g_debug_sio_commands, g_debug_check_commands,
                                       g_debug_freeze_commands, g_debug_event_commands,
                                       g_debug_parity_commands, g_debug_gl_commands, g_debug_gl_rth_commands,
                                       g_debug_pgxp_commands, g_debug_mem_trace_commands,
                                       g_debug_code_watch_commands, g_debug_shard_commands, g_debug_gl_present_commands,
                                       g_debug_vk_commands, g_debug_xr_commands, g_debug_texture_commands,
                                       g_debug_render_pass_commands, g_debug_ws_commands};

// The tables the layers above added (constant-initialised: additions come
// from static initialisers, before any request is served).
constexpr int kAddedTablesMax = 16;
const DebugCommand* s_added_tables[kAddedTablesMax];
int s_added_count;

// A table ends at the entry whose name is null; without that entry the loop would run past the
// array.
DebugCommandFn find_in(const DebugCommand* t, const std::string& name) {
  for (const DebugCommand* c = t; c->name; ++c)
    if (name == c->name) return c->fn;
  return nullptr;
}

// Built-in tables are searched before added ones and the first match wins, so an added table
// cannot replace a built-in command.
DebugCommandFn find_command(const std::string& name) {
  for (const DebugCommand* t : kTables)
    if (DebugCommandFn fn = find_in(t, name)) return fn;
  for (int i = 0; i < s_added_count; ++i)
    if (DebugCommandFn fn = find_in(s_added_tables[i], name)) return fn;
  return nullptr;
}

// ---- I/O thread ----------------------------------------------------------------------------

void send_text(int fd, const char* data, size_t len) {
  if (len == 0) return;
  uint64_t t0 = now_ms();
  plat_socket_send_all(fd, data, len, 1u << 20, 2000, 15000);
  s_tcp_send_stall_ms += now_ms() - t0;
}

// The message goes into the JSON unescaped and the buffer holds 256 bytes, so callers must pass
// short text without quotes or backslashes. Text that may need escaping goes through
// debug_reply_error.
void send_error_line(int fd, int id, const char* message) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, message);
  send_text(fd, buf, size_t(n));
}

// Hands one request line to the emulation thread and sends its reply.
void serve_line(int fd, const std::string& line) {
  std::string cmd;
  int id = 0;
  const char* error = nullptr;
  if (!request_command(line.c_str(), &cmd, &id, &error)) {
    send_error_line(fd, id, error);
    return;
  }
  // Only a JSON request whose command is "ping" is a ping; the bare word
  // goes to the emulation thread's handler.
  if (!line.empty() && line.find('{') != std::string::npos && cmd == "ping") {
    send_text(fd, kPong, std::strlen(kPong));
    return;
  }
  std::string reply;
  bool ready = false;
  {
    std::unique_lock<std::mutex> lk(s_io_mutex);
    s_io_req = line;
    uint64_t seq = ++s_io_req_seq;
    // Setting the state back to 1 also discards a late reply to an earlier request that was
    // published after its client had given up.
    s_io_state = 1;
    s_io_req_cv.notify_all();
    int waited = 0;
    const int limit = s_reply_timeout_ms.load();
    // The sequence test is needed beside the state test: a reply counts only if it carries this
    // request's number. debug_server_shutdown clears s_io_running and notifies, which ends the
    // wait early.
    while (s_io_running.load() && !(s_io_state == 2 && s_io_reply_seq == seq) && waited < limit) {
      int step = limit - waited < 1000 ? limit - waited : 1000;
      // Only waits that time out count towards the limit; a wakeup adds nothing. A limit of 2500
      // ms is used up in steps of 1000, 1000 and 500.
      if (s_io_resp_cv.wait_for(lk, std::chrono::milliseconds(step)) == std::cv_status::timeout) waited += step;
    }
    if (s_io_state == 2 && s_io_reply_seq == seq) {
      // Swapping takes the text without copying it, and the idle state then shows that the reply
      // has been collected. The send follows outside this lock.
      reply.swap(s_resp_ready);
      s_io_state = 0;
      ready = true;
    }
  }
  if (ready) {
    send_text(fd, reply.data(), reply.size());
    std::lock_guard<std::mutex> lk(s_io_mutex);
    // s_io_reply_seq still names this request: a new reply needs a new posted request, and this
    // thread is the one that posts them. The notification releases debug_server_flush_reply.
    s_io_sent_seq = s_io_reply_seq;
    s_io_sent_cv.notify_all();
  } else {
    send_text(fd, kBusy, std::strlen(kBusy));
  }
}

// A connection that has not yet delivered a whole line. since_ms is the time of acceptance and is
// not renewed by partial data, so sending slowly does not extend the limit.
struct Pending {
  int fd;
  std::string buf;
  uint64_t since_ms;
};

void close_pending(Pending& p) {
  plat_socket_shutdown_send(p.fd);
  plat_socket_close(p.fd);
  // Marks the entry as closed so that the remaining passes of this round skip it; the erase at the
  // end of the round removes it.
  p.fd = -1;
}

// A connection from another user's socket (or one already closed, whose
// owner cannot be told): one error line to it, one to the log, closed.
void refuse_peer(int fd, long owner) {
  // The socket must not block here, or a refused peer that does not read could hold up the I/O
  // thread.
  plat_socket_set_blocking(fd, 0);
  send_error_line(fd, 0, "connection from another user refused");
  plat_socket_shutdown_send(fd);
  plat_socket_close(fd);
  if (owner >= 0)
    std::fprintf(stderr, "tolvane: debug server refused a connection from user %ld\n", owner);
  else
    std::fprintf(stderr, "tolvane: debug server refused a connection whose user it cannot tell\n");
}

void io_thread_main(void*) {
  std::vector<Pending> conns;
  std::vector<int> fds;
  std::vector<int> ready;
  while (s_io_running.load()) {
    fds.clear();
    // Always accepting: a full table makes room by closing the connection
    // that has waited longest without a request line, so idle connections
    // cannot keep a client with a request out.
    fds.push_back(s_listen);
    // The listening socket takes slot 0, so connection i is at index i + 1 in both fds and ready.
    for (const Pending& p : conns) fds.push_back(p.fd);
    ready.assign(fds.size(), 0);
    int n = plat_socket_wait_readable(fds.data(), int(fds.size()), 200, ready.data());
    if (!s_io_running.load()) break;
    if (n < 0) {
      // A failing wait can return at once, so the pause keeps the loop from spinning.
      plat_sleep_us(5000);
      continue;
    }
    if (ready[0]) {
      int fd;
      while ((fd = plat_socket_accept(s_listen)) >= 0) {
        // Loopback reaches every local user: only this program's may ask.
        long owner = -1;
        if (!plat_socket_peer_is_own_user(fd, &owner)) {
          refuse_peer(fd, owner);
          continue;
        }
        plat_socket_set_blocking(fd, 0);
        // Closed ones stay in the table (as fd -1) until the end of the
        // round, so the readiness flags keep lining up with it.
        Pending* oldest = nullptr;
        int open = 0;
        for (Pending& p : conns) {
          if (p.fd < 0) continue;
          open++;
          if (!oldest || p.since_ms < oldest->since_ms) oldest = &p;
        }
        // With 16 connections open, a seventeenth closes the oldest and takes its place. oldest
        // cannot be null here, because open counts the same live entries it was chosen from.
        if (open >= kMaxPending) {
          send_error_line(oldest->fd, 0, "closed without a request line: too many connections waiting");
          close_pending(*oldest);
        }
        conns.push_back(Pending{fd, std::string(), now_ms()});
      }
    }
    for (size_t i = 0; i < conns.size(); ++i) {
      Pending& p = conns[i];
      // Connections accepted in this round have no flag yet, as ready was sized before the accept;
      // they are read in the next round.
      if (i + 1 >= ready.size() || !ready[i + 1] || p.fd < 0) continue;
      char buf[kMaxRequest + 1];
      // The size is at least 1, because a buffer that exceeded kMaxRequest without a line feed was
      // closed in an earlier round. At most 8191 bytes and their line feed fit.
      long r = plat_socket_recv(p.fd, buf, kMaxRequest + 1 - p.buf.size());
      // This result leaves the connection open to be tried again, unlike zero and the other
      // negative results.
      if (r == -2) continue;
      if (r <= 0) {
        // Closed or failed before a whole line arrived: nothing to answer.
        close_pending(p);
        continue;
      }
      p.buf.append(buf, size_t(r));
    }
    // This pass covers connections without new data as well; otherwise a silent one would never
    // reach its time limit.
    for (Pending& p : conns) {
      if (p.fd < 0) continue;
      size_t nl = p.buf.find('\n');
      if (nl != std::string::npos && nl <= kMaxRequest) {
        std::string line = p.buf.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The request is later handled as a C string, so a NUL byte would silently cut off
        // everything after it.
        if (line.find('\0') != std::string::npos) {
          send_error_line(p.fd, 0, "request holds a NUL byte");
        } else if (!line.empty()) {
          // Blocks until the reply is sent or the time limit passes, so requests from other
          // connections are served one after another.
          serve_line(p.fd, line);
        }
        // A connection carries one request: anything after the first line feed is dropped with the
        // buffer, and an empty line closes without an answer.
        close_pending(p);
      } else if (p.buf.size() > kMaxRequest) {
        send_error_line(p.fd, 0, "request line too long (at most 8191 bytes before the line feed)");
        close_pending(p);
      } else if (now_ms() - p.since_ms > kIdleClientMs) {
        send_error_line(p.fd, 0, "no request line within 5 s");
        close_pending(p);
      }
    }
    std::erase_if(conns, [](const Pending& p) { return p.fd < 0; });
  }
  for (Pending& p : conns) plat_socket_close(p.fd);
}

// ---- emulation-thread state ----------------------------------------------------------------

void reset_counters();

}  // namespace

// ---- shared state -----------------------------------------------------------------------------
FrameRecord* s_frame_history = nullptr;
// One past the newest frame the history covers, not the number of records held. debug_frame_get
// uses it to tell which frames can still be in the ring.
uint64_t s_history_count = 0;
uint32_t s_snapshot_addrs[4];
uint32_t s_snapshot_active[4];
// The one frame whose reads are recorded; a negative value turns recording off.
int64_t s_rec_frame = -1;
RecEntry* s_rec_buf = nullptr;
uint32_t s_rec_count = 0;
uint32_t s_rec_overflow = 0;
uint64_t s_unknown_seq = 0;
int s_unknown_unique_count = 0;
Watchpoint s_watchpoints[8];
DirtyBreak s_dirty_break;

UnknownUnique s_unknown_unique[kUnknownUnique];

namespace {

DebugUnknownDispatch s_unknown_ring[kUnknownRing];
// A half-open range, lo included and hi not. Equal bounds mean that no window is set.
uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;
int s_fmv_quiet = 0;

// Runs after read_environment during a start, so it must leave s_rec_frame and the read window
// alone or the settings from the environment would be lost.
void reset_counters() {
  s_history_count = s_frame_count;
  s_rec_count = 0;
  s_rec_overflow = 0;
  std::memset(s_watchpoints, 0, sizeof s_watchpoints);
  std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

// Accepts the text only if the number uses all of it, in decimal, octal or 0x form: "0x20" gives
// 32, while "32k" and an overflowing value fail and leave out unchanged.
bool parse_u64(const char* text, uint64_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || end == text || *end) return false;
  *out = v;
  return true;
}

void read_environment() {
  debug_hooks_read_environment();
  if (const char* v = std::getenv("PSX_RECORD_FRAME")) {
    uint64_t f;
    if (parse_u64(v, &f)) {
      s_rec_frame = int64_t(f);
      s_rec_count = 0;
      s_rec_overflow = 0;
    }
  }
  if (const char* v = std::getenv("PSX_READ_WATCH")) {
    // Works on a copy because the comma is overwritten to split the text, and the string returned
    // by getenv must not be modified.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", v);
    char* comma = std::strchr(buf, ',');
    if (comma) {
      *comma = 0;
      uint64_t lo, hi;
      // "0x1000,0x2000" watches 0x1000 up to but not including 0x2000. Reversed, equal or over
      // 32-bit bounds are ignored and leave the window as it was.
      if (parse_u64(buf, &lo) && parse_u64(comma + 1, &hi) && lo < hi && hi <= 0xFFFFFFFFull) {
        s_rwatch_lo = uint32_t(lo);
        s_rwatch_hi = uint32_t(hi);
        g_ram_read_watch_active = 1;
      }
    }
  }
}

// Each ring here is allocated only when its pointer is null, and debug_server_shutdown does not
// free them, so a restart reuses them with their contents. After a failure, the ones already made
// stay for the next attempt.
bool allocate_rings() {
  try {
    if (!s_frame_history) s_frame_history = new FrameRecord[kFrameRingSize]();
    if (!s_rec_buf) s_rec_buf = new RecEntry[kRecCapacity]();
    if (!s_bioscall_ring) s_bioscall_ring = new BioscallEntry[kBioscallRing]();
    if (!s_bioscall_unique) s_bioscall_unique = new BioscallUnique[kBioscallUnique]();
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The devices' trace rings that only debug commands read: a process
  // without the server never carries them.
  if (!spu_event_ring_allocate() || !sio_trace_allocate() || !audio_trace_allocate() || !ws_census_allocate() ||
      !event_ring_allocate())
    return false;
  return kernel_trace_allocate();
}

}  // namespace

DebugHostHooks g_debug_host_hooks;

// Keeps the pointer rather than a copy, so the table must outlive the server. Adding the same
// table again succeeds without using another slot; false means a null table or that all 16 slots
// are taken.
bool debug_server_add_commands(const DebugCommand* table) {
  if (!table) return false;
  for (int i = 0; i < s_added_count; ++i)
    if (s_added_tables[i] == table) return true;
  if (s_added_count >= kAddedTablesMax) return false;
  s_added_tables[s_added_count++] = table;
  return true;
}

// ---- start, stop, policy -----------------------------------------------------------------------

int debug_server_request(int on) {
  s_requested = on ? 1 : 0;
  return s_requested;
}

// PSX_DEBUG_SERVER set to exactly "0" or "1" overrides the program's request; any other value
// leaves the decision to s_requested.
int debug_server_requested() {
  const char* v = std::getenv("PSX_DEBUG_SERVER");
  if (v && std::strcmp(v, "0") == 0) return 0;
  if (v && std::strcmp(v, "1") == 0) return 1;
  return s_requested;
}

void debug_server_apply_request(int port) {
  if (debug_server_requested()) {
    if (!s_started.load()) debug_server_init(port);
  } else if (s_started.load()) {
    debug_server_shutdown();
  }
}

void debug_server_init(int port) {
  if (s_started.load()) return;
  // A port of zero or less keeps the current one: 4370 at first, later the last port given.
  if (port > 0) s_port = port;
  read_environment();
  int err = 0;
  const char* step = "";
  int fd = plat_socket_listen_loopback(s_port, 16, &err, &step);
  if (fd < 0) {
    s_listen_err = err;
    if (std::strcmp(step, "socket") == 0)
      std::printf("tolvane: debug server socket() FAILED\n");
    else if (std::strcmp(step, "reuse") == 0)
      std::printf("tolvane: debug server exclusive socket option FAILED (%d)\n", err);
    else if (std::strcmp(step, "bind") == 0 || std::strcmp(step, "listen") == 0)
      std::printf("tolvane: debug server bind(%d) FAILED\n", s_port);
    std::fflush(stdout);
    return;
  }
  s_listen = fd;
  s_listen_err = 0;
  std::printf("tolvane: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  std::fflush(stdout);
  debug_output_dir_default();
  if (!allocate_rings() || !debug_hooks_start()) {
    // Shutdown also undoes a partial start: with no thread yet it skips the join, closes the
    // socket and leaves s_started at 0.
    debug_server_shutdown();
    return;
  }
  reset_counters();
  {
    std::lock_guard<std::mutex> lk(s_io_mutex);
    s_io_state = 0;
    // Marks whatever was posted before a restart as taken, so an old request cannot run in the new
    // session.
    s_io_taken_seq = s_io_req_seq;
    s_resp_ready.clear();
  }
  try {
    s_resp_buf.reserve(kReplyStart);
  } catch (const std::bad_alloc&) {
  }
  s_io_running = 1;
  s_io_thread = plat_thread_start(io_thread_main, nullptr, "psx-dbg-io");
  if (!s_io_thread) {
    debug_server_shutdown();
    return;
  }
  s_started = 1;
}

void debug_server_shutdown() {
  s_io_running = 0;
  {
    // The lock is released before the join below. The I/O thread may need the mutex to finish
    // serve_line, so holding it across the join would deadlock.
    std::lock_guard<std::mutex> lk(s_io_mutex);
    s_io_resp_cv.notify_all();
    s_io_sent_cv.notify_all();
  }
  // The thread waits on and accepts from s_listen, so it must have ended before the socket is
  // closed.
  if (s_io_thread) plat_thread_join(s_io_thread);
  s_io_thread = nullptr;
  plat_socket_close(s_listen);
  s_listen = -1;
  fntrace_hooks_refresh();
  std::lock_guard<std::mutex> lk(s_io_mutex);
  s_io_state = 0;
  s_resp_ready.clear();
  s_started = 0;
}

void debug_server_get_status(int* listening, int* port, int* error) {
  if (listening) *listening = s_listen >= 0;
  if (port) *port = s_port;
  if (error) *error = s_listen_err;
}

int debug_server_is_connected() { return 0; }

void debug_server_set_cpu(CPUState* cpu) {
  // Null is allowed and makes the guest register readers return 0. The profile and kernel trace
  // hooks are installed once there is a CPU.
  debug_cpu_ptr = cpu;
  if (!cpu) return;
  guest_cycle_profile_install();
  kernel_trace_install();
}
// Register 31 is the MIPS return address and register 29 the stack pointer.
uint32_t debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0; }
uint32_t debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->r[29] : 0; }

void debug_server_set_reply_timeout_ms(int ms) { s_reply_timeout_ms = ms > 0 ? ms : 30000; }

uint64_t debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(); }
uint64_t debug_server_get_tcp_drops() { return 0; }

// ---- dispatch on the emulation thread -----------------------------------------------------------

void debug_server_poll() {
  if (!s_started.load() || s_in_command) return;
  char req[kMaxRequest + 1];
  uint64_t seq;
  {
    std::lock_guard<std::mutex> lk(s_io_mutex);
    // The state stays 1 while a command runs, so the sequence comparison is what keeps a request
    // from being taken twice.
    if (s_io_state != 1 || s_io_taken_seq == s_io_req_seq) return;
    // The copy lets the command run without the mutex, so the I/O thread can time out and even
    // post a newer request meanwhile. A line of the full 8191 bytes still fits with its NUL.
    std::snprintf(req, sizeof req, "%s", s_io_req.c_str());
    seq = s_io_req_seq;
    s_io_taken_seq = seq;
  }
  s_running_seq = seq;
  s_resp_buf.clear();
  s_in_command = 1;
  if (req[0]) {
    std::string cmd;
    int id = 0;
    const char* error = nullptr;
    if (!request_command(req, &cmd, &id, &error)) {
      debug_reply_error(id, error);
    } else if (DebugCommandFn fn = find_command(cmd)) {
      ls_suppress_begin();
      fn(id, req);
      ls_suppress_end();
    } else if (debug_command_unbuilt(cmd.c_str())) {
      char message[128];
      // A name holds at most 63 characters and the fixed text 31, so the message fits in 128
      // bytes.
      std::snprintf(message, sizeof message, "%s is not available in this build", cmd.c_str());
      debug_reply_error(id, message);
    } else {
      debug_reply_error(id, "unknown command");
    }
  }
  s_in_command = 0;
  std::lock_guard<std::mutex> lk(s_io_mutex);
  // Publish only when the I/O thread still waits for this very request.
  if (s_io_state == 1 && s_io_req_seq == seq) {
    s_resp_ready.swap(s_resp_buf);
    s_io_reply_seq = seq;
    s_io_state = 2;
    s_io_resp_cv.notify_all();
  }
}

// Sends the reply collected so far while the command is still running, then waits up to 3 seconds
// for the I/O thread to report it sent. Only one reply goes out per request, so text the command
// writes after this is dropped.
void debug_server_flush_reply() {
  if (!s_in_command) return;
  std::unique_lock<std::mutex> lk(s_io_mutex);
  const uint64_t seq = s_running_seq;
  if (!(s_io_state == 1 && s_io_req_seq == seq)) return;
  s_resp_ready.swap(s_resp_buf);
  s_resp_buf.clear();
  s_io_reply_seq = seq;
  s_io_state = 2;
  s_io_resp_cv.notify_all();
  // The wait releases the mutex, which the I/O thread needs to collect the reply and to record it
  // as sent.
  s_io_sent_cv.wait_for(lk, std::chrono::seconds(3), [&] { return s_io_sent_seq == seq || !s_io_running.load(); });
}

// ---- reply writers ---------------------------------------------------------------------------

void debug_server_send_line(const char* text) {
  if (!s_in_command || !text) return;
  size_t n = std::strlen(text);
  // A line that would take the reply past 64 MiB is dropped whole, never cut; the line feed counts
  // towards the limit.
  if (s_resp_buf.size() + n + 1 > kReplyLimit) return;
  try {
    if (s_resp_buf.capacity() < s_resp_buf.size() + n + 1) {
      // Doubling keeps the number of reallocations low for long replies: with 65536 bytes reserved
      // and 100000 needed, 131072 are reserved. The result is capped at kReplyLimit, which the
      // check above has shown to be enough.
      size_t cap = s_resp_buf.capacity() < kReplyStart ? kReplyStart : s_resp_buf.capacity();
      while (cap < s_resp_buf.size() + n + 1) cap *= 2;
      s_resp_buf.reserve(cap > kReplyLimit ? kReplyLimit : cap);
    }
    s_resp_buf.append(text, n);
    s_resp_buf.push_back('\n');
  } catch (const std::bad_alloc&) {
  }
}

void debug_server_send_fmt(const char* format, ...) {
  // Static to keep 64 KiB off the stack. It is shared by all calls, so this function must stay on
  // one thread, and arguments must not point into it.
  static char work[65536];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(work, sizeof work, format, ap);
  va_end(ap);
  if (n < 0) return;
  // n leaves out the NUL, so text of exactly 65536 characters already takes the larger buffer.
  if (size_t(n) < sizeof work) {
    debug_server_send_line(work);
    return;
  }
  std::string big;
  try {
    big.resize(size_t(n) + 1);
  } catch (const std::bad_alloc&) {
    return;
  }
  // The first vsnprintf used up the argument list, so it has to be started again for the second
  // pass.
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  debug_server_send_line(big.c_str());
}

// Writes a JSON array of hex strings at *pos and moves *pos to its end. The position must not lie
// beyond size, since size - p is unsigned; when space runs out, the array ends early with fewer
// words.
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, int count) {
  size_t p = *pos;
  auto put = [&](const char* s) {
    size_t n = std::strlen(s);
    // A piece that does not fit is skipped whole, so a word is never half written.
    if (p + n < size) {
      std::memcpy(buf + p, s, n);
      p += n;
      buf[p] = 0;
    }
  };
  put("[");
  for (int i = 0; i < count; ++i) {
    // An item takes at most 13 characters: comma, two quotes and ten for the number. The margin of
    // 16 therefore leaves room for the closing bracket and the NUL.
    if (size - p < 16) break;
    char item[16];
    std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", words[i]);
    put(item);
  }
  if (p + 1 < size) {
    buf[p++] = ']';
    buf[p] = 0;
  } else if (size > 0) {
    // With size 1, size - 2 wraps to a huge value, so index 0 is used and the NUL then overwrites
    // the bracket, leaving an empty string.
    buf[size - 2 < size ? size - 2 : 0] = ']';
    buf[size - 1] = 0;
    p = size - 1;
  }
  *pos = p;
}

void debug_reply_error(int id, const char* message) {
  char esc[512];
  json_escape_string(esc, sizeof esc, message);
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, esc);
}

// ---- request readers ---------------------------------------------------------------------------

int json_get_int(const char* request, const char* key, int def) {
  const nlohmann::json* v = field(request, key);
  return v ? int_of(*v, def) : def;
}

const char* json_get_str(const char* request, const char* key, char* out, size_t size) {
  const nlohmann::json* v = field(request, key);
  if (!v || !out || size == 0) return nullptr;
  std::string text;
  if (v->is_string())
    text = v->get_ref<const std::string&>();
  else if (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0)) {
    // Non-negative numbers become hex text with a prefix so that the readers below agree: JSON 16
    // gives "0x10", which is 16 to the base 16, base 0 and float readers alike.
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v->get<uint64_t>());
    text = b;
  } else
    text = v->dump();
  // Text longer than the buffer is cut to size - 1 characters, and the caller still gets out, not
  // null.
  std::snprintf(out, size, "%s", text.c_str());
  return out;
}

bool debug_has_field(const char* request, const char* key) { return field(request, key) != nullptr; }

// A missing field, trailing characters and overflow all give def, so a caller that must tell them
// apart has to test debug_has_field as well. The string "10" is ten here but sixteen to
// debug_read_addr.
uint64_t debug_field_u64(const char* req, const char* key, uint64_t def) {
  char buf[32];
  if (!json_get_str(req, key, buf, sizeof buf)) return def;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(buf, &end, 0);
  if (end == buf || *end || errno) return def;
  return v;
}

// Returns 0 for a missing field, 1 for a stored value and -1 for a bad one, so a caller can use a
// default without accepting bad input. out is written only with 1.
int debug_field_float(const char* req, const char* key, float* out) {
  char buf[64];
  if (!json_get_str(req, key, buf, sizeof buf)) return 0;
  char* end = nullptr;
  const double v = std::strtod(buf, &end);
  // The range is checked as a double, because converting a value outside float's range is
  // undefined: "1e39" gives -1.
  if (end == buf || *end || !std::isfinite(v) || std::fabs(v) > FLT_MAX) return -1;
  *out = float(v);
  return 1;
}

void debug_appendf(std::string& out, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the full length even when it cut the text, so the append is limited to the
  // 1023 characters in buf. Longer pieces must be added in parts.
  if (n > 0) out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

void debug_reply_oom(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id); }

bool debug_reserve(std::string& out, size_t bytes) {
  try {
    out.reserve(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Opens the reply object and its entries array; the caller appends the entries and closes both. On
// false the out-of-memory reply has already been sent, so the caller just returns.
bool debug_ring_reply_begin(std::string& out, int id, uint64_t total, uint32_t size, size_t bytes) {
  if (!debug_reserve(out, bytes)) {
    debug_reply_oom(id);
    return false;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                (unsigned long long)total, (unsigned long long)debug_ring_oldest(total, size));
  return true;
}

// Strings are read as hex with or without 0x, so "80010000" and "0x80010000" are the same address.
// A value over 32 bits fails and leaves out unchanged.
bool debug_read_addr(const char* request, const char* key, uint32_t* out) {
  char buf[32];
  if (!json_get_str(request, key, buf, sizeof buf)) return false;
  const char* p = buf;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(p, &end, 16);
  if (end == p || *end || errno || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

// ---- frame recorder and hooks ------------------------------------------------------------------

const FrameRecord* debug_frame_get(uint64_t f) {
  if (!s_frame_history || f >= s_history_count) return nullptr;
  // The ring keeps the last kFrameRingSize frames; once the count is 10 past that size, frames 0
  // to 9 have been overwritten.
  if (s_history_count > kFrameRingSize && f < s_history_count - kFrameRingSize) return nullptr;
  const FrameRecord& r = s_frame_history[f % kFrameRingSize];
  // The stored number is compared because frames can pass without a record, during quiet playback
  // or with no CPU set, which leaves an older frame in the slot.
  return r.frame == uint32_t(f) ? &r : nullptr;
}

void debug_server_record_frame() {
  const uint64_t frame = s_frame_count;
  if (s_fmv_quiet) {
    s_history_count = frame + 1;
    return;
  }
  if (!s_frame_history || !debug_cpu_ptr) {
    // The frame number advances even when nothing can be recorded, as other records are stamped
    // with it.
    s_frame_count = frame + 1;
    s_history_count = frame + 1;
    return;
  }
  FrameRecord& r = s_frame_history[frame % kFrameRingSize];
  // Clears what the previous frame in this slot left behind, including snapshot bytes of slots
  // that are now inactive.
  std::memset(&r, 0, sizeof r);
  r.frame = uint32_t(frame);
  r.verify = -1;
  r.diff_count = 0;
  const CPUState* c = debug_cpu_ptr;
  std::memcpy(r.gpr, c->r, sizeof r.gpr);
  r.hi = c->hi;
  r.lo = c->lo;
  r.cop0_sr = c->cop0[kCop0Sr];
  r.cop0_cause = c->cop0[kCop0Cause];
  r.cop0_epc = c->cop0[kCop0Epc];
  r.i_stat = psx_irq_stat();
  r.i_mask = psx_irq_mask();
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  r.disp_x = uint16_t(d.x);
  r.disp_y = uint16_t(d.y);
  r.disp_w = uint16_t(d.width);
  r.disp_h = uint16_t(d.height);
  r.disp_disabled = uint16_t(d.display_disabled ? 1 : 0);
  r.pad_buttons = sio_get_pad_buttons();
  r.sio_stat = sio_peek_stat();
  r.sio_ctrl = sio_peek_ctrl();
  r.dispatch_count = 0;
  r.total_dispatches = frame;
  std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
  for (int s = 0; s < 4; ++s) {
    r.snapshot_addr[s] = s_snapshot_addrs[s];
    // Address 0 counts as unset, even when the slot is marked active.
    if (!s_snapshot_active[s] || !s_snapshot_addrs[s]) continue;
    for (uint32_t i = 0; i < 128; ++i) r.snapshot_bytes[s][i] = uint8_t(psx_read_byte(s_snapshot_addrs[s] + i));
  }
  // Runs before the counter advances, so the hooks still see s_frame_count equal to the frame they
  // are given.
  debug_hooks_record_frame(frame);
  s_frame_count = frame + 1;
  s_history_count = frame + 1;
}

// Watch events go to a client that stays connected, which this design never
// has; the watch command says so instead of arming a slot.
void debug_server_check_watchpoints() {}

void debug_server_set_fmv_quiet(int on) {
  static int allowed = -1;
  // The environment is read on the first call and the answer kept, so later changes to the
  // variable have no effect.
  if (allowed < 0) {
    const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
    allowed = !(v && v[0] == '0');
  }
  s_fmv_quiet = (on && allowed) ? 1 : 0;
}

int debug_server_fmv_quiet() { return s_fmv_quiet; }

bool debug_read_window_active() { return s_rwatch_lo < s_rwatch_hi; }

void debug_server_trace_ram_read_watch(uint32_t addr, uint32_t value, int size) {
  // The memory trace gets reads of every size and has to come first; the filters below apply only
  // to the frame recorder.
  mem_trace_note_ram_read(addr, value, size);
  if (size != 4 || s_fmv_quiet || !s_rec_buf) return;
  if (addr < s_rwatch_lo || addr >= s_rwatch_hi) return;
  if (s_rec_frame < 0 || uint64_t(s_rec_frame) != s_frame_count) return;
  if (s_rec_count >= kRecCapacity) {
    // A full buffer keeps the earliest reads and counts the rest, so a reader can tell that the
    // record is incomplete.
    ++s_rec_overflow;
    return;
  }
  RecEntry& e = s_rec_buf[s_rec_count++];
  e.kind = 4;
  e.addr = addr;
  e.val = value;
  e.pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
  e.ra = debug_guest_ra();
  e.cycle = psx_get_cycle_count();
}

void psx_unknown_dispatch_record(uint32_t target, uint32_t from, uint32_t ra, uint32_t a0, uint32_t a1) {
  DebugUnknownDispatch& e = s_unknown_ring[s_unknown_seq % kUnknownRing];
  // The sequence number grows past the ring size, and its remainder selects the slot;
  // crash_trace_unknown_get relies on this to find an entry again.
  e.seq = s_unknown_seq++;
  e.target = target;
  e.from = from;
  e.ra = ra;
  e.a0 = a0;
  e.a1 = a1;
  e.frame = uint32_t(s_frame_count);
  debug_unknown_unique_count(from);
}

// The unique table counts physical addresses, which its summary lists.
void debug_unknown_unique_count(uint32_t phys) {
  // Dropping the two low bits gives neighbouring instruction words neighbouring slots: 0x1000 and
  // 0x1004 start from 0x400 and 0x401 before masking. The mask works only while kUnknownUnique is
  // a power of two.
  uint32_t slot = (phys >> 2) & (kUnknownUnique - 1);
  for (uint32_t i = 0; i < kUnknownUnique; ++i, slot = (slot + 1) % kUnknownUnique) {
    UnknownUnique& u = s_unknown_unique[slot];
    if (u.count && u.phys == phys) {
      ++u.count;
      return;
    }
    // A zero count marks a free slot, so address 0 can be a key. Slots are never freed here, so
    // reaching a free one proves the address is new; when the table is full, new addresses go
    // uncounted.
    if (!u.count) {
      u.phys = phys;
      u.count = 1;
      ++s_unknown_unique_count;
      return;
    }
  }
}

const DebugUnknownDispatch* crash_trace_unknown_get(uint32_t index) {
  // index is a sequence number, not a ring position. The first test rejects entries not yet
  // written, the second those already overwritten.
  if (index >= s_unknown_seq || s_unknown_seq - index > kUnknownRing) return nullptr;
  return &s_unknown_ring[index % kUnknownRing];
}

uint64_t crash_trace_unknown_seq_get() { return s_unknown_seq; }

void psx_bioscall_record(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5,
                         uint32_t w6, uint32_t w7) {
  // The rings exist only after a server start, so calls made without one are not recorded.
  if (!s_bioscall_ring || !s_bioscall_unique) return;
  BioscallEntry& e = s_bioscall_ring[s_bioscall_seq++ % kBioscallRing];
  const uint32_t w[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
  std::memcpy(e.w, w, sizeof w);
  e.func = g_debug_current_func_addr;
  e.frame = uint32_t(s_frame_count);
  e.in_exc = uint8_t(psx_get_in_exception() ? 1 : 0);
  // Mixes both key words to choose the first slot, then probes forward with wraparound. Two calls
  // count as the same only if w0 and w1 both match; the other six words are kept in the ring
  // alone.
  uint32_t slot = ((w1 * 0x9E3779B1u) ^ (w0 / 4)) % kBioscallUnique;
  for (uint32_t i = 0; i < kBioscallUnique; ++i, slot = (slot + 1) % kBioscallUnique) {
    BioscallUnique& u = s_bioscall_unique[slot];
    if (u.count && u.k0 == w0 && u.k1 == w1) {
      ++u.count;
      return;
    }
    if (!u.count) {
      u.k0 = w0;
      u.k1 = w1;
      u.count = 1;
      ++s_bioscall_unique_count;
      return;
    }
  }
}

// Reads ranges written as "lo,hi;lo,hi" and returns how many there are: 0 for null or blank text,
// -1 for bad text, -2 for more than max. On a negative result, out may already hold the ranges
// before the error.
int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int max) {
  if (!text) return 0;
  int n = 0;
  const char* p = text;
  auto blanks = [&] {
    while (*p == ' ' || *p == '\t') ++p;
  };
  auto number = [&](uint32_t* v) {
    blanks();
    // strtoull would accept a sign and wrap a negative number to a large one, so signs are refused
    // first.
    if (*p == '-' || *p == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long x = std::strtoull(p, &end, 0);
    if (end == p || errno || x > 0xFFFFFFFFull) return false;
    p = end;
    *v = uint32_t(x) & 0x1FFFFFFFu;
    return true;
  };
  blanks();
  if (!*p) return 0;
  while (*p) {
    uint32_t lo, hi;
    if (!number(&lo)) return -1;
    blanks();
    if (*p != ',') return -1;
    ++p;
    if (!number(&hi)) return -1;
    // Compared after masking to 29 bits: "0x80010000,0x80020000" becomes 0x10000 to 0x20000, while
    // "0x1FFFFFFF,0x20000000" fails because its end becomes 0.
    if (!(lo < hi)) return -1;
    if (n >= max) return -2;
    out[n++] = DebugTraceRange{lo, hi};
    blanks();
    if (*p == ';') {
      // A semicolon may also end the text, since the loop stops if nothing follows it.
      ++p;
      blanks();
    } else if (*p) {
      return -1;
    }
  }
  return n;
}

// ---- freeze-dump emitters ---------------------------------------------------------------------

void debug_server_freeze_dump_frame_history_json(FILE* f, int n) {
  if (!f) return;
  std::fputc('[', f);
  uint64_t count = s_history_count;
  uint64_t held = count < kFrameRingSize ? count : kFrameRingSize;
  // Limited to the frames the ring can hold, which also keeps count - take from going below zero.
  // An n of zero or less writes an empty array.
  uint64_t take = n > 0 ? (uint64_t(n) < held ? uint64_t(n) : held) : 0;
  bool first = true;
  for (uint64_t fr = count - take; s_frame_history && fr < count; ++fr) {
    const FrameRecord* r = debug_frame_get(fr);
    // Frames without a record are left out, so the array can hold fewer than n entries; first
    // therefore tracks what was written, not the loop position.
    if (!r) continue;
    std::fprintf(f,
                 "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                 "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                 "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                 "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                 first ? "" : ",", r->frame, r->verify, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat, r->i_mask,
                 r->pad_buttons, r->sio_stat, r->sio_ctrl, r->dispatch_count, (unsigned long long)r->total_dispatches,
                 r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->last_func);
    first = false;
  }
  std::fputc(']', f);
}

// The machine core reaches the server only through the hooks it owns.
static void crash_report(const char* reason) { psx_crash_trace_dump(reason, nullptr); }
static void safe_point_poll(CPUState*, uint32_t) { debug_server_poll(); }
// The variable exists so that its initialiser runs during static initialisation, installing the
// hooks without a call from the program.
static const bool s_core_hooks_installed = [] {
  // The hooks are matched by position, so this list must keep the order in which PsxTraceHooks
  // declares its members.
  g_psx_trace_hooks = PsxTraceHooks{device_trace_note,
                                    event_ring_record,
                                    event_ring_record_aux,
                                    debug_server_trace_ram_read_watch,
                                    debug_server_log_restore_event,
                                    debug_server_log_thread_event,
                                    starvation_watchdog_check,
                                    starvation_ring_pc_sample,
                                    psx_fatal_halt,
                                    fntrace_record,
                                    gpu_timeline_note,
                                    parity_trace_is_armed,
                                    parity_trace_record,
                                    crash_trace_dispatch_seq_get,
                                    crash_trace_dispatch_ring_get,
                                    psx_unknown_dispatch_record,
                                    crash_report,
                                    fntrace_game_started_check,
                                    fntrace_interp_call,
                                    fntrace_interp_return,
                                    fntrace_interp_jump,
                                    fntrace_hooks_refresh,
                                    debug_server_dirty_break_maybe_pause,
                                    host_clock_us,
                                    host_span_end,
                                    debug_server_log_probe,
                                    fntrace_restore_game_started};
  // The poll is reached from the serial port code as well as from safe points. Until a server has
  // started, it returns at its first test.
  sio_set_debug_poll_hook(debug_server_poll);
  sio_set_write_log_hook(debug_server_log_sio_write);
  psx_safe_point_register(kSafePointDebug, safe_point_poll);
  return true;
}();
