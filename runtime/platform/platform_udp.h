// IPv4 UDP sockets, name resolution and the host's interface addresses.
//
// The network library's datagram transports, beacons and probes reach the
// system only through this interface (net/vask/vask_platform.h puts its own
// names and rules on top). Sockets are plain integers (-1 = none), are not
// inherited by child processes, and are always IPv4. Addresses travel in the
// system's own 16-byte IPv4 socket address layout, so nothing above needs a
// system header to build or compare one.
#pragma once
#include <cstddef>
#include <cstdint>

// The system's IPv4 socket address: family in host order, port and address
// as network-order bytes, eight zero bytes. The implementation checks that
// this matches the system's own record byte for byte.
struct PlatSockaddrIn {
  uint16_t family;
  uint8_t port[2];
  uint8_t addr[4];
  uint8_t zero[8];
};
static_assert(sizeof(PlatSockaddrIn) == 16, "IPv4 socket address is 16 bytes");

// The IPv4 family number of this system (the implementation checks it).
constexpr uint16_t kPlatAfInet = 2;

// An address from host-order parts, and the parts back.
inline PlatSockaddrIn plat_sockaddr_in_make(uint32_t addr_host, uint16_t port_host) {
  PlatSockaddrIn a{};
  a.family = kPlatAfInet;
  a.port[0] = uint8_t(port_host >> 8);
  a.port[1] = uint8_t(port_host);
  for (int i = 0; i < 4; i++) a.addr[i] = uint8_t(addr_host >> (24 - 8 * i));
  return a;
}
inline uint32_t plat_sockaddr_in_addr(const PlatSockaddrIn& a) {
  return uint32_t(a.addr[0]) << 24 | uint32_t(a.addr[1]) << 16 | uint32_t(a.addr[2]) << 8 | a.addr[3];
}
inline uint16_t plat_sockaddr_in_port(const PlatSockaddrIn& a) { return uint16_t(a.port[0] << 8 | a.port[1]); }

// Options set with plat_udp_set_int_option.
enum PlatUdpOption { kPlatUdpReuseAddr, kPlatUdpBroadcast, kPlatUdpRecvBuf };

// A new IPv4 datagram socket, or -1.
int plat_udp_socket();
void plat_udp_close(int fd);
// 0 or -1 (the system error in plat_udp_last_error).
int plat_udp_set_int_option(int fd, PlatUdpOption option, int value);
int plat_udp_bind(int fd, const PlatSockaddrIn* addr);
int plat_udp_set_nonblocking(int fd);
// One datagram: its byte count, or -1 with *would_block set to 1 exactly
// when the queue was empty. src (may be null) receives the sender.
long plat_udp_recvfrom(int fd, void* buf, size_t size, PlatSockaddrIn* src, int* would_block);
// Bytes sent, or -1.
long plat_udp_sendto(int fd, const void* data, size_t len, const PlatSockaddrIn* dst);
// Waits up to timeout_ms for the socket to become readable (or report an
// error or hang-up): 1, 0 on time-out, -1 on error.
int plat_udp_poll_readable(int fd, int timeout_ms);
// The system error of the last failed call on this thread.
int plat_udp_last_error();

// Dotted IPv4 text to a host-order address: 0, or -1 when the text is not
// one.
int plat_ipv4_parse(const char* text, uint32_t* addr_host);
// The first IPv4 address the resolver gives for host (a datagram socket
// address with the port set): 0, or -1.
int plat_ipv4_resolve(const char* host, uint16_t port_host, PlatSockaddrIn* out);
// The local address the routing table would send from to dest_host:port
// (a connected datagram socket; nothing is sent): 0 and *local_host, or -1.
int plat_ipv4_route_source(uint32_t dest_host, uint16_t port_host, uint32_t* local_host);
// The kernel's IPv4 route table as text (Linux: procfs net/route; a header
// line, then interface, destination and gateway in hexadecimal, low byte
// first): 0, or -1 when it cannot be read. Cut to size - 1 bytes.
int plat_ipv4_route_table_text(char* out, size_t size);
// Calls fn once per IPv4 address of every interface that is administratively
// up and running (has a carrier), in the system's order, with the interface
// name. 0, or -1 when the list cannot be read; a non-zero result of fn stops
// the walk and becomes the result.
int plat_ipv4_interfaces(int (*fn)(void* user, uint32_t addr_host, const char* name), void* user);
// The same for the addresses a player can hand out: loopback interfaces
// are left out as well.
int plat_ipv4_adapter_addresses(int (*fn)(void* user, uint32_t addr_host, const char* name), void* user);
