// Guest cycle clock and lazy device scheduler, guest clock scaling, and the
// frozen, uncharged and replayed spans of guest time.
//
// One 64-bit counter is the time base of the whole console. Charges only add
// to it; when a charge reaches the deadline (psx_next_service_cycle), the
// device loop steps every device up to now in spans that end on device
// events: the last cycle before an event is always stepped alone, so a device
// sees its event at the exact cycle. Device time is never scaled; only
// instruction cycles are (the Q16 reciprocal below).
//
// Emulation thread only, no locks. Re-entrancy is guarded by
// psx_in_device_service: charges made by devices during a service only add to
// the count and never start a nested service.
#include "runtime/core/psx_cycles.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/core_hooks.h"
#include "runtime/core/device_table.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/overlay_stubs.h"

// --- contract and clock state ---
uint32_t g_psx_last_fn_entry;
uint32_t g_psx_precise_slice;
uint32_t g_psx_cps_mode;

uint64_t psx_cycle_count;
uint64_t psx_next_service_cycle;
uint32_t psx_in_device_service;
uint64_t g_psx_cycle_fast_limit;
uint32_t g_event_step_conservative;
psx_cycle_sample_fn psx_cycle_sample_hook;
uint32_t psx_cycle_sample_period;
uint32_t g_plp_cycle_diag;
uint64_t g_plp_svc_calls;

uint32_t g_psx_cyc_batch;
uint32_t g_psx_cyc_batch_limit;
uint32_t* g_psx_cyc_local_acc;
int32_t g_psx_cyc_bb_defer;

uint32_t g_psx_gcs_recip_q16 = kPsxQ16One;
uint32_t g_psx_gcs_frac;
uint32_t g_psx_gcs_batch;

uint32_t g_psx_guest_time_frozen;
uint32_t g_psx_render_pass_active;

static uint64_t s_devices_synced_cycle;
// Devices that may lag (see PsxSchedOps::can_lag) have been stepped up to
// here; between this and the synced cycle none of them had anything to do.
static uint64_t s_devices_stepped_cycle;
// The earliest device event as last computed (absolute cycle), valid while
// no device state changed other than by the passing of time.
static uint64_t s_event_cycle;
static uint32_t s_event_cycle_valid;
static uint32_t s_event_none;  // no device had an event when it was computed
// Whether every device may lag, as asked once after the event cycle was
// computed: 1 yes, 0 no, -1 not asked yet.
static int32_t s_devices_lag_ok = -1;
static uint64_t s_next_cycle_sample;
static uint64_t s_next_watchdog;
static uint64_t s_next_pc_sample;
static uint32_t s_net_pump_throttle;

static uint32_t s_cycle_replay_active;
static uint64_t s_cycle_replay_live;
static uint64_t s_freeze_start;
static uint64_t s_freeze_limit;
static psx_freeze_overrun_fn s_freeze_overrun;
static uint32_t s_uncharged_active;
static uint32_t s_uncharged_thawed;

static inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// --- frozen-span budget ---

static void freeze_budget_check() {
  if (!s_freeze_limit || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
  if (s_uncharged_active) {
    // The uncharged span ran out: its cycles become real and devices run again.
    g_psx_guest_time_frozen = 0;
    s_freeze_limit = 0;
    s_uncharged_thawed = 1;
    psx_next_service_cycle = 0;
  } else if (s_freeze_overrun) {
    psx_freeze_overrun_fn fn = s_freeze_overrun;
    s_freeze_overrun = nullptr;
    fn();
  }
}

static void frozen_deadline_hit() {
  g_psx_cycle_fast_limit = 0;
  psx_next_service_cycle = psx_cycle_count + kPsxIdleServiceCycles;
  freeze_budget_check();
}

// --- deadline and device loop ---

// Distance to the earliest device event. The minimum does not depend on the
// order; a device that reports itself idle has no event and is not asked.
static uint32_t device_event_distance_raw() {
  uint32_t d = 0xFFFFFFFFu;
  for (const PsxSchedOps& dev : g_psx_sched_devices) {
    if (!dev.cycles_to_event || (dev.idle && dev.idle())) continue;
    d = min_u32(d, dev.cycles_to_event());
  }
  return d;
}

static uint32_t device_event_distance() {
  uint32_t d = device_event_distance_raw();
  return d ? d : 1;
}

void psx_devices_state_changed() {
  s_event_cycle_valid = 0;
  s_devices_lag_ok = -1;
}

void psx_devices_catch_up() {
  if (s_devices_stepped_cycle >= s_devices_synced_cycle) return;
  uint64_t lag = s_devices_synced_cycle - s_devices_stepped_cycle;
  uint64_t count = psx_cycle_count;
  uint32_t in_service = psx_in_device_service;
  // The lagging counters are stepped as the syncs that left them behind
  // would have stepped them, ending at the synced cycle.
  psx_cycle_count = s_devices_synced_cycle;
  psx_in_device_service = 1;
  s_devices_stepped_cycle = s_devices_synced_cycle;
  for (const PsxSchedOps& dev : g_psx_sched_devices)
    if (dev.steps_when_lagging && dev.advance) dev.advance((uint32_t)lag);
  psx_in_device_service = in_service;
  psx_cycle_count = count;
}

static inline __attribute__((always_inline)) uint64_t deadline_from(uint64_t d) {
  if (d > kPsxIdleServiceCycles) d = kPsxIdleServiceCycles;
  if (psx_cycle_sample_period && psx_cycle_count < s_next_cycle_sample) {
    uint64_t to_sample = s_next_cycle_sample - psx_cycle_count;
    if (to_sample < d) d = to_sample;
  }
  psx_next_service_cycle = psx_cycle_count + d;
  return psx_next_service_cycle;
}

static uint64_t compute_deadline() {
  psx_devices_catch_up();
  uint32_t d = device_event_distance_raw();
  s_event_cycle = psx_cycle_count + d;
  s_event_cycle_valid = 1;
  s_event_none = d == 0xFFFFFFFFu;
  s_devices_lag_ok = -1;
  return deadline_from(d ? d : 1);
}

// Every device by n cycles in the table's order; an idle device would change
// nothing and is skipped.
static void advance_devices(uint32_t n) {
  for (const PsxSchedOps& dev : g_psx_sched_devices) {
    if (!dev.advance || (dev.idle && dev.idle())) continue;
    dev.advance(n);
  }
}

static inline __attribute__((always_inline)) void profile_hook_step(uint64_t now) {
  if (psx_cycle_sample_period && psx_cycle_sample_hook) {
    uint64_t per = psx_cycle_sample_period;
    uint64_t due = s_next_cycle_sample;
    if (due == 0 || now + per < due) {
      s_next_cycle_sample = now + per;
    } else if (now >= due) {
      uint64_t k = (now - due) / per + 1;
      s_next_cycle_sample = due + k * per;
      psx_cycle_sample_hook(now, k > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)k, due);
    }
  }
}

static inline __attribute__((always_inline)) void periodic_checks(uint64_t now) {
  if (now >= s_next_watchdog) {
    s_next_watchdog = now + kPsxWatchdogPeriodCycles;
    psx_cycles_watchdog_fire();
    if (psx_core_netplay_active()) psx_core_netplay_pump();
  }
  if (now >= s_next_pc_sample) {
    s_next_pc_sample = now + kPsxPcSamplePeriodCycles;
    psx_cycles_pc_sample_fire();
  }
}

static void device_loop() {
  if (g_plp_cycle_diag) g_plp_svc_calls++;
  uint64_t now = psx_cycle_count;
  g_psx_cycle_fast_limit = 0;
  psx_in_device_service = 1;
  if (s_devices_synced_cycle < now) {
    psx_devices_catch_up();
    psx_cycle_count = s_devices_synced_cycle;
    interrupts_service_scheduled_events();
    // Until the first step changes a device, the published event cycle gives
    // the distance every device would answer.
    bool published = s_event_cycle_valid && psx_cycle_count < s_event_cycle;
    while (psx_cycle_count < now) {
      uint64_t gap = now - psx_cycle_count;
      uint32_t rem = gap > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)gap;
      uint32_t step = !published ? device_event_distance()
                      : s_event_none ? 0xFFFFFFFFu
                                     : (uint32_t)(s_event_cycle - psx_cycle_count);
      published = false;
      uint32_t n = min_u32(step, rem);
      if (n == 1 || rem < step) {
        psx_cycle_count += n;
        advance_devices(n);
      } else {
        // The step ends on a device event: the cycle before it is stepped alone.
        psx_cycle_count += n - 1;
        advance_devices(n - 1);
        psx_cycle_count += 1;
        advance_devices(1);
      }
      interrupts_service_scheduled_events();
    }
    s_devices_synced_cycle = now;
    s_devices_stepped_cycle = now;
  }
  profile_hook_step(now);
  compute_deadline();
  psx_in_device_service = 0;
  periodic_checks(now);
}

// A register-access sync while nothing is due and every device may lag: the
// device loop's bookkeeping without stepping. The lagging counters follow in
// one advance when a device is next stepped or read; the deadline is the
// same as recomputing every distance would give, as each shrank by exactly
// the cycles that passed.
static __attribute__((noinline)) void devices_ask_lag() {
  s_devices_lag_ok = 1;
  for (const PsxSchedOps& dev : g_psx_sched_devices) {
    if (!dev.advance && !dev.cycles_to_event) continue;
    if (!dev.can_lag || !dev.can_lag()) {
      s_devices_lag_ok = 0;
      break;
    }
  }
}

static inline __attribute__((always_inline)) bool devices_can_lag() {
  if (!s_event_cycle_valid || g_ls_replay_active) return false;
  if (psx_cycle_count <= s_devices_synced_cycle || psx_cycle_count >= psx_next_service_cycle) return false;
  if (psx_cycle_count >= s_event_cycle || psx_cycle_count - s_devices_stepped_cycle > 0x7FFFFFFFu) return false;
  // The answers hold until a device's state changes other than by time (which
  // asks again) or an event is due (which the checks above catch).
  if (s_devices_lag_ok < 0) devices_ask_lag();
  return s_devices_lag_ok == 1;
}

static inline __attribute__((always_inline)) void lagging_sync() {
  if (g_plp_cycle_diag) g_plp_svc_calls++;
  uint64_t now = psx_cycle_count;
  g_psx_cycle_fast_limit = 0;
  psx_in_device_service = 1;
  s_devices_synced_cycle = now;
  profile_hook_step(now);
  deadline_from(s_event_cycle - now);
  psx_in_device_service = 0;
  periodic_checks(now);
}

uint64_t psx_devices_lag_horizon() {
  if (g_psx_guest_time_frozen || psx_in_device_service || g_ls_replay_active || g_event_step_conservative ||
      g_plp_cycle_diag || g_psx_gcs_recip_q16 != kPsxQ16One)
    return 0;
  if (!s_event_cycle_valid || psx_cycle_count >= s_event_cycle || psx_cycle_count >= psx_next_service_cycle ||
      psx_cycle_count - s_devices_stepped_cycle > 0x3FFFFFFFu)
    return 0;
  uint64_t h = psx_next_service_cycle;
  if (psx_cycle_sample_period && psx_cycle_sample_hook) {
    // A sync before the due cycle leaves the profile hook alone unless it
    // would re-arm it (the due cycle more than one period ahead).
    uint64_t due = s_next_cycle_sample;
    if (!due || psx_cycle_count + psx_cycle_sample_period < due) return 0;
    if (due < h) h = due;
  }
  if (s_devices_lag_ok < 0) devices_ask_lag();
  if (s_devices_lag_ok != 1) return 0;
  if (s_event_cycle < h) h = s_event_cycle;
  if (s_next_watchdog < h) h = s_next_watchdog;
  if (s_next_pc_sample < h) h = s_next_pc_sample;
  uint64_t lag_end = s_devices_stepped_cycle + 0x3FFFFFFFu;
  return lag_end < h ? lag_end : h;
}

void psx_devices_service_to_now() {
  if (g_psx_guest_time_frozen) {
    frozen_deadline_hit();
    return;
  }
  if (psx_in_device_service) return;
  device_loop();
}

uint64_t psx_get_cycle_count() {
  uint64_t n = psx_cycle_count + g_psx_cyc_batch;
  if (g_psx_cyc_local_acc) n += *g_psx_cyc_local_acc;
  return n;
}

// One conservative step: every device by k cycles, then the scheduled events.
static void conservative_step(uint32_t k) {
  psx_cycle_count += k;
  advance_devices(k);
  interrupts_service_scheduled_events();
}

void psx_advance_cycles_slow(uint32_t n) {
  if (g_ls_replay_active) {
    if (s_cycle_replay_active) psx_cycle_count += n;
    return;
  }
  if (!n) return;
  if (g_psx_guest_time_frozen) {
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle) frozen_deadline_hit();
    return;
  }
  if (g_event_step_conservative && !psx_in_device_service) {
    // The steps run as a service so that device callbacks charging cycles
    // only add to the count instead of stepping recursively.
    psx_devices_catch_up();
    psx_devices_state_changed();
    psx_in_device_service = 1;
    interrupts_service_scheduled_events();
    uint32_t remaining = n;
    for (;;) {
      while (g_event_step_conservative && remaining > 1) {
        conservative_step(1);
        remaining--;
      }
      uint32_t v = interrupts_cycles_to_vblank();
      if (v > 0 && v < remaining) {
        conservative_step(v);
        remaining -= v;
        continue;
      }
      break;
    }
    if (remaining) conservative_step(remaining);
    psx_in_device_service = 0;
    psx_next_service_cycle = 0;
    s_devices_synced_cycle = psx_cycle_count;
    s_devices_stepped_cycle = psx_cycle_count;
  } else {
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) device_loop();
  }
  s_net_pump_throttle += n;
  if (s_net_pump_throttle > kPsxNetPumpThrottleCycles) {
    s_net_pump_throttle = 0;
    if (psx_core_netplay_active()) psx_core_netplay_pump();
  }
}

void psx_cycles_charge_raw(uint64_t n) {
  if (!n) return;
  if (g_ls_replay_active || g_event_step_conservative) {
    while (n) {
      uint32_t c = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n;
      psx_advance_cycles_slow(c);
      n -= c;
    }
    return;
  }
  psx_cycle_count += n;
  if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

void psx_cycles_flush_pending() {
  // The cached batch limit is dropped even when nothing is pending.
  g_psx_cyc_batch_limit = 0;
  psx_cyc_batch_flush();
}

// The register-access sync once the pending charges are in.
static void sync_after_flush() {
  if (g_psx_guest_time_frozen) {
    psx_next_service_cycle = psx_cycle_count + kPsxIdleServiceCycles;
    freeze_budget_check();
    return;
  }
  if (s_devices_synced_cycle == psx_cycle_count) {
    compute_deadline();
    return;
  }
  if (!psx_in_device_service) device_loop();
}

void psx_devices_mmio_sync() {
  psx_cycles_flush_pending();
  sync_after_flush();
}

void psx_devices_mmio_sync_lagging() {
  psx_cycles_flush_pending();
  if (!g_psx_guest_time_frozen && !psx_in_device_service) {
    if (s_devices_synced_cycle == psx_cycle_count && s_event_cycle_valid && !g_ls_replay_active &&
        psx_cycle_count < s_event_cycle) {
      deadline_from(s_event_cycle - psx_cycle_count);
      return;
    }
    if (devices_can_lag()) {
      lagging_sync();
      return;
    }
  }
  sync_after_flush();
}

static uint32_t device_irq_distance(PsxSchedDevice id, uint32_t mask) {
  const PsxSchedOps& dev = g_psx_sched_devices[id];
  return dev.cycles_to_irq ? dev.cycles_to_irq(mask) : 0xFFFFFFFFu;
}

uint32_t psx_idle_cycles_to_next_observable_event() {
  psx_devices_catch_up();
  uint32_t m = psx_irq_mask();
  uint32_t d = interrupts_cycles_to_vblank();
  d = min_u32(d, device_irq_distance(kSchedTimers, m));
  d = min_u32(d, device_irq_distance(kSchedCdrom, m));
  d = min_u32(d, device_irq_distance(kSchedDma, m));
  d = min_u32(d, device_irq_distance(kSchedSio, m));
  if (m & (1u << kIrqSpu)) d = min_u32(d, psx_spu_sample_event_cycles_to_next());
  return d ? d : 1;
}

void psx_event_step_conservative_env_init() {
  static int done;
  static uint32_t cached;
  if (!done) {
    const char* v = getenv("PSX_EVENT_STEP_CONSERVATIVE");
    cached = (v && v[0] == '1') ? 1u : 0u;
    done = 1;
  }
  g_event_step_conservative = cached;
}

void psx_cycles_reset_for_boot() {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_cycle_count = 0;
  s_devices_synced_cycle = 0;
  s_devices_stepped_cycle = 0;
  s_event_cycle_valid = 0;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  g_psx_cycle_fast_limit = 0;
  s_next_watchdog = 0;
  s_next_pc_sample = 0;
  s_next_cycle_sample = 0;
}

void psx_cycles_resync_after_restore(CPUState* ctx) {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  s_devices_synced_cycle = psx_cycle_count;
  s_devices_stepped_cycle = psx_cycle_count;
  s_event_cycle_valid = 0;
  psx_idle_skip_reset_tracker();
  if (ctx && !g_boot_state_cpu_timing_restored) {
    for (uint8_t& s : ctx->ld_stall) s = 0;
    ctx->ld_stall_reg = 0;
    ctx->ld_last_reg = kPsxLdNoReg;
    ctx->muldiv_ready = psx_cycle_count;
    ctx->gte_ready = psx_cycle_count;
    ctx->ld_pending_reg = kPsxLdNoReg;
    ctx->ld_pending_cycles = 0;
  }
  g_boot_state_cpu_timing_restored = 0;
  dirty_ram_ld_delay_discard();
  dirty_ram_irq_ambient_resync_after_restore();
}

void psx_cycles_watchdog_fire() { psx_trace_watchdog(); }
void psx_cycles_pc_sample_fire() { psx_trace_pc_sample(); }
uint64_t psx_cycles_synced_cycle() { return s_devices_synced_cycle; }

int psx_cycles_debug_json(char* buf, size_t cap) {
  return snprintf(buf, cap,
                  "{\"cycle\":%llu,\"next_service\":%llu,\"synced\":%llu,\"in_service\":%u,\"batch\":%u,"
                  "\"batch_limit\":%u,\"bb_defer\":%d,\"conservative\":%u,\"frozen\":%u,\"render_pass\":%u,"
                  "\"uncharged\":%u,\"thawed\":%u,\"replay\":%u,\"svc_calls\":%llu,\"scale\":%u,"
                  "\"scale_config\":%u,\"recip_q16\":%u,\"frac\":%u}",
                  (unsigned long long)psx_cycle_count, (unsigned long long)psx_next_service_cycle,
                  (unsigned long long)s_devices_synced_cycle, psx_in_device_service, g_psx_cyc_batch,
                  g_psx_cyc_batch_limit, g_psx_cyc_bb_defer, g_event_step_conservative, g_psx_guest_time_frozen,
                  g_psx_render_pass_active, s_uncharged_active, s_uncharged_thawed, s_cycle_replay_active,
                  (unsigned long long)g_plp_svc_calls, psx_guest_cycle_scale(), psx_guest_cycle_scale_config(),
                  g_psx_gcs_recip_q16, g_psx_gcs_frac);
}

// --- guest clock scaling ---

struct GcsRamGate {
  uint32_t addr;
  uint32_t size;
  uint32_t mask;
  uint32_t value;
};

static uint32_t s_psx_gcs_cfg = 1;
static uint32_t s_psx_gcs_live = 1;
static uint32_t s_psx_gcs_gated;
static uint32_t s_psx_gcs_open;
static GcsRamGate s_psx_gcs_ram[kPsxGcsMaxRamGates];
static uint32_t s_psx_gcs_ram_n;
static uint32_t s_psx_gcs_ram_open;
static psx_gcs_ram_reader_fn s_psx_gcs_ram_read;

static void gcs_set_live(uint32_t live, uint32_t recip) {
  if (s_psx_gcs_live == live && g_psx_gcs_recip_q16 == recip) return;
  s_psx_gcs_live = live;
  g_psx_gcs_recip_q16 = recip;
  g_psx_gcs_frac = 0;
}

static void gcs_apply() {
  bool closed = (s_psx_gcs_gated && !s_psx_gcs_open) || (s_psx_gcs_ram_n > 0 && !s_psx_gcs_ram_open);
  if (closed) {
    if (s_psx_gcs_live == 1) return;
    gcs_set_live(1, kPsxQ16One);
    return;
  }
  if (s_psx_gcs_live == s_psx_gcs_cfg) return;
  uint32_t m = s_psx_gcs_cfg > kPsxGcsMaxScale ? kPsxGcsMaxScale : s_psx_gcs_cfg;
  uint32_t recip = m <= 1 ? kPsxQ16One : (kPsxQ16One + m / 2) / m;
  gcs_set_live(s_psx_gcs_cfg, recip);
}

void psx_guest_cycle_scale_set(uint32_t n) {
  if (n == 0) n = 1;
  if (n > kPsxGcsMaxScale) n = kPsxGcsMaxScale;
  s_psx_gcs_cfg = n;
  gcs_apply();
}

void psx_guest_cycle_scale_set_gated(int on) {
  s_psx_gcs_gated = on != 0;
  gcs_apply();
}

void psx_guest_cycle_scale_gate_open(int open) {
  s_psx_gcs_open = open != 0;
  gcs_apply();
}

int psx_mod_set_guest_cycle_scale_gate(int open) {
  int scope = psx_core_mod_host_output_scope();
  if (scope) return scope;
  psx_guest_cycle_scale_gate_open(open);
  return 0;
}

void psx_guest_cycle_scale_set_ram_reader(psx_gcs_ram_reader_fn reader) { s_psx_gcs_ram_read = reader; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value) {
  if (s_psx_gcs_ram_n >= kPsxGcsMaxRamGates) return 0;
  if (size != 1 && size != 2 && size != 4) return 0;
  uint32_t p = addr & 0x1FFFFFFFu;
  if (p & (size - 1)) return 0;
  if (addr & 0x1F800000u) return 0;
  s_psx_gcs_ram_open = 0;
  if (size == 1) mask &= 0xFFu;
  else if (size == 2) mask &= 0xFFFFu;
  s_psx_gcs_ram[s_psx_gcs_ram_n++] = GcsRamGate{p, size, mask, value & mask};
  if (s_psx_gcs_live != 1) gcs_set_live(1, kPsxQ16One);
  return 1;
}

void psx_guest_cycle_scale_ram_gate_clear() {
  s_psx_gcs_ram_n = 0;
  gcs_apply();
}

void psx_guest_cycle_scale_vblank() {
  if (!s_psx_gcs_ram_n || !s_psx_gcs_ram_read) return;
  uint32_t holds = 1;
  for (uint32_t i = 0; i < s_psx_gcs_ram_n; i++) {
    const GcsRamGate& g = s_psx_gcs_ram[i];
    uint32_t v = (uint32_t)s_psx_gcs_ram_read(g.addr, g.size);
    if ((v & g.mask) != g.value) {
      holds = 0;
      break;
    }
  }
  if (holds != s_psx_gcs_ram_open) {
    s_psx_gcs_ram_open = holds;
    gcs_apply();
  }
}

uint32_t psx_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_guest_cycle_scale_config() { return s_psx_gcs_cfg; }

int psx_guest_cycle_scale_env(uint32_t* out) {
  static int done;
  static int have;
  static uint32_t value;
  if (!done) {
    done = 1;
    const char* v = getenv("PSX_GUEST_CYCLE_SCALE");
    if (v && *v) {
      char* end = nullptr;
      unsigned long n = strtoul(v, &end, 10);
      if (end != v && *end == '\0') {
        have = 1;
        value = n > 0xFFFFFFFFul ? 0xFFFFFFFFu : (uint32_t)n;
      }
    }
  }
  if (have && out) *out = value;
  return have;
}

static void put_u32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static uint32_t get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void psx_guest_cycle_scale_snapshot(uint8_t out[kPsxGcsSnapshotBytes]) {
  put_u32(out, g_psx_gcs_frac);
  put_u32(out + 4, s_psx_gcs_open);
  put_u32(out + 8, s_psx_gcs_ram_open);
}

void psx_guest_cycle_scale_restore(const uint8_t in[kPsxGcsSnapshotBytes]) {
  s_psx_gcs_open = get_u32(in + 4) != 0;
  s_psx_gcs_ram_open = get_u32(in + 8) != 0;
  gcs_apply();
  g_psx_gcs_frac = g_psx_gcs_recip_q16 != kPsxQ16One ? (get_u32(in) & 0xFFFFu) : 0;
}

uint32_t psx_guest_cycle_scale_gate_is_open() { return s_psx_gcs_open; }
uint32_t psx_guest_cycle_scale_ram_is_open() { return s_psx_gcs_ram_open; }
void psx_guest_cycle_scale_set_open_flags(uint32_t gate_open, uint32_t ram_open) {
  s_psx_gcs_open = gate_open != 0;
  s_psx_gcs_ram_open = ram_open != 0;
  gcs_apply();
}

// --- replay clock, frozen and uncharged spans ---

int psx_cycle_replay_begin(uint64_t count) {
  if (!g_ls_replay_active || s_cycle_replay_active) return 0;
  s_cycle_replay_live = psx_cycle_count;
  psx_cycle_count = count;
  s_cycle_replay_active = 1;
  return 1;
}

uint64_t psx_cycle_replay_end() {
  uint64_t reached = psx_cycle_count;
  if (s_cycle_replay_active) {
    psx_cycle_count = s_cycle_replay_live;
    s_cycle_replay_active = 0;
  }
  return reached;
}

static void span_save(PsxCycleSpanSave* s) {
  s->count = psx_cycle_count;
  s->deadline = psx_next_service_cycle;
  s->fast_limit = g_psx_cycle_fast_limit;
  s->batch = g_psx_cyc_batch;
  s->batch_limit = g_psx_cyc_batch_limit;
  s->local_acc = g_psx_cyc_local_acc;
  s->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
  s->in_service = psx_in_device_service;
  s->bb_defer = g_psx_cyc_bb_defer;
  s->gcs_frac = g_psx_gcs_frac;
  s->gcs_gate_open = s_psx_gcs_open;
  s->gcs_ram_open = s_psx_gcs_ram_open;
}

static void span_open(uint64_t limit) {
  s_freeze_start = psx_cycle_count;
  psx_next_service_cycle = psx_cycle_count + kPsxIdleServiceCycles;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_local_acc = nullptr;
  psx_in_device_service = 0;
  s_freeze_limit = limit;
  g_psx_guest_time_frozen = 1;
  g_psx_cycle_fast_limit = 0;
}

static void span_restore_charges(const PsxCycleSpanSave* s) {
  g_psx_cyc_batch = s->batch;
  g_psx_cyc_batch_limit = s->batch_limit;
  g_psx_cyc_local_acc = s->local_acc;
  if (s->local_acc) *s->local_acc = s->local_acc_value;
  psx_in_device_service = s->in_service;
  g_psx_cyc_bb_defer = s->bb_defer;
}

static bool span_is_open() { return g_psx_guest_time_frozen || s_uncharged_active; }

int psx_cycle_freeze_begin(PsxCycleSpanSave* save, uint64_t limit, psx_freeze_overrun_fn overrun) {
  if (!save || span_is_open()) return 0;
  span_save(save);
  span_open(limit);
  s_freeze_overrun = overrun;
  g_psx_render_pass_active = 1;
  return 1;
}

void psx_cycle_freeze_end(const PsxCycleSpanSave* save) {
  g_psx_guest_time_frozen = 0;
  g_psx_render_pass_active = 0;
  s_freeze_overrun = nullptr;
  s_freeze_limit = 0;
  if (!save) return;
  psx_cycle_count = save->count;
  psx_next_service_cycle = save->deadline;
  g_psx_cycle_fast_limit = save->fast_limit;
  span_restore_charges(save);
  psx_guest_cycle_scale_set_open_flags(save->gcs_gate_open, save->gcs_ram_open);
  g_psx_gcs_frac = s_psx_gcs_live != 1 ? save->gcs_frac : 0;
}

int psx_cycle_uncharged_begin(PsxCycleSpanSave* save, uint64_t limit) {
  if (!save || span_is_open()) return 0;
  span_save(save);
  span_open(limit);
  s_freeze_overrun = nullptr;
  s_uncharged_active = 1;
  s_uncharged_thawed = 0;
  return 1;
}

uint64_t psx_cycle_uncharged_counted() {
  if (!s_uncharged_active) return 0;
  return psx_cycle_count + g_psx_cyc_batch - s_freeze_start;
}

int psx_cycle_uncharged_end(const PsxCycleSpanSave* save) {
  uint32_t thawed = s_uncharged_thawed;
  g_psx_guest_time_frozen = 0;
  s_uncharged_active = 0;
  s_uncharged_thawed = 0;
  s_freeze_limit = 0;
  if (save) {
    if (!thawed) {
      psx_cycle_count = save->count;
      psx_next_service_cycle = save->deadline;
      g_psx_cycle_fast_limit = save->fast_limit;
    }
    span_restore_charges(save);
  }
  return thawed ? 0 : 1;
}
