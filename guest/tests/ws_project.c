/*
 * One vertex 100 pixels right of the screen centre, projected by RTPS sixteen
 * times in every frame for 120 frames (steady 3D work, as gameplay does),
 * and drawn as a small rectangle at its screen position each frame. Prints
 * the last screen x as "ws_project sx=N". Then a screen-edge compare, the
 * kind titles cull with: an SLTI of a value against 320 at the labelled
 * instruction ws_edge_compare; prints "ws_project edge=R pc=0x...", R its
 * result and the instruction's address, then finishes.
 */
#include "guest/lib/gte_asm.h"
#include "guest/lib/testlib.h"

extern const char ws_edge_compare[];

/* x < 320, by the SLTI at ws_edge_compare. */
static int edge_compare(int x) {
  int r;
  __asm__ volatile(
      ".globl ws_edge_compare\n"
      "ws_edge_compare:\n\t"
      "slti %0, %1, 320"
      : "=r"(r)
      : "r"(x));
  return r;
}

int main(void) {
  enable_cop2();
  /* Identity rotation, no translation, centre (160, 120), H = 1000. */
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
  int sx = 0;
  for (int frame = 0; frame < 120; frame++) {
    guest_irq_ack(1u << GUEST_IRQ_VBLANK);
    guest_irq_wait(GUEST_IRQ_VBLANK, 4000000u);
    for (int i = 0; i < 16; i++) {
      MTC2(0x00000064u, 0); /* (100, 0, 1000) */
      MTC2(1000, 1);
      COP2(0x0180001); /* RTPS */
      sx = (int)(int16_t)(MFC2(14) & 0xFFFF);
    }
    guest_gp0(0x02000000u); /* clear */
    guest_gp0(0);
    guest_gp0((240u << 16) | 320u);
    guest_gp0(0x60FFFFFFu); /* a white marker at the vertex */
    guest_gp0((uint32_t)(116 << 16) | (uint32_t)(sx - 2));
    guest_gp0((8u << 16) | 4u);
  }
  char text[24] = "ws_project sx=";
  int n = 14, v = sx < 0 ? -sx : sx;
  char digits[8];
  int k = 0;
  do {
    digits[k++] = (char)('0' + v % 10);
    v /= 10;
  } while (v && k < 8);
  if (sx < 0) text[n++] = '-';
  while (k) text[n++] = digits[--k];
  text[n++] = '\n';
  text[n] = 0;
  guest_puts(text);
  volatile int edge_x = 350;
  const int edge = edge_compare(edge_x);
  guest_puts("ws_project edge=");
  guest_print_dec(edge);
  guest_puts(" pc=");
  guest_print_hex((uint32_t)(uintptr_t)ws_edge_compare);
  guest_puts("\n");
  guest_done();
  return 0;
}
