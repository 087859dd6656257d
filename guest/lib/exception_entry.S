/*
 * Entry code of the guest exception handler, reached through the jump
 * stub that guest_install_exception_handler() writes at 0x80000080.
 *
 * It saves the interrupted registers into the static guest_exception_frame
 * (layout of guest_frame in guest.h), switches to a private stack so a
 * broken $sp cannot take the handler down with it, calls
 *   uint32_t guest_exception(cause, epc, frame)
 * and resumes at the address it returns with the (possibly changed) frame
 * registers. RFE sits in the delay slot of the JR, the R3000 way of
 * popping the interrupt-enable/kernel-mode stack of SR as control leaves.
 * k0 and k1 are the only registers not restored.
 */
        .set    noreorder
        .set    noat

        .equ    FRAME_HI,       128
        .equ    FRAME_LO,       132
        .equ    FRAME_EPC,      136
        .equ    FRAME_CAUSE,    140
        .equ    FRAME_SR,       144
        .equ    FRAME_BADVADDR, 148
        .equ    FRAME_BYTES,    152
        .equ    STACK_BYTES,    2048

        .section .bss
        .align  3
        .globl  guest_exception_frame
guest_exception_frame:
        .space  FRAME_BYTES
        .align  3
guest_exception_stack:
        .space  STACK_BYTES
guest_exception_stack_top:

        .text
        .globl  guest_exception_entry
        .type   guest_exception_entry, @function
guest_exception_entry:
        lui     $k0, %hi(guest_exception_frame)
        addiu   $k0, $k0, %lo(guest_exception_frame)
        sw      $zero, 0($k0)
        sw      $1, 4($k0)
        sw      $2, 8($k0)
        sw      $3, 12($k0)
        sw      $4, 16($k0)
        sw      $5, 20($k0)
        sw      $6, 24($k0)
        sw      $7, 28($k0)
        sw      $8, 32($k0)
        sw      $9, 36($k0)
        sw      $10, 40($k0)
        sw      $11, 44($k0)
        sw      $12, 48($k0)
        sw      $13, 52($k0)
        sw      $14, 56($k0)
        sw      $15, 60($k0)
        sw      $16, 64($k0)
        sw      $17, 68($k0)
        sw      $18, 72($k0)
        sw      $19, 76($k0)
        sw      $20, 80($k0)
        sw      $21, 84($k0)
        sw      $22, 88($k0)
        sw      $23, 92($k0)
        sw      $24, 96($k0)
        sw      $25, 100($k0)
        sw      $zero, 104($k0)
        sw      $zero, 108($k0)
        sw      $28, 112($k0)
        sw      $29, 116($k0)
        sw      $30, 120($k0)
        sw      $31, 124($k0)
        mfhi    $t0
        mflo    $t1
        sw      $t0, FRAME_HI($k0)
        sw      $t1, FRAME_LO($k0)
        mfc0    $a1, $14                /* EPC */
        mfc0    $a0, $13                /* CAUSE */
        mfc0    $t2, $12                /* SR */
        mfc0    $t3, $8                 /* BadVaddr */
        sw      $a1, FRAME_EPC($k0)     /* two instructions after its MFC0 */
        sw      $a0, FRAME_CAUSE($k0)
        sw      $t2, FRAME_SR($k0)
        sw      $t3, FRAME_BADVADDR($k0)
        move    $a2, $k0
        lui     $sp, %hi(guest_exception_stack_top)
        addiu   $sp, $sp, %lo(guest_exception_stack_top)
        lui     $gp, %hi(_gp)
        addiu   $gp, $gp, %lo(_gp)
        jal     guest_exception
        addiu   $sp, $sp, -16           /* o32 argument save area */

        move    $k1, $v0
        lui     $k0, %hi(guest_exception_frame)
        addiu   $k0, $k0, %lo(guest_exception_frame)
        lw      $t0, FRAME_HI($k0)
        lw      $t1, FRAME_LO($k0)
        nop
        mthi    $t0
        mtlo    $t1
        lw      $1, 4($k0)
        lw      $2, 8($k0)
        lw      $3, 12($k0)
        lw      $4, 16($k0)
        lw      $5, 20($k0)
        lw      $6, 24($k0)
        lw      $7, 28($k0)
        lw      $8, 32($k0)
        lw      $9, 36($k0)
        lw      $10, 40($k0)
        lw      $11, 44($k0)
        lw      $12, 48($k0)
        lw      $13, 52($k0)
        lw      $14, 56($k0)
        lw      $15, 60($k0)
        lw      $16, 64($k0)
        lw      $17, 68($k0)
        lw      $18, 72($k0)
        lw      $19, 76($k0)
        lw      $20, 80($k0)
        lw      $21, 84($k0)
        lw      $22, 88($k0)
        lw      $23, 92($k0)
        lw      $24, 96($k0)
        lw      $25, 100($k0)
        lw      $28, 112($k0)
        lw      $29, 116($k0)
        lw      $30, 120($k0)
        lw      $31, 124($k0)
        jr      $k1
        rfe
        .size   guest_exception_entry, . - guest_exception_entry
