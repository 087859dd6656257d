/*
 * A boot program that returns to the BIOS: entered by the boot's Exec
 * (no crt0: Exec itself sets gp, clears the bss and sets the stack), it
 * checks the two parameters Exec passes and returns. The host test then
 * sees the kernel's SystemError B 38Ch, and this program only once.
 */
#include "guest/lib/guest.h"

int boot_return_entry(int param1, int param2);
int boot_return_entry(int param1, int param2) {
  guest_check_eq("boot_exec_param1", (uint32_t)param1, 1);
  guest_check_eq("boot_exec_param2", (uint32_t)param2, 0);
  guest_puts("boot program returns\n");
  return 0;
}
