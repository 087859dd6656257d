/*
 * Uploads a looping ADPCM sample to sound RAM by DMA channel 4 in the order
 * a bare-metal program may use: the channel is programmed (MADR, BCR, then
 * CHCR with the start bit) while DPCR still has it disabled, and only then
 * does DPCR enable it. The transfer must wait for the enable and then run.
 * The program reads the sample back by DMA, plays it on voice 0 and stays
 * in its closing loop with the voice sounding, so the host run can check
 * that the audio was audible.
 */
#include "guest/lib/testlib.h"

#define SAMPLE_ADDR 0x2000u
#define SAMPLE_WORDS 16u
#define SPU_DMA 4
#define DPCR_SPU_ENABLE (8u << (4 * SPU_DMA))
#define CHCR_TO_SPU 0x01000201u   /* start, block mode, from RAM */
#define CHCR_FROM_SPU 0x01000200u /* start, block mode, to RAM */

/* Four ADPCM blocks of a 28-sample square wave (shift 2, filter 0): the
   first marks the loop start, the last ends the sample and repeats. */
static uint32_t s_sample[SAMPLE_WORDS];
static uint32_t s_back[SAMPLE_WORDS];

static void build_sample(void) {
  uint8_t *b = (uint8_t *)s_sample;
  for (int blk = 0; blk < 4; blk++) {
    uint8_t *p = b + 16 * blk;
    p[0] = 0x02;
    p[1] = blk == 0 ? 0x04 : blk == 3 ? 0x03 : 0x00;
    for (int i = 2; i < 16; i++) p[i] = i < 9 ? 0x44 : 0xCC;
  }
}

static void spu_transfer_setup(uint16_t mode) {
  guest_write16(GUEST_SPU_CNT, 0x8000);
  guest_write16(GUEST_SPU_XFER_CTRL, 0x0004);
  guest_write16(GUEST_SPU_XFER_ADDR, SAMPLE_ADDR / 8);
  guest_write16(GUEST_SPU_CNT, (uint16_t)(0x8000u | mode << 4));
}

static int wait_idle(int ch) {
  for (uint32_t i = 0; i < 100000; i++)
    if (!(guest_read32(GUEST_DMA_CHCR(ch)) & GUEST_DMA_CHCR_BUSY)) return 1;
  return 0;
}

int main(void) {
  build_sample();

  /* Channel first, enable last. */
  spu_transfer_setup(2);
  guest_write32(GUEST_DMA_DPCR, guest_read32(GUEST_DMA_DPCR) & ~DPCR_SPU_ENABLE);
  guest_write32(GUEST_DMA_MADR(SPU_DMA), guest_dma_addr(s_sample));
  guest_write32(GUEST_DMA_BCR(SPU_DMA), 0x00010000u | SAMPLE_WORDS);
  guest_write32(GUEST_DMA_CHCR(SPU_DMA), CHCR_TO_SPU);
  guest_delay(2000);
  check_eq("chcr_waits_for_the_enable", guest_read32(GUEST_DMA_CHCR(SPU_DMA)), CHCR_TO_SPU);
  guest_write32(GUEST_DMA_DPCR, guest_read32(GUEST_DMA_DPCR) | DPCR_SPU_ENABLE);
  check("upload_finishes_after_the_enable", wait_idle(SPU_DMA));
  check_eq("madr_after_upload", guest_read32(GUEST_DMA_MADR(SPU_DMA)),
           guest_dma_addr(s_sample) + 4 * SAMPLE_WORDS);

  /* Read the sample back (the channel is enabled now: the usual order). */
  spu_transfer_setup(3);
  check("readback_finishes", guest_dma_run(SPU_DMA, guest_dma_addr(s_back), 0x00010000u | SAMPLE_WORDS,
                                           CHCR_FROM_SPU, 100000));
  guest_check_mem("sound_ram_holds_the_sample", s_back, s_sample, sizeof s_sample);

  guest_write16(GUEST_SPU_CNT, 0x8000);
  guest_write16(GUEST_SPU_VOICE(0, 0x0), 0x3FFF); /* volume left, right */
  guest_write16(GUEST_SPU_VOICE(0, 0x2), 0x3FFF);
  guest_write16(GUEST_SPU_VOICE(0, 0x4), 0x1000); /* one sample per output sample */
  guest_write16(GUEST_SPU_VOICE(0, 0x6), SAMPLE_ADDR / 8);
  guest_write16(GUEST_SPU_VOICE(0, 0x8), 0x00FF); /* fast attack, steady sustain */
  guest_write16(GUEST_SPU_VOICE(0, 0xA), 0x1FC0);
  guest_write16(GUEST_SPU_MAIN_L, 0x3FFF);
  guest_write16(GUEST_SPU_MAIN_R, 0x3FFF);
  guest_write16(GUEST_SPU_KON_LO, 1);
  uint32_t polls = 0;
  while (!(guest_read16(GUEST_SPU_ENDX_LO) & 1) && polls < 1000000) polls++;
  check("voice_reached_the_sample_end", (guest_read16(GUEST_SPU_ENDX_LO) & 1) != 0);
  return 0;
}
