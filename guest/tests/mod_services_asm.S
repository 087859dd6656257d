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
 *   0x80010160 svc_mem_fn       stores a0 at 0x801F0060 and returns what it
 *                               loads back from there (a plugin's remapping
 *                               sends both accesses to 0x801F0064)
 *   0x80010180 svc_clamp_fn     returns 0x300, passed through
 *                               "addu v0, v0, zero" at 0x80010184, a
 *                               draw-distance clamp site of game.toml
 *   0x800101A0 svc_shard_fn     calls the native shard's function at
 *                               0x800A0000 with a0 to a3 as given and v1
 *                               0x5A5A0001, with t0, t1 and t2 cleared
 *                               first; stores t0, t1 and t2 at 0x801F00F0,
 *                               0x801F00F4 and 0x801F00F8; returns v0
 *   0x80010200 svc_hook_site    never run: the site whose pc and word the
 *                               shard hands to the instruction hooks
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

        .balign 16
        .globl svc_mem_fn
svc_mem_fn:
        lui     $t0, 0x801F
        sw      $a0, 0x60($t0)
        lw      $v0, 0x60($t0)
        jr      $ra
        nop

        .balign 32
        .globl svc_clamp_fn
svc_clamp_fn:
        addiu   $v0, $zero, 0x300
        addu    $v0, $v0, $zero
        jr      $ra
        nop

        .balign 32
        .globl svc_shard_fn
svc_shard_fn:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        move    $t0, $zero
        move    $t1, $zero
        move    $t2, $zero
        lui     $v1, 0x5A5A
        ori     $v1, $v1, 1
        lui     $t9, 0x800A
        jalr    $t9
        nop
        lui     $t3, 0x801F
        sw      $t0, 0xF0($t3)
        sw      $t1, 0xF4($t3)
        sw      $t2, 0xF8($t3)
        lw      $ra, 4($sp)
        jr      $ra
        addiu   $sp, $sp, 8

        .balign 32
        .globl svc_hook_site
svc_hook_site:
        addiu   $t2, $zero, 0x51
        jr      $ra
        nop
