// TLS client sessions on connected TCP sockets (the lobby's wss:// link).
//
// OpenSSL's libssl does the protocol; this file only fixes how it is used:
// the server's certificate chain is always verified against the system's
// trust store (SSL_CERT_FILE and SSL_CERT_DIR, OpenSSL's own variables,
// point it elsewhere), and the certificate must name the host that was
// dialled (its DNS name, or the IP address when a literal was dialled).
// There is no switch that turns either check off. TLS 1.2 is the oldest
// version spoken.
//
// A session belongs to one thread at a time (the connect worker during the
// handshake, then the pumping thread). It never owns the socket: the caller
// closes that after plat_tls_free. Writes never raise a signal when the peer
// has gone away.
#pragma once
#include <cstddef>

struct PlatTls;

// Runs the client handshake on the connected socket fd (blocking or not; its
// mode is left as it was) for host. Waits at most timeout_ms in all, and
// gives up early when stop (may be null) answers non-zero; it is asked about
// every 50 ms. Null on any failure, with a one-line reason in err (the
// verification error when the certificate was refused).
PlatTls* plat_tls_connect(int fd, const char* host, int timeout_ms, int (*stop)(void* user), void* user, char* err,
                          size_t err_size);
// As recv and send on the socket: the bytes moved (> 0), 0 when the peer
// closed the session (recv only), -2 when the call would block (a
// non-blocking socket), -1 on error. A send may take fewer bytes than given;
// after -2 the same bytes must be offered again.
long plat_tls_recv(PlatTls* t, void* buf, size_t size);
long plat_tls_send(PlatTls* t, const void* data, size_t size);
// Bytes already decrypted and waiting inside the session: readable although
// the socket itself may not be.
size_t plat_tls_pending(const PlatTls* t);
// Sends the closing alert if the socket takes it at once, frees the session
// and clears *t; nothing for null. The socket stays open.
void plat_tls_free(PlatTls** t);
