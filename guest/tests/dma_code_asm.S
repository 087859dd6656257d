/*
 * Routines for the DMA-over-code test program (dma_code.c): each stores to
 * D6_CHCR and so starts the ordering-table clear (DMA channel 6) over its
 * own code. Channel 6 writes 0x00FFFFFF (the end marker, a reserved
 * instruction) at the table's lowest word. Each returns 9 in v0 when the
 * instruction after the store ran as written.
 */
        .set    noreorder
        .set    noat
        .text

/* t3 = I/O base, t1 = the table's address (MADR), t2 = one word (BCR),
   t0 = the start value for D6_CHCR, v0 = 0. */
        .macro  dmac_setup at
        lui     $t3, 0x1F80
        la      $t1, \at
        li      $t2, 1
        li      $t0, 0x11000002
        move    $v0, $zero
        .endm

/* uint32_t dmac_own_word(void): the table is the CHCR store's own word. */
        .balign 16
        .globl  dmac_own_word
dmac_own_word:
        dmac_setup dmac_own_word_at
        sw      $t1, 0x10E0($t3)        /* MADR */
        sw      $t2, 0x10E4($t3)        /* BCR */
        .globl  dmac_own_word_at
dmac_own_word_at:
        sw      $t0, 0x10E8($t3)        /* CHCR: start */
        li      $v0, 9
        jr      $ra
        nop

/* uint32_t dmac_next_word(void): the table is the word after the store. */
        .balign 16
        .globl  dmac_next_word
dmac_next_word:
        dmac_setup dmac_next_word_at
        sw      $t1, 0x10E0($t3)
        sw      $t2, 0x10E4($t3)
        sw      $t0, 0x10E8($t3)
        .globl  dmac_next_word_at
dmac_next_word_at:
        li      $v0, 9
        jr      $ra
        nop

/* uint32_t dmac_next_line(void): the CHCR store is the last word of a
   cache line and the table is the first word of the next line. */
        .balign 16
        .globl  dmac_next_line
dmac_next_line:
        dmac_setup dmac_next_line_at
        .balign 16
        nop
        sw      $t1, 0x10E0($t3)
        sw      $t2, 0x10E4($t3)
        sw      $t0, 0x10E8($t3)
        .globl  dmac_next_line_at
dmac_next_line_at:
        li      $v0, 9
        jr      $ra
        nop
