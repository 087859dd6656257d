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
// Exception statistics: deliveries (the context ring's count), exits, cycles
// spent inside exceptions, and per source (vblank, gpu, cdrom, dma, tmr0,
// tmr1, tmr2, sio0, sio1, spu, lightpen, sw) deliveries and cycles. Null
// outputs are skipped.
void psx_irq_exc_stats(uint64_t* deliveries, uint64_t* exits, uint64_t* exc_cycles, uint64_t src_n[12],
                       uint64_t src_cycles[12]);
// An interrupt the interpreter entered in place (the guest's own handler
// runs on the context) counts as a delivery of the pending sources; the
// next return from exception closes it with its exit and cycles.
void psx_irq_note_in_place_entry();
void psx_irq_note_in_place_exit();

// --- exception delivery (see interrupts.cpp) ---
constexpr uint32_t kPsxExceptionReturnAddr = 0x80000048;
constexpr uint32_t kIrqCtxRingRecords = 4096;

struct IrqContextRecord {
  uint64_t seq;
  uint64_t entry_cycle;
  uint32_t host_frame;
  uint32_t i_stat;
  uint32_t i_mask;
  uint32_t sr;
  uint32_t probe_word;
  uint32_t cdrom_dma_active;
  uint32_t vblank_pending;
  uint32_t dma_exec_depth;
  uint32_t candidate_pc;
  uint32_t epc;
  uint32_t exit_pc;
  uint32_t reason;
  uint32_t same_thread;
  uint32_t restored;
  uint32_t v0_exit, v0_saved;
  uint32_t v1_exit, v1_saved;
  uint32_t ra_exit, ra_saved;
  uint32_t restore_count;
  uint32_t sp_entry;
  uint32_t snapshot_site;
  uint32_t reserved;
  uint64_t exit_cycle;
};
extern IrqContextRecord g_irqctx_ring[kIrqCtxRingRecords];
extern uint64_t g_irqctx_seq;
extern uint32_t g_exception_real_epc;

// 1 when a check already ran at this cycle for pc (compared under 0x1FFFFFFF).
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
void interrupts_resync_after_restore();
// The routine that runs a delivered interrupt's handler (a nested guest
// dispatch from the handler address); null selects psx_dispatch.
void psx_interrupts_set_handler_runner(uint32_t (*run)(CPUState* ctx, uint32_t addr));

// Escapes.
uint32_t psx_rfe_mark_escape();
uint64_t psx_exception_setjmp_epoch();
// Resume latches.
uint32_t psx_last_irq_check_pc();
uint32_t psx_compiled_irq_resume_pc();
uint64_t psx_last_irq_check_cycle();
void psx_irq_clear_resume_latches();
// Host-initiated guest calls (snapshots are unsafe while the depth is non-zero).
void psx_snapshot_host_call_begin();
void psx_snapshot_host_call_end();
int32_t psx_snapshot_host_call_depth();
void psx_snapshot_host_call_restore(int32_t depth);
uint32_t psx_irq_resume_context_snapshot_site();
uint32_t psx_irq_resume_context_snapshot_pc();
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe();
// Diagnostics; every out-parameter may be null.
uint64_t psx_interrupt_total_checks();
uint32_t psx_interrupt_fast_maintenance();
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* path_entry, uint64_t* path_fast_sr, uint64_t* path_fast_none,
                                   uint64_t* total_checks, uint64_t* path_eval, uint64_t* irq_deliver_count);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint64_t* cooldown_remaining, uint64_t* exception_entries_total,
                         uint64_t* exception_reentry_blocks);
// Deliveries the nesting gate refused: nested too deep, an exception-return
// escape pending, an escape reason set, interrupts off in SR.
void psx_interrupt_nestgate_diag(uint64_t* depth, uint64_t* rfe_pending, uint64_t* escape_reason, uint64_t* iec);
// Gate code of the latest full check (0x100 delivered, 0x201-0x204 refused, 0 nothing pending).
uint32_t psx_interrupt_last_gate();
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception);
void interrupts_log_last_vblank_irqctx(const char* label);

// VBlank and sample events (driven by the device scheduler).
uint32_t interrupts_cycles_to_vblank();
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events();
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t value);
uint64_t interrupts_vblank_raise_count();
uint64_t interrupts_vblank_deliver_count();  // VBlank interrupts delivered to the guest
void psx_set_midframe_audio_pump(void (*fn)());
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
// 1 while the sample event is off (switched off, no pump, or the SPU's IRQ
// enable clear): it has no distance and its service does nothing.
int psx_spu_sample_events_idle();
// 1 while the VBlank count may lag the clock (see PsxSchedOps::can_lag).
int interrupts_can_lag();
// The serial port's progress sequence and card-exchange flag, which hold the
// VBlank back during a memory-card exchange (installed by the serial port).
void psx_irq_set_sio_hooks(int32_t (*seq)(), bool (*card_protocol_active)());
// The SPU's SPUCNT reader (installed by the SPU at start-up); without one the
// sample event stays off.
void psx_spu_sample_set_ctrl_reader(uint16_t (*reader)());
uint32_t cycles_to_next_event();

void interrupts_init();
int interrupts_debug_json(char* buf, size_t cap);

// Exception delivery, escapes and resume latches used by the dispatcher,
// the scheduler and BIOS threads.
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
