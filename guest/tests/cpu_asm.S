/*
 * Hand-placed instruction sequences for the CPU test program (cpu.c): the
 * cases where the exact order of instructions is the point (load and
 * branch delay slots, link registers, unaligned loads and stores, the
 * undefined divide results, instructions that trap). Each routine follows
 * the o32 calling convention so cpu.c can call it.
 */
        .set    noreorder
        .set    noat
        .text

/* uint32_t cpu_load_delay_old(const uint32_t *p, uint32_t old):
   what the instruction right after an LW sees (the old value). */
        .globl  cpu_load_delay_old
cpu_load_delay_old:
        move    $t0, $a1
        lw      $t0, 0($a0)
        move    $v0, $t0
        jr      $ra
        nop

/* uint32_t cpu_load_delay_new(const uint32_t *p, uint32_t old):
   what the second instruction after an LW sees (the loaded value). */
        .globl  cpu_load_delay_new
cpu_load_delay_new:
        move    $t0, $a1
        lw      $t0, 0($a0)
        nop
        jr      $ra
        move    $v0, $t0

/* uint32_t cpu_load_delay_overwritten(const uint32_t *p): an instruction
   in the load delay slot that writes the same register wins. */
        .globl  cpu_load_delay_overwritten
cpu_load_delay_overwritten:
        lw      $t0, 0($a0)
        li      $t0, 5
        nop
        jr      $ra
        move    $v0, $t0

/* uint32_t cpu_branch_taken(void): the delay slot of a taken branch runs,
   the instruction after it does not: 1. */
        .globl  cpu_branch_taken
cpu_branch_taken:
        li      $v0, 0
        beq     $zero, $zero, 1f
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 16
1:      jr      $ra
        nop

/* uint32_t cpu_branch_not_taken(void): slot and fall-through both run: 17. */
        .globl  cpu_branch_not_taken
cpu_branch_not_taken:
        li      $v0, 0
        bne     $zero, $zero, 1f
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 16
1:      jr      $ra
        nop

/* uint32_t cpu_jal_link(uint32_t *want): the value JAL leaves in ra;
   *want gets the address of the instruction after its delay slot. */
        .globl  cpu_jal_link
cpu_jal_link:
        move    $t9, $ra
        jal     1f
        nop
1:      lui     $t0, %hi(1b)
        addiu   $t0, $t0, %lo(1b)
        sw      $t0, 0($a0)
        move    $v0, $ra
        jr      $t9
        nop

/* uint32_t cpu_jalr_link(uint32_t *want): JALR linking into t1. */
        .globl  cpu_jalr_link
cpu_jalr_link:
        lui     $t0, %hi(2f)
        addiu   $t0, $t0, %lo(2f)
        jalr    $t1, $t0
        nop
2:      sw      $t0, 0($a0)
        jr      $ra
        move    $v0, $t1

/* uint32_t cpu_bltzal_link(uint32_t *want): BLTZAL links r31 even when
   the branch is not taken. */
        .globl  cpu_bltzal_link
cpu_bltzal_link:
        move    $t9, $ra
        li      $t0, 1
        bltzal  $t0, 3f
        nop
3:      lui     $t2, %hi(3b)
        addiu   $t2, $t2, %lo(3b)
        sw      $t2, 0($a0)
        move    $v0, $ra
        jr      $t9
        nop

/* Unaligned loads and stores: p may be at any alignment. */
        .globl  cpu_lwl
cpu_lwl:
        move    $v0, $a1
        lwl     $v0, 0($a0)
        nop
        jr      $ra
        nop
        .globl  cpu_lwr
cpu_lwr:
        move    $v0, $a1
        lwr     $v0, 0($a0)
        nop
        jr      $ra
        nop
        .globl  cpu_swl
cpu_swl:
        jr      $ra
        swl     $a1, 0($a0)
        .globl  cpu_swr
cpu_swr:
        jr      $ra
        swr     $a1, 0($a0)

/* uint32_t cpu_lwl_lwr_pair(const uint8_t *p): the usual unaligned word
   load, LWL and LWR back to back into one register. */
        .globl  cpu_lwl_lwr_pair
cpu_lwl_lwr_pair:
        lwl     $v0, 3($a0)
        lwr     $v0, 0($a0)
        nop
        jr      $ra
        nop

/* uint32_t cpu_div(a, b, uint32_t *hi) and friends: lo returned, hi stored. */
        .globl  cpu_div
cpu_div:
        div     $zero, $a0, $a1
        mfhi    $t0
        mflo    $v0
        jr      $ra
        sw      $t0, 0($a2)
        .globl  cpu_divu
cpu_divu:
        divu    $zero, $a0, $a1
        mfhi    $t0
        mflo    $v0
        jr      $ra
        sw      $t0, 0($a2)
        .globl  cpu_mult
cpu_mult:
        mult    $a0, $a1
        mfhi    $t0
        mflo    $v0
        jr      $ra
        sw      $t0, 0($a2)
        .globl  cpu_multu
cpu_multu:
        multu   $a0, $a1
        mfhi    $t0
        mflo    $v0
        jr      $ra
        sw      $t0, 0($a2)

/* uint32_t cpu_add_overflow(a, b): ADD that traps on overflow; the
   handler skips it, so v0 keeps its marker. */
        .globl  cpu_add_overflow
cpu_add_overflow:
        li      $v0, 0x1234
        .globl  cpu_add_overflow_at
cpu_add_overflow_at:
        add     $v0, $a0, $a1
        jr      $ra
        nop

/* void cpu_syscall(void), void cpu_break(void): the trapping instruction
   is at the exported label. */
        .globl  cpu_syscall
cpu_syscall:
        .globl  cpu_syscall_at
cpu_syscall_at:
        syscall 0x123
        jr      $ra
        nop
        .globl  cpu_break
cpu_break:
        .globl  cpu_break_at
cpu_break_at:
        break   0x45
        jr      $ra
        nop

/* uint32_t cpu_lw_misaligned(const uint8_t *p): LW at p + 1 raises an
   address error; the handler skips it and v0 keeps 0x77. */
        .globl  cpu_lw_misaligned
cpu_lw_misaligned:
        li      $v0, 0x77
        .globl  cpu_lw_misaligned_at
cpu_lw_misaligned_at:
        lw      $v0, 1($a0)
        jr      $ra
        nop

/* uint32_t cpu_fault_in_delay_slot(const uint8_t *p): the address error
   sits in the delay slot of a taken branch; v0 counts what ran. */
        .globl  cpu_fault_in_delay_slot
cpu_fault_in_delay_slot:
        li      $v0, 0
        .globl  cpu_fault_branch_at
cpu_fault_branch_at:
        beq     $zero, $zero, 4f
        lw      $t0, 1($a0)
        addiu   $v0, $v0, 16
4:      jr      $ra
        addiu   $v0, $v0, 1

/* uint32_t cpu_reserved(void): opcode 0x3F does not exist (reserved
   instruction); skipped by the handler. */
        .globl  cpu_reserved
cpu_reserved:
        .globl  cpu_reserved_at
cpu_reserved_at:
        .word   0xFC000000
        jr      $ra
        li      $v0, 3

/* uint32_t cpu_gte_roundtrip(uint32_t v): MTC2 to data register 0 and
   MFC2 back (SR.CU2 must be set). */
        .globl  cpu_gte_roundtrip
cpu_gte_roundtrip:
        mtc2    $a0, $0
        nop
        nop
        mfc2    $v0, $0
        nop
        jr      $ra
        nop
