// Loopback helpers of the network library's tests: free ports and a plain
// UDP socket on 127.0.0.1 that stands in for another peer (it injects
// crafted datagrams and captures what a session sends).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/vask/vask_address.h"
#include "net/vask/vask_platform.h"
#include "net/vask/vask_proto.h"

namespace vask_test {

constexpr uint32_t kLoopback = 0x7F000001u;

using Bytes = std::vector<uint8_t>;

// A free port on this machine, from a random base so that test processes
// running side by side rarely try the same ones; below the kernel's
// ephemeral range (32768 and up), where any socket bound to port 0 could
// take it before the program it is meant for binds it.
inline int free_port() {
  uint8_t r[2];
  vask_os_random_bytes(r, 2);
  int base = 20000 + (r[0] << 8 | r[1]) % 12000;
  return vask_udp_find_free_port(base, 500);
}

inline std::string loopback_text(int port) { return "127.0.0.1:" + std::to_string(port); }

struct Peer {
  vask_socket_t s = VASK_INVALID_SOCKET;
  int port = 0;
  Peer() {
    for (int tries = 0; tries < 20 && !vask_os_socket_valid(s); tries++) {
      port = free_port();
      s = vask_os_socket_create_dgram();
      vask_sockaddr_in a = plat_sockaddr_in_make(kLoopback, uint16_t(port));
      if (vask_os_bind(s, &a) != 0 || vask_os_set_nonblocking(s) != 0) vask_os_socket_destroy(&s);
    }
    if (vask_os_socket_valid(s)) vask_os_setsockopt_recvbuf(s, 1 << 20);
  }
  ~Peer() { vask_os_socket_destroy(&s); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  void send(int to_port, const Bytes& d) const {
    vask_sockaddr_in a = plat_sockaddr_in_make(kLoopback, uint16_t(to_port));
    ASSERT_EQ(vask_os_sendto(s, d.data(), d.size(), &a), int(d.size()));
  }
  // The next datagram, waiting up to a second; empty when none came.
  Bytes recv() const {
    uint8_t buf[kVaskMaxDatagramBytes];
    if (vask_os_poll_recv(s, 1000) != 1) return {};
    int n = vask_os_recvfrom(s, buf, sizeof buf, nullptr, nullptr);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }
  // Everything waiting now, in arrival order.
  std::vector<Bytes> drain() const {
    std::vector<Bytes> out;
    uint8_t buf[kVaskMaxDatagramBytes];
    for (;;) {
      int n = vask_os_recvfrom(s, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) return out;
      out.emplace_back(buf, buf + n);
    }
  }
  vask_sockaddr_in addr() const { return plat_sockaddr_in_make(kLoopback, uint16_t(port)); }
};

}  // namespace vask_test
