// The lobby client's connection (see lobby_client.h).
//
// Connection states: idle -> connecting (worker running) -> reported (the
// worker set g_connect_worker_done) -> connected (socket held, waiting for
// the 101 answer) -> upgraded (frames flow) -> idle again through
// psx_lobby_disconnect (explicit, server close, receive error, refused
// answer or frame). Each connect attempt has its own generation number; the
// worker gets a copy of everything it needs, so a reset of g_lc while it
// runs cannot race it.
#include "net/lobby/lobby_client.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_json.h"
#include "net/lobby/lobby_latency.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/lobby_signal.h"
#include "net/vask/vask_account.h"
#include "net/vask/vask_platform.h"
#include "net/vask/vask_ws.h"
#include "runtime/platform/platform_socket.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/platform_tls.h"

PsxLobbyClient g_lc;

namespace {

// The zero-filled record gets its "no socket" and default fields before
// main runs.
struct LobbyStateInit {
  LobbyStateInit() { lobby_client_reset_keep_identity(); }
} s_lobby_state_init;

// The lobby service this build talks to when nothing else is configured.
constexpr char kBuiltinLobbyUrl[] = "ws://lobby.kestrova.net:8765";
constexpr int kConnectTimeoutMs = 3000;       // per resolved address
constexpr int kConnectSliceMs = 50;           // how often a connect wait looks at the cancel flag
constexpr int kUpgradeSendWaitMs = 3000;
constexpr int kMaxResolvedAddresses = 16;
// A server that keeps sending would otherwise hold the pump in its receive
// loop; the rest waits for the next step.
constexpr int kMaxReceivesPerPump = 16;

// Connect-worker shared state. The worker writes fd, TLS session, result and
// generation, then sets done last (release); the pumping thread reads them
// only after seeing done (acquire).
std::atomic<int> g_connect_worker_fd{-1};
std::atomic<PlatTls*> g_connect_worker_tls{nullptr};
std::atomic<uint32_t> g_connect_worker_gen{0};
std::atomic<int> g_connect_worker_rc{-1};
std::atomic<int> g_connect_worker_done{0};
std::atomic<int> g_connect_cancel{0};
std::atomic<uint32_t> g_connect_gen{0};  // never 0 once a connect started
std::atomic<int> g_lc_tcp_connecting{0};
// The worker's reason for a refused TLS session, read after done like the rest.
char g_connect_worker_error[192];
PlatThread* g_connect_thread = nullptr;  // pumping thread only

psx_lobby_text_handler s_text_handler = nullptr;
// A delivered text, NUL-terminated (single-threaded, so one buffer serves).
char s_text[kLobbyMaxTextBytes + 1];

// What one connect attempt needs, copied for the worker, which frees it.
struct ConnectJob {
  uint32_t gen;
  char host[128];
  int port;
  char path[128];
  int secure;
  char key[kVaskWsKeyChars + 1];
};

void copy_cut(char* dst, size_t cap, const char* src, size_t max_chars) {
  size_t n = src ? std::strlen(src) : 0;
  if (n > max_chars) n = max_chars;
  if (n > cap - 1) n = cap - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

uint32_t next_generation() {
  uint32_t g = g_connect_gen.load() + 1;
  if (g == 0) g = 1;
  g_connect_gen.store(g, std::memory_order_release);
  return g;
}

vask_ws_stream lobby_stream() {
  vask_ws_stream s;
  s.socket = g_lc.socket;
  s.tls = g_lc.tls;
  return s;
}

void close_stream(int fd, PlatTls* tls) {
  plat_tls_free(&tls);
  plat_socket_close(fd);
}

// ---- connect worker ---------------------------------------------------------------------

bool worker_stale(const ConnectJob* job) {
  return g_connect_cancel.load() != 0 || g_connect_gen.load() != job->gen;
}

int tls_stop(void* user) { return worker_stale(static_cast<const ConnectJob*>(user)) ? 1 : 0; }

void worker_report(const ConnectJob* job, int fd, PlatTls* tls, int rc) {
  g_connect_worker_fd.store(fd, std::memory_order_release);
  g_connect_worker_tls.store(tls, std::memory_order_release);
  g_connect_worker_rc.store(rc, std::memory_order_release);
  g_connect_worker_gen.store(job->gen, std::memory_order_release);
  g_connect_worker_done.store(1, std::memory_order_release);
}

// The HTTP upgrade request, in one piece: 0, or -4 when it cannot be sent.
int lobby_send_ws_upgrade(const vask_ws_stream* s, const ConnectJob* job) {
  char req[512];
  int n = std::snprintf(req, sizeof req,
                        "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                        job->path[0] ? job->path : "/", job->host, job->port, job->key);
  if (n <= 0 || size_t(n) >= sizeof req) return -4;
  return vask_ws_stream_send_all(s, req, size_t(n), kUpgradeSendWaitMs) == 0 ? 0 : -4;
}

// Waits for a connect under way, in slices so a cancel is seen: 0 or -1.
int wait_socket_connected(int fd, const ConnectJob* job) {
  for (int waited = 0; waited < kConnectTimeoutMs; waited += kConnectSliceMs) {
    if (worker_stale(job)) return -1;
    int r = plat_tcp_wait_connected(fd, kConnectSliceMs);
    if (r != 1) return r;
  }
  return -1;
}

void lobby_connect_worker(void* arg) {
  ConnectJob* job = static_cast<ConnectJob*>(arg);
  PlatSockaddrIn addrs[kMaxResolvedAddresses];
  const int count = plat_tcp_resolve_ipv4(job->host, uint16_t(job->port), addrs, kMaxResolvedAddresses);
  if (count <= 0) {
    worker_report(job, -1, nullptr, -2);
    delete job;
    return;
  }
  int fd = -1;
  for (int i = 0; i < count && !g_connect_cancel.load(); i++) {
    int s = plat_tcp_socket_nonblocking();
    if (s < 0) continue;
    int r = plat_tcp_connect_start(s, &addrs[i]);
    if (r == 1) r = wait_socket_connected(s, job);
    if (r == 0) {
      fd = s;
      break;
    }
    plat_socket_close(s);
  }
  if (fd < 0) {
    worker_report(job, -1, nullptr, -3);
    delete job;
    return;
  }
  plat_socket_set_blocking(fd, 1);
  int rc = 0;
  PlatTls* tls = nullptr;
  if (worker_stale(job)) {
    rc = -1;
  } else if (job->secure) {
    tls = plat_tls_connect(fd, job->host, kLobbyHandshakeDeadlineMs, tls_stop, job, g_connect_worker_error,
                           sizeof g_connect_worker_error);
    if (!tls)
      rc = worker_stale(job)                                                ? -1
           : std::strncmp(g_connect_worker_error, "handshake timed out", 19) == 0 ? -6
                                                                            : -5;
  }
  if (rc == 0) {
    vask_ws_stream s;
    s.socket = fd;
    s.tls = tls;
    rc = lobby_send_ws_upgrade(&s, job);
    if (worker_stale(job)) rc = -1;
  }
  if (rc != 0) {
    close_stream(fd, tls);
    worker_report(job, -1, nullptr, rc);
  } else {
    worker_report(job, fd, tls, 0);
  }
  delete job;
}

// A server that took the connection and never finished its handshake: the
// connection goes and the launcher's status says why.
void no_answer() {
  std::fprintf(stderr, "psx_lobby: %s:%d did not finish the handshake in %d ms\n", g_lc.host, g_lc.port,
               kLobbyHandshakeDeadlineMs);
  std::fflush(stderr);
  psx_lobby_disconnect();
  psx_lobby_set_last_error(kLobbyNoAnswerCode);
}

// Takes the worker's report: the connection when it is this attempt's and
// succeeded, else closes whatever it holds.
void lobby_finish_connect_worker() {
  if (g_connect_thread) {
    plat_thread_join(g_connect_thread);
    g_connect_thread = nullptr;
  }
  g_lc_tcp_connecting.store(0);
  g_connect_worker_done.store(0);
  const int fd = g_connect_worker_fd.exchange(-1, std::memory_order_acquire);
  PlatTls* tls = g_connect_worker_tls.exchange(nullptr, std::memory_order_acquire);
  const int rc = g_connect_worker_rc.load(std::memory_order_acquire);
  const uint32_t gen = g_connect_worker_gen.load(std::memory_order_acquire);
  if (gen != g_connect_gen.load() || rc != 0) {
    // A refused certificate is the one failure worth a line: the player set
    // up wss:// and should learn why it does not connect.
    if (gen == g_connect_gen.load() && rc == -5) {
      std::fprintf(stderr, "psx_lobby: TLS to %s:%d refused: %s\n", g_lc.host, g_lc.port, g_connect_worker_error);
      std::fflush(stderr);
    }
    close_stream(fd, tls);
    if (gen == g_connect_gen.load() && rc == -6) no_answer();
    return;
  }
  g_lc.socket = fd;
  g_lc.tls = tls;
  plat_socket_set_blocking(fd, 0);
  plat_tcp_peer_address(fd, g_lc.peer_address, sizeof g_lc.peer_address);
  if (g_lc.peer_address[0] && std::strcmp(g_lc.peer_address, g_lc.host) != 0) {
    std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", g_lc.peer_address, g_lc.host);
    std::fflush(stderr);
  }
  g_lc.connected = 1;
  g_lc.upgraded = 0;
  g_lc.upgrade_reply_len = 0;
  // Counted from here, not per byte: a server that answers a byte at a time
  // must not hold the connection half open either.
  g_lc.upgrade_deadline_ms = vask_os_monotonic_ms() + uint64_t(kLobbyHandshakeDeadlineMs);
}

// ---- the upgrade answer -----------------------------------------------------------------

const char* find_bytes(const char* hay, size_t n, const char* needle) {
  const size_t k = std::strlen(needle);
  for (size_t i = 0; i + k <= n; i++)
    if (std::memcmp(hay + i, needle, k) == 0) return hay + i;
  return nullptr;
}

// The answer's head (up to its blank line) accepts the upgrade: a 101 status
// line and a Sec-WebSocket-Accept header equal to the key sent, as RFC 6455
// asks. Anything else, a 403 whose body mentions 101 included, refuses it.
bool upgrade_answer_accepted(const char* head, size_t n) {
  const char* eol = find_bytes(head, n, "\r\n");
  if (!eol) return false;
  // "HTTP/1.x 101" followed by a space or the end of the line.
  const size_t line = size_t(eol - head);
  if (line < 12 || std::memcmp(head, "HTTP/1.", 7) != 0 || !std::isdigit(static_cast<unsigned char>(head[7])) ||
      head[8] != ' ' || std::memcmp(head + 9, "101", 3) != 0 || (line > 12 && head[12] != ' '))
    return false;
  char expected[kVaskWsAcceptChars + 1];
  if (vask_ws_accept_key(g_lc.ws_key, expected) != 0) return false;
  static const char kName[] = "sec-websocket-accept:";
  const char* p = eol + 2;
  const char* end = head + n;
  while (p < end) {
    const char* e = find_bytes(p, size_t(end - p), "\r\n");
    if (!e) e = end;
    const size_t len = size_t(e - p);
    if (len >= sizeof kName - 1) {
      bool match = true;
      for (size_t i = 0; i + 1 < sizeof kName && match; i++)
        match = std::tolower(static_cast<unsigned char>(p[i])) == kName[i];
      if (match) {
        const char* v = p + sizeof kName - 1;
        const char* ve = e;
        while (v < ve && (*v == ' ' || *v == '\t')) v++;
        while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) ve--;
        return size_t(ve - v) == kVaskWsAcceptChars && std::memcmp(v, expected, kVaskWsAcceptChars) == 0;
      }
    }
    p = e + 2;
  }
  return false;
}

void drain_ws_pending();

void accept_upgrade_answer() {
  vask_ws_stream s = lobby_stream();
  const size_t room = kLobbyUpgradeReplyBytes - 1 - g_lc.upgrade_reply_len;
  if (room == 0) {
    psx_lobby_disconnect();
    return;
  }
  long r = vask_ws_stream_recv(&s, g_lc.upgrade_reply + g_lc.upgrade_reply_len, room);
  if (r == -2) return;
  if (r <= 0) {
    psx_lobby_disconnect();
    return;
  }
  g_lc.upgrade_reply_len += size_t(r);
  g_lc.upgrade_reply[g_lc.upgrade_reply_len] = 0;
  const char* blank = find_bytes(g_lc.upgrade_reply, g_lc.upgrade_reply_len, "\r\n\r\n");
  if (!blank) {
    // The answer's head must fit the buffer with its blank line.
    if (g_lc.upgrade_reply_len >= kLobbyUpgradeReplyBytes - 1) psx_lobby_disconnect();
    return;
  }
  const size_t head = size_t(blank - g_lc.upgrade_reply) + 4;
  if (!upgrade_answer_accepted(g_lc.upgrade_reply, head)) {
    psx_lobby_disconnect();
    return;
  }
  g_lc.upgraded = 1;
  // Frames that came in the same segment as the answer start the buffer.
  const size_t tail = g_lc.upgrade_reply_len - head;
  std::memcpy(g_lc.rx, g_lc.upgrade_reply + head, tail);
  g_lc.rx_len = tail;
  g_lc.upgrade_reply_len = 0;
  g_lc.upgrade_reply[0] = 0;
  flush_pending();
  if (g_lc.connected) drain_ws_pending();
}

// ---- frames -----------------------------------------------------------------------------

void deliver_text(const char* text, size_t len) {
  if (s_text_handler) s_text_handler(text, len);
  else handle_server_json(text);
}

// Splits every whole frame in rx. A masked frame (servers must not mask), a
// 64-bit length or a frame longer than rx can ever hold disconnects: its
// bytes cannot be skipped reliably, and the rest would be read as headers.
void drain_ws_pending() {
  size_t at = 0;
  while (g_lc.rx_len - at >= 2) {
    const uint8_t* f = g_lc.rx + at;
    const size_t have = g_lc.rx_len - at;
    const uint8_t code = f[1] & 0x7F;
    if ((f[1] & 0x80) || code == 127) {
      psx_lobby_disconnect();
      return;
    }
    size_t head = 2, len = code;
    if (code == 126) {
      if (have < 4) break;
      len = size_t(f[2]) << 8 | f[3];
      head = 4;
    }
    if (head + len > kLobbyRxBytes) {
      psx_lobby_disconnect();
      return;
    }
    if (have < head + len) break;
    const uint8_t opcode = f[0] & 0x0F;
    at += head + len;
    if (opcode == 0x1 && len <= kLobbyMaxTextBytes) {
      std::memcpy(s_text, f + head, len);
      s_text[len] = 0;
      deliver_text(s_text, len);
      if (!g_lc.connected || g_lc.socket < 0) return;
    } else if (opcode == 0x9) {
      // A ping is answered: standard servers close a client that never
      // answers. A ping over the control-frame limit is left unanswered.
      if (len <= 125) {
        vask_ws_stream s = lobby_stream();
        if (vask_ws_write_pong(&s, f + head, len) != 0) {
          psx_lobby_disconnect();
          return;
        }
      }
    } else if (opcode == 0x8) {
      psx_lobby_disconnect();
      return;
    }
    // Binary, continuation, pong and over-long text frames are dropped.
  }
  if (at) {
    std::memmove(g_lc.rx, g_lc.rx + at, g_lc.rx_len - at);
    g_lc.rx_len -= at;
  }
}

}  // namespace

// ---- public operations ------------------------------------------------------------------

int parse_ws_url(const char* url, PsxLobbyUrl* out) {
  if (!url || !out) return -1;
  *out = PsxLobbyUrl{};
  const char* p = url;
  if (std::strncmp(p, "wss://", 6) == 0) {
    out->secure = 1;
    p += 6;
  } else if (std::strncmp(p, "ws://", 5) == 0) {
    p += 5;
  }
  const char* slash = std::strchr(p, '/');
  char hostpart[192];
  copy_cut(hostpart, sizeof hostpart, p, slash ? size_t(slash - p) : std::strlen(p));
  copy_cut(out->path, sizeof out->path, slash ? slash : "/", 127);
  char* colon = std::strrchr(hostpart, ':');
  out->port = kLobbyDefaultPort;
  if (colon && !std::strchr(hostpart, ']')) {
    const char* digits = colon + 1;
    if (!*digits || std::strlen(digits) > 5) return -1;
    long port = 0;
    for (const char* d = digits; *d; d++) {
      if (*d < '0' || *d > '9') return -1;
      port = port * 10 + (*d - '0');
    }
    if (port < 1 || port > 65535) return -1;
    out->port = int(port);
    *colon = 0;
  }
  if (!hostpart[0]) return -1;
  copy_cut(out->host, sizeof out->host, hostpart, 127);
  return 0;
}

const char* psx_lobby_default_url() {
  static char url[512];
  const char* env = std::getenv("PSX_NET_LOBBY_URL");
  copy_cut(url, sizeof url, env && *env ? env : kBuiltinLobbyUrl, sizeof url - 1);
  return url;
}

int psx_lobby_connect(const char* url) {
  if ((g_lc.connected && g_lc.socket >= 0) || g_lc_tcp_connecting.load()) return 0;
  if (g_connect_thread) {
    g_connect_cancel.store(1);
    if (!g_connect_worker_done.load(std::memory_order_acquire)) {
      plat_thread_join(g_connect_thread);
      g_connect_thread = nullptr;
    }
    // The worker may have reported while it was joined: its socket is
    // collected (and closed, being stale) rather than forgotten.
    if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
  }
  lobby_latency_close_all();
  close_stream(g_lc.socket, g_lc.tls);
  lobby_client_reset_keep_identity();
  vask_os_startup();
  PsxLobbyUrl u;
  if (parse_ws_url(url ? url : psx_lobby_default_url(), &u) != 0) return -1;
  ConnectJob* job = new ConnectJob{};
  if (vask_ws_make_key(job->key) != 0) {
    delete job;
    return -3;
  }
  std::memcpy(g_lc.host, u.host, sizeof g_lc.host);
  std::memcpy(g_lc.path, u.path, sizeof g_lc.path);
  g_lc.port = u.port;
  g_lc.secure = u.secure;
  std::memcpy(g_lc.ws_key, job->key, sizeof g_lc.ws_key);
  std::memcpy(job->host, u.host, sizeof job->host);
  std::memcpy(job->path, u.path, sizeof job->path);
  job->port = u.port;
  job->secure = u.secure;

  g_connect_cancel.store(0);
  g_connect_worker_done.store(0);
  g_connect_worker_fd.store(-1);
  g_connect_worker_rc.store(-1);
  job->gen = next_generation();
  g_lc_tcp_connecting.store(1, std::memory_order_release);
  g_connect_thread = plat_thread_start(lobby_connect_worker, job, "lobby-connect");
  if (!g_connect_thread) {
    g_lc_tcp_connecting.store(0);
    delete job;
    return -3;
  }
  return 0;
}

void psx_lobby_disconnect() {
  lobby_signal_teardown();
  next_generation();
  g_connect_cancel.store(1);
  g_lc_tcp_connecting.store(0);
  lobby_automatch_clear();
  lobby_latency_close_all();
  if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
  close_stream(g_lc.socket, g_lc.tls);
  g_lc.tls = nullptr;
  lobby_client_reset_keep_identity();
}

int psx_lobby_connected() { return g_lc.connected && g_lc.socket >= 0 ? 1 : 0; }

int psx_lobby_connecting() {
  return g_lc_tcp_connecting.load() || g_connect_thread || g_connect_worker_done.load() ? 1 : 0;
}

void psx_lobby_pump() {
  lobby_latency_automatch_answer();
  lobby_signal_relay_step();
  lobby_signal_hub_step();
  if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
  if (!g_lc.connected || g_lc.socket < 0) return;
  if (!g_lc.upgraded) {
    accept_upgrade_answer();
    if (g_lc.connected && !g_lc.upgraded && vask_os_monotonic_ms() >= g_lc.upgrade_deadline_ms) no_answer();
    return;
  }
  flush_pending();
  if (!g_lc.connected) return;
  drain_ws_pending();
  for (int i = 0; i < kMaxReceivesPerPump && g_lc.connected; i++) {
    if (g_lc.rx_len >= kLobbyRxBytes) {
      psx_lobby_disconnect();
      return;
    }
    vask_ws_stream s = lobby_stream();
    long r = vask_ws_stream_recv(&s, g_lc.rx + g_lc.rx_len, kLobbyRxBytes - g_lc.rx_len);
    if (r == -2) break;
    if (r <= 0) {
      psx_lobby_disconnect();
      return;
    }
    g_lc.rx_len += size_t(r);
    drain_ws_pending();
  }
  lobby_latency_pump_tail();
}

void psx_lobby_set_last_error(const char* text) {
  copy_cut(g_lc.join.last_error, sizeof g_lc.join.last_error, text, 191);
}

int queue_send(const char* text) {
  if (!text || g_lc.send_count >= kLobbySendQueueTexts) return 0;
  const size_t n = std::strlen(text);
  if (n >= kLobbyQueueTextBytes) return 0;
  std::memcpy(g_lc.send_queue[g_lc.send_count++], text, n + 1);
  return 1;
}

int lobby_send(const char* text) {
  const int queued = queue_send(text);
  if (g_lc.upgraded) flush_pending();
  return queued;
}

void flush_pending() {
  if (!g_lc.upgraded || g_lc.socket < 0) return;
  vask_ws_stream s = lobby_stream();
  const int count = g_lc.send_count;
  g_lc.send_count = 0;
  for (int i = 0; i < count; i++) {
    // A frame not written whole leaves the stream mid-frame: nothing sent
    // after it could be read by the server, so the link is given up.
    if (vask_ws_write_text(&s, g_lc.send_queue[i], 1) != 0) {
      psx_lobby_disconnect();
      return;
    }
  }
}

void queue_hello() {
  char name[137], game[137], session[2049];
  json_escape(g_lc.display_name, name, sizeof name);
  json_escape(g_lc.game_name, game, sizeof game);
  const char* token = vask_account_session();
  char msg[2560];
  if (token && *token) {
    json_escape(token, session, sizeof session);
    std::snprintf(msg, sizeof msg, "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\",\"session\":\"%s\"}",
                  name, game, session);
    queue_send(msg);
  } else {
    std::snprintf(msg, sizeof msg, "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\"}", name, game);
    queue_send(msg);
  }
  if (g_lc.upgraded) flush_pending();
}

void lobby_client_reset_keep_identity() {
  char name[64], game[64], version[64], fingerprint[65];
  copy_cut(name, sizeof name, g_lc.display_name, 63);
  copy_cut(game, sizeof game, g_lc.game_name, 63);
  copy_cut(version, sizeof version, g_lc.client_version, 63);
  std::memcpy(fingerprint, g_lc.disc_fingerprint, sizeof fingerprint);
  fingerprint[64] = 0;
  std::memset(&g_lc, 0, sizeof g_lc);
  g_lc.socket = -1;
  std::memcpy(g_lc.display_name, name, sizeof name);
  std::memcpy(g_lc.game_name, game, sizeof game);
  copy_cut(g_lc.client_version, sizeof g_lc.client_version, version[0] ? version : "0.2.0", 63);
  std::memcpy(g_lc.disc_fingerprint, fingerprint, sizeof fingerprint);
  lobby_latency_members_reset();
  lobby_caps_defaults(&g_lc.match_caps);
}

void psx_lobby_set_text_handler_for_test(psx_lobby_text_handler fn) { s_text_handler = fn; }
