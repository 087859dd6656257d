// Snapshot ring of the rollback engine (see rbe_snap_ring.h). A linear scan
// over at most 512 entries per capture: far below the cost of the capture
// itself, and it keeps the replacement rule obvious.
#include "runtime/state/rbe_snap_ring.h"

#include <cstdlib>

namespace {

// Holds a fixed array of buffers that are found by comparing ticks, not by position. A capture is
// written to the spare buffer first; only when it succeeds is an entry chosen and its buffer
// exchanged with the spare one. Each buffer therefore has one owner at a time, an entry or the
// spare, and is released with free. Peeking and trimming go by the used flag, so a cleared entry
// must have it at 0.
struct Entry {
  int used;
  uint32_t tick;
  uint8_t* data;
  size_t size;
  size_t capacity;
};

}  // namespace

// capacity counts entries, while scratch_capacity counts bytes.
struct RbeSnapRing {
  Entry* entries;
  uint32_t capacity;
  uint8_t* scratch;
  size_t scratch_capacity;
};

RbeSnapRing* rbe_snap_ring_create(uint32_t capacity) {
  if (capacity == 0) capacity = kRbeSnapRingDefaultDepth;
  if (capacity > kRbeSnapRingMaxDepth) return nullptr;
  RbeSnapRing* ring = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
  if (!ring) return nullptr;
  ring->entries = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
  if (!ring->entries) {
    std::free(ring);
    return nullptr;
  }
  ring->capacity = capacity;
  return ring;
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
  if (!ring) return;
  for (uint32_t i = 0; i < ring->capacity; i++) {
    std::free(ring->entries[i].data);
    ring->entries[i] = Entry{};
  }
  std::free(ring->scratch);
  ring->scratch = nullptr;
  ring->scratch_capacity = 0;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
  if (!ring) return;
  // Must come before entries is freed, because clearing walks that array.
  rbe_snap_ring_clear(ring);
  std::free(ring->entries);
  std::free(ring);
}

// The entry a capture of tick goes to: the same tick, else a free entry,
// else the oldest.
static Entry* target_entry(RbeSnapRing* ring, uint32_t tick) {
  Entry* free_entry = nullptr;
  Entry* oldest = nullptr;
  for (uint32_t i = 0; i < ring->capacity; i++) {
    Entry* e = &ring->entries[i];
    if (!e->used) {
      // The search goes on past a free entry, since the same tick may be stored further along.
      // With a free entry first and tick 7 second, stopping early would store tick 7 twice.
      if (!free_entry) free_entry = e;
      continue;
    }
    if (e->tick == tick) return e;
    if (!oldest || e->tick < oldest->tick) oldest = e;
  }
  return free_entry ? free_entry : oldest;
}

int rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapCaptureFn capture, void* user) {
  if (!ring || !capture) return 0;
  size_t size = 0;
  if (!capture(user, tick, &ring->scratch, &ring->scratch_capacity, &size)) return 0;
  // A size beyond the buffer is refused before any entry is touched; the scratch buffer stays for
  // the next capture.
  if (size > ring->scratch_capacity) return 0;
  Entry* e = target_entry(ring, tick);
  uint8_t* old = e->data;
  size_t old_capacity = e->capacity;
  e->data = ring->scratch;
  e->capacity = ring->scratch_capacity;
  e->size = size;
  e->tick = tick;
  e->used = 1;
  // An entry that was empty hands over null, so the next capture starts with no buffer and
  // capacity 0.
  ring->scratch = old;
  ring->scratch_capacity = old ? old_capacity : 0;
  return 1;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
  if (!ring) return 0;
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < ring->capacity; i++) {
    Entry* e = &ring->entries[i];
    if (!e->used || e->tick <= tick) continue;
    std::free(e->data);
    *e = Entry{};
    dropped++;
  }
  return dropped;
}

const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, size_t* size) {
  if (size) *size = 0;
  if (!ring) return nullptr;
  for (uint32_t i = 0; i < ring->capacity; i++) {
    const Entry* e = &ring->entries[i];
    if (e->used && e->tick == tick) {
      if (size) *size = e->size;
      return e->data;
    }
  }
  return nullptr;
}

uint32_t rbe_snap_ring_capacity(const RbeSnapRing* ring) { return ring ? ring->capacity : 0; }

uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) {
  uint32_t n = 0;
  for (uint32_t i = 0; ring && i < ring->capacity; i++) n += ring->entries[i].used ? 1 : 0;
  return n;
}

size_t rbe_snap_ring_bytes(const RbeSnapRing* ring) {
  if (!ring) return 0;
  size_t n = ring->scratch_capacity;
  // Counts what is allocated, not the size of the stored stream.
  for (uint32_t i = 0; i < ring->capacity; i++) n += ring->entries[i].data ? ring->entries[i].capacity : 0;
  return n;
}
