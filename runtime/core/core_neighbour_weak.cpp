// Weak placeholders for the services of the scheduler, fibers, dispatcher,
// presentation and fatal halt that the interrupt and DMA code
// calls. They behave as a machine with no BIOS threads and no translated
// image: nothing is dispatchable and a handler returns at once. The real
// definitions (strong symbols) replace them wherever they are linked in.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/interrupts_neighbours.h"

#define PSX_WEAK __attribute__((weak))

PSX_WEAK PsxSchedEscape g_sched_escape;
PSX_WEAK jmp_buf g_scheduler_jmpbuf;
PSX_WEAK int32_t g_psx_dispatch_depth;
PSX_WEAK uint32_t g_psx_call_bail;
PSX_WEAK uint64_t g_psx_bail_anomaly;
PSX_WEAK uint64_t s_frame_count;

PSX_WEAK uint32_t psx_dispatch(CPUState* ctx, uint32_t) { return ctx ? ctx->pc : 0; }
PSX_WEAK int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != 0x80000048u; }
PSX_WEAK int psx_scheduler_top_level_resume_active() { return 0; }
PSX_WEAK int psx_hle_scheduler_enabled() { return 0; }
PSX_WEAK uint32_t psx_sched_current_tcb(CPUState*) { return 0; }
PSX_WEAK void psx_sched_set_current_tcb(CPUState*, uint32_t) {}
PSX_WEAK void psx_sched_save_context(CPUState*, uint32_t, uint32_t) {}
PSX_WEAK PlatFiber* psx_fiber_current() { return nullptr; }
PSX_WEAK void psx_fiber_switch(PlatFiber*) {}
PSX_WEAK void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
[[noreturn]] PSX_WEAK void psx_fatal_halt(const char* message) {
  fprintf(stderr, "FATAL: %s\n", message ? message : "(fatal)");
  exit(1);
}
