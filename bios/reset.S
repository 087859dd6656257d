/*
 * Reset entry and ROM header.
 *
 * The CPU starts at 0xBFC00000 with the exception vectors in ROM (SR.BEV).
 * The reset code sets the memory control and cache control registers,
 * copies the kernel part (the A0 table, the kernel code and all initialised
 * data) from its load image in ROM to 0x200.. in RAM, clears .bss and enters
 * bios_boot on the boot stack. A general exception before the kernel
 * installed its vector lands at 0xBFC00180 and stops there.
 */
        .set    noreorder
        .set    noat

        .section .reset, "ax"
        .globl  _reset
        .type   _reset, @function
_reset:
        lui     $t0, 0x0040             /* BEV on, interrupts off */
        mtc0    $t0, $12
        nop
        mtc0    $zero, $13
        /* Memory control: expansion 1 and 2 bases, bus delays, RAM size. */
        lui     $t0, 0xBF80
        lui     $t1, 0x1F00
        sw      $t1, 0x1000($t0)
        lui     $t1, 0x1F80
        ori     $t1, $t1, 0x2000
        sw      $t1, 0x1004($t0)
        li      $t1, 0x0B88
        sw      $t1, 0x1060($t0)
        /* Delay/size of expansion 1, expansion 3, the ROM, the SPU, the
           CD-ROM and expansion 2, and the common delay, as a console's
           BIOS leaves them. */
        li      $t1, 0x0013243F
        sw      $t1, 0x1008($t0)
        sw      $t1, 0x1010($t0)
        li      $t1, 0x00003022
        sw      $t1, 0x100C($t0)
        li      $t1, 0x200931E1
        sw      $t1, 0x1014($t0)
        li      $t1, 0x00020843
        sw      $t1, 0x1018($t0)
        li      $t1, 0x00070777
        sw      $t1, 0x101C($t0)
        li      $t1, 0x00031125
        sw      $t1, 0x1020($t0)
        /* Cache control: scratchpad and data cache on, 4-word instruction
           refills, instruction cache on. */
        lui     $t0, 0xFFFE
        li      $t1, 0x0001E988
        sw      $t1, 0x0130($t0)
        /* Copy the kernel part from ROM to RAM. */
        la      $t0, __kernel_load
        la      $t1, __kernel_start
        la      $t2, __kernel_end
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        addiu   $t1, $t1, 4
        sltu    $at, $t1, $t2
        bnez    $at, 1b
        sw      $t3, -4($t1)
        /* Clear .bss. */
        la      $t1, __bss_start
        la      $t2, __bss_end
2:      sltu    $at, $t1, $t2
        beqz    $at, 3f
        nop
        sw      $zero, 0($t1)
        b       2b
        addiu   $t1, $t1, 4
3:      li      $sp, 0x801FFF00
        move    $fp, $sp
        move    $gp, $zero
        la      $t0, bios_boot
        jr      $t0
        nop
        .size   _reset, . - _reset

        .section .romheader, "a"
        .word   0x20261231              /* kernel date (BCD) */
        .word   0x00000003              /* console type */
        .asciz  "Kestrova replacement BIOS"
        .asciz  "OPENBIOS kernel 1.0"
        .balign 4

/* Early exception vector (SR.BEV set): nothing can handle it yet. */
        .section .romvec, "ax"
        .globl  bios_rom_exception
        .type   bios_rom_exception, @function
bios_rom_exception:
        b       bios_rom_exception
        nop
        .size   bios_rom_exception, . - bios_rom_exception
