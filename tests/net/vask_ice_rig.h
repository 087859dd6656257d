// The ICE tests' rig: agents whose emitted signals are captured and piped
// to each other, a coturn server started on 127.0.0.1 from its own
// temporary folder, and network namespaces made and removed by the test.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/vask/vask_ice.h"
#include "net/vask/vask_platform.h"
#include "net/vask/vask_stun.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_udp.h"
#include "tests/net/vask_loopback.h"

namespace vask_ice_test {

// One agent and the signals it emitted, not yet delivered.
struct Side {
  vask_ice_agent* a = nullptr;
  std::deque<vask_ice_signal> out;
  int descriptions = 0;  // type-1 signals emitted so far
  ~Side() { vask_ice_agent_destroy(&a); }
};

inline void capture(const vask_ice_signal* s, void* user) {
  Side* side = static_cast<Side*>(user);
  if (s->type == 1) side->descriptions++;
  side->out.push_back(*s);
}

inline vask_ice_signal as_pushed(vask_ice_signal s) {
  s.type = s.type == 1 ? 2 : s.type == 3 ? 4 : s.type;
  return s;
}

inline VaskIceConfig loopback_config(bool offering) {
  VaskIceConfig c{};
  c.bind_address = "127.0.0.1";
  c.gather_early = offering ? 1 : 0;
  return c;
}

inline void make(Side& s, const VaskIceConfig& c) {
  s.a = vask_ice_agent_create(&c, capture, &s);
  ASSERT_NE(s.a, nullptr);
}

// Polls both agents and hands each one's signals to the other.
inline void exchange(Side& x, Side& y) {
  vask_ice_agent_poll(x.a);
  vask_ice_agent_poll(y.a);
  while (!x.out.empty()) {
    vask_ice_signal s = as_pushed(x.out.front());
    x.out.pop_front();
    vask_ice_agent_push_signal(y.a, &s);
  }
  while (!y.out.empty()) {
    vask_ice_signal s = as_pushed(y.out.front());
    y.out.pop_front();
    vask_ice_agent_push_signal(x.a, &s);
  }
}

// Exchanges signals every 5 ms until the condition holds (true) or the time
// is up (false).
inline bool pump_until(Side& x, Side& y, const std::function<bool()>& done, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    exchange(x, y);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exchange(x, y);
  return done();
}

inline bool completed(const Side& s) { return vask_ice_agent_state(s.a) == VASK_ICE_COMPLETED; }

// The bound of the waits below, reached only by agents that hang: a loaded
// machine pumps them slowly, but their own timers still end every stage.
constexpr int kAgentHangMs = 120000;

inline bool connect(Side& x, Side& y, int timeout_ms = kAgentHangMs) {
  EXPECT_EQ(vask_ice_agent_start_gathering(x.a), 0);
  EXPECT_EQ(vask_ice_agent_start_gathering(y.a), 0);
  return pump_until(x, y, [&] { return completed(x) && completed(y); }, timeout_ms);
}

// The next datagram the agent received within the time, as text.
inline std::string recv_text(vask_ice_agent* a, int timeout_ms = kAgentHangMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t buf[2048];
  size_t len = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (vask_ice_agent_recv(a, buf, sizeof buf, &len) == 0) return std::string(reinterpret_cast<char*>(buf), len);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

inline int send_text(vask_ice_agent* a, const std::string& t) {
  return vask_ice_agent_send(a, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

inline std::string program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string list = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  return plat_path_search(name, list.c_str());
}

// A temporary folder removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    uint8_t r[4];
    vask_os_random_bytes(r, sizeof r);
    char n[48];
    std::snprintf(n, sizeof n, "vask_ice_%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
    path = std::filesystem::temp_directory_path() / n;
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Debian's coturn, run by the test (never the packaged service): a static
// user, loopback peers allowed, no TLS, no CLI, its files in a temporary
// folder. `prefix` runs it elsewhere (for example inside a namespace).
struct Coturn {
  static constexpr const char* kUser = "vask";
  static constexpr const char* kPass = "turn-secret-9f3a";
  TempDir dir;
  PlatChild* child = nullptr;
  std::string ip;
  int port = 0;
  std::string log;
  // `held`: the test drops what reaches its port for now, so it is ready
  // once the port is bound rather than once it answers.
  bool start(const std::string& listen_ip = "127.0.0.1", std::vector<std::string> prefix = {}, bool held = false) {
    const std::string bin = program("turnserver");
    if (bin.empty()) return false;
    ip = listen_ip;
    port = prefix.empty() ? vask_test::free_port() : 3478;
    uint8_t r[2];
    vask_os_random_bytes(r, 2);
    const int relay_lo = 45000 + (r[0] << 8 | r[1]) % 15000;
    PlatChildSpec spec;
    spec.argv = prefix;
    for (const std::string& a :
         {bin, std::string("-n"), "--listening-ip=" + ip, "--listening-port=" + std::to_string(port),
          "--relay-ip=" + ip, "--min-port=" + std::to_string(relay_lo), "--max-port=" + std::to_string(relay_lo + 200),
          std::string("--lt-cred-mech"), std::string("--user=") + kUser + ":" + kPass, std::string("--realm=vask.test"),
          std::string("--no-tls"), std::string("--no-dtls"), std::string("--allow-loopback-peers"),
          std::string("--no-cli"), std::string("--relay-threads=1"), std::string("--log-file=stdout"),
          std::string("--simple-log"), "--pidfile=" + (dir.path / "turnserver.pid").string(),
          "--userdb=" + (dir.path / "turndb").string()})
      spec.argv.push_back(a);
    spec.lower_priority = false;
    std::string err;
    child = plat_child_start(spec, &err);
    if (!child) return false;
    // Read its output on a thread until it says it listens.
    reader = std::thread([this] {
      char buf[4096];
      long n;
      while ((n = plat_child_read(child, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> g(m);
        log.append(buf, size_t(n));
      }
      std::lock_guard<std::mutex> g(m);
      ended = true;
    });
    // Ready once it answers a STUN binding request where its clients are
    // (a datagram sent once its port is bound waits there for it); the
    // bound is reached only by a server that hangs.
    const std::string netns = prefix.size() >= 4 && prefix[1] == "netns" && prefix[2] == "exec" ? prefix[3] : "";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
      if (held ? udp_bound(prefix) : answers_stun(netns)) return true;
      std::lock_guard<std::mutex> g(m);
      if (ended) break;  // it stopped without getting ready
    }
    std::lock_guard<std::mutex> g(m);
    ADD_FAILURE() << "turnserver never " << (held ? "bound" : "answered STUN on") << " " << ip << ":" << port << ":\n"
                  << log;
    return false;
  }
  // Whether a UDP socket is bound to ip:port where it runs, by the kernel's
  // table (addresses in hex, the address's bytes in memory order).
  bool udp_bound(const std::vector<std::string>& prefix) const {
    uint32_t a = 0;
    if (plat_ipv4_parse(ip.c_str(), &a) != 0) return false;
    char want[32];
    std::snprintf(want, sizeof want, " %02X%02X%02X%02X:%04X ", a & 255u, a >> 8 & 255u, a >> 16 & 255u, a >> 24,
                  unsigned(port));
    std::vector<std::string> argv = prefix;
    argv.push_back(program("cat"));
    argv.push_back("/proc/net/udp");
    PlatProcessResult r;
    if (!plat_process_run(argv, {}, 60000, &r) || r.exit_code != 0) return false;
    if (r.output.find(want) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  }
  // One binding request, 200 ms for the answer; from a thread of its own
  // inside the named namespace when there is one.
  bool answers_stun(const std::string& netns) const {
    bool answered = false;
    std::thread t([&] {
      if (!netns.empty()) {
        const int fd = ::open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        const bool in = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (!in) return;
      }
      vask_sockaddr_in server;
      if (vask_os_resolve_sockaddr(ip.c_str(), uint16_t(port), &server) != 0) return;
      vask_socket_t s = vask_os_socket_create_dgram();
      const vask_sockaddr_in any = plat_sockaddr_in_make(0, 0);
      uint8_t txn[12], req[kVaskStunRequestBytes];
      if (vask_os_socket_valid(s) && vask_os_bind(s, &any) == 0 && vask_os_set_nonblocking(s) == 0 &&
          vask_os_random_bytes(txn, sizeof txn) == 0) {
        vask_stun_build_binding_request(txn, req);
        vask_os_sendto(s, req, sizeof req, &server);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!answered && std::chrono::steady_clock::now() < until && vask_os_poll_recv(s, 50) >= 0) {
          uint8_t buf[1500];
          int n;
          uint32_t addr = 0;
          while (!answered && (n = vask_os_recvfrom(s, buf, sizeof buf, nullptr, nullptr)) > 0)
            answered = vask_stun_parse_binding_response(buf, size_t(n), txn, &addr) == 0;
        }
      }
      if (vask_os_socket_valid(s)) vask_os_socket_destroy(&s);
    });
    t.join();
    return answered;
  }
  VaskIceConfig config(bool offering, bool force_relay) const {
    VaskIceConfig c = loopback_config(offering);
    c.turn_host = ip.c_str();
    c.turn_port = uint16_t(port);
    c.turn_username = kUser;
    c.turn_password = kPass;
    c.force_relay = force_relay ? 1 : 0;
    return c;
  }
  ~Coturn() {
    if (child) {
      plat_child_kill(child);
      if (reader.joinable()) reader.join();
      plat_child_wait(child);
      plat_child_free(child);
    }
  }
  std::thread reader;
  std::mutex m;
  bool ended = false;
};

// Runs a command, failing the test with its output when it fails.
inline bool run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  PlatProcessResult r;
  const bool ok = plat_process_run(argv, {}, 60000, &r) && r.exit_code == 0;
  if (output) *output = r.output;
  if (!ok) ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.output;
  return ok;
}

// A network namespace named uniquely for this run, removed at the end
// (with every link inside it).
struct Namespace {
  std::string ip = program("ip");
  std::string name;
  bool made = false;
  explicit Namespace(const char* tag) {
    uint8_t r[3];
    vask_os_random_bytes(r, sizeof r);
    char n[32];
    std::snprintf(n, sizeof n, "vice-%s%02x%02x%02x", tag, r[0], r[1], r[2]);
    name = n;
    made = !ip.empty() && run({ip, "netns", "add", name});
  }
  ~Namespace() {
    if (made) run({ip, "netns", "del", name});
  }
  bool in(std::vector<std::string> args) {
    args.insert(args.begin(), {ip, "-n", name});
    return run(args);
  }
  std::vector<std::string> exec_prefix() const { return {ip, "netns", "exec", name}; }
};

}  // namespace vask_ice_test
