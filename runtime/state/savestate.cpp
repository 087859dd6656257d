// Save-state hooks (stub bodies until save states land).
#include "runtime/state/savestate.h"

int g_boot_state_cpu_timing_restored;
uint32_t g_psx_savestate_pending;

void savestate_poll(CPUState*, uint32_t) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_selfcheck_poll(CPUState*, uint32_t) {}
int psx_selfcheck_enabled() { return 0; }
void savestate_set_disc_scope(int) {}

int psx_selfcheck_mash_override(uint16_t*) { return 0; }
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
int psx_selfcheck_input_locked() { return 0; }
int psx_selfcheck_resim_active() { return 0; }
void psx_rewind_toggle() {}
int psx_rewind_title_blocked() { return 0; }
int psx_rewind_is_open() { return 0; }
void psx_rewind_note_frame() {}
void psx_rewind_present_tick(uint32_t) {}
void psx_selfcheck_flush_load() {}
int psx_selfcheck_replay_input() { return 0; }
void psx_selfcheck_finish_frame(bool) {}
