/*
 * A camera panning over a ground grid at 30 frames a second, double
 * buffered the way titles do it: each frame projects the grid's corners with
 * RTPT (the same vertex words every frame, only the camera's translation
 * moves), draws two flat triangles per cell into the back buffer (0, 0) or
 * (0, 256), waits two VBlanks and then shows that buffer. The pan goes back
 * and forth by 4 units a frame. The program never ends. Built with
 * FG_PAN_HEAVY (fg_pan_heavy.c) it adds a stretch of frames whose drawing
 * doubles each frame, more than a software rasterizer keeps up with.
 */
#include "guest/lib/gte_asm.h"
#include "guest/lib/testlib.h"

#define XY(x, y) ((uint32_t)((y) & 0xFFFF) << 16 | (uint32_t)((x) & 0xFFFF))

enum { COLS = 8, ROWS = 6, SWING = 50 };

static int16_t g_x[COLS + 1], g_z[ROWS + 1];

static void load(int slot, int16_t x, int16_t y, int16_t z) {
  const uint32_t xy = (uint32_t)(uint16_t)x | (uint32_t)(uint16_t)y << 16;
  if (slot == 0) { MTC2(xy, 0); MTC2((uint16_t)z, 1); }
  if (slot == 1) { MTC2(xy, 2); MTC2((uint16_t)z, 3); }
  if (slot == 2) { MTC2(xy, 4); MTC2((uint16_t)z, 5); }
}

/* A flat triangle (GP0 20h) of three ground corners (column, row pairs). */
static void triangle(int c0, int r0, int c1, int r1, int c2, int r2, uint32_t colour) {
  uint32_t p[4];
  load(0, g_x[c0], 100, g_z[r0]);
  load(1, g_x[c1], 100, g_z[r1]);
  load(2, g_x[c2], 100, g_z[r2]);
  COP2(0x0280030); /* RTPT */
  p[0] = 0x20000000u | colour;
  p[1] = MFC2(12);
  p[2] = MFC2(13);
  p[3] = MFC2(14);
  guest_gp0_words(p, 4);
}

static void camera(int32_t trx) {
  CTC2(0x1000, 0);
  CTC2(0, 1);
  CTC2(0x1000, 2);
  CTC2(0, 3);
  CTC2(0x1000, 4);
  CTC2((uint32_t)trx, 5);
  CTC2(0, 6);
  CTC2(0, 7);
}

static void draw(int buffer, int32_t trx) {
  const uint32_t y0 = buffer ? 256u : 0u;
  uint32_t env[3] = {0xE3000000u | y0 << 10, 0xE4000000u | (y0 + 239u) << 10 | 319u, 0xE5000000u | y0 << 11};
  guest_gp0_words(env, 3);
  uint32_t fill[3] = {0x02202020u, XY(0, y0), XY(320, 240)};
  guest_gp0_words(fill, 3);
  camera(trx);
  for (int r = 0; r < ROWS; r++)
    for (int c = 0; c < COLS; c++) {
      const uint32_t colour = ((r + c) & 1) ? 0x30A030u : 0x206020u;
      triangle(c, r, c + 1, r, c, r + 1, colour);
      triangle(c + 1, r, c + 1, r + 1, c, r + 1, colour + 0x101010u);
    }
}

#ifdef FG_PAN_HEAVY
/* A heavy stretch: from frame 150 on, full-screen semi-transparent
   rectangles over the grid, doubling each frame up to 512, for 40 frames. */
static void heavy(uint32_t f, int buffer) {
  if (f < 150 || f >= 190) return;
  const uint32_t k = f - 150 < 9 ? f - 150 : 9;
  const uint32_t y0 = buffer ? 256u : 0u;
  uint32_t rect[3] = {0x62101010u, XY(0, y0), XY(320, 240)};
  for (uint32_t i = 0; i < (1u << k); i++) guest_gp0_words(rect, 3);
}
#endif

static void vblank(void) {
  guest_irq_ack(1u << GUEST_IRQ_VBLANK);
  guest_irq_wait(GUEST_IRQ_VBLANK, 4000000u);
}

int main(void) {
  enable_cop2();
  guest_gp1(0x00000000u);
  guest_gp1(0x03000000u); /* display on */
  guest_gp1(0x08000001u); /* 320 x 240 */
  guest_gp1(0x06C60260u); /* the standard ranges: the picture starts at VRAM x 0 */
  guest_gp1(0x07040010u);
  guest_gp1(0x05000000u);
  uint32_t mode[1] = {0xE1000600u};
  guest_gp0_words(mode, 1);
  for (int c = 0; c <= COLS; c++) g_x[c] = (int16_t)(-320 + 80 * c);
  for (int r = 0; r <= ROWS; r++) g_z[r] = (int16_t)(400 + 200 * r);
  CTC2(160u << 16, 24);
  CTC2(120u << 16, 25);
  CTC2(240, 26);

  for (uint32_t f = 0;; f++) {
    const int k = (int)(f % (2 * SWING));
    const int32_t trx = 4 * (k < SWING ? k - SWING / 2 : 3 * SWING / 2 - k);
    const int buffer = (int)(f & 1);
    draw(buffer, trx);
#ifdef FG_PAN_HEAVY
    heavy(f, buffer);
#endif
    vblank();
    vblank();
    guest_gp1(0x05000000u | (buffer ? 256u : 0u) << 10); /* show what was drawn */
  }
  return 0;
}
