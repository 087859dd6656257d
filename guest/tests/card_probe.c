/*
 * A memory-card sector read through the BIOS for the debug server to
 * inspect: _card_read of sector 0 of card 1 (the first call reports the
 * card as new; after _new_card the read goes through), then the program
 * idles until the host quits. The card's first sector starts with "MC".
 */
#include "guest/tests/bios_calls.h"

static uint8_t s_sector[128];

int main(void) {
  bios_init_card(1);
  bios_start_card();
  bios_card_read(0x00, 0, s_sector);
  bios_new_card();
  const int started = bios_card_read(0x00, 0, s_sector) == 1;
  const int ok = started && bios_card_status(0) == 0x01 && s_sector[0] == 'M' && s_sector[1] == 'C';
  guest_puts(ok ? "card_probe ready\n" : "card_probe FAILED\n");
  for (;;) {
  }
}
