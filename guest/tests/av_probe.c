/*
 * Leaves the sound, GPU and GTE in a known state for a debugger to inspect:
 * voice 0 plays a looping tone, the display shows a 320x240 picture whose left
 * half is black and right half white with a red 8x8 square at (16, 16), and
 * the GTE holds H = 0x123 and the result of NCLIP (MAC0 = 0x100). Then it
 * runs that NCLIP again in a loop (same inputs, same result) until the host
 * quits, so the debugger's GTE command count keeps growing.
 */
#include "guest/lib/gte_asm.h"
#include "guest/lib/testlib.h"

#define TONE_ADDR 0x1000u

static const uint8_t tone_block[16] = {0x02, 0x07, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44,
                                       0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

static uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

int main(void) {
  guest_write16(GUEST_SPU_CNT, 0);
  guest_write16(GUEST_SPU_XFER_ADDR, TONE_ADDR / 8);
  for (int i = 0; i < 16; i += 2) guest_write16(GUEST_SPU_FIFO, (uint16_t)(tone_block[i] | (tone_block[i + 1] << 8)));
  guest_write16(GUEST_SPU_VOICE(0, 0x0), 0x3FFF);
  guest_write16(GUEST_SPU_VOICE(0, 0x2), 0x3FFF);
  guest_write16(GUEST_SPU_VOICE(0, 0x4), 0x1000);
  guest_write16(GUEST_SPU_VOICE(0, 0x6), TONE_ADDR / 8);
  guest_write16(GUEST_SPU_VOICE(0, 0x8), 0x00FF);
  guest_write16(GUEST_SPU_VOICE(0, 0xA), 0x1FC0);
  guest_write16(GUEST_SPU_MAIN_L, 0x3FFF);
  guest_write16(GUEST_SPU_MAIN_R, 0x3FFF);
  guest_write16(GUEST_SPU_CNT, 0x8000);
  guest_write16(GUEST_SPU_KON_LO, 1);

  guest_gp1(0x00000000u);
  guest_gp1(0x06000000u | (0x260u + 320u * 8u) << 12 | 0x260u);
  guest_gp1(0x07000000u | (16u + 240u) << 10 | 16u);
  guest_gp1(0x08000001u);
  guest_gp1(0x05000000u);
  uint32_t black[] = {0x02000000u, xy(0, 0), xy(160, 240)};
  guest_gp0_words(black, 3);
  uint32_t white[] = {0x02FFFFFFu, xy(160, 0), xy(160, 240)};
  guest_gp0_words(white, 3);
  uint32_t area[] = {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u}; /* draw area 320x240 */
  guest_gp0_words(area, 3);
  uint32_t red[] = {0x600000FFu, xy(16, 16), xy(8, 8)}; /* flat rectangle */
  guest_gp0_words(red, 3);
  guest_gp1(0x03000000u);

  enable_cop2();
  CTC2(0x123, 26);
  MTC2(0x00000000u, 12); /* SXY0 (0, 0) */
  MTC2(0x00000010u, 13); /* SXY1 (16, 0) */
  MTC2(0x00100000u, 14); /* SXY2 (0, 16) */
  COP2(0x1400006);       /* NCLIP: 16 * 16 */

  guest_puts("av_probe ready\n");
  for (;;) {
    COP2(0x1400006);
  }
}
