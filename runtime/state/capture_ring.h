// Raw machine-state captures stored in the rollback engine's snapshot ring:
// the one path by which rollback, rewind and the self-check keep snapshots.
// Main (guest) thread only.
#pragma once
#include <cstdint>

struct CPUState;
struct RbeSnapRing;

// Stores a raw capture of the running machine under tick, written into the
// ring's reusable buffer; the ring's result (1 stored, 0 failed with the
// ring unchanged).
int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                          uint32_t entry_pc);
