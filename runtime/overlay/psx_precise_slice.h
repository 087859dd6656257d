// Precise block slicing: a translated block asks, before it runs, whether an
// interrupt falls due inside it; when it does, the block is executed here
// instruction by instruction so the interrupt is taken at the exact
// instruction boundary where it becomes deliverable.
#pragma once
#include <cstdint>

struct CPUState;

// Exit reasons of a slice.
enum : uint32_t {
  kSliceExitNone = 0,
  kSliceExitDispatchable = 1,
  kSliceExitRefused = 2,
  kSliceExitBail = 3,
  kSliceExitIterCap = 4,
};

// Defined with the generated-code contract globals (the block head tests it).
extern uint32_t g_psx_precise_slice;
extern int g_precise_mode;
extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern int g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want;
extern uint32_t g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text;

// Reads PSX_PRECISE_SLICE (on only when it begins with "1"); start-up calls it once.
int psx_precise_slice_init_from_env();
// 0: the block may run natively. 1: the slice ran; ctx->pc is where
// execution continues and the translated function must leave at once.
int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t block_cycles, int force);
