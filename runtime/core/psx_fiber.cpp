// BIOS threads (see psx_fiber.h).
//
// Fiber mode keeps one host slot per guest thread: the thread's fiber, the
// fiber and TCB to return to when its code ends, and whether the slot owns
// the fiber (the main fiber is never owned). A finished thread's fiber is
// deleted only when its slot is reused, and never while it runs.
//
// HLE scheduler mode leaves the running guest code by the scheduler's long
// jump; nothing with a destructor may live in the frames it skips.
#include "runtime/core/psx_fiber.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/traps.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/platform_fiber.h"

// Moves the guest from one BIOS thread to another. psx_change_thread screens the request, stores
// the running registers in the old TCB, and then either swaps host stacks in change_thread_fiber
// or long-jumps to the scheduler with the target recorded. Requests refused on the way end in
// exception_return_path. The save has to come before the swap, because a thread that wakes up
// reloads its registers from its TCB in guest RAM.
PsxThreadCtxRecord g_thread_ctx_ring[kThreadCtxRingEntries];
uint64_t g_thread_ctx_ring_seq;
psx_thread_ctx_fn g_psx_thread_ctx_hook;

// A slot's address is the entry parameter of its fiber, which reads return_fiber and return_tcb
// from it when the thread's code ends, so entries must not move. Only psx_host_threads_reset gives
// slots back, so at most 32 different TCBs can hold one between resets.
static PsxHostThread s_host_threads[kHostThreadSlots];
// Null until the first fiber-mode switch converts the emulation thread. It survives
// psx_host_threads_reset, so the conversion is not repeated.
static PlatFiber* s_main_fiber;

constexpr uint32_t kKernelCurrentTcbPtr = 0x80000108u;
constexpr uint32_t kKernelTcbBase = 0x80000110u;
constexpr uint32_t kKernelTcbBytes = 0x80000114u;

enum : uint32_t {
  kEvSaved = 1,
  kEvRestored = 2,
  kEvSwitchRequested = 3,
  kEvInvalidTcb = 4,
  kEvSwitchToSelf = 5,
  kEvOldSavedFiber = 6,
  kEvTargetNotInUse = 7,
  kEvSwitching = 8,
  kEvBackOnOldFiber = 9,
  kEvFiberStarted = 10,
  kEvFiberFinished = 11,
  kEvFiberReturning = 12,
  kEvThreadCodeReturned = 13,
  kEvChangeThread = 20,
  kEvChangeThreadInException = 24,
  kEvThreadCodeReturnedInException = 26,
};

static void log_event(uint32_t kind, CPUState* ctx, uint32_t from, uint32_t to, uint32_t value) {
  psx_trace_thread_event(kind, ctx, from, to, value);
}

[[noreturn]] static void fatal(const char* msg) { psx_fatal_guest_fault(msg); }

// ---- fiber wrappers ----

PlatFiber* psx_fiber_convert_thread() { return plat_fiber_convert_thread(); }
PlatFiber* psx_fiber_current() { return plat_fiber_current(); }
PlatFiber* psx_fiber_create(uint32_t stack_bytes, void (*entry)(void*), void* param) {
  return plat_fiber_create(stack_bytes, entry, param);
}
void psx_fiber_switch(PlatFiber* fiber) { plat_fiber_switch(fiber); }
void psx_fiber_destroy(PlatFiber* fiber) { plat_fiber_destroy(fiber); }

// 0 means the environment has not been read yet; a cached size is at least 256.
static uint32_t s_stack_kb;

void psx_fiber_reset_env_cache() { s_stack_kb = 0; }

uint32_t psx_fiber_stack_bytes() {
  if (s_stack_kb) return s_stack_kb * 1024;
  const char* v = getenv("PSX_FIBER_STACK_KB");
  uint32_t kb = 1024;
  if (v && v[0]) {
    unsigned long n = strtoul(v, nullptr, 10);
    // Capping before the cast keeps a huge value from being truncated to 32 bits, and 0x100000 KB
    // times 1024 still fits the return type. Text without digits parses as 0 and ends up at 256.
    kb = n > 0x100000 ? 0x100000 : (uint32_t)n;  // 1 GB is more than any guest thread needs
    if (kb < 256) kb = 256;
  }
  s_stack_kb = kb;
  return kb * 1024;
}

// ---- TCBs ----

int psx_tcb_valid(CPUState* ctx, uint32_t x) {
  uint32_t base = ctx->read32(kKernelTcbBase);
  uint32_t size = ctx->read32(kKernelTcbBytes);
  if (!base || !size) return 0;
  // Unsigned subtraction makes one compare cover both ends: an x below base wraps to a huge
  // offset. With base 0x80010000 and size 0x300, base + 0xC0 passes, base + 0x100 fails the
  // multiple-of-192 test and base + 0x300 is past the end. The same TCB addressed through another
  // segment, 0x00010000, is rejected too.
  uint32_t off = x - base;
  return off < size && off % kTcbBytes == 0;
}

uint32_t psx_sched_current_tcb(CPUState* ctx) {
  // Two reads: the kernel word holds the address of the current-TCB word, not the TCB itself. A
  // zero pointer yields 0, which psx_tcb_valid then rejects unless the array contains it.
  uint32_t ptr = ctx->read32(kKernelCurrentTcbPtr);
  return ptr ? ctx->read32(ptr) : 0;
}

void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb) {
  uint32_t ptr = ctx->read32(kKernelCurrentTcbPtr);
  if (ptr) ctx->write32(ptr, tcb);
}

static void ring_note(uint8_t kind, uint32_t tcb, uint32_t pc, CPUState* ctx) {
  // The mask works as a modulo because the ring has 256 entries, a power of two; record 256
  // overwrites record 0.
  PsxThreadCtxRecord& e = g_thread_ctx_ring[g_thread_ctx_ring_seq & (kThreadCtxRingEntries - 1)];
  e = PsxThreadCtxRecord{(uint32_t)g_thread_ctx_ring_seq, (uint32_t)interrupts_vblank_raise_count(), kind, tcb, pc,
                         ctx->r[29], ctx->r[31], ctx->cop0[kCop0Sr], ctx->cop0[kCop0Epc]};
  g_thread_ctx_ring_seq++;
  if (g_psx_thread_ctx_hook) g_psx_thread_ctx_hook(ctx, tcb, kind);
}

[[noreturn]] static void sentinel_fatal(uint32_t pc, uint32_t tcb, const char* where) {
  char buf[160];
  snprintf(buf, sizeof buf, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", pc, tcb,
           where);
  fatal(buf);
}

// Shifts the three mode/interrupt-enable pairs of SR up by one, as exception entry does, so the
// TCB holds SR in the form an exception return expects: low bits 0x01 become 0x04.
static uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3C); }
// Undoes sr_push: 0x04 becomes 0x01 again. The oldest pair does not survive the round trip, so low
// bits 0x3F come back as 0x0F.
static uint32_t sr_pop(uint32_t s) { return (s & ~0x3Fu) | ((s >> 2) & 0xF); }

void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t pc) {
  // Checked before the first write, so a bad resume pc leaves the TCB as it was.
  if (pc == kPsxExceptionReturnPc) sentinel_fatal(pc, tcb, "save_context_to_tcb");
  // r1 lands at 0x0C and r31 at 0x84, just below the resume pc at 0x88. r0 is constant and needs
  // no slot; r26 is left out because the restore overwrites it with the resume pc.
  for (uint32_t n = 1; n < 32; n++)
    if (n != 26) ctx->write32(tcb + 0x08 + 4 * n, ctx->r[n]);
  ctx->write32(tcb + kTcbOffResumePc, pc);
  ctx->write32(tcb + kTcbOffHi, ctx->hi);
  ctx->write32(tcb + kTcbOffLo, ctx->lo);
  ctx->write32(tcb + kTcbOffSr, sr_push(ctx->cop0[kCop0Sr]));
  ctx->write32(tcb + kTcbOffCause, ctx->cop0[kCop0Cause]);
  ring_note(0, tcb, pc, ctx);
  log_event(kEvSaved, ctx, tcb, 0, pc);
}

uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb) {
  uint32_t pc = ctx->read32(tcb + kTcbOffResumePc);
  if (pc == kPsxExceptionReturnPc) sentinel_fatal(pc, tcb, "restore_context_from_tcb");
  for (uint32_t n = 1; n < 32; n++)
    if (n != 26) ctx->r[n] = ctx->read32(tcb + 0x08 + 4 * n);
  ctx->hi = ctx->read32(tcb + kTcbOffHi);
  ctx->lo = ctx->read32(tcb + kTcbOffLo);
  ctx->cop0[kCop0Sr] = sr_pop(ctx->read32(tcb + kTcbOffSr));
  ctx->cop0[kCop0Cause] = ctx->read32(tcb + kTcbOffCause);
  // The Cause just loaded carries the interrupt line as it stood at the save, so the bit is
  // brought up to date with the present state.
  psx_irq_refresh_cause_ip2();
  // Set before ring_note, so that the hook sees the final registers.
  ctx->r[26] = pc;
  ring_note(1, tcb, pc, ctx);
  log_event(kEvRestored, ctx, psx_sched_current_tcb(ctx), tcb, pc);
  return pc;
}

void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t pc) { psx_save_context_to_tcb(ctx, tcb, pc); }

// ---- ChangeThread ----

// Refused switches return to the caller as an exception return would: the
// thread's own saved state, or the interrupted pc when there is none.
static int exception_return_path(CPUState* ctx, uint32_t c) {
  // Unlike the normal restore, this one reloads r26 from the TCB as well and puts the resume pc in
  // ctx->pc.
  if (c) {
    for (uint32_t n = 1; n < 32; n++) ctx->r[n] = ctx->read32(c + 0x08 + 4 * n);
    ctx->hi = ctx->read32(c + kTcbOffHi);
    ctx->lo = ctx->read32(c + kTcbOffLo);
    ctx->pc = ctx->read32(c + kTcbOffResumePc);
    ctx->cop0[kCop0Sr] = sr_pop(ctx->read32(c + kTcbOffSr));
    // Inside an exception the host frames of the handler are still on the stack, so setting pc is
    // not enough: they are left through the exception's long jump.
    if (psx_get_in_exception()) {
      g_exc_escape_reason = 2;
      g_rfe_escape_pending = 0;
      psx_exception_longjmp();
    }
  } else {
    // With no TCB to read, this does what RFE does: the two older SR pairs move down and bits 4-5
    // keep their value.
    uint32_t sr = ctx->cop0[kCop0Sr];
    ctx->cop0[kCop0Sr] = (sr & ~0xFu) | ((sr >> 2) & 0xF);
    ctx->pc = ctx->cop0[kCop0Epc];
  }
  return 1;
}

static uint32_t tcb_status(CPUState* ctx, uint32_t tcb) { return ctx->read32(tcb); }

static PsxHostThread* slot_find(uint32_t tcb) {
  for (PsxHostThread& s : s_host_threads)
    if (s.in_use && s.tcb == tcb) return &s;
  return nullptr;
}

static PsxHostThread* slot_claim() {
  for (PsxHostThread& s : s_host_threads)
    if (!s.in_use) {
      // A fiber left behind by an earlier thread is freed with its slot.
      if (s.fiber && s.owns_fiber && s.fiber != psx_fiber_current()) psx_fiber_destroy(s.fiber);
      s = PsxHostThread{};
      s.in_use = 1;
      return &s;
    }
  fatal("BIOS thread fiber table full");
}

static void thread_fiber_entry(void* param) {
  PsxHostThread* slot = (PsxHostThread*)param;
  CPUState* ctx = slot->ctx;
  log_event(kEvFiberStarted, ctx, slot->return_tcb, slot->tcb, 0);
  psx_sched_set_current_tcb(ctx, slot->tcb);
  // The switching side loaded these registers too; loading them again here makes the entry
  // independent of what ran in between. A resume pc of 0 skips the dispatch and finishes the
  // thread at once.
  uint32_t pc = psx_restore_context_from_tcb(ctx, slot->tcb);
  if (pc == kPsxExceptionReturnPc) sentinel_fatal(pc, slot->tcb, "thread_fiber_entry dispatch");
  g_pc0_reason = kPc0ReasonNone;
  if (pc) psx_dispatch(ctx, pc);
  log_event(psx_get_in_exception() ? kEvThreadCodeReturnedInException : kEvThreadCodeReturned, ctx, slot->tcb, 0,
            ctx->pc);
  log_event(kEvFiberFinished, ctx, slot->tcb, 0, 0);
  // Marks the fiber as not resumable: the next switch to this TCB builds a new one. It cannot
  // delete itself here, as it is still running on its own stack.
  slot->finished = 1;
  if (slot->return_fiber) {
    // The TCB to return to may have left the array's valid range while this thread ran; the host
    // fiber is switched to regardless.
    if (psx_tcb_valid(ctx, slot->return_tcb)) {
      psx_sched_set_current_tcb(ctx, slot->return_tcb);
      psx_restore_context_from_tcb(ctx, slot->return_tcb);
    }
    log_event(kEvFiberReturning, ctx, slot->tcb, slot->return_tcb, 0);
    psx_fiber_switch(slot->return_fiber);
  }
  fatal("BIOS thread fiber returned with no scheduler target");
}

static int change_thread_fiber(CPUState* ctx, uint32_t c, uint32_t n, uint32_t c_status) {
  if (!s_main_fiber) {
    s_main_fiber = psx_fiber_convert_thread();
    if (!s_main_fiber) fatal("psx_fiber_convert_thread failed");
  }
  PlatFiber* here = psx_fiber_current();
  PsxHostThread* sc = slot_find(c);
  // The old thread is recorded before the target is checked, so even a refused switch leaves it
  // with a slot.
  if (!sc) sc = slot_claim();
  sc->fiber = here;
  sc->tcb = c;
  sc->ctx = ctx;
  sc->owns_fiber = here != s_main_fiber;
  // A thread whose TCB is already free will not be resumed as itself; if the TCB is opened again,
  // it gets a fresh fiber.
  sc->finished = c_status == kTcbStatusFree;
  log_event(kEvOldSavedFiber, ctx, c, n, 0);

  if (!psx_tcb_valid(ctx, n) || tcb_status(ctx, n) != kTcbStatusInUse) {
    log_event(kEvTargetNotInUse, ctx, c, n, 0);
    return exception_return_path(ctx, c);
  }
  PsxHostThread* sn = slot_find(n);
  if (sn && sn->fiber && !sn->finished) {
    // The thread is parked inside its own ChangeThread: switch back to it.
  } else {
    // The old fiber goes before its slot is overwritten, since the slot holds the only record of
    // it. The one now running is spared.
    if (sn && sn->finished && sn->owns_fiber && sn->fiber && sn->fiber != here) psx_fiber_destroy(sn->fiber);
    if (!sn) sn = slot_claim();
    *sn = PsxHostThread{n, nullptr, nullptr, 0, ctx, 1, 1, 0};
    sn->fiber = psx_fiber_create(psx_fiber_stack_bytes(), thread_fiber_entry, sn);
    if (!sn->fiber) fatal("psx_fiber_create failed for BIOS thread");
  }
  // Rewritten on every switch, so a thread that ends goes back to whichever thread switched to it
  // last, not to its creator.
  sn->return_fiber = here;
  sn->return_tcb = c;
  psx_sched_set_current_tcb(ctx, n);
  psx_restore_context_from_tcb(ctx, n);
  log_event(kEvSwitching, ctx, c, n, 0);
  psx_fiber_switch(sn->fiber);

  // Back on this fiber: another thread switched to us or returned.
  if (c_status == kTcbStatusInUse) {
    // The registers are shared by all threads and hold another thread's values now. c_status is
    // the status from before the switch; a thread that was already free then is not reloaded.
    psx_sched_set_current_tcb(ctx, c);
    psx_restore_context_from_tcb(ctx, c);
  }
  // A long jump may only unwind the stack its buffer was set on, so a jump requested elsewhere
  // waits until the owning fiber runs again. The request is cleared first so that it is taken
  // once.
  if (g_pending_exception_longjmp && g_exception_owner_fiber == psx_fiber_current()) {
    int code = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    if (code == 2 && psx_restore_state_escape()) return 1;
    psx_exception_longjmp();
  }
  log_event(kEvBackOnOldFiber, ctx, n, c, 0);
  g_pc0_reason = kPc0ReasonThreadFiberReturn;
  ctx->pc = 0;
  return 0;
}

static uint32_t traps_parity_rw(void* p, uint32_t addr) { return ((CPUState*)p)->read32(addr); }

int psx_change_thread(CPUState* ctx) {
  uint32_t n = ctx->r[5];
  uint32_t c = psx_sched_current_tcb(ctx);
  int in_exc = psx_get_in_exception() != 0;
  log_event(in_exc ? kEvChangeThreadInException : kEvChangeThread, ctx, c, n, 0);
  // No switch is made while an exception is being handled.
  if (in_exc) return exception_return_path(ctx, c);
  int hle = psx_hle_scheduler_enabled();
  log_event(kEvSwitchRequested, ctx, c, n, 0);
  if (!hle) ds_note_thread_switch(c, n);
  if (!psx_tcb_valid(ctx, c) || !psx_tcb_valid(ctx, n)) {
    log_event(kEvInvalidTcb, ctx, c, n, 0);
    return exception_return_path(ctx, c);
  }
  if (n == c) {
    log_event(kEvSwitchToSelf, ctx, c, n, 0);
    if (!hle) g_pc0_reason = kPc0ReasonSwitchToSelf;
    ctx->pc = 0;
    return 0;
  }
  // The scheduler path tests the target before saving anything; the fiber path does so after the
  // save.
  if (hle && tcb_status(ctx, n) != kTcbStatusInUse) {
    log_event(kEvTargetNotInUse, ctx, c, n, 0);
    return exception_return_path(ctx, c);
  }
  if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
  uint32_t c_status = tcb_status(ctx, c);
  // r31 is the resume pc, so the thread continues after its call. TCBs with another status are
  // left unwritten.
  if (c_status == kTcbStatusInUse || c_status == kTcbStatusFree) psx_save_context_to_tcb(ctx, c, ctx->r[31]);
  if (!hle) return change_thread_fiber(ctx, c, n, c_status);

  // Only the current-TCB word and the escape record are set here; the target's registers are
  // loaded on the scheduler's side of the jump.
  psx_sched_set_current_tcb(ctx, n);
  g_sched_escape = PsxSchedEscape{kSchedEscapeThreadSwitch, n, 0};
  g_sched_return_tcb = c;
  psx_sched_escape_ring_note(ctx, c, n);
  log_event(kEvSwitching, ctx, c, n, 0);
  psx_trace_parity(1, ctx->pc, ctx->r[31], ctx->r[29], n, traps_parity_rw, ctx);
  longjmp(g_scheduler_jmpbuf, 1);
}

const PsxHostThread* psx_host_thread_slot(uint32_t i) { return i < kHostThreadSlots ? &s_host_threads[i] : nullptr; }

void psx_host_threads_reset() {
  PlatFiber* here = psx_fiber_current();
  for (PsxHostThread& s : s_host_threads) {
    // The running fiber is kept alive because deleting it would free the stack in use, but its
    // slot is cleared like the rest.
    if (s.fiber && s.owns_fiber && s.fiber != here) psx_fiber_destroy(s.fiber);
    s = PsxHostThread{};
  }
}
