// Intro ordering-table notes: guest ordering-table addresses noted for the
// title's intro (the last batch list, one per tagged kind of batch, and a
// sibling-list hint), given back on request. Emulation thread only.
#pragma once
#include <cstdint>

void psx_intro_note_wood_batch_ot(uint32_t addr);
// tag: "CODE", "GLOW" or "BOX_" as a little-endian word (first character lowest).
void psx_intro_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag);
uint32_t psx_intro_wood_batch_ot();
void psx_intro_note_sibling_ot_hint(uint32_t addr);
uint32_t psx_intro_sibling_ot_hint();
