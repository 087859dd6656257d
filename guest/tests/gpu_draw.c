/*
 * GPU through its registers, as a game drives it without DMA: GP1 set-up,
 * GP0 packets written word by word, and the results read back with a
 * VRAM-to-CPU transfer through GPUREAD. Expected pixels are worked out by
 * hand: fill colour conversion, the excluded bottom-right edge of a
 * triangle, a Gouraud midpoint, a CLUT lookup with a transparent texel, a
 * semi-transparent sum, a protected mask pixel and a line's far end point.
 */
#include "guest/lib/testlib.h"

static uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

/* Reads one VRAM pixel through GP0(C0h) and GPUREAD. */
static uint32_t read_pixel(int x, int y) {
  uint32_t cmd[3] = {0xC0000000u, xy(x, y), xy(1, 1)};
  guest_gp0_words(cmd, 3);
  for (int i = 0; i < 1000 && !(guest_gpu_stat() & GUEST_GPUSTAT_READY_VRAM_SEND); i++) {
  }
  return guest_read32(GUEST_GPU_GP0) & 0xFFFF;
}

static void upload(int x, int y, int w, int h, const uint16_t *px) {
  uint32_t cmd[3] = {0xA0000000u, xy(x, y), xy(w, h)};
  guest_gp0_words(cmd, 3);
  int n = w * h;
  for (int i = 0; i < n; i += 2) guest_write32(GUEST_GPU_GP0, px[i] | (uint32_t)(i + 1 < n ? px[i + 1] : 0) << 16);
}

int main(void) {
  guest_gp1(0x00000000u);
  /* Bit 31 flips with every scanline, so it depends on when the program got here. */
  check_eq("gpustat_after_reset", guest_gpu_stat() & 0x7FFFFFFFu, 0x14802000u);
  guest_gp1(0x03000000u);
  guest_gp1(0x08000001u);
  check_eq("gpustat_display_on_320", guest_gpu_stat() & 0x00FF0000u, 1u << 17);

  uint32_t env[] = {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u};
  guest_gp0_words(env, 3);

  uint32_t fill[] = {0x02F80800u | 0x10u, xy(0, 0), xy(64, 64)};
  guest_gp0_words(fill, 3);
  check_eq("fill_colour", read_pixel(63, 63), 0x02u | 0x01u << 5 | 0x1Fu << 10);

  uint32_t tri[] = {0x200000F8u, xy(0, 0), xy(8, 0), xy(0, 8)};
  guest_gp0_words(tri, 4);
  check_eq("triangle_inside", read_pixel(6, 1), 0x1F);
  check_eq("triangle_edge_excluded", read_pixel(7, 1), 0x02u | 0x01u << 5 | 0x1Fu << 10);

  uint32_t gouraud[] = {0x30000000u, xy(100, 0), 0x0000A0u, xy(116, 0), 0x000000u, xy(100, 16)};
  guest_gp0_words(gouraud, 6);
  check_eq("gouraud_step", read_pixel(104, 0), 40 >> 3);

  static const uint16_t clut[4] = {0x0000, 0x001F, 0x03E0, 0x7C00};
  static const uint16_t texel = 0x3210;
  upload(0, 256, 4, 1, clut);
  upload(64, 0, 1, 1, &texel);
  uint32_t rect[] = {0xE1000001u, 0x65000000u, xy(10, 20), (256u << 6) << 16, xy(4, 1)};
  guest_gp0_words(rect, 5);
  check_eq("clut_transparent_texel", read_pixel(10, 20), 0x02u | 0x01u << 5 | 0x1Fu << 10);
  check_eq("clut_index_2", read_pixel(12, 20), 0x03E0);

  uint32_t semi[] = {0xE1000020u, 0x6A000808u, xy(13, 20)};
  guest_gp0_words(semi, 3);
  check_eq("semi_add", read_pixel(13, 20), 0x7C00u | 1u | 1u << 5);

  uint32_t mask[] = {0xE6000001u, 0x68F80000u, xy(300, 0), 0xE6000002u, 0x680000F8u, xy(300, 0), 0xE6000000u};
  guest_gp0_words(mask, 7);
  check_eq("mask_protects", read_pixel(300, 0), 0xFC00u);

  uint32_t line[] = {0x4000F800u, xy(400, 0), xy(405, 3)};
  guest_gp0_words(line, 3);
  check_eq("line_end_included", read_pixel(405, 3), 0x1Fu << 5);

  guest_gp1(0x10000007u);
  check_eq("gpu_version", guest_read32(GUEST_GPU_GP0), 2);
  return 0;
}
