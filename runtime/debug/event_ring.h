// Runtime event ring: the newest 65,536 events of the interrupt controller,
// timers, DMA, GPU, serial port and CD-ROM models (interrupt delivery and
// gating, I_STAT changes, DMA kicks, completions and scheduling, queue
// activity), each with the mode of execution at that moment. Recorded and
// read on the emulation thread; the recorders are declared in
// debug_server.h (event_ring_record, event_ring_record_aux). The ring is
// allocated when the debug server starts; before that nothing is recorded.
#pragma once
#include <cstddef>
#include <cstdint>

enum EventRingKind : uint16_t {
  kEventIrqDeliver = 1,
  kEventIrqGate = 2,
  kEventIstatRaise = 3,
  kEventIstatChange = 4,
  kEventDmaKick = 5,
  kEventDmaDone = 6,
  kEventMode = 7,
  kEventDmaSched = 8,
  kEventEnq = 9,
  kEventDeq = 10,
};
// 1 static (translated) code, 2 a native overlay shard, 3 the interpreter.
enum ExecutionMode : uint8_t { kExecStatic = 1, kExecNativeOverlay = 2, kExecInterp = 3 };

struct EventRingEntry {
  uint64_t seq, cycle;
  uint32_t pc;    // last store pc
  uint32_t func;  // current function
  uint32_t ovl;   // native overlay function in progress
  uint32_t istat, imask, aux;
  uint16_t kind;
  uint8_t mode;
  uint8_t detail;  // the caller's detail, cut to 8 bits
};
constexpr uint32_t kEventRingEntries = 65536;

// The mode now (what a record stores).
uint8_t event_ring_mode();
// The ring, as the debug server starts it: 1 when it exists.
int event_ring_allocate();
// Sequence back to 0 and the ring zeroed.
void event_ring_clear();
uint64_t event_ring_total();
// The entry of seq while it is held, else null.
const EventRingEntry* event_ring_get(uint64_t seq);
// Writes every held entry, oldest first, as a JSON array to path (relative to
// the debug output folder, event_ring.json when null); the count written,
// -1 when the file cannot be opened.
int event_ring_dump_file(const char* path);
// {"total":N,"events":[...]} with the newest n entries (256 when n <= 0),
// oldest first, stopping when fewer than 600 bytes remain; the length.
int event_ring_dump_json(char* buf, size_t size, int n);
const char* event_ring_kind_name(uint32_t kind);
const char* event_ring_mode_name(uint32_t mode);
