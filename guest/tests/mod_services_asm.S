/*
 * Functions of the mod services guest at fixed addresses, which the mod
 * fixture plugin and game.toml name: right after crt0's start code, each
 * aligned so its address does not move when other code changes.
 *   0x80010100 svc_fixed_fn     returns 0x77 (a plugin replaces it)
 *   0x80010110 svc_imm_fn       returns 5 from "addiu v0, zero, 5", an
 *                               immediate site of game.toml
 *   0x80010120 svc_resident_fn  returns 0x99 (a plugin's instruction hook
 *                               at its "jr ra", 0x80010124, makes a
 *                               resident read and answers its result)
 *   0x80010130 svc_extent_fn    returns 0 (a hook at 0x80010134 answers
 *                               the first appended LBA)
 *   0x80010140 svc_entry_fn     returns 0x40 (a plugin's entry hook takes it)
 *   0x80010150 svc_repl_fn      returns 0x50 (a plugin's replacement runs)
 */
        .set noreorder
        .section .text.start, "ax", @progbits
        .balign 256
        .globl svc_fixed_fn
svc_fixed_fn:
        jr      $ra
        addiu   $v0, $zero, 0x77

        .balign 16
        .globl svc_imm_fn
svc_imm_fn:
        addiu   $v0, $zero, 5
        jr      $ra
        nop

        .balign 16
        .globl svc_resident_fn
svc_resident_fn:
        addiu   $v0, $zero, 0x99
        jr      $ra
        nop

        .balign 16
        .globl svc_extent_fn
svc_extent_fn:
        move    $v0, $zero
        jr      $ra
        nop

        .balign 16
        .globl svc_entry_fn
svc_entry_fn:
        addiu   $v0, $zero, 0x40
        jr      $ra
        nop

        .balign 16
        .globl svc_repl_fn
svc_repl_fn:
        addiu   $v0, $zero, 0x50
        jr      $ra
        nop
