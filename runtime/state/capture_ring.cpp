// Raw captures into the snapshot ring (see capture_ring.h). The ring hands
// its scratch buffer to the capture, so once it is full a capture reuses the
// buffer of the snapshot it replaces and allocates nothing.
#include "runtime/state/capture_ring.h"

#include <cstddef>

#include "runtime/state/rbe_snap_ring.h"
#include "runtime/state/boot_state_capture_jobs.h"

namespace {

struct CaptureArgs {
  CPUState* cpu;
  uint32_t bios_checksum;
  uint32_t entry_pc;
};

int capture_into(void* user, uint32_t, uint8_t** buf, size_t* capacity, size_t* size) {
  const CaptureArgs* a = static_cast<const CaptureArgs*>(user);
  return boot_state_capture_raw(a->cpu, a->bios_checksum, a->entry_pc, buf, capacity, size);
}

}  // namespace

int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                          uint32_t entry_pc) {
  CaptureArgs args{cpu, bios_checksum, entry_pc};
  return rbe_snap_ring_capture(ring, tick, capture_into, &args);
}
