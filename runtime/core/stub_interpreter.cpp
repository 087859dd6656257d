// Empty single-stepping interpreter interface (see stub_interpreter.h).
#include "runtime/core/stub_interpreter.h"

// Does nothing with its arguments and keeps no state; steps, runs and queries report 0, and adding
// a breakpoint yields the value for no slot.
void interp_init() {}
void interp_break_clear_all() {}
void interp_trace_enable(int) {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint() { return 0; }
int interp_break_remove(uint32_t) { return 0; }
int interp_trace_count() { return 0; }
int interp_trace_get(int, uint32_t*) { return 0; }
uint32_t interp_break_add(uint32_t) { return 0xFFFFFFFFu; }
