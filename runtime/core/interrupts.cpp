// Interrupt controller: I_STAT, I_MASK and the Cause IP2 line, the two
// scheduled events that live beside it (VBlank, raised once per video frame,
// and the audio sample event every 768 guest cycles), and the delivery of a
// pending interrupt as a guest exception.
//
// Translated code never traps by itself: it calls the check at its control
// transfers. A delivery performs the exception entry on the context, runs the
// handler as a nested dispatch under a setjmp escape point, and puts the
// interrupted context back so the caller simply continues. Nothing with a
// destructor lives in the frames an escape jumps over.
//
// Emulation thread only. Invariant: after every change of I_STAT or I_MASK
// the registered Cause word has bit 10 set exactly when
// I_STAT & I_MASK & 0x7FF is non-zero.
#include "runtime/core/interrupts.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/core/device_table.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/overlay/overlay_stubs.h"

// A card exchange that made progress within this many frames holds the VBlank back.
constexpr uint64_t kVblankCardHoldFrames = 10;
constexpr uint32_t kSpuCtrlIrqEnable = 1u << 6;

static uint32_t i_stat;
static uint32_t i_mask;
static uint32_t* s_cause_ptr;
static uint32_t in_exception;

static uint32_t cycles_since_vblank;
static int32_t last_sio_seq_seen;
static uint64_t last_sio_progress_cycle;
static uint32_t dispatch_count;
static uint64_t g_vblank_raise_count;
static void (*s_midframe_audio_pump)();
static uint16_t (*s_spu_ctrl_reader)();
static int32_t (*s_sio_seq)();
static bool (*s_sio_card_active)();

static uint64_t g_spu_sample_deadline_queries, g_spu_sample_enabled_queries, g_spu_sample_mode_rejects,
    g_spu_sample_pump_null_rejects, g_spu_sample_ctrl_rejects, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_service_pumps, g_spu_sample_raw_boundaries,
    g_spu_sample_deferred_mismatches;
static uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;

void psx_irq_refresh_cause_ip2() {
  if (!s_cause_ptr) return;
  if (i_stat & i_mask & kIrqLineMask) *s_cause_ptr |= kCauseIp2Bit;
  else *s_cause_ptr &= ~kCauseIp2Bit;
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause_ptr = cause;
  psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(uint32_t bit, uint32_t source) {
  i_stat |= 1u << (bit & 31);
  psx_irq_refresh_cause_ip2();
  psx_trace_device_note(bit, source);
}

uint32_t psx_irq_stat() { return i_stat; }
uint32_t psx_irq_mask() { return i_mask; }

void psx_irq_acknowledge(uint32_t written_bits, uint32_t lane_mask) {
  i_stat &= ~(lane_mask & kIrqLineMask & ~written_bits);
  psx_irq_refresh_cause_ip2();
}

void psx_irq_set_mask_raw(uint32_t mask) {
  i_mask = mask & kIrqLineMask;
  psx_irq_refresh_cause_ip2();
}

void psx_irq_set_state(uint32_t stat, uint32_t mask) {
  i_stat = stat;
  i_mask = mask & kIrqLineMask;
  psx_irq_refresh_cause_ip2();
}

uint32_t psx_get_in_exception() { return in_exception; }


// --- VBlank and sample events ---

static void gpu_flush_present() {
  if (g_psx_gpu_hooks.vblank_flush_present) g_psx_gpu_hooks.vblank_flush_present();
}

static int32_t sio_seq() { return s_sio_seq ? s_sio_seq() : 0; }

void psx_irq_set_sio_hooks(int32_t (*seq)(), bool (*card_protocol_active)()) {
  psx_devices_catch_up();
  s_sio_seq = seq;
  s_sio_card_active = card_protocol_active;
  psx_devices_state_changed();
}

static void note_sio_progress() {
  int32_t seq = sio_seq();
  if (seq != last_sio_seq_seen) {
    last_sio_seq_seen = seq;
    last_sio_progress_cycle = psx_cycle_count;
  }
}

static void vblank_service() {
  if (in_exception) return;
  while (cycles_since_vblank >= g_psx_vblank_cycles) {
    if (s_sio_card_active && s_sio_card_active()) {
      uint64_t now = psx_cycle_count;
      uint64_t since = last_sio_progress_cycle > now ? 0 : now - last_sio_progress_cycle;
      if (since < kVblankCardHoldFrames * g_psx_vblank_cycles) return;
    }
    cycles_since_vblank -= g_psx_vblank_cycles;
    dispatch_count = 0;
    psx_trace_event_aux(10, 16, psx_cycle_count);
    psx_trace_event_aux(9, 16, psx_cycle_count + g_psx_vblank_cycles);
    i_stat |= 1u << kIrqVblank;
    psx_irq_refresh_cause_ip2();
    psx_trace_device_note(0, 0);
    g_vblank_raise_count++;
    psx_trace_event(3, 0);
    if (g_psx_gpu_hooks.vblank_tick) g_psx_gpu_hooks.vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_midframe_audio_pump) s_midframe_audio_pump();
  }
}

// While no VBlank is due and the serial port made no progress since it was
// last noted, advancing only adds to the VBlank count.
int interrupts_can_lag() { return cycles_since_vblank < g_psx_vblank_cycles && sio_seq() == last_sio_seq_seen; }

uint32_t interrupts_cycles_to_vblank() {
  return cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - cycles_since_vblank;
}

void interrupts_advance_cycles(uint32_t n) {
  cycles_since_vblank += n;
  note_sio_progress();
  vblank_service();
}

void interrupts_service_scheduled_events() {
  note_sio_progress();
  vblank_service();
}

uint32_t interrupts_get_cycles_since_vblank() {
  psx_devices_catch_up();
  return cycles_since_vblank;
}
void interrupts_set_cycles_since_vblank(uint32_t value) {
  psx_devices_catch_up();
  cycles_since_vblank = value;
  psx_devices_state_changed();
}
uint64_t interrupts_vblank_raise_count() { return g_vblank_raise_count; }

void psx_set_midframe_audio_pump(void (*fn)()) {
  s_midframe_audio_pump = fn;
  psx_devices_state_changed();
}

void psx_spu_sample_set_ctrl_reader(uint16_t (*reader)()) {
  s_spu_ctrl_reader = reader;
  psx_devices_state_changed();
}

static uint16_t spu_ctrl() { return s_spu_ctrl_reader ? s_spu_ctrl_reader() : 0; }

// PSX_SPU_SAMPLE_EVENTS: unset or empty is on; exactly "0" is off; "0" with
// anything after it, or any other first character, is on.
static int sample_events_on() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = getenv("PSX_SPU_SAMPLE_EVENTS");
    cached = !(v && v[0] == '0' && v[1] == '\0');
  }
  return cached;
}

uint32_t psx_spu_sample_event_cycles_to_next() {
  g_spu_sample_deadline_queries++;
  if (!sample_events_on()) {
    g_spu_sample_mode_rejects++;
    return 0xFFFFFFFFu;
  }
  if (!s_midframe_audio_pump) {
    g_spu_sample_pump_null_rejects++;
    return 0xFFFFFFFFu;
  }
  if (!(spu_ctrl() & kSpuCtrlIrqEnable)) {
    g_spu_sample_ctrl_rejects++;
    return 0xFFFFFFFFu;
  }
  g_spu_sample_enabled_queries++;
  uint32_t phase = (uint32_t)(psx_get_cycle_count() % kSpuSamplePeriodCycles);
  uint32_t delta = kSpuSamplePeriodCycles - phase;
  g_spu_sample_last_query_phase = phase;
  g_spu_sample_last_query_delta = delta;
  return delta;
}

int psx_spu_sample_events_idle() {
  return !sample_events_on() || !s_midframe_audio_pump || !(spu_ctrl() & kSpuCtrlIrqEnable);
}

void psx_spu_sample_event_service() {
  g_spu_sample_service_checks++;
  if (!sample_events_on() || !s_midframe_audio_pump) return;
  uint16_t ctrl = spu_ctrl();
  uint32_t phase = (uint32_t)(psx_cycle_count % kSpuSamplePeriodCycles);
  bool enabled = (ctrl & kSpuCtrlIrqEnable) != 0;
  if (enabled) {
    g_spu_sample_enabled_services++;
    g_spu_sample_last_service_phase = phase;
  }
  uint64_t now = psx_get_cycle_count();
  if (phase == 0) {
    g_spu_sample_raw_boundaries++;
    if (now % kSpuSamplePeriodCycles) g_spu_sample_deferred_mismatches++;
  }
  if (enabled && now % kSpuSamplePeriodCycles == 0) {
    g_spu_sample_service_pumps++;
    s_midframe_audio_pump();
  }
}

static uint32_t sched_irq_distance(PsxSchedDevice id, uint32_t mask) {
  const PsxSchedOps& dev = g_psx_sched_devices[id];
  return dev.cycles_to_irq ? dev.cycles_to_irq(mask) : 0xFFFFFFFFu;
}

uint32_t cycles_to_next_event() {
  uint32_t m = i_mask;
  uint32_t best = (m & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
  uint32_t v = timers_cycles_to_irq(m);
  if (v < best) best = v;
  v = sched_irq_distance(kSchedCdrom, m);
  if (v < best) best = v;
  v = dma_cycles_to_irq(m);
  if (v < best) best = v;
  v = sched_irq_distance(kSchedSio, m);
  if (v < best) best = v;
  return best;
}

// --- exception state ---

constexpr uint32_t kSrIec = 1u << 0;
constexpr uint32_t kSrIm2 = 1u << 10;
constexpr uint32_t kSrBev = 1u << 22;
constexpr uint32_t kSwIrqBits = 0x300;
constexpr uint32_t kMaintenancePeriodMask = 0x3FFF;
constexpr uint64_t kCooldownNoAck = 8192;
constexpr uint64_t kCooldownDefault = 128;
constexpr uint32_t kProbeWordAddr = 0x80079D44;
constexpr uint32_t kKernelProcessPtr = 0x00000108;
constexpr uint32_t kTcbStatusInUseWord = 0x4000;
constexpr uint32_t kSlotNoBit = 11;

static int32_t exception_nest_depth;
static uint64_t exception_entries_total;
static uint64_t exception_reentry_blocks;
static uint64_t post_exception_cooldown_until;
uint32_t g_exception_real_epc;
uint32_t g_exc_escape_reason;
uint32_t g_rfe_escape_pending;
PlatFiber* g_exception_owner_fiber;
int32_t g_pending_exception_longjmp;
static jmp_buf exception_jmpbuf;
uint64_t g_exc_setjmp_epoch;

static uint32_t s_compiled_interrupt_resume_pc;
static uint32_t s_last_interrupt_check_pc;
static uint64_t s_last_interrupt_check_cycle = ~0ull;
static uint32_t s_defer_switch_pending;
static uint32_t s_defer_switch_from;
static uint32_t s_defer_switch_target;
static int32_t s_snapshot_host_call_depth;

static uint64_t total_checks;
static uint32_t s_fast_maintenance;
static uint64_t s_irq_path_entry, s_irq_path_fast_sr, s_irq_path_fast_none, s_irq_path_eval;
static uint64_t s_need_defer, s_need_irq, s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;
static uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
uint64_t interrupts_vblank_deliver_count() { return g_vblank_deliver_count; }
static uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
static uint64_t g_exc_exits_total, g_exc_cycles_total;
static uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
static uint32_t s_last_istat;
static uint16_t s_last = 0xFFFF;

IrqContextRecord g_irqctx_ring[kIrqCtxRingRecords];
uint64_t g_irqctx_seq;

static uint32_t (*s_handler_runner)(CPUState*, uint32_t);

// --- environment switches ---

static int same_thread_restore_mode() {
  static int cached = -2;
  if (cached == -2) {
    const char* v = getenv("PSX_SAME_THREAD_RESTORE");
    int m = -1;
    if (v && *v) {
      char* end = nullptr;
      long n = strtol(v, &end, 10);
      if (end != v && *end == '\0' && n >= -1 && n <= 3) m = (int)n;
    }
    cached = m;
  }
  if (cached >= 0) return cached;
  return (psx_core_netplay_active() || psx_core_selfcheck_enabled()) ? 3 : 1;
}

static int clear_resume_latch_on() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = getenv("PSX_EXC_CLEAR_RESUME_LATCH");
    cached = (v && *v) ? (strtol(v, nullptr, 10) != 0) : 1;
  }
  return cached;
}

static int defer_switch_on() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = getenv("PSX_DEFER_SWITCH");
    cached = !(v && v[0] == '0');
  }
  return cached;
}

// --- helpers ---

static inline uint32_t resume_point() {
  return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}
static inline uint32_t pending_irqs() { return i_stat & i_mask & kIrqLineMask; }
static inline uint32_t sw_bits(const CPUState* ctx) { return ctx->cop0[kCop0Sr] & ctx->cop0[kCop0Cause] & kSwIrqBits; }
static inline bool same_addr(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
static inline uint32_t debug_pc() { return debug_cpu_ptr ? debug_cpu_ptr->pc : 0; }

static uint32_t current_tcb(CPUState* ctx) {
  uint32_t rec = ctx->read32(kKernelProcessPtr);
  return rec ? ctx->read32(rec & 0x1FFFFFFFu) : 0;
}

static bool epc_candidate_valid(uint32_t pc) {
  if (!pc || (pc & 3u)) return false;
  uint32_t p = pc & 0x1FFFFFFFu;
  if (p < g_psx_ram_size) return true;
  return p >= 0x1FC00000u && p <= 0x1FC7FFFFu && psx_is_dispatchable(pc);
}

static bool dispatch_target_ok(uint32_t pc) {
  return pc && !(pc & 3u) && pc != kPsxExceptionReturnAddr && psx_is_dispatchable(pc);
}

static void set_gate(uint16_t code, uint32_t n) {
  if (s_last != code) {
    s_last = code;
    psx_trace_event(2, n);
  }
}

// The polls may save or load state, or run debug commands that change
// devices: lagging counters are brought to the synced cycle first, and the
// published events are asked again after.
static void maintenance_polls(CPUState* ctx, uint32_t pc) {
  psx_devices_catch_up();
  psx_safe_point_run(ctx, pc, kSafePointSiteMaintenance);
  psx_devices_state_changed();
}

static void debug_poll(CPUState* ctx, uint32_t pc) {
  psx_safe_point_run(ctx, pc, kSafePointSiteDebug);
  psx_devices_state_changed();
}

[[noreturn]] static void escape_to_scheduler(uint32_t tcb) {
  s_compiled_interrupt_resume_pc = 0;
  g_dirty_interp_active = 0;
  g_sched_escape.kind = 1;
  g_sched_escape.new_tcb = tcb;
  g_sched_escape.resume_pc = 0;
  longjmp(g_scheduler_jmpbuf, 1);
}

// A deferred thread switch, performed at a later full check outside an exception.
static void perform_deferred_switch(CPUState* ctx, uint32_t check_pc) {
  if (!s_defer_switch_pending || !psx_hle_scheduler_enabled()) return;
  uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
  uint32_t cur = psx_sched_current_tcb(ctx);
  if (!from || !target || cur != from) {
    s_defer_switch_pending = 0;
    psx_trace_thread_event(33, ctx, from, target, check_pc);
    return;
  }
  if (!check_pc || (check_pc & 3u) || g_cosim_dirty_pump_site || !psx_is_dispatchable(check_pc)) return;
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  s_defer_switch_pending = 0;
  psx_sched_save_context(ctx, from, check_pc);
  psx_sched_set_current_tcb(ctx, target);
  psx_trace_thread_event(32, ctx, from, target, check_pc);
  escape_to_scheduler(target);
}

// --- delivery ---

struct SavedRegs {
  uint32_t r[32];
  uint32_t hi, lo;
};

static void put_back(CPUState* ctx, const SavedRegs& s, bool keep_k0) {
  uint32_t k0 = ctx->r[26];
  memcpy(ctx->r, s.r, sizeof s.r);
  ctx->hi = s.hi;
  ctx->lo = s.lo;
  if (keep_k0) ctx->r[26] = k0;
}

// Runs the handler under the escape point. Status 1 ends the handler early;
// status 2 (a state was restored inside it) dispatches again at the pc the
// restore left, under the same escape point.
__attribute__((noinline)) static void run_handler(CPUState* ctx, uint32_t handler, IrqContextRecord* rec,
                                                  const ModFunctionEntryContext* mod_ctx, int32_t host_calls) {
  uint32_t (*run)(CPUState*, uint32_t) = s_handler_runner ? s_handler_runner : psx_dispatch;
  int status = setjmp(exception_jmpbuf);
  if (status == 1 || status == 2) {
    psx_core_mod_context_restore(mod_ctx);
    s_snapshot_host_call_depth = host_calls;
    g_psx_dispatch_depth = 0;
  }
  if (status == 0) {
    run(ctx, handler);
  } else if (status == 1) {
    psx_trace_restore_event(4, debug_pc(), 1);
  } else if (status == 2) {
    rec->restore_count++;
    psx_trace_restore_event(3, debug_pc(), 2);
    run(ctx, ctx->pc);
  }
}

static void deliver(CPUState* ctx, uint32_t rp) {
  const uint32_t stat = i_stat, mask = i_mask, active = stat & mask;
  s_last = 0x100;
  psx_trace_event_aux(1, 0, rp);
  g_irq_deliver_count++;
  if (active & 1u) g_vblank_deliver_count++;
  if (active & 4u) g_cdrom_deliver_count++;

  IrqContextRecord& rec = g_irqctx_ring[g_irqctx_seq % kIrqCtxRingRecords];
  memset(&rec, 0, sizeof rec);
  rec.seq = g_irqctx_seq;
  rec.entry_cycle = psx_get_cycle_count();
  rec.host_frame = (uint32_t)s_frame_count;
  rec.i_stat = stat;
  rec.i_mask = mask;
  rec.sr = ctx->cop0[kCop0Sr];
  rec.probe_word = ctx->read32(kProbeWordAddr);
  rec.cdrom_dma_active = (uint32_t)dma_cdrom_transfer_active();
  rec.vblank_pending = active & 1u;
  rec.dma_exec_depth = (uint32_t)g_dma_exec_depth;
  g_irqctx_seq++;
  ls_note_exception_entry();

  const uint32_t prev_in_exception = in_exception;
  const uint32_t stat_at_entry = i_stat;
  in_exception = 1;
  exception_nest_depth++;
  exception_entries_total++;

  ctx->cop0[kCop0Cause] &= ~0x7Cu;
  psx_irq_refresh_cause_ip2();
  g_rfe_escape_pending = 0;
  const uint32_t sr_before = ctx->cop0[kCop0Sr];
  ctx->cop0[kCop0Sr] = (sr_before & ~0x3Fu) | ((sr_before << 2) & 0x3Cu);

  uint32_t cand = rp ? rp : (psx_scheduler_top_level_resume_active() ? ctx->pc : 0);
  uint32_t epc;
  if (epc_candidate_valid(cand)) {
    epc = cand;
    g_exc_escape_reason = 0;
  } else {
    psx_host_write_word(kPsxExceptionReturnAddr, 0);
    epc = kPsxExceptionReturnAddr;
    g_exc_escape_reason = 3;
  }
  ctx->cop0[kCop0Epc] = epc;
  g_exception_real_epc = epc;
  rec.candidate_pc = cand;
  rec.epc = epc;
  rec.sp_entry = ctx->r[29];
  rec.snapshot_site = g_cosim_dirty_pump_site;

  SavedRegs saved;
  memcpy(saved.r, ctx->r, sizeof saved.r);
  saved.hi = ctx->hi;
  saved.lo = ctx->lo;
  const uint32_t t0 = current_tcb(ctx);

  uint32_t handler;
  if (sr_before & kSrBev) {
    handler = 0xBFC00180u;
  } else {
    uint32_t w1 = ctx->read32(0x80000080), w2 = ctx->read32(0x80000084);
    handler = (w1 << 16) + (uint32_t)(int32_t)(int16_t)(w2 & 0xFFFF);
    uint32_t rt = (w2 >> 16) & 31;
    if (rt) ctx->r[rt] = handler;
  }

  // Enter the handler context.
  PlatFiber* const saved_owner = g_exception_owner_fiber;
  const int32_t saved_pending = g_pending_exception_longjmp;
  g_exception_owner_fiber = psx_fiber_current();
  g_pending_exception_longjmp = 0;
  if (g_psx_call_bail) {
    g_psx_call_bail = 0;
    g_psx_bail_anomaly++;
  }
  const uint32_t saved_interp_active = g_dirty_interp_active;
  g_dirty_interp_active = 0;
  const bool latch_cleared = clear_resume_latch_on() != 0;
  const uint32_t saved_safe_resume = g_dirty_safe_resume_pc;
  if (latch_cleared) g_dirty_safe_resume_pc = 0;
  jmp_buf saved_escape;
  memcpy(saved_escape, exception_jmpbuf, sizeof(jmp_buf));
  const int32_t saved_phase = g_exec_phase;
  g_exec_phase = 3;
  const int32_t saved_depth = g_psx_dispatch_depth;
  g_psx_dispatch_depth = 0;
  ModFunctionEntryContext mod_ctx;
  psx_core_mod_context_save(&mod_ctx);
  const int32_t saved_host_calls = s_snapshot_host_call_depth;
  g_exc_setjmp_epoch++;

  run_handler(ctx, handler, &rec, &mod_ctx, saved_host_calls);

  // Leave the handler context.
  memcpy(exception_jmpbuf, saved_escape, sizeof(jmp_buf));
  g_exception_owner_fiber = saved_owner;
  g_pending_exception_longjmp = saved_pending;
  g_dirty_interp_active = saved_interp_active;
  if (latch_cleared) g_dirty_safe_resume_pc = saved_safe_resume;
  g_exec_phase = saved_phase;
  g_psx_dispatch_depth = saved_depth;

  // Put-back decision.
  const uint32_t t1 = current_tcb(ctx);
  const uint32_t reason = g_exc_escape_reason;
  const bool same = t0 && t0 == t1;
  const bool outermost = prev_in_exception == 0;
  const int mode = same_thread_restore_mode();
  uint32_t& p = ctx->pc;
  bool restore = false, keep_k0 = false;
  uint32_t same_field = 0;
  if (reason == 3) {
    restore = true;
  } else if (epc == kPsxExceptionReturnAddr && same && reason == 1) {
    restore = true;
    same_field = 1;
    if (psx_scheduler_top_level_resume_active()) {
      if (s_compiled_interrupt_resume_pc) p = s_compiled_interrupt_resume_pc;
      else if (s_last_interrupt_check_pc) p = s_last_interrupt_check_pc;
    } else {
      p = 0;
    }
  } else if (mode == 1 && epc && same_addr(p, epc)) {
    restore = true;
    same_field = 1;
    keep_k0 = reason == 1 && outermost && t0 && same && epc != kPsxExceptionReturnAddr &&
              same_addr(epc, g_exception_real_epc);
  } else if (mode == 2 && epc && same_addr(p, epc) && same) {
    restore = true;
    same_field = 1;
  } else if (mode == 3 && reason == 1 && same) {
    restore = true;
    same_field = 1;
  }
  const uint64_t exit_cycle = psx_get_cycle_count();
  rec.exit_pc = p;
  rec.reason = reason;
  rec.same_thread = same_field;
  rec.restored = restore;
  rec.v0_exit = ctx->r[2];
  rec.v0_saved = saved.r[2];
  rec.v1_exit = ctx->r[3];
  rec.v1_saved = saved.r[3];
  rec.ra_exit = ctx->r[31];
  rec.ra_saved = saved.r[31];
  rec.exit_cycle = exit_cycle;
  const uint64_t duration = exit_cycle - rec.entry_cycle;
  g_exc_exits_total++;
  g_exc_cycles_total += duration;
  uint32_t src = active & kIrqLineMask;
  if (!src) {
    g_exc_src_deliveries[kSlotNoBit]++;
    g_exc_src_cycles[kSlotNoBit] += duration;
  }
  for (uint32_t b = 0; b <= 10; b++) {
    if (!(src & (1u << b))) continue;
    g_exc_src_deliveries[b]++;
    g_exc_src_cycles[b] += duration;
  }
  if (restore) put_back(ctx, saved, keep_k0);

  g_rfe_escape_pending = 0;
  g_exc_escape_reason = 0;
  uint32_t& sr = ctx->cop0[kCop0Sr];
  if (!(sr & kSrIec)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
  in_exception = prev_in_exception;
  if (exception_nest_depth > 0) exception_nest_depth--;

  const uint64_t now = psx_get_cycle_count();
  if (pending_irqs() && i_stat == stat_at_entry) post_exception_cooldown_until = now + kCooldownNoAck;
  else if ((((~i_stat) & stat_at_entry) | (i_stat & i_mask)) & (1u << kIrqSio)) post_exception_cooldown_until = 0;
  else post_exception_cooldown_until = now + kCooldownDefault;

  if (!outermost || !psx_hle_scheduler_enabled() || !t0 || !t1 || t0 == t1) return;
  if (ctx->read32(t1) != kTcbStatusInUseWord) return;
  if (overlay_loader_shadow_native_thread_switch_bail()) return;
  const uint32_t real_epc = g_exception_real_epc;
  if (defer_switch_on() && (real_epc & 0x1FFF0000u) && (g_call_unit_depth || g_psx_dispatch_depth) &&
      dispatch_target_ok(real_epc)) {
    memcpy(ctx->r, saved.r, sizeof saved.r);
    ctx->hi = saved.hi;
    ctx->lo = saved.lo;
    ctx->cop0[kCop0Sr] = sr_before;
    ctx->pc = real_epc;
    psx_sched_set_current_tcb(ctx, t0);
    s_defer_switch_pending = 1;
    s_defer_switch_from = t0;
    s_defer_switch_target = t1;
    s_compiled_interrupt_resume_pc = 0;
    psx_trace_thread_event(31, ctx, t0, t1, real_epc);
    return;
  }
  psx_trace_thread_event(30, ctx, t0, t1, real_epc);
  escape_to_scheduler(t1);
}

// --- the check ---

static void check_body(CPUState* ctx, bool* present_flag) {
  const uint32_t rp = resume_point();
  if (psx_core_netplay_active()) {
    if (rp) s_last_interrupt_check_pc = rp;
    if (!in_exception && !s_defer_switch_pending) {
      gpu_flush_present();
      *present_flag = psx_interrupt_delivery_needed(ctx) != 0;
    }
    if (pending_irqs() == 1u &&
        (s_last_interrupt_check_pc == 0x8006CD54u || s_last_interrupt_check_pc == 0x800768C8u))
      return;
  }
  const uint32_t sr = ctx->cop0[kCop0Sr];
  bool common = false;
  if (in_exception) {
    s_irq_path_entry++;
    if (!(sr & kSrIec)) return;
  } else {
    if (g_psx_savestate_pending) psx_safe_point_run(ctx, rp, kSafePointSiteQueued);
    s_irq_path_entry++;
    uint32_t pending = pending_irqs(), sw = sw_bits(ctx);
    if (pending && !s_defer_switch_pending && (!(sr & kSrIec) || !(sr & kSrIm2))) {
      s_irq_path_fast_sr++;
      s_fast_maintenance++;
      if (!(s_fast_maintenance & kMaintenancePeriodMask) || g_psx_savestate_pending)
        maintenance_polls(ctx, s_compiled_interrupt_resume_pc);
      return;
    }
    if (!pending && !sw && !s_defer_switch_pending) {
      if (psx_idle_skip_enabled()) {
        s_last_interrupt_check_pc = rp;
        s_last_interrupt_check_cycle = psx_get_cycle_count();
        psx_idle_note_check(ctx, rp);
      }
      if (!pending_irqs() && !sw_bits(ctx)) {
        s_irq_path_fast_none++;
        s_fast_maintenance++;
        if (!(s_fast_maintenance & kMaintenancePeriodMask) || g_psx_savestate_pending)
          maintenance_polls(ctx, s_compiled_interrupt_resume_pc);
        return;
      }
    }
    common = pending_irqs() && !s_defer_switch_pending;
  }

  // Full check.
  s_last_interrupt_check_pc = rp;
  s_last_interrupt_check_cycle = psx_get_cycle_count();
  g_ls_suppress_record++;
  total_checks++;
  if (common) {
    if (!(total_checks & kMaintenancePeriodMask) || g_psx_savestate_pending) maintenance_polls(ctx, rp);
  } else {
    if (!(total_checks & kMaintenancePeriodMask)) debug_poll(ctx, rp);
    note_sio_progress();
    if (!in_exception) interrupts_service_scheduled_events();
    if (!pending_irqs() && !sw_bits(ctx)) psx_idle_note_check(ctx, rp);
    if (!in_exception) {
      psx_safe_point_run(ctx, rp, kSafePointSiteCheck);
      perform_deferred_switch(ctx, rp);
      dispatch_count++;
    }
    if (i_stat != s_last_istat) {
      s_last_istat = i_stat;
      psx_trace_event(4, 0);
    }
  }
  s_irq_path_eval++;
  const uint32_t pending = pending_irqs(), sw = sw_bits(ctx), sr_now = ctx->cop0[kCop0Sr];
  if (!pending && !sw) {
    s_last = 0;
    return;
  }
  if (in_exception) {
    bool refuse = false;
    if (exception_nest_depth > 1) g_nestgate_depth++, refuse = true;
    if (g_rfe_escape_pending) g_nestgate_rfepend++, refuse = true;
    if (g_exc_escape_reason) g_nestgate_escreason++, refuse = true;
    if (!(sr_now & kSrIec)) g_nestgate_iec++, refuse = true;
    if (refuse) {
      exception_reentry_blocks++;
      set_gate(0x201, 1);
      return;
    }
  }
  if (post_exception_cooldown_until) {
    if (psx_get_cycle_count() < post_exception_cooldown_until) {
      set_gate(0x202, 2);
      return;
    }
    post_exception_cooldown_until = 0;
  }
  if (!(sr_now & kSrIec)) {
    set_gate(0x203, 3);
    return;
  }
  if (!(pending && (sr_now & kSrIm2)) && !sw) {
    set_gate(0x204, 4);
    return;
  }
  deliver(ctx, rp);
}

void psx_check_interrupts(CPUState* ctx) {
  if (g_psx_guest_time_frozen) return;
  psx_cycles_flush_pending();
  bool present_flag = false;
  check_body(ctx, &present_flag);
  if (present_flag && !s_defer_switch_pending) gpu_flush_present();
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

void psx_check_interrupts_at(CPUState* ctx, uint32_t target) {
  uint32_t saved = s_compiled_interrupt_resume_pc;
  s_compiled_interrupt_resume_pc = target;
  psx_check_interrupts(ctx);
  s_compiled_interrupt_resume_pc = saved;
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
  return psx_get_cycle_count() == s_last_interrupt_check_cycle && same_addr(pc, s_last_interrupt_check_pc);
}

void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return;
  psx_check_interrupts_at(ctx, pc);
}

int psx_interrupt_delivery_needed(CPUState* ctx) {
  if (g_psx_guest_time_frozen) return 0;
  if (s_defer_switch_pending) {
    s_need_defer++;
    return 1;
  }
  if (!pending_irqs()) {
    s_skip_none++;
    return 0;
  }
  uint32_t sr = ctx->cop0[kCop0Sr];
  if (!(sr & kSrIec) || !(sr & kSrIm2)) {
    s_skip_sr++;
    return 0;
  }
  if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) {
    s_skip_cooldown++;
    return 0;
  }
  if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
    s_skip_nested++;
    return 0;
  }
  s_need_irq++;
  return 1;
}

void psx_interrupts_set_handler_runner(uint32_t (*run)(CPUState*, uint32_t)) { s_handler_runner = run; }

// --- escapes ---

uint32_t psx_rfe_mark_escape() {
  if (in_exception) {
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
  }
  return in_exception;
}

[[noreturn]] static void common_escape(int status) {
  overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  if (g_exception_owner_fiber && psx_fiber_current() != g_exception_owner_fiber) {
    g_pending_exception_longjmp = status;
    psx_fiber_switch(g_exception_owner_fiber);
  }
  longjmp(exception_jmpbuf, status);
}

void psx_rfe_escape_check(CPUState* ctx) {
  if (!g_rfe_escape_pending || !in_exception || ctx->pc == kPsxExceptionReturnAddr) return;
  if (psx_fiber_current() != g_exception_owner_fiber) return;
  g_rfe_escape_pending = 0;
  if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
  overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  longjmp(exception_jmpbuf, 1);
}

void psx_exception_longjmp() {
  // The escape point exists only while a handler runs.
  if (!in_exception) psx_core_fatal_halt("exception return reached outside an exception handler");
  psx_trace_restore_event(2, debug_pc(), 1);
  common_escape(1);
}

int psx_restore_state_escape() {
  if (!in_exception) return 0;
  psx_trace_restore_event(1, debug_pc(), 2);
  common_escape(2);
}

uint64_t psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }

// --- latches and host calls ---

uint32_t psx_last_irq_check_pc() { return s_last_interrupt_check_pc; }
uint32_t psx_compiled_irq_resume_pc() { return s_compiled_interrupt_resume_pc; }
uint64_t psx_last_irq_check_cycle() { return s_last_interrupt_check_cycle; }

void psx_irq_clear_resume_latches() {
  s_last_interrupt_check_pc = 0;
  s_compiled_interrupt_resume_pc = 0;
  s_last_interrupt_check_cycle = ~0ull;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
  if (!pc || (pc & 3u)) return;
  s_compiled_interrupt_resume_pc = pc;
  s_last_interrupt_check_pc = pc;
}

void psx_snapshot_host_call_begin() { s_snapshot_host_call_depth++; }
void psx_snapshot_host_call_end() {
  if (s_snapshot_host_call_depth) s_snapshot_host_call_depth--;
}
void psx_snapshot_host_call_reset() { s_snapshot_host_call_depth = 0; }
int32_t psx_snapshot_host_call_depth() { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(int32_t depth) { s_snapshot_host_call_depth = depth; }

uint32_t psx_irq_resume_context_snapshot_site() { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc() { return g_dirty_safe_resume_pc; }

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
  if (psx_core_mod_function_entry_active() || s_snapshot_host_call_depth) return 0;
  uint32_t site = g_cosim_dirty_pump_site;
  if (!site) return 1;
  if (g_psx_dispatch_depth > 1 || !pc || in_exception || g_call_unit_depth || (pc & 3u) ||
      !g_dirty_safe_resume_pc || !same_addr(g_dirty_safe_resume_pc, pc))
    return 0;
  return (site >= 1 && site <= 4) || site == 6;
}

int psx_irq_resume_context_snapshot_safe() { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

// --- diagnostics ---

uint64_t psx_interrupt_total_checks() { return total_checks; }
uint32_t psx_interrupt_fast_maintenance() { return s_fast_maintenance; }
uint32_t psx_interrupt_last_gate() { return s_last; }

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
  if (need_defer) *need_defer = s_need_defer;
  if (need_irq) *need_irq = s_need_irq;
  if (skip_none) *skip_none = s_skip_none;
  if (skip_sr) *skip_sr = s_skip_sr;
  if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
  if (skip_nested) *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* path_entry, uint64_t* path_fast_sr, uint64_t* path_fast_none,
                                   uint64_t* checks, uint64_t* path_eval, uint64_t* irq_deliver_count) {
  if (path_entry) *path_entry = s_irq_path_entry;
  if (path_fast_sr) *path_fast_sr = s_irq_path_fast_sr;
  if (path_fast_none) *path_fast_none = s_irq_path_fast_none;
  if (checks) *checks = total_checks;
  if (path_eval) *path_eval = s_irq_path_eval;
  if (irq_deliver_count) *irq_deliver_count = g_irq_deliver_count;
}

void psx_get_freeze_diag(uint64_t* checks, uint32_t* dispatches, uint32_t* in_exc, uint64_t* cooldown_remaining,
                         uint64_t* entries, uint64_t* reentry_blocks) {
  uint64_t now = psx_get_cycle_count();
  if (checks) *checks = total_checks;
  if (dispatches) *dispatches = dispatch_count;
  if (in_exc) *in_exc = in_exception;
  if (cooldown_remaining)
    *cooldown_remaining = now < post_exception_cooldown_until ? post_exception_cooldown_until - now : 0;
  if (entries) *entries = exception_entries_total;
  if (reentry_blocks) *reentry_blocks = exception_reentry_blocks;
}

void psx_interrupt_nestgate_diag(uint64_t* depth, uint64_t* rfe_pending, uint64_t* escape_reason, uint64_t* iec) {
  if (depth) *depth = g_nestgate_depth;
  if (rfe_pending) *rfe_pending = g_nestgate_rfepend;
  if (escape_reason) *escape_reason = g_nestgate_escreason;
  if (iec) *iec = g_nestgate_iec;
}

uint64_t interrupts_cosim_hash(uint64_t seed) {
  uint64_t h = seed;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ull;
  };
  for (int i = 0; i < 4; i++) mix((uint8_t)(cycles_since_vblank >> (8 * i)));
  for (int i = 0; i < 8; i++) mix((uint8_t)(last_sio_progress_cycle >> (8 * i)));
  mix((uint8_t)in_exception);
  return h;
}

void interrupts_cosim_dump(uint32_t* csv, uint32_t* in_exc) {
  if (csv) *csv = cycles_since_vblank;
  if (in_exc) *in_exc = in_exception;
}

void interrupts_log_last_vblank_irqctx(const char* label) {
  if (!g_irqctx_seq) return;
  uint64_t newest = g_irqctx_seq - 1;
  for (uint64_t i = 0; i < kIrqCtxRingRecords && i <= newest; i++) {
    const IrqContextRecord& r = g_irqctx_ring[(newest - i) % kIrqCtxRingRecords];
    if (!r.vblank_pending) continue;
    fprintf(stderr,
            "tolvane: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x epc=%08x "
            "v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
            label ? label : "?", (unsigned long long)r.seq, (unsigned long long)r.entry_cycle, r.restored,
            r.same_thread, r.reason, r.exit_pc, r.epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
    fflush(stderr);
    return;
  }
}

// --- life ---

static void clear_exception_state() {
  dispatch_count = 0;
  in_exception = 0;
  exception_nest_depth = 0;
  post_exception_cooldown_until = 0;
  s_defer_switch_pending = 0;
  s_defer_switch_from = 0;
  s_defer_switch_target = 0;
  g_dirty_safe_resume_pc = 0;
  psx_irq_clear_resume_latches();
  g_exception_real_epc = 0;
  g_exc_escape_reason = 0;
  g_rfe_escape_pending = 0;
  g_pending_exception_longjmp = 0;
  s_fast_maintenance = 0;
  g_cosim_dirty_pump_site = 0;
  total_checks = 0;
}

void interrupts_init() {
  psx_devices_catch_up();
  psx_devices_state_changed();
  clear_exception_state();
  g_psx_dispatch_depth = 0;
  exception_entries_total = 0;
  exception_reentry_blocks = 0;
  i_stat = 0;
  i_mask = 0;
  cycles_since_vblank = 0;
  g_vblank_raise_count = 0;
  last_sio_seq_seen = sio_seq();
  last_sio_progress_cycle = psx_cycle_count;
  psx_irq_refresh_cause_ip2();
}

void interrupts_resync_after_restore() {
  clear_exception_state();
  g_ls_suppress_record = 0;
  last_sio_seq_seen = sio_seq();
  last_sio_progress_cycle = psx_cycle_count;
  if (g_psx_gpu_hooks.vblank_clear_deferred_present) g_psx_gpu_hooks.vblank_clear_deferred_present();
}

int interrupts_debug_json(char* buf, size_t cap) {
  return snprintf(buf, cap,
                  "{\"i_stat\":%u,\"i_mask\":%u,\"in_exception\":%u,\"nest_depth\":%d,\"cycles_since_vblank\":%u,"
                  "\"vblank_raises\":%llu,\"dispatch_count\":%u,\"total_checks\":%llu,\"entries\":%llu,"
                  "\"reentry_blocks\":%llu,\"cooldown_until\":%llu,\"gate\":%u,\"delivered\":%llu,"
                  "\"vblank_delivered\":%llu,\"cdrom_delivered\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,"
                  "\"defer_pending\":%u,\"defer_from\":%u,\"defer_target\":%u,\"resume_pc\":%u,\"last_check_pc\":%u,"
                  "\"spu_sample\":{\"queries\":%llu,"
                  "\"enabled_queries\":%llu,\"mode_rejects\":%llu,\"pump_null_rejects\":%llu,\"ctrl_rejects\":%llu,"
                  "\"service_checks\":%llu,\"enabled_services\":%llu,\"pumps\":%llu,\"raw_boundaries\":%llu,"
                  "\"deferred_mismatches\":%llu,\"last_query_phase\":%u,\"last_query_delta\":%u,"
                  "\"last_service_phase\":%u}}",
                  i_stat, i_mask, in_exception, exception_nest_depth, cycles_since_vblank,
                  (unsigned long long)g_vblank_raise_count, dispatch_count, (unsigned long long)total_checks,
                  (unsigned long long)exception_entries_total, (unsigned long long)exception_reentry_blocks,
                  (unsigned long long)post_exception_cooldown_until, s_last, (unsigned long long)g_irq_deliver_count,
                  (unsigned long long)g_vblank_deliver_count, (unsigned long long)g_cdrom_deliver_count,
                  (unsigned long long)g_exc_exits_total, (unsigned long long)g_exc_cycles_total,
                  s_defer_switch_pending, s_defer_switch_from, s_defer_switch_target, s_compiled_interrupt_resume_pc,
                  s_last_interrupt_check_pc, (unsigned long long)g_spu_sample_deadline_queries,
                  (unsigned long long)g_spu_sample_enabled_queries, (unsigned long long)g_spu_sample_mode_rejects,
                  (unsigned long long)g_spu_sample_pump_null_rejects, (unsigned long long)g_spu_sample_ctrl_rejects,
                  (unsigned long long)g_spu_sample_service_checks, (unsigned long long)g_spu_sample_enabled_services,
                  (unsigned long long)g_spu_sample_service_pumps, (unsigned long long)g_spu_sample_raw_boundaries,
                  (unsigned long long)g_spu_sample_deferred_mismatches, g_spu_sample_last_query_phase,
                  g_spu_sample_last_query_delta, g_spu_sample_last_service_phase);
}

static uint64_t s_in_place_deliveries, s_in_place_entry_cycle;
static uint32_t s_in_place_src;
static int s_in_place_open;

void psx_irq_note_in_place_entry() {
  uint32_t src = i_stat & i_mask & kIrqLineMask;
  // The event ring sees it as the delivery it is (detail 1: in place).
  psx_trace_event_aux(1, 1, src);
  s_in_place_deliveries++;
  s_in_place_open = 1;
  s_in_place_src = src;
  s_in_place_entry_cycle = psx_get_cycle_count();
  if (!src) g_exc_src_deliveries[kSlotNoBit]++;
  for (uint32_t b = 0; b <= 10; b++)
    if (src & (1u << b)) g_exc_src_deliveries[b]++;
}

void psx_irq_note_in_place_exit() {
  if (!s_in_place_open) return;
  s_in_place_open = 0;
  uint64_t duration = psx_get_cycle_count() - s_in_place_entry_cycle;
  g_exc_exits_total++;
  g_exc_cycles_total += duration;
  if (!s_in_place_src) g_exc_src_cycles[kSlotNoBit] += duration;
  for (uint32_t b = 0; b <= 10; b++)
    if (s_in_place_src & (1u << b)) g_exc_src_cycles[b] += duration;
}

void psx_irq_exc_stats(uint64_t* deliveries, uint64_t* exits, uint64_t* exc_cycles, uint64_t src_n[12],
                       uint64_t src_cycles[12]) {
  if (deliveries) *deliveries = g_irqctx_seq + s_in_place_deliveries;
  if (exits) *exits = g_exc_exits_total;
  if (exc_cycles) *exc_cycles = g_exc_cycles_total;
  for (int i = 0; i < 12; i++) {
    if (src_n) src_n[i] = g_exc_src_deliveries[i];
    if (src_cycles) src_cycles[i] = g_exc_src_cycles[i];
  }
}
