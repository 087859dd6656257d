// The link simulator (see vask_netsim.h).
//
// Each held datagram gets a due time of now + latency (± jitter from an
// xorshift32 generator, so a seed repeats a run); delivery picks the
// earliest due datagram, the lowest slot on a tie, which keeps arrival order
// whenever jitter is 0.
#include "net/vask/vask_netsim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A base-10 number from the environment; unset, empty or not wholly a
// number gives 0, a value past 32 bits saturates.
uint32_t env_u32(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0;
  // strtoull alone would accept leading spaces, a sign and trailing text, so the digit scan comes
  // first: "-1" and "50ms" both give 0, which vask_netsim_create reads as not set.
  for (const char* p = v; *p; p++)
    if (*p < '0' || *p > '9') return 0;
  // strtoull sets errno only on failure, so it is cleared first; otherwise an old ERANGE would
  // turn a valid number into 0xFFFFFFFF.
  errno = 0;
  unsigned long long n = std::strtoull(v, nullptr, 10);
  if (errno == ERANGE || n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return uint32_t(n);
}

// The state must not be 0, because the shifts and xors map 0 to itself and every later draw would
// then be 0. A non-zero state stays non-zero.
uint32_t draw(vask_netsim* s) {
  uint32_t x = s->rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  s->rng = x;
  return x;
}

void print_engaged(const vask_netsim* s) {
  std::fprintf(stderr,
               "vask: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; "
               "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
               s->latency_ms, s->jitter_ms, s->loss_pct, (unsigned long long)s->held,
               (unsigned long long)s->dropped, (unsigned long long)s->overflow, s->queue, kVaskNetsimSlots);
  std::fflush(stderr);
}

}  // namespace

vask_netsim* vask_netsim_create() {
  uint32_t latency = env_u32("VASK_SIM_LATENCY_MS");
  uint32_t loss = env_u32("VASK_SIM_LOSS_PCT");
  // Jitter and seed alone do not switch the simulator on. With loss set and latency 0 it does run,
  // and held datagrams are due at once.
  if (latency == 0 && loss == 0) return nullptr;
  if (loss > kVaskNetsimMaxLossPct) {
    std::fprintf(stderr,
                 "vask: VASK_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never complete and the run "
                 "measures nothing\n",
                 loss);
    std::fflush(stderr);
    loss = kVaskNetsimMaxLossPct;
  }
  if (latency > kVaskNetsimMaxLatencyMs) {
    std::fprintf(stderr,
                 "vask: VASK_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage (a hold that long is "
                 "indistinguishable from a hung link)\n",
                 latency, kVaskNetsimMaxLatencyMs);
    std::fflush(stderr);
    return nullptr;
  }
  uint32_t jitter = env_u32("VASK_SIM_JITTER_MS");
  // Jitter at or below latency is what keeps the delay computed in vask_netsim_hold from going
  // negative and wrapping when it is cast to unsigned.
  if (jitter > latency) {
    std::fprintf(stderr,
                 "vask: VASK_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative "
                 "delay)\n",
                 jitter, latency);
    std::fflush(stderr);
    jitter = latency;
  }
  uint32_t seed = env_u32("VASK_SIM_SEED");
  // calloc matters here: it leaves all slots free and all counters at 0 without a separate pass.
  vask_netsim* s = static_cast<vask_netsim*>(std::calloc(1, sizeof(vask_netsim)));
  if (!s) return nullptr;
  s->latency_ms = latency;
  s->jitter_ms = jitter;
  s->loss_pct = loss;
  s->rng = seed ? seed : kVaskNetsimDefaultSeed;
  print_engaged(s);
  s->next_report_ms = vask_os_monotonic_ms() + kVaskNetsimReportMs;
  return s;
}

void vask_netsim_destroy(vask_netsim* s) {
  if (!s) return;
  std::fprintf(stderr, "vask: link simulator released — held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
               (unsigned long long)s->held, (unsigned long long)s->dropped, (unsigned long long)s->overflow,
               s->peak_queue);
  std::fflush(stderr);
  std::free(s);
}

int vask_netsim_hold(vask_netsim* s, const uint8_t* data, size_t len, const vask_sockaddr_in* source) {
  // Returning 0 hands the datagram back for immediate delivery, so empty or oversized input is
  // passed through, not lost.
  if (!s || !data || len < 1 || len > sizeof s->slots[0].data) return 0;
  // With 5% loss the remainders 0 to 4 of 100 are dropped. A drop answers 1 so that the caller
  // does not deliver it. No number is drawn at 0% loss, so switching loss on also changes the
  // jitter sequence a seed gives.
  if (s->loss_pct > 0 && draw(s) % 100 < s->loss_pct) {
    s->dropped++;
    return 1;
  }
  uint32_t i = 0;
  while (i < kVaskNetsimSlots && s->slots[i].in_use) i++;
  if (i == kVaskNetsimSlots) {
    s->overflow++;
    std::fprintf(stderr,
                 "vask: LINK SIMULATOR OVERFLOW — hold queue full at %u, delivering undelayed (total %llu). Timings "
                 "in this run are NOT the configured ones.\n",
                 kVaskNetsimSlots, (unsigned long long)s->overflow);
    std::fflush(stderr);
    return 0;
  }
  int64_t delay = s->latency_ms;
  // With latency 50 and jitter 10 the remainder is 0..20, less 10 gives -10..10, and the delay is
  // 40..60 ms. The arithmetic is signed because the offset can go below 0.
  if (s->jitter_ms > 0) delay += int64_t(draw(s) % (2 * s->jitter_ms + 1)) - int64_t(s->jitter_ms);
  vask_netsim_slot& slot = s->slots[i];
  std::memcpy(slot.data, data, len);
  slot.length = len;
  slot.due_ms = vask_os_monotonic_ms() + uint64_t(delay);
  if (source)
    slot.source = *source;
  else
    std::memset(&slot.source, 0, sizeof slot.source);
  slot.in_use = 1;
  s->held++;
  s->queue++;
  if (s->queue > s->peak_queue) s->peak_queue = s->queue;
  return 1;
}

size_t vask_netsim_due(vask_netsim* s, uint8_t* buf, size_t size, vask_sockaddr_in* source) {
  if (!s || s->queue == 0) return 0;
  uint64_t now = vask_os_monotonic_ms();
  int best = -1;
  for (uint32_t i = 0; i < kVaskNetsimSlots; i++) {
    const vask_netsim_slot& slot = s->slots[i];
    if (!slot.in_use || slot.due_ms > now) continue;
    if (best < 0 || slot.due_ms < s->slots[best].due_ms) best = int(i);
  }
  if (best < 0) return 0;
  vask_netsim_slot& slot = s->slots[best];
  // The slot is released before the size check, so a datagram too long for the buffer is discarded
  // instead of coming up again on the next call.
  slot.in_use = 0;
  s->queue--;
  if (!buf || slot.length > size) {
    std::fprintf(stderr,
                 "vask: link simulator dropping a %u-byte datagram into a %u-byte buffer — this is a caller bug, "
                 "not simulated loss\n",
                 unsigned(slot.length), unsigned(buf ? size : 0));
    std::fflush(stderr);
    return 0;
  }
  std::memcpy(buf, slot.data, slot.length);
  if (source) *source = slot.source;
  return size_t(slot.length);
}

void vask_netsim_heartbeat(vask_netsim* s) {
  if (!s) return;
  uint64_t now = vask_os_monotonic_ms();
  if (now < s->next_report_ms) return;
  print_engaged(s);
  // Counting from now, not from the missed deadline, gives one line after a long pause instead of
  // several in a row.
  s->next_report_ms = now + kVaskNetsimReportMs;
}
