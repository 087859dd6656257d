/*
 * Guest program for the function-entry trace: a loop of nested calls, a
 * tail call and a recursion, forever. The entry addresses of its functions
 * are published in the scratchpad for the host test:
 *   0x1F800000 outer, +4 inner, +8 tailer, +12 leaf, +16 fact, +20 loop
 *   0x1F800020 request word: non-zero makes the next round call physical
 *              address 0 (a "jr ra" placed there) once
 *   0x1F800024 round counter
 * outer(0x11, 0x22, 0x33, 0x44) calls inner twice and returns 0x33;
 * tailer(7) calls leaf and then jumps to it with its frame torn down;
 * fact(5) recurses to fact(1) and returns 120.
 */
        .set    noreorder
        .set    noat
        .text

        .globl  main
main:
        lui     $t0, 0x1F80
        la      $t1, outer
        sw      $t1, 0($t0)
        la      $t1, inner
        sw      $t1, 4($t0)
        la      $t1, tailer
        sw      $t1, 8($t0)
        la      $t1, leaf
        sw      $t1, 12($t0)
        la      $t1, fact
        sw      $t1, 16($t0)
        la      $t1, loop
        sw      $t1, 20($t0)
        sw      $zero, 0x20($t0)
        sw      $zero, 0x24($t0)
loop:
        li      $a0, 0x11
        li      $a1, 0x22
        li      $a2, 0x33
        jal     outer
        li      $a3, 0x44
        jal     tailer
        li      $a0, 7
        jal     fact
        li      $a0, 5
        lui     $t0, 0x1F80
        lw      $t1, 0x20($t0)
        nop
        beq     $t1, $zero, 1f
        nop
        sw      $zero, 0x20($t0)
        lui     $t2, 0x8000
        lui     $t3, 0x03E0
        ori     $t3, $t3, 0x0008
        sw      $t3, 0($t2)             /* jr ra */
        sw      $zero, 4($t2)           /* nop */
        jalr    $t2
        nop
1:      lw      $t1, 0x24($t0)
        nop
        addiu   $t1, $t1, 1
        b       loop
        sw      $t1, 0x24($t0)

outer:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        move    $s0, $a0
        jal     inner
        addiu   $a0, $a0, 1
        jal     inner
        move    $a0, $s0
        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24

inner:
        jr      $ra
        addu    $v0, $a0, $a1

tailer:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     leaf
        nop
        lw      $ra, 20($sp)
        nop
        j       leaf
        addiu   $sp, $sp, 24

leaf:
        jr      $ra
        addiu   $v0, $a0, 100

fact:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        move    $s0, $a0
        slti    $t0, $a0, 2
        bne     $t0, $zero, 2f
        li      $v0, 1
        jal     fact
        addiu   $a0, $a0, -1
        mult    $s0, $v0
        mflo    $v0
2:      lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24
