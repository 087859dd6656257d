// Interrupt controller (I_STAT / I_MASK), the VBlank and audio sample events,
// and delivery of interrupts as guest exceptions. Devices raise their line
// with psx_irq_raise.
//
// I_STAT bits: 0 VBlank, 1 GPU, 2 CD-ROM, 3 DMA, 4-6 root counters 0-2,
// 7 controller and memory-card port, 9 sound unit.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

enum : uint32_t {
  kIrqVblank = 0,
  kIrqGpu = 1,
  kIrqCdrom = 2,
  kIrqDma = 3,
  kIrqTimer0 = 4,
  kIrqTimer1 = 5,
  kIrqTimer2 = 6,
  kIrqSio = 7,
  kIrqSpu = 9,
};

constexpr uint32_t kIrqLineMask = 0x7FF;     // bits that count for Cause IP2
constexpr uint32_t kCauseIp2Bit = 1u << 10;
constexpr uint32_t kSpuSamplePeriodCycles = 768;  // one 44.1 kHz output sample

// I_STAT |= 1 << (bit & 31); refreshes CAUSE.IP2. source is a free-form tag for the device trace.
void psx_irq_raise(uint32_t bit, uint32_t source = 0);
// Current I_STAT / I_MASK (for devices and tests that need to look).
uint32_t psx_irq_stat();
uint32_t psx_irq_mask();
// Register writes as the routing performs them (guest semantics: acknowledge
// by writing zeros; the mask kept to 11 bits). Both refresh IP2.
void psx_irq_acknowledge(uint32_t written_bits, uint32_t lane_mask);
void psx_irq_set_mask_raw(uint32_t mask);
// State loads: replace the registers as they were saved.
void psx_irq_set_state(uint32_t stat, uint32_t mask);
void psx_irq_refresh_cause_ip2();
void psx_irq_set_cause_ptr(uint32_t* cause);
uint32_t psx_get_in_exception();

// VBlank and sample events (driven by the device scheduler).
uint32_t interrupts_cycles_to_vblank();
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events();
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t value);
uint64_t interrupts_vblank_raise_count();
void psx_set_midframe_audio_pump(void (*fn)());
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
uint32_t cycles_to_next_event();

void interrupts_init();
int interrupts_debug_json(char* buf, size_t cap);

// Exception delivery, escapes and resume latches (see core_pending_stub.cpp
// until delivery lands).
struct PlatFiber;
void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, uint32_t target);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
int psx_interrupt_delivery_needed(CPUState* ctx);
void psx_rfe_escape_check(CPUState* ctx);
[[noreturn]] void psx_exception_longjmp();
int psx_restore_state_escape();
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_snapshot_host_call_reset();
extern int32_t g_pending_exception_longjmp;
extern PlatFiber* g_exception_owner_fiber;
extern uint64_t g_exc_setjmp_epoch;
extern uint32_t g_exc_escape_reason;
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_async_rfe_resume_pc;
