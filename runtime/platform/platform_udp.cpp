// POSIX IPv4 datagram sockets, resolver and interface list. See platform_udp.h.
#include "runtime/platform/platform_udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Wraps the system's IPv4 datagram calls, name lookup and interface walk around PlatSockaddrIn, a
// record laid out like sockaddr_in, so addresses cross between the two by plain byte copy. Port
// and address inside that record are in network order, while the bare uint32_t addresses handed in
// and out are in host order. The socket calls report failure as -1 and leave the reason in errno,
// which plat_udp_last_error reads.
static_assert(AF_INET == kPlatAfInet, "IPv4 family number");
static_assert(sizeof(sockaddr_in) == sizeof(PlatSockaddrIn), "IPv4 socket address size");
static_assert(offsetof(sockaddr_in, sin_family) == offsetof(PlatSockaddrIn, family), "family offset");
static_assert(offsetof(sockaddr_in, sin_port) == offsetof(PlatSockaddrIn, port), "port offset");
static_assert(offsetof(sockaddr_in, sin_addr) == offsetof(PlatSockaddrIn, addr), "address offset");

namespace {

// Copies the bytes instead of casting the pointer, so neither struct is read through the other's
// type. It reads a unconditionally, so callers rule out null first.
sockaddr_in to_system(const PlatSockaddrIn* a) {
  sockaddr_in s;
  std::memcpy(&s, a, sizeof s);
  return s;
}

}  // namespace

int plat_udp_socket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return fd < 0 ? -1 : fd;
}

void plat_udp_close(int fd) {
  if (fd >= 0) close(fd);
}

int plat_udp_set_int_option(int fd, PlatUdpOption option, int value) {
  // Whatever is neither of the two named options sets the receive buffer size, so a further
  // enumerator needs its own case here.
  int name = option == kPlatUdpReuseAddr ? SO_REUSEADDR : option == kPlatUdpBroadcast ? SO_BROADCAST : SO_RCVBUF;
  return setsockopt(fd, SOL_SOCKET, name, &value, sizeof value) == 0 ? 0 : -1;
}

int plat_udp_bind(int fd, const PlatSockaddrIn* addr) {
  if (!addr) {
    // No system call has run yet, so errno is set by hand; otherwise plat_udp_last_error would
    // report an older failure.
    errno = EINVAL;
    return -1;
  }
  sockaddr_in s = to_system(addr);
  return bind(fd, reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0 ? 0 : -1;
}

int plat_udp_set_nonblocking(int fd) {
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0) return -1;
  return fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 ? 0 : -1;
}

// An empty queue and a real error both return -1, and only would_block tells them apart. A return
// of 0 is an empty datagram, not a close. A datagram longer than size is cut to fit and its tail
// is lost.
long plat_udp_recvfrom(int fd, void* buf, size_t size, PlatSockaddrIn* src, int* would_block) {
  if (would_block) *would_block = 0;
  sockaddr_in s{};
  socklen_t len = sizeof s;
  ssize_t r = recvfrom(fd, buf, size, 0, reinterpret_cast<sockaddr*>(&s), &len);
  if (r < 0) {
    if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
    return -1;
  }
  if (src) {
    // A sender of another family (never seen on an IPv4 socket) reads as
    // the zero address rather than as a truncated record.
    if (len >= sizeof s && s.sin_family == AF_INET)
      std::memcpy(src, &s, sizeof s);
    else
      std::memset(src, 0, sizeof *src);
  }
  return long(r);
}

long plat_udp_sendto(int fd, const void* data, size_t len, const PlatSockaddrIn* dst) {
  if (!dst) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in s = to_system(dst);
  ssize_t r = sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s), sizeof s);
  return r < 0 ? -1 : long(r);
}

int plat_udp_poll_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // poll takes a negative time-out as waiting without limit, so it becomes an immediate check.
  int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (r < 0) return -1;
  if (r == 0) return 0;
  // An error or hang-up counts as readable, so the caller goes on to receive and collects the
  // pending error there.
  return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

int plat_udp_last_error() { return errno; }

int plat_ipv4_parse(const char* text, uint32_t* addr_host) {
  if (!text || !addr_host) return -1;
  in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return -1;
  *addr_host = ntohl(a.s_addr);
  return 0;
}

// Takes the first usable IPv4 result and ignores the rest. The lookup may block while the system's
// resolver works.
int plat_ipv4_resolve(const char* host, uint16_t port_host, PlatSockaddrIn* out) {
  if (!host || !out) return -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  char service[8];
  std::snprintf(service, sizeof service, "%u", unsigned(port_host));
  addrinfo* res = nullptr;
  if (getaddrinfo(host, service, &hints, &res) != 0) return -1;
  int rc = -1;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    std::memcpy(out, ai->ai_addr, sizeof *out);
    out->family = kPlatAfInet;
    std::memset(out->zero, 0, sizeof out->zero);
    rc = 0;
    break;
  }
  freeaddrinfo(res);
  return rc;
}

// After the connect, getsockname tells which local address the kernel picked for that destination.
// *local_host is written only on success.
int plat_ipv4_route_source(uint32_t dest_host, uint16_t port_host, uint32_t* local_host) {
  if (!local_host) return -1;
  int fd = plat_udp_socket();
  if (fd < 0) return -1;
  // Connecting a datagram socket only picks the route and the source
  // address; no packet leaves the machine.
  PlatSockaddrIn d = plat_sockaddr_in_make(dest_host, port_host);
  sockaddr_in s = to_system(&d);
  int rc = -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&s), sizeof s) == 0) {
    sockaddr_in l{};
    socklen_t len = sizeof l;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&l), &len) == 0 && l.sin_family == AF_INET) {
      *local_host = ntohl(l.sin_addr.s_addr);
      rc = 0;
    }
  }
  close(fd);
  return rc;
}

namespace {
// A non-zero answer from fn ends the walk and becomes the result, so a callback that returns -1
// looks like a failed listing. An interface with several IPv4 addresses is reported once for each.
int walk_ipv4_interfaces(int (*fn)(void* user, uint32_t addr_host, const char* name), void* user, bool skip_loopback) {
  if (!fn) return -1;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int rc = 0;
  for (ifaddrs* i = list; i && rc == 0; i = i->ifa_next) {
    // The system lists interfaces without an address too, with a null ifa_addr.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    // Up and running is the interface's operational state: an interface
    // switched on without a carrier (cable out, peer end down) carries no
    // traffic, so its address would only mislead the player.
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_RUNNING) == 0) continue;
    if (skip_loopback && (i->ifa_flags & IFF_LOOPBACK)) continue;
    sockaddr_in s;
    std::memcpy(&s, i->ifa_addr, sizeof s);
    // The name points into the list freed below, so a callback that keeps it must copy it.
    rc = fn(user, ntohl(s.sin_addr.s_addr), i->ifa_name ? i->ifa_name : "");
  }
  freeifaddrs(list);
  return rc;
}
}  // namespace

int plat_ipv4_interfaces(int (*fn)(void* user, uint32_t addr_host, const char* name), void* user) {
  return walk_ipv4_interfaces(fn, user, false);
}

int plat_ipv4_adapter_addresses(int (*fn)(void* user, uint32_t addr_host, const char* name), void* user) {
  return walk_ipv4_interfaces(fn, user, true);
}

int plat_ipv4_route_table_text(char* out, size_t size) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  const int fd = open("/proc/net/route", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t n = 0;
  // One read may return only part of the table, so reading goes on until the end or a full buffer,
  // with one byte kept for the terminator. A longer table is cut and still returns 0.
  while (n + 1 < size) {
    const ssize_t r = read(fd, out + n, size - 1 - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += size_t(r);
  }
  close(fd);
  out[n] = '\0';
  return n > 0 ? 0 : -1;
}
