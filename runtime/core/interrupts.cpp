// Interrupt controller: I_STAT and I_MASK.
//
// Seed of the module: raising a line and reading the registers. Delivery as
// guest exceptions joins with the interrupt-controller work.
#include "runtime/core/interrupts.h"

static uint32_t s_i_stat;
static uint32_t s_i_mask;

void psx_irq_raise(uint32_t bit, uint32_t source) {
  (void)source;
  s_i_stat |= 1u << (bit & 31);
}

uint32_t psx_irq_stat() { return s_i_stat; }
uint32_t psx_irq_mask() { return s_i_mask; }
