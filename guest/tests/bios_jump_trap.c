/*
 * A jump to an address that holds no code (misaligned, as a stray register
 * gives) after the BIOS boot: the fetch faults, the kernel's handler finds
 * nothing to do with it, and the run ends in the runtime's fatal trap at
 * that address instead of spinning at the exception vector.
 */
#include "guest/lib/guest.h"

int main(void) {
  guest_puts("trap: before\n");
  __asm__ volatile("li $t0, 0x5A5A1F1F\n\tjr $t0\n\tnop" ::: "t0");
  guest_puts("trap: after\n");
  return 0;
}
