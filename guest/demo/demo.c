/*
 * The bundled demo: sets up a 320x240 NTSC display, clears it to a dark
 * blue, draws a Gouraud-shaded triangle and a row of flat boxes through the
 * GPU command ports, prints a greeting on the TTY and then cycles the
 * colours of the boxes once a second, paced by the VBlank interrupt line.
 * Uses the GPU and interrupt controller only, no BIOS calls.
 */
#include "guest/lib/testlib.h"

enum { kWidth = 320, kHeight = 240, kBoxes = 5, kFramesPerStep = 60 };

static uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (b << 16) | (g << 8) | r; }
static uint32_t xy(uint32_t x, uint32_t y) { return (y << 16) | x; }

static void display_setup(void) {
  guest_gp1(0x00000000u);                       /* reset */
  guest_gp1(0x08000001u);                       /* 320 wide, 240 lines, NTSC, 15-bit */
  guest_gp1(0x05000000u);                       /* display starts at VRAM 0,0 */
  guest_gp1(0x06000000u | (0xC60u << 12) | 0x260u);   /* horizontal range */
  guest_gp1(0x07000000u | (0x100u << 10) | 0x010u);   /* vertical range, 240 lines */
  guest_gp0(0xE1000400u);                       /* draw mode: drawing to display allowed */
  guest_gp0(0xE3000000u);                       /* drawing area top left 0,0 */
  guest_gp0(0xE4000000u | ((kHeight - 1) << 10) | (kWidth - 1));
  guest_gp0(0xE5000000u);                       /* drawing offset 0,0 */
}

static void fill(uint32_t color, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint32_t cmd[3] = {0x02000000u | color, xy(x, y), xy(w, h)};
  guest_gp0_words(cmd, 3);
}

static void draw_triangle(void) {
  const uint32_t cmd[6] = {
      0x30000000u | rgb(255, 0, 0), xy(160, 30),
      rgb(0, 255, 0), xy(60, 170),
      rgb(0, 0, 255), xy(260, 170),
  };
  guest_gp0_words(cmd, 6);
}

static void draw_boxes(uint32_t step) {
  static const uint32_t kPalette[kBoxes] = {
      0xFF2020u, 0x20FF20u, 0x2020FFu, 0x20FFFFu, 0xFFFF20u,
  };
  for (uint32_t i = 0; i < kBoxes; i++) {
    uint32_t c = kPalette[(i + step) % kBoxes];
    fill(c, 16 + i * 64, 190, 48, 30); /* fills snap to 16-pixel columns */
  }
}

int main(void) {
  display_setup();
  fill(rgb(16, 16, 64), 0, 0, kWidth, kHeight);
  draw_triangle();
  draw_boxes(0);
  guest_gp1(0x03000000u);                       /* display on */
  guest_puts("kestrova demo: triangle and boxes on a 320x240 display\n");

  guest_write32(GUEST_I_MASK, 1u << GUEST_IRQ_VBLANK);
  uint32_t frames = 0, step = 0;
  for (;;) {
    if (!guest_irq_wait(GUEST_IRQ_VBLANK, 10000000u)) continue;
    guest_irq_ack(1u << GUEST_IRQ_VBLANK);
    if (++frames % kFramesPerStep == 0) draw_boxes(++step);
  }
}
