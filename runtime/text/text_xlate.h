// In-game text translation: the replacement of the title's Shift-JIS text
// records on guest routine entry. The translation tables are not part of
// this build yet; the entry hook is called and does nothing.
#pragma once
#include <cstdint>

struct CPUState;

// Called by the function-entry trace for every guest function entry before
// the target runs (pc is the target). May point the argument registers
// a0..a3 at translated records written below sp.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);
