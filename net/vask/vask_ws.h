// Websocket framing for the lobby link (RFC 6455, client side), and SHA-1.
//
// A websocket runs over a stream: a connected TCP socket and, for wss://,
// the TLS session on it (runtime/platform/platform_tls.h). This module
// writes single FIN text frames (masked, as a client must) and pongs, reads
// one frame from a socket, and computes the handshake's accept key. The
// lobby client splits its received frames itself; vask_ws_read_text is for
// callers that read one frame at a time.
//
// Outgoing payloads are at most 65535 bytes: only the 7-bit and 16-bit
// length forms are written. Masking keys come from the system's random
// source. Nothing here keeps state between calls; a stream is used by one
// thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/vask/vask_platform.h"

struct PlatTls;

// One websocket's byte stream: the socket, and its TLS session (null for a
// plain ws:// link).
struct vask_ws_stream {
  vask_socket_t socket = VASK_INVALID_SOCKET;
  PlatTls* tls = nullptr;
};

// The sizes fixed by the protocol.
constexpr size_t kVaskWsKeyChars = 24;      // Base64 of the 16 random key bytes
constexpr size_t kVaskWsAcceptChars = 28;   // Base64 of a SHA-1 digest
constexpr size_t kVaskWsMaxPayload = 65535; // longest payload this client writes

// One receive on the stream: bytes (> 0), 0 when the peer closed, -2 when
// nothing is waiting now, -1 on error.
long vask_ws_stream_recv(const vask_ws_stream* s, void* buf, size_t size);
// Sends all bytes, waiting while the socket's buffer is full (at most
// wait_ms in all): 0, or -1 on an error, a zero-byte send or the time-out.
int vask_ws_stream_send_all(const vask_ws_stream* s, const void* data, size_t size, int wait_ms);
// Waits up to timeout_ms (0: only looks) for bytes to read: 1, 0, -1.
int vask_ws_stream_wait_readable(const vask_ws_stream* s, int timeout_ms);

// One FIN text frame with text as its payload, masked when mask is set:
// 0, or -1 (null text, a payload over 65535 bytes, no random bytes for the
// mask, or a failed send; nothing is sent in the first three cases).
int vask_ws_write_text(const vask_ws_stream* s, const char* text, int mask);
// A masked pong carrying the ping's payload (at most 125 bytes): 0 or -1.
int vask_ws_write_pong(const vask_ws_stream* s, const void* payload, size_t len);
// Reads one frame: the text's length with buf NUL-terminated; 0 when no
// frame has begun (nothing to read now) or a ping was consumed; -1 for a
// close (*closed set), the peer gone (*closed set), an error, a frame that
// is not text, a 64-bit length, or a text that does not fit capacity with
// its NUL. Once a frame has begun it waits for the rest (5 s at most).
int vask_ws_read_text(const vask_ws_stream* s, char* buf, size_t capacity, int* closed);

// The Sec-WebSocket-Accept value for a client key: 0 with 28 characters and
// a NUL in out, or -1 when the key with the protocol's GUID after it is not
// 1..127 characters.
int vask_ws_accept_key(const char* client_key, char out[kVaskWsAcceptChars + 1]);
// A fresh client key: 16 random bytes in Base64 (24 characters and a NUL):
// 0, or -1 when the random source fails.
int vask_ws_make_key(char out[kVaskWsKeyChars + 1]);

// SHA-1 of len bytes.
void vask_sha1(const void* data, size_t len, uint8_t out[20]);
