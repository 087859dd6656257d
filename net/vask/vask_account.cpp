// Account sign-in (see vask_account.h).
#include "net/vask/vask_account.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/checksum/sha256.h"
#include "runtime/platform/platform_crypto.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_socket.h"
#include "runtime/platform/platform_tls.h"

namespace {

// Signs the player in to a lobby server over HTTP and keeps the resulting credential on disk for
// later runs. One Account record holds the state: a public call sets busy and starts a worker
// thread for one job, and the caller polls the atomic flags and reads texts as copies made under
// the mutex. A login opens a browser and polls for the result; on a later run the pump trades the
// saved id and secret for a session by answering a challenge with an HMAC proof. vask_account_init
// must run first, since it sets the server and loads that credential.
constexpr int kDefaultPort = 8765;
constexpr int kIoTimeoutMs = 5000;
// 150 polls with 8 naps of 250 ms after each give the player about 300 seconds to finish in the
// browser, plus the time of the requests themselves.
constexpr int kPolls = 150;
constexpr int kPollNaps = 8;
constexpr int kPollNapMs = 250;
constexpr int kSessionRetryMs = 250;
constexpr int kSessionBackoffMs = 750;
// Buffers add one byte for the terminator; a longer reply is cut here, headers included.
constexpr size_t kAnswerBytes = 4095;
constexpr size_t kRequestBytes = 2047;
// Serves both as the file name inside the store folder and as a path relative to the working
// folder.
constexpr char kLegacyName[] = "netplay_secret";

enum Job { kJobNone = 0, kJobLogin = 1, kJobSession = 2, kJobHandle = 3, kJobSignOut = 4 };

// The account record. Texts are read and written under mu; the flags are
// atomic so a poll never waits for a job.
struct Account {
  std::mutex mu;
  char host[192] = "";
  int port = kDefaultPort;
  int secure = 0;
  std::atomic<int> state{kVaskAccountSignedOut};
  std::atomic<int> unavailable{0};
  // Set to make a running job stop at its next check between requests or naps; a request already
  // under way runs to its own end or time-out.
  std::atomic<int> cancel{0};
  // Set by the public call before the thread starts and cleared as the worker's last act, so 0
  // means the job's results are in place.
  std::atomic<int> busy{0};
  char secret[96] = "";
  char session[1024] = "";
  char player_id[64] = "";
  char handle[64] = "";
  char username[64] = "";
  char error[192] = "";
  char code[128] = "";
  // Carries the requested name from vask_account_set_handle to the worker.
  char wanted_handle[64] = "";
  int loaded = 0;
  // Limits the pump to one automatic session job per load, so a failed one is not started again on
  // every call.
  int session_tried = 0;
};
Account g;
std::string g_secret_path;  // an older file to take over; guarded by g.mu
// The last worker: never destroyed, so a job still running at exit does not
// end the process.
std::thread* g_thread = nullptr;

int default_opener(const char* url) {
  PlatProcessResult r;
  return plat_process_run({"xdg-open", url}, {}, 15000, &r) && r.exit_code == 0 ? 1 : 0;
}
int (*s_opener)(const char*) = default_opener;

void default_sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void (*s_sleep)(int) = default_sleep;

// The array size comes from the argument's type, so a text too long for its field is cut and still
// terminated. A null source stores an empty text.
template <size_t N>
void put(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

void set_error(const char* text) {
  std::lock_guard<std::mutex> lock(g.mu);
  put(g.error, text);
}

// ---- the secret file ------------------------------------------------------------------

std::string older_path() {
  // Takes g.mu itself, and std::mutex is not recursive: this function, and store_path which calls
  // it, must run without the lock held.
  std::lock_guard<std::mutex> lock(g.mu);
  return g_secret_path;
}

// The program's folder in the user's data home; without one, the older
// place.
std::string store_path() {
  const std::string data = plat_user_data_dir();
  if (data.empty()) {
    const std::string old = older_path();
    return old.empty() ? std::string(kLegacyName) : old;
  }
  return data + "/kestrova/" + kLegacyName;
}

// Reads "<player id> <secret>" (167 bytes at most, cut at the first line end).
bool read_secret_line(const std::string& path, char (&pid)[64], char (&secret)[96]) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char line[168] = "";
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = 0;
  // strcspn gives the full length when there is no line end, and the write then only repeats the
  // terminator.
  line[std::strcspn(line, "\r\n")] = 0;
  char* sp = std::strchr(line, ' ');
  if (!sp) return false;
  *sp = 0;
  // Both parts must be non-empty, so a line such as "abc " counts as no credential and the caller
  // tries the next place.
  if (!line[0] || !sp[1]) return false;
  put(pid, line);
  put(secret, sp + 1);
  return true;
}

// Writes the line into the store: folder 0700, file 0600.
bool write_store(const char* pid, const char* secret) {
  const std::string path = store_path();
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    // The error is not examined here: if the folder could not be made, the replace below fails and
    // reports it.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
  }
  char line[168];
  // The longest line is 63 + 1 + 95 + 1 = 160 characters, so it fits the buffer uncut, and
  // read_secret_line can take it back whole.
  const int n = std::snprintf(line, sizeof line, "%s %s\n", pid, secret);
  const bool ok = n > 0 && plat_file_replace(path, line, size_t(n));
  if (ok) ::chmod(path.c_str(), 0600);
  // The line holds the secret in plain text, so the stack copy is cleared whether or not the write
  // worked.
  std::memset(line, 0, sizeof line);
  return ok;
}

// A store others may read is protected again.
void protect_store(const std::string& path) {
  struct stat st;
  // The mask covers the group and other bits: mode 0644 leaves 044 and is tightened, while 0600
  // leaves 0 and is not touched.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077)) ::chmod(path.c_str(), 0600);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && (st.st_mode & 077)) ::chmod(folder.c_str(), 0700);
}

// The store, else an older file (beside the executable, then the working
// folder), which moves into the store.
void secret_load() {
  char pid[64] = "", secret[96] = "";
  const std::string path = store_path();
  bool found = read_secret_line(path, pid, secret);
  if (found) {
    protect_store(path);
  } else {
    for (const std::string& old : {older_path(), std::string(kLegacyName)}) {
      // A place equal to the store path was already tried above; skipping it also keeps the
      // removal below from deleting the store just written.
      if (old.empty() || old == path || !read_secret_line(old, pid, secret)) continue;
      found = true;
      // The old file goes only once the store holds the line. After a failed write it stays for
      // the next start, and the credential is still used in this run.
      if (write_store(pid, secret)) std::remove(old.c_str());
      break;
    }
  }
  if (found) {
    std::lock_guard<std::mutex> lock(g.mu);
    put(g.player_id, pid);
    put(g.secret, secret);
  }
  std::memset(secret, 0, sizeof secret);
}

void secret_store(const char* pid, const char* secret) {
  // Memory follows the disk: if the write fails, the id and secret held before stay as they are.
  if (!write_store(pid, secret)) return;
  std::lock_guard<std::mutex> lock(g.mu);
  put(g.player_id, pid);
  put(g.secret, secret);
}

void secret_forget() {
  // The path is worked out before the lock is taken, because store_path may lock g.mu itself.
  std::remove(store_path().c_str());
  std::lock_guard<std::mutex> lock(g.mu);
  std::memset(g.secret, 0, sizeof g.secret);
  g.player_id[0] = 0;
}

// ---- HTTP -----------------------------------------------------------------------------

struct Link {
  // Owns the connection, so the early returns of http_post release it. The TLS state is freed
  // before the socket beneath it is closed.
  int fd = -1;
  PlatTls* tls = nullptr;
  ~Link() {
    plat_tls_free(&tls);
    if (fd >= 0) plat_socket_close(fd);
  }
};

bool send_all(Link& l, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // Either transport may accept only part of the data, so the loop continues from what was
    // taken; -2 means try again once the socket is writable.
    const long n = l.tls ? plat_tls_send(l.tls, data + done, size - done) : plat_tcp_send(l.fd, data + done, size - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n == -2) {
      if (plat_socket_wait_writable(l.fd, kIoTimeoutMs) != 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads until the server closes, an error or a time-out, or max bytes.
size_t read_all(Link& l, char* out, size_t max) {
  size_t n = 0;
  while (n < max) {
    // Bytes the TLS layer has already read no longer make the socket readable, so waiting on the
    // socket first could time out with data at hand.
    if (!(l.tls && plat_tls_pending(l.tls))) {
      int ready = 0;
      if (plat_socket_wait_readable(&l.fd, 1, kIoTimeoutMs, &ready) <= 0) break;
    }
    const long r = l.tls ? plat_tls_recv(l.tls, out + n, max - n) : plat_socket_recv(l.fd, out + n, max - n);
    // No data yet, as when only part of a TLS record has arrived: go back to waiting rather than
    // end the answer.
    if (r == -2) continue;
    if (r <= 0) break;
    n += size_t(r);
  }
  return n;
}

// POSTs a JSON body to the lobby server: the HTTP status, or -1 (no
// address), -2 (no connection), -3 (send failed), -4 (no answer). The body
// of the answer goes to answer.
int http_post(const char* path, const char* body, char* answer, size_t size) {
  if (answer && size) answer[0] = 0;
  char host[192];
  int port, secure;
  {
    // The server settings are copied out so that the lock is not held during network waits, which
    // would block the getters for seconds.
    std::lock_guard<std::mutex> lock(g.mu);
    put(host, g.host);
    port = g.port;
    secure = g.secure;
  }
  PlatSockaddrIn addrs[8];
  const int count = host[0] ? plat_tcp_resolve_ipv4(host, uint16_t(port), addrs, 8) : -1;
  if (count <= 0) return -1;
  Link l;
  // Addresses are tried in order and the first that connects wins. Each failed socket is closed
  // and reset to -1, which keeps the loop going and tells the check below that nothing connected.
  for (int i = 0; i < count && l.fd < 0; i++) {
    l.fd = plat_tcp_socket_nonblocking();
    if (l.fd < 0) continue;
    int r = plat_tcp_connect_start(l.fd, &addrs[i]);
    if (r == 1) r = plat_tcp_wait_connected(l.fd, kIoTimeoutMs);
    if (r != 0) {
      plat_socket_close(l.fd);
      l.fd = -1;
    }
  }
  if (l.fd < 0) return -2;
  if (secure) {
    char err[160];
    l.tls = plat_tls_connect(l.fd, host, kIoTimeoutMs, nullptr, nullptr, err, sizeof err);
    if (!l.tls) return -2;
  }
  char request[kRequestBytes + 1];
  const int n = std::snprintf(request, sizeof request,
                              "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\nContent-Length: "
                              "%d\r\nConnection: close\r\n\r\n%s",
                              path, host, port, int(std::strlen(body)), body);
  // snprintf returns the length it wanted, so a request that did not fit is caught here and
  // reported as -3 instead of being sent cut short.
  const bool sent = n > 0 && size_t(n) < sizeof request && send_all(l, request, size_t(n));
  std::memset(request, 0, sizeof request);  // it may carry a proof
  if (!sent) return -3;
  static thread_local char reply[kAnswerBytes + 1];
  const size_t got = read_all(l, reply, kAnswerBytes);
  reply[got] = 0;
  // A status line needs 12 characters to reach the end of its code: in "HTTP/1.1 200" the number
  // starts at offset 9.
  if (got < 12) return -4;
  const int status = std::atoi(reply + 9);
  if (answer && size) {
    // The blank line ends the headers; without one the answer is left empty and the status is
    // still returned.
    const char* b = std::strstr(reply, "\r\n\r\n");
    std::snprintf(answer, size, "%s", b ? b + 4 : "");
  }
  std::memset(reply, 0, sizeof reply);
  return status;
}

// The string value of "key" in an answer, escapes decoded, cut to size - 1.
bool answer_str(const char* text, const char* key, char* out, size_t size) {
  if (size) out[0] = 0;
  char quoted[80];
  // The search is plain text and takes the first place where the quoted key occurs, at whatever
  // depth. The quotes keep "code" from matching inside a longer key.
  std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
  const char* p = std::strstr(text, quoted);
  if (!p) return false;
  p += std::strlen(quoted);
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  if (*p++ != ':') return false;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  if (*p++ != '"') return false;
  size_t n = 0;
  for (; *p && *p != '"'; p++) {
    char c = *p;
    if (c == '\\' && p[1]) {
      c = *++p;
      c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    // Characters beyond the buffer are skipped but the scan goes on to the closing quote, so a cut
    // value still returns true; only a value without its closing quote returns false.
    if (n + 1 < size) out[n++] = c;
  }
  if (size) out[n] = 0;
  return *p == '"';
}

// JSON text for a request: control bytes dropped, '"' and '\' escaped, at
// most max characters.
std::string escape(const char* s, size_t max) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p; p++) {
    if (*p < 32) continue;
    // The limit counts output characters, and an escaped pair goes in whole or not at all: with
    // max 3, the input ab" gives ab, because the pair would make 4.
    const size_t need = (*p == '"' || *p == '\\') ? 2 : 1;
    if (out.size() + need > max) break;
    if (need == 2) out += '\\';
    out += char(*p);
  }
  return out;
}

// Challenge and proof: the HTTP status of the challenge (200 with nonce and
// proof filled), or the failure.
int prove(const char* pid, const char* secret, char (&nonce)[128], std::string* proof) {
  char answer[kAnswerBytes + 1];
  const std::string body = "{\"player_id\":\"" + escape(pid, 126) + "\"}";
  const int st = http_post("/auth/challenge", body.c_str(), answer, sizeof answer);
  // A 200 without a usable nonce becomes -5, which callers treat as a failure to retry rather than
  // as a refusal of the credential.
  if (st != 200 || !answer_str(answer, "nonce", nonce, sizeof nonce) || !nonce[0]) return st == 200 ? -5 : st;
  uint8_t d[32];
  vask_sha256_compute(secret, std::strlen(secret), d);
  // The HMAC key is the 64-character hex text of the secret's digest, not its 32 raw bytes; the
  // server must derive the same text. The secret itself is not sent.
  const std::string key = psx_sha256_hex(d);
  vask_hmac_sha256(key.data(), key.size(), nonce, std::strlen(nonce), d);
  *proof = psx_sha256_hex(d);  // the HMAC digest is 32 bytes too
  return 200;
}

// Sleeps ms in naps, stopping early on cancel: false when cancelled.
bool nap(int ms) {
  // Short naps let a cancel be noticed within about 50 ms: a wait of 120 ms runs as 50, 50 and 20.
  for (int left = ms; left > 0; left -= 50) {
    if (g.cancel.load()) return false;
    s_sleep(left < 50 ? left : 50);
  }
  return !g.cancel.load();
}

void copy_held(char (&pid)[64], char (&secret)[96]) {
  std::lock_guard<std::mutex> lock(g.mu);
  put(pid, g.player_id);
  put(secret, g.secret);
}

// ---- the jobs -------------------------------------------------------------------------

void job_login() {
  // Starts the sign-in for a URL and a code, opens the URL, then polls with the code: 200 ends it
  // with a session, 202 means wait, and other statuses are an error. A cancel ends it without
  // touching the state, because vask_account_login_begin sets that for its own job.
  char answer[kAnswerBytes + 1];
  int st = http_post("/auth/discord/start", "{}", answer, sizeof answer);
  char url[1024], code[128];
  const bool have = answer_str(answer, "url", url, sizeof url) && answer_str(answer, "code", code, sizeof code);
  if (st == 503) {
    g.unavailable = 1;
    set_error("This lobby server does not offer Discord sign-in.");
    g.state = kVaskAccountError;
    return;
  }
  if (st != 200 || !have) {
    set_error("Could not reach the lobby server to start the sign-in.");
    g.state = kVaskAccountError;
    return;
  }
  g.unavailable = 0;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    put(g.code, code);
  }
  if (!vask_open_url(url)) {
    set_error("Could not launch a browser. Check your default browser setup, then press Retry.");
    g.state = kVaskAccountError;
    return;
  }
  const std::string body = "{\"code\":\"" + escape(code, 158) + "\"}";
  for (int poll = 0; poll < kPolls && !g.cancel.load(); poll++) {
    st = http_post("/auth/discord/poll", body.c_str(), answer, sizeof answer);
    if (st == 200) {
      char session[1024], handle[64], user[64], secret[96], pid[64];
      answer_str(answer, "session", session, sizeof session);
      answer_str(answer, "handle", handle, sizeof handle);
      answer_str(answer, "discord_username", user, sizeof user);
      {
        std::lock_guard<std::mutex> lock(g.mu);
        put(g.session, session);
        put(g.handle, handle);
        put(g.username, user);
      }
      // The credential is saved only when both parts came. Without them the session still works
      // for this run, but no new credential is stored for the next.
      if (answer_str(answer, "netplay_secret", secret, sizeof secret) && secret[0] &&
          answer_str(answer, "player_id", pid, sizeof pid) && pid[0])
        secret_store(pid, secret);
      std::memset(secret, 0, sizeof secret);
      std::memset(session, 0, sizeof session);
      std::memset(answer, 0, sizeof answer);
      // Set after the texts are stored, so a poll that sees signed-in can already read the session
      // and the names.
      g.state = kVaskAccountSignedIn;
      return;
    }
    if (st == 202) {
      for (int i = 0; i < kPollNaps && !g.cancel.load(); i++) s_sleep(kPollNapMs);
      continue;
    }
    // The body is the server's text: shown cut and with its control bytes
    // replaced, so it cannot forge log lines.
    char shown[201];
    // At most 200 characters are copied, which leaves the last byte of the buffer for the
    // terminator.
    size_t n = 0;
    for (const char* p = answer; *p && n < 200; p++) shown[n++] = (unsigned char)*p < 32 ? ' ' : *p;
    shown[n] = 0;
    std::fprintf(stderr, "vask_account: poll ended with HTTP %d %s\n", st, shown);
    // The body is searched as text to tell an expired attempt from other refusals; negative values
    // are http_post's own connection failures.
    if (st == 403 && std::strstr(answer, "expired"))
      set_error("That sign-in expired before it finished. Press Retry to start a new one.");
    else if (st < 0)
      set_error("Lost contact with the lobby server during sign-in. Press Retry.");
    else
      set_error("Discord sign-in did not complete. Press Retry.");
    g.state = kVaskAccountError;
    return;
  }
  if (!g.cancel.load()) {
    set_error("Discord did not answer in time. Press Retry.");
    g.state = kVaskAccountError;
  }
}

// The split decides what happens to the saved credential: kRejected makes job_session delete it,
// while kRetry keeps it for another attempt.
enum Outcome { kAccepted, kRejected, kRetry };

// These statuses count as the server's verdict on the credential. Others, such as 500 or a
// negative connection code, must not land here, or a short outage would sign the player out for
// good.
bool refused(int st) { return st == 401 || st == 403 || st == 404; }

// One full exchange: challenge, proof, then session. Each attempt asks for a fresh nonce, and the
// session and names are stored only when the answer holds a non-empty session.
Outcome session_attempt() {
  char pid[64], secret[96];
  copy_held(pid, secret);
  if (!pid[0] || !secret[0]) return kRejected;
  char nonce[128];
  std::string proof;
  const int st = prove(pid, secret, nonce, &proof);
  std::memset(secret, 0, sizeof secret);
  if (refused(st)) return kRejected;
  if (st != 200) return kRetry;
  const std::string body = "{\"player_id\":\"" + escape(pid, 126) + "\",\"nonce\":\"" + escape(nonce, 158) +
                           "\",\"proof\":\"" + proof + "\"}";
  char answer[kAnswerBytes + 1];
  const int st2 = http_post("/auth/session", body.c_str(), answer, sizeof answer);
  char session[1024];
  if (st2 == 200 && answer_str(answer, "session", session, sizeof session) && session[0]) {
    char handle[64], user[64];
    answer_str(answer, "handle", handle, sizeof handle);
    answer_str(answer, "discord_username", user, sizeof user);
    std::lock_guard<std::mutex> lock(g.mu);
    put(g.session, session);
    put(g.handle, handle);
    put(g.username, user);
    std::memset(session, 0, sizeof session);
    std::memset(answer, 0, sizeof answer);
    return kAccepted;
  }
  return refused(st2) ? kRejected : kRetry;
}

void job_session() {
  Outcome r = session_attempt();
  // Up to three attempts, the second after 250 ms and the third after a further 750 ms. A cancel
  // makes both naps return false, so the job falls through to the check below.
  if (r == kRetry && nap(kSessionRetryMs)) r = session_attempt();
  if (r == kRetry && nap(kSessionBackoffMs)) r = session_attempt();
  if (r == kRetry && g.cancel.load()) return;  // a new login took over
  if (r == kAccepted) {
    g.state = kVaskAccountSignedIn;
  } else if (r == kRejected) {
    {
      std::lock_guard<std::mutex> lock(g.mu);
      std::memset(g.session, 0, sizeof g.session);
    }
    // Called after the inner block has released g.mu, since secret_forget takes it again.
    secret_forget();
    g.state = kVaskAccountSignedOut;
  } else {
    {
      std::lock_guard<std::mutex> lock(g.mu);
      std::memset(g.session, 0, sizeof g.session);
    }
    set_error("Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
    g.state = kVaskAccountError;
  }
}

// Reports through g.error alone and leaves the account state as it is, because a refused name does
// not end the sign-in. The caller clears the error beforehand.
void job_set_handle() {
  char pid[64], secret[96], wanted[64];
  copy_held(pid, secret);
  {
    std::lock_guard<std::mutex> lock(g.mu);
    put(wanted, g.wanted_handle);
  }
  if (!pid[0] || !secret[0]) {
    set_error("Sign in before changing your name.");
    return;
  }
  char nonce[128];
  std::string proof;
  const int st = prove(pid, secret, nonce, &proof);
  std::memset(secret, 0, sizeof secret);
  if (st != 200) {
    set_error("Could not reach the lobby server.");
    return;
  }
  const std::string body = "{\"player_id\":\"" + escape(pid, 126) + "\",\"nonce\":\"" + escape(nonce, 158) +
                           "\",\"proof\":\"" + proof + "\",\"handle\":\"" + escape(wanted, 158) + "\"}";
  char answer[kAnswerBytes + 1];
  char handle[64];
  if (http_post("/auth/handle", body.c_str(), answer, sizeof answer) == 200 &&
      answer_str(answer, "handle", handle, sizeof handle)) {
    std::lock_guard<std::mutex> lock(g.mu);
    // The name shown is the one the server answers with, which may differ from the one asked for.
    put(g.handle, handle);
    return;
  }
  set_error("That name can't be used. Please pick another one.");
}

void job_sign_out() {
  char pid[64], secret[96];
  copy_held(pid, secret);
  // Revoking needs a proof made from the secret, so it comes before the local copy is erased. Its
  // outcome is not examined: the local sign-out below happens either way.
  if (pid[0] && secret[0]) {
    char nonce[128];
    std::string proof;
    if (prove(pid, secret, nonce, &proof) == 200) {
      const std::string body = "{\"player_id\":\"" + escape(pid, 126) + "\",\"nonce\":\"" + escape(nonce, 158) +
                               "\",\"proof\":\"" + proof + "\"}";
      char answer[kAnswerBytes + 1];
      http_post("/auth/secret/revoke", body.c_str(), answer, sizeof answer);
    }
  }
  std::memset(secret, 0, sizeof secret);
  secret_forget();
  {
    std::lock_guard<std::mutex> lock(g.mu);
    std::memset(g.session, 0, sizeof g.session);
    g.handle[0] = 0;
    g.username[0] = 0;
  }
  g.state = kVaskAccountSignedOut;
}

void run_job(int job) {
  switch (job) {
    case kJobLogin: job_login(); break;
    case kJobSession: job_session(); break;
    case kJobHandle: job_set_handle(); break;
    case kJobSignOut: job_sign_out(); break;
    default: break;
  }
  // Must stay last: once busy is 0 another job may start and callers read the results.
  g.busy = 0;
}

void join_worker() {
  if (g_thread && g_thread->joinable()) g_thread->join();
}

// Starts a job on a new thread (busy already set): false when no thread
// starts (busy cleared).
bool start_job(int job) {
  // Assigning to a std::thread that is still joinable ends the program, so the finished worker is
  // joined first. Callers see to it that busy was 0, which keeps this wait short.
  join_worker();
  try {
    if (!g_thread) g_thread = new std::thread();
    *g_thread = std::thread(run_job, job);
  } catch (...) {
    // No worker will run to clear busy, so it is cleared here; otherwise later calls would be
    // turned away.
    g.busy = 0;
    return false;
  }
  return true;
}

// The field pointer leads into g and is read only under the lock. The getters pass a buffer per
// thread, so a returned text holds until the same getter is called again on that thread.
const char* snapshot(const char* field, char* buf, size_t size) {
  std::lock_guard<std::mutex> lock(g.mu);
  std::snprintf(buf, size, "%s", field);
  return buf;
}

}  // namespace

void vask_account_set_secret_path(const char* path) {
  std::lock_guard<std::mutex> lock(g.mu);
  g_secret_path = path && path[0] ? std::string(path).substr(0, 511) : std::string();
}

void vask_account_init(const char* lobby_url) {
  const char* u = lobby_url ? lobby_url : "";
  int secure = 0;
  if (!std::strncmp(u, "ws://", 5)) {
    u += 5;
  } else if (!std::strncmp(u, "wss://", 6)) {
    u += 6;
    secure = 1;
  }
  // The path is dropped and a trailing port split off: "lobby:9000/x" gives host "lobby" and port
  // 9000, while "lobby" alone keeps the default.
  std::string part(u, std::strcspn(u, "/"));
  if (part.size() > 191) part.resize(191);
  std::string host = part;
  int port = kDefaultPort;
  const size_t colon = part.rfind(':');
  // A last colon followed by ']' lies inside a bracketed host, as in "[a:b]", and does not
  // introduce a port.
  if (colon != std::string::npos && part.find(']', colon) == std::string::npos) {
    host = part.substr(0, colon);
    port = std::atoi(part.c_str() + colon + 1);
  }
  {
    std::lock_guard<std::mutex> lock(g.mu);
    put(g.host, host.c_str());
    g.port = port;
    g.secure = secure;
    // A later call changes only the server; the credential and the state of the first load are
    // kept.
    if (g.loaded) return;
    g.loaded = 1;
  }
  g.state = kVaskAccountSignedOut;
  secret_load();
}

// Meant to be called repeatedly: it returns at once while a job runs, and otherwise starts the one
// automatic session job when a credential is held.
void vask_account_pump() {
  if (g.busy.load()) return;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    if (!g.loaded || g.session_tried || !g.secret[0] || !g.player_id[0]) return;
    g.session_tried = 1;
  }
  // Written before the thread starts, because a quick job could otherwise finish and have its
  // result overwritten with working.
  g.state = kVaskAccountWorking;
  g.busy = 1;
  start_job(kJobSession);
}

int vask_account_available() { return g.unavailable.load() ? 0 : 1; }

int vask_account_login_begin() {
  if (g.busy.load()) {
    g.cancel = 1;
    // Gives the cancelled job up to 40 naps of 50 ms, about 2 seconds, during which the caller is
    // blocked.
    for (int i = 0; i < 40 && g.busy.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (g.busy.load()) {
      set_error("Still finishing the last sign-in attempt. Try again in a moment.");
      return -1;
    }
  }
  // Cleared only once the old job has ended; clearing it sooner could let that job carry on.
  g.cancel = 0;
  g.state = kVaskAccountWorking;
  set_error("");
  g.busy = 1;
  return start_job(kJobLogin) ? 0 : -1;
}

int vask_account_state() { return g.state.load(); }

const char* vask_account_handle() {
  static thread_local char buf[64];
  return snapshot(g.handle, buf, sizeof buf);
}
const char* vask_account_username() {
  static thread_local char buf[64];
  return snapshot(g.username, buf, sizeof buf);
}
const char* vask_account_error() {
  static thread_local char buf[192];
  return snapshot(g.error, buf, sizeof buf);
}
const char* vask_account_session() {
  static thread_local char buf[1024];
  return snapshot(g.session, buf, sizeof buf);
}

int vask_account_sign_out() {
  if (g.busy.load()) return -1;
  g.busy = 1;
  return start_job(kJobSignOut) ? 0 : -1;
}

int vask_account_set_handle(const char* handle) {
  if (g.busy.load() || !handle || !handle[0]) return -1;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    put(g.wanted_handle, handle);
    g.error[0] = 0;
  }
  g.busy = 1;
  if (!start_job(kJobHandle)) return -1;
  // Blocks the caller for up to 400 naps of 10 ms, about 4 seconds, so that the job's error text
  // can serve as the result.
  for (int i = 0; i < 400 && g.busy.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::lock_guard<std::mutex> lock(g.mu);
  return g.error[0] ? -1 : 0;
}

int vask_open_url(const char* url) {
  if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
    std::fprintf(stderr, "vask_account: refusing to open a non-http(s) URL\n");
    return 0;
  }
  // The URL is the opener's one argument; a space or a control byte has no
  // place in one and could be read as more.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; p++) {
    // Bytes above 127 pass; the test covers the space, the control bytes below it and DEL.
    if (*p <= 32 || *p == 127) {
      std::fprintf(stderr, "vask_account: refusing to open a URL with spaces or control characters\n");
      return 0;
    }
  }
  if (s_opener(url)) return 1;
  std::fprintf(stderr, "vask_account: could not launch a browser; visit:\n  %s\n", url);
  return 0;
}

void vask_sha256_init(vask_sha256_ctx* ctx) { psx_sha256_init(&ctx->impl); }
void vask_sha256_update(vask_sha256_ctx* ctx, const void* data, size_t len) { psx_sha256_update(&ctx->impl, data, len); }
void vask_sha256_final(vask_sha256_ctx* ctx, uint8_t out[32]) { psx_sha256_final(&ctx->impl, out); }
void vask_sha256_compute(const void* data, size_t len, uint8_t out[32]) { psx_sha256_compute(data, len, out); }
void vask_hmac_sha256(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[32]) {
  plat_hmac_sha256(key, key_len, data, len, out);
}

// The worker reads this plain pointer without a lock, so change it only while no job runs. Null
// restores the real opener, and the sleep hook below works the same way.
void vask_account_set_opener_for_test(int (*open)(const char* url)) { s_opener = open ? open : default_opener; }
void vask_account_set_sleep_for_test(void (*sleep_ms)(int ms)) { s_sleep = sleep_ms ? sleep_ms : default_sleep; }

void vask_account_reset_for_test() {
  g.cancel = 1;
  // Joined before the lock is taken, since the worker may need g.mu to finish and would otherwise
  // wait on this thread forever. The cancel above shortens the wait. The server settings survive
  // the reset.
  join_worker();
  std::lock_guard<std::mutex> lock(g.mu);
  g.cancel = 0;
  g.busy = 0;
  g.state = kVaskAccountSignedOut;
  g.unavailable = 0;
  std::memset(g.secret, 0, sizeof g.secret);
  std::memset(g.session, 0, sizeof g.session);
  g.player_id[0] = g.handle[0] = g.username[0] = g.error[0] = g.code[0] = g.wanted_handle[0] = 0;
  g.loaded = 0;
  g.session_tried = 0;
  g_secret_path.clear();
}

int vask_account_busy() { return g.busy.load(); }

void vask_account_server(char* host, size_t size, int* port) {
  std::lock_guard<std::mutex> lock(g.mu);
  if (host && size) std::snprintf(host, size, "%s", g.host);
  if (port) *port = g.port;
}

// The path is worked out anew on each call, and the returned pointer holds until the next call on
// the same thread.
const char* vask_account_secret_file() {
  static thread_local std::string s;
  s = store_path();
  return s.c_str();
}
