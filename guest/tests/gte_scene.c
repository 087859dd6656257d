/*
 * A small 3D scene drawn the way titles draw: every frame a spinning cube
 * and a ground strip are projected by RTPT, the SXY words are stored by
 * SWC2 straight into the vertex words of polygon packets, the packets are
 * linked into an ordering table by their AVSZ3 depth, HUD rectangles go into
 * the top entry (sent last, drawn over everything), and channel 2 sends the
 * list. The camera is at a distance and screen scale that put most vertices
 * at fractional screen positions; the ground strip reaches past both edges
 * of the 4:3 screen. The program never ends: it draws the same picture once
 * per VBlank (so two runs can be compared at any frame).
 */
#include "guest/lib/gte_asm.h"
#include "guest/lib/testlib.h"

#define XY(x, y) ((uint32_t)((y) & 0xFFFF) << 16 | (uint32_t)((x) & 0xFFFF))

enum { OT_LEN = 64, POOL_WORDS = 4096, DMA_POLLS = 400000 };

static uint32_t ot[OT_LEN];
static uint32_t pool[POOL_WORDS];
static uint32_t pool_top;

/* cos and sin of k * 360 / 32 degrees, 4096 = 1.0. */
static const int16_t kCos[32] = {4096, 4017, 3784, 3406, 2896, 2276, 1567, 799, 0, -799, -1567, -2276, -2896, -3406,
                                 -3784, -4017, -4096, -4017, -3784, -3406, -2896, -2276, -1567, -799, 0, 799, 1567,
                                 2276, 2896, 3406, 3784, 4017};

static int16_t cos32(int k) { return kCos[k & 31]; }
static int16_t sin32(int k) { return kCos[(k + 24) & 31]; }

/* The cube's corners and its twelve triangles (two per face) with a colour each. */
static const int16_t kCorner[8][3] = {{-90, -90, -90}, {90, -90, -90}, {90, 90, -90}, {-90, 90, -90},
                                      {-90, -90, 90},  {90, -90, 90},  {90, 90, 90},  {-90, 90, 90}};
static const uint8_t kTri[12][3] = {{0, 1, 2}, {0, 2, 3}, {5, 4, 7}, {5, 7, 6}, {4, 0, 3}, {4, 3, 7},
                                    {1, 5, 6}, {1, 6, 2}, {4, 5, 1}, {4, 1, 0}, {3, 2, 6}, {3, 6, 7}};
static const uint32_t kFace[6] = {0x0000C0u, 0x00C000u, 0xC00000u, 0x00C0C0u, 0xC000C0u, 0xC0C000u};

/* The ground strip in world space: wider than the 4:3 view where it is
   near (x from -320 to 640 on screen), and within the GPU's 1023 columns. */
static const int16_t kGround[4][3] = {{-500, 120, 250}, {500, 120, 250}, {-500, 120, 1200}, {500, 120, 1200}};

static uint32_t *packet(uint32_t words) {
  uint32_t *p = &pool[pool_top];
  pool_top += words + 1;
  return p;
}

static void link(uint32_t *p, uint32_t words, int z) {
  if (z < 1) z = 1;
  if (z > OT_LEN - 1) z = OT_LEN - 1;
  p[0] = words << 24 | (ot[z] & 0xFFFFFFu);
  ot[z] = (ot[z] & 0xFF000000u) | guest_dma_addr(p);
}

static void load_vertex(int slot, const int16_t *v) {
  uint32_t xy = (uint32_t)(uint16_t)v[0] | (uint32_t)(uint16_t)v[1] << 16;
  uint32_t z = (uint16_t)v[2];
  if (slot == 0) { MTC2(xy, 0); MTC2(z, 1); }
  if (slot == 1) { MTC2(xy, 2); MTC2(z, 3); }
  if (slot == 2) { MTC2(xy, 4); MTC2(z, 5); }
}

/* Projects three vertices and stores SXY0-2 into the vertex words of a
   packet; returns the AVSZ3 depth for the ordering table. */
static int project_into(const int16_t *a, const int16_t *b, const int16_t *c, uint32_t *v0, uint32_t *v1,
                        uint32_t *v2) {
  load_vertex(0, a);
  load_vertex(1, b);
  load_vertex(2, c);
  COP2(0x0280030); /* RTPT */
  __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 0(%1)\n\tswc2 $14, 0(%2)" : : "r"(v0), "r"(v1), "r"(v2) : "memory");
  COP2(0x158002D); /* AVSZ3 */
  return (int)(MFC2(7) >> 5);
}

/* A flat triangle (GP0 20h) of three projected vertices, in the table by its
   depth (farther first: higher slots go out first) or in the given slot. */
static void triangle(const int16_t *a, const int16_t *b, const int16_t *c, uint32_t colour, int slot) {
  uint32_t *p = packet(4);
  p[1] = 0x20000000u | colour;
  int z = project_into(a, b, c, &p[2], &p[3], &p[4]);
  link(p, 4, slot > 0 ? slot : z + 2);
}

static void rect(int x, int y, int w, int h, uint32_t colour) {
  uint32_t *p = packet(3);
  p[1] = 0x60000000u | colour;
  p[2] = XY(x, y);
  p[3] = XY(w, h);
  link(p, 3, 1);
  /* The top entry: slot 1 goes out after every higher slot. */
}

static void camera(int angle) {
  const int k = angle & 31;
  const int16_t c = cos32(k), s = sin32(k);
  /* Rotation about y, then a tilt of about 20 degrees about x (c20 = 3849,
     s20 = 1401), in the GTE's row-major 4.12 format. */
  const int32_t m[9] = {c, 0, s, (int32_t)(1401 * s) >> 12, 3849, (int32_t)(-1401 * c) >> 12,
                        (int32_t)(-3849 * s) >> 12, 1401, (int32_t)(3849 * c) >> 12};
  CTC2((uint32_t)(uint16_t)m[0] | (uint32_t)(uint16_t)m[1] << 16, 0);
  CTC2((uint32_t)(uint16_t)m[2] | (uint32_t)(uint16_t)m[3] << 16, 1);
  CTC2((uint32_t)(uint16_t)m[4] | (uint32_t)(uint16_t)m[5] << 16, 2);
  CTC2((uint32_t)(uint16_t)m[6] | (uint32_t)(uint16_t)m[7] << 16, 3);
  CTC2((uint32_t)(uint16_t)m[8], 4);
  CTC2(0, 5);
  CTC2(40, 6);
  CTC2(620, 7);
}

static void fixed_camera(void) {
  CTC2(0x1000, 0);
  CTC2(0, 1);
  CTC2(0x1000, 2);
  CTC2(0, 3);
  CTC2(0x1000, 4);
  CTC2(0, 5);
  CTC2(0, 6);
  CTC2(0, 7);
}

static void frame(void) {
  pool_top = 0;
  guest_dma_run(6, guest_dma_addr(&ot[OT_LEN - 1]), OT_LEN, 0x11000002u, DMA_POLLS);
#ifdef GTE_SCENE_BACKDROP
  /* Linked before the clear, so it goes out right after it. */
  GTE_SCENE_BACKDROP();
#endif
  /* Clear the screen first: a fill at the far end of the table. */
  uint32_t *fill = packet(3);
  fill[1] = 0x02101010u;
  fill[2] = XY(0, 0);
  fill[3] = XY(320, 240);
  link(fill, 3, OT_LEN - 1);

  fixed_camera();
  /* The ground is the backdrop: drawn right after the clear. */
  triangle(kGround[0], kGround[1], kGround[2], 0x306030u, OT_LEN - 2);
  triangle(kGround[1], kGround[3], kGround[2], 0x204020u, OT_LEN - 2);

  camera(3);
  for (int t = 0; t < 12; t++) {
    const uint8_t *f = kTri[t];
    triangle(kCorner[f[0]], kCorner[f[1]], kCorner[f[2]], kFace[t / 2], 0);
  }

  rect(8, 8, 40, 10, 0xE0E0E0u);
  rect(272, 8, 40, 10, 0x2020E0u);
  guest_dma_run(2, guest_dma_addr(&ot[OT_LEN - 1]), 0, 0x01000401u, DMA_POLLS);
}

int main(void) {
  enable_cop2();
  guest_gp1(0x00000000u);
  guest_gp1(0x03000000u); /* display on */
  guest_gp1(0x08000001u); /* 320 x 240 */
  guest_gp1(0x04000002u); /* DMA direction: CPU to GP0 */
  uint32_t env[] = {0xE1000600u, 0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u};
  guest_gp0_words(env, 4);
  guest_dma_enable(2);
  guest_dma_enable(6);
#ifdef GTE_SCENE_SETUP
  GTE_SCENE_SETUP();
#endif

  /* Screen centre (160, 120) and a screen distance of 240: with the camera
     620 away most vertices land between pixels. */
  CTC2(160u << 16, 24);
  CTC2(120u << 16, 25);
  CTC2(240, 26);
  CTC2(0x155, 29); /* ZSF3: AVSZ3 = SZ sum / 3 */

  for (;;) {
    frame();
    guest_irq_ack(1u << GUEST_IRQ_VBLANK);
    guest_irq_wait(GUEST_IRQ_VBLANK, 4000000u);
  }
  return 0;
}
