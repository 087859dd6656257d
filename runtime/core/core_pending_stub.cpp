// Weak placeholders for machine-core services that other modules call
// before they are built: exception delivery and its escapes: no interrupt is
// ever delivered and no exception is ever in progress. The real definitions
// (strong symbols) replace these as soon as they are linked in.
#include <cstdlib>

#include "runtime/core/interrupts.h"

#define PSX_WEAK __attribute__((weak))

PSX_WEAK int32_t g_pending_exception_longjmp;
PSX_WEAK PlatFiber* g_exception_owner_fiber;
PSX_WEAK uint64_t g_exc_setjmp_epoch;
PSX_WEAK uint32_t g_exc_escape_reason;
PSX_WEAK uint32_t g_rfe_escape_pending;
PSX_WEAK uint32_t g_async_rfe_resume_pc;

PSX_WEAK void psx_check_interrupts(CPUState*) {}
PSX_WEAK void psx_check_interrupts_at(CPUState*, uint32_t) {}
PSX_WEAK void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t) {}
PSX_WEAK int psx_interrupt_delivery_needed(CPUState*) { return 0; }
PSX_WEAK void psx_rfe_escape_check(CPUState*) {}
// Only reachable inside an exception, which never happens here.
PSX_WEAK void psx_exception_longjmp() { abort(); }
PSX_WEAK int psx_restore_state_escape() { return 0; }
PSX_WEAK void psx_irq_arm_compiled_resume_pc(uint32_t) {}
PSX_WEAK void psx_snapshot_host_call_reset() {}

#include "runtime/core/memory.h"
// No BIOS image loaded: the kernel bless then cannot verify anything.
PSX_WEAK const uint8_t* memory_get_bios_ptr() { return nullptr; }
