/*
 * The boot program of the LoadExec return test: on its first run it marks
 * a RAM word and starts the child with LoadExec, the child's stack at the
 * same top as its own; the child returns to the kernel, which runs the
 * boot program again. That second run sees the mark and ends the test.
 */
#include "guest/tests/bios_calls.h"

#define kMark (*(volatile uint32_t *)0x80180000u)

int main(void) {
  if (kMark == 0x4C455831u) {
    guest_puts("boot program runs again\n");
    return 0;
  }
  kMark = 0x4C455831u;
  guest_puts("parent starts the child\n");
  bios_load_exec("cdrom:\\CHILD.EXE", 0x801FFF00u, 0);
  guest_fail("load_exec_returned", "LoadExec came back to its caller");
  return 0;
}
