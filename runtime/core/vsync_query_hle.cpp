// VSync-query high-level handling. See vsync_query_hle.h.
//
// The replacement walks the routine's query path instruction by instruction
// through the same step, timed-load, store and fetch entry points that the
// translated code uses, so the clock, the interlock counters, the
// instruction cache and guest memory end exactly as if the translated
// routine had run. Only the result values are computed directly. Before
// anything runs, the layout check confirms that the title's pointer
// variables still hold the two register addresses the path reads; anything
// else (another build, a patched title) runs the translated routine.
//
// The horizon jump charges the cycles to the next scheduled device event in
// one go; it is bounded on both sides so that a jump never skips an event
// that is almost due (that one is taken by the routine's own path) and never
// stalls the guest for more than a fraction of a frame.
#include "runtime/core/vsync_query_hle.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/data_shards.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/disc/cdrom.h"
#include "runtime/overlay/psx_precise_slice.h"

namespace {

constexpr uint32_t kGpuStatAddr = 0x1F801814;
constexpr uint32_t kTimer1CountAddr = 0x1F801110;
constexpr uint32_t kDataPage = 0x80090000;  // lui of the routine's variables
constexpr uint32_t kQueryAll = 0xFFFFFFFFu;

// Register masks of the path's steps (bit r: register r written or read).
constexpr uint32_t kM_r0 = 0x1, kM_r2 = 0x4, kM_r3 = 0x8, kM_a0 = 0x10, kM_sp = 0x20000000,
                   kM_sp_ra = 0xA0000000, kM_sp_s1 = 0x20020000, kM_sp_s0 = 0x20010000, kM_s1_r2 = 0x20004,
                   kM_r2_r3 = 0xC, kM_ra_r0 = 0x80000001, kM_none = 0;

enum : uint32_t { rV0 = 2, rV1 = 3, rA0 = 4, rS0 = 16, rS1 = 17, rSp = 29, rRa = 31 };

struct Config {
  uint32_t fn, counter, gpustat_ptr, timer1_ptr, cached;
};

Config s_cfg;
int s_enabled = 1, s_horizon = 1, s_extra_horizon = 1, s_horizon_any = 0;
uint32_t s_sites[kVsyncQueryMaxSites], s_site_count;
uint32_t s_extra_sites[kVsyncQueryMaxSites], s_extra_site_count;
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout;
uint64_t s_horizon_hits, s_horizon_cycles, s_extra_hits, s_extra_cycles;

bool listed(const uint32_t* list, uint32_t n, uint32_t a) {
  for (uint32_t i = 0; i < n; i++)
    if (list[i] == a) return true;
  return false;
}

void add_site(uint32_t* list, uint32_t* n, uint32_t a) {
  if (!a || *n >= kVsyncQueryMaxSites || listed(list, *n, a)) return;
  list[(*n)++] = a;
}

// A word load of the path: timed like the translated code's, except that
// with the load-delay model off a plain RAM read outside a shard capture
// costs nothing and skips the access path, as the generated fast path does.
uint32_t load(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
  if (!psx_load_delay_enabled() && !(addr & 0x1F800000u) && !g_ds_recording && g_psx_ram) {
    uint32_t v;
    memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask & ~3u), 4);
    return v;
  }
  return psx_cyc_load_word_slow(ctx, addr, rt, mask);
}

void store(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t value) {
  g_debug_last_store_pc = pc;
  ctx->write32(addr, value);
}

void horizon_jump(CPUState* ctx) {
  uint32_t ra = ctx->r[rRa];
  int cls = listed(s_sites, s_site_count, ra) ? 1 : listed(s_extra_sites, s_extra_site_count, ra) ? 2 : 0;
  if (!s_horizon || !cdrom_load_in_progress()) return;
  if (!(s_horizon_any || cls == 1 || (cls == 2 && s_extra_horizon))) return;
  uint32_t h = cycles_to_next_event();
  if (h <= 64) h = cdrom_cycles_to_irq(kQueryAll);
  if (h < kVsyncQueryMinHorizon_cycles || h > kVsyncQueryMaxHorizon_cycles) return;
  psx_cycles_flush_pending();
  psx_cycles_charge_raw(h);
  if (cls == 2) {
    s_extra_hits++;
    s_extra_cycles += h;
  } else {
    s_horizon_hits++;
    s_horizon_cycles += h;
  }
}

}  // namespace

void psx_vsync_query_hle_configure(uint32_t fn, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t cached_addr) {
  s_cfg = Config{fn, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, cached_addr};
}

int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target) {
  if (!s_cfg.fn || target != s_cfg.fn) return 0;
  s_calls++;
  if (!s_enabled || ctx->r[rA0] != 0xFFFFFFFFu) {
    s_fallback_mode++;
    return 0;
  }
  if (g_precise_mode) {
    s_fallback_diagnostic++;
    return 0;
  }
  return psx_vsync_query_hle_enter(ctx, s_cfg.fn, s_cfg.counter, s_cfg.gpustat_ptr, s_cfg.timer1_ptr, s_cfg.cached);
}

int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t F, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t cached_addr) {
  if (ctx->read32(gpustat_ptr_addr) != kGpuStatAddr || ctx->read32(timer1_ptr_addr) != kTimer1CountAddr) {
    s_fallback_layout++;
    return 0;
  }
  s_handled++;
  horizon_jump(ctx);
  uint32_t* r = ctx->r;

  psx_icache_fetch(ctx, F);
  psx_cyc_step(ctx, kM_r2);
  r[rV0] = kDataPage;
  r[rV0] = load(ctx, gpustat_ptr_addr, rV0, kM_r2);
  psx_cyc_step(ctx, kM_r3);
  r[rV1] = kDataPage;
  r[rV1] = load(ctx, timer1_ptr_addr, rV1, kM_r3);

  psx_icache_fetch(ctx, F + 16);
  psx_cyc_step(ctx, kM_sp);
  r[rSp] -= 32;
  psx_cyc_step(ctx, kM_sp_ra);
  store(ctx, F + 20, r[rSp] + 24, r[rRa]);
  psx_cyc_step(ctx, kM_sp_s1);
  store(ctx, F + 24, r[rSp] + 20, r[rS1]);
  psx_cyc_step(ctx, kM_sp_s0);
  store(ctx, F + 28, r[rSp] + 16, r[rS0]);

  // The routine reads the GPU status and the timer but the query path does
  // not use the values: only the loads' timing is kept.
  psx_icache_fetch(ctx, F + 32);
  psx_cyc_load_word_timing_only(ctx, kGpuStatAddr, rS0, kM_r2);
  r[rS0] = 0;
  psx_cyc_load_word_timing_only(ctx, kTimer1CountAddr, rV0, kM_r3);
  r[rV0] = 0;
  psx_cyc_step(ctx, kM_r3);
  r[rV1] = kDataPage;
  r[rV1] = load(ctx, cached_addr, rV1, kM_r3);

  psx_icache_fetch(ctx, F + 48);
  psx_cyc_step(ctx, kM_r0);
  psx_cyc_step(ctx, kM_r2_r3);
  r[rV0] = r[rV0] - r[rV1];
  psx_cyc_step(ctx, kM_a0);
  psx_cyc_step(ctx, kM_s1_r2);
  r[rS1] = r[rV0] & 0xFFFF;

  psx_check_interrupts_at(ctx, F + 64);
  psx_icache_fetch(ctx, F + 64);
  psx_cyc_step(ctx, kM_r2);
  r[rV0] = kDataPage;
  r[rV0] = load(ctx, counter_addr, rV0, kM_r2);

  psx_cyc_step(ctx, kM_none);
  psx_cyc_step(ctx, kM_r0);
  psx_check_interrupts_at(ctx, F + 304);
  psx_icache_fetch(ctx, F + 304);
  r[rRa] = load(ctx, r[rSp] + 24, rRa, kM_sp);
  r[rS1] = load(ctx, r[rSp] + 20, rS1, kM_sp);
  r[rS0] = load(ctx, r[rSp] + 16, rS0, kM_sp);

  psx_cyc_step(ctx, kM_sp);
  r[rSp] += 32;
  psx_icache_fetch(ctx, F + 320);
  psx_cyc_step(ctx, kM_ra_r0);
  psx_cyc_step(ctx, kM_r0);
  psx_check_interrupts_at(ctx, r[rRa]);
  ctx->pc = r[rRa];
  return 1;
}

static int set_flag(int* f, int on) {
  *f = on != 0;
  return *f;
}

int psx_vsync_query_hle_set_enabled(int on) { return set_flag(&s_enabled, on); }
int psx_vsync_query_hle_set_horizon_enabled(int on) { return set_flag(&s_horizon, on); }
int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return set_flag(&s_extra_horizon, on); }
int psx_vsync_query_hle_set_horizon_any(int on) { return set_flag(&s_horizon_any, on); }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t caller) { add_site(s_sites, &s_site_count, caller); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t caller) {
  add_site(s_extra_sites, &s_extra_site_count, caller);
}

int psx_vsync_query_hle_stats_json(char* buf, int size) {
  return snprintf(buf, size > 0 ? (size_t)size : 0,
                  "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                  "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                  "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
                  "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                  s_enabled, s_horizon, s_extra_horizon, s_horizon_any, (unsigned long long)s_calls,
                  (unsigned long long)s_handled, (unsigned long long)s_fallback_mode,
                  (unsigned long long)s_fallback_diagnostic, (unsigned long long)s_fallback_layout, s_site_count,
                  (unsigned long long)s_horizon_hits, (unsigned long long)s_horizon_cycles, s_extra_site_count,
                  (unsigned long long)s_extra_hits, (unsigned long long)s_extra_cycles);
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
  if (hits) *hits = s_horizon_hits + s_extra_hits;
  if (cycles) *cycles = s_horizon_cycles + s_extra_cycles;
}
