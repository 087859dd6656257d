/*
 * Instruction sequences for the coprocessor and exception test program
 * (cpu_cop0.c): coprocessor reads and their load delay, the trapping
 * arithmetic forms, jumps to misaligned targets, faults in the delay slot
 * of taken and not-taken branches, the RFE stack and an isolated-cache
 * store. o32 calling convention throughout.
 */
        .set    noreorder
        .set    noat
        .text

/* uint32_t q_mfc0_delay(uint32_t v, uint32_t *after): BPC (cop0r3) = v,
   then what the instruction right after MFC0 sees (the old 7) and, in
   *after, what the next one sees (v). */
        .globl  q_mfc0_delay
q_mfc0_delay:
        mtc0    $a0, $3
        nop
        li      $t0, 7
        mfc0    $t0, $3
        move    $v0, $t0
        jr      $ra
        sw      $t0, 0($a1)

/* The same for MFC2 (VXY0) and CFC2 (RT11/RT12). */
        .globl  q_mfc2_delay
q_mfc2_delay:
        mtc2    $a0, $0
        nop
        nop
        li      $t0, 7
        mfc2    $t0, $0
        move    $v0, $t0
        jr      $ra
        sw      $t0, 0($a1)
        .globl  q_cfc2_delay
q_cfc2_delay:
        ctc2    $a0, $0
        nop
        nop
        li      $t0, 7
        cfc2    $t0, $0
        move    $v0, $t0
        jr      $ra
        sw      $t0, 0($a1)

/* uint32_t q_cop0_read(n): cop0 register 6, 8, 14 or 15 (others 0). */
        .globl  q_cop0_read
q_cop0_read:
        li      $t0, 6
        beq     $a0, $t0, 6f
        li      $t0, 8
        beq     $a0, $t0, 8f
        li      $t0, 14
        beq     $a0, $t0, 14f
        li      $t0, 15
        beq     $a0, $t0, 15f
        nop
        jr      $ra
        move    $v0, $zero
6:      mfc0    $v0, $6
        jr      $ra
        nop
8:      mfc0    $v0, $8
        jr      $ra
        nop
14:     mfc0    $v0, $14
        jr      $ra
        nop
15:     mfc0    $v0, $15
        jr      $ra
        nop

/* void q_cop0_write(n, v): MTC0 into register 6, 8, 14 or 15. */
        .globl  q_cop0_write
q_cop0_write:
        li      $t0, 6
        beq     $a0, $t0, 6f
        li      $t0, 8
        beq     $a0, $t0, 8f
        li      $t0, 14
        beq     $a0, $t0, 14f
        li      $t0, 15
        beq     $a0, $t0, 15f
        nop
        jr      $ra
        nop
6:      mtc0    $a1, $6
        jr      $ra
        nop
8:      mtc0    $a1, $8
        jr      $ra
        nop
14:     mtc0    $a1, $14
        jr      $ra
        nop
15:     mtc0    $a1, $15
        jr      $ra
        nop

/* uint32_t q_addi_overflow(a), q_sub_overflow(a, b): the trapping forms;
   the handler skips them, so v0 keeps its marker. */
        .globl  q_addi_overflow
q_addi_overflow:
        li      $v0, 0x1234
        .globl  q_addi_overflow_at
q_addi_overflow_at:
        addi    $v0, $a0, 1
        jr      $ra
        nop
        .globl  q_sub_overflow
q_sub_overflow:
        li      $v0, 0x1234
        .globl  q_sub_overflow_at
q_sub_overflow_at:
        sub     $v0, $a0, $a1
        jr      $ra
        nop

/* void q_jr(target): a plain JR; q_jr_back returns to q_jr's caller (the
   handler resumes there after the fetch fault at a misaligned target). */
        .globl  q_jr
q_jr:
        jr      $a0
        nop
        .globl  q_jr_back
q_jr_back:
        jr      $ra
        nop

/* uint32_t q_sh_misaligned(p, v), q_lhu_misaligned(p): SH / LHU at p + 1;
   v0 keeps 0x55 when the handler skips the load. */
        .globl  q_sh_misaligned
q_sh_misaligned:
        .globl  q_sh_misaligned_at
q_sh_misaligned_at:
        sh      $a1, 1($a0)
        jr      $ra
        nop
        .globl  q_lhu_misaligned
q_lhu_misaligned:
        li      $v0, 0x55
        .globl  q_lhu_misaligned_at
q_lhu_misaligned_at:
        lhu     $v0, 1($a0)
        jr      $ra
        nop

/* uint32_t q_slot_fault_taken(p), q_slot_fault_not_taken(p): an address
   error in the delay slot of a taken / not-taken branch. */
        .globl  q_slot_fault_taken
q_slot_fault_taken:
        li      $v0, 0
        beq     $zero, $zero, 1f
        lw      $t0, 1($a0)
        addiu   $v0, $v0, 16
        .globl  q_slot_fault_taken_target
q_slot_fault_taken_target:
1:      jr      $ra
        addiu   $v0, $v0, 1
        .globl  q_slot_fault_not_taken
q_slot_fault_not_taken:
        li      $v0, 0
        bne     $zero, $zero, 1f
        lw      $t0, 1($a0)
        addiu   $v0, $v0, 16
1:      jr      $ra
        addiu   $v0, $v0, 1

/* uint32_t q_bltzal_ra(void): BLTZAL ra with ra = 1 compares the value
   before the link (not taken: 0). */
        .globl  q_bltzal_ra
q_bltzal_ra:
        move    $t9, $ra
        li      $ra, 1
        .word   0x07F00002              /* bltzal ra, 1f (the assembler refuses rs = ra) */
        nop
        jr      $t9
        li      $v0, 0
1:      jr      $t9
        li      $v0, 1

/* uint32_t q_rfe(sr): SR = sr, RFE, the SR that results; SR restored. */
        .globl  q_rfe
q_rfe:
        mfc0    $t1, $12
        mtc0    $a0, $12
        nop
        rfe
        mfc0    $v0, $12
        nop
        mtc0    $t1, $12
        jr      $ra
        nop

/* void q_lwc0(void), q_swc0(void), q_bc0f(void): coprocessor 0 loads,
   stores and branches, which this CPU lacks (the assembler knows none of
   them: the words are lwc0/swc0 $0, 0($sp) and bc0f to the next-but-one
   instruction). */
        .globl  q_lwc0
q_lwc0:
        .word   0xC3A00000
        jr      $ra
        nop
        .globl  q_swc0
q_swc0:
        .word   0xE3A00000
        jr      $ra
        nop
        .globl  q_bc0f
q_bc0f:
        .word   0x41000001
        nop
        jr      $ra
        nop

/* uint32_t q_bc2f(void), q_bc2t(void): the GTE's branch condition is
   always false, so BC2F is taken (1) and BC2T is not (17). The words are
   bc2f / bc2t to the JR. */
        .globl  q_bc2f
q_bc2f:
        li      $v0, 0
        .word   0x49000002
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 16
        jr      $ra
        nop
        .globl  q_bc2t
q_bc2t:
        li      $v0, 0
        .word   0x49010002
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 16
        jr      $ra
        nop

/* uint32_t q_user_mode(const uint32_t *p): called at its KUSEG mirror.
   Enters user mode (SR.KUc), reads cop0r16 (allowed), loads from p
   (KSEG0: address error), then, back in kernel mode after the handler,
   jumps to its own KSEG0 address in user mode again (fetch address error
   there). The handler returns to kernel mode each time; v0 keeps 0x66 as
   the load was skipped. */
        .globl  q_user_mode
q_user_mode:
        li      $v0, 0x66
        mfc0    $t0, $12
        nop
        ori     $t1, $t0, 2
        lui     $t2, 0xEFFF             /* CU0 off, so the read below proves the exemption */
        ori     $t2, $t2, 0xFFFF
        and     $t1, $t1, $t2
        mtc0    $t1, $12
        nop
        mfc0    $t3, $16                /* no exception: the garbage registers need no CU0 */
        .globl  q_user_mode_load_at
q_user_mode_load_at:
        lw      $v0, 0($a0)
        nop
        lui     $t2, %hi(q_user_mode_fetch_at)
        addiu   $t2, $t2, %lo(q_user_mode_fetch_at)
        mtc0    $t1, $12
        jr      $t2
        nop
        .globl  q_user_mode_fetch_at
q_user_mode_fetch_at:
        mtc0    $t0, $12
        jr      $ra
        nop

/* void q_syscall(void): SYSCALL at the label. */
        .globl  q_syscall
q_syscall:
        syscall 0x77
        jr      $ra
        nop

/* void q_isolated_store(p, v): SW with SR.IsC set. */
        .globl  q_isolated_store
q_isolated_store:
        mfc0    $t0, $12
        lui     $t1, 1
        or      $t1, $t0, $t1
        mtc0    $t1, $12
        nop
        sw      $a1, 0($a0)
        nop
        mtc0    $t0, $12
        nop
        jr      $ra
        nop
