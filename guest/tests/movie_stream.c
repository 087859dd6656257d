/*
 * Plays the test movie MOVIE.STR (tools/mdec_still.h) from the disc as a
 * movie player streams: one Setloc at the file's first sector, then per
 * frame a ReadN of its sectors (each taken by DMA channel 3 after its
 * data-ready interrupt) and a Pause. The frame's stream lies in all but
 * its last sector: once those are in, the MDEC decodes it to 24-bit
 * (channel 0 in, channel 1 out) and the picture goes column by column to
 * the VRAM half not on screen (channel 2); the frame's last sector ends
 * it: the display moves to the new picture as it arrives, so the sector
 * last delivered while a frame is on screen lies from that frame's last
 * sector to the next one's, and each frame is held for (at least) two
 * VBlanks. The display is 320 x 240 in 24-bit colour. The last frame
 * stays on screen until the host quits.
 */
#include "guest/lib/mdec_tables.h"
#include "guest/lib/testlib.h"
#include "guest/tests/cd_poll.h"
#include "tools/mdec_still.h"

#define MDEC_DATA GUEST_MDEC_DATA
#define MDEC_CTRL GUEST_MDEC_CTRL

#define W kMdecTestPictureWidth
#define H kMdecTestPictureHeight
#define SECTOR_WORDS 512u
#define COLUMN_WORDS (16u * 3u * H / 4u) /* one column of macroblocks, 24-bit */

static uint32_t s_stream[(kMdecMovieFrameSectors - 1) * SECTOR_WORDS];
static uint32_t s_pixels[W * H * 3 / 4];

/* Takes the next n sectors of the stream into dst (null: dropped). */
static int read_sectors(uint32_t *dst, uint32_t n) {
  for (uint32_t s = 0; s < n; s++) {
    if (!read_one()) return 0;
    if (dst)
      for (uint32_t i = 0; i < SECTOR_WORDS; i++) dst[s * SECTOR_WORDS + i] = s_sector[i];
  }
  return 1;
}

/* Decodes the stream in s_stream into s_pixels; 1 when both transfers
   finished. */
static int decode(void) {
  const uint32_t words = s_stream[0];
  if (words == 0 || words % kMdecStillDmaBlockWords || words + 1 > (kMdecMovieFrameSectors - 1) * SECTOR_WORDS)
    return 0;
  guest_write32(MDEC_DATA, 0x30000000u | words);
  guest_write32(GUEST_DMA_MADR(1), guest_dma_addr(s_pixels));
  guest_write32(GUEST_DMA_BCR(1), (uint32_t)(W * H * 3 / 4 / 32) << 16 | 32);
  guest_write32(GUEST_DMA_CHCR(1), 0x01000200u);
  uint32_t bcr = (words / kMdecStillDmaBlockWords) << 16 | kMdecStillDmaBlockWords;
  if (!guest_dma_run(0, guest_dma_addr(&s_stream[1]), bcr, 0x01000201u, 4000000u)) return 0;
  for (uint32_t i = 0; i < 4000000u; i++)
    if (!(guest_read32(GUEST_DMA_CHCR(1)) & GUEST_DMA_CHCR_BUSY)) return 1;
  return 0;
}

/* Puts s_pixels in VRAM at (0, y), one column of macroblocks per upload. */
static int upload(uint32_t y) {
  for (uint32_t c = 0; c < W / 16; c++) {
    guest_gp0(0xA0000000u);
    guest_write32(GUEST_GPU_GP0, y << 16 | c * 24u);
    guest_write32(GUEST_GPU_GP0, (uint32_t)H << 16 | 24u);
    guest_gp1(0x04000002u);
    if (!guest_dma_run(2, guest_dma_addr(s_pixels + c * COLUMN_WORDS), (COLUMN_WORDS / 32) << 16 | 32, 0x01000201u,
                       4000000u))
      return 0;
  }
  return 1;
}

static void wait_vblank(void) {
  guest_irq_ack(1u << GUEST_IRQ_VBLANK);
  guest_irq_wait(GUEST_IRQ_VBLANK, 20000000u);
}

int main(void) {
  guest_dma_enable(0);
  guest_dma_enable(1);
  guest_dma_enable(2);
  guest_mdec_load_tables();
  guest_write32(MDEC_CTRL, 0x60000000u);
  guest_gp1(0x06000000u | (0x260u + 320u * 8u) << 12 | 0x260u); /* columns from the first visible clock */
  guest_gp1(0x07000000u | (16u + 240u) << 10 | 16u);            /* lines 16..255 */
  guest_cd_cmd(0x01, 0, 0);
  cd_wait();
  uint8_t mode = 0x00; /* single speed, 2048-byte sectors */
  guest_cd_cmd(0x0E, &mode, 1);
  cd_wait();
  const uint32_t lba = cd_root_file_lba("MOVIE.STR;1");
  check("movie_found", lba != 0);
  if (!lba) return 0;
  setloc(lba);
  int ok = 1;
  for (uint32_t f = 0; f < kMdecMovieFrames && ok; f++) {
    guest_cd_cmd(0x06, 0, 0);
    cd_wait_cmd();
    ok = read_sectors(s_stream, kMdecMovieFrameSectors - 1);
    const uint32_t y = (f & 1) ? 256u : 0u;
    if (ok) ok = decode();
    if (ok) ok = upload(y);
    if (ok) ok = read_sectors(0, 1);
    if (ok) {
      guest_gp1(0x05000000u | y << 10); /* display origin (0, y) */
      if (f == 0) {
        guest_gp1(0x08000011u); /* 320 wide, NTSC, 24-bit */
        guest_gp1(0x03000000u); /* display on */
      }
    }
    cd_pause();
    wait_vblank();
    wait_vblank();
  }
  check("movie_played", ok);
  guest_puts("movie_stream done\n");
  for (;;) {
  }
}
