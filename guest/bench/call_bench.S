/*
 * Guest side of the call-heavy interpreter benchmark: two million calls of
 * a five-instruction leaf from a six-instruction loop, one call in every
 * eleven instructions. main returns the folded results.
 */
        .set    noreorder
        .set    noat
        .text

        .globl  main
main:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        sw      $s1, 12($sp)
        lui     $s0, 0x001E
        ori     $s0, $s0, 0x8480        /* 2000000 */
        move    $s1, $zero
1:      jal     mix
        move    $a0, $s0
        addu    $s1, $s1, $v0
        addiu   $s0, $s0, -1
        bne     $s0, $zero, 1b
        nop
        move    $v0, $s1
        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        lw      $s1, 12($sp)
        jr      $ra
        addiu   $sp, $sp, 24

mix:
        sll     $t0, $a0, 3
        xor     $v0, $t0, $a0
        srl     $t1, $v0, 5
        jr      $ra
        addu    $v0, $v0, $t1
