/*
 * The program LoadExec starts in the LoadExec return test: entered by Exec
 * (no crt0), it runs a deep stack frame over the one its parent called
 * LoadExec from and returns to the kernel.
 */
#include "guest/lib/guest.h"

int loadexec_child_entry(void);
int loadexec_child_entry(void) {
  volatile uint8_t deep[2048];
  for (uint32_t i = 0; i < sizeof deep; i++) deep[i] = (uint8_t)(0xA5 ^ i);
  guest_puts("child returns\n");
  return deep[7];
}
