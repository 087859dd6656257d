/*
 * One CD-ROM data read for the debug server to inspect: sector 1234 of the
 * disc this program is on, taken by DMA channel 3 after its data-ready
 * interrupt, then Pause. The drive is polled through its interrupt flag
 * register. Then it idles until the host quits.
 */
#include "guest/tests/cd_poll.h"

int main(void) {
  cd_ack();
  guest_cd_cmd(0x01, 0, 0);
  cd_wait();
  uint8_t mode = 0x80;
  guest_cd_cmd(0x0E, &mode, 1);
  cd_wait();
  setloc(1234);
  guest_cd_cmd(0x06, 0, 0);
  cd_wait();
  int ok = read_one();
  guest_cd_cmd(0x09, 0, 0);
  cd_wait_cmd();
  cd_wait_cmd();
  guest_puts(ok ? "cd_probe ready\n" : "cd_probe FAILED\n");
  for (;;) {
  }
}
