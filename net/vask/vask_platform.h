// The network library's operating-system layer: IPv4 UDP sockets, a poll for
// readability, wall and monotonic millisecond clocks, a microsecond sleep,
// random bytes, and host:port text parsed and resolved into socket
// addresses.
//
// Everything above (transports, ICE, STUN, port opening, beacons, probes,
// the lobby) reaches the system only through these calls, which in turn go
// through runtime/platform/. Results follow the system's: 0 or a count on
// success, -1 on failure (VASK_INVALID_SOCKET for no socket). Nothing here
// prints. The calls keep no per-call state and may be used from any thread;
// the test clock is set before the threads that read it start.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform_udp.h"

// A socket handle; every record that owns one starts with VASK_INVALID_SOCKET.
typedef int vask_socket_t;
constexpr vask_socket_t VASK_INVALID_SOCKET = -1;
// A 16-byte IPv4 socket address (family, network-order port and address,
// eight zero bytes); every bind, send and receive passes one.
typedef PlatSockaddrIn vask_sockaddr_in;

// Starts the socket library; this system needs no start-up, so it only
// answers 0.
int vask_os_startup();
int vask_os_socket_valid(vask_socket_t s);
vask_socket_t vask_os_socket_create_dgram();
// Closes *s and stores VASK_INVALID_SOCKET; nothing for null or no socket.
void vask_os_socket_destroy(vask_socket_t* s);
int vask_os_setsockopt_reuseaddr(vask_socket_t s, int flag);
int vask_os_setsockopt_broadcast(vask_socket_t s, int flag);
int vask_os_setsockopt_recvbuf(vask_socket_t s, int bytes);
int vask_os_bind(vask_socket_t s, const vask_sockaddr_in* addr);
int vask_os_set_nonblocking(vask_socket_t s);
// One datagram: the byte count, or -1 with *would_block (may be null) set
// to 1 exactly when nothing was waiting. src may be null.
int vask_os_recvfrom(vask_socket_t s, void* buf, size_t size, vask_sockaddr_in* src, int* would_block);
int vask_os_sendto(vask_socket_t s, const void* data, size_t len, const vask_sockaddr_in* dst);
// 1 when readable (or in error) within timeout_ms (negative: 0), 0 on
// time-out, -1 for no socket or an error.
int vask_os_poll_recv(vask_socket_t s, int timeout_ms);
int vask_os_last_error();

// Milliseconds since 1970-01-01 UTC.
uint64_t vask_os_wall_ms();
// Milliseconds on the monotonic clock (or the test clock when one is set).
uint64_t vask_os_monotonic_ms();
// Tests: every later vask_os_monotonic_ms answers now_ms(); null restores
// the system clock.
void vask_os_set_clock_for_test(uint64_t (*now_ms)());
// Sleeps at least about us microseconds; 0 returns at once.
void vask_os_sleep_micros(uint32_t us);
// 0 for count 0, -1 for a null buffer or a failed source, else 0 with the
// buffer filled from the system's random source.
int vask_os_random_bytes(void* buf, size_t count);

// Splits "host:port" at the LAST colon. An empty host is written as
// "0.0.0.0"; host may be null (not wanted). Fails (-1) on a null text or
// port, no colon, a host part as long as host_size or longer, or a port
// that is empty, not wholly decimal or above 65535. Port 0 is accepted.
int vask_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port);
// Host text (null, empty or "0.0.0.0": the any-address; dotted IPv4; else a
// name looked up through the resolver) and a host-order port to a socket
// address: 0, or -1.
int vask_os_resolve_sockaddr(const char* host, uint16_t port, vask_sockaddr_in* out);

// Host-order address and port of a socket address, and whether two name
// the same endpoint (address and port).
inline uint32_t vask_sockaddr_ipv4(const vask_sockaddr_in& a) { return plat_sockaddr_in_addr(a); }
inline uint16_t vask_sockaddr_port(const vask_sockaddr_in& a) { return plat_sockaddr_in_port(a); }
inline bool vask_sockaddr_same(const vask_sockaddr_in& a, const vask_sockaddr_in& b) {
  return vask_sockaddr_ipv4(a) == vask_sockaddr_ipv4(b) && vask_sockaddr_port(a) == vask_sockaddr_port(b);
}
