// Guest time: the 64-bit count of guest CPU cycles since boot, the lazy device
// scheduler, guest clock scaling and the frozen, uncharged and replayed spans.
//
// Devices read "now" through psx_get_cycle_count; only the core charges the
// clock. The batched-charge globals below are read and written inline by the
// generated code (see psx_runtime.h) and by the interpreter.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

extern uint64_t psx_cycle_count;
extern uint64_t psx_next_service_cycle;

constexpr uint32_t kPsxCpuClockHz = 33868800;
constexpr uint32_t kFrameCyclesNtsc = 564480;
constexpr uint32_t kFrameCyclesPal = 677376;

// Longest stretch between two device services when nothing is due.
constexpr uint32_t kPsxIdleServiceCycles = 0x4000;
// Largest open charge batch.
constexpr uint32_t kPsxCycBatchMaxCycles = 64;
// Largest value a generated function's local accumulator may hold.
constexpr uint32_t kPsxCycLocalAccMax = 0x0FFFFFFF;
constexpr uint32_t kPsxWatchdogPeriodCycles = 0x10000;
constexpr uint32_t kPsxPcSamplePeriodCycles = 0x100000;
constexpr uint32_t kPsxNetPumpThrottleCycles = 0xFFFF;

// Scheduler state.
extern uint32_t psx_in_device_service;
extern uint64_t g_psx_cycle_fast_limit;
extern uint32_t g_event_step_conservative;
typedef void (*psx_cycle_sample_fn)(uint64_t now, uint32_t periods, uint64_t due);
extern psx_cycle_sample_fn psx_cycle_sample_hook;
extern uint32_t psx_cycle_sample_period;
extern uint32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

// Batched-charge state.
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
extern uint32_t* g_psx_cyc_local_acc;
extern int32_t g_psx_cyc_bb_defer;

// Clock-scale state read by every charge path.
extern uint32_t g_psx_gcs_recip_q16;
extern uint32_t g_psx_gcs_frac;
extern uint32_t g_psx_gcs_batch;

// Frozen spans.
extern uint32_t g_psx_guest_time_frozen;
extern uint32_t g_psx_render_pass_active;

// --- clock and scheduler ---
uint64_t psx_get_cycle_count();
void psx_devices_service_to_now();
void psx_advance_cycles_slow(uint32_t n);
void psx_devices_mmio_sync();
// The same sync before an access that reads no scheduled device's counters
// (the interrupt controller, GPU, MDEC, SPU, memory control): while nothing
// is due and every device may lag, the devices stay where they are and the
// deadline comes from the published event cycle.
void psx_devices_mmio_sync_lagging();
// The cycle before which every lagging sync (above) at a later cycle than the
// last sync leaves the devices where they are and changes nothing the next
// such sync does not set again (the synced cycle, the deadline): no device
// event, watchdog or PC sample is due and no profile hook, replay,
// conservative stepping, clock scaling or frozen span is on. 0 when the next
// lagging sync would step the devices.
uint64_t psx_devices_lag_horizon();
// Charges the pending batch and local accumulator (the first half of the
// register-access sync): "now" is exact afterwards.
void psx_cycles_flush_pending();
// The normal charge rule: count += n, then the device service when the
// deadline is reached (the slow path under replay or conservative stepping).
void psx_cycles_charge_raw(uint64_t n);
uint32_t psx_idle_cycles_to_next_observable_event();
void psx_event_step_conservative_env_init();
void psx_cycles_reset_for_boot();
void psx_cycles_resync_after_restore(CPUState* ctx);
void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();
// Cycle up to which every device has been stepped.
uint64_t psx_cycles_synced_cycle();
int psx_cycles_debug_json(char* buf, size_t cap);

// --- guest clock scaling ---
constexpr uint32_t kPsxGcsMaxScale = 64;
constexpr uint32_t kPsxGcsMaxRamGates = 8;
constexpr size_t kPsxGcsSnapshotBytes = 12;
typedef int (*psx_gcs_ram_reader_fn)(uint64_t addr, uint64_t size);

void psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(int on);
void psx_guest_cycle_scale_gate_open(int open);
int psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(psx_gcs_ram_reader_fn reader);
int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear();
void psx_guest_cycle_scale_vblank();
uint32_t psx_guest_cycle_scale();
uint32_t psx_mod_guest_cycle_scale();
uint32_t psx_guest_cycle_scale_config();
// The PSX_GUEST_CYCLE_SCALE override (decimal), read once: 1 and *out when set.
int psx_guest_cycle_scale_env(uint32_t* out);
void psx_guest_cycle_scale_snapshot(uint8_t out[kPsxGcsSnapshotBytes]);
void psx_guest_cycle_scale_restore(const uint8_t in[kPsxGcsSnapshotBytes]);
// Gate flags as frozen spans save them.
uint32_t psx_guest_cycle_scale_gate_is_open();
uint32_t psx_guest_cycle_scale_ram_is_open();
void psx_guest_cycle_scale_set_open_flags(uint32_t gate_open, uint32_t ram_open);

// --- frozen, uncharged and replayed time ---
typedef void (*psx_freeze_overrun_fn)();
struct PsxCycleSpanSave {
  uint64_t count;
  uint64_t deadline;
  uint64_t fast_limit;
  uint32_t batch;
  uint32_t batch_limit;
  uint32_t* local_acc;
  uint32_t local_acc_value;
  uint32_t in_service;
  int32_t bb_defer;
  uint32_t gcs_frac;
  uint32_t gcs_gate_open;
  uint32_t gcs_ram_open;
};

int psx_cycle_replay_begin(uint64_t count);
uint64_t psx_cycle_replay_end();
int psx_cycle_freeze_begin(PsxCycleSpanSave* save, uint64_t limit, psx_freeze_overrun_fn overrun);
void psx_cycle_freeze_end(const PsxCycleSpanSave* save);
int psx_cycle_uncharged_begin(PsxCycleSpanSave* save, uint64_t limit);
uint64_t psx_cycle_uncharged_counted();
int psx_cycle_uncharged_end(const PsxCycleSpanSave* save);
