/*
 * Kernel calls the way SDK libraries make them: the function number in t1,
 * a jump to the A, B or C vector, the caller's arguments untouched.
 */
        .set    noreorder
        .text

#define CALL(name, vec, num)         \
        .globl  name;                \
        .type   name, @function;     \
name:                                \
        li      $t2, vec;            \
        jr      $t2;                 \
        li      $t1, num;            \
        .size   name, . - name

CALL(bios_printf, 0xA0, 0x3F)
CALL(bios_strtol, 0xA0, 0x0D)
CALL(bios_qsort, 0xA0, 0x31)
CALL(bios_bsearch, 0xA0, 0x36)
CALL(bios_setjmp, 0xA0, 0x13)
CALL(bios_longjmp, 0xA0, 0x14)
CALL(bios_malloc, 0xA0, 0x33)
CALL(bios_free, 0xA0, 0x34)
CALL(bios_calloc, 0xA0, 0x37)
CALL(bios_realloc, 0xA0, 0x38)
CALL(bios_init_heap, 0xA0, 0x39)
CALL(bios_get_conf, 0xA0, 0x9D)
CALL(bios_init_timer, 0xB0, 0x02)
CALL(bios_enable_timer_irq, 0xB0, 0x04)
CALL(bios_disable_timer_irq, 0xB0, 0x05)
CALL(bios_deliver_event, 0xB0, 0x07)
CALL(bios_open_event, 0xB0, 0x08)
CALL(bios_undeliver_event, 0xB0, 0x20)
CALL(bios_close_event, 0xB0, 0x09)
CALL(bios_test_event, 0xB0, 0x0B)
CALL(bios_enable_event, 0xB0, 0x0C)
CALL(bios_disable_event, 0xB0, 0x0D)
CALL(bios_open_th, 0xB0, 0x0E)
CALL(bios_close_th, 0xB0, 0x0F)
CALL(bios_change_th, 0xB0, 0x10)
CALL(bios_absent_b5a, 0xB0, 0x5A)
CALL(bios_absent_b80, 0xB0, 0x80)
CALL(bios_get_b0_table, 0xB0, 0x57)
CALL(bios_get_c0_table, 0xB0, 0x56)
CALL(bios_flush_cache, 0xA0, 0x44)
CALL(bios_sys_enq_int_rp, 0xC0, 0x02)
CALL(bios_return_from_exception, 0xB0, 0x17)
CALL(bios_reset_entry_int, 0xB0, 0x18)
CALL(bios_hook_entry_int, 0xB0, 0x19)
CALL(bios_sys_deq_int_rp, 0xC0, 0x03)

/* The critical-section system calls, number in a0. */
        .globl  bios_enter_critical
bios_enter_critical:
        li      $a0, 1
        syscall 0
        jr      $ra
        nop
        .globl  bios_exit_critical
bios_exit_critical:
        li      $a0, 2
        syscall 0
        jr      $ra
        nop

/* A HookEntryInt target that records the v0 it was entered with, then goes
   on in hook_body (C). */
        .globl  hook_entry_v0
hook_entry_v0:
        lui     $t0, %hi(g_hook_v0)
        sw      $v0, %lo(g_hook_v0)($t0)
        la      $t0, hook_body
        jr      $t0
        nop

/* regs_survive_interrupt(counter): fills every register it can with a
   pattern (hi and lo too; ra keeps the caller's address), spins until an interrupt handler changes
   *counter (a0 holds its address, a1 the old value, a2 the bound), and
   returns 0 when every pattern is still there, else the number of the
   first register that changed (100h hi, 101h lo, 200h: no interrupt). */
        .globl  regs_survive_interrupt
        .type   regs_survive_interrupt, @function
        .set    noat
regs_survive_interrupt:
        addiu   $sp, $sp, -48
        sw      $16, 0($sp)
        sw      $17, 4($sp)
        sw      $18, 8($sp)
        sw      $19, 12($sp)
        sw      $20, 16($sp)
        sw      $21, 20($sp)
        sw      $22, 24($sp)
        sw      $23, 28($sp)
        sw      $28, 32($sp)
        sw      $30, 36($sp)
        sw      $31, 40($sp)
        lw      $a1, 0($a0)
        li      $a2, 0x400000
        li      $8, 0x0123ABCD
        mthi    $8
        li      $8, 0x4567EF01
        mtlo    $8
        li      $2, 0x5A5A0202
        li      $1, 0x5A5A0101
        li      $3, 0x5A5A0303
        li      $7, 0x5A5A0707
        li      $8, 0x5A5A0808
        li      $9, 0x5A5A0909
        li      $10, 0x5A5A0A0A
        li      $11, 0x5A5A0B0B
        li      $12, 0x5A5A0C0C
        li      $13, 0x5A5A0D0D
        li      $14, 0x5A5A0E0E
        li      $15, 0x5A5A0F0F
        li      $16, 0x5A5A1010
        li      $17, 0x5A5A1111
        li      $18, 0x5A5A1212
        li      $19, 0x5A5A1313
        li      $20, 0x5A5A1414
        li      $21, 0x5A5A1515
        li      $22, 0x5A5A1616
        li      $23, 0x5A5A1717
        li      $24, 0x5A5A1818
        li      $25, 0x5A5A1919
        li      $28, 0x5A5A1C1C
        li      $30, 0x5A5A1E1E
1:      lw      $k1, 0($a0)
        addiu   $a2, $a2, -1
        beqz    $a2, 2f
        nop
        beq     $k1, $a1, 1b
        nop
2:
        li      $k1, 0x5A5A0202
        bne     $2, $k1, 3f
        li      $v0, 2
        li      $k1, 0x5A5A0101
        bne     $1, $k1, 3f
        li      $v0, 1
        li      $k1, 0x5A5A0303
        bne     $3, $k1, 3f
        li      $v0, 3
        li      $k1, 0x5A5A0707
        bne     $7, $k1, 3f
        li      $v0, 7
        li      $k1, 0x5A5A0808
        bne     $8, $k1, 3f
        li      $v0, 8
        li      $k1, 0x5A5A0909
        bne     $9, $k1, 3f
        li      $v0, 9
        li      $k1, 0x5A5A0A0A
        bne     $10, $k1, 3f
        li      $v0, 10
        li      $k1, 0x5A5A0B0B
        bne     $11, $k1, 3f
        li      $v0, 11
        li      $k1, 0x5A5A0C0C
        bne     $12, $k1, 3f
        li      $v0, 12
        li      $k1, 0x5A5A0D0D
        bne     $13, $k1, 3f
        li      $v0, 13
        li      $k1, 0x5A5A0E0E
        bne     $14, $k1, 3f
        li      $v0, 14
        li      $k1, 0x5A5A0F0F
        bne     $15, $k1, 3f
        li      $v0, 15
        li      $k1, 0x5A5A1010
        bne     $16, $k1, 3f
        li      $v0, 16
        li      $k1, 0x5A5A1111
        bne     $17, $k1, 3f
        li      $v0, 17
        li      $k1, 0x5A5A1212
        bne     $18, $k1, 3f
        li      $v0, 18
        li      $k1, 0x5A5A1313
        bne     $19, $k1, 3f
        li      $v0, 19
        li      $k1, 0x5A5A1414
        bne     $20, $k1, 3f
        li      $v0, 20
        li      $k1, 0x5A5A1515
        bne     $21, $k1, 3f
        li      $v0, 21
        li      $k1, 0x5A5A1616
        bne     $22, $k1, 3f
        li      $v0, 22
        li      $k1, 0x5A5A1717
        bne     $23, $k1, 3f
        li      $v0, 23
        li      $k1, 0x5A5A1818
        bne     $24, $k1, 3f
        li      $v0, 24
        li      $k1, 0x5A5A1919
        bne     $25, $k1, 3f
        li      $v0, 25
        li      $k1, 0x5A5A1C1C
        bne     $28, $k1, 3f
        li      $v0, 28
        li      $k1, 0x5A5A1E1E
        bne     $30, $k1, 3f
        li      $v0, 30
        lw      $k1, 40($sp)
        nop
        bne     $31, $k1, 3f
        li      $v0, 31
        mfhi    $1
        li      $k1, 0x0123ABCD
        bne     $1, $k1, 3f
        li      $v0, 0x100
        mflo    $1
        li      $k1, 0x4567EF01
        bne     $1, $k1, 3f
        li      $v0, 0x101
        beqz    $a2, 3f
        li      $v0, 0x200
        move    $v0, $zero
3:      lw      $16, 0($sp)
        lw      $17, 4($sp)
        lw      $18, 8($sp)
        lw      $19, 12($sp)
        lw      $20, 16($sp)
        lw      $21, 20($sp)
        lw      $22, 24($sp)
        lw      $23, 28($sp)
        lw      $28, 32($sp)
        lw      $30, 36($sp)
        lw      $31, 40($sp)
        nop                             /* the jump must see the loaded ra */
        jr      $ra
        addiu   $sp, $sp, 48
        .set    at
        .size   regs_survive_interrupt, . - regs_survive_interrupt
