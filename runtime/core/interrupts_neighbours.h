// The scheduler, fiber, dispatcher, idle-skip, presentation and fatal-halt
// services that exception delivery and the DMA jobs call. Their own headers
// are used when present; otherwise the declarations below stand in, with the
// weak placeholders of core_neighbour_weak.cpp behind them.
#pragma once
#include <csetjmp>
#include <cstdint>

#include "runtime/core/idle_skip.h"
#include "runtime/core/psx_cpu.h"

struct PlatFiber;

#if __has_include("runtime/core/traps.h")
#include "runtime/core/traps.h"
#else
struct PsxSchedEscape {
  int32_t kind;
  uint32_t new_tcb;
  uint32_t resume_pc;
};
extern PsxSchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
int psx_scheduler_top_level_resume_active();
int psx_is_dispatchable(uint32_t pc);
int psx_hle_scheduler_enabled();
#endif

#if __has_include("runtime/core/psx_fiber.h")
#include "runtime/core/psx_fiber.h"
#else
PlatFiber* psx_fiber_current();
void psx_fiber_switch(PlatFiber* fiber);
void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t pc);
void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb);
uint32_t psx_sched_current_tcb(CPUState* ctx);
#endif

#if __has_include("runtime/core/dispatch.h")
#include "runtime/core/dispatch.h"
#else
extern int32_t g_psx_dispatch_depth;
extern uint32_t g_psx_call_bail;
#endif

// Runs guest code from addr through the active BIOS backend's dispatcher.
uint32_t psx_dispatch(CPUState* ctx, uint32_t addr);
// Guest-call bail anomalies seen at exception entry.
extern uint64_t g_psx_bail_anomaly;
// Host frame counter (its low 32 bits stamp the diagnostic records).
extern uint64_t s_frame_count;
void debug_server_log_thread_event(uint32_t kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb,
                                   uint32_t value);
[[noreturn]] void psx_fatal_halt(const char* message);
