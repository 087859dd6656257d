// POSIX TCP sockets: loopback listeners and clients, and the outbound IPv4
// client. See platform_socket.h.
#include "runtime/platform/platform_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Milliseconds on the monotonic clock, which setting the wall clock does not move, so a difference
// of two readings is a true duration: 12 s and 345678901 ns give 12345.
uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace

// Reads the flags first and changes only O_NONBLOCK, so the descriptor's other status flags
// survive. Returns 1 on success, 0 when either fcntl call fails.
int plat_socket_set_blocking(int fd, int blocking) {
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0) return 0;
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0;
}

int plat_socket_listen_loopback(int port, int backlog, int* err, const char** step) {
    auto fail = [&](int fd, const char* what) {
        // errno is copied before close, which may overwrite it.
        if (err) *err = errno;
        if (step) *step = what;
        if (fd >= 0) close(fd);
        return -1;
    };
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(-1, "socket");
    // Connections this server closed linger in TIME_WAIT on its port; the
    // option lets a restarted server bind past them. Two listeners on one
    // port are still refused.
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(fd, "reuse");
    sockaddr_in a = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail(fd, "bind");
    if (listen(fd, backlog) != 0) return fail(fd, "listen");
    // Non-blocking, so an accept on the listener returns at once when no connection is waiting,
    // even if the client that made it readable has gone again.
    if (!plat_socket_set_blocking(fd, 0)) return fail(fd, "nonblock");
    if (err) *err = 0;
    if (step) *step = "";
    return fd;
}

// On Linux the accepted socket does not take over the listener's O_NONBLOCK, so it starts out
// blocking. The -1 covers both no connection waiting and a real error; errno tells them apart.
int plat_socket_accept(int listen_fd) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? -1 : fd;
}

namespace {

// The owner and inode of the socket listed with this local and remote
// end ("ADDR:PORT", the table's hexadecimal form) in one of the kernel's
// TCP tables; false when none is. The kernel prints upper-case digits.
bool table_owner(const char* table, const char* local, const char* remote, long* uid, unsigned long* inode) {
    FILE* f = std::fopen(table, "re");
    if (!f) return false;
    char line[512];
    bool found = false;
    if (std::fgets(line, sizeof line, f)) {  // the column heads
        while (!found && std::fgets(line, sizeof line, f)) {
            char l[64], r[64];
            unsigned st = 0;
            long u = -1;
            unsigned long ino = 0;
            // Suppressed fields are not counted, so a full line yields exactly 5: both ends,
            // state, uid and inode. The state is read but not used. The width 63 leaves room for
            // the NUL in the 64-byte buffers; an IPv6 end takes 37 characters.
            if (std::sscanf(line, " %*u: %63s %63s %x %*s %*s %*s %ld %*d %lu", l, r, &st, &u, &ino) != 5) continue;
            if (std::strcmp(l, local) != 0 || std::strcmp(r, remote) != 0) continue;
            *uid = u;
            *inode = ino;
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

// An IPv4 end as /proc/net/tcp prints it (the address word as stored, the
// port in host order), and as tcp6 prints its v4-mapped form.
void end_text(const sockaddr_in& a, bool mapped, char* out, size_t size) {
    const unsigned port = ntohs(a.sin_port);
    if (!mapped) {
        std::snprintf(out, size, "%08X:%04X", unsigned(a.sin_addr.s_addr), port);
        return;
    }
    // ::ffff:a.b.c.d, printed as its four 32-bit words as stored.
    uint8_t b[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::memcpy(b + 12, &a.sin_addr.s_addr, 4);
    uint32_t w[4];
    std::memcpy(w, b, sizeof w);
    // The same end in mapped form on a little-endian machine is
    // "0000000000000000FFFF00000100007F:1F90"; each word is reversed on its own, so the text
    // cannot be made by printing the 16 bytes in order.
    std::snprintf(out, size, "%08X%08X%08X%08X:%04X", unsigned(w[0]), unsigned(w[1]), unsigned(w[2]), unsigned(w[3]),
                  port);
}

// The same lookup through the kernel's socket diagnostics: one exact
// query for the socket with these ends (AF_INET, or AF_INET6 with the
// v4-mapped addresses), answered from the kernel's hash of connections
// where the tables above list every socket of the system. 1 found, 0 not
// found, -1 when the query cannot be made here.
int diag_owner(const sockaddr_in& local, const sockaddr_in& remote, bool mapped, long* uid, unsigned long* inode) {
    const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return -1;
    timeval tv{1, 0};
    // Bounds the recv below to one second, so a missing answer ends as -1 and the caller falls
    // back to the tables.
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct {
        nlmsghdr h;
        inet_diag_req_v2 r;
    } q{};
    q.h.nlmsg_len = sizeof q;
    q.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // A plain request without the dump flag asks for the one socket with these ends instead of a
    // listing.
    q.h.nlmsg_flags = NLM_F_REQUEST;
    q.r.sdiag_family = mapped ? AF_INET6 : AF_INET;
    q.r.sdiag_protocol = IPPROTO_TCP;
    q.r.idiag_states = ~0u;
    // Ports and addresses go in as the sockaddr holds them, already in network byte order, so no
    // conversion belongs here.
    q.r.id.idiag_sport = local.sin_port;
    q.r.id.idiag_dport = remote.sin_port;
    // The cookie would pin one particular socket instance; this value tells the kernel to match by
    // the ends alone.
    q.r.id.idiag_cookie[0] = q.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (mapped) {
        uint8_t b[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        std::memcpy(b + 12, &local.sin_addr.s_addr, 4);
        std::memcpy(q.r.id.idiag_src, b, 16);
        std::memcpy(b + 12, &remote.sin_addr.s_addr, 4);
        std::memcpy(q.r.id.idiag_dst, b, 16);
    } else {
        q.r.id.idiag_src[0] = local.sin_addr.s_addr;
        q.r.id.idiag_dst[0] = remote.sin_addr.s_addr;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // Stays -1 through a short send, a timeout, a malformed reply or an unexpected message type,
    // so only a clear answer from the kernel counts as found or not found.
    int result = -1;
    if (sendto(nl, &q, sizeof q, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof q)) {
        alignas(nlmsghdr) char buf[8192];
        const ssize_t n = recv(nl, buf, sizeof buf, 0);
        const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf);
        if (n >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(h, size_t(n))) {
            if (h->nlmsg_type == NLMSG_ERROR) {
                const nlmsgerr* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // ENOENT: no such socket; anything else: the query is not served here.
                result = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error == -ENOENT ? 0 : -1;
            } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const inet_diag_msg* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                *uid = long(m->idiag_uid);
                *inode = m->idiag_inode;
                result = 1;
            }
        }
    }
    close(nl);
    return result;
}

}  // namespace

// Tells whether the process at the other end of a loopback connection runs as this process's
// effective user, by finding the peer's socket in the kernel's records. Returns 1 only on a
// positive match; a failed lookup, a non-IPv4 socket or an unowned peer gives 0. *uid receives the
// owner even when it is another user, and stays -1 when none was established.
int plat_socket_peer_is_own_user(int fd, long* uid) {
    if (uid) *uid = -1;
    sockaddr_in peer{}, self{};
    socklen_t pn = sizeof peer, sn = sizeof self;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pn) != 0 || peer.sin_family != AF_INET ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sn) != 0 || self.sin_family != AF_INET)
        return 0;
    // The peer's own socket: its local end is our remote one and the other
    // way round. An inode of 0 is a socket no process holds any more.
    for (int mapped = 0; mapped < 2; mapped++) {
        long owner = -1;
        unsigned long inode = 0;
        // The ends are passed swapped. For a server on port 8080 and a client on port 50000, the
        // socket sought has local port 50000 and remote port 8080; unswapped, the lookup would
        // find this process's own socket and always match.
        int found = diag_owner(peer, self, mapped != 0, &owner, &inode);
        // The slower table scan runs only when the query could not be made. A plain "not found"
        // (0) is taken as the answer for this address form.
        if (found < 0) {
            char local[64], remote[64];
            end_text(peer, mapped != 0, local, sizeof local);
            end_text(self, mapped != 0, remote, sizeof remote);
            found = table_owner(mapped ? "/proc/net/tcp6" : "/proc/net/tcp", local, remote, &owner, &inode) ? 1 : 0;
        }
        // A client may have connected through an IPv6 socket, which the kernel lists under the
        // v4-mapped address, so the second pass tries that form.
        if (!found) continue;
        if (inode == 0) return 0;
        if (uid) *uid = owner;
        return owner >= 0 && uid_t(owner) == geteuid() ? 1 : 0;
    }
    return 0;
}

// Connects in blocking mode and returns the descriptor still blocking, or -1 with nothing left
// open.
int plat_socket_connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void plat_socket_close(int fd) {
    if (fd >= 0) close(fd);
}

// Ends only the sending direction: the peer reads end of stream after the data already queued,
// while its remaining answer can still be received here.
void plat_socket_shutdown_send(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_WR);
}

int plat_socket_wait_readable(const int* fds, int n, int timeout_ms, int* ready) {
    std::vector<pollfd> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[size_t(i)] = pollfd{fds[i], POLLIN, 0};
    int r = poll(p.data(), nfds_t(n), timeout_ms);
    // An interrupted wait is reported like a timeout, but ready is not written then, so its
    // entries mean something only after a positive result.
    if (r < 0) return errno == EINTR ? 0 : -1;
    // A hang-up or error also counts as ready, so that the caller's next receive picks up the end
    // of stream or the error.
    for (int i = 0; i < n; ++i) ready[i] = (p[size_t(i)].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return r;
}

// Returns the byte count, 0 when the peer has finished sending, -2 when nothing can be read right
// now (try again later), and -1 on a real error.
long plat_socket_recv(int fd, void* buf, size_t size) {
    // MSG_DONTWAIT makes this one call non-blocking whatever mode the socket is in.
    ssize_t r = recv(fd, buf, size, MSG_DONTWAIT);
    if (r > 0) return long(r);
    if (r == 0) return 0;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -2 : -1;
}

// Sends in pieces under two limits and returns how many bytes the kernel accepted; less than size
// means a limit or an error stopped it. The total limit is checked only between pieces, so the
// call can overrun it by about one piece's timeout. The socket is left non-blocking, whatever its
// mode was before.
size_t plat_socket_send_all(int fd, const void* data, size_t size, size_t piece_bytes, int piece_timeout_ms,
                            int total_ms) {
    plat_socket_set_blocking(fd, 1);
    // 2500 ms becomes 2 s and 500000 µs. The send timeout acts only on a blocking socket, hence
    // the mode switch first.
    timeval tv{piece_timeout_ms / 1000, (piece_timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    uint64_t start = now_ms();
    while (sent < size && now_ms() - start <= uint64_t(total_ms)) {
        size_t n = size - sent < piece_bytes ? size - sent : piece_bytes;
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE, which would end the process by default.
        ssize_t r = send(fd, p + sent, n, MSG_NOSIGNAL);
        if (r <= 0) {
            // An interrupted piece is retried through the loop condition, so repeated signals
            // cannot outlast the total limit.
            if (r < 0 && errno == EINTR) continue;
            break;
        }
        sent += size_t(r);
    }
    plat_socket_set_blocking(fd, 0);
    return sent;
}

// Looks the host up, blocking until the resolver answers, and fills out with at most max IPv4
// addresses in the resolver's order. Returns their count, or -1 when there is none, so 0 is never
// returned.
int plat_tcp_resolve_ipv4(const char* host, uint16_t port, PlatSockaddrIn* out, int max) {
    if (!host || !*host || !out || max <= 0) return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo* res = nullptr;
    if (getaddrinfo(host, service, &hints, &res) != 0) return -1;
    int n = 0;
    for (addrinfo* ai = res; ai && n < max; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        std::memcpy(&out[n++], ai->ai_addr, sizeof(sockaddr_in));
    }
    freeaddrinfo(res);
    return n > 0 ? n : -1;
}

int plat_tcp_socket_nonblocking() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd < 0 ? -1 : fd;
}

// Returns 0 when connected at once, 1 when the attempt is under way, to be followed with
// plat_tcp_wait_connected, and -1 when it failed.
int plat_tcp_connect_start(int fd, const PlatSockaddrIn* addr) {
    if (fd < 0 || !addr) return -1;
    sockaddr_in a;
    // The address is copied as raw bytes here and in plat_tcp_resolve_ipv4, so both structures
    // must have the same size.
    static_assert(sizeof a == sizeof *addr, "IPv4 socket address size");
    std::memcpy(&a, addr, sizeof a);
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
        if (errno == EINTR) continue;
        return errno == EINPROGRESS || errno == EAGAIN ? 1 : -1;
    }
}

// Returns 0 once connected, 1 while still pending (also after an interrupted wait), -1 on failure.
// It can be called repeatedly with short timeouts.
int plat_tcp_wait_connected(int fd, int timeout_ms) {
    if (fd < 0) return -1;
    pollfd p{fd, POLLOUT, 0};
    // poll takes a negative timeout as no limit, so it is turned into an immediate check.
    int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return errno == EINTR ? 1 : -1;
    if (r == 0) return 1;
    // Writable or in error: the pending error tells which.
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection makes the socket writable too, so only SO_ERROR shows the outcome.
    // Reading it clears it: a failure is reported here once.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    return err == 0 ? 0 : -1;
}

int plat_tcp_peer_address(int fd, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    const void* addr = nullptr;
    if (ss.ss_family == AF_INET) addr = &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr;
    else if (ss.ss_family == AF_INET6) addr = &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr;
    char text[INET6_ADDRSTRLEN];
    if (!addr || !inet_ntop(ss.ss_family, addr, text, sizeof text)) return -1;
    if (std::strlen(text) >= size) return -1;
    std::memcpy(out, text, std::strlen(text) + 1);
    return 0;
}

// Makes one send and returns the bytes taken, which may be fewer than size, so the caller must
// continue from there. -2 means the send buffer is full; plat_socket_wait_writable can wait for
// room.
long plat_tcp_send(int fd, const void* data, size_t size) {
    if (fd < 0 || (!data && size)) return -1;
    for (;;) {
        ssize_t r = send(fd, data, size, MSG_NOSIGNAL);
        if (r >= 0) return long(r);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
    }
}

int plat_socket_wait_writable(int fd, int timeout_ms) {
    if (fd < 0) return -1;
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    // An error or hang-up also yields 1, and the next send then reports it; 0 is a timeout or an
    // interrupted wait.
    return r > 0 ? 1 : 0;
}
