/*
 * Interrupts through the BIOS's default handling leave a program's
 * registers as they were: with every general register but k0/k1 (and hi,
 * lo) holding a pattern, ra included, a loop waits while VBlank and a fast
 * root counter interrupt it many times; then every register is checked.
 * Once with ra holding no code address, once with ra pointing into the
 * loop itself.
 */
#include "guest/lib/bioscall.h"
#include "guest/lib/guest.h"
#include "guest/lib/testlib.h"

GUEST_BIOS_FN(c0, 02, void, bios_sys_enq_int_rp, (int prio, IntRP *e));
GUEST_BIOS_FN(b0, 02, int, bios_init_timer, (uint32_t t, uint32_t reload, uint32_t flags));
GUEST_BIOS_FN(b0, 04, int, bios_enable_timer_irq, (uint32_t t));
void irq_regs_hold(int which);
extern char irq_regs_loop[];

volatile int32_t g_irq_left;
volatile uint32_t g_irq_regs[34];
static volatile uint32_t s_vblanks, s_timers, s_mask;

/* Counts VBlank and timer 2 interrupts; after enough of both it masks
   every interrupt and lets the loop end. */
static uint32_t count_irqs(void) {
  uint32_t pending = guest_read32(GUEST_I_STAT) & guest_read32(GUEST_I_MASK);
  if (pending & (1u << GUEST_IRQ_VBLANK)) s_vblanks++;
  if (pending & (1u << GUEST_IRQ_TIMER2)) s_timers++;
  if (g_irq_left > 0 && s_vblanks >= 3 && s_timers >= 40) {
    s_mask = guest_read32(GUEST_I_MASK);
    guest_write32(GUEST_I_MASK, 0);
    g_irq_left = 0;
  }
  return 0;
}

static uint32_t want(int n, int which) {
  if (n == 0) return 0;
  if (n == 31) return which ? (uint32_t)irq_regs_loop : 0x5A5A1F1Fu;
  if (n == 32) return 0x0123ABCDu;
  if (n == 33) return 0x4567EF01u;
  return 0x5A5A0000u | (uint32_t)n * 0x101u;
}

int main(void) {
  static IntRP rp;
  static const char *const names[34] = {
      "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "s0",
      "s1",   "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra", "hi", "lo"};
  rp.func1 = count_irqs;
  bios_sys_enq_int_rp(0, &rp);
  bios_init_timer(2, 0x0C00, 0x1000);
  bios_enable_timer_irq(2);
  guest_write32(GUEST_I_MASK, guest_read32(GUEST_I_MASK) | 1u);
  guest_cop0_set_sr(guest_cop0_sr() | 0x401u); /* the program starts with interrupts off */
  for (int which = 0; which < 2; which++) {
    s_vblanks = s_timers = 0;
    g_irq_left = 1;
    irq_regs_hold(which);
    guest_write32(GUEST_I_MASK, s_mask);
    for (int n = 0; n < 34; n++) {
      if (n == 26 || n == 27) continue;
      char name[16];
      const char *p = which ? "loop_ra_" : "bad_ra_";
      int i = 0;
      while (*p) name[i++] = *p++;
      for (p = names[n]; *p;) name[i++] = *p++;
      name[i] = 0;
      guest_check_eq(name, g_irq_regs[n], want(n, which));
    }
    guest_check("interrupts_taken", s_vblanks >= 3 && s_timers >= 40);
  }
  return 0;
}
