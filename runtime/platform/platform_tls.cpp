// OpenSSL client sessions (see platform_tls.h).
//
// The session talks to the socket through a small BIO of our own rather than
// OpenSSL's socket BIO: that one writes with write(), which raises SIGPIPE
// when the peer has gone, and nothing in this program ignores that signal.
// Ours sends with MSG_NOSIGNAL and otherwise behaves the same (retry flags
// on EAGAIN, 0 at end of stream).
#include "runtime/platform/platform_tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <mutex>

#include "runtime/platform/platform_time.h"

struct PlatTls {
  SSL* ssl = nullptr;
  int fd = -1;
};

namespace {

constexpr int kStopPollMs = 50;

int bio_fd(BIO* b) { return int(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int bio_write(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t r = send(bio_fd(b), data, size_t(len), MSG_NOSIGNAL);
    if (r >= 0) return int(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
}

int bio_read(BIO* b, char* buf, int len) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t r = recv(bio_fd(b), buf, size_t(len), 0);
    if (r >= 0) return int(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return -1;
  }
}

int bio_puts(BIO* b, const char* s) { return bio_write(b, s, int(std::strlen(s))); }

long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* socket_method() {
  static BIO_METHOD* m = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrova socket");
    if (!m) return;
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_puts(m, bio_puts);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
  });
  return m;
}

void put_err(char* err, size_t size, const char* what, const char* detail) {
  if (!err || size == 0) return;
  std::snprintf(err, size, "%s%s%s", what, detail && *detail ? ": " : "", detail ? detail : "");
}

// The reason OpenSSL gives for the last failure on this thread.
void put_ssl_err(char* err, size_t size, const char* what) {
  char detail[160] = "";
  unsigned long e = ERR_peek_last_error();
  if (e) ERR_error_string_n(e, detail, sizeof detail);
  put_err(err, size, what, detail);
}

bool is_ip_literal(const char* host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// The handshake loop on a non-blocking socket: 0, or -1 with err filled.
int handshake(SSL* ssl, int fd, int timeout_ms, int (*stop)(void*), void* user, char* err, size_t err_size) {
  const uint64_t deadline = plat_time_ns() / 1000000u + uint64_t(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(ssl);
    if (r == 1) return 0;
    int e = SSL_get_error(ssl, r);
    short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (!events) {
      long v = SSL_get_verify_result(ssl);
      if (v != X509_V_OK) put_err(err, err_size, "certificate refused", X509_verify_cert_error_string(v));
      else if (e == SSL_ERROR_SYSCALL && !ERR_peek_last_error()) put_err(err, err_size, "connection closed during handshake", nullptr);
      else put_ssl_err(err, err_size, "handshake failed");
      return -1;
    }
    if (stop && stop(user)) {
      put_err(err, err_size, "handshake cancelled", nullptr);
      return -1;
    }
    const uint64_t now = plat_time_ns() / 1000000u;
    if (now >= deadline) {
      put_err(err, err_size, "handshake timed out", nullptr);
      return -1;
    }
    const uint64_t left = deadline - now;
    pollfd p{fd, events, 0};
    poll(&p, 1, int(left < uint64_t(kStopPollMs) ? left : uint64_t(kStopPollMs)));
  }
}

}  // namespace

PlatTls* plat_tls_connect(int fd, const char* host, int timeout_ms, int (*stop)(void* user), void* user, char* err,
                          size_t err_size) {
  if (err && err_size) err[0] = 0;
  if (fd < 0 || !host || !*host) {
    put_err(err, err_size, "no socket or host", nullptr);
    return nullptr;
  }
  BIO_METHOD* method = socket_method();
  SSL_CTX* ctx = method ? SSL_CTX_new(TLS_client_method()) : nullptr;
  if (!ctx) {
    put_ssl_err(err, err_size, "no TLS context");
    return nullptr;
  }
  // A context per session: the trust store is read when the session is made,
  // so a changed SSL_CERT_FILE applies to the next connection.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A websocket frames its own messages, so a stream cut without the closing
  // alert cannot pass for a shorter message; it reads as an ordinary close.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    put_ssl_err(err, err_size, "no trust store");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the session keeps its own reference
  BIO* bio = ssl ? BIO_new(method) : nullptr;
  if (!bio) {
    put_ssl_err(err, err_size, "no TLS session");
    SSL_free(ssl);
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(fd)));
  SSL_set_bio(ssl, bio, bio);
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bool named;
  if (is_ip_literal(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  } else {
    named = SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
  }
  if (!named) {
    put_ssl_err(err, err_size, "cannot check the host name");
    SSL_free(ssl);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    put_err(err, err_size, "cannot make the socket non-blocking", std::strerror(errno));
    SSL_free(ssl);
    return nullptr;
  }
  const int rc = handshake(ssl, fd, timeout_ms, stop, user, err, err_size);
  fcntl(fd, F_SETFL, flags);
  ERR_clear_error();
  if (rc != 0) {
    SSL_free(ssl);
    return nullptr;
  }
  PlatTls* t = new PlatTls;
  t->ssl = ssl;
  t->fd = fd;
  return t;
}

long plat_tls_recv(PlatTls* t, void* buf, size_t size) {
  if (!t || !buf) return -1;
  if (size == 0) return -2;
  ERR_clear_error();
  int r = SSL_read(t->ssl, buf, int(size > 0x40000000u ? 0x40000000u : size));
  if (r > 0) return r;
  switch (SSL_get_error(t->ssl, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return -2;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      ERR_clear_error();
      return -1;
  }
}

long plat_tls_send(PlatTls* t, const void* data, size_t size) {
  if (!t || (!data && size)) return -1;
  if (size == 0) return 0;
  ERR_clear_error();
  int r = SSL_write(t->ssl, data, int(size > 0x40000000u ? 0x40000000u : size));
  if (r > 0) return r;
  switch (SSL_get_error(t->ssl, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return -2;
    default:
      ERR_clear_error();
      return -1;
  }
}

size_t plat_tls_pending(const PlatTls* t) { return t ? size_t(SSL_pending(t->ssl)) : 0; }

void plat_tls_free(PlatTls** t) {
  if (!t || !*t) return;
  // One try at the closing alert; a peer that is gone or a full socket
  // buffer only means it is not sent.
  const int flags = fcntl((*t)->fd, F_GETFL, 0);
  if (flags >= 0) fcntl((*t)->fd, F_SETFL, flags | O_NONBLOCK);
  SSL_shutdown((*t)->ssl);
  if (flags >= 0) fcntl((*t)->fd, F_SETFL, flags);
  ERR_clear_error();
  SSL_free((*t)->ssl);
  delete *t;
  *t = nullptr;
}
