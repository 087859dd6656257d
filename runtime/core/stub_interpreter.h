// The single-stepping interpreter interface of the generated-code contract.
// Nothing in this system calls it: the interpreter that runs code outside the
// translated image is the overlay subsystem's. These are empty stubs.
#pragma once
#include <cstdint>

struct CPUState;

void interp_init();
void interp_break_clear_all();
void interp_trace_enable(int on);
int interp_step(CPUState* ctx);
int interp_run(CPUState* ctx, uint32_t max_steps);
int interp_hit_breakpoint();
int interp_break_remove(uint32_t addr);
int interp_trace_count();
int interp_trace_get(int index, uint32_t* pc_out);
// 0xFFFFFFFF: no breakpoint slot.
uint32_t interp_break_add(uint32_t addr);
