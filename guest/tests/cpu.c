/*
 * CPU test program: the R3000 integer core as a guest sees it. ALU and
 * immediates, shifts, comparisons, branches and jumps with their delay
 * slots, link registers, the load delay slot, byte/half/word loads with
 * sign and zero extension, unaligned loads and stores at every alignment,
 * multiply and divide with the undefined results, and the exceptions:
 * overflow, system call, break, address error (also in a delay slot),
 * reserved instruction, coprocessor unusable, and an interrupt from root
 * counter 0 taken by the guest's own handler and left with RFE.
 */
#include "guest/lib/testlib.h"

/* Each test group calls small routines and hands their results to check or check_eq, and main runs
   the groups in a fixed order. Routines that yield a second value, such as HI or an expected link
   address, store it through a pointer. Traps end in guest_exception, which keeps only the latest
   one in the s_exc_ variables, so a group must check them before it causes another trap. The
   interrupt group relies on the handler that the exception group installs. */
uint32_t cpu_load_delay_old(const uint32_t *p, uint32_t old);
uint32_t cpu_load_delay_new(const uint32_t *p, uint32_t old);
uint32_t cpu_load_delay_overwritten(const uint32_t *p);
uint32_t cpu_branch_taken(void);
uint32_t cpu_branch_not_taken(void);
uint32_t cpu_jal_link(uint32_t *want);
uint32_t cpu_jalr_link(uint32_t *want);
uint32_t cpu_bltzal_link(uint32_t *want);
uint32_t cpu_lwl(const void *p, uint32_t init);
uint32_t cpu_lwr(const void *p, uint32_t init);
void cpu_swl(void *p, uint32_t v);
void cpu_swr(void *p, uint32_t v);
uint32_t cpu_lwl_lwr_pair(const void *p);
uint32_t cpu_div(uint32_t a, uint32_t b, uint32_t *hi);
uint32_t cpu_divu(uint32_t a, uint32_t b, uint32_t *hi);
uint32_t cpu_mult(uint32_t a, uint32_t b, uint32_t *hi);
uint32_t cpu_multu(uint32_t a, uint32_t b, uint32_t *hi);
uint32_t cpu_add_overflow(uint32_t a, uint32_t b);
void cpu_syscall(void);
void cpu_break(void);
uint32_t cpu_lw_misaligned(const void *p);
uint32_t cpu_fault_in_delay_slot(const void *p);
uint32_t cpu_reserved(void);
uint32_t cpu_gte_roundtrip(uint32_t v);
/* Labels on the trapping instructions. Declared as arrays, their names give addresses that can be
   compared with the saved EPC. */
extern char cpu_add_overflow_at[], cpu_syscall_at[], cpu_break_at[], cpu_lw_misaligned_at[];
extern char cpu_fault_branch_at[], cpu_reserved_at[];

/* What the last exception looked like, as the handler saw it. */
static volatile uint32_t s_exc_code, s_exc_epc, s_exc_cause, s_exc_badv, s_exc_count;
/* Volatile because the handler raises it while test_interrupt polls it in a loop. */
static volatile uint32_t s_irq_count;

/* Returns the address to resume at. An interrupt resumes at epc, since the instruction there has
   not run yet, and leaves the s_exc_ record alone; other exceptions are recorded and then stepped
   over. */
uint32_t guest_exception(uint32_t cause, uint32_t epc, guest_frame *frame) {
  uint32_t code = GUEST_CAUSE_EXCCODE(cause);
  if (code == GUEST_EXC_INT) {
    uint32_t pending = guest_read32(GUEST_I_STAT) & guest_read32(GUEST_I_MASK);
    if (pending & (1u << GUEST_IRQ_TIMER0)) s_irq_count++;
    /* Without the acknowledge the interrupt line would stay raised and the handler would be
       entered again right after RFE. */
    guest_irq_ack(pending);
    return epc;
  }
  s_exc_code = code;
  s_exc_epc = epc;
  s_exc_cause = cause;
  s_exc_badv = frame->badvaddr;
  s_exc_count++;
  return guest_exception_skip(frame);
}

/* Passing a constant through a volatile local stops the compiler from working out the result
   itself, so the operation runs on the CPU. */
static uint32_t vol(uint32_t v) {
  volatile uint32_t x = v;
  return x;
}

static void test_alu(void) {
  volatile uint32_t a = 0x7FFFFFFFu, b = 1, m = 0xFFFFFFFFu;
  check_eq("addu_wraps", a + b, 0x80000000u);
  check_eq("subu", b - a, 0x80000002u);
  /* By parts: 7FFFFFFFh ^ 3 is 7FFFFFFCh, and ~(7FFFFFFFh | 1) is 80000000h. */
  check_eq("and_or_xor_nor", ((a & m) ^ (b | 2)) + ~(a | b), 0x7FFFFFFCu + 0x80000000u);
  check_eq("slt_signed", (int32_t)m < (int32_t)b, 1);
  check_eq("sltu_unsigned", m < b, 0);
  check_eq("slti", (int32_t)vol(0xFFFFFFFEu) < -1, 1);
  check_eq("sltiu_sign_extended_imm", vol(5) < 0xFFFF8000u, 1);
  /* A sign-extended immediate would leave FFFF8000h here. */
  check_eq("andi_zero_extends", vol(0xFFFFFFFFu) & 0x8000u, 0x8000u);
  check_eq("lui_ori", vol(0x8001u) << 16 | 0x8000u, 0x80018000u);
  volatile uint32_t s = 4, big = 36;
  check_eq("sll_srl_sra", (vol(0x8000000Fu) << 4) ^ (vol(0x800000F0u) >> 4) ^ (uint32_t)((int32_t)vol(0x800000F0u) >> 4),
           0x000000F0u ^ 0x0800000Fu ^ 0xF800000Fu);
  /* 36 & 31 is 4, hence 16. The mask also keeps the shift defined in C, where a count of 32 or
     more is not. */
  check_eq("sllv_masks_amount", vol(1) << (big & 31), 16);
  check_eq("srav", (uint32_t)((int32_t)vol(0x80000000u) >> s), 0xF8000000u);
}

static void test_branches(void) {
  check_eq("branch_taken_runs_slot", cpu_branch_taken(), 1);
  check_eq("branch_not_taken_runs_slot", cpu_branch_not_taken(), 17);
  uint32_t want = 0;
  check_eq("jal_link", cpu_jal_link(&want), want);
  check_eq("jalr_link", cpu_jalr_link(&want), want);
  check_eq("bltzal_links_not_taken", cpu_bltzal_link(&want), want);
  /* A switch through a jump table (JR) and a computed call (JALR ra). */
  volatile int k = 3;
  uint32_t r = 0;
  switch (k) {
    case 0: r = 10; break;
    case 1: r = 11; break;
    case 2: r = 12; break;
    case 3: r = 13; break;
    case 4: r = 14; break;
    case 5: r = 15; break;
    default: r = 0;
  }
  check_eq("jump_table", r, 13);
  /* The pointer itself is volatile, so the call has to go through a register instead of straight
     to the known function. */
  uint32_t (*volatile fn)(void) = cpu_branch_not_taken;
  check_eq("jalr_call", fn(), 17);
}

static void test_loads(void) {
  /* Little-endian, so the bytes in memory are F1 F2 81 80: sb[0] is F1h and sh[1] is 8081h. Each
     has its top bit set, which makes sign and zero extension differ. */
  static uint32_t word = 0x8081F2F1u;
  volatile int8_t *sb = (volatile int8_t *)&word;
  volatile uint8_t *ub = (volatile uint8_t *)&word;
  volatile int16_t *sh = (volatile int16_t *)&word;
  volatile uint16_t *uh = (volatile uint16_t *)&word;
  check_eq("lb_sign", (uint32_t)(int32_t)sb[0], 0xFFFFFFF1u);
  check_eq("lbu_zero", ub[0], 0xF1u);
  check_eq("lh_sign", (uint32_t)(int32_t)sh[1], 0xFFFF8081u);
  check_eq("lhu_zero", uh[1], 0x8081u);
  static uint32_t cell = 99;
  check_eq("load_delay_slot_old", cpu_load_delay_old(&cell, 7), 7);
  check_eq("load_delay_slot_new", cpu_load_delay_new(&cell, 7), 99);
  check_eq("load_delay_slot_overwritten", cpu_load_delay_overwritten(&cell), 5);

  static uint32_t buf[3];
  /* Results indexed by byte offset in the word. LWL at offset 1 puts memory bytes 22 11 in the top
     half and keeps CCDD, giving 2211CCDDh; LWR there fills the low three bytes and keeps AA. */
  const uint32_t lwl[4] = {0x11BBCCDDu, 0x2211CCDDu, 0x332211DDu, 0x44332211u};
  const uint32_t lwr[4] = {0x44332211u, 0xAA443322u, 0xAABB4433u, 0xAABBCC44u};
  const uint32_t swl[4] = {0x443322AAu, 0x4433AABBu, 0x44AABBCCu, 0xAABBCCDDu};
  const uint32_t swr[4] = {0xAABBCCDDu, 0xBBCCDD11u, 0xCCDD2211u, 0xDD332211u};
  int ok_l = 1, ok_r = 1, ok_sl = 1, ok_sr = 1;
  for (uint32_t k = 0; k < 4; k++) {
    buf[0] = 0x44332211u;
    ok_l &= cpu_lwl((uint8_t *)buf + k, 0xAABBCCDDu) == lwl[k];
    ok_r &= cpu_lwr((uint8_t *)buf + k, 0xAABBCCDDu) == lwr[k];
    cpu_swl((uint8_t *)buf + k, 0xAABBCCDDu);
    ok_sl &= buf[0] == swl[k];
    /* SWL has just changed the word, so it is reset for SWR to merge into known bytes. */
    buf[0] = 0x44332211u;
    cpu_swr((uint8_t *)buf + k, 0xAABBCCDDu);
    ok_sr &= buf[0] == swr[k];
  }
  check("lwl_every_alignment", ok_l);
  check("lwr_every_alignment", ok_r);
  check("swl_every_alignment", ok_sl);
  check("swr_every_alignment", ok_sr);
  buf[0] = 0x33221100u;
  buf[1] = 0x77665544u;
  /* Bytes 1 to 4 are 11 22 33 44, the last one from buf[1], so both halves of the pair are needed. */
  check_eq("lwl_lwr_pair_unaligned_word", cpu_lwl_lwr_pair((uint8_t *)buf + 1), 0x44332211u);
}

static void test_muldiv(void) {
  uint32_t hi = 0;
  /* -2^31 * 2 is -2^32: LO is 0 and HI is all ones. An unsigned multiply would leave 1 in HI. */
  check_eq("mult_lo", cpu_mult(0x80000000u, 2, &hi), 0);
  check_eq("mult_hi", hi, 0xFFFFFFFFu);
  check_eq("multu_lo", cpu_multu(0xFFFFFFFFu, 0xFFFFFFFFu, &hi), 1);
  check_eq("multu_hi", hi, 0xFFFFFFFEu);
  check_eq("div_lo", cpu_div((uint32_t)-7, 2, &hi), (uint32_t)-3);
  check_eq("div_hi", hi, (uint32_t)-1);
  /* Division by zero raises no exception: LO becomes 1 for a negative dividend and -1 otherwise,
     and HI keeps the dividend. */
  check_eq("div_by_zero_negative_lo", cpu_div((uint32_t)-5, 0, &hi), 1);
  check_eq("div_by_zero_negative_hi", hi, (uint32_t)-5);
  check_eq("div_by_zero_positive_lo", cpu_div(5, 0, &hi), 0xFFFFFFFFu);
  /* The quotient 2^31 does not fit in a signed word, so LO holds 80000000h again, with remainder
     0. */
  check_eq("div_int_min_by_minus_one_lo", cpu_div(0x80000000u, 0xFFFFFFFFu, &hi), 0x80000000u);
  check_eq("div_int_min_by_minus_one_hi", hi, 0);
  check_eq("divu_by_zero_lo", cpu_divu(7, 0, &hi), 0xFFFFFFFFu);
  check_eq("divu_by_zero_hi", hi, 7);
}

static void test_exceptions(void) {
  /* Must come before the first deliberate trap. */
  guest_install_exception_handler();
  uint32_t n = s_exc_count;
  check_eq("add_overflow_keeps_rd", cpu_add_overflow(0x7FFFFFFFu, 1), 0x1234);
  check_eq("add_overflow_code", s_exc_code, GUEST_EXC_OV);
  check_eq("add_overflow_epc", s_exc_epc, (uint32_t)cpu_add_overflow_at);
  check_eq("add_no_overflow", cpu_add_overflow(0x7FFFFFFEu, 1), 0x7FFFFFFFu);

  cpu_syscall();
  check_eq("syscall_code", s_exc_code, GUEST_EXC_SYS);
  check_eq("syscall_epc", s_exc_epc, (uint32_t)cpu_syscall_at);
  cpu_break();
  check_eq("break_code", s_exc_code, GUEST_EXC_BP);
  check_eq("break_epc", s_exc_epc, (uint32_t)cpu_break_at);

  static uint32_t data[2] = {0x11111111u, 0x22222222u};
  check_eq("lw_misaligned_keeps_rt", cpu_lw_misaligned(data), 0x77);
  check_eq("lw_misaligned_code", s_exc_code, GUEST_EXC_ADEL);
  /* The cast comes before the addition, so this is one byte past data, not one word. */
  check_eq("lw_misaligned_badvaddr", s_exc_badv, (uint32_t)data + 1);
  check_eq("lw_misaligned_epc", s_exc_epc, (uint32_t)cpu_lw_misaligned_at);

  check_eq("delay_slot_fault_skips_to_target", cpu_fault_in_delay_slot(data), 1);
  /* EPC names the branch, not the faulting instruction in its slot; the BD bit checked next tells
     the two cases apart. */
  check_eq("delay_slot_fault_epc_is_branch", s_exc_epc, (uint32_t)cpu_fault_branch_at);
  check("delay_slot_fault_sets_bd", (s_exc_cause & GUEST_CAUSE_BD) != 0);

  check_eq("reserved_instruction_skipped", cpu_reserved(), 3);
  check_eq("reserved_instruction_code", s_exc_code, GUEST_EXC_RI);
  check_eq("reserved_instruction_epc", s_exc_epc, (uint32_t)cpu_reserved_at);

  /* Clears SR bit 30, which enables coprocessor 2, so the GTE moves trap until it is set again
     below. */
  guest_cop0_set_sr(guest_cop0_sr() & ~(1u << 30));
  cpu_gte_roundtrip(1);
  check_eq("cop2_unusable_code", s_exc_code, GUEST_EXC_CPU);
  check_eq("cop2_unusable_unit", (s_exc_cause >> 28) & 3, 2);
  guest_cop0_set_sr(guest_cop0_sr() | (1u << 30));
  check_eq("gte_move_roundtrip", cpu_gte_roundtrip(0x12345678u), 0x12345678u);
  /* Six traps come from the calls up to cpu_reserved, and two from the GTE round trip with
     coprocessor 2 off. The no-overflow add and the second round trip must add none. */
  check_eq("exception_count", s_exc_count - n, 8);
}

static void test_interrupt(void) {
  /* Drops requests left from earlier, so that stale ones are not taken once interrupts are on. */
  guest_irq_ack(0xFFFFFFFFu);
  guest_timer_set_target(0, 2000);
  guest_timer_set_mode(0, 0x0058); /* IRQ and reset at target, repeat */
  guest_write32(GUEST_I_MASK, 1u << GUEST_IRQ_TIMER0);
  uint32_t sr = guest_cop0_sr();
  /* Bit 10 unmasks the interrupt controller's line and bit 0 is the global enable. This comes
     last, when timer and mask are ready. */
  guest_cop0_set_sr(sr | (1u << 10) | 1u);
  /* The limit ends the wait if no interrupt arrives. Waiting for two shows that interrupts were
     enabled again after the first. */
  uint32_t polls = 0;
  while (s_irq_count < 2 && polls < 1000000u) polls++;
  /* Read before SR is rewritten below, otherwise the enable bit left by RFE would be lost. */
  uint32_t sr_after = guest_cop0_sr();
  /* Interrupts go off before the mask and timer are cleared, and stay off even if they were on at
     entry. */
  guest_cop0_set_sr(sr & ~1u);
  guest_write32(GUEST_I_MASK, 0);
  guest_timer_set_mode(0, 0);
  check("root_counter_interrupt_delivered", s_irq_count >= 2);
  check_eq("rfe_restores_interrupt_enable", sr_after & 1u, 1);
}

/* The return value is 0 even when checks fail. */
int main(void) {
  test_alu();
  test_branches();
  test_loads();
  test_muldiv();
  test_exceptions();
  test_interrupt();
  return 0;
}
