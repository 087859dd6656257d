// Digest confirmation between the peers of a match. Every peer commits the
// digest of its whole machine at the end of each tick; this record keeps,
// per tick in a ring of 128, the newest local digest and the newest digest
// of each awaited peer (a re-commit, as a replay makes, replaces the older
// one), and answers which ticks all seats agree on.
//
// Rules, the same on every peer:
// - Resolution starts at the lowest tick committed locally before anything
//   resolved (tick 0 at boot, the load's tick after a state load).
// - Resolved-through is the highest tick up to which every tick, from that
//   start, has all digests present and equal; confirm-through (t) holds for
//   t within that span. A tick whose present digests differ always lies
//   above it: a commit that makes a resolved tick differ pulls the span back
//   to the tick before.
// - peek-mismatch reports the lowest held tick whose present digests differ.
// - heal-stale-gap moves resolved-through over ticks that lack a digest (a
//   lost commit) up to a later tick that is complete and equal, never over a
//   tick whose digests differ: a digest covers the whole machine, so equal
//   machines at the later tick agree whatever the missing commit said.
// - A peer mask of 0 (two seats) awaits the one remote seat, whichever seat
//   number it sends from; otherwise the mask's seats are awaited and other
//   senders are ignored.
//
// Main (emulation) thread only; plain data.
#pragma once
#include <cstdint>

#include "net/rollback/vask_input_history.h"

constexpr uint32_t kVaskHcRingTicks = 128;

struct vask_hc_entry {
  uint32_t tick;
  uint8_t used;
  uint8_t local_present;
  uint8_t peer_present;  // bit per peer index
  uint8_t reserved;
  uint32_t local;
  uint32_t peer[kVaskMaxSeats];
};

struct vask_hash_confirm {
  uint32_t peer_mask;  // as set; 0 awaits one remote seat
  uint8_t has_base, has_resolved, has_newest, reserved;
  uint32_t base;      // first tick resolution counts from
  uint32_t resolved;  // valid with has_resolved
  uint32_t newest;    // highest tick noted
  vask_hc_entry ring[kVaskHcRingTicks];
};

// Clears every digest and the resolution; the peer mask becomes 0. Null is
// ignored by every function here.
void vask_hc_reset(vask_hash_confirm* hc);
// Seats whose digests are awaited (bits 0..7), 0 for a two-seat match.
void vask_hc_set_peer_mask(vask_hash_confirm* hc, uint32_t seat_mask);
// Records this peer's digest of tick and advances resolved-through.
void vask_hc_note_local(vask_hash_confirm* hc, uint32_t tick, uint32_t digest);
// Records the digest a peer committed for tick and advances resolved-through.
void vask_hc_note_peer_from(vask_hash_confirm* hc, int sender_seat, uint32_t tick, uint32_t digest);
// 1 when resolved-through moved over missing digests.
int vask_hc_heal_stale_gap(vask_hash_confirm* hc);
// The resolved-through tick, 0 when nothing resolved.
uint32_t vask_hc_resolved_through(const vask_hash_confirm* hc);
// 1 when tick lies within the resolved span.
int vask_hc_confirm_through(const vask_hash_confirm* hc, uint32_t tick);
// 1 with the lowest tick whose present digests differ, the local digest
// there (0 when absent) and the first differing peer digest; outputs may be
// null.
int vask_hc_peek_mismatch(const vask_hash_confirm* hc, uint32_t* tick, uint32_t* local_digest,
                          uint32_t* peer_digest);
