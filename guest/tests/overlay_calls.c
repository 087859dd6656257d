/*
 * Guest program for native overlay shards: loads overlay A from the disc by
 * CD-ROM DMA to 0x800A0000, calls its function over a table of inputs,
 * loads overlay B to the same address and does the same, then loads A
 * again and calls it once more. A computes (x + 3) * 2, B computes x * 5.
 * When done it publishes in the scratchpad:
 *   0x1F800000 0x0D0E0D0E, +4 the failure count
 * and prints the DONE line.
 */
#include "guest/lib/testlib.h"
#include "guest/tests/cd_poll.h"

#define OVERLAY_ADDR 0x800A0000u

/* The file's first sector straight into the overlay address by DMA. */
static int load_overlay(uint32_t lba) {
  setloc(lba);
  guest_cd_cmd(0x06, 0, 0);
  if (cd_wait() != 3) return 0;
  if (cd_wait() != 1) return 0;
  guest_cd_bank(0);
  guest_write8(GUEST_CD_3, 0x80);
  guest_write32(DPCR, guest_read32(DPCR) | 0x8000u);
  guest_write32(DMA3_MADR, OVERLAY_ADDR & 0x1FFFFCu);
  guest_write32(DMA3_BCR, 0x00010200u);
  guest_write32(DMA3_CHCR, 0x11000000u);
  for (uint32_t i = 0; i < 100000u && (guest_read32(DMA3_CHCR) & 0x01000000u); i++) {
  }
  guest_write8(GUEST_CD_3, 0x00);
  cd_pause();
  return 1;
}

static const int s_inputs[] = {0, 1, 5, 12, 100, -3};

static void call_table(const char *name, int is_a) {
  int (*fn)(int) = (int (*)(int))OVERLAY_ADDR;
  for (unsigned i = 0; i < sizeof s_inputs / sizeof s_inputs[0]; i++) {
    const int x = s_inputs[i];
    check_eq(name, (uint32_t)fn(x), (uint32_t)(is_a ? (x + 3) * 2 : x * 5));
  }
}

int main(void) {
  guest_cd_cmd(0x01, 0, 0);
  cd_wait();
  const uint32_t lba_a = cd_root_file_lba("OVL_A.BIN"), lba_b = cd_root_file_lba("OVL_B.BIN");
  check("root_lists_overlays", lba_a && lba_b);

  check("load_a", load_overlay(lba_a));
  call_table("overlay_a", 1);
  check("load_b", load_overlay(lba_b));
  call_table("overlay_b", 0);
  check("reload_a", load_overlay(lba_a));
  call_table("overlay_a_again", 1);

  volatile uint32_t *pub = (volatile uint32_t *)0x1F800000u;
  pub[1] = guest_fail_count();
  pub[0] = 0x0D0E0D0Eu;
  return 0;
}
