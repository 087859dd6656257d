/*
 * What the debug server's BIOS and profiling commands read: a console line,
 * 40 word stores to one watched RAM word, a CPU-to-VRAM upload and a
 * VRAM-to-CPU read, an event control block table of its own in the
 * kernel's table of tables, and timer 1 interrupts taken by its own
 * handler. Prints "kernel_probe ready" and spins until the host quits.
 */
#include "guest/lib/testlib.h"

static volatile uint32_t s_timer_irqs;
static uint32_t s_evcb[3][7];

uint32_t guest_exception(uint32_t cause, uint32_t epc, guest_frame *frame) {
  (void)frame;
  if (GUEST_CAUSE_EXCCODE(cause) == GUEST_EXC_INT) {
    uint32_t pending = guest_read32(GUEST_I_STAT) & guest_read32(GUEST_I_MASK);
    if (pending & (1u << GUEST_IRQ_TIMER1)) s_timer_irqs++;
    guest_irq_ack(pending);
  }
  return epc;
}

static uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

int main(void) {
  guest_puts("kernel_probe tty line\n");

  for (uint32_t i = 1; i <= 40; i++) guest_write32(0x80079D44u, 0x1000u + i);

  uint32_t upload[] = {0xA0000000u, xy(100, 50), xy(4, 2), 0x11112222u, 0x33334444u, 0x55556666u, 0x77778888u};
  guest_gp0_words(upload, 7);
  uint32_t read[] = {0xC0000000u, xy(100, 50), xy(4, 2)};
  guest_gp0_words(read, 3);
  uint32_t sum = 0;
  for (int i = 0; i < 4; i++) sum += guest_read32(GUEST_GPU_GP0);

  for (uint32_t i = 0; i < 3; i++) {
    s_evcb[i][0] = 0xF0000001u + i; /* class */
    s_evcb[i][1] = 0x2000u;         /* status: enabled */
    s_evcb[i][2] = 0x10u << i;      /* spec */
    s_evcb[i][3] = 0x1000u;         /* mode */
    s_evcb[i][4] = 0x80001000u + i; /* handler */
  }
  guest_write32(0x80000120u, (uint32_t)&s_evcb[0][0]);
  guest_write32(0x80000124u, sizeof s_evcb);

  guest_install_exception_handler();
  guest_irq_ack(0xFFFFFFFFu);
  guest_timer_set_target(1, 3000);
  guest_timer_set_mode(1, 0x0058); /* IRQ and reset at target, repeat, system clock */
  guest_write32(GUEST_I_MASK, 1u << GUEST_IRQ_TIMER1);
  uint32_t sr = guest_cop0_sr();
  guest_cop0_set_sr(sr | (1u << 10) | 1u);
  uint32_t polls = 0;
  while (s_timer_irqs < 3 && polls < 2000000u) polls++;
  guest_cop0_set_sr(sr & ~1u);
  guest_write32(GUEST_I_MASK, 0);
  guest_timer_set_mode(1, 0);

  guest_puts(s_timer_irqs >= 3 ? "kernel_probe ready\n" : "kernel_probe no timer interrupt\n");
  (void)sum;
  for (;;) {
  }
}
