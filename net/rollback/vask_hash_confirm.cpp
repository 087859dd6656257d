// Digest confirmation between peers (see vask_hash_confirm.h for the rules).
#include "net/rollback/vask_hash_confirm.h"

#include <cstring>

namespace {

constexpr uint32_t kSeatBits = (1u << kVaskMaxSeats) - 1;

// Peer indexes whose digests complete a tick.
uint32_t awaited(const vask_hash_confirm* hc) { return hc->peer_mask ? hc->peer_mask : 1u; }

const vask_hc_entry* held(const vask_hash_confirm* hc, uint32_t tick) {
  const vask_hc_entry* e = &hc->ring[tick % kVaskHcRingTicks];
  return e->used && e->tick == tick ? e : nullptr;
}

// The digests present at a tick, local first; 1 when two of them differ,
// with the local digest (0 when absent) and the first one that differs
// from the earliest present.
bool differs(const vask_hash_confirm* hc, const vask_hc_entry* e, uint32_t* local, uint32_t* peer) {
  bool have_ref = e->local_present != 0;
  uint32_t ref = e->local;
  const uint32_t want = awaited(hc);
  for (int i = 0; i < kVaskMaxSeats; i++) {
    if (!(want & e->peer_present & (1u << i))) continue;
    if (!have_ref) {
      ref = e->peer[i];
      have_ref = true;
    } else if (e->peer[i] != ref) {
      if (local) *local = e->local_present ? e->local : 0;
      if (peer) *peer = e->peer[i];
      return true;
    }
  }
  return false;
}

bool complete(const vask_hash_confirm* hc, const vask_hc_entry* e) {
  const uint32_t want = awaited(hc);
  return e->local_present && (e->peer_present & want) == want && !differs(hc, e, nullptr, nullptr);
}

uint32_t next_to_resolve(const vask_hash_confirm* hc) { return hc->has_resolved ? hc->resolved + 1 : hc->base; }

// Extends the resolved span over complete, equal ticks.
void advance(vask_hash_confirm* hc) {
  if (!hc->has_base) return;
  for (uint32_t n = 0; n < kVaskHcRingTicks; n++) {
    const vask_hc_entry* e = held(hc, next_to_resolve(hc));
    if (!e || !complete(hc, e)) return;
    hc->resolved = e->tick;
    hc->has_resolved = 1;
  }
}

// The slot of tick, taken over from an older tick; null when the slot holds
// a newer tick (tick lies more than a ring behind).
vask_hc_entry* take(vask_hash_confirm* hc, uint32_t tick) {
  vask_hc_entry* e = &hc->ring[tick % kVaskHcRingTicks];
  if (e->used && e->tick > tick) return nullptr;
  if (!e->used || e->tick != tick) {
    std::memset(e, 0, sizeof *e);
    e->tick = tick;
    e->used = 1;
  }
  if (!hc->has_newest || tick > hc->newest) hc->newest = tick;
  hc->has_newest = 1;
  return e;
}

// A commit that made a resolved tick differ pulls the span back before it.
void after_note(vask_hash_confirm* hc, const vask_hc_entry* e) {
  if (hc->has_resolved && e->tick >= hc->base && e->tick <= hc->resolved && differs(hc, e, nullptr, nullptr)) {
    if (e->tick == hc->base)
      hc->has_resolved = 0;
    else
      hc->resolved = e->tick - 1;
  }
  advance(hc);
}

}  // namespace

void vask_hc_reset(vask_hash_confirm* hc) {
  if (hc) std::memset(hc, 0, sizeof *hc);
}

void vask_hc_set_peer_mask(vask_hash_confirm* hc, uint32_t seat_mask) {
  if (!hc) return;
  hc->peer_mask = seat_mask & kSeatBits;
  advance(hc);
}

void vask_hc_note_local(vask_hash_confirm* hc, uint32_t tick, uint32_t digest) {
  if (!hc) return;
  vask_hc_entry* e = take(hc, tick);
  if (!e) return;
  e->local = digest;
  e->local_present = 1;
  if (!hc->has_resolved && (!hc->has_base || tick < hc->base)) {
    hc->base = tick;
    hc->has_base = 1;
  }
  after_note(hc, e);
}

void vask_hc_note_peer_from(vask_hash_confirm* hc, int sender_seat, uint32_t tick, uint32_t digest) {
  if (!hc || sender_seat < 0 || sender_seat >= kVaskMaxSeats) return;
  int index = 0;
  if (hc->peer_mask) {
    if (!(hc->peer_mask & (1u << sender_seat))) return;
    index = sender_seat;
  }
  vask_hc_entry* e = take(hc, tick);
  if (!e) return;
  e->peer[index] = digest;
  e->peer_present |= uint8_t(1u << index);
  after_note(hc, e);
}

int vask_hc_heal_stale_gap(vask_hash_confirm* hc) {
  if (!hc || !hc->has_base || !hc->has_newest) return 0;
  int moved = 0;
  for (;;) {
    uint32_t from = next_to_resolve(hc);
    if (hc->newest < from) break;
    // Ticks more than a ring behind the newest are gone: a gap as well.
    if (hc->newest - from >= kVaskHcRingTicks) from = hc->newest - (kVaskHcRingTicks - 1);
    const vask_hc_entry* target = nullptr;
    for (uint32_t n = 0; n <= hc->newest - from; n++) {
      const vask_hc_entry* e = held(hc, from + n);
      if (!e) continue;
      if (differs(hc, e, nullptr, nullptr)) break;
      if (complete(hc, e)) {
        target = e;
        break;
      }
    }
    if (!target || (hc->has_resolved && target->tick <= hc->resolved)) break;
    hc->resolved = target->tick;
    hc->has_resolved = 1;
    moved = 1;
    advance(hc);
  }
  return moved;
}

uint32_t vask_hc_resolved_through(const vask_hash_confirm* hc) {
  return hc && hc->has_resolved ? hc->resolved : 0;
}

int vask_hc_confirm_through(const vask_hash_confirm* hc, uint32_t tick) {
  return hc && hc->has_resolved && tick >= hc->base && tick <= hc->resolved ? 1 : 0;
}

int vask_hc_peek_mismatch(const vask_hash_confirm* hc, uint32_t* tick, uint32_t* local_digest,
                          uint32_t* peer_digest) {
  if (!hc) return 0;
  const vask_hc_entry* best = nullptr;
  for (const vask_hc_entry& e : hc->ring)
    if (e.used && (!best || e.tick < best->tick) && differs(hc, &e, nullptr, nullptr)) best = &e;
  if (!best) return 0;
  uint32_t l = 0, p = 0;
  differs(hc, best, &l, &p);
  if (tick) *tick = best->tick;
  if (local_digest) *local_digest = l;
  if (peer_digest) *peer_digest = p;
  return 1;
}
