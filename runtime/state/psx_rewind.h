// Rewind services the machine core and the host frame call (inert bodies in
// psx_rewind.cpp until rewind lands).
#pragma once
#include <cstdint>

struct CPUState;

void psx_rewind_poll(CPUState* ctx, uint32_t resume_pc);
void psx_rewind_toggle();
int psx_rewind_title_blocked();
int psx_rewind_is_open();
// Rewind's per-VBlank hooks: a frame passed; the overlay's slide animation.
void psx_rewind_note_frame();
void psx_rewind_present_tick(uint32_t ms);
