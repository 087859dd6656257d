// Determinism self-check services the machine core and the host side call
// (inert bodies in psx_selfcheck.cpp until the self-check lands).
#pragma once
#include <cstdint>

struct CPUState;

void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc);
int psx_selfcheck_enabled();
// Non-zero when the self-check masher forces a pad word this frame.
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type);
int psx_selfcheck_input_locked();
int psx_selfcheck_resim_active();
// The self-check's per-frame hooks: a pending load is applied; recorded
// input is replayed (the pads are then not sampled); the frame's input is
// complete (multitap_pads: more than two pads without the multitap).
void psx_selfcheck_flush_load();
int psx_selfcheck_replay_input();
void psx_selfcheck_finish_frame(bool multitap_pads);
