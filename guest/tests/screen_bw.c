/*
 * A still picture for the display colour table: a 320x240 display whose left
 * half is black and right half white, held on screen until the host quits.
 */
#include "guest/lib/testlib.h"

static uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

int main(void) {
  guest_gp1(0x00000000u);
  guest_gp1(0x06000000u | (0x260u + 320u * 8u) << 12 | 0x260u); /* columns from the first visible clock */
  guest_gp1(0x07000000u | (16u + 240u) << 10 | 16u);            /* lines 16..255 */
  guest_gp1(0x08000001u);                                       /* 320 wide, NTSC, 15-bit */
  guest_gp1(0x05000000u);                                       /* display origin 0, 0 */
  uint32_t black[] = {0x02000000u, xy(0, 0), xy(160, 240)};
  guest_gp0_words(black, 3);
  uint32_t white[] = {0x02FFFFFFu, xy(160, 0), xy(160, 240)};
  guest_gp0_words(white, 3);
  guest_gp1(0x03000000u); /* display on */
  guest_puts("screen_bw ready\n");
  for (;;) {
  }
}
