// The rollback engine's snapshot ring: machine-state streams keyed by
// simulation tick, for rollback and rewind. Storing a tick that is present
// replaces it, else a free entry takes it, else the entry with the oldest
// (smallest) tick is evicted. Main thread only.
//
// Captures write into the ring's scratch buffer; a successful one swaps it
// with the entry's buffer, so the replaced or evicted buffer becomes the
// scratch of the next capture: once the ring is full, captures reuse the
// buffers already held instead of allocating, and a failed capture leaves
// every stored snapshot as it was.
#pragma once
#include <cstddef>
#include <cstdint>

struct RbeSnapRing;

constexpr uint32_t kRbeSnapRingDefaultDepth = 40;
constexpr uint32_t kRbeSnapRingMaxDepth = 512;

// Writes one snapshot for tick into *buf (capacity *capacity, both may be
// grown or replaced with realloc'ed memory and are kept by the ring even on
// failure) and sets *size; non-zero on success.
typedef int (*RbeSnapCaptureFn)(void* user, uint32_t tick, uint8_t** buf, size_t* capacity, size_t* size);

// capacity 0 means 40; more than 512 is refused. Null when memory runs out.
RbeSnapRing* rbe_snap_ring_create(uint32_t capacity);
// Frees the ring and all its buffers; null is ignored.
void rbe_snap_ring_destroy(RbeSnapRing* ring);
// Frees every stored buffer and empties the ring; it stays usable.
void rbe_snap_ring_clear(RbeSnapRing* ring);
// Stores a capture under tick; the callback's result (0 leaves the ring unchanged).
int rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapCaptureFn capture, void* user);
// Frees every entry whose tick is greater; returns how many were dropped.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
// The stored stream of tick (owned by the ring, valid until the entry is
// replaced, evicted or dropped) and its size; null and 0 when absent.
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, size_t* size);
uint32_t rbe_snap_ring_capacity(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
// Bytes of snapshot memory the ring holds: every entry's buffer and the
// scratch buffer.
size_t rbe_snap_ring_bytes(const RbeSnapRing* ring);
