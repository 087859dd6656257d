/*
 * Two textures for texture replacement: a 64x64 15-bit texture uploaded to
 * VRAM (512, 0) and a 64x64 4-bit texture at (576, 0) with its 16-colour
 * palette at (0, 480), each uploaded once through GP0 and then drawn every
 * frame as a 64x64 raw sprite on a 320x240 15-bit display: the 15-bit one at
 * (32, 64), the 4-bit one at (160, 64), over a dark fill. The uploads wait
 * for 30 frames, so that a renderer started at the first frames (the OpenGL
 * render thread) sees them.
 *
 * 15-bit texel (x, y): red x / 2, green y / 2, blue 8. 4-bit texel (x, y):
 * palette index ((x / 8) + (y / 8)) mod 16. Palette entry i: red 2i + 1,
 * green 31 - 2i, blue i.
 */
#include "guest/lib/testlib.h"

static uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

static uint16_t texel15(int x, int y) { return (uint16_t)((x >> 1) | (y >> 1) << 5 | 8 << 10); }
static uint16_t index4(int x, int y) { return (uint16_t)(((x >> 3) + (y >> 3)) & 15); }
static uint16_t palette(int i) { return (uint16_t)((2 * i + 1) | (31 - 2 * i) << 5 | i << 10); }

static void upload_begin(int x, int y, int w, int h) {
  uint32_t cmd[3] = {0xA0000000u, xy(x, y), xy(w, h)};
  guest_gp0_words(cmd, 3);
}

int main(void) {
  guest_gp1(0x00000000u);
  guest_gp1(0x06000000u | (0x260u + 320u * 8u) << 12 | 0x260u);
  guest_gp1(0x07000000u | (16u + 240u) << 10 | 16u);
  guest_gp1(0x08000001u); /* 320 wide, NTSC, 15-bit */
  guest_gp1(0x05000000u);
  uint32_t env[] = {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u, 0xE2000000u, 0xE6000000u};
  guest_gp0_words(env, 5);

  guest_gp1(0x03000000u); /* display on */
  for (int f = 0; f < 30; f++) {
    uint32_t fill[] = {0x02080808u, xy(0, 0), xy(320, 240)};
    guest_gp0_words(fill, 3);
    guest_irq_ack(1u << GUEST_IRQ_VBLANK);
    guest_irq_wait(GUEST_IRQ_VBLANK, 4000000u);
  }
  upload_begin(512, 0, 64, 64);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x += 2) guest_write32(GUEST_GPU_GP0, texel15(x, y) | (uint32_t)texel15(x + 1, y) << 16);
  upload_begin(576, 0, 16, 64);
  for (int y = 0; y < 64; y++)
    for (int w = 0; w < 16; w += 2) {
      uint32_t pair = 0;
      for (int k = 0; k < 8; k++) pair |= (uint32_t)index4(4 * w + k, y) << (4 * k);
      guest_write32(GUEST_GPU_GP0, pair);
    }
  upload_begin(0, 480, 16, 1);
  for (int i = 0; i < 16; i += 2) guest_write32(GUEST_GPU_GP0, palette(i) | (uint32_t)palette(i + 1) << 16);

  guest_puts("hd_textures ready\n");
  for (;;) {
    uint32_t frame[] = {
        0x02080808u, xy(0, 0), xy(320, 240),                           /* dark fill */
        0xE1000108u,                                                     /* page (512, 0), 15-bit */
        0x65808080u, xy(32, 64), 0u, xy(64, 64),                         /* raw sprite, uv 0 */
        0xE1000009u,                                                     /* page (576, 0), 4-bit */
        0x65808080u, xy(160, 64), (uint32_t)(480u << 6) << 16, xy(64, 64) /* CLUT (0, 480) */
    };
    guest_gp0_words(frame, sizeof frame / sizeof frame[0]);
    guest_irq_ack(1u << GUEST_IRQ_VBLANK);
    guest_irq_wait(GUEST_IRQ_VBLANK, 4000000u);
  }
}
