/*
 * Guest memory activity for the debug server's traces, in rounds the host
 * starts: each time the word at 800A0000h changes, the program stores 16
 * words and a halfword and a byte to 80090000h, loads them back, reads
 * I_STAT, takes one root counter 1 interrupt through its own handler and
 * calls a small function 20 times; then it writes the round's number to
 * 800A0004h. Prints "trace_probe ready step=<address of the function>"
 * first and spins between rounds.
 */
#include "guest/lib/testlib.h"

#define GO ((volatile uint32_t *)0x800A0000u)
#define DONE ((volatile uint32_t *)0x800A0004u)
#define AREA ((volatile uint32_t *)0x80090000u)

static volatile uint32_t s_timer_irqs;
static volatile uint32_t s_sink;

uint32_t guest_exception(uint32_t cause, uint32_t epc, guest_frame *frame) {
  (void)frame;
  if (GUEST_CAUSE_EXCCODE(cause) == GUEST_EXC_INT) {
    uint32_t pending = guest_read32(GUEST_I_STAT) & guest_read32(GUEST_I_MASK);
    if (pending & (1u << GUEST_IRQ_TIMER1)) s_timer_irqs++;
    guest_irq_ack(pending);
  }
  return epc;
}

/* The function the cycle watch and the call-return watch see. */
__attribute__((noinline)) void trace_probe_step(uint32_t i) { s_sink += i * 3u; }

static void one_round(uint32_t round) {
  for (uint32_t i = 0; i < 16; i++) AREA[i] = round << 16 | i;
  *(volatile uint16_t *)0x80090040u = (uint16_t)(0xBEE0u + round);
  *(volatile uint8_t *)0x80090044u = (uint8_t)round;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 16; i++) sum += AREA[i];
  s_sink = sum + guest_read32(GUEST_I_STAT);

  uint32_t before = s_timer_irqs;
  guest_irq_ack(0xFFFFFFFFu);
  guest_timer_set_target(1, 2000);
  guest_timer_set_mode(1, 0x0058); /* IRQ and reset at target, repeat, system clock */
  guest_write32(GUEST_I_MASK, 1u << GUEST_IRQ_TIMER1);
  uint32_t sr = guest_cop0_sr();
  guest_cop0_set_sr(sr | (1u << 10) | 1u);
  for (uint32_t polls = 0; s_timer_irqs == before && polls < 2000000u; polls++) {
  }
  guest_cop0_set_sr(sr & ~1u);
  guest_write32(GUEST_I_MASK, 0);
  guest_timer_set_mode(1, 0);
  for (uint32_t i = 0; i < 20; i++) trace_probe_step(i);
  *DONE = round;
}

int main(void) {
  guest_install_exception_handler();
  guest_puts("trace_probe ready step=");
  guest_print_hex((uint32_t)trace_probe_step);
  guest_puts("\n");
  uint32_t seen = *GO;
  for (;;) {
    uint32_t go = *GO;
    if (go != seen) {
      seen = go;
      one_round(go);
    }
  }
}
