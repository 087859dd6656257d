// Segment-miss recorder: dispatches whose target was reached through
// another address segment (0x00000000, 0x80000000 or 0xA0000000) than the
// one the translated tables know, so that missing table aliases can be
// found. A ring of the last 4096 records and a table of up to 1024
// distinct targets with their counts; the debug server and the crash
// report read both. Main (emulation) thread only; lives for the process.
#pragma once
#include <cstdint>

// Accepts an address the translated tables know as a function entry.
typedef int (*PsxSegmentEntryPredicate)(uint32_t addr);

// When the predicate rejects addr, tries its aliases at segment bases
// 0x00000000, 0x80000000 and 0xA0000000 (in that order, skipping addr
// itself); the first the predicate accepts is recorded (kind 0) and
// returned. 0 when addr itself is accepted or no alias is.
uint32_t psx_segment_miss_note(uint32_t addr, PsxSegmentEntryPredicate is_entry, uint32_t ra, uint32_t sp,
                               uint32_t frame);
// The same search without recording.
uint32_t psx_segment_miss_home(uint32_t addr, PsxSegmentEntryPredicate is_entry);
// Appends a record and counts the target among the distinct ones. The
// dispatcher records kind 1 for a BIOS-table function reached through
// another segment than its table address.
void psx_segment_miss_record_kind(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
void psx_segment_miss_record(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);

// Records ever made; distinct targets counted.
uint64_t psx_segment_miss_total();
uint64_t psx_segment_miss_unique();

struct PsxSegmentMiss {
  uint64_t seq;
  uint32_t pc, home, ra, sp, frame, kind;
};
constexpr uint32_t kPsxSegmentMissRing = 4096;
// The ring record at seq mod 4096 (ask only for the last 4096).
PsxSegmentMiss psx_segment_miss_get(uint64_t seq);
// "bios" for kind 1, else "game".
const char* psx_segment_miss_kind_name(uint32_t kind);
// The distinct targets by count, highest first, equal counts by pc
// ascending; each output may be null. Returns the number written (at most max_n).
int psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, int max_n);
// Clears ring, table and counters.
void psx_segment_miss_reset();
