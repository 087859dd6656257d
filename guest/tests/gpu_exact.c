/*
 * The GPU's arithmetic to the last bit, driven through GP0 and read back
 * through GPUREAD. Every expected pixel is worked out by hand:
 *
 * - Polygon attributes carry 12 fraction bits: the per-pixel step is
 *   dA * 4096 / D truncated toward zero (D twice the signed area) and the
 *   value at (x, y) is (A0 * 4096 + 2048 + dx * step_x + dy * step_y) >> 12
 *   from the first vertex. On a 1-pixel-high quad (0,0) (w,0) (0,1) (w,1)
 *   with u 0, 1, 0, 1 the step is 4096 / w: w = 100 gives 40, so texel 1
 *   starts where 2048 + 40x reaches 4096, at x = 52; w = 79 gives 51 and
 *   x = 41; w = 2 gives 2048 and x = 1.
 * - A red-green Gouraud quad of width 107: the red step is
 *   -255 * 4096 / 107 = -9761, so at x = 77 red is (1046528 - 751597) >> 12
 *   = 72 and green (2048 + 751597) >> 12 = 183, i.e. 5-bit (9, 22).
 * - A shaded line's colour at step k of n is c0 + (c1 - c0) * k / n rounded
 *   down, so an exact half goes down: black to red over 15 pixels has 127
 *   (15 in 5 bits) at pixel 7, dithered too where the offset there is 0.
 *   Its minor coordinate is the exact position rounded to nearest, an exact
 *   half taking the larger y or the smaller x.
 * - An x-flipped sprite samples u0 + 1 - k at column k, a y-flipped one
 *   v0 - j at row j.
 * - The CLUT cache holds the palette of the last textured primitive and how
 *   many entries it loaded: another CLUT address, an 8-bit primitive after
 *   16 entries, a 15-bit primitive or GP0(01h) reloads it; a 4-bit primitive
 *   is served by the 256 entries an 8-bit one loaded.
 *
 * Rules that were right already are checked too, so they stay: the top-left
 * fill rule at integer sample points, quads as triangles 1-2-3 and 2-3-4,
 * lines including both end points (a polyline's joint blends twice) and the
 * inclusive bottom-right corner of the drawing area.
 */
#include "guest/lib/testlib.h"

#define XY(x, y) ((uint32_t)((y) & 0xFFFF) << 16 | (uint32_t)((x) & 0xFFFF))
#define GP0(...) do { const uint32_t w_[] = {__VA_ARGS__}; guest_gp0_words(w_, sizeof w_ / 4); } while (0)

enum { RED = 0x001F, GREEN = 0x03E0, WHITE = 0x7FFF };

/* 4-bit texture page 12 (VRAM x 768), texel (u, v) = index (u + v) & 15. */
enum { TEX_PAGE = 12 };
/* CLUTs on line 480 at x 0, 16 and 32; attribute words for them. */
#define CLUT_ATTR(x) ((uint32_t)((x) / 16 | 480 << 6) << 16)

static uint16_t got[1024];

static void upload(int x, int y, int w, int h, const uint16_t *px) {
  GP0(0xA0000000u, XY(x, y), XY(w, h));
  int n = w * h;
  for (int i = 0; i < n; i += 2) guest_write32(GUEST_GPU_GP0, px[i] | (uint32_t)(i + 1 < n ? px[i + 1] : 0) << 16);
}

static void read_rect(int x, int y, int w, int h, uint16_t *out) {
  GP0(0xC0000000u, XY(x, y), XY(w, h));
  for (int i = 0; i < 1000 && !(guest_gpu_stat() & GUEST_GPUSTAT_READY_VRAM_SEND); i++) {
  }
  int n = w * h;
  for (int i = 0; i < n; i += 2) {
    uint32_t v = guest_read32(GUEST_GPU_GP0);
    out[i] = (uint16_t)v;
    if (i + 1 < n) out[i + 1] = (uint16_t)(v >> 16);
  }
}

static uint32_t pixel(int x, int y) {
  read_rect(x, y, 1, 1, got);
  return got[0];
}

/* Black over the area the cases draw in. */
static void clear(void) { GP0(0x02000000u, XY(0, 0), XY(512, 400)); }

/* PASS when row y, columns x0 .. x0 + w - 1, holds colour exactly at
   columns lo .. hi (none when lo > hi) and 0 elsewhere. */
static void check_span(const char *name, int y, int x0, int w, uint16_t colour, int lo, int hi) {
  read_rect(x0, y, w, 1, got);
  for (int i = 0; i < w; i++) {
    int x = x0 + i;
    uint16_t want = (x >= lo && x <= hi) ? colour : 0;
    if (got[i] != want) {
      guest_fail_begin(name);
      guest_puts(" x=");
      guest_print_dec(x);
      guest_puts(" got=");
      guest_print_hex(got[i]);
      guest_puts(" want=");
      guest_print_hex(want);
      guest_putc('\n');
      return;
    }
  }
  guest_pass(name);
}

static void polygon_precision(void) {
  clear();
  /* Raw 15-bit texture at page 10 (x 640): texel 0 red, texel 1 green. */
  static const uint16_t tex[2] = {RED, GREEN};
  upload(640, 0, 2, 1, tex);
  static const int widths[3] = {100, 79, 2}, first_green[3] = {52, 41, 1};
  for (int i = 0; i < 3; i++) {
    int w = widths[i], y = 300 + 4 * i;
    GP0(0x2D000000u, XY(0, y), 0x0000u, XY(w, y), 0x010Au << 16 | 0x0001u, XY(0, y + 1), 0x0000u, XY(w, y + 1),
        0x0001u);
    read_rect(0, y, w + 1, 1, got);
    int ok = 1;
    for (int x = 0; x <= w; x++) ok &= got[x] == (x == w ? 0 : x < first_green[i] ? RED : GREEN);
    static const char *names[3] = {"uv_steps_w100_green_from_52", "uv_steps_w79_green_from_41",
                                   "uv_round_to_nearest_w2"};
    check(names[i], ok && pixel(1, y + 1) == 0);
  }
  /* Gouraud red, green, red, green, width 107, dither off. */
  GP0(0xE1000000u, 0x380000FFu, XY(0, 320), 0x00FF00u, XY(107, 320), 0x0000FFu, XY(0, 321), 0x00FF00u,
      XY(107, 321));
  check_eq("gouraud_12_bit_steps", pixel(77, 320), 9u | 22u << 5);
}

static void shaded_lines(void) {
  clear();
  /* Colours step in 12 fraction bits from a half-unit bias: 0 + 127.5 +
     0.5 -> 128 (16). */
  GP0(0x50000000u, XY(0, 10), 0x0000FFu, XY(2, 10));
  read_rect(0, 10, 3, 1, got);
  check("shaded_line_steps_3", got[0] == 0 && got[1] == 16 && got[2] == 31);
  /* 64 (8), 128 (16), 191.25 + 0.5 -> 191 (23). */
  GP0(0x50000000u, XY(0, 12), 0x0000FFu, XY(4, 12));
  read_rect(0, 12, 5, 1, got);
  check("shaded_line_steps_5", got[0] == 0 && got[1] == 8 && got[2] == 16 && got[3] == 23 && got[4] == 31);
  /* 255 / 14 truncated to 12 fraction bits: 127 at pixel 7, short of the
     half; dithered on row 14 (offsets -3, 1, -4, 0 from x 0). */
  static const uint8_t plain[15] = {0, 2, 4, 6, 9, 11, 13, 15, 18, 20, 22, 25, 27, 29, 31};
  static const uint8_t dithered[15] = {0, 2, 4, 6, 8, 11, 13, 15, 17, 20, 22, 25, 27, 29, 31};
  GP0(0x50000000u, XY(0, 16), 0x0000FFu, XY(14, 16));
  read_rect(0, 16, 15, 1, got);
  int ok = 1;
  for (int i = 0; i < 15; i++) ok &= got[i] == plain[i];
  check("shaded_line_15_pixels_step_short_of_half", ok);
  GP0(0xE1000200u, 0x50000000u, XY(0, 14), 0x0000FFu, XY(14, 14), 0xE1000000u);
  read_rect(0, 14, 15, 1, got);
  ok = 1;
  for (int i = 0; i < 15; i++) ok &= got[i] == dithered[i];
  check("shaded_line_15_pixels_dithered", ok);
  /* Right to left, 255 down to 0 over 3: 255 - 127.5 + 0.5 -> 128 (16). */
  GP0(0x500000FFu, XY(22, 18), 0x000000u, XY(20, 18));
  read_rect(20, 18, 3, 1, got);
  check("shaded_line_backwards_steps_3", got[0] == 0 && got[1] == 16 && got[2] == 31);
}

static void line_minor_rounding(void) {
  clear();
  GP0(0x40FFFFFFu, XY(200, 40), XY(206, 41));
  check_span("x_major_half_takes_larger_y_40", 40, 196, 16, WHITE, 200, 202);
  check_span("x_major_half_takes_larger_y_41", 41, 196, 16, WHITE, 203, 206);
  GP0(0x40FFFFFFu, XY(16, 32), XY(96, 34));
  check_span("long_x_major_row_32", 32, 0, 128, WHITE, 16, 35);
  check_span("long_x_major_row_33", 33, 0, 128, WHITE, 36, 75);
  check_span("long_x_major_row_34", 34, 0, 128, WHITE, 76, 96);
  GP0(0x40FFFFFFu, XY(118, 16), XY(119, 96));
  check("y_major_half_takes_smaller_x",
        pixel(118, 16) == WHITE && pixel(118, 56) == WHITE && pixel(119, 56) == 0 && pixel(119, 57) == WHITE &&
            pixel(118, 57) == 0 && pixel(119, 96) == WHITE);
}

static void kept_rules(void) {
  clear();
  /* Top-left fill at integer sample points. */
  GP0(0x20FFFFFFu, XY(64, 8), XY(96, 56), XY(32, 56));
  check_span("fill_row_8_empty", 8, 0, 128, WHITE, 1, 0);
  check_span("fill_row_9", 9, 0, 128, WHITE, 64, 64);
  check_span("fill_row_10", 10, 0, 128, WHITE, 63, 65);
  check_span("fill_row_11", 11, 0, 128, WHITE, 62, 65);
  check_span("fill_row_56_empty", 56, 0, 128, WHITE, 1, 0);
  clear();
  /* Quad = triangles 1-2-3 and 2-3-4: black, white, white, black. */
  GP0(0x38000000u, XY(0, 0), 0xF8F8F8u, XY(8, 0), 0xF8F8F8u, XY(0, 8), 0x000000u, XY(8, 8));
  const uint32_t half = 15u | 15u << 5 | 15u << 10;
  check("quad_split_1_2_3_and_2_3_4", pixel(4, 4) == WHITE && pixel(2, 2) == half && pixel(6, 6) == half);
  clear();
  /* B/2 + F/2 red polyline: both ends of each segment, the joint twice. */
  GP0(0x4A0000FFu, XY(0, 0), XY(4, 0), XY(4, 4), 0x55555555u);
  check("polyline_blends_joint_twice",
        pixel(0, 0) == 15 && pixel(4, 4) == 15 && pixel(4, 0) == 23 && pixel(2, 0) == 15);
  /* The drawing area's bottom-right corner is inside. */
  GP0(0xE3000000u | 52u << 10 | 85u, 0xE4000000u | 72u << 10 | 85u);
  GP0(0x68FFFFFFu, XY(85, 72));
  GP0(0x68FFFFFFu, XY(86, 72));
  GP0(0x68FFFFFFu, XY(85, 73));
  GP0(0xE3000000u, 0xE4000000u | 511u << 10 | 1023u);
  check("draw_area_corner_inclusive", pixel(85, 72) == WHITE && pixel(86, 72) == 0 && pixel(85, 73) == 0);
}

static uint16_t palette[16];

static void set_palette(int x, uint16_t base) {
  for (int i = 0; i < 16; i++) palette[i] = (uint16_t)(base + i);
  upload(x, 480, 16, 1, palette);
}

/* A raw 16x16 sprite of the 4-bit page at (x, y), u0/v0 and the CLUT at clut_x. */
static void sprite(int x, int y, int u0, int v0, int clut_x) {
  GP0(0x7D000000u, XY(x, y), CLUT_ATTR(clut_x) | (uint32_t)(v0 << 8 | u0));
}

static void flips_and_clut_cache(void) {
  clear();
  static uint16_t tex[64 * 16];
  for (int v = 0; v < 16; v++)
    for (int c = 0; c < 64; c++) {
      uint16_t w = 0;
      for (int i = 0; i < 4; i++) w |= (uint16_t)(((4 * c + i + v) & 15) << (4 * i));
      tex[v * 64 + c] = w;
    }
  upload(TEX_PAGE * 64, 0, 64, 16, tex);
  set_palette(0, 0x0100);
  set_palette(16, 0x0300);
  set_palette(32, 0x0500);
  GP0(0x01000000u);

  /* X-flip: texels 1, 0, 255 (index 15), 254. */
  GP0(0xE1001000u | TEX_PAGE);
  sprite(400, 100, 0, 0, 0);
  read_rect(400, 100, 4, 1, got);
  check("x_flip_starts_1_0_255", got[0] == 0x0101 && got[1] == 0x0100 && got[2] == 0x010F && got[3] == 0x010E);
  /* Y-flip: v0 - j, no offset (u0 = 0, v0 = 5: indices 5, 4, 3, ...). */
  GP0(0xE1002000u | TEX_PAGE);
  sprite(440, 100, 0, 5, 0);
  int ok = 1;
  for (int j = 0; j < 6; j++) ok &= pixel(440, 100 + j) == (uint32_t)(0x0100 + 5 - j);
  check("y_flip_samples_v0_minus_j", ok);

  GP0(0xE1001000u | TEX_PAGE);
  set_palette(0, 0x0200);  /* overwritten by a CPU-to-VRAM copy */
  sprite(400, 120, 0, 0, 0);
  check_eq("same_clut_keeps_cached_colours", pixel(400, 120), 0x0101);
  sprite(400, 140, 0, 0, 16);
  check_eq("other_clut_address_loads", pixel(400, 140), 0x0301);
  sprite(400, 160, 0, 0, 0);
  check_eq("clut_back_reloads", pixel(400, 160), 0x0201);
  GP0(0x020000F8u, XY(0, 480), XY(16, 1));  /* overwritten by a fill */
  sprite(400, 180, 0, 0, 0);
  check_eq("fill_over_clut_keeps_cache", pixel(400, 180), 0x0201);
  GP0(0x01000000u);
  sprite(400, 200, 0, 0, 0);
  check_eq("cache_clear_reloads", pixel(400, 200), 0x001F);
  /* Another colour depth with the same CLUT address reloads, and so does
     the return to 4 bits. */
  set_palette(0, 0x0400);
  GP0(0xE1000080u | TEX_PAGE, 0x6D000000u, XY(500, 0), CLUT_ATTR(0));
  GP0(0xE1001000u | TEX_PAGE);
  sprite(400, 220, 0, 0, 0);
  check_eq("depth_change_reloads", pixel(400, 220), 0x0401);
  /* A sprite drawn over its own palette keeps the palette it started with:
     (32 + k, 480 + j) takes entry (k + 1 + j) & 15 of the old palette. */
  GP0(0xE1000000u | TEX_PAGE);
  sprite(32, 480, 1, 0, 32);
  check("own_palette_overwritten_while_drawing",
        pixel(47, 480) == 0x0500 && pixel(32, 481) == 0x0502 && pixel(40, 490) == 0x0503);
  GP0(0xE1001000u | TEX_PAGE);
  sprite(400, 240, 0, 0, 32);
  check_eq("own_palette_stays_cached", pixel(400, 240), 0x0501);
}

/* The cache across depths, with a 256-entry palette at (0, 490) (entry i =
   0600h + i) and 1x1 raw sprites of page 13 (x 832), whose word 0005h is
   index 5 at 4 and 8 bits: after each first sprite the palette is filled
   with white, then the second one shows the cached 0605h or the reloaded
   white. */
enum { DEPTH_PAGE = 13, MODE4 = 0xE1000000u | DEPTH_PAGE, MODE8 = MODE4 | 0x80u, MODE15 = MODE4 | 0x100u };
#define CLUT_490 ((uint32_t)(490 << 6) << 16)

static uint32_t depth_case(uint32_t first, uint32_t middle, uint32_t second) {
  static uint16_t pal[256];
  for (int i = 0; i < 256; i++) pal[i] = (uint16_t)(0x0600 + i);
  upload(0, 490, 256, 1, pal);
  GP0(0x01000000u, first, 0x6D000000u, XY(0, 300), CLUT_490);
  GP0(0x02FFFFFFu, XY(0, 490), XY(256, 1));
  if (middle) GP0(middle, 0x6D000000u, XY(0, 301), CLUT_490);
  GP0(second, 0x6D000000u, XY(0, 302), CLUT_490);
  return pixel(0, 302);
}

static void clut_cache_depths(void) {
  clear();
  static const uint16_t word = 0x0005;
  upload(DEPTH_PAGE * 64, 0, 1, 1, &word);
  check_eq("clut_8_bit_entries_serve_4_bit", depth_case(MODE8, 0, MODE4), 0x0605);
  check_eq("clut_8_bit_after_4_bit_reloads", depth_case(MODE4, 0, MODE8), WHITE);
  check_eq("clut_after_15_bit_reloads", depth_case(MODE8, MODE15, MODE8), WHITE);
  check_eq("clut_after_reserved_depth_reloads", depth_case(MODE8, MODE15 | 0x80u, MODE4), WHITE);
}

int main(void) {
  guest_gp1(0x00000000u);
  GP0(0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u);
  polygon_precision();
  shaded_lines();
  line_minor_rounding();
  kept_rules();
  flips_and_clut_cache();
  clut_cache_depths();
  return 0;
}
