// Segment-miss recorder (see psx_segment_miss.h).
#include "runtime/overlay/psx_segment_miss.h"

#include <cstring>

namespace {

// Keeps two views of the same events: a ring of full records, and an open-addressed table that
// merges repeats by target. The home search only queries the caller's predicate; a hit reaches
// both stores through psx_segment_miss_record_kind. Nothing here locks, so recording, reading and
// resetting must stay on one thread.
constexpr uint32_t kUniqueSlots = 1024;
constexpr uint32_t kSegmentBases[3] = {0x00000000u, 0x80000000u, 0xA0000000u};

PsxSegmentMiss s_ring[kPsxSegmentMissRing];
uint64_t s_seq;

struct Unique {
  uint32_t pc;  // 0 = free
  uint32_t home;
  uint32_t kind;
  uint64_t count;
};
Unique s_unique[kUniqueSlots];
uint64_t s_unique_count;

void count_unique(uint32_t target, uint32_t home, uint32_t kind) {
  if (!target) return;
  // Aliases of one address start probing at the same slot: 0x00001000 and 0x80001000 both give 0,
  // so the second lands in slot 1 or later. Once all slots hold other targets, a new one goes
  // uncounted.
  uint32_t slot = (target >> 2) % kUniqueSlots;
  for (uint32_t i = 0; i < kUniqueSlots; i++, slot = (slot + 1) % kUniqueSlots) {
    Unique& u = s_unique[slot];
    if (u.pc == target) {
      u.count++;
      return;
    }
    if (!u.pc) {
      u = Unique{target, home, kind, 1};
      s_unique_count++;
      return;
    }
  }
}

}  // namespace

uint32_t psx_segment_miss_home(uint32_t addr, PsxSegmentEntryPredicate is_entry) {
  if (!is_entry || is_entry(addr)) return 0;
  // Strips the segment bits: 0xA0001000 becomes 0x00001000, so 0x00001000 and then 0x80001000 are
  // tried.
  const uint32_t p = addr & 0x1FFFFFFFu;
  for (uint32_t base : kSegmentBases) {
    uint32_t alias = base | p;
    if (alias != addr && is_entry(alias)) return alias;
  }
  return 0;
}

uint32_t psx_segment_miss_note(uint32_t addr, PsxSegmentEntryPredicate is_entry, uint32_t ra, uint32_t sp,
                               uint32_t frame) {
  uint32_t home = psx_segment_miss_home(addr, is_entry);
  if (home) psx_segment_miss_record_kind(addr, home, ra, sp, frame, 0);
  return home;
}

void psx_segment_miss_record_kind(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind) {
  // The slot comes from the number before the increment, so record 4096 overwrites record 0. A
  // zero target still gets a ring record, though count_unique skips it.
  s_ring[s_seq % kPsxSegmentMissRing] = PsxSegmentMiss{s_seq, target, home, ra, sp, frame, kind};
  s_seq++;
  count_unique(target, home, kind);
}

void psx_segment_miss_record(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
  psx_segment_miss_record_kind(target, home, ra, sp, frame, 0);
}

uint64_t psx_segment_miss_total() { return s_seq; }
uint64_t psx_segment_miss_unique() { return s_unique_count; }

PsxSegmentMiss psx_segment_miss_get(uint64_t seq) { return s_ring[seq % kPsxSegmentMissRing]; }

const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

int psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, int max_n) {
  int n = 0;
  const Unique* prev = nullptr;
  while (n < max_n) {
    const Unique* best = nullptr;
    // Each pass rescans the table for the next entry in rank order, leaving the table unsorted.
    // Distinct pcs break ties, so nothing repeats.
    for (const Unique& u : s_unique) {
      if (!u.pc) continue;
      // Only entries ordered after the previous pick.
      if (prev && !(u.count < prev->count || (u.count == prev->count && u.pc > prev->pc))) continue;
      if (!best || u.count > best->count || (u.count == best->count && u.pc < best->pc)) best = &u;
    }
    if (!best) break;
    if (pcs) pcs[n] = best->pc;
    if (homes) homes[n] = best->home;
    if (counts) counts[n] = best->count;
    if (kinds) kinds[n] = best->kind;
    n++;
    prev = best;
  }
  return n;
}

void psx_segment_miss_reset() {
  memset(s_ring, 0, sizeof s_ring);
  memset(s_unique, 0, sizeof s_unique);
  s_seq = 0;
  s_unique_count = 0;
}
