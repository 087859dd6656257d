// Timed loads with the load delay slot, and the multiply/divide and GTE
// latency model. Called by the generated code, the interpreter and the
// hand-written BIOS routines instead of the plain read slots when the
// load-delay model is on.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

constexpr uint32_t kPsxLdNoReg = 32;
constexpr uint32_t kPsxDivLatencyCycles = 37;
// Region latency of a main-RAM load (not LWC2).
constexpr uint32_t kPsxRamLoadLatency = 5;

// -1 until PSX_LOAD_DELAY is read; then 1 unless the value begins with "0".
extern int g_psx_load_delay;
// -1 until read: device-register wait states (PSX_MMIO_WAIT, on unless it
// begins with "0") and the extra main-RAM load cycles (PSX_POLL_PROOF, decimal).
extern int g_psx_mmio_wait;
extern int g_psx_poll_proof;

// Reads PSX_LOAD_DELAY into g_psx_load_delay; the value (0 or 1).
int psx_load_delay_read_env();
static inline int psx_load_delay_enabled() {
  int on = g_psx_load_delay;
  return on >= 0 ? on : psx_load_delay_read_env();
}
// The halfword and byte loads give their value zero-extended from the load's
// width, whatever the bus answered (expansion region 1 reads as all ones).
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask);
// psx_cyc_load_word_slow for an address where psx_is_irq_word holds.
uint32_t psx_cyc_load_irq_word(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask);
uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask);
uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask);
void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t read_mask);
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr);
// Region latency of a load (size 4, 2, 1; lwc2 non-zero for the LWC2 column).
uint32_t psx_load_latency(uint32_t addr, int size, int lwc2);

uint32_t psx_mult_latency_s(int32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
uint64_t psx_muldiv_set(CPUState* ctx, uint32_t latency);
void psx_muldiv_stall(CPUState* ctx);
uint32_t psx_gte_cmd_latency(uint32_t command);
void psx_gte_set(CPUState* ctx, uint32_t latency);
void psx_gte_stall(CPUState* ctx);
void psx_gte_read(CPUState* ctx, uint32_t reg);
