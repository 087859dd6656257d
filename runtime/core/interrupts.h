// Interrupt controller (I_STAT / I_MASK) and delivery of interrupts as guest
// exceptions. Devices raise their line with psx_irq_raise.
//
// I_STAT bits: 0 VBlank, 1 GPU, 2 CD-ROM, 3 DMA, 4-6 root counters 0-2,
// 7 controller and memory-card port, 9 sound unit.
#pragma once
#include <cstdint>

enum : uint32_t {
  kIrqVblank = 0,
  kIrqGpu = 1,
  kIrqCdrom = 2,
  kIrqDma = 3,
  kIrqTimer0 = 4,
  kIrqTimer1 = 5,
  kIrqTimer2 = 6,
  kIrqSio = 7,
  kIrqSpu = 9,
};

// I_STAT |= 1 << (bit & 31); refreshes CAUSE.IP2. source is a free-form tag for the device trace.
void psx_irq_raise(uint32_t bit, uint32_t source = 0);
// Current I_STAT / I_MASK (for devices and tests that need to look).
uint32_t psx_irq_stat();
uint32_t psx_irq_mask();
