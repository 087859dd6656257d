/*
 * Guest side of the render-pass tests: a drawing routine that a host pass
 * runs again. draw_scene draws a flat triangle at the position kept in RAM
 * (POS), counts its runs in RAM (COUNT), writes the scratchpad and programs
 * root counter 1 on every run, as a game's per-frame drawing routine moves
 * state. Three spans call into the program the way a pass re-runs it:
 *   draw span   calls draw_scene;
 *   SPU span    reads SPUSTAT;
 *   loop span   never reaches its end.
 * main publishes the span bounds in TABLE, sets up the drawing area, draws
 * once itself, then prints DONE and waits.
 */
#include "guest/lib/testlib.h"

#define TABLE 0x80100000u  /* draw start, end, SPU start, end, loop start, end */
#define POS 0x80100040u    /* x, y of the triangle (16 bits each) */
#define COUNT 0x80100044u  /* runs of draw_scene */
#define SCRATCH 0x1F800010u

void draw_scene(void);
extern char span_draw_start[], span_draw_end[], span_spu_start[], span_spu_end[], span_loop_start[],
    span_loop_end[];

__asm__(
    "  .set push\n"
    "  .set noreorder\n"
    "  .text\n"
    "  .globl span_draw_start\n"
    "  .globl span_draw_end\n"
    "span_draw_start:\n"
    "  jal draw_scene\n"
    "  nop\n"
    "span_draw_end:\n"
    "  nop\n"
    "  .globl span_spu_start\n"
    "  .globl span_spu_end\n"
    "span_spu_start:\n"
    "  lui $t0, 0xBF80\n"
    "  lhu $t1, 0x1DAE($t0)\n"
    "  nop\n"
    "  addiu $t1, $t1, 1\n"
    "span_spu_end:\n"
    "  nop\n"
    "  .globl span_loop_start\n"
    "  .globl span_loop_end\n"
    "span_loop_start:\n"
    "  addiu $t2, $t2, 1\n"
    "  j span_loop_start\n"
    "  nop\n"
    "span_loop_end:\n"
    "  nop\n"
    "  .set pop\n");

static uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

void __attribute__((noinline)) draw_scene(void) {
  uint32_t pos = guest_read32(POS);
  int x = (int)(pos & 0xFFFF), y = (int)(pos >> 16);
  guest_write32(GUEST_GPU_GP0, 0x2000F800u); /* flat triangle, green */
  guest_write32(GUEST_GPU_GP0, xy(x, y));
  guest_write32(GUEST_GPU_GP0, xy(x + 32, y));
  guest_write32(GUEST_GPU_GP0, xy(x, y + 32));
  guest_write32(COUNT, guest_read32(COUNT) + 1);
  guest_write32(SCRATCH, guest_read32(SCRATCH) + 0x10001u);
  guest_write32(GUEST_TIMER_BASE + 0x18, 0x1234); /* counter 1 target */
  guest_write32(GUEST_TIMER_BASE + 0x14, 0x0008); /* counter 1 mode: reset at target */
}

int main(void) {
  guest_gp1(0x00000000u);
  uint32_t env[] = {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u};
  guest_gp0_words(env, 3);
  guest_write32(POS, xy(100, 50));
  guest_write32(COUNT, 0);
  guest_write32(SCRATCH, 0);
  draw_scene();
  volatile uint32_t *t = (volatile uint32_t *)TABLE;
  t[0] = (uint32_t)span_draw_start;
  t[1] = (uint32_t)span_draw_end;
  t[2] = (uint32_t)span_spu_start;
  t[3] = (uint32_t)span_spu_end;
  t[4] = (uint32_t)span_loop_start;
  t[5] = (uint32_t)span_loop_end;
  guest_puts("DONE\n");
  for (;;) {
  }
  return 0;
}
