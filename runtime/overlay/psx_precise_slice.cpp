// Precise block slicing.
//
// Translated code charges a whole basic block at once, so an interrupt due
// inside a block would only be seen at its end. With slicing on, the block
// head asks psx_slice_block_impl first; a block that would cross the next
// device event (or one entered with an interrupt already deliverable) is run
// through the interpreter's one-instruction executor instead, checking for a
// deliverable interrupt before and after every instruction until the code
// reaches a point the dispatcher can take again.
//
// Main thread only. A slice never nests (g_precise_mode blocks a second one)
// and always restores the modes it changed. The decision is on the hot path
// of every translated block: it reads I_STAT, I_MASK, SR and CAUSE and asks
// for the next event once before answering 0.
#include "runtime/overlay/psx_precise_slice.h"

#include <cstdlib>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/translated_image.h"


int g_precise_mode;
uint64_t g_slice_fired;
uint64_t g_slice_irq_taken;
int g_slice_entry_deliverable;
uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want;
uint32_t g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text;

static constexpr uint32_t kSliceMaxInsns = 200000;

static int s_env_read;
static int s_slice_always;
static uint32_t s_slice_margin;

int psx_precise_slice_init_from_env() {
  const char* e = getenv("PSX_PRECISE_SLICE");
  g_psx_precise_slice = e && e[0] == '1' ? 1u : 0u;
  return (int)g_psx_precise_slice;
}

static void read_env() {
  if (s_env_read) return;
  s_env_read = 1;
  const char* a = getenv("PSX_PRECISE_ALWAYS");
  s_slice_always = a && a[0] == '1';
  const char* m = getenv("PSX_PRECISE_MARGIN");
  long v = (m && *m) ? strtol(m, nullptr, 10) : 0;
  s_slice_margin = v > 0 ? (uint32_t)(v > 0xFFFFFFFFl ? 0xFFFFFFFFl : v) : 0;
}

static inline int in_exception() { return (int)psx_get_in_exception(); }

static int irq_pending(CPUState* ctx) {
  uint32_t sr = ctx->cop0[kCop0Sr], cause = ctx->cop0[kCop0Cause];
  return (psx_irq_stat() & psx_irq_mask()) || (sr & cause & 0x300u);
}

static int irq_deliverable(CPUState* ctx) {
  if (!irq_pending(ctx)) return 0;
  uint32_t sr = ctx->cop0[kCop0Sr], cause = ctx->cop0[kCop0Cause];
  return (sr & 1u) && ((sr & (1u << 10)) || (sr & cause & 0x300u));
}

static int is_dirty(uint32_t addr) {
  if (dirty_ram_translation_empty()) return 1;
  return dirty_ram_is_dirty(addr & 0x1FFFFFFFu);
}

// A point the dispatcher can take: code outside the translated text, dirty
// code, or the entry of a translated function.
static int dispatchable(uint32_t t) {
  return !psx_game_address_in_text(t) || is_dirty(t) || psx_game_is_function_entry(t);
}

// Runs the interrupt check at t inside the slice; returns the pc to go on at.
static uint32_t take_irq(CPUState* ctx, uint32_t t) {
  g_slice_last_committed = t;
  g_slice_last_istat = psx_irq_stat();
  g_slice_last_imask = psx_irq_mask();
  g_slice_last_sr = ctx->cop0[kCop0Sr];
  g_slice_irq_taken++;
  dirty_ram_ld_delay_flush(ctx->r);
  if (dirty_ram_pump_irq(ctx, t, 7)) {
    if (ctx->pc) return ctx->pc;
    if (t) g_async_rfe_fire_count++;
  }
  return t;
}

int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t block_cycles, int force) {
  if (!g_psx_precise_slice || g_precise_mode || in_exception()) return 0;
  read_env();
  int deliverable = irq_deliverable(ctx);
  if (!deliverable) {
    uint32_t budget = block_cycles + s_slice_margin;
    int unlimited = budget < block_cycles;
    uint32_t next = cycles_to_next_event();
    if (!(s_slice_always || unlimited || budget >= next || force)) return 0;
  }

  g_slice_fired++;
  int save_mode = g_precise_mode, save_active = g_dirty_interp_active, save_phase = g_exec_phase;
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  g_slice_entry_deliverable = deliverable;
  ctx->pc = block_pc;
  g_slice_last_block = block_pc;
  g_slice_last_first_pc = block_pc;
  g_slice_last_first_insn = ctx->read32 && !(block_pc & 3) ? ctx->read32(block_pc) : 0;
  g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = 0;

  uint32_t t = block_pc;
  int taken = 0;
  uint32_t reason = kSliceExitIterCap, iter = kSliceMaxInsns, want = 0;
  for (uint32_t i = 0; i < kSliceMaxInsns; i++) {
    if (!taken && !in_exception() && irq_deliverable(ctx)) {
      t = take_irq(ctx, t);
      taken = 1;
      if (dispatchable(t)) {
        reason = kSliceExitDispatchable;
        iter = i;
        want = 1;
        break;
      }
    }
    uint32_t next;
    int r = dirty_ram_exec_at(ctx, t, &next);
    uint32_t at = t;
    t = r ? ctx->pc : next;
    if (dirty_ram_last_refused()) {
      t = at;
      reason = kSliceExitRefused;
      iter = i + 1;
      break;
    }
    int irq_now = 0;
    if (!taken && !in_exception() && irq_deliverable(ctx)) {
      t = take_irq(ctx, t);
      taken = 1;
      irq_now = 1;
    }
    if (g_psx_call_bail) {
      reason = kSliceExitBail;
      iter = i + 1;
      want = irq_now;
      break;
    }
    if ((r || taken) && dispatchable(t)) {
      reason = kSliceExitDispatchable;
      iter = i + 1;
      want = 1;
      break;
    }
  }

  ctx->pc = t;
  g_slice_exit_pc = t;
  g_slice_exit_reason = reason;
  g_slice_exit_iter = iter;
  g_slice_exit_want = want;
  g_slice_exit_in_text = psx_game_address_in_text(t) ? 1 : 0;
  g_slice_exit_dirty = is_dirty(t) ? 1 : 0;
  g_slice_exit_dispatchable = !(g_slice_exit_in_text && !g_slice_exit_dirty && !psx_game_is_function_entry(t));
  g_precise_mode = save_mode;
  g_dirty_interp_active = save_active;
  g_exec_phase = save_phase;
  return 1;
}
