// The match key and the datagram trailer (see vask_auth.h).
#include "net/vask/vask_auth.h"

#include <atomic>
#include <cstring>

namespace {

// Appends an authentication trailer to a datagram, checks and strips it again, and tracks which
// sequence numbers were already taken. The trailer holds the slot, four sequence bytes and the
// leading bytes of an HMAC over everything before them. Opening does not consult the window: a
// caller asks about freshness or newness first and takes the number afterwards, since taking
// changes both answers.
constexpr size_t kWindowBits = 64;

std::atomic<uint32_t> s_next_seq{1};

}  // namespace

int vask_auth_key_from_text(const char* text, size_t len, vask_auth_key* out) {
  if (!text || !out || len == 0 || len > kVaskMatchKeyTextMax) return -1;
  plat_hmac_sha256_prepare(text, len, &out->hmac);
  return 0;
}

void vask_auth_key_wipe(vask_auth_key* key) {
  if (key) plat_secure_zero(key, sizeof *key);
}

int vask_auth_seal(const vask_auth_key* key, uint8_t* buf, size_t n, size_t cap, uint8_t slot, uint32_t seq) {
  // cap < n is tested first so that the unsigned cap - n cannot wrap.
  if (!key || !buf || n == 0 || cap < n || cap - n < kVaskAuthTrailerBytes) return -1;
  uint8_t* t = buf + n;
  t[0] = slot;
  for (int i = 0; i < 4; i++) t[1 + i] = uint8_t(seq >> (8 * i));
  uint8_t code[32];
  // The n + 5 bytes take in the slot and the little-endian sequence number, so changing either one
  // breaks the tag.
  plat_hmac_sha256_with(&key->hmac, buf, n + 5, code);
  std::memcpy(t + 5, code, kVaskAuthTagBytes);
  return int(n + kVaskAuthTrailerBytes);
}

int vask_auth_open(const vask_auth_key* key, const uint8_t* buf, size_t n, uint8_t* slot, uint32_t* seq) {
  // A message is at least a header and its checksum.
  constexpr size_t kMinMessage = 18;
  if (!key || !buf || n < kMinMessage + kVaskAuthTrailerBytes) return -1;
  const size_t inner = n - kVaskAuthTrailerBytes;
  uint8_t code[32];
  plat_hmac_sha256_with(&key->hmac, buf, inner + 5, code);
  // Slot and sequence are handed out only after the tag matches; on -1 the outputs are untouched.
  if (!plat_equal_const_time(code, buf + inner + 5, kVaskAuthTagBytes)) return -1;
  const uint8_t* t = buf + inner;
  if (slot) *slot = t[0];
  if (seq) *seq = uint32_t(t[1]) | uint32_t(t[2]) << 8 | uint32_t(t[3]) << 16 | uint32_t(t[4]) << 24;
  return int(inner);
}

int vask_auth_window_fresh(const vask_auth_window* w, uint32_t seq) {
  if (!w || !w->any || seq > w->highest) return 1;
  const uint32_t back = w->highest - seq;
  // Bit 0 of seen stands for highest. With highest 100, number 37 is 63 back and still has a bit,
  // while 36 is 64 back and is refused as too old.
  if (back >= kWindowBits) return 0;
  return (w->seen >> back & 1u) ? 0 : 1;
}

int vask_auth_window_newest(const vask_auth_window* w, uint32_t seq) { return !w || !w->any || seq > w->highest; }

void vask_auth_window_take(vask_auth_window* w, uint32_t seq) {
  if (!w) return;
  if (!w->any) {
    w->any = 1;
    w->highest = seq;
    w->seen = 1;
    return;
  }
  if (seq > w->highest) {
    const uint32_t shift = seq - w->highest;
    // Shifting a 64-bit value by 64 or more is undefined, so a jump that large clears the map
    // instead.
    w->seen = shift >= kWindowBits ? 0 : w->seen << shift;
    w->seen |= 1;
    w->highest = seq;
    return;
  }
  const uint32_t back = w->highest - seq;
  if (back < kWindowBits) w->seen |= uint64_t(1) << back;
}

// The atomic increment alone keeps concurrent callers from getting the same number; relaxed order
// suffices because no other data is published through it.
uint32_t vask_auth_next_seq() { return s_next_seq.fetch_add(1, std::memory_order_relaxed); }
