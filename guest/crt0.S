/*
 * Start-up code of every bare-metal guest program.
 *
 * The loader sets $sp from the EXE header and may leave $gp and the .bss
 * area as it likes, so this code does not trust either: it loads its own
 * stack top and $gp, clears .bss word by word (the linker script keeps both
 * ends 4-byte aligned), calls main(), and hands main's result to
 * guest_exit(), which prints the final "DONE ..." line and never returns.
 * No BIOS call is made: the program runs the same with or without a kernel.
 * To that end it first turns interrupts off (SR.IEc): a kernel starts its
 * boot program with them on, and its handlers would take (and acknowledge)
 * the interrupts these programs poll for themselves. A program that wants
 * the kernel's interrupts turns them on again (ExitCriticalSection).
 */
        .set    noreorder
        .section .text.start, "ax", @progbits
        .globl  _start
        .type   _start, @function
_start:
        lui     $sp, %hi(_stack_top)
        addiu   $sp, $sp, %lo(_stack_top)
        lui     $gp, %hi(_gp)
        addiu   $gp, $gp, %lo(_gp)
        mfc0    $t0, $12
        li      $t1, -2                 /* also covers mfc0's delay */
        and     $t0, $t0, $t1
        mtc0    $t0, $12

        lui     $t0, %hi(_bss_start)
        addiu   $t0, $t0, %lo(_bss_start)
        lui     $t1, %hi(_bss_end)
        addiu   $t1, $t1, %lo(_bss_end)
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:
        /* o32: the callee may store its four argument registers in the
           16 bytes above its frame, so reserve them. */
        addiu   $sp, $sp, -16
        move    $a0, $zero
        jal     main
        move    $a1, $zero

        jal     guest_exit
        move    $a0, $v0
3:      b       3b
        nop
        .size   _start, . - _start
