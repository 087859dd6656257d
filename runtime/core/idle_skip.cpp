// Idle-loop skipping. See idle_skip.h.
//
// The tracker follows one loop head at a time. At each note of that head it
// compares the registers with the snapshot taken at the previous note: an
// iteration is "identical" when it took the same number of cycles, changed
// the same register by the same amount, made the same kind of store and saw
// the same number of inner edges. From the fourth identical iteration on, k
// iterations are charged at once, k chosen so that the clock lands on (never
// far past) the next event that could raise an enabled interrupt, and never
// more than the counter allows: a countdown that reaches zero must be seen by
// the guest itself.
//
// Invariants a change must keep:
// - A device-register access inside an iteration disqualifies it: such a
//   loop observes time and must run for real.
// - Nothing is skipped inside an exception handler, during a call bail, in
//   precise or lockstep modes, during netplay or the self-check.
// - The common path (notes of other heads, switch off) is a few compares;
//   the 31-register comparison runs only at the tracked head.
#include "runtime/core/idle_skip.h"

#include <cstdlib>

#include "runtime/core/core_hooks.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/overlay/psx_precise_slice.h"

int32_t g_idle_skip_enabled = -1;
int32_t g_idle_skip_ext = -1;
uint32_t g_idle_note_suppress;
uint32_t g_idle_skip_last_pc;
uint64_t g_idle_skip_count;
uint64_t g_idle_skip_cycles;
uint32_t g_idle_skip_last_quantum;

static constexpr uint32_t kNoStore = 0xFFFFFFFFu;
static constexpr int32_t kProgressUnknown = -2;
static constexpr int32_t kProgressNone = -1;

static uint32_t s_idle_pc;
static uint32_t s_idle_have_snap;
static uint32_t s_idle_gpr[32];
static uint32_t s_idle_hi, s_idle_lo;
static uint64_t s_idle_last_cycle;
static uint64_t s_idle_last_stores;
static uint64_t s_idle_last_mmio;
static uint32_t s_idle_streak;
static uint32_t s_idle_quantum;
static int32_t s_idle_progress_reg = kProgressUnknown;
static int32_t s_idle_progress_delta;
static uint32_t s_idle_mem_progress;
static uint32_t s_idle_store_addr = kNoStore;
static uint32_t s_idle_store_val;
static uint32_t s_idle_edges, s_idle_iter_edges;
static uint32_t s_idle_audited_only;
static uint32_t s_idle_sites[kIdleMaxSites];
static uint32_t s_idle_site_count;
static psx_idle_host_write_fn s_idle_host_write;

static uint32_t s_dummy_track;
static const uint32_t s_no_value = 0xFFFFFFFFu;
static uint32_t* s_track = &s_dummy_track;
static const uint32_t* s_last_addr = &s_no_value;
static const uint32_t* s_last_val = &s_no_value;

static int env_first_is_1(const char* name) {
  const char* v = getenv(name);
  return v && v[0] == '1';
}

static int skip_switch() {
  if (g_idle_skip_enabled < 0) g_idle_skip_enabled = env_first_is_1("PSX_IDLE_SKIP");
  return g_idle_skip_enabled;
}

static int ext_switch() {
  if (g_idle_skip_ext < 0) {
    g_idle_skip_ext = env_first_is_1("PSX_IDLE_SKIP_EXT");
    if (!g_idle_skip_ext) *s_track = 0;
  }
  return g_idle_skip_ext;
}

int psx_idle_skip_is_enabled() {
  if (psx_core_netplay_active() || psx_core_selfcheck_enabled()) return 0;
  return skip_switch();
}

int psx_idle_skip_enabled() { return psx_idle_skip_is_enabled(); }

void psx_idle_skip_reload_env() {
  g_idle_skip_enabled = -1;
  g_idle_skip_ext = -1;
}

static bool is_site(uint32_t pc) {
  for (uint32_t i = 0; i < s_idle_site_count; i++)
    if (s_idle_sites[i] == pc) return true;
  return false;
}

static uint64_t now_cycles() { return psx_get_cycle_count(); }

// Pattern state of the current streak back to "nothing known".
static void clear_streak() {
  s_idle_streak = 0;
  s_idle_quantum = 0;
  s_idle_progress_reg = kProgressUnknown;
  s_idle_progress_delta = 0;
  s_idle_mem_progress = 0;
}

static void clear_tracker() {
  s_idle_pc = 0;
  s_idle_have_snap = 0;
  s_idle_edges = 0;
  s_idle_iter_edges = 0;
  clear_streak();
}

void psx_idle_skip_reset_tracker() {
  clear_tracker();
  s_idle_store_addr = kNoStore;
  if (s_idle_audited_only) *s_track = 0;
  s_idle_last_cycle = psx_cycle_count;
}

static void note_marks() {
  s_idle_last_cycle = now_cycles();
  s_idle_last_stores = g_guest_store_count;
  s_idle_last_mmio = g_mmio_access_count[0];
}

static void take_snapshot(const CPUState* ctx, uint32_t store_addr, uint32_t store_val) {
  for (int i = 1; i < 32; i++) s_idle_gpr[i] = ctx->r[i];
  s_idle_hi = ctx->hi;
  s_idle_lo = ctx->lo;
  s_idle_store_addr = store_addr;
  s_idle_store_val = store_val;
  note_marks();
  s_idle_iter_edges = s_idle_edges;
  s_idle_edges = 0;
  s_idle_have_snap = 1;
}

// Step 9: start over with pc as the head.
static void restart_at(uint32_t pc) {
  s_idle_pc = pc;
  clear_streak();
  s_idle_have_snap = 0;
  s_idle_edges = 0;
  s_idle_iter_edges = 0;
  s_idle_store_addr = kNoStore;
  note_marks();
}

// A word store the store-counter form can follow: scratchpad or the first
// 8 MB of main RAM, word aligned.
static bool trackable_store(uint32_t a) {
  if (a & 3u) return false;
  if (a > 0xBFFFFFFFu) return false;
  uint32_t p = a & 0x1FFFFFFFu;
  if (p >= 0x1F800000u && p <= 0x1F8003FFu) return true;
  return (a & 0x1F800000u) == 0;
}

static uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Step 10: the number of iterations to skip, or 0.
static uint64_t skip_iterations(const CPUState* ctx) {
  const uint64_t q = s_idle_quantum;
  const uint64_t e = psx_idle_cycles_to_next_observable_event();
  uint64_t now = now_cycles(), synced = psx_cycles_synced_cycle();
  const uint64_t u = now > synced ? now - synced : 0;
  uint64_t k;
  if (s_idle_iter_edges) {
    if (u >= e) return 0;
    uint64_t e2 = e - u;
    if (q >= e2) return 0;
    k = (e2 - 1) / q;
  } else if (!s_idle_mem_progress) {
    if (q >= e) return 0;
    k = ceil_div(e, q);
  } else {
    if (u >= e) return 0;
    uint64_t e2 = e - u;
    if (q >= e2) return 0;
    k = ceil_div(e2, q);
  }
  if (s_idle_progress_reg >= 0) {
    uint32_t x = ctx->r[s_idle_progress_reg];
    uint64_t lim = x ? (uint64_t)x - 1 : 0;
    if (lim < k) k = lim;
  }
  if (s_idle_mem_progress) {
    if (s_idle_store_val < 2) return 0;
    uint64_t lim = (uint64_t)s_idle_store_val - 1;
    if (lim < k) k = lim;
  }
  return k;
}

static void try_skip(CPUState* ctx, uint32_t pc) {
  if (s_idle_streak <= 3) return;
  if (s_idle_iter_edges && !s_idle_mem_progress) return;
  uint64_t k = skip_iterations(ctx);
  const uint64_t q = s_idle_quantum;
  if (k == 0 || k * q > kIdleMaxSkip_cycles) return;
  if (s_idle_progress_reg >= 0) ctx->r[s_idle_progress_reg] -= (uint32_t)k;
  uint32_t store_addr = kNoStore, store_val = 0;
  if (s_idle_mem_progress) {
    store_addr = s_idle_store_addr;
    store_val = s_idle_store_val - (uint32_t)k;
    s_idle_host_write(store_addr, store_val);
  }
  psx_cycles_flush_pending();
  psx_cycles_charge_raw(k * q);
  g_idle_skip_last_pc = pc;
  g_idle_skip_count++;
  g_idle_skip_cycles += k * q;
  g_idle_skip_last_quantum = (uint32_t)q;
  s_idle_streak = 0;
  take_snapshot(ctx, store_addr, store_val);
}

void psx_idle_note_check(CPUState* ctx, uint32_t pc) {
  if (g_ls_replay_active || g_idle_note_suppress) return;
  if (!psx_idle_skip_is_enabled()) {
    if (s_idle_audited_only) *s_track = 0;
    return;
  }
  if (pc == 0 || (s_idle_audited_only && !is_site(pc))) {
    if (s_idle_pc || s_idle_have_snap) clear_tracker();
    return;
  }
  if (psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
    clear_tracker();
    return;
  }

  // Store-counter form: only for listed heads, with a writer and a real
  // tracker word to see the stores through.
  bool store_path = false;
  if (ext_switch() && s_idle_host_write && s_track != &s_dummy_track) {
    *s_track = 1;
    store_path = is_site(s_idle_pc ? s_idle_pc : pc);
  } else {
    *s_track = 0;
  }
  const uint64_t mmio = g_mmio_access_count[0];
  if (store_path && s_idle_pc && pc != s_idle_pc && mmio == s_idle_last_mmio && s_idle_edges < kIdleMaxEdges) {
    s_idle_edges++;
    return;
  }

  uint32_t store_addr = kNoStore, store_val = 0;
  const uint64_t stores = g_guest_store_count - s_idle_last_stores;
  if (stores) {
    if (!store_path || stores != 1 || pc != s_idle_pc || !trackable_store(*s_last_addr)) {
      restart_at(pc);
      return;
    }
    store_addr = *s_last_addr;
    store_val = *s_last_val;
  }
  if (pc != s_idle_pc) {
    restart_at(pc);
    return;
  }
  if (mmio != s_idle_last_mmio) {
    restart_at(pc);
    return;
  }
  if (!s_idle_have_snap) {
    take_snapshot(ctx, store_addr, store_val);
    return;
  }

  // Step 7: what changed since the previous note of this head.
  int changed = 0, which = 0;
  for (int i = 1; i < 32; i++) {
    if (ctx->r[i] != s_idle_gpr[i]) {
      changed++;
      which = i;
    }
  }
  bool valid = ctx->hi == s_idle_hi && ctx->lo == s_idle_lo;
  int32_t preg = kProgressNone, delta = 0;
  if (valid && changed == 1) {
    if (ctx->r[which] == s_idle_gpr[which] - 1) {
      preg = which;
      delta = -1;
    } else {
      valid = false;
    }
  } else if (changed > 1) {
    valid = false;
  }
  uint32_t mem = 0;
  if (valid && store_addr != kNoStore) {
    valid = store_addr == s_idle_store_addr && store_val == s_idle_store_val - 1 && store_val >= 2 &&
            (preg < 0 || ctx->r[preg] == store_val);
    mem = valid ? 1 : 0;
  } else if (valid) {
    valid = s_idle_store_addr == kNoStore;
  }
  const uint64_t len = now_cycles() - s_idle_last_cycle;
  if (!valid || len == 0 || len > kIdleMaxIteration_cycles) {
    clear_streak();
    take_snapshot(ctx, store_addr, store_val);
    return;
  }

  // Step 8: same iteration as last time, or a new streak.
  if (len == s_idle_quantum && preg == s_idle_progress_reg && delta == s_idle_progress_delta &&
      mem == s_idle_mem_progress && s_idle_edges == s_idle_iter_edges) {
    if (s_idle_streak < kIdleStreakCap) s_idle_streak++;
  } else {
    s_idle_streak = 1;
    s_idle_quantum = (uint32_t)len;
    s_idle_progress_reg = preg;
    s_idle_progress_delta = delta;
    s_idle_mem_progress = mem;
  }
  take_snapshot(ctx, store_addr, store_val);
  try_skip(ctx, pc);
}

void psx_idle_skip_set_host_writer(psx_idle_host_write_fn writer) { s_idle_host_write = writer; }

void psx_idle_skip_set_store_tracker(uint32_t* track, const uint32_t* last_addr, const uint32_t* last_val) {
  s_track = track ? track : &s_dummy_track;
  s_last_addr = last_addr ? last_addr : &s_no_value;
  s_last_val = last_val ? last_val : &s_no_value;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int n) {
  s_idle_site_count = 0;
  if (!sites || n <= 0) return;
  uint32_t m = (uint32_t)n < kIdleMaxSites ? (uint32_t)n : kIdleMaxSites;
  for (uint32_t i = 0; i < m; i++) s_idle_sites[i] = sites[i];
  s_idle_site_count = m;
}

void psx_idle_skip_set_audited_only(int on) {
  clear_tracker();
  s_idle_audited_only = on != 0;
  if (on) *s_track = 0;
}
