// Loopback TCP sockets for the debug server and its clients.
//
// Only 127.0.0.1 is ever bound or connected: the layer takes a port, never an
// address. Sockets are plain integers (-1 = none), are not inherited by child
// processes, and never raise a signal when the peer has gone away.
#pragma once
#include <cstddef>
#include <cstdint>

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
