// BIOS threads. The guest BIOS keeps threads in 192-byte thread control
// blocks (TCBs) in guest RAM and switches with SYSCALL 3. A guest call is a
// stack of host calls while it runs, so a switch must keep the old thread's
// host stack alive until that thread runs again. Two modes:
//  - HLE scheduler (default): save the old thread into its TCB and long-jump
//    to the scheduler, which restores and dispatches the new one.
//  - fibers: each guest thread runs on a host fiber of its own
//    (runtime/platform/platform_fiber.h); a switch swaps fibers.
// Kernel words used: [0x108] address of the current-TCB word, [0x110] TCB
// array base, [0x114] array size in bytes. All guest memory goes through the
// context's access slots. Emulation thread only.
#pragma once
#include <cstdint>

struct CPUState;
struct PlatFiber;

constexpr uint32_t kTcbBytes = 192;
constexpr uint32_t kTcbStatusInUse = 0x4000;
constexpr uint32_t kTcbStatusFree = 0x1000;
constexpr uint32_t kTcbOffResumePc = 0x88;
constexpr uint32_t kTcbOffHi = 0x8C;
constexpr uint32_t kTcbOffLo = 0x90;
constexpr uint32_t kTcbOffSr = 0x94;
constexpr uint32_t kTcbOffCause = 0x98;
constexpr uint32_t kHostThreadSlots = 32;

// Fiber wrappers over the platform layer.
PlatFiber* psx_fiber_convert_thread();
PlatFiber* psx_fiber_current();
PlatFiber* psx_fiber_create(uint32_t stack_bytes, void (*entry)(void*), void* param);
void psx_fiber_switch(PlatFiber* fiber);
void psx_fiber_destroy(PlatFiber* fiber);
// Stack bytes of a BIOS thread fiber (PSX_FIBER_STACK_KB: default 1024 KB,
// at least 256 KB).
uint32_t psx_fiber_stack_bytes();
void psx_fiber_reset_env_cache();

// 1 when x is a TCB inside the kernel's TCB array.
int psx_tcb_valid(CPUState* ctx, uint32_t x);
void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t pc);
// Returns the resume pc (also put into r26).
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb);
void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t pc);
void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb);
uint32_t psx_sched_current_tcb(CPUState* ctx);

// SYSCALL 3 with the new TCB in a1. 0 = returned with pc 0, 1 = pc set or control moved.
int psx_change_thread(CPUState* ctx);

constexpr uint32_t kThreadCtxRingEntries = 256;
struct PsxThreadCtxRecord {
  uint32_t seq, frame;
  uint8_t kind;  // 0 save, 1 restore
  uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
extern PsxThreadCtxRecord g_thread_ctx_ring[kThreadCtxRingEntries];
extern uint64_t g_thread_ctx_ring_seq;
// Called after every context save to (op 0) or restore from (op 1) a thread
// control block, with the registers as they stand then. Null when nobody listens.
typedef void (*psx_thread_ctx_fn)(CPUState* ctx, uint32_t tcb, uint32_t op);
extern psx_thread_ctx_fn g_psx_thread_ctx_hook;

// Host thread slots (fiber mode), for tests and the debug server.
struct PsxHostThread {
  uint32_t tcb;
  PlatFiber* fiber;
  PlatFiber* return_fiber;
  uint32_t return_tcb;
  CPUState* ctx;
  uint32_t in_use;
  uint32_t owns_fiber;
  uint32_t finished;
};
const PsxHostThread* psx_host_thread_slot(uint32_t i);
// Frees every slot whose fiber is not running (tests, session end).
void psx_host_threads_reset();
