/*
 * Guest side of the CD-ROM read benchmark: reads the 1 MB file MB.BIN
 * through the BIOS's "cdrom:" device in one read() call (double speed,
 * whole sectors by DMA) and prints how many VBlanks it took, counted by a
 * callback on the kernel's VBlank event, and the bytes read:
 *   "bench: cdrom_read vblanks=<n> bytes=<m>"
 */
#include "guest/tests/bios_calls.h"

#define kBytes (1024u * 1024u)

static uint8_t s_buf[kBytes] __attribute__((aligned(4)));
static volatile uint32_t s_vblanks;

static uint32_t on_vblank(void) {
  s_vblanks++;
  return 0;
}

int main(void) {
  bios_enter_critical();
  uint32_t ev = bios_open_event(0xF2000003u, 0x0002, 0x1000, (void *)on_vblank);
  bios_enable_event(ev);
  guest_write32(GUEST_I_MASK, guest_read32(GUEST_I_MASK) | 1u);
  bios_exit_critical();
  int fd = bios_open("cdrom:\\MB.BIN;1", 1);
  if (fd < 0) {
    guest_fail("bench_open", "");
    return 0;
  }
  /* Start on a VBlank edge so the count does not carry a partial frame. */
  uint32_t v0 = s_vblanks;
  while (s_vblanks == v0) {
  }
  v0 = s_vblanks;
  int n = bios_read(fd, s_buf, kBytes);
  uint32_t v1 = s_vblanks;
  bios_close(fd);
  guest_puts("bench: cdrom_read vblanks=");
  guest_print_udec(v1 - v0);
  guest_puts(" bytes=");
  guest_print_udec(n < 0 ? 0 : (uint32_t)n);
  guest_puts("\n");
  check_eq("bench_read_all", (uint32_t)n, kBytes);
  return 0;
}
