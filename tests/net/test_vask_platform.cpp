// The network library's system layer and local addresses: endpoint text,
// resolution, the socket calls' error conventions, clocks and random bytes,
// the ranking of local addresses, the free-port search, and the interface
// walk inside a network namespace the test builds itself.
#include "net/vask/vask_address.h"
#include "net/vask/vask_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_time.h"

namespace {

TEST(VaskPlatform, HostPortTextSplitsAtTheLastColon) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {":7777", true, "0.0.0.0", 7777},  {"10.0.0.2:0", true, "10.0.0.2", 0},   {"box:", false, "", 0},
      {"box:70000", false, "", 0},       {"box:12a", false, "", 0},             {"box", false, "", 0},
      {"box:65535", true, "box", 65535}, {"box:65536", false, "", 0},           {"a:b:99", true, "a:b", 99},
      {"box:-1", false, "", 0},          {"box: 80", false, "", 0},             {"", false, "", 0},
  };
  for (const Case& c : cases) {
    // Reset for each row to values that no row expects, so a call that returns 0 without writing
    // its results is caught.
    char host[64] = "untouched";
    uint16_t port = 1;
    int r = vask_os_parse_hostport(c.text, host, sizeof host, &port);
    EXPECT_EQ(r == 0, c.ok) << c.text;
    if (c.ok && r == 0) {
      EXPECT_STREQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  char small[4];
  uint16_t port = 0;
  EXPECT_EQ(vask_os_parse_hostport("abcd:1", small, sizeof small, &port), -1);  // host as long as the buffer
  // Three characters and the terminator fill the four bytes exactly, the longest host that fits.
  EXPECT_EQ(vask_os_parse_hostport("abc:1", small, sizeof small, &port), 0);
  EXPECT_EQ(vask_os_parse_hostport("abc:1", nullptr, 0, &port), 0);  // port only
  EXPECT_EQ(vask_os_parse_hostport(nullptr, small, sizeof small, &port), -1);
  EXPECT_EQ(vask_os_parse_hostport("abc:1", small, sizeof small, nullptr), -1);
}

// The port is rewritten in place. In the rows with result -1 the expected text is the input, so a
// refused call must leave the buffer as it was. An old port that is missing or not a number does
// not matter: "box:abc" becomes "box:7800".
TEST(VaskPlatform, EndpointTakesANewPort) {
  // Longer than the 63 host characters the call keeps: 80 are cut to 63, and ":7800" brings the
  // result to 68 characters, well inside the 128 bytes of that row.
  const std::string long_host(80, 'h');
  struct Case {
    std::string text;
    size_t size;
    int port;
    int result;
    std::string out;
  } cases[] = {
      {"box:7777", 64, 7800, 0, "box:7800"},
      {"", 64, 7800, 0, "0.0.0.0:7800"},
      {"box", 64, 7800, 0, "box:7800"},
      {":7777", 64, 7800, 0, "0.0.0.0:7800"},
      {"box:abc", 64, 7800, 0, "box:7800"},
      {"10.0.0.2:1", 64, 65535, 0, "10.0.0.2:65535"},
      {long_host + ":1", 128, 7800, 0, std::string(63, 'h') + ":7800"},
      {"box:1", 6, 7800, -1, "box:1"},  // "box:7800" needs 9 bytes
      {"box:7777", 64, 0, -1, "box:7777"},
      {"box:7777", 64, 65536, -1, "box:7777"},
      {"box:1", 3, 7800, -1, "bo"},
  };
  for (const Case& c : cases) {
    // The buffer is zeroed and the copy stops at size - 1, so the text ends within the size told
    // to the call. With size 3, "box:1" starts as "bo"; "bo:7800" would need 8 bytes, so the call
    // fails and "bo" stays.
    std::vector<char> buf(c.size + 1, '\0');
    std::strncpy(buf.data(), c.text.c_str(), c.size - 1);
    EXPECT_EQ(vask_endpoint_set_port(buf.data(), c.size, c.port), c.result) << c.text;
    EXPECT_EQ(std::string(buf.data()), c.out) << c.text;
  }
  EXPECT_EQ(vask_endpoint_set_port(nullptr, 64, 7800), -1);
}

TEST(VaskPlatform, ResolvesAnyDottedAndLocalNames) {
  vask_sockaddr_in a;
  ASSERT_EQ(vask_os_resolve_sockaddr("", 7777, &a), 0);
  EXPECT_EQ(vask_sockaddr_ipv4(a), 0u);
  EXPECT_EQ(vask_sockaddr_port(a), 7777);
  EXPECT_EQ(a.family, kPlatAfInet);
  ASSERT_EQ(vask_os_resolve_sockaddr(nullptr, 1, &a), 0);
  EXPECT_EQ(vask_sockaddr_ipv4(a), 0u);
  ASSERT_EQ(vask_os_resolve_sockaddr("0.0.0.0", 1, &a), 0);
  EXPECT_EQ(vask_sockaddr_ipv4(a), 0u);
  ASSERT_EQ(vask_os_resolve_sockaddr("10.1.2.3", 80, &a), 0);
  EXPECT_EQ(vask_sockaddr_ipv4(a), 0x0A010203u);
  EXPECT_EQ(a.port[0], 0);  // network byte order
  EXPECT_EQ(a.port[1], 80);
  // The hosts file answers "localhost"; no query leaves the machine.
  ASSERT_EQ(vask_os_resolve_sockaddr("localhost", 9, &a), 0);
  EXPECT_EQ(vask_sockaddr_ipv4(a) >> 24, 127u);
  EXPECT_EQ(vask_sockaddr_port(a), 9);
  EXPECT_EQ(vask_os_resolve_sockaddr("x", 1, nullptr), -1);
}

// A socket bound to 127.0.0.1 on port, without address reuse (so a second
// bind of the port fails), or VASK_INVALID_SOCKET.
vask_socket_t hold_loopback(int port) {
  vask_socket_t s = vask_os_socket_create_dgram();
  vask_sockaddr_in a = plat_sockaddr_in_make(0x7F000001u, uint16_t(port));
  // Destroying also resets s to VASK_INVALID_SOCKET, which is how a failed bind reaches the
  // caller. A valid socket belongs to the caller, who must destroy it.
  if (vask_os_bind(s, &a) != 0) vask_os_socket_destroy(&s);
  return s;
}

TEST(VaskPlatform, SocketCallsSeparateAnEmptyQueueFromErrors) {
  vask_socket_t s = vask_os_socket_create_dgram();
  ASSERT_TRUE(vask_os_socket_valid(s));
  // Port 0 lets the system pick a free port, so this test cannot collide with another program.
  vask_sockaddr_in a = plat_sockaddr_in_make(0x7F000001u, 0);
  ASSERT_EQ(vask_os_bind(s, &a), 0);
  // Without this, the receive on the empty queue below would block and the test would hang.
  ASSERT_EQ(vask_os_set_nonblocking(s), 0);
  uint8_t buf[16];
  int wb = 0;
  EXPECT_EQ(vask_os_recvfrom(s, buf, sizeof buf, nullptr, &wb), -1);
  EXPECT_EQ(wb, 1);
  // A negative timeout has to return at once with "nothing waiting"; handed to poll() unchanged it
  // would mean waiting without end.
  EXPECT_EQ(vask_os_poll_recv(s, -5), 0);
  EXPECT_EQ(vask_os_poll_recv(VASK_INVALID_SOCKET, 0), -1);
  vask_socket_t bad = VASK_INVALID_SOCKET;
  vask_os_socket_destroy(&bad);  // nothing to close
  vask_os_socket_destroy(nullptr);
  EXPECT_FALSE(vask_os_socket_valid(bad));
  // Neither 0 nor 1, so the check below proves that the call writes the flag on an error too.
  wb = 7;
  EXPECT_EQ(vask_os_recvfrom(bad, buf, sizeof buf, nullptr, &wb), -1);
  EXPECT_EQ(wb, 0);  // an error, not an empty queue
  vask_os_socket_destroy(&s);
  // The handle is cleared through the pointer, so destroying it a second time finds nothing to
  // close.
  EXPECT_EQ(s, VASK_INVALID_SOCKET);
}

// The clock hook takes no argument, so the time it reports has to live outside the function.
uint64_t s_fake_now = 0;
uint64_t fake_now() { return s_fake_now; }

TEST(VaskPlatform, ClocksSleepAndRandomBytes) {
  uint64_t wall = vask_os_wall_ms();
  EXPECT_GT(wall, 1600000000000ull);  // after 2020
  uint64_t t0 = plat_time_ns();
  vask_os_sleep_micros(500);
  // Only the lower bound is checked, 500 microseconds being 500000 ns; a busy scheduler may wake
  // the thread much later.
  EXPECT_GE(plat_time_ns() - t0, 500000u);
  t0 = plat_time_ns();
  vask_os_sleep_micros(0);
  // A sleep of zero has to return promptly; 50 ms leaves room for a loaded machine.
  EXPECT_LT(plat_time_ns() - t0, 50000000u);
  s_fake_now = 12345;
  vask_os_set_clock_for_test(fake_now);
  EXPECT_EQ(vask_os_monotonic_ms(), 12345u);
  // Must be undone before the test ends, or later tests in this process would see a clock that
  // stands still at 12345.
  vask_os_set_clock_for_test(nullptr);
  uint64_t m = vask_os_monotonic_ms();
  // Both clocks must share one starting point, not just one rate; 5 ms covers the time between the
  // two reads.
  EXPECT_NEAR(double(m), double(plat_time_ns() / 1000000u), 5.0);

  uint8_t a[32] = {}, b[32] = {};
  EXPECT_EQ(vask_os_random_bytes(a, 0), 0);
  EXPECT_EQ(vask_os_random_bytes(nullptr, 4), -1);
  ASSERT_EQ(vask_os_random_bytes(a, sizeof a), 0);
  ASSERT_EQ(vask_os_random_bytes(b, sizeof b), 0);
  // Two honest draws of 32 bytes agree with a chance of 1 in 2^256. Equal buffers would mean that
  // nothing was written, as both start as zeros, or that the generator repeats itself.
  EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

// The struct starts zeroed and at most size - 1 bytes are copied, so the name is terminated even
// when a long one is cut.
vask_ipv4_candidate cand(uint32_t addr, const char* name) {
  vask_ipv4_candidate c{};
  c.address = addr;
  std::strncpy(c.name, name, sizeof c.name - 1);
  return c;
}

// Builds the host-order value, so ip(10, 0, 0, 5) is 0x0A000005. Each part must be at most 255:
// nothing is masked, and a larger one would spill into its neighbour.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(VaskAddress, CandidatesRankDefaultRouteThenClassAndDropUnusable) {
  struct Case {
    const char* name;
    std::vector<vask_ipv4_candidate> in;
    uint32_t default_route;
    std::vector<std::string> out;  // "address name"
  } cases[] = {
      {"private before public",
       {cand(ip(8, 8, 4, 4), "pub"), cand(ip(192, 168, 1, 5), "lan")},
       0,
       {"192.168.1.5 lan", "8.8.4.4 pub"}},
      {"default route first",
       {cand(ip(8, 8, 4, 4), "pub"), cand(ip(192, 168, 1, 5), "lan")},
       ip(8, 8, 4, 4),
       {"8.8.4.4 pub", "192.168.1.5 lan"}},
      {"every class in order, loopback last",
       {cand(ip(127, 0, 0, 1), "lo"), cand(ip(169, 254, 1, 1), "ll"), cand(ip(100, 64, 0, 1), "cgn"),
        cand(ip(1, 2, 3, 4), "pub"), cand(ip(172, 16, 0, 1), "p172"), cand(ip(10, 0, 0, 1), "p10")},
       0,
       {"10.0.0.1 p10", "172.16.0.1 p172", "100.64.0.1 cgn", "1.2.3.4 pub", "169.254.1.1 ll", "127.0.0.1 lo"}},
      {"zero network and multicast never listed",
       {cand(ip(0, 1, 2, 3), "z"), cand(ip(224, 0, 0, 1), "m"), cand(ip(239, 1, 1, 1), "m2"),
        cand(ip(255, 255, 255, 255), "b"), cand(ip(223, 1, 1, 1), "pub")},
       0,
       {"223.1.1.1 pub"}},
      {"edges of the private and shared ranges are public",
       {cand(ip(172, 32, 0, 1), "a"), cand(ip(172, 15, 255, 255), "b"), cand(ip(100, 128, 0, 1), "c"),
        cand(ip(100, 63, 255, 255), "d"), cand(ip(192, 169, 0, 1), "e"), cand(ip(172, 31, 255, 255), "f"),
        cand(ip(100, 127, 255, 255), "g")},
       0,
       {"172.31.255.255 f", "100.127.255.255 g", "100.63.255.255 d", "100.128.0.1 c", "172.15.255.255 b",
        "172.32.0.1 a", "192.169.0.1 e"}},
      {"a shared address once, under the first name in order",
       {cand(ip(10, 0, 0, 5), "wlan0"), cand(ip(10, 0, 0, 5), "eth0")},
       0,
       {"10.0.0.5 eth0"}},
      {"an empty name", {cand(ip(10, 0, 0, 5), "")}, 0, {"10.0.0.5 Unnamed interface"}},
      {"none", {}, 0, {}},
  };
  for (const Case& c : cases) {
    // Eight slots are more than the longest expected list, seven entries, so here the returned
    // count is also the number written.
    vask_local_address out[8];
    // The last row passes size 0 with a data pointer that may be null; that is a valid empty list
    // and gives 0, not -1.
    int n = vask_ipv4_normalize_candidates(c.in.data(), c.in.size(), c.default_route, out, 8);
    ASSERT_EQ(n, int(c.out.size())) << c.name;
    for (int i = 0; i < n; i++)
      EXPECT_EQ(std::string(out[i].address) + " " + out[i].name, c.out[size_t(i)]) << c.name;
  }
}

TEST(VaskAddress, CountsEveryAddressButWritesOnlyTheCapacity) {
  std::vector<vask_ipv4_candidate> in;
  for (uint32_t i = 1; i <= 5; i++) in.push_back(cand(ip(10, 0, 0, i), "if"));
  vask_local_address out[3];
  // A pattern no address text starts with: with a capacity of 2, the third slot must still hold it
  // afterwards.
  std::memset(out, 0x7E, sizeof out);
  EXPECT_EQ(vask_ipv4_normalize_candidates(in.data(), in.size(), 0, out, 2), 5);
  EXPECT_STREQ(out[1].address, "10.0.0.2");
  EXPECT_EQ(out[2].address[0], 0x7E);
  // Null output with capacity 0 only counts, so a caller can learn the size it needs first; null
  // with a capacity above 0 is an error.
  EXPECT_EQ(vask_ipv4_normalize_candidates(in.data(), in.size(), 0, nullptr, 0), 5);
  EXPECT_EQ(vask_ipv4_normalize_candidates(nullptr, 2, 0, out, 2), -1);
  EXPECT_EQ(vask_ipv4_normalize_candidates(in.data(), in.size(), 0, nullptr, 2), -1);
  EXPECT_EQ(vask_ipv4_enumerate(nullptr, 1), -1);
}

TEST(VaskAddress, FreePortSearchSkipsHeldPortsAndStopsAtTheTop) {
  // Ports held on 127.0.0.1 also refuse a bind to 0.0.0.0.
  std::vector<vask_socket_t> held;
  for (int p = 65530; p <= 65531; p++) {
    held.push_back(hold_loopback(p));
    ASSERT_TRUE(vask_os_socket_valid(held.back())) << p;
  }
  EXPECT_EQ(vask_udp_port_available(65530), 0);
  // The second argument is the number of ports to try, the first port included: 65530 and 65531
  // are held, so the third one is returned.
  EXPECT_EQ(vask_udp_find_free_port(65530, 32), 65532);
  for (int p = 65532; p <= 65535; p++) {
    held.push_back(hold_loopback(p));
    ASSERT_TRUE(vask_os_socket_valid(held.back())) << p;
  }
  EXPECT_EQ(vask_udp_find_free_port(65530, 32), -1);  // 65530..65535 only, never past the top
  // The sockets were pushed from 65530 upwards, so index 5 is port 65535.
  vask_os_socket_destroy(&held[5]);
  EXPECT_EQ(vask_udp_find_free_port(65530, 32), 65535);
  EXPECT_EQ(vask_udp_find_free_port(65530, 5), -1);  // the span ends at 65534
  // Taken by reference so that the handles themselves are reset; the one at index 5 is already
  // invalid and is passed over.
  for (vask_socket_t& s : held) vask_os_socket_destroy(&s);
  EXPECT_EQ(vask_udp_port_available(65530), 1);
  // Port 0 asks a bind for any port, so it never counts as available itself; 65536 does not fit 16
  // bits and would wrap to 0.
  EXPECT_EQ(vask_udp_port_available(0), 0);
  EXPECT_EQ(vask_udp_port_available(65536), 0);
}

// ---- the interface walk in a namespace of its own ---------------------------

std::string ip_tool() {
  // An ordinary user's PATH often lacks the sbin directories where this tool is installed. They
  // are appended, so a match in the caller's own PATH is found first.
  std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ":/usr/sbin:/sbin:/usr/bin";
  return plat_path_search("ip", path.c_str());
}

// Success means that the process ran and exited with 0. A failure is recorded with ADD_FAILURE,
// which does not return from the function, so this also works in the constructor and destructor
// below, where ASSERT macros cannot be used. The output is handed over on failure too.
bool run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  PlatProcessResult r;
  bool ok = plat_process_run(argv, {}, 60000, &r) && r.exit_code == 0;
  if (output) *output = r.output;
  if (!ok) ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.output;
  return ok;
}

// A network namespace named uniquely for this run, removed at the end
// (with every link inside it).
struct Namespace {
  std::string ip;
  std::string name;
  // Set only when this object created the namespace, so the destructor does not try to delete one
  // that was never made.
  bool made = false;
  Namespace() : ip(ip_tool()) {
    uint8_t r[4];
    vask_os_random_bytes(r, sizeof r);
    char n[32];
    // Four random bytes become eight hex digits, which keeps test runs at the same time on one
    // machine apart.
    std::snprintf(n, sizeof n, "vask-t%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
    name = n;
    made = !ip.empty() && run({ip, "netns", "add", name});
  }
  ~Namespace() {
    // Runs on every return from the test, also when an ASSERT ends it early, so a failed test does
    // not leave the namespace behind.
    if (made) run({ip, "netns", "del", name});
  }
  // Taken by value because the prefix is inserted into it: {"link", "set", "lo", "up"} runs as ip
  // -n <name> link set lo up.
  bool in(std::vector<std::string> args) {
    args.insert(args.begin(), {ip, "-n", name});
    return run(args);
  }
};

// Creating a namespace takes administrator rights, so without them the test fails at ns.made.
TEST(VaskAddress, ListsTheAddressesOfInterfacesThatAreUpInOrder) {
  Namespace ns;
  ASSERT_FALSE(ns.ip.empty()) << "iproute2 is needed";
  ASSERT_TRUE(ns.made);
  PlatProcessResult r;
  // A process sees the interfaces of its own namespace, so a helper program is started inside the
  // new one and its printed list is compared.
  ASSERT_TRUE(plat_process_run({ns.ip, "netns", "exec", ns.name, VASK_ENUM_PROBE}, {}, 60000, &r));
  EXPECT_EQ(r.output, "count 0\n");  // nothing up, not even loopback: none, and no failure
  // v1a/v1b: both ends up; v1a carries the default route with a public
  // address. v2a is switched on but its peer v2b is down, so neither has a
  // carrier. Loopback is up.
  const std::vector<std::vector<std::string>> setup = {
      {"link", "set", "lo", "up"},
      {"link", "add", "v1a", "type", "veth", "peer", "name", "v1b"},
      {"addr", "add", "203.0.113.5/24", "dev", "v1a"},
      {"addr", "add", "10.77.0.9/24", "dev", "v1b"},
      {"addr", "add", "100.64.1.1/10", "dev", "v1b"},
      {"addr", "add", "169.254.3.3/16", "dev", "v1b"},
      {"link", "set", "v1a", "up"},
      {"link", "set", "v1b", "up"},
      {"route", "add", "default", "via", "203.0.113.1", "dev", "v1a"},
      {"link", "add", "v2a", "type", "veth", "peer", "name", "v2b"},
      {"addr", "add", "192.168.77.1/24", "dev", "v2a"},
      {"addr", "add", "172.16.5.5/24", "dev", "v2b"},
      {"link", "set", "v2a", "up"},
  };
  for (const auto& cmd : setup) ASSERT_TRUE(ns.in(cmd));
  const std::string want =
      "count 5\n203.0.113.5 v1a\n10.77.0.9 v1b\n100.64.1.1 v1b\n169.254.3.3 v1b\n127.0.0.1 lo\n";
  // A veth end reports its carrier a moment after both ends are up; look
  // again for at most two seconds.
  std::string got;
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(plat_process_run({ns.ip, "netns", "exec", ns.name, VASK_ENUM_PROBE}, {}, 60000, &r));
    got = r.output;
    if (got == want) break;
    plat_sleep_us(100000);
  }
  // After a timeout this shows the last list seen, which tells a missing address from a wrong
  // order.
  EXPECT_EQ(got, want);
}

}  // namespace
