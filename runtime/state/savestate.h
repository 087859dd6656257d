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
// Disc scope of the save-state slots: the roster index of the mounted disc
// of a multi-disc title, 0 for a single disc.
void savestate_set_disc_scope(int disc_index);

// Self-check and rewind services the host input side uses.
// Non-zero when the self-check masher forces a pad word this frame.
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type);
int psx_selfcheck_input_locked();
int psx_selfcheck_resim_active();
void psx_rewind_toggle();
int psx_rewind_title_blocked();
int psx_rewind_is_open();
// Rewind's per-VBlank hooks: a frame passed; the overlay's slide animation.
void psx_rewind_note_frame();
void psx_rewind_present_tick(uint32_t ms);
// The self-check's per-frame hooks: a pending load is applied; recorded
// input is replayed (the pads are then not sampled); the frame's input is
// complete (multitap_pads: more than two pads without the multitap).
void psx_selfcheck_flush_load();
int psx_selfcheck_replay_input();
void psx_selfcheck_finish_frame(bool multitap_pads);
