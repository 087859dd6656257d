// Websocket framing and SHA-1 (see vask_ws.h).
//
// The digest is the cryptography provider's (runtime/platform/
// platform_crypto.h). The stream calls go straight to the platform's TCP
// and TLS interfaces (platform_socket.h, platform_tls.h): vask_platform.h
// covers the library's datagram side only. Only the framing rules of
// RFC 6455 live here.
#include "net/vask/vask_ws.h"

#include <cstdlib>
#include <cstring>

#include "runtime/platform/platform_crypto.h"
#include "runtime/platform/platform_socket.h"
#include "runtime/platform/platform_time.h"
#include "runtime/platform/platform_tls.h"

namespace {

// Carries text messages as websocket frames over a stream that is either a bare TCP socket or a
// TLS session on one. Raw bytes pass through the vask_ws_stream calls, which pick the transport;
// read_exact and write_frame build on them, turning partial transfers into whole ones under a
// deadline. The public readers and writers add the framing rules on top. The handshake helpers
// stand apart from the stream and share one Base64 encoder.
constexpr char kWsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr uint8_t kOpText = 0x1, kOpClose = 0x8, kOpPing = 0x9, kOpPong = 0xA;
// A frame that has begun arriving is finished within this time or abandoned.
constexpr int kFrameRestWaitMs = 5000;
// How long one frame write may wait for a full socket buffer to drain.
constexpr int kFrameSendWaitMs = 2000;

uint64_t now_ms() { return plat_time_ns() / 1000000u; }

// Writes four characters for every three input bytes or part of them, then a NUL, so out needs
// room for that. 20 bytes give 28 characters ending in one '=', and 16 bytes give 24 ending in
// two.
size_t base64_encode(const uint8_t* in, size_t n, char* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
    out[o++] = kAlphabet[v >> 18 & 63];
    out[o++] = kAlphabet[v >> 12 & 63];
    out[o++] = i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
    out[o++] = i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  out[o] = 0;
  return o;
}

// Reads exactly n bytes, waiting for each piece: 0, -2 when the peer
// closed, -1 on error or when the rest does not come in time.
int read_exact(const vask_ws_stream* s, uint8_t* p, size_t n) {
  const uint64_t deadline = now_ms() + kFrameRestWaitMs;
  while (n > 0) {
    long r = vask_ws_stream_recv(s, p, n);
    if (r > 0) {
      p += r;
      n -= size_t(r);
      continue;
    }
    // The codes change meaning here: the stream's 0 (peer closed) becomes -2, while the stream's
    // own -2 (nothing waiting) leads to the wait below. Callers rely on -2 to report a closed
    // link.
    if (r == 0) return -2;
    if (r == -1) return -1;
    const uint64_t now = now_ms();
    // Only a negative wait result is an error. A wait that merely runs out loops back for one more
    // receive before the deadline ends it.
    if (now >= deadline || vask_ws_stream_wait_readable(s, int(deadline - now)) < 0) return -1;
  }
  return 0;
}

// Reads and discards n bytes.
int skip_exact(const vask_ws_stream* s, uint64_t n) {
  uint8_t scratch[512];
  while (n > 0) {
    const size_t k = n < sizeof scratch ? size_t(n) : sizeof scratch;
    int r = read_exact(s, scratch, k);
    if (r != 0) return r;
    n -= k;
  }
  return 0;
}

// One FIN frame of the given opcode; see vask_ws_write_text.
int write_frame(const vask_ws_stream* s, uint8_t opcode, const void* payload, size_t len, int mask) {
  if (len > kVaskWsMaxPayload || (!payload && len)) return -1;
  uint8_t key[4] = {0, 0, 0, 0};
  if (mask && vask_os_random_bytes(key, sizeof key) != 0) return -1;
  // Two fixed bytes, two more for a 16-bit length, four for the mask: a masked 126-byte payload
  // has an 8-byte header, an unmasked 125-byte one has 2.
  const size_t head = 2 + (len >= 126 ? 2 : 0) + (mask ? 4 : 0);
  uint8_t* frame = static_cast<uint8_t*>(std::malloc(head + len));
  if (!frame) return -1;
  frame[0] = uint8_t(0x80 | opcode);
  size_t at = 2;
  if (len < 126) {
    frame[1] = uint8_t(len);
  } else {
    frame[1] = 126;
    // High byte first: a length of 300 is sent as 1, 44.
    frame[2] = uint8_t(len >> 8);
    frame[3] = uint8_t(len);
    at = 4;
  }
  if (mask) {
    frame[1] |= 0x80;
    std::memcpy(frame + at, key, 4);
    at += 4;
  }
  const uint8_t* src = static_cast<const uint8_t*>(payload);
  // The key index counts from the payload's first byte, not the frame's, and the reader unmasks
  // the same way.
  for (size_t i = 0; i < len; i++) frame[at + i] = mask ? uint8_t(src[i] ^ key[i & 3]) : src[i];
  const int rc = vask_ws_stream_send_all(s, frame, head + len, kFrameSendWaitMs);
  std::free(frame);
  return rc;
}

}  // namespace

long vask_ws_stream_recv(const vask_ws_stream* s, void* buf, size_t size) {
  if (!s || s->socket == VASK_INVALID_SOCKET || !buf) return -1;
  if (s->tls) return plat_tls_recv(s->tls, buf, size);
  return plat_socket_recv(s->socket, buf, size);
}

int vask_ws_stream_send_all(const vask_ws_stream* s, const void* data, size_t size, int wait_ms) {
  if (!s || s->socket == VASK_INVALID_SOCKET || (!data && size)) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint64_t deadline = now_ms() + uint64_t(wait_ms < 0 ? 0 : wait_ms);
  while (size > 0) {
    long r = s->tls ? plat_tls_send(s->tls, p, size) : plat_tcp_send(s->socket, p, size);
    if (r > 0) {
      p += r;
      size -= size_t(r);
      continue;
    }
    // Only -2 means a full buffer; 0 and other negative results end the send, possibly with part
    // of the data already gone.
    if (r != -2) return -1;
    // The socket's buffer is full: wait until it drains (in slices, so the
    // deadline holds whatever the socket reports).
    const uint64_t now = now_ms();
    // With a wait_ms of 0 or less the first full buffer ends the call, though bytes that fit at
    // once are still sent.
    if (now >= deadline) return -1;
    const int left = int(deadline - now);
    if (plat_socket_wait_writable(s->socket, left < 50 ? left : 50) < 0) return -1;
  }
  return 0;
}

int vask_ws_stream_wait_readable(const vask_ws_stream* s, int timeout_ms) {
  if (!s || s->socket == VASK_INVALID_SOCKET) return -1;
  // Bytes the TLS session already holds no longer show on the socket, so waiting on the socket
  // alone could sleep while data is at hand.
  if (s->tls && plat_tls_pending(s->tls) > 0) return 1;
  int ready[1] = {0};
  int r = plat_socket_wait_readable(&s->socket, 1, timeout_ms < 0 ? 0 : timeout_ms, ready);
  if (r < 0) return -1;
  return ready[0] ? 1 : 0;
}

int vask_ws_write_text(const vask_ws_stream* s, const char* text, int mask) {
  if (!text) return -1;
  return write_frame(s, kOpText, text, std::strlen(text), mask);
}

int vask_ws_write_pong(const vask_ws_stream* s, const void* payload, size_t len) {
  // The protocol limits control frame payloads to 125 bytes, which also keeps the length in its
  // 7-bit form.
  if (len > 125) return -1;
  return write_frame(s, kOpPong, payload, len, 1);
}

int vask_ws_read_text(const vask_ws_stream* s, char* buf, size_t capacity, int* closed) {
  if (closed) *closed = 0;
  if (!s || !buf) return -1;
  uint8_t h[8];
  // The first byte is read alone because only here does "nothing waiting" mean that no frame has
  // begun. From the second byte on, read_exact waits.
  long r = vask_ws_stream_recv(s, h, 1);
  if (r == -2) return 0;
  auto gone = [&](int rc) {
    if (rc == -2 && closed) *closed = 1;
    return -1;
  };
  if (r == 0) return gone(-2);
  if (r < 0) return -1;
  if (int rc = read_exact(s, h + 1, 1)) return gone(rc);
  const uint8_t opcode = h[0] & 0x0F;
  const bool masked = (h[1] & 0x80) != 0;
  uint64_t len = h[1] & 0x7F;
  if (opcode == kOpClose) {
    if (closed) *closed = 1;
    return -1;
  }
  // Refused frames, like a close, return with the rest of the frame unread, so the stream no
  // longer stands at a frame boundary.
  if (opcode != kOpText && opcode != kOpPing) return -1;
  if (len == 126) {
    // The header buffer is reused for the extended length; opcode and mask flag were copied out
    // beforehand.
    if (int rc = read_exact(s, h, 2)) return gone(rc);
    len = uint64_t(h[0]) << 8 | h[1];
  } else if (len == 127) {
    if (opcode == kOpText) return -1;
    if (int rc = read_exact(s, h, 8)) return gone(rc);
    len = 0;
    for (int i = 0; i < 8; i++) len = len << 8 | h[i];
  }
  uint8_t key[4] = {0, 0, 0, 0};
  if (masked) {
    if (int rc = read_exact(s, key, 4)) return gone(rc);
  }
  // The length and any key must be consumed first, so that the skip covers exactly the payload. No
  // pong is written here.
  if (opcode == kOpPing) {
    if (int rc = skip_exact(s, len)) return gone(rc);
    return 0;
  }
  // A text's length is at most 65535 by now, so adding one for the NUL cannot wrap. A capacity of
  // 128 takes up to 127 bytes.
  if (len + 1 > capacity) return -1;
  uint8_t* out = reinterpret_cast<uint8_t*>(buf);
  if (int rc = read_exact(s, out, size_t(len))) return gone(rc);
  if (masked)
    for (size_t i = 0; i < len; i++) out[i] ^= key[i & 3];
  buf[len] = 0;
  return int(len);
}

int vask_ws_accept_key(const char* client_key, char out[kVaskWsAcceptChars + 1]) {
  if (!client_key || !out) return -1;
  const size_t klen = std::strlen(client_key);
  const size_t total = klen + sizeof kWsGuid - 1;
  // The GUID adds 36 characters, so a client key may have up to 91; the usual 24 give 60. The
  // joined text carries no NUL, and its length goes to the digest explicitly.
  if (total < 1 || total > 127) return -1;
  char joined[128];
  std::memcpy(joined, client_key, klen);
  std::memcpy(joined + klen, kWsGuid, sizeof kWsGuid - 1);
  uint8_t digest[20];
  vask_sha1(joined, total, digest);
  base64_encode(digest, sizeof digest, out);
  return 0;
}

int vask_ws_make_key(char out[kVaskWsKeyChars + 1]) {
  if (!out) return -1;
  uint8_t raw[16];
  if (vask_os_random_bytes(raw, sizeof raw) != 0) return -1;
  base64_encode(raw, sizeof raw, out);
  return 0;
}

void vask_sha1(const void* data, size_t len, uint8_t out[20]) {
  PlatSha1Ctx ctx;
  plat_sha1_init(&ctx);
  plat_sha1_update(&ctx, data, len);
  plat_sha1_final(&ctx, out);
}
