/*
 * GPU fed by DMA, as games drive it: an ordering table cleared by channel 6,
 * packets linked into it and sent by channel 2 in linked-list mode, texture
 * and CLUT uploads as channel 2 block transfers, results read back through
 * GP0(C0h) and GPUREAD and, for the large scene, by a channel 2 block
 * transfer into RAM.
 *
 * Expected pixels are worked out by hand from the drawing rules: polygons
 * leave out their bottom and right edges, the 4x4 dither matrix
 *   -4 +0 -3 +1 / +2 -2 +3 -1 / -3 +1 -4 +0 / +3 -1 +2 -2
 * is added to 8-bit channels before they are cut to 5 bits (on shaded or
 * modulated polygons and on all lines, never on rectangles), texel 0000h is transparent, modulation is
 * texel * colour / 128, a texture window maps u to (u & ~(mask*8)) |
 * ((offset & mask) * 8), and only texels with bit 15 set blend.
 *
 * The large scene has no hand-worked pixels: its checksum was taken after
 * looking at the picture (and taken again when shaded lines came to step
 * their colours in fixed point as a console does: 14 pixels of its shaded
 * polylines, one 5-bit step in a channel), and the same list sent by the CPU
 * through GP0 must give the same checksum. At the end the display shows a 24-bit picture the
 * host checks.
 */
#include "guest/lib/testlib.h"

#define XY(x, y) ((uint32_t)((y) & 0xFFFF) << 16 | (uint32_t)((x) & 0xFFFF))

enum { OT_LEN = 16, POOL_WORDS = 8192, DMA_POLLS = 200000 };

static uint32_t ot[OT_LEN];
static uint32_t pool[POOL_WORDS];
static uint32_t pool_top;
static uint32_t *tail;
static int dma_ok = 1;

static uint16_t rgb15(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

/* Background every batch starts from: fill colour 20h/40h/80h. */
#define BG_FILL 0x02804020u
static const uint16_t BG = 4 | 8 << 5 | 16 << 10;

/* ---- ordering table and packet lists ---------------------------------- */

/* Clears the table with channel 6 (each entry links to the one below it,
   entry 0 ends the list) and starts a new packet pool. */
static void ot_begin(void) {
  pool_top = 0;
  if (!guest_dma_run(6, guest_dma_addr(&ot[OT_LEN - 1]), OT_LEN, 0x11000002u, DMA_POLLS)) dma_ok = 0;
  tail = &ot[0];
}

static uint32_t *new_node(const uint32_t *w, uint32_t n) {
  uint32_t *p = &pool[pool_top];
  pool_top += n + 1;
  for (uint32_t i = 0; i < n; i++) p[1 + i] = w[i];
  return p;
}

/* Appends a packet after everything queued so far: such packets go out
   in call order, after the whole table. */
static void seq(const uint32_t *w, uint32_t n) {
  uint32_t *p = new_node(w, n);
  p[0] = n << 24 | 0xFFFFFFu;
  *tail = (*tail & 0xFF000000u) | guest_dma_addr(p);
  tail = p;
}

/* Links a packet into table slot z (1 and up; slot 0 carries the appended
   packets). Higher slots go first; in one slot the packet added last does. */
static void ot_add(int z, const uint32_t *w, uint32_t n) {
  uint32_t *p = new_node(w, n);
  p[0] = n << 24 | (ot[z] & 0xFFFFFFu);
  ot[z] = (ot[z] & 0xFF000000u) | guest_dma_addr(p);
}

#define SEQ(...) do { const uint32_t w_[] = {__VA_ARGS__}; seq(w_, sizeof w_ / 4); } while (0)
#define OT(z, ...) do { const uint32_t w_[] = {__VA_ARGS__}; ot_add(z, w_, sizeof w_ / 4); } while (0)

/* The same list written to GP0 by the CPU, waiting for the command-ready
   bit once per node (every node here starts with a command word). */
static void ot_send_by_cpu(void) {
  uint32_t a = guest_dma_addr(&ot[OT_LEN - 1]);
  for (int nodes = 0; a != 0xFFFFFFu && nodes < 4096; nodes++) {
    const uint32_t *p = (const uint32_t *)(0x80000000u | a);
    guest_gp0_words(p + 1, p[0] >> 24);
    a = p[0] & 0xFFFFFFu;
  }
}

static void ot_send(void) {
  guest_gp1(0x04000002u);
  if (!guest_dma_run(2, guest_dma_addr(&ot[OT_LEN - 1]), 0, 0x01000401u, DMA_POLLS)) dma_ok = 0;
}

/* ---- VRAM transfers ---------------------------------------------------- */

static uint32_t block_bcr(uint32_t words) { return words % 16 == 0 ? (words / 16) << 16 | 16 : 1u << 16 | words; }

static uint32_t xfer[1024];

/* CPU-to-VRAM: the command through GP0, the pixels by a block transfer. */
static void upload(int x, int y, int w, int h, const uint16_t *px) {
  uint32_t n = (uint32_t)(w * h), words = (n + 1) / 2;
  for (uint32_t i = 0; i < words; i++)
    xfer[i] = px[2 * i] | (2 * i + 1 < n ? (uint32_t)px[2 * i + 1] << 16 : 0);
  guest_gp0(0xA0000000u);
  guest_write32(GUEST_GPU_GP0, XY(x, y));
  guest_write32(GUEST_GPU_GP0, XY(w, h));
  guest_gp1(0x04000002u);
  if (!guest_dma_run(2, guest_dma_addr(xfer), block_bcr(words), 0x01000201u, DMA_POLLS)) dma_ok = 0;
}

static void read_cmd(int x, int y, int w, int h) {
  guest_gp0(0xC0000000u);
  guest_write32(GUEST_GPU_GP0, XY(x, y));
  guest_write32(GUEST_GPU_GP0, XY(w, h));
  for (int i = 0; i < 1000 && !(guest_gpu_stat() & GUEST_GPUSTAT_READY_VRAM_SEND); i++) {
  }
}

/* VRAM-to-CPU through GPUREAD, two pixels a word. */
static void read_rect(int x, int y, int w, int h, uint16_t *out) {
  uint32_t n = (uint32_t)(w * h);
  read_cmd(x, y, w, h);
  for (uint32_t i = 0; i < n; i += 2) {
    uint32_t v = guest_read32(GUEST_GPU_GP0);
    out[i] = (uint16_t)v;
    if (i + 1 < n) out[i + 1] = (uint16_t)(v >> 16);
  }
}

/* VRAM-to-CPU by a channel 2 block transfer into RAM. */
static void read_rect_dma(int x, int y, int w, int h, uint32_t *out) {
  uint32_t words = (uint32_t)(w * h + 1) / 2;
  read_cmd(x, y, w, h);
  guest_gp1(0x04000003u);
  if (!guest_dma_run(2, guest_dma_addr(out), block_bcr(words), 0x01000200u, DMA_POLLS)) dma_ok = 0;
  guest_gp1(0x04000002u);
}

static uint16_t got[1024];
static uint16_t want[1024];

/* Reads a rectangle and compares it with want[], naming the first
   differing pixel. */
static int check_rect(const char *name, int x, int y, int w, int h) {
  read_rect(x, y, w, h, got);
  for (int i = 0; i < w * h; i++) {
    if (got[i] != want[i]) {
      guest_fail_begin(name);
      guest_puts(" x=");
      guest_print_dec(x + i % w);
      guest_puts(" y=");
      guest_print_dec(y + i / w);
      guest_puts(" got=");
      guest_print_hex(got[i]);
      guest_puts(" want=");
      guest_print_hex(want[i]);
      guest_putc('\n');
      return 0;
    }
  }
  guest_pass(name);
  return 1;
}

static uint16_t pixel(int x, int y) {
  uint16_t p;
  read_rect(x, y, 1, 1, &p);
  return p;
}

static void want_fill(int n, uint16_t v) {
  for (int i = 0; i < n; i++) want[i] = v;
}

/* ---- textures ----------------------------------------------------------- */

static const uint16_t clut4[16] = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x8010, 0x0210, 0x4000,
                                   0x0001, 0x0020, 0x0400, 0x1234, 0x2345, 0x3456, 0x4567, 0x5678};
static uint16_t clut8[256];
static uint16_t tex4[4 * 16];
static const uint16_t tex8[4] = {0x0100, 0x807F, 0xFFFE, 0x2010};  /* indices 00 01 7F 80 FE FF 10 20 */
static const uint8_t tex8_index[8] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, 0x10, 0x20};
static uint16_t tex15[16];

#define CLUT4_ATTR ((uint32_t)(480u << 6) << 16)  /* CLUT at (0,480) */
#define CLUT8_ATTR ((uint32_t)(481u << 6) << 16)  /* CLUT at (0,481) */
#define PAGE4 0x00Au                              /* x 640, 4-bit */
#define PAGE8 0x08Bu                              /* x 704, 8-bit */
#define PAGE15 0x10Cu                             /* x 768, 15-bit */

static void make_textures(void) {
  for (int i = 0; i < 256; i++) clut8[i] = (uint16_t)(i << 5 | 3);
  /* 4-bit indices (u + v) & 15, four texels a halfword, low nibble first. */
  for (int v = 0; v < 16; v++)
    for (int k = 0; k < 4; k++) {
      uint16_t h = 0;
      for (int j = 0; j < 4; j++) h |= (uint16_t)(((4 * k + j + v) & 15) << (4 * j));
      tex4[v * 4 + k] = h;
    }
  for (int u = 0; u < 16; u++) tex15[u] = (uint16_t)((u + 1) | (15 - u) << 5 | (u & 1 ? 0x8000 : 0));
  upload(0, 480, 16, 1, clut4);
  upload(0, 481, 256, 1, clut8);
  upload(640, 0, 4, 16, tex4);
  upload(704, 0, 4, 1, tex8);
  upload(768, 0, 16, 1, tex15);
}

/* ---- the batches -------------------------------------------------------- */

static void test_ordering_table_clear(void) {
  ot_begin();
  int ok = dma_ok && ot[0] == 0x00FFFFFFu;
  for (int i = 1; i < OT_LEN; i++) ok &= ot[i] == guest_dma_addr(&ot[i - 1]);
  check("otc_links_entries_downwards", ok);
}

/* Where the address registers stand after each kind of transfer, and the
   completion interrupt of a list. */
static void test_dma_registers(void) {
  check_eq("otc_madr_unchanged", guest_read32(GUEST_DMA_MADR(6)), guest_dma_addr(&ot[OT_LEN - 1]));
  upload(0, 482, 4, 1, clut4);
  check_eq("block_madr_at_end", guest_read32(GUEST_DMA_MADR(2)), guest_dma_addr(xfer) + 8);
  guest_write32(GUEST_DMA_DICR, 1u << 23 | 1u << 18);
  guest_irq_ack(1u << GUEST_IRQ_DMA);
  ot_begin();
  SEQ(0xE1000000u);
  ot_send();
  check_eq("list_madr_end_marker", guest_read32(GUEST_DMA_MADR(2)), 0x00FFFFFFu);
  check_eq("list_dicr_flag", guest_read32(GUEST_DMA_DICR) & 0xFF000000u, 0x84000000u);
  check("list_irq_raised", (guest_read32(GUEST_I_STAT) >> GUEST_IRQ_DMA) & 1);
  guest_write32(GUEST_DMA_DICR, 1u << 26);
  guest_irq_ack(1u << GUEST_IRQ_DMA);
  check_eq("dicr_flag_acknowledged", guest_read32(GUEST_DMA_DICR), 0);
}

static void test_uploads(void) {
  read_rect(0, 481, 256, 1, got);
  guest_check_mem("block_dma_upload_clut8", got, clut8, sizeof clut8);
}

static void test_polygons_lines_rects(void) {
  ot_begin();
  SEQ(0xE1000000u, 0xE2000000u, 0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u, 0xE6000000u);
  SEQ(BG_FILL, XY(0, 0), XY(256, 64));
  /* Flat triangle: pixel (x, y) is drawn when x + y < 8. */
  SEQ(0x200000FFu, XY(0, 0), XY(8, 0), XY(0, 8));
  /* Semi-transparent flat quad, mode 1 (add), split on its diagonal. */
  SEQ(0xE1000020u, 0x2A000040u, XY(16, 0), XY(24, 0), XY(16, 8), XY(24, 8));
  /* Gouraud quad of one colour (80h, 82h, 7Dh) with dither, then without;
     flat quad and flat rectangle of the same colour with dither on. */
  SEQ(0xE1000200u, 0x387D8280u, XY(32, 0), 0x7D8280u, XY(36, 0), 0x7D8280u, XY(32, 4), 0x7D8280u, XY(36, 4));
  SEQ(0xE1000000u, 0x387D8280u, XY(40, 0), 0x7D8280u, XY(44, 0), 0x7D8280u, XY(40, 4), 0x7D8280u, XY(44, 4));
  SEQ(0xE1000200u, 0x287D8280u, XY(44, 0), XY(48, 0), XY(44, 4), XY(48, 4));
  SEQ(0x607D8280u, XY(48, 0), XY(4, 4));
  /* Gouraud triangle, red 0 to F8h over 32 columns. */
  SEQ(0xE1000000u, 0x30000000u, XY(56, 0), 0xF8u, XY(88, 0), 0u, XY(56, 32));
  /* Flat polyline, flat line, shaded line, shaded polyline. */
  SEQ(0x4800FF00u, XY(100, 10), XY(110, 10), XY(110, 20), 0x55555555u);
  SEQ(0x40FF0000u, XY(120, 10), XY(125, 13));
  SEQ(0x50000000u, XY(100, 30), 0xA0u, XY(110, 30));
  SEQ(0x580000F8u, XY(130, 0), 0xF800u, XY(130, 8), 0xF80000u, XY(138, 8), 0x55555555u);
  /* A flat line is dithered too: red 80h over x & 3 = 0..3 of line 0. */
  SEQ(0xE1000200u, 0x40000080u, XY(140, 0), XY(143, 0), 0xE1000000u);
  /* Rectangles: variable, 1x1, 8x8, 16x16. */
  SEQ(0x60FFFFFFu, XY(0, 40), XY(5, 3));
  SEQ(0x680000FFu, XY(8, 40));
  SEQ(0x7000FF00u, XY(16, 40));
  SEQ(0x78FF0000u, XY(32, 40));
  ot_send();

  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 9; x++) want[y * 9 + x] = x + y < 8 ? 0x001F : BG;
  check_rect("triangle_edges", 0, 0, 9, 9);

  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 9; x++) want[y * 9 + x] = x < 8 && y < 8 ? rgb15(4 + 8, 8, 16) : BG;
  check_rect("semi_quad_blends_once", 16, 0, 9, 9);

  static const uint8_t r5[16] = {15, 16, 15, 16, 16, 15, 16, 15, 15, 16, 15, 16, 16, 15, 16, 15};
  static const uint8_t g5[16] = {15, 16, 15, 16, 16, 16, 16, 16, 15, 16, 15, 16, 16, 16, 16, 16};
  static const uint8_t b5[16] = {15, 15, 15, 15, 15, 15, 16, 15, 15, 15, 15, 15, 16, 15, 15, 15};
  for (int i = 0; i < 16; i++) want[i] = rgb15(r5[i], g5[i], b5[i]);
  check_rect("gouraud_dither_matrix", 32, 0, 4, 4);
  want_fill(16, rgb15(16, 16, 15));
  check_rect("gouraud_without_dither", 40, 0, 4, 4);
  check_rect("flat_quad_not_dithered", 44, 0, 4, 4);
  check_rect("rect_not_dithered", 48, 0, 4, 4);

  check_eq("gouraud_start", pixel(56, 0), 0);
  check_eq("gouraud_quarter", pixel(64, 0), 7);
  check_eq("gouraud_half", pixel(72, 0), 15);

  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++)
      want[y * 12 + x] = (y == 0 && x <= 10) || (x == 10 && y <= 10) ? 0x03E0 : BG;
  check_rect("polyline_flat", 100, 10, 12, 12);
  check("line_end_points", pixel(120, 10) == 0x7C00 && pixel(125, 13) == 0x7C00);
  check("line_shaded", pixel(100, 30) == 0 && pixel(105, 30) == 10 && pixel(110, 30) == 20);
  check("polyline_shaded", pixel(130, 0) == 0x001F && pixel(130, 4) == rgb15(15, 15, 0) &&
                               pixel(130, 8) == 0x03E0 && pixel(138, 8) == 0x7C00);

  want[0] = 15, want[1] = 16, want[2] = 15, want[3] = 16;
  check_rect("line_flat_dithered", 140, 0, 4, 1);

  for (int y = 0; y < 17; y++)
    for (int x = 0; x < 50; x++) {
      int py = 40 + y;
      uint16_t v = BG;
      if (x < 5 && py < 43) v = 0x7FFF;
      if (x == 8 && py == 40) v = 0x001F;
      if (x >= 16 && x < 24 && py < 48) v = 0x03E0;
      if (x >= 32 && x < 48 && py < 56) v = 0x7C00;
      want[y * 50 + x] = v;
    }
  check_rect("rect_sizes", 0, 40, 50, 17);
}

static void test_textures(void) {
  ot_begin();
  SEQ(BG_FILL, XY(0, 64), XY(256, 64));
  SEQ(0xE1000000u | PAGE4, 0x65000000u, XY(0, 64), CLUT4_ATTR, XY(16, 2));
  SEQ(0xE1000000u | PAGE8, 0x65000000u, XY(0, 68), CLUT8_ATTR, XY(8, 1));
  SEQ(0xE1000000u | PAGE15, 0xE2000000u | 1u << 10 | 1u, 0x65000000u, XY(0, 72), 0u, XY(16, 1), 0xE2000000u);
  SEQ(0xE1000020u | PAGE15, 0x67000000u, XY(0, 74), 0u, XY(4, 1));
  SEQ(0xE1000000u | PAGE15);
  /* Every vertex samples texel 2 (r 3, g 13): modulated by 40h, then by FFh. */
  SEQ(0x2C404040u, XY(20, 64), 2u, XY(24, 64), PAGE15 << 16 | 2u, XY(20, 68), 2u, XY(24, 68), 2u);
  SEQ(0x3CFFFFFFu, XY(40, 64), 2u, 0xFFFFFFu, XY(44, 64), PAGE15 << 16 | 2u, 0xFFFFFFu, XY(40, 68), 2u,
      0xFFFFFFu, XY(44, 68), 2u);
  /* Raw textured triangle with u running along x. */
  SEQ(0x25000000u, XY(30, 64), 0u, XY(38, 64), PAGE15 << 16 | 8u, XY(30, 72), 8u << 8);
  /* Sprites 8x8, 1x1 and 16x16: only texture row 0 is opaque. */
  SEQ(0x75000000u, XY(50, 64), 0u);
  SEQ(0x6D000000u, XY(60, 64), 5u);
  SEQ(0x7D000000u, XY(64, 64), 0u);
  /* Texel 7 (r 8, g 8) modulated by 80h is 64 in 8 bits: the dither
     matrix's -4 at (92, 64) takes it to 7 on a polygon; the sprite at
     (88, 64) is never dithered. */
  SEQ(0xE1000200u | PAGE15, 0x6C808080u, XY(88, 64), 7u);
  SEQ(0x24808080u, XY(92, 64), 7u, XY(96, 64), PAGE15 << 16 | 7u, XY(92, 68), 7u, 0xE1000000u | PAGE15);
  SEQ(0x80000000u, XY(0, 64), XY(100, 90), XY(4, 1));
  ot_send();

  for (int x = 0; x < 16; x++) {
    want[x] = x == 0 ? BG : clut4[x];
    want[16 + x] = x == 15 ? BG : clut4[x + 1];
  }
  check_rect("clut4_lookup_transparent_zero", 0, 64, 16, 2);
  for (int x = 0; x < 8; x++) want[x] = clut8[tex8_index[x]];
  check_rect("clut8_lookup", 0, 68, 8, 1);
  for (int x = 0; x < 16; x++) want[x] = tex15[(x & ~8) | 8];
  check_rect("texture_window", 0, 72, 16, 1);
  want[0] = 0x01E1, want[1] = 0xC2C6, want[2] = 0x01A3, want[3] = 0xC288;
  check_rect("semi_only_bit15_texels", 0, 74, 4, 1);
  want_fill(16, rgb15(1, 6, 0));
  check_rect("modulate_half", 20, 64, 4, 4);
  want_fill(16, rgb15(5, 25, 0));
  check_rect("modulate_shaded_bright", 40, 64, 4, 4);
  for (int x = 0; x < 9; x++) want[x] = x < 8 ? tex15[x] : BG, want[9 + x] = BG;
  check_rect("textured_triangle_u", 30, 64, 9, 2);
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 9; x++) want[y * 9 + x] = y == 0 && x < 8 ? tex15[x] : BG;
  check_rect("sprite_8x8", 50, 64, 9, 9);
  check_eq("sprite_1x1", pixel(60, 64), 0x8146);
  for (int y = 0; y < 17; y++)
    for (int x = 0; x < 17; x++) want[y * 17 + x] = y == 0 && x < 16 ? tex15[x] : BG;
  check_rect("sprite_16x16", 64, 64, 17, 17);
  check_eq("sprite_modulated_not_dithered", pixel(88, 64), 0x8108);
  check("polygon_modulated_dithered", pixel(92, 64) == 0x80E7 && pixel(93, 64) == 0x8108);
  want[0] = BG, want[1] = clut4[1], want[2] = clut4[2], want[3] = clut4[3];
  check_rect("vram_copy", 100, 90, 4, 1);
}

static void test_mask(void) {
  static const uint16_t two[2] = {0x1111, 0x2222};
  ot_begin();
  SEQ(BG_FILL, XY(0, 128), XY(64, 16));
  SEQ(0xE6000001u, 0x600000FFu, XY(0, 128), XY(4, 1), 0x60FF0000u, XY(0, 129), XY(1, 1));
  SEQ(0xE6000002u, 0x6000FF00u, XY(2, 128), XY(4, 1));
  ot_send();
  upload(0, 129, 2, 1, two);
  guest_gp0(0xE6000000u);
  static const uint16_t row0[7] = {0x801F, 0x801F, 0x801F, 0x801F, 0x03E0, 0x03E0, BG};
  static const uint16_t row1[7] = {0xFC00, 0x2222, BG, BG, BG, BG, BG};
  for (int x = 0; x < 7; x++) want[x] = row0[x], want[7 + x] = row1[x];
  check_rect("mask_set_and_check", 0, 128, 7, 2);
}

static void test_ordering(void) {
  ot_begin();
  OT(5, 0x600000FFu, XY(200, 0), XY(8, 8));
  OT(2, 0x6000FF00u, XY(204, 0), XY(8, 8));
  OT(3, 0x60FF0000u, XY(200, 10), XY(8, 8));
  OT(3, 0x60FFFFFFu, XY(204, 10), XY(8, 8));
  ot_send();
  check("ot_higher_slot_first", pixel(203, 2) == 0x001F && pixel(205, 2) == 0x03E0 && pixel(211, 2) == 0x03E0);
  check("ot_slot_last_added_first", pixel(205, 12) == 0x7C00 && pixel(209, 12) == 0x7FFF);
}

/* A larger scene of every primitive kind at pseudo-random places and
   depths, read back by DMA and summed. */
static uint32_t scene[128 * 128 / 2];
static uint32_t seed = 12345;
static uint32_t rnd(uint32_t n) {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 16) % n;
}
static uint32_t rv(void) { return XY(rnd(160) - 16, rnd(160) - 16); }
static uint32_t rc(void) { return rnd(256) | rnd(256) << 8 | rnd(256) << 16; }

static uint32_t scene_hash(void) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < 128 * 128 / 2; i++) h = (h ^ scene[i]) * 16777619u;
  return h;
}

static void test_scene(void) {
  ot_begin();
  /* The top slot goes first: in it the area and offset, then the clear. */
  OT(OT_LEN - 1, 0x02201010u, XY(256, 256), XY(128, 128));
  OT(OT_LEN - 1, 0xE3000000u | 256u << 10 | 256u, 0xE4000000u | 383u << 10 | 383u, 0xE5000000u | 256u << 11 | 256u);
  for (int i = 0; i < 160; i++) {
    int z = 1 + (int)rnd(OT_LEN - 2);
    switch (i % 10) {
      case 0: OT(z, 0x20000000u | rc(), rv(), rv(), rv()); break;
      case 1: OT(z, 0x32000000u | rc(), rv(), rc(), rv(), rc(), rv()); break;
      case 2: OT(z, 0x38000000u | rc(), rv(), rc(), rv(), rc(), rv(), rc(), rv()); break;
      case 3: {
        uint32_t x = rnd(100), y = rnd(100);
        OT(z, 0x2C808080u, XY(x, y), CLUT4_ATTR, XY(x + 32, y), PAGE4 << 16 | 15u, XY(x, y + 32),
           15u << 8, XY(x + 32, y + 32), 0x0F0Fu);
        break;
      }
      case 4: OT(z, 0x36000000u | rc(), rv(), CLUT4_ATTR, rc(), rv(), (PAGE4 | 0x20u) << 16 | 15u, rc(), rv(), 15u << 8); break;
      case 5: OT(z, 0x5A000000u | rc(), rv(), rc(), rv(), rc(), rv(), 0x55555555u); break;
      case 6: OT(z, 0x40000000u | rc(), rv(), rv()); break;
      case 7: OT(z, 0xE1000000u | PAGE4, 0x7C808080u, XY(rnd(120), rnd(120)), CLUT4_ATTR); break;
      case 8: OT(z, 0xE1000040u, 0x62000000u | rc(), XY(rnd(120), rnd(120)), XY(rnd(40), rnd(40))); break;
      default: OT(z, 0xE1000200u | PAGE4, 0x74404040u, XY(rnd(120), rnd(120)), CLUT4_ATTR | rnd(8) << 8 | rnd(8)); break;
    }
  }
  SEQ(0xE1000000u, 0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u);
  ot_send();
  read_rect_dma(256, 256, 128, 128, scene);
  read_rect(256, 256, 128, 1, got);
  int same = 1;
  for (int x = 0; x < 128; x++) same &= got[x] == (uint16_t)(scene[x / 2] >> (16 * (x & 1)));
  read_rect(256, 383, 128, 1, got);
  for (int x = 0; x < 128; x++) same &= got[x] == (uint16_t)(scene[127 * 64 + x / 2] >> (16 * (x & 1)));
  check("dma_readback_matches_gpuread", same);
  check_eq("scene_checksum", scene_hash(), 0x4DB57A98u);

  /* Clear the region, then send the same list through GP0 by the CPU. */
  guest_gp0(0x02000000u);
  guest_write32(GUEST_GPU_GP0, XY(256, 256));
  guest_write32(GUEST_GPU_GP0, XY(128, 128));
  read_rect_dma(256, 256, 128, 128, scene);
  check("scene_cleared", scene[0] == 0 && scene[64 * 64] == 0);
  ot_send_by_cpu();
  read_rect_dma(256, 256, 128, 128, scene);
  check_eq("scene_direct_gp0_checksum", scene_hash(), 0x4DB57A98u);
}

/* Two 24-bit pixels (12h 34h 56h) and (9Ah BCh DEh) at (512, 256), shown. */
static void show_24bit(void) {
  static const uint16_t px[3] = {0x3412, 0x9A56, 0xDEBC};
  upload(512, 256, 3, 1, px);
  guest_gp1(0x05000000u | 256u << 10 | 512u);
  guest_gp1(0x08000011u);
  guest_gp1(0x06000000u | 0xC60u << 12 | 0x260u); /* window starts at the first dot */
  guest_gp1(0x03000000u);
  check("gpustat_24bit_display", (guest_gpu_stat() & (1u << 21 | 1u << 23)) == 1u << 21);
}

int main(void) {
  guest_gp1(0x00000000u);
  guest_dma_enable(2);
  guest_dma_enable(6);
  make_textures();
  test_ordering_table_clear();
  test_dma_registers();
  test_uploads();
  test_polygons_lines_rects();
  test_textures();
  test_mask();
  test_ordering();
  test_scene();
  show_24bit();
  check("dma_transfers_finished", dma_ok);
  return 0;
}
