/*
 * Kernel calls the way SDK libraries make them: the function number in t1,
 * a jump to the A, B or C vector, the caller's arguments untouched.
 */
#include "guest/lib/reg_pattern.inc"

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
CALL(bios_puts, 0xA0, 0x3E)
CALL(bios_std_out_puts, 0xB0, 0x3F)
CALL(bios_std_out_putchar, 0xB0, 0x3D)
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
CALL(bios_get_timer, 0xB0, 0x03)
CALL(bios_restart_timer, 0xB0, 0x06)
CALL(bios_wait_event, 0xB0, 0x0A)
CALL(bios_free_evcb_slot, 0xC0, 0x04)
CALL(bios_free_tcb_slot, 0xC0, 0x05)
CALL(bios_change_clear_rcnt, 0xC0, 0x0A)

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

/* syscall_keeps_v0(n): SYSCALL with function n in a0 and v0 preset to
   5A5Ah; returns v0 as the kernel left it. */
        .globl  syscall_keeps_v0
syscall_keeps_v0:
        li      $v0, 0x5A5A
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
        reg_pattern_fill 2, 1, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 30
1:      lw      $k1, 0($a0)
        addiu   $a2, $a2, -1
        beqz    $a2, 2f
        nop
        beq     $k1, $a1, 1b
        nop
2:
        reg_pattern_check 3f, 2, 1, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 30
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
