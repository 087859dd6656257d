// TCP sockets: loopback listeners and clients for the debug server, and an
// outbound IPv4 client for the lobby connection.
//
// Listeners are only ever bound to 127.0.0.1: the listening calls take a
// port, never an address. Only the outbound client (at the end) dials other
// hosts. Sockets are plain integers (-1 = none), are not inherited by child
// processes, and never raise a signal when the peer has gone away.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform_udp.h"

// Listening socket on 127.0.0.1:port, non-blocking. A second listener on the
// same port fails; closed connections of an earlier run do not block it.
// -1 on failure, with the system error in *err and the failing step in *step
// ("socket", "reuse", "bind", "listen", "nonblock").
int plat_socket_listen_loopback(int port, int backlog, int* err, const char** step);
// Accepts one pending connection (non-blocking listener); -1 when none.
int plat_socket_accept(int listen_fd);
// 1 when the socket at the other end of the accepted connection fd belongs
// to this process's user. Loopback peers are local processes; on this
// system the owner is the kernel's record of the peer's socket (asked by
// socket diagnostics, else read from /proc/net/tcp, and tcp6 for a peer
// on a v4-mapped address). 0 for another user, and
// when the peer's socket is not listed open (it was closed already): a
// peer that cannot be told apart is refused. *uid (may be null) gets the
// owner found, or -1.
int plat_socket_peer_is_own_user(int fd, long* uid);
// Blocking connect to 127.0.0.1:port; -1 on failure.
int plat_socket_connect_loopback(int port);
void plat_socket_close(int fd);
int plat_socket_set_blocking(int fd, int blocking);

// Waits up to timeout_ms for any of the n sockets to become readable; sets
// ready[i] to 1 for each that is. Returns the count (0 on time-out, -1 on error).
int plat_socket_wait_readable(const int* fds, int n, int timeout_ms, int* ready);
// Receives at most size bytes: > 0 bytes read, 0 orderly close, -1 error,
// -2 nothing available now (non-blocking socket).
long plat_socket_recv(int fd, void* buf, size_t size);
// Sends everything in pieces of at most piece_bytes, each with a time-out of
// piece_timeout_ms, while the whole send has lasted at most total_ms.
// Returns the bytes sent (less than size when cut short).
size_t plat_socket_send_all(int fd, const void* data, size_t size, size_t piece_bytes, int piece_timeout_ms,
                            int total_ms);
// Shuts down the sending direction (the peer sees end of data).
void plat_socket_shutdown_send(int fd);

// ---- outbound IPv4 client -------------------------------------------------------------
//
// The lobby's connect worker: resolution, a non-blocking connect it can wait
// on in slices (so a cancel is seen), and the plain send and readiness calls
// its websocket runs on. Every other call above (recv, close, blocking mode)
// works on these sockets too.

// Resolves host (a name or dotted IPv4) for IPv4 stream sockets: writes at
// most max addresses with the port set and returns their count, or -1 when
// the name does not resolve.
int plat_tcp_resolve_ipv4(const char* host, uint16_t port, PlatSockaddrIn* out, int max);
// A new non-blocking IPv4 stream socket, or -1.
int plat_tcp_socket_nonblocking();
// Starts a connect on a non-blocking socket: 0 connected at once, 1 under
// way (wait with plat_tcp_wait_connected), -1 refused or failed.
int plat_tcp_connect_start(int fd, const PlatSockaddrIn* addr);
// Waits up to timeout_ms for a connect under way: 0 connected (no pending
// error), 1 still under way, -1 failed.
int plat_tcp_wait_connected(int fd, int timeout_ms);
// The connected peer's numeric address (IPv4 or IPv6 text): 0, or -1 with
// out empty.
int plat_tcp_peer_address(int fd, char* out, size_t size);
// One send call: the bytes taken (> 0), -2 when a non-blocking socket's
// buffer is full, -1 on error. Interrupted calls are retried.
long plat_tcp_send(int fd, const void* data, size_t size);
// Waits up to timeout_ms for the socket to take more bytes (or report an
// error): 1, 0 on time-out, -1 on error.
int plat_socket_wait_writable(int fd, int timeout_ms);
