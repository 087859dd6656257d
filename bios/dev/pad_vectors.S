/*
 * B(5Bh) ChangeClearPAD and the functions games reach at fixed offsets
 * from its address (they take it from the B table, GetB0Table):
 *   +7A0h  SetPadOutput(src1, blah1, src2, blah2): where the pads' output
 *          bytes would come from; this BIOS sends none, so it does nothing
 *   +884h  SetPadEnableFlag(): pads polled at VBlank (as InitCARD2(1))
 *   +894h  ClearPadEnableFlag(): pads not polled (as InitCARD2(0))
 * Games also write patches at other offsets from it (+3D8h, +4DCh, +594h,
 * +62Ch, +9C8h, +1988h); this code is in ROM, where those writes change
 * nothing, and none of them is needed here.
 */
        .set    noreorder
        .set    noat

        .section .text.pad_vectors, "ax", @progbits
        .balign 4
        .globl  bios_b0_5b
        .type   bios_b0_5b, @function
bios_b0_5b:
        la      $t0, pad_change_clear
        jr      $t0
        nop
        .size   bios_b0_5b, . - bios_b0_5b

        .org    0x7A0
pad_set_output:
        jr      $ra
        nop

        .org    0x884
pad_set_enable_flag:
        la      $t0, pad_set_enable
        jr      $t0
        li      $a0, 1

        .org    0x894
pad_clear_enable_flag:
        la      $t0, pad_set_enable
        jr      $t0
        li      $a0, 0
