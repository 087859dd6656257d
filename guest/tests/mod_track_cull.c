/*
 * The title's polygon cull branch as the built-in widescreen plugin sees
 * it: the gameplay state words written where the title keeps them, steady
 * 3D work (RTPS sixteen times a frame) for 60 frames, then the branch
 * "bltz t4" copied to 0x8007EC9C and called for two triangles left of the
 * screen, their SXY words in s3, s4 and s5 and the screen size (512, 256)
 * in s6, with t4 negative (the title's "cull it"). Prints
 * "mod_track_cull a=R b=R": R is 1 when the branch fell through (the
 * polygon kept) and 2 when it was taken (culled). Then goes on drawing
 * frames until the run ends.
 */
#include "guest/lib/gte_asm.h"
#include "guest/lib/testlib.h"

#define SITE 0x8007EC9Cu
#define TAKEN 0x8007EBC4u /* the branch's target: pc + 4 - 55 words */

static void put(uint32_t a, uint32_t w) { *(volatile uint32_t *)a = w; }

static uint32_t sxy(int x, int y) { return ((uint32_t)(uint16_t)(int16_t)y << 16) | (uint16_t)(int16_t)x; }

/* Calls the copied branch; v1 says which way it went. */
static int run_site(uint32_t t4, uint32_t v0, uint32_t v1, uint32_t v2) {
  int r;
  __asm__ volatile(
      "move $12, %1\n\t"
      "move $19, %2\n\t"
      "move $20, %3\n\t"
      "move $21, %4\n\t"
      "lui $22, 0x0100\n\t"
      "ori $22, $22, 0x0200\n\t"
      "lui $8, 0x8007\n\t"
      "ori $8, $8, 0xEC9C\n\t"
      "jalr $8\n\t"
      "nop\n\t"
      "move %0, $3"
      : "=r"(r)
      : "r"(t4), "r"(v0), "r"(v1), "r"(v2)
      : "$3", "$8", "$12", "$19", "$20", "$21", "$22", "$31", "memory");
  return r;
}

static void frame(void) {
  guest_irq_ack(1u << GUEST_IRQ_VBLANK);
  guest_irq_wait(GUEST_IRQ_VBLANK, 4000000u);
  for (int i = 0; i < 16; i++) {
    MTC2(0x00000064u, 0);
    MTC2(1000, 1);
    COP2(0x0180001); /* RTPS */
  }
  guest_gp0(0x02000000u); /* clear */
  guest_gp0(0);
  guest_gp0((240u << 16) | 320u);
}

int main(void) {
  enable_cop2();
  CTC2(0x1000, 0);
  CTC2(0, 1);
  CTC2(0x1000, 2);
  CTC2(0, 3);
  CTC2(0x1000, 4);
  CTC2(0, 5);
  CTC2(0, 6);
  CTC2(0, 7);
  CTC2(160u << 16, 24);
  CTC2(120u << 16, 25);
  CTC2(1000, 26);
  guest_gp1(0x08000001u); /* 320 x 240, 15-bit */
  guest_gp1(0x03000000u); /* display on */
  guest_gp0(0xE1000000u);
  guest_gp0(0xE3000000u);
  guest_gp0(0xE4000000u | (239u << 10) | 319u);
  guest_gp0(0xE5000000u);
  /* Gameplay: state words A = 1, B = 0, C = 1 and the 3D screen set up. */
  put(0x800D6980u, 1);
  put(0x800C3CA0u, 0);
  put(0x800D6A10u, 1);
  put(0x800E2E08u, 0x01000200u);
  /* The branch, its delay slot and both ways out (v1 = 1 kept, 2 culled). */
  put(SITE, 0x0580FFC9u);      /* bltz t4, TAKEN */
  put(SITE + 4, 0);            /* nop */
  put(SITE + 8, 0x03E00008u);  /* jr ra */
  put(SITE + 12, 0x24030001u); /* li v1, 1 */
  put(TAKEN, 0x03E00008u);     /* jr ra */
  put(TAKEN + 4, 0x24030002u); /* li v1, 2 */
  for (int f = 0; f < 60; f++) frame();
  const int a = run_site(0x80000000u, sxy(-40, 100), sxy(-10, 110), sxy(-30, 120));
  const int b = run_site(0x80000000u, sxy(-60, 100), sxy(-70, 110), sxy(-80, 120));
  guest_puts("mod_track_cull a=");
  guest_print_dec(a);
  guest_puts(" b=");
  guest_print_dec(b);
  guest_puts("\n");
  for (;;) frame();
  return 0;
}
