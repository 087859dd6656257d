/*
 * Device state for the debug server to inspect: an ordering table cleared
 * by channel 6 at 80100000h, sent to the GPU by channel 2 in linked-list
 * mode, a fill rectangle sent by a channel 2 block transfer, root counter 1
 * counting to a target with its interrupt, and I_MASK writes that set and
 * then clear the serial-port line. Then it idles until the host quits.
 */
#include "guest/lib/testlib.h"

enum { OT_LEN = 16, POLLS = 200000 };

#define OT ((volatile uint32_t *)0x80100000u)

static uint32_t fill[3] = {0x02102030u, 0x00000000u, 0x00100010u};

int main(void) {
  int ok = 1;
  guest_dma_enable(6);
  guest_dma_enable(2);
  if (!guest_dma_run(6, guest_dma_addr((const void *)&OT[OT_LEN - 1]), OT_LEN, 0x11000002u, POLLS)) ok = 0;
  guest_gp1(0x04000002u);
  if (!guest_dma_run(2, guest_dma_addr((const void *)&OT[OT_LEN - 1]), 0, 0x01000401u, POLLS)) ok = 0;
  if (!guest_dma_run(2, guest_dma_addr(fill), 1u << 16 | 3u, 0x01000201u, POLLS)) ok = 0;

  guest_timer_set_target(1, 0x1234u);
  guest_timer_set_mode(1, 0x0058u); /* reset at target, interrupt at target, repeat */
  guest_write32(GUEST_I_MASK, 1u << GUEST_IRQ_TIMER1 | 1u << GUEST_IRQ_SIO);
  guest_write32(GUEST_I_MASK, 1u << GUEST_IRQ_TIMER1);
  if (!guest_irq_wait(GUEST_IRQ_TIMER1, POLLS)) ok = 0;
  guest_puts(ok ? "dev_probe ready\n" : "dev_probe FAILED\n");
  for (;;) {
  }
}
