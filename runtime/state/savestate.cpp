// Save-state hooks (stub bodies until save states land).
#include "runtime/state/savestate.h"

int g_boot_state_cpu_timing_restored;
uint32_t g_psx_savestate_pending;

void savestate_poll(CPUState*, uint32_t) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_selfcheck_poll(CPUState*, uint32_t) {}
int psx_selfcheck_enabled() { return 0; }
void savestate_set_disc_scope(int) {}
