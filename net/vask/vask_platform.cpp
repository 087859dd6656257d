// The network library's operating-system layer (see vask_platform.h).
//
// The system calls themselves live in runtime/platform/ (platform_udp,
// platform_time, platform_crypto); this file adds the library's own rules
// on top: argument checks, the time-out and error conventions, and the
// parsing of endpoint text.
#include "net/vask/vask_platform.h"

#include <cstring>

#include "runtime/platform/platform_crypto.h"
#include "runtime/platform/platform_time.h"

namespace {

uint64_t (*s_test_clock)() = nullptr;

}  // namespace

int vask_os_startup() { return 0; }

int vask_os_socket_valid(vask_socket_t s) { return s != VASK_INVALID_SOCKET ? 1 : 0; }

vask_socket_t vask_os_socket_create_dgram() {
  vask_os_startup();
  int fd = plat_udp_socket();
  return fd < 0 ? VASK_INVALID_SOCKET : fd;
}

void vask_os_socket_destroy(vask_socket_t* s) {
  // The handle is overwritten after the close, so a second call returns here and cannot close a
  // descriptor number the system has since given to another socket.
  if (!s || *s == VASK_INVALID_SOCKET) return;
  plat_udp_close(*s);
  *s = VASK_INVALID_SOCKET;
}

int vask_os_setsockopt_reuseaddr(vask_socket_t s, int flag) {
  return plat_udp_set_int_option(s, kPlatUdpReuseAddr, flag ? 1 : 0);
}

int vask_os_setsockopt_broadcast(vask_socket_t s, int flag) {
  return plat_udp_set_int_option(s, kPlatUdpBroadcast, flag ? 1 : 0);
}

int vask_os_setsockopt_recvbuf(vask_socket_t s, int bytes) {
  return plat_udp_set_int_option(s, kPlatUdpRecvBuf, bytes);
}

int vask_os_bind(vask_socket_t s, const vask_sockaddr_in* addr) { return plat_udp_bind(s, addr); }

int vask_os_set_nonblocking(vask_socket_t s) { return plat_udp_set_nonblocking(s); }

int vask_os_recvfrom(vask_socket_t s, void* buf, size_t size, vask_sockaddr_in* src, int* would_block) {
  // Cleared before the call so that a value left from an earlier receive cannot be mistaken for
  // this one's result.
  if (would_block) *would_block = 0;
  return int(plat_udp_recvfrom(s, buf, size, src, would_block));
}

int vask_os_sendto(vask_socket_t s, const void* data, size_t len, const vask_sockaddr_in* dst) {
  return int(plat_udp_sendto(s, data, len, dst));
}

int vask_os_poll_recv(vask_socket_t s, int timeout_ms) {
  if (s == VASK_INVALID_SOCKET) return -1;
  return plat_udp_poll_readable(s, timeout_ms < 0 ? 0 : timeout_ms);
}

int vask_os_last_error() { return plat_udp_last_error(); }

uint64_t vask_os_wall_ms() { return plat_wall_ms(); }

uint64_t vask_os_monotonic_ms() {
  if (s_test_clock) return s_test_clock();
  return plat_time_ns() / 1000000u;
}

void vask_os_set_clock_for_test(uint64_t (*now_ms)()) { s_test_clock = now_ms; }

void vask_os_sleep_micros(uint32_t us) {
  if (us == 0) return;
  plat_sleep_us(us);
}

int vask_os_random_bytes(void* buf, size_t count) {
  // Count 0 is tested first, so a null buffer with nothing to fill succeeds.
  if (count == 0) return 0;
  if (!buf) return -1;
  return plat_random_bytes(buf, count) == 0 ? 0 : -1;
}

int vask_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port) {
  if (!text || !port) return -1;
  const char* colon = std::strrchr(text, ':');
  if (!colon) return -1;
  size_t host_len = size_t(colon - text);
  // The port first, so that a failed parse leaves the caller's buffers as
  // they were.
  const char* p = colon + 1;
  if (*p == '\0') return -1;
  uint32_t v = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + uint32_t(*p - '0');
    // Checking after each digit keeps v at 65535 or less before the next multiplication, so 32
    // bits suffice for text of any length; "65536" fails on its last digit, and "0080" is accepted
    // as 80.
    if (v > 65535) return -1;
  }
  if (host && host_size > 0) {
    // Equality fails too because the terminating zero needs a byte: a 9-character host takes a
    // 10-byte buffer.
    if (host_len >= host_size) return -1;
    if (host_len == 0) {
      // Seven characters and the terminating zero, so ":48777" needs at least 8 bytes when the
      // host is wanted.
      if (host_size < 8) return -1;
      std::memcpy(host, "0.0.0.0", 8);
    } else {
      std::memcpy(host, text, host_len);
      host[host_len] = '\0';
    }
  }
  *port = uint16_t(v);
  return 0;
}

int vask_os_resolve_sockaddr(const char* host, uint16_t port, vask_sockaddr_in* out) {
  if (!out) return -1;
  *out = plat_sockaddr_in_make(0, port);
  // *out already holds the any-address with the port here, so this is a complete answer. It also
  // means that a failed lookup below leaves that address in *out, and callers must go by the
  // return value.
  if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) return 0;
  uint32_t a = 0;
  if (plat_ipv4_parse(host, &a) == 0) {
    *out = plat_sockaddr_in_make(a, port);
    return 0;
  }
  vask_os_startup();
  // Resolved into a local so that a failing lookup cannot leave a partly written address in *out.
  vask_sockaddr_in r{};
  if (plat_ipv4_resolve(host, port, &r) != 0) return -1;
  *out = r;
  return 0;
}
