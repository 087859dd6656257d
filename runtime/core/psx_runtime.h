// The runtime header of the generated-code contract. Every generated source
// file includes it and gets its own static copy of the inline functions
// below; the interpreter and the core's own single-instruction emulation use
// the same copies so all charge paths agree cycle for cycle.
//
// Hot path: these run for nearly every guest instruction or block. They test
// plain globals, allocate nothing and never call through a slot except to
// leave the fast path.
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/core/data_shards.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/core_hooks.h"
#include "runtime/overlay/overlay_stubs.h"

// Contract globals.
extern uint32_t g_psx_last_fn_entry;
extern uint32_t g_psx_precise_slice;
extern uint32_t g_psx_cps_mode;

// Unity Q16 clock scale.
constexpr uint32_t kPsxQ16One = 0x10000;

// Scales n instruction cycles by the live clock scale, carrying the fraction.
static inline uint32_t psx_gcs_scale(uint32_t n) {
  uint64_t t = (uint64_t)n * g_psx_gcs_recip_q16 + (g_psx_gcs_frac & 0xFFFFu);
  g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
  return (uint32_t)(t >> 16);
}

static inline void psx_advance_cycles(uint32_t n) {
  if (g_psx_cyc_batch) {
    uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    uint32_t s = b + n;
    if (s < b) {
      // The sum does not fit: the batch goes in by itself first.
      psx_cycle_count += b;
      if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
    } else {
      n = s;
    }
  }
  if (!n) return;
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles_slow(n);
    return;
  }
  psx_cycle_count += n;
  if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

static inline void psx_cpu_charge(uint32_t n) {
  if (g_psx_gcs_recip_q16 != kPsxQ16One) {
    n = psx_gcs_scale(n);
    if (!n) return;
  }
  psx_advance_cycles(n);
}

// The batched charge of one step or block (see psx_cycles.cpp for the rules).
static inline void psx_cyc_charge(uint32_t n) {
  if (g_psx_gcs_recip_q16 != kPsxQ16One) {
    n = psx_gcs_scale(n);
    if (!n) return;
    if (!g_psx_gcs_batch) {
      uint64_t s = (uint64_t)n + g_psx_cyc_batch;
      g_psx_cyc_batch = 0;
      g_psx_cyc_batch_limit = 0;
      psx_cycles_charge_raw(s);
      return;
    }
  }
  if (g_ls_replay_active || g_event_step_conservative) {
    uint64_t s = (uint64_t)n + g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycles_charge_raw(s);
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += n;
    return;
  }
  if (uint32_t* acc = g_psx_cyc_local_acc) {
    uint32_t v = *acc;
    uint32_t s = v + n;
    if (s >= v && s <= kPsxCycLocalAccMax) {
      *acc = s;
      return;
    }
    uint64_t old = (uint64_t)v + g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    *acc = n;
    psx_cycles_charge_raw(old);
    return;
  }
  uint32_t b = g_psx_cyc_batch;
  uint32_t s = b + n;
  if (s < b) {
    // A deferred batch that would wrap is charged before it grows further.
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycles_charge_raw((uint64_t)b + n);
    return;
  }
  if (g_psx_cyc_bb_defer > 0) {
    g_psx_cyc_batch = s;
    return;
  }
  if (!g_psx_cyc_batch_limit) {
    if (psx_cycle_count >= psx_next_service_cycle) {
      g_psx_cyc_batch_limit = 1;
    } else {
      uint64_t d = psx_next_service_cycle - psx_cycle_count;
      g_psx_cyc_batch_limit = d < kPsxCycBatchMaxCycles ? (uint32_t)d : kPsxCycBatchMaxCycles;
    }
  }
  if (s < g_psx_cyc_batch_limit) {
    g_psx_cyc_batch = s;
    return;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycles_charge_raw(s);
}

static inline void psx_cyc_batch_flush() {
  uint32_t* acc = g_psx_cyc_local_acc;
  uint32_t v = 0;
  if (acc && *acc) {
    v = *acc;
    *acc = 0;
  }
  uint32_t b = g_psx_cyc_batch;
  if (!v && !b) return;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_local_acc = nullptr;
  uint32_t s = v + b;
  if (s < v) {
    psx_cycles_charge_raw(b);
    psx_cycles_charge_raw(v);
  } else {
    psx_cycles_charge_raw(s);
  }
  g_psx_cyc_local_acc = acc;
}

static inline void psx_cyc_bb_defer_end() {
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

// True when a w-byte read at addr may be served from RAM inline.
static inline bool psx_native_span_ok(uint32_t addr, uint32_t w, uint32_t* off_out) {
  if (addr > 0xBFFFFFFFu) return false;
  if (g_ls_mode | g_ls_replay_active | g_ram_read_watch_active | g_ds_recording | g_dma_exec_depth) return false;
  if (addr & 0x1F800000u) return false;
  uint32_t mask = g_psx_ram_mask;
  uint32_t off = addr & mask & 0x1FFFFFFFu;
  if (off > mask - (w - 1)) return false;
  if (!g_psx_ram) return false;
  *off_out = off;
  return true;
}

// True when a CPU store to main RAM at addr (aligned to its size) takes only
// the plain steps of the store path, psx_ram_store_plain_write: nothing
// records, replays, traces or watches stores, no render pass or overlay owner
// is in, the cache is not isolated, no DMA or host store is under way, and
// the word is none the path may drop or log. *off_out is its RAM offset.
static inline __attribute__((always_inline)) bool psx_ram_store_plain(uint32_t addr, uint32_t* off_out) {
  if (addr > 0xBFFFFFFFu || (addr & 0x1F800000u)) return false;
  uint32_t sr = g_psx_store_sr ? *g_psx_store_sr : 0;
  if (((uintptr_t)g_overlay_flush_pending_cycles | g_psx_render_pass_active | (uint32_t)g_ls_mode |
       (uint32_t)g_ds_recording | (uint32_t)g_psx_track_last_store | (uint32_t)g_parity_write_watch |
       (uint32_t)g_psx_card_write_watch_armed | (uint32_t)g_debug_fp_on | (uint32_t)g_dma_exec_depth |
       (uint32_t)g_host_store_depth | (uint32_t)g_psx_store_drop_words | (sr & 0x10000u)) != 0)
    return false;
  uint32_t off = addr & g_psx_ram_mask;
  if (off < 16 || off == kPsxD44RamOffset) return false;
  *off_out = off;
  return true;
}

// True when dirty_ram_note_store would change nothing for a store at RAM
// offset off (below the RAM size): it lies above the quick floor, on no
// watched overlay page, and on a page the interpreter never executed or over
// a word that is neither executed nor a dispatch target. (A dispatch word's
// segment bits are set and cleared with its own bit, so that bit answers for
// them; where it is set the notification decides.)
static inline __attribute__((always_inline)) bool psx_ram_store_note_quiet(uint32_t off) {
  if (off < g_dirty_ram_quick_floor) return false;
  uint32_t page = off >> 12, w = off >> 2;
  if ((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1) {
    if (((g_dirty_ram_exec_pc_bitmap[w >> 5] | g_dirty_ram_dispatch_pc_bitmap[w >> 5]) >> (w & 31)) & 1) return false;
  }
  return !((overlay_watch_bitmap[page >> 5] >> (page & 31)) & 1);
}

// The store path's steps for a plain store (see psx_ram_store_plain).
static inline __attribute__((always_inline)) void psx_ram_store_plain_write(uint32_t off, uint32_t value,
                                                                         int size) {
  g_guest_store_count++;
  if (!psx_ram_store_note_quiet(off)) dirty_ram_note_store(off, size, value);
  if (size == 4) {
    memcpy(g_psx_ram + off, &value, 4);
  } else if (size == 2) {
    uint16_t h = (uint16_t)value;
    memcpy(g_psx_ram + off, &h, 2);
  } else {
    g_psx_ram[off] = (uint8_t)value;
  }
}

static inline uint32_t psx_native_span_word(CPUState* ctx, uint32_t addr) {
  uint32_t off;
  if (!psx_native_span_ok(addr, 4, &off)) return ctx->read32(addr);
  uint32_t v;
  memcpy(&v, g_psx_ram + off, 4);
  return v;
}

static inline uint32_t psx_native_span_half(CPUState* ctx, uint32_t addr) {
  uint32_t off;
  if (!psx_native_span_ok(addr, 2, &off)) return ctx->read16(addr);
  uint16_t v;
  memcpy(&v, g_psx_ram + off, 2);
  return v;
}

static inline uint32_t psx_native_span_byte(CPUState* ctx, uint32_t addr) {
  uint32_t off;
  if (!psx_native_span_ok(addr, 1, &off)) return ctx->read8(addr);
  return g_psx_ram[off];
}

static inline uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask) {
  int on = g_psx_load_delay;
  if (on < 0) on = psx_load_delay_enabled();
  if (!on) return psx_native_span_word(ctx, addr);
  return psx_cyc_load_word_slow(ctx, addr, rt, read_mask);
}

// Unaligned word loads and stores: word read, merge, word write (little-endian).
static inline uint32_t psx_lwl(CPUState* ctx, uint32_t addr, uint32_t rt_value) {
  uint32_t w = ctx->read32(addr & ~3u);
  uint32_t sh = (addr & 3u) * 8;
  return (rt_value & (0x00FFFFFFu >> sh)) | (w << (24 - sh));
}

static inline uint32_t psx_lwr(CPUState* ctx, uint32_t addr, uint32_t rt_value) {
  uint32_t w = ctx->read32(addr & ~3u);
  uint32_t sh = (addr & 3u) * 8;
  return (rt_value & ~(0xFFFFFFFFu >> sh)) | (w >> sh);
}

static inline void psx_swl(CPUState* ctx, uint32_t addr, uint32_t rt_value) {
  uint32_t a = addr & ~3u;
  uint32_t w = ctx->read32(a);
  uint32_t sh = (addr & 3u) * 8;
  uint64_t keep = 0xFFFFFF00ull << sh;  // bytes above the stored ones stay
  ctx->write32(a, (w & (uint32_t)keep) | (rt_value >> (24 - sh)));
}

static inline void psx_swr(CPUState* ctx, uint32_t addr, uint32_t rt_value) {
  uint32_t a = addr & ~3u;
  uint32_t w = ctx->read32(a);
  uint32_t sh = (addr & 3u) * 8;
  ctx->write32(a, (w & ~(0xFFFFFFFFu << sh)) | (rt_value << sh));
}

static inline uint32_t psx_ld_index(uint32_t r) { return r > kPsxLdNoReg ? kPsxLdNoReg : r; }

// The interlock and charge steps of a timed load whose region latency is
// known: the load's own instruction step, the retire of the load in its
// delay slot, the region latency (two more when no load was retired) and
// its destination left pending; a scratchpad load has no latency. The
// poll-proof extra charge is the caller's (psx_latency.cpp).
static inline void psx_timed_load_steps(CPUState* ctx, uint32_t rt, uint32_t read_mask, bool scratchpad,
                                        uint32_t latency) {
  uint8_t& stall = ctx->ld_stall[psx_ld_index(ctx->ld_stall_reg)];
  if (stall) stall--;
  else psx_cpu_charge(1);
  for (uint32_t m = read_mask & ~1u; m; m &= m - 1) ctx->ld_stall[__builtin_ctz(m)] = 0;
  uint32_t p = (rt == ctx->ld_pending_reg) ? 0 : psx_ld_index(ctx->ld_pending_reg);
  ctx->ld_stall[p] = (uint8_t)ctx->ld_pending_cycles;
  ctx->ld_last_reg = (uint8_t)p;
  ctx->ld_pending_reg = kPsxLdNoReg;
  ctx->ld_stall[((p & 31) | ctx->ld_stall_reg) & 31] = 0;
  ctx->ld_stall_reg = 0;
  if (scratchpad) {
    ctx->ld_pending_cycles = 0;
    ctx->ld_pending_reg = (uint8_t)rt;
    return;
  }
  ctx->ld_pending_cycles = (int32_t)latency;
  psx_cpu_charge(ctx->ld_last_reg == kPsxLdNoReg ? latency + 2 : latency);
  ctx->ld_pending_reg = (uint8_t)rt;
}

// One instruction of the load-delay model. write_mask has bit r set for each
// register r the instruction writes or reads (bit 0: no register).
static inline void psx_cyc_step(CPUState* ctx, uint32_t write_mask) {
  uint8_t& stall = ctx->ld_stall[psx_ld_index(ctx->ld_stall_reg)];
  if (stall) stall--;
  else psx_cyc_charge(1);
  for (uint32_t m = write_mask & ~1u; m; m &= m - 1) ctx->ld_stall[__builtin_ctz(m)] = 0;
  uint32_t p = psx_ld_index(ctx->ld_pending_reg);
  ctx->ld_stall[p] = (uint8_t)ctx->ld_pending_cycles;
  ctx->ld_last_reg = (uint8_t)p;
  ctx->ld_pending_reg = kPsxLdNoReg;
  ctx->ld_stall_reg |= (uint8_t)(p & 31);
}
