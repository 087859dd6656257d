// Parity and device traces: two opt-in rings for chasing a divergence in one
// guest thread. The parity trace records, for one watched BIOS thread (its
// TCB), every function entry and scheduler event with the current values of
// up to six watched words and who wrote each last; reaching the trigger
// target freezes it. The device trace records every interrupt raised with
// its source and detail. Emulation thread only; both rings are allocated at
// the first arm. The recorders parity_trace_record, parity_trace_is_armed
// and device_trace_note are declared in debug_server.h; the store path's
// parity_trace_note_write is the core's (core_hooks.h).
#pragma once
#include <cstdint>

constexpr int kParityWatches = 6;
constexpr uint32_t kParityRing = 131072;
constexpr uint32_t kDeviceRing = 1048576;
// Kinds: 0 dispatch, 1 changethread, 2 rfe, 3 yield, 4 save, 5 restore, 6 trigger.
enum : uint32_t { kParityDispatch = 0, kParityChangeThread = 1, kParityRfe = 2, kParityYield = 3,
                  kParitySave = 4, kParityRestore = 5, kParityTrigger = 6 };
struct ParityRecord {
  uint64_t seq;
  uint32_t frame, kind;
  uint64_t cycle;
  uint32_t cur_tcb, pc, ra, sp, epc, state, target;
  uint32_t w[kParityWatches], wwpc[kParityWatches];
  uint64_t wwcy[kParityWatches];
  uint32_t wwf[kParityWatches], wwt[kParityWatches];
};
struct DeviceRecord {
  uint64_t seq, cycle;
  uint32_t frame, source, detail;
};

// Watched TCB (0: every thread), trigger target (0: none), EPC and state
// offsets in the TCB, watched addresses (count clamped to 0..6); the
// last-write records are cleared.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watches, int count);
// Arms (allocating the rings) or disarms; 0 when the ring cannot be had.
int parity_trace_arm(int flag);
// Both parity rings and their counters cleared, unfrozen.
void parity_trace_reset();
int parity_trace_is_frozen();
uint64_t parity_trace_total();
const ParityRecord* parity_trace_get(uint64_t seq);
// Reads of watched words (a second ring; nothing feeds it in this build).
void parity_trace_note_read(uint32_t phys, int size, uint32_t pc, uint32_t value);
uint64_t parity_trace_reads_total();
const ParityRecord* parity_trace_reads_get(uint64_t seq);

int device_trace_arm(int flag);
void device_trace_reset();
int device_trace_is_armed();
uint64_t device_trace_total();
const DeviceRecord* device_trace_get(uint64_t seq);
const char* device_trace_source_name(uint32_t source);

// Start-up: PSX_PARITY_TRACE (set, not starting with "0") arms the parity
// trace with PSX_PARITY_TCB, PSX_PARITY_TRIGGER and PSX_PARITY_WATCH; it or
// PSX_DEVTRACE arms the device trace.
void parity_trace_init_from_env();
