// The match key and the authenticated form of a datagram.
//
// Every peer of a keyed match holds the same secret before the first
// datagram. The transport seals each datagram it sends by appending a
// trailer, and opens each one it receives before anything in it is used:
//
//   offset n      byte  the sender's wire slot
//   offset n + 1  u32   the sender's datagram sequence number (little-endian)
//   offset n + 5  16    the first 16 bytes of HMAC-SHA256 under the match
//                       key over everything before them
//
// where n is the length of the protocol message itself (its own checksum
// included). The trailer names the sender independently of the message
// type (START and DELAY_SYNC carry no slot of their own) and lets a
// receiver refuse replays; a hub forwards a guest's datagram with its
// trailer unchanged, so every seat can check it. The largest message this
// program builds (a full state chunk, 1150 bytes) still fits one datagram
// of kVaskMaxDatagramBytes with its trailer.
//
// Nothing here keeps state between calls or allocates.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform_crypto.h"

constexpr size_t kVaskAuthTagBytes = 16;
constexpr size_t kVaskAuthTrailerBytes = 1 + 4 + kVaskAuthTagBytes;
// The match key's text is at most this long (hexadecimal from the host's
// generator, or a room's own secret).
constexpr size_t kVaskMatchKeyTextMax = 128;

struct vask_auth_key {
  PlatHmacSha256Key hmac;  // the prepared key
};

// Prepares the key from its text (the bytes as given). 0, or -1 for an
// empty or too long text.
int vask_auth_key_from_text(const char* text, size_t len, vask_auth_key* out);
// Wipes a key going out of use.
void vask_auth_key_wipe(vask_auth_key* key);
// Appends the trailer to the n-byte message in buf (capacity cap): the
// sealed length, or -1 when it does not fit.
int vask_auth_seal(const vask_auth_key* key, uint8_t* buf, size_t n, size_t cap, uint8_t slot, uint32_t seq);
// Checks a received datagram: the length of the message inside (the
// trailer stripped) with the sender's slot and sequence, or -1 when it is
// too short to hold a message and trailer or its code does not match.
int vask_auth_open(const vask_auth_key* key, const uint8_t* buf, size_t n, uint8_t* slot, uint32_t* seq);

// The sequence numbers already taken from one sender: the highest and a
// mask of the 64 below it, so datagrams reordered by the network still
// pass while every copy of one is taken once.
struct vask_auth_window {
  uint32_t highest;
  uint64_t seen;  // bit k: highest - k was taken
  int any;
};
// 1 when seq has not been taken and is not older than the window.
int vask_auth_window_fresh(const vask_auth_window* w, uint32_t seq);
// 1 when seq is above every sequence taken (the test for moving a seat to
// a new address: an old datagram replayed from elsewhere never moves it).
int vask_auth_window_newest(const vask_auth_window* w, uint32_t seq);
// Records seq as taken.
void vask_auth_window_take(vask_auth_window* w, uint32_t seq);
// The next sequence number for this process's datagrams (starts at 1 and
// only grows, across every transport and restart of one within the run).
uint32_t vask_auth_next_seq();
