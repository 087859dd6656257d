// Save-state services the machine core reads and calls (stub bodies in
// savestate.cpp until save states land).
#pragma once
#include <cstdint>

struct CPUState;

// Set by the machine-state loader when the loaded state carried CPU timing.
extern int g_boot_state_cpu_timing_restored;
// A save-state request is waiting.
extern uint32_t g_psx_savestate_pending;

void savestate_poll(CPUState* ctx, uint32_t resume_pc);
void psx_rewind_poll(CPUState* ctx, uint32_t resume_pc);
void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc);
int psx_selfcheck_enabled();
// True while the determinism self-check re-simulates.
int psx_selfcheck_resim_active();
