/*
 * Test helpers for device test programs. See testlib.h.
 */
#include "guest/lib/testlib.h"

/* Drives device registers for test programs and turns memory and range comparisons into PASS or
   FAIL lines. The polling loops count register reads, not time, and return 0 on running out
   without printing anything, so the caller has to report a timeout. Each check adds exactly one
   result to the reporter's counters. */
enum { kGpuReadyPolls = 100000 };

void guest_irq_ack(uint32_t mask) { guest_write32(GUEST_I_STAT, ~mask); }

int guest_irq_wait(int irq, uint32_t max_polls) {
  uint32_t bit = 1u << irq;
  for (uint32_t i = 0; i < max_polls; i++) {
    if (guest_read32(GUEST_I_STAT) & bit) return 1;
  }
  return 0;
}

uint32_t guest_irq_disable(void) {
  uint32_t sr = guest_cop0_sr();
  guest_cop0_set_sr(sr & ~1u);
  return sr;
}

/* Writes back the whole SR, so other SR bits changed since guest_irq_disable() are lost too;
   nested pairs must unwind in reverse order. */
void guest_irq_restore(uint32_t sr) { guest_cop0_set_sr(sr); }

int guest_gp0(uint32_t word) {
  int ready = 0;
  for (uint32_t i = 0; i < kGpuReadyPolls; i++) {
    if (guest_gpu_stat() & GUEST_GPUSTAT_READY_CMD) {
      ready = 1;
      break;
    }
  }
  guest_write32(GUEST_GPU_GP0, word);
  return ready;
}

int guest_gp0_words(const uint32_t *words, uint32_t n) {
  /* Returns before words[0] is read, so an empty packet may pass a null pointer. */
  if (n == 0) return 1;
  int ready = guest_gp0(words[0]);
  for (uint32_t i = 1; i < n; i++) guest_write32(GUEST_GPU_GP0, words[i]);
  return ready;
}

void guest_dma_enable(int n) {
  /* Each channel has four bits with the enable on top: n = 2 ORs in 0x800. */
  guest_write32(GUEST_DMA_DPCR, guest_read32(GUEST_DMA_DPCR) | 8u << (4 * n));
}

int guest_dma_run(int n, uint32_t madr, uint32_t bcr, uint32_t chcr, uint32_t max_polls) {
  guest_write32(GUEST_DMA_MADR(n), madr);
  guest_write32(GUEST_DMA_BCR(n), bcr);
  /* CHCR goes last because its busy bit starts the transfer, which uses the address and size
     already written. */
  guest_write32(GUEST_DMA_CHCR(n), chcr);
  for (uint32_t i = 0; i < max_polls; i++) {
    if (!(guest_read32(GUEST_DMA_CHCR(n)) & GUEST_DMA_CHCR_BUSY)) return 1;
  }
  return 0;
}

int guest_check_mem(const char *name, const void *got, const void *want, size_t n) {
  const uint8_t *g = (const uint8_t *)got;
  const uint8_t *w = (const uint8_t *)want;
  for (size_t i = 0; i < n; i++) {
    if (g[i] != w[i]) {
      guest_fail_begin(name);
      guest_puts(" offset=");
      guest_print_hex((uint32_t)i);
      guest_puts(" got=");
      guest_print_hex(g[i]);
      guest_puts(" want=");
      guest_print_hex(w[i]);
      guest_putc('\n');
      return 0;
    }
  }
  guest_pass(name);
  return 1;
}

int guest_check_range(const char *name, uint32_t got, uint32_t lo, uint32_t hi) {
  if (got >= lo && got <= hi) {
    guest_pass(name);
    return 1;
  }
  guest_fail_begin(name);
  guest_puts(" got=");
  guest_print_hex(got);
  guest_puts(" range=");
  guest_print_hex(lo);
  guest_putc('-');
  guest_print_hex(hi);
  guest_putc('\n');
  return 0;
}

void guest_delay(uint32_t n) {
  /* The volatile counter keeps gcc from removing the empty loop. */
  for (volatile uint32_t i = 0; i < n; i++) {
  }
}
