/*
 * CD-ROM drive helpers for guest test programs: the drive polled through its
 * interrupt flag register (no interrupt handler needed), Setloc and a
 * one-sector read by DMA channel 3 into s_sector, Pause, and a file's first
 * sector from the root directory.
 */
#pragma once
#include "guest/lib/testlib.h"

#define DMA3_MADR 0xBF8010B0u
#define DMA3_BCR 0xBF8010B4u
#define DMA3_CHCR 0xBF8010B8u
#define DPCR 0xBF8010F0u

static uint8_t s_resp[16];
static int s_resp_n;
static uint32_t s_sector[512];


static int cd_flag(void) {
  guest_cd_bank(1);
  return guest_read8(GUEST_CD_3) & 7;
}

static void cd_ack(void) {
  guest_cd_bank(1);
  guest_write8(GUEST_CD_3, 0x1F);
}

/* Waits for a flagged interrupt, takes its response bytes, acknowledges it.
   Returns the interrupt type, 0 when none came within the bound. */
static int cd_wait(void) {
  int t = 0;
  for (uint32_t i = 0; i < 4000000u && t == 0; i++) t = cd_flag();
  guest_cd_bank(0);
  s_resp_n = 0;
  while ((guest_read8(GUEST_CD_INDEX) & 0x20) && s_resp_n < 16) s_resp[s_resp_n++] = guest_read8(GUEST_CD_1);
  cd_ack();
  return t;
}

/* Waits for a command's response, passing over data-ready interrupts of a
   stream that is still delivering sectors. */
static int cd_wait_cmd(void) {
  int t;
  for (int i = 0; i < 64 && (t = cd_wait()) == 1; i++) {
  }
  return t;
}

static void setloc(uint32_t lba) {
  uint32_t a = lba + 150;
  uint8_t p[3] = {guest_bcd(a / 4500), guest_bcd((a / 75) % 60), guest_bcd(a % 75)};
  guest_cd_cmd(0x02, p, 3);
  check_eq("setloc_int3", (uint32_t)cd_wait(), 3);
}

/* Reads one sector of 2048 bytes by DMA after its data-ready interrupt. */
static int read_one(void) {
  if (cd_wait() != 1) return 0;
  guest_cd_bank(0);
  guest_write8(GUEST_CD_3, 0x80);  /* want data */
  guest_write32(DPCR, guest_read32(DPCR) | 0x8000u);
  guest_write32(DMA3_MADR, (uint32_t)s_sector & 0x1FFFFCu);
  guest_write32(DMA3_BCR, 0x00010200u);  /* one block of 512 words */
  guest_write32(DMA3_CHCR, 0x11000000u);
  for (uint32_t i = 0; i < 100000u && (guest_read32(DMA3_CHCR) & 0x01000000u); i++) {
  }
  guest_write8(GUEST_CD_3, 0x00);
  return 1;
}

static inline uint32_t cd_le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* Pause: its acknowledge and its completion. */
static inline void cd_pause(void) {
  guest_cd_cmd(0x09, 0, 0);
  cd_wait_cmd();
  cd_wait_cmd();
}

/* The sector at lba into s_sector (Setloc, ReadN, Pause); 1 on success. */
static inline int cd_read_at(uint32_t lba) {
  setloc(lba);
  guest_cd_cmd(0x06, 0, 0);
  cd_wait_cmd();
  int ok = read_one();
  cd_pause();
  return ok;
}

/* The first sector of the root-directory file whose identifier starts with
   name (say "NAME.EXT;1"); 0 when it is not there or a read fails. */
static inline uint32_t cd_root_file_lba(const char *name) {
  if (!cd_read_at(16)) return 0;
  if (!cd_read_at(cd_le32((uint8_t *)s_sector + 158))) return 0;
  uint32_t n = 0;
  while (name[n]) n++;
  const uint8_t *d = (const uint8_t *)s_sector;
  for (uint32_t off = 0; off + 33 < 2048 && d[off]; off += d[off])
    if (d[off + 32] >= n && memcmp(d + off + 33, name, n) == 0) return cd_le32(d + off + 2);
  return 0;
}
