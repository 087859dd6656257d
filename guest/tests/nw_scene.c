/*
 * The 3D scene of gte_scene.c with a full-screen textured backdrop quad
 * drawn first every frame: a 16 x 16 magenta texture at VRAM (640, 256)
 * stretched over the whole 320 x 240 screen, under the ground strip, the
 * cube and the HUD boxes.
 */
#include "guest/lib/testlib.h"

static void nw_scene_setup(void);
static void nw_scene_backdrop(void);
#define GTE_SCENE_SETUP nw_scene_setup
#define GTE_SCENE_BACKDROP nw_scene_backdrop
#include "gte_scene.c"

enum { TEX_X = 640, TEX_Y = 256, TEX_W = 16, TEX_H = 16 };

static void nw_scene_setup(void) {
  /* GP0 A0h: the texture's pixels, two per word (15-bit 0x7C1F, magenta). */
  static uint32_t upload[3 + TEX_W * TEX_H / 2];
  upload[0] = 0xA0000000u;
  upload[1] = XY(TEX_X, TEX_Y);
  upload[2] = XY(TEX_W, TEX_H);
  for (int i = 0; i < TEX_W * TEX_H / 2; i++) upload[3 + i] = 0x7C1F7C1Fu;
  guest_gp0_words(upload, 3 + TEX_W * TEX_H / 2);
}

static void nw_scene_backdrop(void) {
  /* GP0 2Dh: a raw-textured four-point polygon, texture page (640, 256)
     at 15 bits, the texture's 16 x 16 texels over the whole screen. */
  const uint32_t tpage = (TEX_X / 64) | 1u << 4 | 2u << 7;
  uint32_t *p = packet(9);
  p[1] = 0x2D808080u;
  p[2] = XY(0, 0);
  p[3] = 0x00000000u; /* uv (0, 0), no CLUT */
  p[4] = XY(320, 0);
  p[5] = tpage << 16 | (TEX_W - 1);
  p[6] = XY(0, 240);
  p[7] = (uint32_t)(TEX_H - 1) << 8;
  p[8] = XY(320, 240);
  p[9] = (uint32_t)(TEX_H - 1) << 8 | (TEX_W - 1);
  link(p, 9, OT_LEN - 1);
}
