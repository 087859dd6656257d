// Weak placeholders for the idle-skip services that the interrupt check
// calls: idle skipping is off until it lands. The real definitions (strong
// symbols) replace these wherever they are linked in.
#include "runtime/core/interrupts_neighbours.h"

#define PSX_WEAK __attribute__((weak))

PSX_WEAK uint64_t g_psx_bail_anomaly;
PSX_WEAK int psx_idle_skip_enabled() { return 0; }
PSX_WEAK void psx_idle_note_check(CPUState*, uint32_t) {}
