// Timed loads with the load delay slot, and the multiply/divide and GTE
// latency model.
//
// A timed load steps one instruction, retires the load that was in its delay
// slot, charges the region's latency (two more when no load was retired) and
// leaves its own destination pending. Multiply/divide and GTE record the cycle
// at which their result is ready; a later read of the result charges what is
// left. All charges use the same paths as the generated code.
#include <cstdlib>

#include "runtime/core/psx_runtime.h"

// Works out what loads, multiplies, divides and GTE commands cost in guest cycles and charges it
// to the shared clock. The load functions pick a latency from the address, settle the timing first
// and read the value last, so a device register is read at the later time. The result-ready
// functions come in pairs: a set stores an absolute cycle in the context, and a stall or read
// compares it with the clock. That comparison needs an exact clock, so each of them flushes
// pending charges first.
int g_psx_load_delay = -1;
int g_psx_mmio_wait = -1;
// Extra cycles for each timed load from main RAM, 0 for none. As with the two switches above, -1
// means the environment has not been read.
int g_psx_poll_proof = -1;

int psx_load_delay_read_env() {
  const char* v = getenv("PSX_LOAD_DELAY");
  // Only a leading '0' turns it off; unset or empty means on.
  g_psx_load_delay = (v && v[0] == '0') ? 0 : 1;
  return g_psx_load_delay;
}

static int mmio_wait_on() {
  if (g_psx_mmio_wait < 0) {
    const char* v = getenv("PSX_MMIO_WAIT");
    g_psx_mmio_wait = (v && v[0] == '0') ? 0 : 1;
  }
  return g_psx_mmio_wait;
}

static __attribute__((noinline)) uint32_t poll_proof_cycles_slow() {
  const char* v = getenv("PSX_POLL_PROOF");
  long n = (v && *v) ? strtol(v, nullptr, 10) : 0;
  // Negative or unreadable text gives 0, and large values are clamped so the result cannot turn
  // negative and look unread.
  g_psx_poll_proof = n > 0 ? (n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n) : 0;
  return (uint32_t)g_psx_poll_proof;
}

static inline uint32_t poll_proof_cycles() {
  int n = g_psx_poll_proof;
  return n >= 0 ? (uint32_t)n : poll_proof_cycles_slow();
}

static inline uint32_t load_latency(uint32_t addr, int size, int lwc2) {
  // This test has to come first: 0xC0000000 has none of the bits in the RAM mask below and would
  // otherwise pass as main RAM.
  if (addr > 0xBFFFFFFFu) return lwc2 ? 1 : 2;
  if (!(addr & 0x1F800000u)) return lwc2 ? 4 : kPsxRamLoadLatency;
  // Drops the segment bits, so 0x1F801C00, 0x9F801C00 and 0xBF801C00 cost the same.
  uint32_t p = addr & 0x1FFFFFFFu;
  if (p >= 0x1F800000u && p <= 0x1F8003FFu) return 0;
  if (p >= 0x1F801000u && p <= 0x1F802FFFu) {
    if (!mmio_wait_on()) return lwc2 ? 1 : 2;
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return lwc2 ? 37 : size == 4 ? 38 : 18;
    // Cost grows with access width here: 8 for a byte, 14 for a halfword, 26 for a word.
    if (p >= 0x1F801800u && p <= 0x1F80180Fu) return lwc2 ? 25 : size == 4 ? 26 : size == 2 ? 14 : 8;
    // The test with only an upper bound relies on the enclosing range check for its lower one.
    bool three = (p >= 0x1F801810u && p <= 0x1F801817u) || (p >= 0x1F801820u && p <= 0x1F801827u) ||
                 (p <= 0x1F801023u) || (p >= 0x1F801040u && p <= 0x1F80105Fu) ||
                 (p >= 0x1F801070u && p <= 0x1F801077u) || (p >= 0x1F801080u && p <= 0x1F80113Fu);
    return three ? (lwc2 ? 2 : 3) : (lwc2 ? 1 : 2);
  }
  return lwc2 ? 1 : 2;
}

uint32_t psx_load_latency(uint32_t addr, int size, int lwc2) { return load_latency(addr, size, lwc2); }

static inline bool is_scratchpad(uint32_t addr) {
  if (addr > 0xBFFFFFFFu) return false;
  uint32_t p = addr & 0x1FFFFFFFu;
  return p >= 0x1F800000u && p <= 0x1F8003FFu;
}

static inline bool is_main_ram(uint32_t addr) { return addr <= 0xBFFFFFFFu && !(addr & 0x1F800000u); }

static inline __attribute__((always_inline)) void poll_proof_charge(uint32_t addr) {
  uint32_t n = poll_proof_cycles();
  if (!n || !is_main_ram(addr) || g_ls_replay_active) return;
  // Adds straight to the clock only if no deadline is passed. With the clock at 1000 and n = 12, a
  // limit of 1012 still takes this path; 1011 goes through the normal charge, as does a limit of
  // 0.
  if (g_psx_gcs_recip_q16 == kPsxQ16One && !g_event_step_conservative && g_psx_cycle_fast_limit &&
      g_psx_cycle_fast_limit >= psx_cycle_count + n) {
    psx_cycle_count += n;
  } else {
    psx_cpu_charge(n);
  }
}

// Steps 2-7 of a timed load (a scratchpad load has no latency).
static inline __attribute__((always_inline)) void timed_load_timing(CPUState* ctx, uint32_t addr, uint32_t rt,
                                                                    uint32_t read_mask, int size) {
  bool sp = is_scratchpad(addr);
  psx_timed_load_steps(ctx, rt, read_mask, sp, sp ? 0 : load_latency(addr, size, 0));
  if (!sp) poll_proof_charge(addr);
}

uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask) {
  if (!psx_load_delay_enabled()) return psx_read_word(addr);
  timed_load_timing(ctx, addr, rt, read_mask, 4);
  return psx_read_word(addr);
}

// The two interrupt-controller words: the timed load's steps with their
// region latency known (a register, so neither scratchpad nor main RAM and
// no poll-proof charge; the switch is still read at its first use).
uint32_t psx_cyc_load_irq_word(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask) {
  if (!psx_load_delay_enabled()) return psx_read_irq_word(addr);
  // 3 and 2 are what load_latency returns for these registers with the wait switch on and off.
  psx_timed_load_steps(ctx, rt, read_mask, false, mmio_wait_on() ? 3 : 2);
  // The value is not used; the call makes the setting get read at the same point as in other timed
  // loads.
  if (g_psx_poll_proof < 0) poll_proof_cycles_slow();
  return psx_read_irq_word(addr);
}

uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask) {
  if (!psx_load_delay_enabled()) return psx_read_half(addr) & 0xFFFFu;
  timed_load_timing(ctx, addr, rt, read_mask, 2);
  return psx_read_half(addr) & 0xFFFFu;
}

uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask) {
  if (!psx_load_delay_enabled()) return psx_read_byte(addr) & 0xFFu;
  timed_load_timing(ctx, addr, rt, read_mask, 1);
  uint32_t off;
  if (psx_native_span_ok(addr, 1, &off)) return g_psx_ram[off];
  return psx_read_byte(addr) & 0xFFu;
}

void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask) {
  if (!psx_load_delay_enabled()) return;
  timed_load_timing(ctx, addr, rt, read_mask, 4);
}

uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr) {
  // A GTE load has no CPU destination register, so it retires the stall state and leaves no
  // register pending.
  ctx->ld_stall[psx_ld_index(ctx->ld_stall_reg)] = 0;
  ctx->ld_stall_reg = 0;
  if (is_scratchpad(addr)) {
    ctx->ld_pending_reg = kPsxLdNoReg;
    ctx->ld_pending_cycles = 0;
    return psx_read_word(addr);
  }
  uint32_t lat = load_latency(addr, 4, 1);
  ctx->ld_pending_cycles = (int32_t)lat;
  // Same rule as for CPU loads: from main RAM the cost is 4, or 6 when no load was retired before
  // it.
  psx_cpu_charge(ctx->ld_last_reg == kPsxLdNoReg ? lat + 2 : lat);
  ctx->ld_pending_reg = kPsxLdNoReg;
  poll_proof_charge(addr);
  uint32_t off;
  if (psx_native_span_ok(addr, 4, &off)) {
    uint32_t v;
    memcpy(&v, g_psx_ram + off, 4);
    return v;
  }
  return psx_read_word(addr);
}

// --- multiply/divide and GTE ---

static const uint8_t PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                           10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

// The OR keeps the argument nonzero, as clz of 0 is undefined, and limits the index to 0-21,
// inside the table.
static uint32_t mult_latency(uint32_t x) { return PSX_MULT_TAB24[__builtin_clz(x | 0x400u)]; }

// Flips the bits of negative values so that only significant bits count: -1 is priced like 0 and
// -5 like 4.
uint32_t psx_mult_latency_s(int32_t rs) { return mult_latency((uint32_t)(rs ^ (rs >> 31))); }
uint32_t psx_mult_latency_u(uint32_t rs) { return mult_latency(rs); }

// Ready cycles are compared with a clock that advances at the scaled rate, so latencies are scaled
// when recorded. The stalls then charge the difference raw; scaling it again would count it twice.
static uint32_t scaled_latency(uint32_t latency) {
  if (g_psx_gcs_recip_q16 == kPsxQ16One) return latency;
  return psx_gcs_scale(latency);
}

uint64_t psx_muldiv_set(CPUState* ctx, uint32_t latency) {
  psx_cycles_flush_pending();
  // Replaces an earlier ready cycle without waiting for it, unlike psx_gte_set.
  ctx->muldiv_ready = psx_cycle_count + scaled_latency(latency);
  return ctx->muldiv_ready;
}

void psx_muldiv_stall(CPUState* ctx) {
  psx_cycles_flush_pending();
  uint64_t now = psx_cycle_count;
  if (now >= ctx->muldiv_ready) return;
  // A single remaining cycle is dropped, not charged. With a ready cycle of 1010, a read at 1009
  // is free and one at 1004 pays 6.
  if (ctx->muldiv_ready == now + 1) {
    ctx->muldiv_ready = now;
    return;
  }
  uint64_t stall = ctx->muldiv_ready - now;
  uint8_t& s = ctx->ld_stall[psx_ld_index(ctx->ld_stall_reg)];
  // Time spent waiting also counts towards the outstanding load stall: a wait of 6 cuts 10 to 4,
  // and 4 to 0. Testing first avoids unsigned wrap-around.
  s = stall >= s ? 0 : (uint8_t)(s - stall);
  psx_cycles_charge_raw(stall);
}

static const uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0, 0,  0, 7,  0, 0,  0, 0,  0, 5, 0,  0,  0,   // 0x00-0x0F
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7,  16, 10, 0, 13, 0,  // 0x10-0x1F
    29, 0,  0, 0, 0,  0, 0,  0, 4,  7, 16, 0, 0, 4,  4,  0,   // 0x20-0x2F
    22, 0,  0, 0, 0,  0, 0,  0, 0,  0, 0,  0, 0, 4,  4,  38,  // 0x30-0x3F
};

// The mask matches the 64 entries, so no command can index past the table.
uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 0x3F]; }

static void gte_wait(CPUState* ctx) {
  if (psx_cycle_count < ctx->gte_ready) psx_cycles_charge_raw(ctx->gte_ready - psx_cycle_count);
}

void psx_gte_set(CPUState* ctx, uint32_t latency) {
  psx_cycles_flush_pending();
  // A new command waits for the one in progress: at cycle 100 with a ready cycle of 115, 15 cycles
  // are charged, and a latency of 7 makes the next ready cycle 122 at normal scale.
  gte_wait(ctx);
  ctx->gte_ready = psx_cycle_count + scaled_latency(latency);
}

void psx_gte_stall(CPUState* ctx) {
  psx_cycles_flush_pending();
  gte_wait(ctx);
}

void psx_gte_read(CPUState* ctx, uint32_t reg) {
  psx_cycles_flush_pending();
  if (psx_cycle_count < ctx->gte_ready) {
    uint64_t d = ctx->gte_ready - psx_cycle_count;
    // The read acts like a load into reg, with the wait as its latency; 0 when the result was
    // already there.
    ctx->ld_pending_cycles = (int32_t)d;
    psx_cycles_charge_raw(d);
  } else {
    ctx->ld_pending_cycles = 0;
  }
  ctx->ld_pending_reg = (uint8_t)reg;
}
