// Guest cycle profile (see guest_cycle_profile.h).
#include "runtime/debug/guest_cycle_profile.h"

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/psx_precise_slice.h"
#include "runtime/platform/platform_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Keeps a ring of samples of the guest's position, fed by the scheduler's cycle hook, and hands
// them out by sequence number or as CSV. guest_cycle_profile_install has to run first: until the
// ring exists, gcp_record drops its sample and reads return 0. s_total is the next sequence number
// and, masked, the next slot, so the range still held follows from it alone.
GcpSample* s_ring = nullptr;
uint64_t s_total = 0;
uint32_t s_period = 0;

void sample_hook(uint64_t now, uint32_t periods, uint64_t) { gcp_record(now, periods); }

}  // namespace

uint32_t guest_cycle_profile_install() {
  uint32_t period = 4096;
  if (const char* v = std::getenv("PSX_GCP_PERIOD"); v && *v) {
    char* end = nullptr;
    unsigned long long p = std::strtoull(v, &end, 0);
    // The whole string must parse and fit 32 bits, otherwise 4096 stays: 0x200 gives 512, while
    // 512k stops at the k and is ignored.
    if (end != v && !*end && p <= 0xFFFFFFFFull) period = uint32_t(p);
  }
  if (!s_ring) {
    s_ring = static_cast<GcpSample*>(std::calloc(kGcpCapacity, sizeof(GcpSample)));
    plat_memory_commit(s_ring, s_ring ? size_t(kGcpCapacity) * sizeof(GcpSample) : 0);
  }
  // A failed allocation forces the period to 0, which also leaves the hook null below, so sampling
  // is off.
  if (!s_ring) period = 0;
  s_period = period;
  psx_cycle_sample_hook = period ? sample_hook : nullptr;
  psx_cycle_sample_period = period;
  return period;
}

void gcp_record(uint64_t cycle, uint32_t weight) {
  if (!s_ring) return;
  // The mask equals a modulo only while the capacity is a power of two: sample 524290 goes to slot
  // 524290 & 524287 = 2.
  GcpSample& s = s_ring[s_total & (kGcpCapacity - 1)];
  s.cycle = cycle;
  s.frame = uint32_t(s_frame_count);
  s.block = g_slice_last_block;
  s.fn = g_psx_last_fn_entry;
  s.ra = debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0;
  s.native = 0;  // no native overlay calls in this build
  s.disp = g_debug_current_func_addr;
  s.weight = weight;
  s.phase = uint8_t(psx_exec_phase());
  s.flags = psx_get_in_exception() ? 1 : 0;
  s_total++;
}

uint32_t guest_cycle_profile_period() { return s_period; }
uint64_t guest_cycle_profile_total() { return s_total; }
uint32_t guest_cycle_profile_capacity() { return kGcpCapacity; }
// After 524300 samples, 0 to 11 are overwritten and 12 is the oldest held.
uint64_t guest_cycle_profile_oldest() { return s_total > kGcpCapacity ? s_total - kGcpCapacity : 0; }

int guest_cycle_profile_get(uint64_t seq, GcpSample* out) {
  if (!s_ring || seq >= s_total || seq < guest_cycle_profile_oldest()) return 0;
  *out = s_ring[seq & (kGcpCapacity - 1)];
  return 1;
}

void guest_cycle_profile_write_csv_file(void* file, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows,
                                        uint64_t* weight) {
  FILE* f = static_cast<FILE*>(file);
  uint64_t n = 0, w = 0;
  std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
  GcpSample s;
  for (uint64_t q = guest_cycle_profile_oldest(); q < s_total; q++) {
    if (!guest_cycle_profile_get(q, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
    std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)q,
                 (unsigned long long)s.cycle, s.frame, s.weight, s.phase, s.flags, s.block, s.fn, s.ra, s.native,
                 s.disp);
    n++;
    w += s.weight;
  }
  if (rows) *rows = n;
  if (weight) *weight = w;
}

int guest_cycle_profile_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows,
                                  uint64_t* weight) {
  FILE* f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) return 0;
  guest_cycle_profile_write_csv_file(f, frame_lo, frame_hi, rows, weight);
  std::fclose(f);
  return 1;
}

// Only the count is reset; the ring stays allocated, and its old records become unreachable
// because reads check against s_total.
void guest_cycle_profile_reset() { s_total = 0; }
