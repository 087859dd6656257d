/*
 * A BREAK after the BIOS boot: with the kernel's exception handler
 * installed it still ends in the runtime's fatal trap, at the BREAK, with
 * its code. Nothing after it runs.
 */
#include "guest/lib/guest.h"

int main(void) {
  guest_puts("trap: before\n");
  __asm__ volatile("break 7\n\tnop");
  guest_puts("trap: after\n");
  return 0;
}
