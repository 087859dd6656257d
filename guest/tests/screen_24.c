/*
 * A still 24-bit picture: a 320x240 display in 24-bit colour at VRAM (0, 0)
 * whose red rises from left to right and green from top to bottom (blue
 * 128), held on screen until the host quits. Each row is 960 bytes, 480
 * halfwords, uploaded by the CPU through GP0.
 */
#include "guest/lib/testlib.h"

static uint8_t byte_at(uint32_t x, uint32_t y, uint32_t k) {
  if (k == 0) return (uint8_t)(x * 255u / 319u);
  if (k == 1) return (uint8_t)(y * 255u / 239u);
  return 128;
}

int main(void) {
  guest_gp1(0x00000000u);
  guest_gp1(0x06000000u | (0x260u + 320u * 8u) << 12 | 0x260u); /* columns from the first visible clock */
  guest_gp1(0x07000000u | (16u + 240u) << 10 | 16u);            /* lines 16..255 */
  guest_gp1(0x08000011u);                                       /* 320 wide, NTSC, 24-bit */
  guest_gp1(0x05000000u);                                       /* display origin 0, 0 */
  guest_gp0(0xA0000000u);
  guest_gp0(0u);
  guest_gp0(240u << 16 | 480u);
  for (uint32_t y = 0; y < 240; y++)
    for (uint32_t b = 0; b < 960; b += 4) {
      uint32_t w = 0;
      for (uint32_t i = 0; i < 4; i++) {
        const uint32_t at = b + i;
        w |= (uint32_t)byte_at(at / 3, y, at % 3) << (8 * i);
      }
      guest_write32(GUEST_GPU_GP0, w);
    }
  guest_gp1(0x03000000u); /* display on */
  guest_puts("screen_24 ready\n");
  for (;;) {
  }
}
