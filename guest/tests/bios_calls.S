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
