// Test harness for the lobby link: starts tests/net/lobby_standin.py (a
// stand-in of the lobby service on 127.0.0.1, run by the system python3 with
// Debian's websockets library), talks to its control port, and makes the
// test certificates with the openssl command-line tool.
//
// Every wait is bounded; the stand-in is ended when the harness goes away.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "net/lobby/lobby_client.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_socket.h"
#include "runtime/platform/platform_time.h"
#include "tests/scratch_dir.h"

inline uint64_t standin_now_ms() { return plat_time_ns() / 1000000u; }

inline std::string to_hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "-" : out;
}

inline std::string from_hex(const std::string& hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A server frame (FIN set) with opcode op; masked and 64-bit length forms on
// request, which no server may send to this client.
inline std::string ws_frame(uint8_t op, const std::string& payload, bool masked = false, bool len64 = false) {
  std::string f;
  f += char(0x80 | op);
  const size_t n = payload.size();
  const char mask_bit = masked ? char(0x80) : 0;
  if (len64) {
    f += char(mask_bit | 127);
    for (int i = 7; i >= 0; i--) f += char(uint64_t(n) >> (8 * i));
  } else if (n < 126) {
    f += char(mask_bit | char(n));
  } else {
    f += char(mask_bit | 126);
    f += char(n >> 8);
    f += char(n);
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) f.append(key, 4);
  for (size_t i = 0; i < n; i++) f += masked ? char(payload[i] ^ key[i & 3]) : payload[i];
  return f;
}

// The stand-in's "textn" pattern: 'a' + i % 26 for byte i.
inline std::string pattern_text(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; i++) s[i] = char('a' + i % 26);
  return s;
}

// Pumps the lobby until cond holds, at most timeout_ms (long enough for a
// loaded machine; a wait that holds returns at once).
inline bool pump_until(const std::function<bool()>& cond, int timeout_ms = 30000) {
  const uint64_t end = standin_now_ms() + uint64_t(timeout_ms);
  for (;;) {
    psx_lobby_pump();
    if (cond()) return true;
    if (standin_now_ms() >= end) return false;
    plat_sleep_us(2000);
  }
}

class LobbyStandin {
 public:
  LobbyStandin() = default;
  LobbyStandin(const LobbyStandin&) = delete;
  LobbyStandin& operator=(const LobbyStandin&) = delete;

  ~LobbyStandin() {
    if (ctl_ >= 0) {
      const char quit[] = "quit\n";
      plat_socket_send_all(ctl_, quit, sizeof quit - 1, sizeof quit, 500, 500);
      plat_socket_close(ctl_);
    }
    if (child_) {
      plat_child_kill(child_);
      if (::testing::Test::HasFailure()) {
        // What the stand-in printed after READY (a traceback, say).
        char buf[4096];
        long n;
        std::string rest;
        while ((n = plat_child_read(child_, buf, sizeof buf)) > 0 && rest.size() < 16384) rest.append(buf, size_t(n));
        if (!rest.empty()) std::fprintf(stderr, "lobby stand-in output:\n%s\n", rest.c_str());
      }
      plat_child_free(child_);
    }
  }

  // mode "ws", "wss" (with certificate and key files) or "raw".
  bool start(const std::string& mode, const std::string& cert = "", const std::string& key = "") {
    PlatChildSpec spec;
    spec.argv = {KESTROVA_SYSTEM_PYTHON, LOBBY_STANDIN_SCRIPT, mode};
    if (!cert.empty()) spec.argv.insert(spec.argv.end(), {cert, key});
    spec.lower_priority = false;
    spec.timeout_ms = 120000;
    std::string err;
    child_ = plat_child_start(spec, &err);
    if (!child_) {
      ADD_FAILURE() << "stand-in did not start: " << err;
      return false;
    }
    std::string out;
    char buf[512];
    int ctl_port = 0;
    while (ctl_port == 0) {
      long n = plat_child_read(child_, buf, sizeof buf);
      if (n <= 0) {
        ADD_FAILURE() << "stand-in ended before it was ready: " << out;
        return false;
      }
      out.append(buf, size_t(n));
      const size_t at = out.find("READY ");
      if (at != std::string::npos && out.find('\n', at) != std::string::npos)
        std::sscanf(out.c_str() + at, "READY %d %d", &port_, &ctl_port);
    }
    ctl_ = plat_socket_connect_loopback(ctl_port);
    if (ctl_ < 0) {
      ADD_FAILURE() << "no control connection";
      return false;
    }
    plat_socket_set_blocking(ctl_, 0);
    return true;
  }

  int port() const { return port_; }
  std::string url(const char* scheme = "ws", const char* path = "/lobby") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  void send(const std::string& cmd) {
    const std::string line = cmd + "\n";
    ASSERT_EQ(plat_socket_send_all(ctl_, line.data(), line.size(), 65536, 2000, 5000), line.size());
  }

  // Waits for the first line not taken yet that starts with prefix, pumping
  // the lobby meanwhile when pump is set.
  bool wait(const std::string& prefix, std::string* line = nullptr, int timeout_ms = 30000, bool pump = true) {
    const uint64_t end = standin_now_ms() + uint64_t(timeout_ms);
    for (;;) {
      for (size_t i = 0; i < lines_.size(); i++) {
        if (!taken_[i] && lines_[i].compare(0, prefix.size(), prefix) == 0) {
          taken_[i] = true;
          if (line) *line = lines_[i];
          return true;
        }
      }
      if (standin_now_ms() >= end) return false;
      if (pump) psx_lobby_pump();
      int ready = 0;
      plat_socket_wait_readable(&ctl_, 1, 2, &ready);
      read_lines();
    }
  }

  // Sends a command and waits for its answer line.
  bool command(const std::string& cmd, const std::string& reply = "ok", std::string* line = nullptr,
               int timeout_ms = 30000) {
    send(cmd);
    return wait(reply, line, timeout_ms);
  }

  // Every line seen so far that starts with prefix (taken or not).
  std::vector<std::string> seen(const std::string& prefix) {
    read_lines();
    std::vector<std::string> out;
    for (const std::string& l : lines_)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }

  // The stand-in's counts of upgrade requests and ended connections.
  bool count(int* opened, int* closed) {
    std::string line;
    if (!command("count", "count ", &line)) return false;
    return std::sscanf(line.c_str(), "count %d %d", opened, closed) == 2;
  }

 private:
  void read_lines() {
    char buf[8192];
    long n;
    while ((n = plat_socket_recv(ctl_, buf, sizeof buf)) > 0) buf_.append(buf, size_t(n));
    size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
      lines_.push_back(buf_.substr(0, nl));
      taken_.push_back(false);
      buf_.erase(0, nl + 1);
    }
  }

  PlatChild* child_ = nullptr;
  int ctl_ = -1;
  int port_ = 0;
  std::string buf_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
};

// Test certificates, made once per process: a CA, a second unrelated CA, a
// server certificate for localhost and 127.0.0.1 and one for localhost only,
// both issued by the first CA.
struct TestPki {
  std::string dir, ca, other_ca, cert, key, dns_only_cert, dns_only_key;
  bool ok = false;
};

inline bool pki_run(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  PlatProcessResult r;
  if (!plat_process_run(argv, {}, 300000, &r)) return false;
  *out += r.output;
  return r.exit_code == 0;
}

inline bool pki_make_ca(const std::string& base, const char* name, std::string* log) {
  return pki_run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  base + ".key", "-out", base + ".pem", "-days", "2", "-subj", std::string("/CN=") + name, "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                 log);
}

inline bool pki_make_server(const std::string& dir, const std::string& base, const char* san, std::string* log) {
  {
    std::ofstream ext(base + ".ext");
    ext << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  }
  return pki_run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  base + ".key", "-out", base + ".csr", "-subj", "/CN=localhost"},
                 log) &&
         pki_run({"x509", "-req", "-in", base + ".csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
                  "-CAcreateserial", "-out", base + ".pem", "-days", "2", "-extfile", base + ".ext"},
                 log);
}

inline const TestPki& test_pki() {
  static TestPki pki = [] {
    TestPki p;
    p.dir = (test_scratch_dir("net") / "pki").string();
    std::filesystem::create_directories(p.dir);
    std::string log;
    p.ok = pki_make_ca(p.dir + "/ca", "Kestrova Lobby Test CA", &log) &&
           pki_make_ca(p.dir + "/other", "Unrelated Test CA", &log) &&
           pki_make_server(p.dir, p.dir + "/server", "DNS:localhost,IP:127.0.0.1", &log) &&
           pki_make_server(p.dir, p.dir + "/dnsonly", "DNS:localhost", &log);
    if (!p.ok) std::fprintf(stderr, "openssl failed:\n%s\n", log.c_str());
    p.ca = p.dir + "/ca.pem";
    p.other_ca = p.dir + "/other.pem";
    p.cert = p.dir + "/server.pem";
    p.key = p.dir + "/server.key";
    p.dns_only_cert = p.dir + "/dnsonly.pem";
    p.dns_only_key = p.dir + "/dnsonly.key";
    std::filesystem::create_directories(p.dir + "/nodir");
    return p;
  }();
  return pki;
}
