/*
 * The bundled demo. At start it reads SPRITE.TXT from the disc through the
 * CD-ROM drive (ISO-9660 root directory, then the file's sector by DMA),
 * turns its 16 lines of 16 characters into a 15-bit texture in VRAM, reads
 * STILL.MDC the same way and decodes it with the MDEC (stream in by DMA
 * channel 0, 15-bit pixels out by channel 1) into a picture kept beside the
 * texture in VRAM, and starts a looping tone on the sound unit. Then, once
 * per VBlank, it polls the pad on port 1 and draws a double-buffered
 * 320x240 scene: the still copied into the top left corner, a spinning
 * Gouraud-shaded triangle, a shaded textured triangle whose colours pulse,
 * a row of flat boxes that cycle their colours, and the textured sprite,
 * which the D-pad moves. Every half second the tone steps to the next note
 * of a short melody. No BIOS calls: GPU, SPU, CD-ROM, DMA, MDEC and SIO
 * registers are driven directly.
 */
#include "guest/lib/testlib.h"
#include "tools/mdec_still.h"

enum { kWidth = 320, kHeight = 240, kBoxes = 5, kSprite = 16, kTexX = 320, kTexY = 0 };
/* The decoded still in VRAM (off screen) and where the scene shows it. */
enum { kStillVramX = 384, kStillVramY = 0, kStillX = 8, kStillY = 8 };

static uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (b << 16) | (g << 8) | r; }
static uint32_t xy(int x, int y) { return ((uint32_t)(y & 0xFFFF) << 16) | (uint32_t)(x & 0xFFFF); }

/* ---- Sine in 1/64 units over 64 steps a turn ---------------------------- */

static const int8_t kQuarter[17] = {0, 6, 12, 19, 24, 30, 36, 41, 45, 49, 53, 56, 59, 61, 63, 64, 64};
static int isin(int a) {
  a &= 63;
  if (a < 16) return kQuarter[a];
  if (a < 32) return kQuarter[32 - a];
  if (a < 48) return -kQuarter[a - 32];
  return -kQuarter[64 - a];
}
static int icos(int a) { return isin(a + 16); }

/* ---- GPU ---------------------------------------------------------------- */

static void fill(uint32_t color, int x, int y, int w, int h) {
  const uint32_t cmd[3] = {0x02000000u | color, xy(x, y), xy(w, h)};
  guest_gp0_words(cmd, 3);
}

static void display_setup(void) {
  guest_gp1(0x00000000u);                            /* reset */
  guest_gp1(0x08000001u);                            /* 320 wide, 240 lines, NTSC, 15-bit */
  guest_gp1(0x06000000u | (0xC60u << 12) | 0x260u);  /* horizontal range */
  guest_gp1(0x07000000u | (0x100u << 10) | 0x010u);  /* vertical range, 240 lines */
}

/* Drawing goes to the buffer at VRAM line base; the other one is shown. */
static void draw_to(int base) {
  guest_gp0(0xE1000400u | (2u << 7) | (kTexX / 64));  /* 15-bit texture page at the sprite */
  guest_gp0(0xE3000000u | ((uint32_t)base << 10));
  guest_gp0(0xE4000000u | ((uint32_t)(base + kHeight - 1) << 10) | (kWidth - 1));
  guest_gp0(0xE5000000u | ((uint32_t)base << 11));
}

static void upload_texture(const uint16_t *texels) {
  const uint32_t head[3] = {0xA0000000u, xy(kTexX, kTexY), xy(kSprite, kSprite)};
  guest_gp0_words(head, 3);
  /* Pixel data follows the command straight into the port. */
  for (int i = 0; i < kSprite * kSprite; i += 2)
    guest_write32(GUEST_GPU_GP0, texels[i] | ((uint32_t)texels[i + 1] << 16));
}

static const uint32_t kPage = (2u << 7) | (kTexX / 64);

static void draw_sprite(int x, int y) {
  const uint32_t cmd[9] = {
      0x2C808080u,           xy(x, y),
      0u,                    xy(x + 2 * kSprite, y),
      (kPage << 16) | 15u,   xy(x, y + 2 * kSprite),
      15u << 8,              xy(x + 2 * kSprite, y + 2 * kSprite),
      (15u << 8) | 15u,
  };
  guest_gp0_words(cmd, 9);
}

/* A VRAM to VRAM copy of the still into the buffer at line base. */
static void draw_still(int base) {
  const uint32_t cmd[4] = {0x80000000u, xy(kStillVramX, kStillVramY), xy(kStillX, base + kStillY),
                           xy(kMdecStillWidth, kMdecStillHeight)};
  guest_gp0_words(cmd, 4);
}

static int s_have_still;

/* Fills take VRAM coordinates (no drawing offset): base is the buffer's line. */
static void draw_scene(uint32_t frame, int base, int px, int py) {
  fill(rgb(16, 16, 64), 0, base, kWidth, kHeight);
  /* First, so that the sprite passes over it. */
  if (s_have_still) draw_still(base);
  /* Spinning shaded triangle. */
  int a = (int)(frame / 2);
  uint32_t tri[6];
  for (int i = 0; i < 3; i++) {
    int ang = a + i * 21;
    tri[i * 2] = (i == 0 ? rgb(255, 0, 0) : i == 1 ? rgb(0, 255, 0) : rgb(0, 0, 255)) | (i == 0 ? 0x30000000u : 0);
    tri[i * 2 + 1] = xy(110 + icos(ang) * 70 / 64, 100 + isin(ang) * 70 / 64);
  }
  guest_gp0_words(tri, 6);
  /* Shaded textured triangle with pulsing colours. */
  uint32_t p = (uint32_t)(96 + isin((int)frame) * 32 / 64);
  const uint32_t ttri[9] = {
      0x34000000u | rgb(p, 128, 255 - p), xy(200, 40),  0u,
      rgb(255 - p, p, 128),               xy(300, 60),  (kPage << 16) | 15u,
      rgb(128, 255 - p, p),               xy(230, 150), (15u << 8) | 8u,
  };
  guest_gp0_words(ttri, 9);
  /* Boxes. */
  static const uint32_t kPalette[kBoxes] = {0xFF2020u, 0x20FF20u, 0x2020FFu, 0x20FFFFu, 0xFFFF20u};
  uint32_t step = frame / 60;
  for (uint32_t i = 0; i < kBoxes; i++) fill(kPalette[(i + step) % kBoxes], 16 + (int)i * 64, base + 196, 48, 30);
  draw_sprite(px, py);
}

/* ---- CD-ROM ------------------------------------------------------------- */

#define DMA3_MADR 0xBF8010B0u
#define DMA3_BCR 0xBF8010B4u
#define DMA3_CHCR 0xBF8010B8u
#define DPCR 0xBF8010F0u

static uint32_t s_sector[512];


/* Waits for an interrupt, drains its response, acknowledges; its type or 0. */
static int cd_wait(void) {
  int t = 0;
  for (uint32_t i = 0; i < 4000000u && t == 0; i++) {
    guest_cd_bank(1);
    t = guest_read8(GUEST_CD_3) & 7;
  }
  guest_cd_bank(0);
  for (int n = 0; (guest_read8(GUEST_CD_INDEX) & 0x20) && n < 16; n++) (void)guest_read8(GUEST_CD_1);
  guest_cd_bank(1);
  guest_write8(GUEST_CD_3, 0x1F);
  return t;
}

/* Reads one 2048-byte sector at lba into s_sector; 1 on success. */
static int cd_read_sector(uint32_t lba) {
  uint32_t a = lba + 150;
  uint8_t loc[3] = {guest_bcd(a / 4500), guest_bcd((a / 75) % 60), guest_bcd(a % 75)};
  guest_cd_cmd(0x02, loc, 3);
  if (cd_wait() != 3) return 0;
  guest_cd_cmd(0x06, 0, 0); /* ReadN */
  if (cd_wait() != 3) return 0;
  int ok = cd_wait() == 1;
  if (ok) {
    guest_cd_bank(0);
    guest_write8(GUEST_CD_3, 0x80);
    guest_write32(DPCR, guest_read32(DPCR) | 0x8000u);
    guest_write32(DMA3_MADR, (uint32_t)s_sector & 0x1FFFFCu);
    guest_write32(DMA3_BCR, 0x00010200u);
    guest_write32(DMA3_CHCR, 0x11000000u);
    for (uint32_t i = 0; i < 100000u && (guest_read32(DMA3_CHCR) & 0x01000000u); i++) {
    }
    guest_write8(GUEST_CD_3, 0x00);
  }
  guest_cd_cmd(0x09, 0, 0); /* Pause */
  for (int i = 0; i < 4 && cd_wait() == 1; i++) {
  }
  cd_wait();
  return ok;
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* Finds name in the root directory and reads its first sector; the file's
   size, or 0 when it is not there. */
static uint32_t cd_load_file(const char *name, uint32_t name_len) {
  guest_cd_cmd(0x01, 0, 0); /* GetStat */
  cd_wait();
  uint8_t mode = 0x80; /* double speed, 2048-byte sectors */
  guest_cd_cmd(0x0E, &mode, 1);
  cd_wait();
  if (!cd_read_sector(16)) return 0;
  uint32_t root = le32((uint8_t *)s_sector + 158);
  if (!cd_read_sector(root)) return 0;
  const uint8_t *d = (const uint8_t *)s_sector;
  uint32_t lba = 0, size = 0;
  for (uint32_t off = 0; off + 33 < 2048 && d[off];) {
    if (d[off + 32] >= name_len && memcmp(d + off + 33, name, name_len) == 0) {
      lba = le32(d + off + 2);
      size = le32(d + off + 10);
    }
    off += d[off];
  }
  if (!lba || !cd_read_sector(lba)) return 0;
  return size;
}

/* SPRITE.TXT: 16 lines of 16 characters; '#' outline, 'o' body, else clear. */
static void texture_from_text(const uint8_t *text, uint32_t size, uint16_t *texels) {
  uint32_t i = 0;
  for (int y = 0; y < kSprite; y++) {
    for (int x = 0; x < kSprite; x++) {
      uint8_t c = i < size ? text[i++] : '.';
      texels[y * kSprite + x] = c == '#' ? 0x8000u | (4u << 10) | (8u << 5) | 31u : c == 'o' ? 0x8000u | (31u << 5) | 31u : 0;
    }
    while (i < size && text[i] != '\n') i++;
    i++;
  }
}

/* ---- MDEC --------------------------------------------------------------- */

#define MDEC_DATA 0xBF801820u
#define MDEC_CTRL 0xBF801824u

enum {
  kStillMacroblocks = (kMdecStillWidth / 16) * (kMdecStillHeight / 16),
  kStillPixelWords = kMdecStillWidth * kMdecStillHeight / 2, /* 15-bit pixels, two a word */
  kColumnWords = 16 * kMdecStillHeight / 2,
};

static uint32_t s_still[kStillPixelWords];

/* Quantisation tables (MDEC command 2, luminance and colour) and the IDCT
   table (command 3), written through the data port. */
static void mdec_setup(void) {
  guest_write32(MDEC_CTRL, 0x80000000u); /* reset */
  guest_write32(MDEC_CTRL, 0x60000000u); /* DMA requests in and out */
  guest_write32(MDEC_DATA, 0x40000001u);
  for (int t = 0; t < 2; t++)
    for (int i = 0; i < 64; i += 4)
      guest_write32(MDEC_DATA, kMdecStandardQuant[i] | kMdecStandardQuant[i + 1] << 8 |
                                   kMdecStandardQuant[i + 2] << 16 | (uint32_t)kMdecStandardQuant[i + 3] << 24);
  guest_write32(MDEC_DATA, 0x60000000u);
  for (int i = 0; i < 64; i += 2) guest_write32(MDEC_DATA, kMdecIdctScale[i] | (uint32_t)kMdecIdctScale[i + 1] << 16);
}

/* Decodes words of stream (a multiple of the DMA block) into s_still with
   command 1 at 15 bits: channel 1 is armed first to take the pixels out, so
   the decoder never waits for room, then channel 0 feeds the stream in.
   1 when both transfers finished. */
static int mdec_decode(const uint32_t *stream, uint32_t words) {
  guest_dma_enable(0);
  guest_dma_enable(1);
  guest_write32(MDEC_DATA, 0x38000000u | words);
  guest_write32(GUEST_DMA_MADR(1), guest_dma_addr(s_still));
  guest_write32(GUEST_DMA_BCR(1), (uint32_t)(kStillPixelWords / kMdecStillDmaBlockWords) << 16 | kMdecStillDmaBlockWords);
  guest_write32(GUEST_DMA_CHCR(1), 0x01000200u); /* to RAM, blocks on request */
  uint32_t bcr = (words / kMdecStillDmaBlockWords) << 16 | kMdecStillDmaBlockWords;
  if (!guest_dma_run(0, guest_dma_addr(stream), bcr, 0x01000201u, 1000000u)) return 0;
  for (uint32_t i = 0; i < 1000000u; i++)
    if (!(guest_read32(GUEST_DMA_CHCR(1)) & GUEST_DMA_CHCR_BUSY)) return 1;
  return 0;
}

/* The macroblocks come in columns, so each 16-pixel column of the picture
   is one rectangle in s_still. */
static void upload_still(void) {
  for (int c = 0; c < kMdecStillWidth / 16; c++) {
    const uint32_t head[3] = {0xA0000000u, xy(kStillVramX + 16 * c, kStillVramY), xy(16, kMdecStillHeight)};
    guest_gp0_words(head, 3);
    for (int i = 0; i < kColumnWords; i++) guest_write32(GUEST_GPU_GP0, s_still[c * kColumnWords + i]);
  }
}

/* Loads STILL.MDC (mkmdec keeps it within the one sector the reader
   loads), decodes it and puts the picture in VRAM; 1 on success. */
static int still_load(void) {
  uint32_t size = cd_load_file("STILL.MDC;", 10);
  if (!size || size > kMdecStillMaxBytes || size % (4 * kMdecStillDmaBlockWords)) return 0;
  mdec_setup();
  if (!mdec_decode(s_sector, size / 4)) return 0;
  upload_still();
  return 1;
}

/* ---- SPU ---------------------------------------------------------------- */

#define SPU_BASE 0xBF801C00u
#define SPU_VOICE(v, off) (SPU_BASE + 16u * (v) + (off))
#define SPU_MAIN_L (SPU_BASE + 0x180u)
#define SPU_MAIN_R (SPU_BASE + 0x182u)
#define SPU_KON_LO (SPU_BASE + 0x188u)
#define SPU_XFER_ADDR (SPU_BASE + 0x1A6u)
#define SPU_FIFO (SPU_BASE + 0x1A8u)
#define SPU_CNT (SPU_BASE + 0x1AAu)
#define TONE_ADDR 0x1000u

/* One looping ADPCM block: a 28-sample square wave. */
static const uint8_t kToneBlock[16] = {0x02, 0x07, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44,
                                       0x44, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
/* Pitches of a short melody (0x1000 plays the block at 1575 Hz). */
static const uint16_t kMelody[8] = {0x0400, 0x0480, 0x0510, 0x0560, 0x0600, 0x0560, 0x0510, 0x0480};

static void tone_start(void) {
  guest_write16(SPU_CNT, 0);
  guest_write16(SPU_XFER_ADDR, TONE_ADDR / 8);
  for (int i = 0; i < 16; i += 2) guest_write16(SPU_FIFO, (uint16_t)(kToneBlock[i] | (kToneBlock[i + 1] << 8)));
  guest_write16(SPU_VOICE(0, 0x0), 0x1800);
  guest_write16(SPU_VOICE(0, 0x2), 0x1800);
  guest_write16(SPU_VOICE(0, 0x4), kMelody[0]);
  guest_write16(SPU_VOICE(0, 0x6), TONE_ADDR / 8);
  guest_write16(SPU_VOICE(0, 0x8), 0x00FF);
  guest_write16(SPU_VOICE(0, 0xA), 0x1FC0);
  guest_write16(SPU_MAIN_L, 0x3FFF);
  guest_write16(SPU_MAIN_R, 0x3FFF);
  guest_write16(SPU_CNT, 0x8000);
  guest_write16(SPU_KON_LO, 1);
}

/* ---- Pad ---------------------------------------------------------------- */

#define SIO_DATA 0xBF801040u
#define SIO_STAT 0xBF801044u
#define SIO_MODE 0xBF801048u
#define SIO_CTRL 0xBF80104Au
#define SIO_BAUD 0xBF80104Eu

static uint8_t sio_xfer(uint8_t out) {
  guest_write16(SIO_CTRL, guest_read16(SIO_CTRL) | 0x0010u);
  guest_write8(SIO_DATA, out);
  for (uint32_t i = 0; i < 100000u && !(guest_read32(SIO_STAT) & 2u); i++) {
  }
  uint8_t in = guest_read8(SIO_DATA);
  guest_delay(100);
  return in;
}

/* The pad's 16 button bits (active low), 0xFFFF when none answers. */
static uint16_t pad_read(void) {
  guest_write16(SIO_MODE, 0x000D);
  guest_write16(SIO_BAUD, 0x0088);
  guest_write16(SIO_CTRL, 0x0003u);
  guest_delay(200);
  uint8_t b[5];
  static const uint8_t poll[5] = {0x01, 0x42, 0, 0, 0};
  for (int i = 0; i < 5; i++) b[i] = sio_xfer(poll[i]);
  guest_write16(SIO_CTRL, 0);
  if (b[2] != 0x5A) return 0xFFFF;
  return (uint16_t)(b[3] | (b[4] << 8));
}

enum { kPadUp = 1 << 4, kPadRight = 1 << 5, kPadDown = 1 << 6, kPadLeft = 1 << 7 };

int main(void) {
  display_setup();
  static uint16_t texels[kSprite * kSprite];
  uint32_t size = cd_load_file("SPRITE.TXT;", 11);
  if (size) {
    texture_from_text((const uint8_t *)s_sector, size, texels);
    guest_puts("kestrova demo: loaded SPRITE.TXT from the disc\n");
  } else {
    texture_from_text((const uint8_t *)"", 0, texels);
    for (int i = 0; i < kSprite * kSprite; i++) texels[i] = (uint16_t)(0x8000u | ((i ^ (i >> 4)) & 1 ? 0x7C1Fu : 0x03E0u));
    guest_puts("kestrova demo: SPRITE.TXT not readable, using a checkerboard\n");
  }
  upload_texture(texels);
  s_have_still = still_load();
  if (s_have_still) {
    guest_puts("kestrova demo: MDEC still decoded from STILL.MDC, ");
    guest_print_udec(kMdecStillWidth);
    guest_putc('x');
    guest_print_udec(kMdecStillHeight);
    guest_puts(" pixels in ");
    guest_print_udec(kStillMacroblocks);
    guest_puts(" macroblocks\n");
  } else {
    guest_puts("kestrova demo: STILL.MDC not readable or not decoded, no still\n");
  }
  tone_start();
  guest_puts("kestrova demo: scene on a 320x240 display, tone playing, D-pad moves the sprite\n");

  guest_write32(GUEST_I_MASK, 1u << GUEST_IRQ_VBLANK);
  uint32_t frame = 0;
  int px = 144, py = 150, back = 256;
  draw_to(back);
  draw_scene(0, back, px, py);
  for (;;) {
    if (!guest_irq_wait(GUEST_IRQ_VBLANK, 10000000u)) continue;
    guest_irq_ack(1u << GUEST_IRQ_VBLANK);
    /* Show what was drawn, draw the next frame into the other buffer. */
    guest_gp1(0x05000000u | ((uint32_t)back << 10));
    if (frame == 0) guest_gp1(0x03000000u); /* display on */
    back = back ? 0 : 256;
    frame++;
    uint16_t pad = pad_read();
    if (!(pad & kPadLeft) && px > 0) px -= 2;
    if (!(pad & kPadRight) && px < kWidth - 2 * kSprite) px += 2;
    if (!(pad & kPadUp) && py > 0) py -= 2;
    if (!(pad & kPadDown) && py < kHeight - 2 * kSprite) py += 2;
    if (frame % 30 == 0) guest_write16(SPU_VOICE(0, 0x4), kMelody[(frame / 30) % 8]);
    draw_to(back);
    draw_scene(frame, back, px, py);
  }
}
