/*
 * Coprocessor 2 (GTE) access from guest C: register moves and commands as
 * inline assembly, each followed by the load-delay nop the R3000 needs.
 */
#pragma once
#include <stdint.h>

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop" : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop" : : "r"(v))
#define MFC2(r)                                                   \
  ({                                                              \
    uint32_t v_;                                                  \
    __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_));       \
    v_;                                                           \
  })
#define CFC2(r)                                                   \
  ({                                                              \
    uint32_t v_;                                                  \
    __asm__ volatile("cfc2 %0, $" #r "\n\tnop" : "=r"(v_));       \
    v_;                                                           \
  })
#define COP2(cmd) __asm__ volatile("nop\n\tnop\n\tc2 " #cmd "\n\tnop\n\tnop")

/* Sets SR.CU2 so that coprocessor 2 instructions are allowed. */
static inline void enable_cop2(void) {
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr |= 0x40000000u;
  __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
}
