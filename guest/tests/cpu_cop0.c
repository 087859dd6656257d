/*
 * Coprocessor 0 and exception test program: what a guest sees of the
 * R3000's system coprocessor. The load delay of MFC0, MFC2 and CFC2; the
 * GTE's branch condition (always false); the read-only registers (PRID,
 * EPC, BadVaddr, TAR) and the bits of SR and CAUSE that read as zero;
 * overflow of ADDI and SUB; address errors of misaligned stores, halfword
 * loads and jump targets (EPC and BadVaddr at the target); CAUSE.BT and
 * TAR for a fault in a taken branch's delay slot; the mode stack pushed on
 * entry and popped by RFE; user mode's address errors outside KUSEG (load
 * and fetch); a software interrupt from CAUSE bit 8; CAUSE.IP2
 * following I_STAT AND I_MASK, with I_STAT acknowledged by writing 0; a store
 * with the cache isolated, which must not reach RAM; and the coprocessor 0
 * loads, stores and branches the CPU lacks (coprocessor unusable).
 */
#include "guest/lib/testlib.h"

uint32_t q_mfc0_delay(uint32_t v, uint32_t *after);
uint32_t q_mfc2_delay(uint32_t v, uint32_t *after);
uint32_t q_cfc2_delay(uint32_t v, uint32_t *after);
uint32_t q_cop0_read(uint32_t reg);
void q_cop0_write(uint32_t reg, uint32_t v);
uint32_t q_addi_overflow(uint32_t a);
uint32_t q_sub_overflow(uint32_t a, uint32_t b);
void q_jr(uint32_t target);
void q_sh_misaligned(void *p, uint32_t v);
uint32_t q_lhu_misaligned(const void *p);
uint32_t q_slot_fault_taken(const void *p);
uint32_t q_slot_fault_not_taken(const void *p);
uint32_t q_bltzal_ra(void);
uint32_t q_rfe(uint32_t sr);
void q_syscall(void);
void q_lwc0(void);
void q_swc0(void);
void q_bc0f(void);
uint32_t q_bc2f(void);
uint32_t q_bc2t(void);
uint32_t q_user_mode(const uint32_t *p);
extern char q_user_mode_load_at[], q_user_mode_fetch_at[];
void q_isolated_store(uint32_t *p, uint32_t v);
extern char q_addi_overflow_at[], q_sub_overflow_at[], q_jr_back[], q_sh_misaligned_at[];
extern char q_lhu_misaligned_at[], q_slot_fault_taken_target[];

#define CAUSE_BT (1u << 30)

static volatile uint32_t s_code, s_epc, s_cause, s_badv, s_tar, s_sr, s_count, s_soft;
static volatile uint32_t s_prev_code, s_prev_epc, s_prev_badv; /* the exception before the last */
static volatile uint32_t s_resume; /* where to go on after the next exception (0: skip it) */

uint32_t guest_exception(uint32_t cause, uint32_t epc, guest_frame *frame) {
  if (GUEST_CAUSE_EXCCODE(cause) == GUEST_EXC_INT) {
    if (cause & 0x300u) {
      s_soft++;
      GUEST_COP0_WRITE(13, 0);
    }
    guest_irq_ack(guest_read32(GUEST_I_STAT) & guest_read32(GUEST_I_MASK));
    return epc;
  }
  s_prev_code = s_code;
  s_prev_epc = s_epc;
  s_prev_badv = s_badv;
  s_code = GUEST_CAUSE_EXCCODE(cause);
  s_epc = epc;
  s_cause = cause;
  s_badv = frame->badvaddr;
  s_tar = GUEST_COP0_READ(6);
  s_sr = frame->sr;
  s_count++;
  /* Every exception here goes back to kernel mode (KUp is what RFE pops). */
  GUEST_COP0_WRITE(12, GUEST_COP0_READ(12) & ~8u);
  uint32_t to = s_resume;
  s_resume = 0;
  return to ? to : guest_exception_skip(frame);
}

static void test_coprocessor_reads(void) {
  uint32_t after = 0;
  struct {
    const char *slot_name, *next_name;
    uint32_t (*fn)(uint32_t, uint32_t *);
  } reads[] = {{"mfc0_slot_sees_old", "mfc0_next_sees_new", q_mfc0_delay},
               {"mfc2_slot_sees_old", "mfc2_next_sees_new", q_mfc2_delay},
               {"cfc2_slot_sees_old", "cfc2_next_sees_new", q_cfc2_delay}};
  for (unsigned i = 0; i < sizeof reads / sizeof reads[0]; i++) {
    after = 0;
    uint32_t slot = reads[i].fn(0x13572468u, &after);
    check_eq(reads[i].slot_name, slot, 7);
    check_eq(reads[i].next_name, after, 0x13572468u);
  }
  q_cop0_write(3, 0);
  check_eq("bc2f_always_taken", q_bc2f(), 1);
  check_eq("bc2t_never_taken", q_bc2t(), 17);

  check_eq("prid", q_cop0_read(15), 2);
  /* TAR, BadVaddr, EPC and PRID are read-only: MTC0 leaves them as they were. */
  static const uint32_t ro[] = {6, 8, 14, 15};
  static const char *const names[] = {"tar_read_only", "badvaddr_read_only", "epc_read_only", "prid_read_only"};
  for (unsigned i = 0; i < sizeof ro / sizeof ro[0]; i++) {
    uint32_t before = q_cop0_read(ro[i]);
    q_cop0_write(ro[i], before ^ 0x00F0F0F0u);
    check_eq(names[i], q_cop0_read(ro[i]), before);
  }
  /* SR bits 6-7, 23-24 and 26-27 and CAUSE bits other than 8-9 ignore writes. */
  uint32_t sr = guest_cop0_sr();
  guest_cop0_set_sr(sr | 0x0D8000C0u);
  uint32_t sr_back = guest_cop0_sr();
  guest_cop0_set_sr(sr);
  check_eq("sr_unused_bits_zero", sr_back & 0x0D8000C0u, 0);
  uint32_t cause = guest_cop0_cause();
  GUEST_COP0_WRITE(13, 0xFFFFFFFFu);
  uint32_t cause_back = guest_cop0_cause();
  GUEST_COP0_WRITE(13, 0);
  check_eq("cause_software_bits_written", cause_back & 0x300u, 0x300u);
  check_eq("cause_other_bits_kept", cause_back & ~0xFF00u, cause & ~0xFF00u);
}

static void test_traps(void) {
  uint32_t n = s_count;
  check_eq("addi_overflow_keeps_rt", q_addi_overflow(0x7FFFFFFFu), 0x1234);
  check_eq("addi_overflow_code", s_code, GUEST_EXC_OV);
  check_eq("addi_overflow_epc", s_epc, (uint32_t)q_addi_overflow_at);
  check_eq("addi_no_overflow", q_addi_overflow(0xFFFFFFFFu), 0);
  check_eq("sub_overflow_keeps_rd", q_sub_overflow(0x80000000u, 1), 0x1234);
  check_eq("sub_overflow_code", s_code, GUEST_EXC_OV);
  check_eq("sub_overflow_epc", s_epc, (uint32_t)q_sub_overflow_at);
  check_eq("sub_no_overflow", q_sub_overflow(0x80000000u, 0xFFFFFFFFu), 0x80000001u);

  /* A jump to a misaligned target faults on the fetch there: EPC and
     BadVaddr both name the target, and BD is clear. */
  uint32_t target = (uint32_t)q_jr_back + 2;
  s_resume = (uint32_t)q_jr_back;
  q_jr(target);
  check_eq("jr_misaligned_code", s_code, GUEST_EXC_ADEL);
  check_eq("jr_misaligned_epc", s_epc, target);
  check_eq("jr_misaligned_badvaddr", s_badv, target);
  check_eq("jr_misaligned_not_bd", s_cause & GUEST_CAUSE_BD, 0);

  static uint32_t cell[2] = {0x11223344u, 0x55667788u};
  q_sh_misaligned(cell, 0xAAAAu);
  check_eq("sh_misaligned_code", s_code, GUEST_EXC_ADES);
  check_eq("sh_misaligned_epc", s_epc, (uint32_t)q_sh_misaligned_at);
  check_eq("sh_misaligned_badvaddr", s_badv, (uint32_t)cell + 1);
  check_eq("sh_misaligned_stores_nothing", cell[0], 0x11223344u);
  check_eq("lhu_misaligned_keeps_rt", q_lhu_misaligned(cell), 0x55);
  check_eq("lhu_misaligned_code", s_code, GUEST_EXC_ADEL);
  check_eq("lhu_misaligned_epc", s_epc, (uint32_t)q_lhu_misaligned_at);

  /* A fault in the delay slot: BD always, BT and TAR only when taken. */
  check_eq("slot_fault_taken_runs_target", q_slot_fault_taken(cell), 1);
  check("slot_fault_taken_bd", (s_cause & GUEST_CAUSE_BD) != 0);
  check("slot_fault_taken_bt", (s_cause & CAUSE_BT) != 0);
  check_eq("slot_fault_taken_tar", s_tar, (uint32_t)q_slot_fault_taken_target);
  check_eq("slot_fault_not_taken_falls_through", q_slot_fault_not_taken(cell), 17);
  check("slot_fault_not_taken_bd", (s_cause & GUEST_CAUSE_BD) != 0);
  check_eq("slot_fault_not_taken_bt", s_cause & CAUSE_BT, 0);
  check_eq("bltzal_compares_before_link", q_bltzal_ra(), 0);

  /* Coprocessor 0 loads, stores and branches do not exist: coprocessor
     unusable (unit 0), not reserved instruction. */
  struct {
    const char *name;
    void (*fn)(void);
  } cop0_missing[] = {{"lwc0_unusable", q_lwc0}, {"swc0_unusable", q_swc0}, {"bc0f_unusable", q_bc0f}};
  for (unsigned i = 0; i < sizeof cop0_missing / sizeof cop0_missing[0]; i++) {
    s_code = 0;
    cop0_missing[i].fn();
    check_eq(cop0_missing[i].name, s_code, GUEST_EXC_CPU);
    check_eq(cop0_missing[i].name, (s_cause >> 28) & 3u, 0);
    check_eq(cop0_missing[i].name, s_epc, (uint32_t)cop0_missing[i].fn);
  }
  check_eq("trap_count", s_count - n, 10);
}

/* User mode reaches KUSEG only: a load from KSEG0 and a fetch there are
   address errors. */
static void test_user_mode(void) {
  static uint32_t cell = 0x11111111u;
  uint32_t (*user)(const uint32_t *) = (uint32_t (*)(const uint32_t *))((uint32_t)q_user_mode & 0x1FFFFFFFu);
  uint32_t n = s_count;
  check_eq("user_load_skipped", user(&cell), 0x66);
  check_eq("user_load_code", s_prev_code, GUEST_EXC_ADEL);
  check_eq("user_load_epc", s_prev_epc, (uint32_t)q_user_mode_load_at & 0x1FFFFFFFu);
  check_eq("user_load_badvaddr", s_prev_badv, (uint32_t)&cell);
  check_eq("user_fetch_code", s_code, GUEST_EXC_ADEL);
  check_eq("user_fetch_epc", s_epc, (uint32_t)q_user_mode_fetch_at);
  check_eq("user_fetch_badvaddr", s_badv, (uint32_t)q_user_mode_fetch_at);
  check_eq("user_mode_exceptions", s_count - n, 2);
  check_eq("back_in_kernel_mode", guest_cop0_sr() & 2u, 0);
}

static void test_mode_stack(void) {
  uint32_t sr = guest_cop0_sr() & ~0xFF3Fu; /* no interrupt mask bits while IEc changes */
  /* RFE: bits 0-1 <- 2-3, 2-3 <- 4-5, 4-5 unchanged. */
  check_eq("rfe_pops", q_rfe(sr | 0x34u), sr | 0x3Du);
  /* Entry pushes (0-3 -> 2-5, 0-1 cleared); the handler's RFE pops. */
  guest_cop0_set_sr(sr | 0x05u);
  q_syscall();
  uint32_t back = guest_cop0_sr();
  guest_cop0_set_sr(sr);
  check_eq("syscall_code", s_code, GUEST_EXC_SYS);
  check_eq("syscall_epc", s_epc, (uint32_t)q_syscall);
  check_eq("entry_pushes_mode", s_sr & 0x3Fu, 0x14u);
  check_eq("rfe_restores_mode", back & 0x3Fu, 0x15u);
}

static void test_software_interrupt(void) {
  uint32_t sr = guest_cop0_sr();
  uint32_t n = s_soft;
  /* Masked (IEc clear): pending but not taken. */
  guest_cop0_set_sr((sr & ~0xFF01u) | 0x100u);
  GUEST_COP0_WRITE(13, 0x100u);
  uint32_t pending = guest_cop0_cause();
  GUEST_COP0_WRITE(13, 0);
  check_eq("soft_irq_pending_bit", pending & 0x300u, 0x100u);
  check_eq("soft_irq_not_taken_with_iec_clear", s_soft - n, 0);
  /* Enabled: taken as an interrupt at once. */
  guest_cop0_set_sr((sr & ~0xFF01u) | 0x101u);
  GUEST_COP0_WRITE(13, 0x100u);
  __asm__ volatile("nop\n\tnop");
  guest_cop0_set_sr(sr);
  check_eq("soft_irq_taken", s_soft - n, 1);
}

/* CAUSE.IP2 is no latch: it follows I_STAT AND I_MASK (interrupts off in
   SR throughout), and I_STAT bits clear only where 0 is written. */
static void test_interrupt_line(void) {
  uint32_t sr = guest_irq_disable();
  guest_irq_ack(0xFFFFFFFFu);
  guest_write32(GUEST_I_MASK, 1u << GUEST_IRQ_TIMER0);
  guest_timer_set_target(0, 200);
  guest_timer_set_mode(0, 0x0018); /* IRQ and reset at target, one-shot */
  int seen = guest_irq_wait(GUEST_IRQ_TIMER0, 100000);
  uint32_t ip_pending = guest_cop0_cause() & 0x400u;
  guest_write32(GUEST_I_STAT, 0xFFFFFFFFu);
  uint32_t kept = guest_read32(GUEST_I_STAT) & (1u << GUEST_IRQ_TIMER0);
  guest_write32(GUEST_I_MASK, 0);
  uint32_t ip_masked = guest_cop0_cause() & 0x400u;
  guest_write32(GUEST_I_MASK, 1u << GUEST_IRQ_TIMER0);
  uint32_t ip_unmasked = guest_cop0_cause() & 0x400u;
  guest_irq_ack(1u << GUEST_IRQ_TIMER0);
  uint32_t ip_acked = guest_cop0_cause() & 0x400u;
  uint32_t cleared = guest_read32(GUEST_I_STAT) & (1u << GUEST_IRQ_TIMER0);
  guest_write32(GUEST_I_MASK, 0);
  guest_timer_set_mode(0, 0);
  guest_irq_restore(sr);
  check("timer_irq_seen", seen);
  check_eq("ip2_set_while_pending_and_enabled", ip_pending, 0x400u);
  check_eq("i_stat_write_one_keeps_bit", kept, 1u << GUEST_IRQ_TIMER0);
  check_eq("ip2_clear_while_masked", ip_masked, 0);
  check_eq("ip2_back_when_unmasked", ip_unmasked, 0x400u);
  check_eq("ip2_clear_after_ack", ip_acked, 0);
  check_eq("i_stat_write_zero_clears_bit", cleared, 0);
}

static void test_isolated_cache(void) {
  static uint32_t cell = 0x0BADF00Du;
  q_isolated_store(&cell, 0x12345678u);
  check_eq("isolated_store_skips_ram", cell, 0x0BADF00Du);
  check_eq("store_after_isolation_reaches_ram", (cell = 0x600DF00Du, cell), 0x600DF00Du);
}

int main(void) {
  guest_cop0_set_sr(guest_cop0_sr() | (1u << 30));
  guest_install_exception_handler();
  test_coprocessor_reads();
  test_traps();
  test_mode_stack();
  test_user_mode();
  test_software_interrupt();
  test_interrupt_line();
  test_isolated_cache();
  return 0;
}
