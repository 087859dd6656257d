// Rewind hooks (inert bodies until rewind lands).
#include "runtime/state/psx_rewind.h"

void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_rewind_toggle() {}
int psx_rewind_title_blocked() { return 0; }
int psx_rewind_is_open() { return 0; }
void psx_rewind_note_frame() {}
void psx_rewind_present_tick(uint32_t) {}
