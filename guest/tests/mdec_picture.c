/*
 * Decodes the full-screen MDEC test picture (320x240 pixels of colour
 * macroblocks whose blocks give all 64 coefficients and carry no end code)
 * four times and puts each result in VRAM:
 *   24-bit by DMA channel 1 at (0, 0), 480 halfwords wide;
 *   24-bit read through the data register at (480, 0);
 *   15-bit by DMA channel 1 at (0, 256), 320 halfwords wide;
 *   15-bit read through the data register at (320, 256).
 * The stream always goes in by DMA channel 0. DMA channel 1 lays each
 * 16x16 macroblock out row by row; the register hands out 8x8 blocks (Y1..Y4)
 * and this program puts them where DMA would. Macroblocks come in columns,
 * so each column of the picture is one 16 x 240 rectangle in RAM and one
 * VRAM upload. The host compares the four pictures with its own decode.
 */
#include "guest/lib/mdec_tables.h"
#include "guest/lib/testlib.h"
#include "tools/mdec_still.h"

#define MDEC_DATA 0xBF801820u
#define MDEC_CTRL 0xBF801824u
#define MDEC_STAT_OUT_EMPTY (1u << 31)

#define W kMdecTestPictureWidth
#define H kMdecTestPictureHeight
#define MACROBLOCKS ((W / 16) * (H / 16))

extern const uint32_t kMdecTestPictureWords;
extern const uint32_t kMdecTestPicture[];

static uint32_t s_pixels[W * H * 3 / 4];

static int wait_idle(int ch) {
  for (uint32_t i = 0; i < 4000000; i++)
    if (!(guest_read32(GUEST_DMA_CHCR(ch)) & GUEST_DMA_CHCR_BUSY)) return 1;
  return 0;
}

/* Sends the decode command and starts the stream on DMA channel 0. */
static void start_decode(uint32_t cmd) {
  guest_write32(MDEC_DATA, cmd | kMdecTestPictureWords);
  guest_write32(GUEST_DMA_MADR(0), guest_dma_addr(kMdecTestPicture));
  guest_write32(GUEST_DMA_BCR(0), (kMdecTestPictureWords / 32) << 16 | 32);
  guest_write32(GUEST_DMA_CHCR(0), 0x01000201u);
}

static int decode_by_dma(uint32_t cmd, uint32_t bytes_per_pixel) {
  uint32_t words = W * H * bytes_per_pixel / 4;
  guest_write32(MDEC_CTRL, 0x60000000u);
  guest_write32(GUEST_DMA_MADR(1), guest_dma_addr(s_pixels));
  guest_write32(GUEST_DMA_BCR(1), (words / 32) << 16 | 32);
  guest_write32(GUEST_DMA_CHCR(1), 0x01000200u);
  start_decode(cmd);
  return wait_idle(0) && wait_idle(1);
}

/* Reads every word through the data register, placing block b's row r of
   macroblock m where DMA would have put it. */
static int decode_by_cpu(uint32_t cmd, uint32_t bytes_per_pixel) {
  const uint32_t row_words = 4 * bytes_per_pixel, half = row_words / 2, mb_words = 16 * row_words;
  guest_write32(MDEC_CTRL, 0x40000000u);
  start_decode(cmd);
  for (uint32_t m = 0; m < MACROBLOCKS; m++)
    for (uint32_t b = 0; b < 4; b++)
      for (uint32_t r = 0; r < 8; r++) {
        uint32_t *dst = s_pixels + m * mb_words + ((b >> 1) * 8 + r) * row_words + (b & 1) * half;
        for (uint32_t i = 0; i < half; i++) {
          uint32_t polls = 0;
          while ((guest_read32(MDEC_CTRL) & MDEC_STAT_OUT_EMPTY) && polls < 100000) polls++;
          if (polls == 100000) return 0;
          dst[i] = guest_read32(MDEC_DATA);
        }
      }
  return wait_idle(0) && (guest_read32(MDEC_CTRL) & MDEC_STAT_OUT_EMPTY) != 0;
}

/* Uploads the picture in s_pixels, column by column, to VRAM at (x, y). */
static void upload(uint32_t x, uint32_t y, uint32_t bytes_per_pixel) {
  const uint32_t column_halfwords = 16 * bytes_per_pixel / 2, column_words = column_halfwords * H / 2;
  for (uint32_t c = 0; c < W / 16; c++) {
    guest_gp0(0xA0000000u);
    guest_gp0(y << 16 | (x + c * column_halfwords));
    guest_gp0((uint32_t)H << 16 | column_halfwords);
    const uint32_t *src = s_pixels + c * column_words;
    for (uint32_t i = 0; i < column_words; i++) guest_write32(GUEST_GPU_GP0, src[i]);
  }
}

int main(void) {
  guest_dma_enable(0);
  guest_dma_enable(1);
  guest_mdec_load_tables();
  check("dma_24bit", decode_by_dma(0x30000000u, 3));
  upload(0, 0, 3);
  check("cpu_24bit", decode_by_cpu(0x30000000u, 3));
  upload(480, 0, 3);
  check("dma_15bit", decode_by_dma(0x38000000u, 2));
  upload(0, 256, 2);
  check("cpu_15bit", decode_by_cpu(0x38000000u, 2));
  upload(320, 256, 2);
  return 0;
}
