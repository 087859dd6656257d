/*
 * irq_regs_hold(which): fills r1..r25, r28..r31, hi and lo with distinct
 * patterns and spins until the interrupt handler has brought g_irq_left to
 * zero (the last call masks every interrupt, so nothing comes after the
 * loop), then stores r0..r31, hi and lo to g_irq_regs[0..33]. ra holds
 * 0x5A5A1F1F (which = 0) or the address of the loop's first instruction
 * (which = 1); the loop itself uses only k1.
 */
#include "guest/lib/reg_pattern.inc"

        .set    noreorder
        .set    noat
        .text

        .globl  irq_regs_hold
        .type   irq_regs_hold, @function
irq_regs_hold:
        la      $t0, s_saved
        sw      $16, 0($t0)
        sw      $17, 4($t0)
        sw      $18, 8($t0)
        sw      $19, 12($t0)
        sw      $20, 16($t0)
        sw      $21, 20($t0)
        sw      $22, 24($t0)
        sw      $23, 28($t0)
        sw      $28, 32($t0)
        sw      $29, 36($t0)
        sw      $30, 40($t0)
        sw      $31, 44($t0)
        li      $31, 0x5A5A1F1F
        beqz    $a0, 1f
        nop
        la      $31, irq_regs_loop
1:      li      $1, 0x0123ABCD
        mthi    $1
        li      $1, 0x4567EF01
        mtlo    $1
        reg_pattern_fill 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 28, 29, 30
        .globl  irq_regs_loop
irq_regs_loop:
        lui     $k1, %hi(g_irq_left)
        lw      $k1, %lo(g_irq_left)($k1)
        nop
        bgtz    $k1, irq_regs_loop
        nop
        lui     $k1, %hi(g_irq_regs)
        addiu   $k1, $k1, %lo(g_irq_regs)
        sw      $0, 0($k1)
        sw      $1, 4($k1)
        sw      $2, 8($k1)
        sw      $3, 12($k1)
        sw      $4, 16($k1)
        sw      $5, 20($k1)
        sw      $6, 24($k1)
        sw      $7, 28($k1)
        sw      $8, 32($k1)
        sw      $9, 36($k1)
        sw      $10, 40($k1)
        sw      $11, 44($k1)
        sw      $12, 48($k1)
        sw      $13, 52($k1)
        sw      $14, 56($k1)
        sw      $15, 60($k1)
        sw      $16, 64($k1)
        sw      $17, 68($k1)
        sw      $18, 72($k1)
        sw      $19, 76($k1)
        sw      $20, 80($k1)
        sw      $21, 84($k1)
        sw      $22, 88($k1)
        sw      $23, 92($k1)
        sw      $24, 96($k1)
        sw      $25, 100($k1)
        sw      $26, 104($k1)
        sw      $27, 108($k1)
        sw      $28, 112($k1)
        sw      $29, 116($k1)
        sw      $30, 120($k1)
        sw      $31, 124($k1)
        mfhi    $1
        sw      $1, 128($k1)
        mflo    $1
        sw      $1, 132($k1)
        la      $t0, s_saved
        lw      $16, 0($t0)
        lw      $17, 4($t0)
        lw      $18, 8($t0)
        lw      $19, 12($t0)
        lw      $20, 16($t0)
        lw      $21, 20($t0)
        lw      $22, 24($t0)
        lw      $23, 28($t0)
        lw      $28, 32($t0)
        lw      $29, 36($t0)
        lw      $30, 40($t0)
        lw      $31, 44($t0)
        nop                             /* the jump must see the loaded ra */
        jr      $ra
        nop
        .size   irq_regs_hold, . - irq_regs_hold

        .bss
        .align  2
s_saved:
        .space  48
